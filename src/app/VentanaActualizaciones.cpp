/*
 * Builds a fixed-size window of the app icon beside a column of title, detail, progress bar, notes
 * and buttons, and redraws all of it in actualizar on every cambio of the updater. actualizar
 * derives each text, the bar's range and the archive button from the updater's phase, found
 * version, received bytes and install obstacle. The updater is held by reference, so it must
 * outlive the window.
 */
#include "app/VentanaActualizaciones.h"

#include "platform/Actualizador.h"
#include "platform/Paquete.h"
#include "platform/Texto.h"
#include "transfer/Transferencias.h"

#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

// Qt::Window keeps it a top-level window even when it is given a parent.
VentanaActualizaciones::VentanaActualizaciones(Actualizador& actualizador, QWidget* padre)
    : QWidget(padre, Qt::Window), actualizador_(actualizador) {
    setObjectName(QStringLiteral("ventanaActualizaciones"));
    setWindowTitle(Texto::t("Actualizaciones de Pellmora"));
    // Closing only hides it, so the same window, still connected, is shown again on the next
    // check.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // The window always fits what it says, growing and shrinking from one step to the next.
    auto* fila = new QHBoxLayout(this);
    // SetFixedSize makes the window take the layout's size hint and recompute it whenever a
    // label's text or visibility changes; the user cannot resize it.
    fila->setSizeConstraint(QLayout::SetFixedSize);
    fila->setContentsMargins(20, 20, 20, 16);
    fila->setSpacing(16);
    auto* icono = new QLabel(this);
    icono->setPixmap(QApplication::windowIcon().pixmap(64, 64));
    icono->setAlignment(Qt::AlignTop);
    fila->addWidget(icono, 0, Qt::AlignTop);

    // The four column widgets share this fixed width, so only the height changes as texts wrap
    // onto more or fewer lines.
    constexpr int ancho = 330;
    auto* columna = new QVBoxLayout;
    columna->setSpacing(8);
    fila->addLayout(columna, 1);
    titulo_ = new QLabel(this);
    titulo_->setObjectName(QStringLiteral("titulo"));
    QFont f = titulo_->font();
    f.setWeight(QFont::DemiBold);
    f.setPointSizeF(f.pointSizeF() * 1.15);
    titulo_->setFont(f);
    titulo_->setWordWrap(true);
    // Plain text, so a version or reason containing markup characters is shown literally.
    titulo_->setTextFormat(Qt::PlainText);
    titulo_->setFixedWidth(ancho);
    columna->addWidget(titulo_);
    detalle_ = new QLabel(this);
    detalle_->setObjectName(QStringLiteral("detalle"));
    detalle_->setWordWrap(true);
    detalle_->setTextFormat(Qt::PlainText);
    // Selectable so that a failure's reason can be copied.
    detalle_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    detalle_->setFixedWidth(ancho);
    columna->addWidget(detalle_);
    progreso_ = new QProgressBar(this);
    progreso_->setTextVisible(false);
    progreso_->setFixedHeight(8);
    progreso_->setFixedWidth(ancho);
    columna->addWidget(progreso_);
    notas_ = new QLabel(this);
    notas_->setWordWrap(true);
    notas_->setTextFormat(Qt::PlainText);
    notas_->setStyleSheet(QStringLiteral("color: rgba(255,255,255,160);"));
    notas_->setFixedWidth(ancho);
    columna->addWidget(notas_);

    auto* botones = new QHBoxLayout;
    botones->addStretch(1);
    archivo_ = new QPushButton(Texto::t("Mostrar el archivo"), this);
    archivo_->setObjectName(QStringLiteral("mostrarArchivo"));
    botones->addWidget(archivo_);
    auto* cerrar = new QPushButton(Texto::t("Cerrar"), this);
    cerrar->setDefault(true);
    botones->addWidget(cerrar);
    columna->addSpacing(6);
    columna->addLayout(botones);

    connect(cerrar, &QPushButton::clicked, this, &QWidget::close);
    connect(archivo_, &QPushButton::clicked, this, [this] {
        // Nothing happens without an archive path; the path is passed as a one-element list to the
        // callable that mostrador returns.
        if (!actualizador_.archivo().isEmpty()) Transferencias::mostrador()({actualizador_.archivo()});
    });
    connect(&actualizador_, &Actualizador::cambio, this, &VentanaActualizaciones::actualizar);
    // Drawn once now, so a window opened mid-download shows the current phase at once.
    actualizar();
}

