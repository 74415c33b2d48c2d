#include "editors/HistorialClaves.h"

#include "addressbook/Llavero.h"
#include "platform/Dialogos.h"
#include "platform/Texto.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

HistorialClaves::HistorialClaves(QList<Contrasenas::Anotada> lista, const Preferencias& prefs, QWidget* padre)
    : QDialog(padre), prefs_(prefs) {
    Dialogos::comoDialogo(this);
    setObjectName(QStringLiteral("historialClaves"));
    setWindowTitle(Texto::t("Últimas contraseñas"));
    setWindowModality(Qt::WindowModal);
    // The fixed size is a 460×380 content area plus the 20-pixel margin set on each side just
    // below.
    setFixedSize(460 + 40, 380 + 40);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(20, 20, 20, 20);
    col->setSpacing(0);

    auto* titulo = new QLabel(Texto::t("Últimas contraseñas"), this);
    QFont f = titulo->font();
    f.setPointSizeF(f.pointSizeF() * 1.35);
    f.setWeight(QFont::DemiBold);
    titulo->setFont(f);
    titulo->setContentsMargins(0, 0, 0, 10);
    col->addWidget(titulo);

    cuerpo_ = new QStackedWidget(this);
    // This label is added to the stack first, so it is page 0. fijarLista relies on that order
    // when it chooses the page.
    auto* vacio = new QLabel(Texto::t("Todavía no has generado ninguna. ⌘P."), cuerpo_);
    vacio->setObjectName(QStringLiteral("vacio"));
    vacio->setAlignment(Qt::AlignCenter);
    QPalette p = vacio->palette();
    QColor secundario = p.color(QPalette::WindowText);
    secundario.setAlpha(140);
    p.setColor(QPalette::WindowText, secundario);
    vacio->setPalette(p);
    cuerpo_->addWidget(vacio);
    auto* desplazable = new QScrollArea(cuerpo_);
    desplazable->setWidgetResizable(true);
    desplazable->setFrameShape(QFrame::NoFrame);
    filas_ = new QWidget(desplazable);
    filas_->setObjectName(QStringLiteral("filas"));
    // The layout starts with no items. fijarLista casts it back to QVBoxLayout, so it must stay a
    // vertical box.
    new QVBoxLayout(filas_);
    desplazable->setWidget(filas_);
    cuerpo_->addWidget(desplazable);
    col->addWidget(cuerpo_, 1);

    auto* botones = new QHBoxLayout;
    botones->setContentsMargins(0, 10, 0, 0);
    auto* olvidar = new QPushButton(Texto::t("Olvidar todo"), this);
    olvidar->setAutoDefault(false);
    connect(olvidar, &QPushButton::clicked, this, [this] {
        // Both variants go; one that never existed is simply not there.
        Llavero::borrar(Contrasenas::cuentaHistorial());
        // The view is emptied directly rather than by reading the history back.
        fijarLista({});
    });
    botones->addWidget(olvidar);
    botones->addStretch(1);
    auto* otra = new QPushButton(Texto::t("Generar otra"), this);
    otra->setAutoDefault(false);
    connect(otra, &QPushButton::clicked, this, [this] {
        Contrasenas::generarYCopiar(prefs_);
        // The history is read again after generating, so the new password appears in the list
        // along with any other change to the stored history.
        fijarLista(Contrasenas::historial());
    });
    botones->addWidget(otra);
    auto* listo = new QPushButton(Texto::t("Listo"), this);
    listo->setDefault(true);
    connect(listo, &QPushButton::clicked, this, &QDialog::accept);
    botones->addWidget(listo);
    col->addLayout(botones);

    fijarLista(std::move(lista));
}

QString HistorialClaves::fecha(const Fecha& f) {
    const QDateTime d = f.aQDateTime().toLocalTime();
    const QLocale l;
    // The date comes out as day, abbreviated month and year, then ", " and the time from hora.
    return l.toString(d.date(), QStringLiteral("d MMM yyyy")) + QStringLiteral(", ") + hora(d.time());
}

QString HistorialClaves::hora(const QTime& t) {
    QString formato = QLocale().timeFormat(QLocale::ShortFormat);
    // Some locales' short form still carries seconds.
    formato.remove(QRegularExpression(QStringLiteral("[:.]ss?")));
    return QLocale().toString(t, formato.trimmed());
}

void HistorialClaves::fijarLista(QList<Contrasenas::Anotada> lista) {
    lista_ = std::move(lista);
    auto* filas = static_cast<QVBoxLayout*>(filas_->layout());
    // Every item is taken out, including the stretch added on the previous call. A stretch item
    // has no widget, and deleting that null is harmless. Without this loop, rows would pile up on
    // each refresh.
    while (QLayoutItem* item = filas->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const Contrasenas::Anotada& e : lista_) {
        auto* fila = new QWidget(filas_);
        fila->setObjectName(QStringLiteral("fila"));
        auto* h = new QHBoxLayout(fila);
        h->setContentsMargins(0, 2, 0, 2);
        auto* clave = new QLabel(e.clave, fila);
        clave->setObjectName(QStringLiteral("clave"));
        // Plain text, so that a password containing markup is shown exactly as it is.
        clave->setTextFormat(Qt::PlainText);
        clave->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPixelSize(13);
        clave->setFont(mono);
        h->addWidget(clave);
        h->addStretch(1);
        auto* cuando = new QLabel(fecha(e.fecha), fila);
        QFont chica = cuando->font();
        chica.setPointSizeF(chica.pointSizeF() * 0.85);
        cuando->setFont(chica);
        QPalette p = cuando->palette();
        QColor terciario = p.color(QPalette::WindowText);
        terciario.setAlpha(90);
        p.setColor(QPalette::WindowText, terciario);
        cuando->setPalette(p);
        h->addWidget(cuando);
        auto* copiar = new QPushButton(Texto::t("Copiar"), fila);
        copiar->setAutoDefault(false);
        // The lambda captures a copy of the text, so the button does not depend on lista_, which
        // the next fijarLista replaces.
        const QString texto = e.clave;
        connect(copiar, &QPushButton::clicked, this, [texto] { Contrasenas::copiar(texto, true); });
        h->addWidget(copiar);
        filas->addWidget(fila);
    }
    // The trailing stretch keeps the rows packed at the top of the scroll area.
    filas->addStretch(1);
    cuerpo_->setCurrentIndex(lista_.isEmpty() ? 0 : 1);
}
