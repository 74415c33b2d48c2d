/*
 * Builds the name sheet and the presenter that keeps it matched to an optional text. The sheet
 * checks a submitted name with its validator and shows any refusal under the field; otherwise it
 * passes the name to its callback once and accepts. HojaDeCaja opens a sheet from its content
 * factory when a text appears, clears the text when the sheet finishes, and closes the sheet when
 * the text is cleared.
 */
#include "browser/PedirTexto.h"

#include "platform/Dialogos.h"
#include "platform/Texto.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

PedirTexto::PedirTexto(const QString& titulo, const QString& valor, std::function<void(const QString&)> alAceptar,
                       QWidget* padre, Validar validar)
    : QDialog(padre), alAceptar_(std::move(alAceptar)), validar_(std::move(validar)) {
    Dialogos::comoDialogo(this);
    setObjectName(QStringLiteral("pedirTexto"));
    setWindowModality(Qt::WindowModal);
    // The width of 360, less 18 of margin on each side, leaves 324 for the field, which matches
    // its minimum width; the fixed-size constraint lets the height follow the warning as it shows
    // and hides.
    setFixedWidth(360);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(18, 18, 18, 18);
    v->setSpacing(12);
    v->setSizeConstraint(QLayout::SetFixedSize);

    titulo_ = new QLabel(titulo);
    titulo_->setObjectName(QStringLiteral("titulo"));
    titulo_->setTextFormat(Qt::PlainText);
    QFont f = titulo_->font();
    f.setPointSizeF(f.pointSizeF() + 1);
    f.setWeight(QFont::DemiBold);
    titulo_->setFont(f);
    v->addWidget(titulo_);

    campo_ = new QLineEdit(valor);
    campo_->setObjectName(QStringLiteral("valor"));
    campo_->setPlaceholderText(Texto::t("Nombre"));
    campo_->setMinimumWidth(324);
    v->addWidget(campo_);

    aviso_ = new QLabel;
    aviso_->setObjectName(QStringLiteral("aviso"));
    aviso_->setTextFormat(Qt::PlainText);
    aviso_->setWordWrap(true);
    aviso_->setStyleSheet(QStringLiteral("color: #ff453a;"));
    aviso_->hide();
    v->addWidget(aviso_);

    auto* fila = new QHBoxLayout;
    fila->addStretch(1);
    cancelar_ = new QPushButton(Texto::t("Cancelar"));
    crear_ = new QPushButton(Texto::t("Crear"));
    crear_->setDefault(true);
    fila->addWidget(cancelar_);
    fila->addWidget(crear_);
    v->addLayout(fila);

    // textChanged does not fire for the text given to the constructor, so the button's first state
    // is set here by hand.
    crear_->setEnabled(!valor.isEmpty());
    connect(campo_, &QLineEdit::textChanged, this, [this](const QString& s) {
        crear_->setEnabled(!s.isEmpty());
        aviso_->hide();
    });
    connect(crear_, &QPushButton::clicked, this, &PedirTexto::enviar);
    connect(campo_, &QLineEdit::returnPressed, this, &PedirTexto::enviar);
    // Escape closes, as the dialog's own reject does; "Cancelar" only closes.
    connect(cancelar_, &QPushButton::clicked, this, &QDialog::reject);
    campo_->setFocus();
}

QString PedirTexto::titulo() const { return titulo_->text(); }
QString PedirTexto::valor() const { return campo_->text(); }
// isVisibleTo judges the label against the dialog, so the reason reads back even while the dialog
// itself is not on screen.
QString PedirTexto::aviso() const { return aviso_->isVisibleTo(this) ? aviso_->text() : QString(); }

void PedirTexto::enviar() {
    const QString v = campo_->text();
    // Return in the field reaches here even while "Crear" is disabled, so the empty check is
    // needed here too.
    if (v.isEmpty()) return;
    if (validar_)
        if (const auto mal = validar_(v)) {
            aviso_->setText(*mal);
            aviso_->show();
            campo_->setFocus();
            return;
        }
    // Once: a second Return while the sheet goes away finds the callback spent.
    auto aceptar = std::exchange(alAceptar_, {});
    if (aceptar) aceptar(v);
    accept();
}

// --- The presenter ---

HojaDeCaja::HojaDeCaja(QWidget* vista, Contenido contenido) : QObject(vista), vista_(vista), contenido_(std::move(contenido)) {}

// A sheet that is still up goes with its presenter.
HojaDeCaja::~HojaDeCaja() { delete hoja_.data(); }

std::optional<Caja> HojaDeCaja::caja() const {
    if (!texto_) return std::nullopt;
    return Caja{*texto_};
}

void HojaDeCaja::fijarCaja(const std::optional<Caja>& caja) {
    fijar(caja ? std::optional<QString>(caja->texto) : std::nullopt);
}

// Going from no text to a text presents the sheet. A new text while a sheet is up only replaces
// texto_, and the sheet keeps the text it started from. A text with no sheet, because none was
// made, tries again.
void HojaDeCaja::fijar(const std::optional<QString>& texto) {
    const bool antes = texto_.has_value();
    texto_ = texto;
    if (!texto_) {
        if (PedirTexto* h = hoja_) {
            hoja_ = nullptr;
            // hoja_ is cleared and the signal cut before closing, so the finished handler never
            // runs for a sheet the presenter has already let go.
            h->disconnect(this);
            h->close();  // deletes it on close
        }
        return;
    }
    // The same identity: a box already up is not presented again.
    if (!antes || !hoja_) presentar();
}

void HojaDeCaja::presentar() {
    if (!contenido_ || !texto_) return;
    QWidget* padre = vista_ ? vista_->window() : nullptr;
    PedirTexto* h = contenido_(Caja{*texto_}, padre);
    // A null content leaves texto_ set with no sheet, so a later fijar with a text presents again.
    if (!h) return;
    hoja_ = h;
    h->setAttribute(Qt::WA_DeleteOnClose);
    // Accepting or cancelling closes the sheet, which empties the presenter's text.
    connect(h, &QDialog::finished, this, [this, h] {
        // A sheet the presenter replaced or dropped through fijar can still finish later; the
        // check keeps it from clearing the current state.
        if (hoja_ != h) return;
        hoja_ = nullptr;
        texto_.reset();
    });
    h->open();
    // Focus is set after open so the field takes the keyboard rather than a button.
    h->campo()->setFocus();
}
