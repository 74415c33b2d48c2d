#include "browser/BarraRuta.h"

#include "platform/Simbolos.h"
#include "platform/Texto.h"
#include "transfer/Remoto.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>

namespace {

constexpr int kAlto = 22;

const char* kEstiloMiga = R"(
QPushButton { border: none; border-radius: 5px; padding: 2px 5px; background: transparent; color: rgba(235,235,245,0.6); }
QPushButton[actual="true"] { color: palette(text); font-weight: 600; }
QPushButton:hover { background: rgba(255,255,255,0.09); }
QPushButton:pressed { background: rgba(255,255,255,0.16); }
)";

QFont monoCallout() {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPointSizeF(12);
    return f;
}

}  // namespace

QList<BarraRuta::Miga> BarraRuta::migas(const QString& ruta) {
    if (!ruta.startsWith(QLatin1Char('/'))) return {{ruta, ruta}};
    QList<Miga> r{{QStringLiteral("/"), QStringLiteral("/")}};
    QString acumulada;
    for (const QString& parte : ruta.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        acumulada += QLatin1Char('/') + parte;
        r.append({parte, acumulada});
    }
    return r;
}

BarraRuta::BarraRuta(QString marcador, std::function<void(const QString&)> ir, QWidget* padre)
    : QWidget(padre), marcador_(std::move(marcador)), ir_(std::move(ir)) {
    setObjectName(QStringLiteral("barraRuta"));
    setFixedHeight(kAlto);
    setToolTip(Texto::t("Clic en una carpeta para ir ahí · clic en el espacio libre para escribir la ruta"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    pila_ = new QStackedLayout(this);
    pila_->setContentsMargins(0, 0, 0, 0);

    desplazable_ = new QScrollArea;
    desplazable_->setFrameShape(QFrame::NoFrame);
    desplazable_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    desplazable_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    desplazable_->setWidgetResizable(true);
    desplazable_->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    fila_ = new QWidget;
    fila_->setObjectName(QStringLiteral("migas"));
    fila_->installEventFilter(this);
    filaLayout_ = new QHBoxLayout(fila_);
    filaLayout_->setContentsMargins(4, 0, 4, 0);
    filaLayout_->setSpacing(1);
    fila_->setStyleSheet(QString::fromLatin1(kEstiloMiga));
    desplazable_->setWidget(fila_);
    // Kept at the trailing end, so the deepest folders stay in sight.
    connect(desplazable_->horizontalScrollBar(), &QScrollBar::rangeChanged, this,
            [this](int, int max) { desplazable_->horizontalScrollBar()->setValue(max); });
    pila_->addWidget(desplazable_);

    campo_ = new QLineEdit;
    campo_->setObjectName(QStringLiteral("campoRuta"));
    campo_->setPlaceholderText(marcador_);
    campo_->setFont(monoCallout());
    campo_->installEventFilter(this);
    connect(campo_, &QLineEdit::returnPressed, this, [this] {
        if (!editando_) return;
        const QString texto = campo_->text();
        terminarEdicion();
        if (ir_) ir_(texto);
    });
    pila_->addWidget(campo_);
    construirMigas();
}

void BarraRuta::fijarRuta(const QString& ruta) {
    if (ruta == ruta_ && filaLayout_->count() > 0) return;
    ruta_ = ruta;
    construirMigas();
}

void BarraRuta::construirMigas() {
    while (QLayoutItem* it = filaLayout_->takeAt(0)) {
        delete it->widget();
        delete it;
    }
    const QList<Miga> lista = migas(ruta_);
    for (int i = 0; i < lista.size(); ++i) {
        const Miga& m = lista.at(i);
        if (i >= 2) {
            auto* chevron = new QLabel;
            chevron->setPixmap(Simbolos::icono(QStringLiteral("chevron.right"), QColor(235, 235, 245, 77), 9).pixmap(9, 9));
            filaLayout_->addWidget(chevron);
        }
        // A server's path is the server's text: its line breaks, escape codes and direction
        // marks are written out, as the table and the status line write them; "&" is a
        // letter, not a button's shortcut mark; a tip never reads it as markup.
        auto* b = new QPushButton(Remoto::visible(m.nombre).replace(QLatin1Char('&'), QStringLiteral("&&")));
        b->setObjectName(QStringLiteral("miga"));
        b->setFont(monoCallout());
        b->setProperty("actual", i == lista.size() - 1);
        const QString consejo = Remoto::visible(m.ruta);
        b->setToolTip(Qt::mightBeRichText(consejo) ? QStringLiteral("<p style='white-space:pre'>") + consejo.toHtmlEscaped() + QStringLiteral("</p>")
                                                   : consejo);
        b->setCursor(Qt::ArrowCursor);
        b->setFocusPolicy(Qt::NoFocus);
        const QString destino = m.ruta;
        connect(b, &QPushButton::clicked, this, [this, destino] {
            if (ir_) ir_(destino);
        });
        filaLayout_->addWidget(b);
    }
    filaLayout_->addStretch(1);
}

void BarraRuta::editar() {
    if (editando_) return;
    editando_ = true;
    campo_->setText(ruta_);
    pila_->setCurrentWidget(campo_);
    // The field takes the focus on the next turn, once it is on screen.
    QTimer::singleShot(0, campo_, [this] {
        if (editando_) {
            campo_->setFocus(Qt::OtherFocusReason);
            campo_->selectAll();
        }
    });
}

void BarraRuta::terminarEdicion() {
    if (!editando_) return;
    editando_ = false;
    pila_->setCurrentWidget(desplazable_);
    construirMigas();
}

bool BarraRuta::eventFilter(QObject* o, QEvent* e) {
    if (o == fila_ && e->type() == QEvent::MouseButtonPress) {
        // Presses on a breadcrumb go to the button; this is the free space of the row.
        editar();
        return true;
    }
    if (o == campo_) {
        if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
            terminarEdicion();
            return true;
        }
        if (e->type() == QEvent::FocusOut && editando_) {
            // Losing the focus ends the edit without going anywhere.
            QTimer::singleShot(0, this, [this] {
                if (!campo_->hasFocus()) terminarEdicion();
            });
        }
    }
    return QWidget::eventFilter(o, e);
}

void BarraRuta::paintEvent(QPaintEvent*) {
    if (editando_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath forma;
    forma.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.fillPath(forma, QColor(0, 0, 0, int(255 * 0.18)));
    p.setPen(QPen(QColor(255, 255, 255, int(255 * 0.10)), 1));
    p.drawPath(forma);
}