QString VentanaActualizaciones::titulo() const { return titulo_->text(); }
QString VentanaActualizaciones::detalle() const { return detalle_->text(); }

// Escape closes, which here only hides the window.
void VentanaActualizaciones::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(e);
}

void VentanaActualizaciones::actualizar() {
    using Fase = Actualizador::Fase;
    const auto& v = actualizador_.encontrada();
    const QString version = v ? v->version : QString();
    QString titulo, detalle;
    // Defaults: no bar, the archive button only after a failure, and range 0 to 0, which
    // QProgressBar draws as a busy indicator; so searching and verifying show a moving bar and
    // only downloading shows real progress.
    bool barra = false;
    bool archivo = actualizador_.fase() == Fase::fallo;
    int maximo = 0, valor = 0;
    switch (actualizador_.fase()) {
    case Fase::inactivo:
    case Fase::buscando:
        titulo = Texto::t("Buscando actualizaciones…");
        barra = true;
        break;
    case Fase::alDia:
        titulo = Texto::t("Pellmora está al día.");
        detalle = Texto::rellenar(Texto::t("Tienes la versión más reciente: %@ (%@)."), {Paquete::version(), Paquete::build()});
        break;
    case Fase::descargando:
        titulo = Texto::rellenar(Texto::t("Descargando Pellmora %@…"), {version});
        detalle = Texto::rellenar(Texto::t("%@ de %@"), {Texto::bytes(actualizador_.recibidos()), Texto::bytes(v ? v->tamano : 0)});
        barra = true;
        // Per mille, so that archives past 2 GB still fit the bar's range.
        maximo = 1000;
        // Example: 3,000,000,000 bytes expected and 1,500,000,000 received give 1,500,000,000,000
        // / 3,000,000,000 = 500; received bytes past the size clamp at 1000, and an unknown or
        // zero size gives 0.
        valor = v && v->tamano > 0 ? int(std::min<qint64>(1000, actualizador_.recibidos() * 1000 / v->tamano)) : 0;
        break;
    case Fase::verificando:
        titulo = Texto::rellenar(Texto::t("Comprobando Pellmora %@…"), {version});
        detalle = Texto::t("Se revisan su tamaño, su suma SHA-256 y su firma.");
        barra = true;
        break;
    case Fase::lista: {
        titulo = Texto::rellenar(Texto::t("Pellmora %@ está lista."), {version});
        // A copy that cannot be replaced in place says so now rather than at quit.
        const QString impedimento = actualizador_.instalacion().impedimento();
        detalle = impedimento.isEmpty() ? Texto::t("Se instala sola al cerrar Pellmora o la última pestaña.")
                                        : Texto::rellenar(Texto::t("Se descargó, pero no se puede instalar aquí: %@."), {impedimento});
        archivo = !impedimento.isEmpty();
        break;
    }
    case Fase::instalada:
        titulo = Texto::rellenar(Texto::t("Pellmora %@ quedó instalada."), {version});
        detalle = Texto::t("Se abre en cuanto se cierre esta versión.");
        break;
    case Fase::fallo:
        titulo = Texto::t("No se pudo actualizar Pellmora.");
        detalle = actualizador_.motivo();
        break;
    }
    titulo_->setText(titulo);
    detalle_->setText(detalle);
    // An empty detail hides its label so that the fixed-size window shrinks.
    detalle_->setVisible(!detalle.isEmpty());
    progreso_->setVisible(barra);
    progreso_->setRange(0, maximo);
    progreso_->setValue(valor);
    // Release notes appear only while downloading and when the update is ready, and only when the
    // version has some.
    const bool conNotas = v && !v->notas.isEmpty() && (actualizador_.fase() == Fase::descargando || actualizador_.fase() == Fase::lista);
    notas_->setText(conNotas ? v->notas : QString());
    notas_->setVisible(conNotas);
    // The button also needs the archive to exist as a regular file at the moment of drawing.
    archivo_->setVisible(archivo && QFileInfo(actualizador_.archivo()).isFile());
}
