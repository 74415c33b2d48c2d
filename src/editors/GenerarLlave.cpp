/*
 * Builds the key-generation dialog and, on "Generar", runs Keygen::generar with the chosen type,
 * comment and passphrase, then hands the resulting private key to the address book's importarLlave
 * under the typed name. The dialog closes with accept only when both steps yield a key; any
 * failure shows one notice and leaves the dialog open for another try. The trabajando_ flag, with
 * the disabled button, keeps a second run from starting while one is under way.
 */
#include "editors/GenerarLlave.h"

#include "addressbook/Keygen.h"
#include "addressbook/Libreta.h"
#include "app/Aviso.h"
#include "platform/Dialogos.h"
#include "platform/Texto.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSysInfo>
#include <QVBoxLayout>

#include <pwd.h>
#include <unistd.h>

GenerarLlave::GenerarLlave(Libreta& libreta, QWidget* parent) : QDialog(parent), libreta_(libreta) {
    Dialogos::comoDialogo(this);
    setObjectName(QStringLiteral("generarLlave"));
    setWindowTitle(Texto::t("Generar llave"));
    setFixedSize(480, 360);

    auto* capas = new QVBoxLayout(this);
    capas->setContentsMargins(20, 20, 20, 20);
    capas->setSpacing(0);

    auto* titulo = new QLabel(Texto::t("Generar llave"), this);
    QFont f = titulo->font();
    f.setPointSizeF(f.pointSizeF() * 1.3);
    f.setWeight(QFont::DemiBold);
    titulo->setFont(f);
    capas->addWidget(titulo);
    capas->addSpacing(12);

    auto* forma = new QFormLayout;
    nombre_ = new QLineEdit(this);
    nombre_->setObjectName(QStringLiteral("nombre"));
    nombre_->setPlaceholderText(Texto::t("servidores nuevos"));
    forma->addRow(Texto::t("Nombre"), nombre_);

    tipo_ = new QComboBox(this);
    tipo_->setObjectName(QStringLiteral("tipo"));
    // The item data, not the visible label, is what generar passes to Keygen as the key type.
    tipo_->addItem(Texto::t("ed25519 (recomendada)"), QStringLiteral("ed25519"));
    tipo_->addItem(Texto::t("RSA 4096"), QStringLiteral("rsa"));
    forma->addRow(Texto::t("Tipo"), tipo_);

    // Starts from comentarioPorOmision and stays editable; the same text also becomes the key's
    // name when the name field is left empty.
    comentario_ = new QLineEdit(comentarioPorOmision(), this);
    comentario_->setObjectName(QStringLiteral("comentario"));
    forma->addRow(Texto::t("Comentario"), comentario_);

    frase_ = new QLineEdit(this);
    frase_->setObjectName(QStringLiteral("frase"));
    // The same text goes to both Keygen and importarLlave, so the import can open the key that was
    // just protected with it.
    frase_->setEchoMode(QLineEdit::Password);
    frase_->setPlaceholderText(Texto::t("vacío = sin frase"));
    forma->addRow(Texto::t("Frase (opcional)"), frase_);

    auto* nota = new QLabel(Texto::t("La privada se guarda en el Llavero de iCloud. La pública la copias al "
                                     "servidor con «Copiar pública»."),
                            this);
    nota->setObjectName(QStringLiteral("nota"));
    nota->setWordWrap(true);
    QFont chica = nota->font();
    chica.setPointSizeF(chica.pointSizeF() * 0.85);
    nota->setFont(chica);
    QPalette pn = nota->palette();
    QColor secundario = palette().color(QPalette::WindowText);
    secundario.setAlphaF(0.55);
    pn.setColor(QPalette::WindowText, secundario);
    nota->setPalette(pn);
    forma->addRow(nota);
    capas->addLayout(forma);
    capas->addStretch(1);

    capas->addSpacing(10);
    auto* botones = new QHBoxLayout;
    botones->addStretch(1);
    auto* cancelar = new QPushButton(Texto::t("Cancelar"), this);
    cancelar->setObjectName(QStringLiteral("cancelar"));
    cancelar->setAutoDefault(false);
    connect(cancelar, &QPushButton::clicked, this, &QDialog::reject);
    generarBoton_ = new QPushButton(Texto::t("Generar"), this);
    generarBoton_->setObjectName(QStringLiteral("generar"));
    // As default button it fires on Return from any field, which is why generar checks trabajando_
    // before doing anything.
    generarBoton_->setDefault(true);
    connect(generarBoton_, &QPushButton::clicked, this, &GenerarLlave::generar);
    botones->addWidget(cancelar);
    botones->addWidget(generarBoton_);
    capas->addLayout(botones);
    nombre_->setFocus();
}

QString GenerarLlave::comentarioPorOmision() {
    QString usuario;
    // Takes the login name from the password database first and falls back to the USER variable
    // only when that gives nothing; for user "ana" on host "estudio" the result is "ana@estudio",
    // and with neither source the user part stays empty.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name) usuario = QString::fromLocal8Bit(pw->pw_name);
    if (usuario.isEmpty()) usuario = qEnvironmentVariable("USER");
    QString equipo = QSysInfo::machineHostName();
    if (equipo.isEmpty()) equipo = QStringLiteral("mac");
    return usuario + QLatin1Char('@') + equipo;
}

void GenerarLlave::generar() {
    // Return on the default button would start a second run while ssh-keygen works.
    if (trabajando_) return;
    trabajando_ = true;
    generarBoton_->setEnabled(false);

    const QString tipo = tipo_->currentData().toString();
    const QString comentario = comentario_->text();
    const QString frase = frase_->text();
    // A blank or spaces-only name falls back to the comment, so the key is listed as, say,
    // "ana@estudio" instead of with no name.
    QString nombre = recortarEspacios(nombre_->text());
    if (nombre.isEmpty()) nombre = comentario;

    std::optional<Llave> llave;
    // importarLlave is reached only when generation returned something, so a failed ssh-keygen run
    // and a refused import both end with an empty llave and the same notice.
    if (const std::optional<Keygen::Generada> hecha = Keygen::generar(tipo, comentario, frase))
        llave = libreta_.importarLlave(hecha->privada, nombre, frase);

    if (!llave) {
        Aviso::mostrar(Texto::t("No pude generar la llave."));
        // Flag and button are restored on failure so the user can change the fields and try again.
        trabajando_ = false;
        generarBoton_->setEnabled(true);
        return;
    }
    // The passphrase is cleared before the dialog closes so the typed secret does not stay in the
    // widget.
    frase_->clear();
    accept();
    // Restored after accept too, so a dialog object that is shown again starts ready for a new
    // run.
    trabajando_ = false;
    generarBoton_->setEnabled(true);
}
