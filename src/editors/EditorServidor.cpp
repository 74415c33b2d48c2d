/*
 * A modal sheet that edits one address-book entry, either an SSH server or a local terminal. It
 * works on s_, the Libreta's connection form of the record, and keeps registro_, the record as
 * passed in, for comparison when saving. The constructor builds one of two forms, and each field
 * writes into s_ as it is edited. Edits that affect validity call actualizarGuardar, which enables
 * Save from completo() and shows the reasons from motivo(). The group and key pickers are refilled
 * when the Libreta signals a change, and the choices are held in grupoElegido_ and llaveElegida_
 * rather than read from the combos. Outside services come through Entorno, and each one is checked
 * for null before use.
 */
#include "editors/EditorServidor.h"

#include "platform/Dialogos.h"
#include "addressbook/Keygen.h"
#include "addressbook/Libreta.h"
#include "addressbook/Llavero.h"
#include "app/Aviso.h"
#include "app/Hojas.h"
#include "app/Notificaciones.h"
#include "editors/BotonCopiar.h"
#include "platform/Programas.h"
#include "platform/Rutas.h"
#include "platform/Simbolos.h"
#include "platform/Texto.h"
#include "sessions/Sesiones.h"
#include "sessions/Tmux.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCheckBox>
#include <QCollator>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QVBoxLayout>

#include <algorithm>

// The item data of the "new group" option. When grupoElegido_ holds it, the new-group row is shown
// and guardar takes the group name from grupoNuevo_.
const QString EditorServidor::grupoNuevoCentinela = QStringLiteral("\u0001nuevo");

namespace {

// Under 64000 bytes: a private key in text form is a few kilobytes at most.
constexpr qint64 kMaximoLlave = 64000;

// White at alpha 100 of 255, the dim text colour used for hints.
QColor terciario() { return QColor(255, 255, 255, 100); }

// A hint label at 85% of the font's point size in the dim colour. The key hint also copies its
// font and palette from one of these.
QLabel* pie(const QString& texto, QWidget* padre) {
    auto* l = new QLabel(texto, padre);
    QFont f = l->font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    l->setFont(f);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, terciario());
    l->setPalette(p);
    return l;
}

// The key's hint under the key menu. A fingerprint is one long word: wrapped, it was cut at
// the edge with nothing to say so. On one line it keeps both ends and puts "…" where it gives
// way (the whole in its tooltip); the other hints wrap as plain text does. `text()` stays the
// whole text.
class PistaLlave : public QLabel {
public:
    using QLabel::QLabel;
    // One-line mode turns wrapping off and puts the whole text in the tooltip. updateGeometry is
    // needed because the size hints below change with the mode.
    void fijar(const QString& texto, bool unaLinea) {
        unaLinea_ = unaLinea;
        setWordWrap(!unaLinea);
        setText(texto);
        setToolTip(unaLinea ? texto : QString());
        updateGeometry();
        update();
    }
    // In one-line mode the text is elided in the middle to the current content width. A negative
    // width is raised to 0.
    QString visible() const {
        if (!unaLinea_) return text();
        return fontMetrics().elidedText(text(), Qt::ElideMiddle, std::max(0, contentsRect().width()));
    }
    // In one-line mode the layout may shrink the label down to the width of "SHA256:…"; below the
    // full width, paintEvent draws the elided text.
    QSize minimumSizeHint() const override {
        if (!unaLinea_) return QLabel::minimumSizeHint();
        return {fontMetrics().horizontalAdvance(QStringLiteral("SHA256:…")), fontMetrics().height()};
    }
    // In one-line mode the preferred width is the whole text on one line.
    QSize sizeHint() const override {
        if (!unaLinea_) return QLabel::sizeHint();
        return {fontMetrics().horizontalAdvance(text()), fontMetrics().height()};
    }

protected:
    // In one-line mode the label paints the elided text itself, left aligned and vertically
    // centred, in the label's own pen and font, instead of letting QLabel draw the whole text.
    void paintEvent(QPaintEvent* e) override {
        if (!unaLinea_) {
            QLabel::paintEvent(e);
            return;
        }
        QPainter p(this);
        p.setPen(palette().color(foregroundRole()));
        p.setFont(font());
        p.drawText(contentsRect(), int(Qt::AlignLeft | Qt::AlignVCenter), visible());
    }

private:
    bool unaLinea_ = false;
};

// A notes field that grows with its text between a least and a most number of lines, then
// scrolls.
class Notas : public QPlainTextEdit {
public:
    // Tab moves focus instead of inserting a tab. The layout's documentSizeChanged signal re-runs
    // ajustar whenever the line count changes, so the height follows the text.
    Notas(int minimo, int maximo, QWidget* padre) : QPlainTextEdit(padre), minimo_(minimo), maximo_(maximo) {
        setTabChangesFocus(true);
        connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
                [this] { ajustar(); });
        ajustar();
    }

private:
    // With minimo 2 and maximo 4, one line of text gives a field two lines tall and seven lines
    // give four, with the rest scrolling. The height is lines × lineSpacing, plus the document
    // margin on both sides, plus the widget's top and bottom content margins.
    void ajustar() {
        // The plain-text layout measures its document in lines, wrapped lines counted.
        const int lineas = std::clamp(int(document()->documentLayout()->documentSize().height()), minimo_, maximo_);
        const int alto = lineas * fontMetrics().lineSpacing() + int(2 * document()->documentMargin()) +
                         contentsMargins().top() + contentsMargins().bottom();
        setFixedHeight(alto);
    }
    int minimo_;
    int maximo_;
};

}  // namespace

// A passphrase prompt of its own until the app has a shared one.
std::optional<QString> EditorServidor::pedirFraseSencillo(const QString& titulo, const QString& texto) {
    // A modal dialog that returns nullopt when it is cancelled or closed. When it is accepted, it
    // returns the field's text, which may be empty.
    QDialog d(Dialogos::padre());
    Dialogos::comoDialogo(&d);
    d.setWindowTitle(QStringLiteral("Pellmora"));
    auto* capa = new QVBoxLayout(&d);
    auto* t = new QLabel(titulo, &d);
    QFont f = t->font();
    f.setBold(true);
    t->setFont(f);
    capa->addWidget(t);
    if (!texto.isEmpty()) {
        auto* x = new QLabel(texto, &d);
        x->setWordWrap(true);
        capa->addWidget(x);
    }
    auto* campo = new QLineEdit(&d);
    campo->setEchoMode(QLineEdit::Password);
    campo->setFixedSize(300, 24);
    capa->addWidget(campo);
    auto* botones = new QDialogButtonBox(&d);
    botones->addButton(Texto::t("Aceptar"), QDialogButtonBox::AcceptRole)->setDefault(true);
    botones->addButton(Texto::t("Cancelar"), QDialogButtonBox::RejectRole);
    QObject::connect(botones, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    QObject::connect(botones, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    capa->addWidget(botones);
    campo->setFocus();
    if (d.exec() != QDialog::Accepted) return std::nullopt;
    return campo->text();
}

// getExistingDirectory gives an empty string when the user cancels, which is turned into nullopt.
std::optional<QString> EditorServidor::panelCarpeta(const QString& inicio) {
    const QString r = QFileDialog::getExistingDirectory(Dialogos::padre(), QString(), inicio,
                                                        QFileDialog::ShowDirsOnly);
    if (r.isEmpty()) return std::nullopt;
    return r;
}

std::optional<QString> EditorServidor::panelArchivo(const QString& inicio) {
    QFileDialog d(Dialogos::padre(), QString(), inicio);
    d.setFileMode(QFileDialog::ExistingFile);
    // Qt's own panel: it shows hidden files when asked, whatever the desktop's panel does.
    d.setOption(QFileDialog::DontUseNativeDialog);
    // Hidden entries are included so that dot-files, such as those in ~/.ssh where elegirLlave
    // starts, can be chosen.
    d.setFilter(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    // A cancel or an empty selection gives nullopt; otherwise only the first selected file is
    // returned.
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return std::nullopt;
    return d.selectedFiles().constFirst();
}

// Builds the BotonCopiar for a field, typed as a plain QWidget and owned by padre.
QWidget* EditorServidor::botonCopiarPropio(bool secreto, std::function<QString()> valor, QWidget* padre) {
    return new BotonCopiar(secreto, std::move(valor), padre);
}

// Fills only the sessions and notifications services with the shared instances; the other Entorno
// members keep their defaults.
EditorServidor::Entorno EditorServidor::Entorno::delSistema() {
    Entorno e;
    e.sesiones = &Sesiones::compartidas();
    e.notificaciones = &Notificaciones::compartidas();
    return e;
}

// Installs the factory Hojas uses to open the editor. Each call builds a new sheet that deletes
// itself on close and is shown with open(), which does not block. cerrada runs when the sheet
// finishes, whether it was saved, deleted or cancelled.
void EditorServidor::registrar() {
    Hojas::registradas().editor = [](const Servidor& original, Libreta& libreta, QWidget* ventana,
                                     Hojas::Cerrada cerrada) {
        auto* editor = new EditorServidor(original, libreta, Entorno::delSistema(), ventana);
        editor->setAttribute(Qt::WA_DeleteOnClose);
        connect(editor, &QDialog::finished, editor, [cerrada] {
            if (cerrada) cerrada();
        });
        editor->open();
    };
}

EditorServidor::EditorServidor(const Servidor& original, Libreta& libreta, Entorno entorno, QWidget* padre)
    : QDialog(padre), libreta_(libreta), entorno_(std::move(entorno)), registro_(original), s_(libreta.paraConectar(original)),
      llaveElegida_(s_.llaveID),
      grupoElegido_(original.grupo) {
    Dialogos::comoDialogo(this);
    setObjectName(QStringLiteral("editorServidor"));
    // A record whose id is not yet among the Libreta's servers counts as new. This decides the
    // title and whether the Delete button exists.
    nuevo_ = std::none_of(libreta_.servidores().cbegin(), libreta_.servidores().cend(),
                          [&](const Servidor& x) { return x.id == s_.id; });
    setWindowTitle(titulo());

    auto* capa = new QVBoxLayout(this);
    capa->setContentsMargins(20, 20, 20, 20);
    capa->setSpacing(0);

    auto* cabeza = new QLabel(titulo(), this);
    cabeza->setObjectName(QStringLiteral("titulo"));
    QFont f = cabeza->font();
    f.setPointSizeF(17);
    f.setWeight(QFont::DemiBold);
    cabeza->setFont(f);
    capa->addWidget(cabeza);
    capa->addSpacing(12);

    capa->addWidget(s_.esLocal ? formularioLocal() : formularioSSH());
    capa->addStretch(1);
    capa->addSpacing(10);

    auto* botones = new QHBoxLayout;
    if (!nuevo_) {
        auto* borrar = new QPushButton(Texto::t("Borrar"), this);
        borrar->setObjectName(QStringLiteral("borrar"));
        borrar->setAutoDefault(false);
        QPalette p = borrar->palette();
        p.setColor(QPalette::ButtonText, QColor(0xff, 0x45, 0x3a));
        borrar->setPalette(p);
        // Deletes from the Libreta at once with no confirmation, then closes the sheet as
        // accepted.
        connect(borrar, &QPushButton::clicked, this, [this] {
            libreta_.borrar(s_);
            accept();
        });
        botones->addWidget(borrar);
    }
    botones->addStretch(1);
    motivo_ = new QLabel(this);
    motivo_->setObjectName(QStringLiteral("motivo"));
    motivo_->setWordWrap(true);
    motivo_->setStyleSheet(QStringLiteral("color: #ff453a;"));
    capa->addWidget(motivo_);
    auto* cancelar = new QPushButton(Texto::t("Cancelar"), this);
    cancelar->setObjectName(QStringLiteral("cancelar"));
    cancelar->setAutoDefault(false);
    connect(cancelar, &QPushButton::clicked, this, &QDialog::reject);
    botones->addWidget(cancelar);
    guardar_ = new QPushButton(Texto::t("Guardar"), this);
    guardar_->setObjectName(QStringLiteral("guardar"));
    guardar_->setDefault(true);
    connect(guardar_, &QPushButton::clicked, this, &EditorServidor::guardar);
    botones->addWidget(guardar_);
    capa->addLayout(botones);

    // The pickers follow the address book while the sheet is open.
    connect(&libreta_, &Libreta::servidoresCambiados, this, &EditorServidor::rellenarGrupos);
    connect(&libreta_, &Libreta::gruposDeclaradosCambiados, this, &EditorServidor::rellenarGrupos);
    // Only formularioSSH creates llave_, so only an SSH sheet follows key changes.
    if (llave_) connect(&libreta_, &Libreta::llavesCambiadas, this, &EditorServidor::rellenarLlaves);

    // actualizarGuardar needs guardar_ and motivo_, so it runs only after both have been built.
    actualizarGuardar();
    // The sheet's usual size, grown where its content needs more (a larger font): a fixed
    // size cut the fields and buttons off at one and a half times the font.
    resize(QSize(560, s_.esLocal ? 520 : 640).expandedTo(minimumSizeHint()));
}

EditorServidor::~EditorServidor() = default;

QString EditorServidor::titulo() const {
    if (s_.esLocal) return nuevo_ ? Texto::t("Nueva terminal") : Texto::t("Editar terminal");
    return nuevo_ ? Texto::t("Nuevo servidor") : Texto::t("Editar servidor");
}

// A local entry needs a non-blank name or a non-blank folder. An SSH entry is complete when
// motivo() gives no reason.
bool EditorServidor::completo() const {
    if (s_.esLocal) return !recortarEspacios(s_.nombre).isEmpty() || !recortarEspacios(s_.carpeta).isEmpty();
    return !motivo();
}

// The reasons are joined with a space. For example, an empty host together with port "0" gives the
// missing-host sentence followed by the port sentence. A local entry never has a reason.
std::optional<QString> EditorServidor::motivo() const {
    if (s_.esLocal) return std::nullopt;
    const QString host = recortarEspacios(s_.host);
    std::optional<QString> r;
    if (host.isEmpty()) r = Texto::t("Falta el host.");
    // ssh would read a blank as the end of the host, and whatever follows as something else.
    else if (std::any_of(host.begin(), host.end(), [](QChar c) { return c.isSpace(); }))
        r = Texto::t("El host no puede llevar espacios.");
    // The check reads the port field's raw text, not s_.puerto, which only ever takes valid
    // values. " 22 " passes after trimming, "123456" fails on length, and "70000" fails on range.
    const QString puerto = puertoTexto_.trimmed();
    const bool soloCifras = !puerto.isEmpty() && puerto.size() <= 5 &&
                            std::all_of(puerto.begin(), puerto.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (!soloCifras || puerto.toInt() < 1 || puerto.toInt() > 65535) {
        const QString p = Texto::t("El puerto debe ser un número del 1 al 65535.");
        r = r ? QString(*r + QLatin1Char(' ') + p) : p;
    }
    return r;
}

void EditorServidor::actualizarGuardar() {
    // Returns early while the Save button has not been built yet.
    if (!guardar_) return;
    const std::optional<QString> m = motivo();
    guardar_->setEnabled(completo());
    guardar_->setToolTip(m.value_or(QString()));
    if (motivo_) {
        motivo_->setText(m.value_or(QString()));
        motivo_->setVisible(m.has_value());
    }
}

// --- Forms ---

namespace {

// The object name given here also names the copy button that fila adds beside the field ("copiar."
// + name).
QLineEdit* campoTexto(const QString& nombre, const QString& valor, const QString& ejemplo, QWidget* padre) {
    auto* c = new QLineEdit(valor, padre);
    c->setObjectName(nombre);
    c->setPlaceholderText(ejemplo);
    return c;
}

// The form layout is returned through forma, and the group box is its parent, so callers reach the
// box through f->parentWidget().
QGroupBox* seccion(const QString& titulo, QWidget* padre, QFormLayout** forma) {
    auto* caja = new QGroupBox(titulo, padre);
    *forma = new QFormLayout(caja);
    (*forma)->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    return caja;
}

}  // namespace

// Puts the copy button after the field when Entorno provides one. valor is called at click time,
// so the button copies s_ as it is then. The button is aligned to the top so it stays beside the
// first line of a growing notes field.
QWidget* EditorServidor::fila(QWidget* campo, const std::function<QString()>& valor, bool secreto, QWidget* padre) {
    auto* w = new QWidget(padre);
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(campo, 1);
    if (entorno_.botonCopiar) {
        QWidget* b = entorno_.botonCopiar(secreto, valor, w);
        b->setObjectName(QStringLiteral("copiar.") + campo->objectName());
        h->addWidget(b, 0, Qt::AlignTop);
    }
    return w;
}

QComboBox* EditorServidor::selectorGrupo(QWidget* padre) {
    grupo_ = new QComboBox(padre);
    grupo_->setObjectName(QStringLiteral("grupo"));
    rellenarGrupos();
    // activated fires only on a user's choice, so the programmatic setCurrentIndex in
    // rellenarGrupos never changes grupoElegido_.
    connect(grupo_, &QComboBox::activated, this, [this](int i) {
        grupoElegido_ = grupo_->itemData(i).toString();
    });
    return grupo_;
}

QWidget* EditorServidor::campoGrupoNuevo(const QString& ejemplo, QWidget* padre) {
    auto* c = campoTexto(QStringLiteral("grupoNuevo"), grupoNuevo_, ejemplo, padre);
    // The typed name lives in grupoNuevo_, and filaGrupoNuevo_ is the field whose form row is
    // shown or hidden.
    connect(c, &QLineEdit::textEdited, this, [this](const QString& t) { grupoNuevo_ = t; });
    filaGrupoNuevo_ = c;
    return c;
}

// Rebuilds the list in this order: "no group" (empty data), the Libreta's group names, a
// separator, then the new-group option. Signals are blocked while the items are cleared and
// re-added.
void EditorServidor::rellenarGrupos() {
    if (!grupo_) return;
    const QSignalBlocker quieto(grupo_);
    grupo_->clear();
    grupo_->addItem(Texto::t("Sin grupo"), QString());
    for (const QString& n : libreta_.nombresDeGrupos()) grupo_->addItem(n, n);
    grupo_->insertSeparator(grupo_->count());
    grupo_->addItem(Texto::t("Nuevo grupo…"), grupoNuevoCentinela);
    // A value no option carries (a group nobody uses yet) stays chosen, shown as no option.
    grupo_->setCurrentIndex(grupo_->findData(grupoElegido_));
}

QWidget* EditorServidor::formularioSSH() {
    auto* forma = new QWidget(this);
    auto* capa = new QVBoxLayout(forma);
    capa->setContentsMargins(0, 0, 0, 0);
    capa->setSpacing(10);

    QFormLayout* f = nullptr;
    capa->addWidget(seccion(QString(), forma, &f));
    QWidget* caja = f->parentWidget();

    nombre_ = campoTexto(QStringLiteral("nombre"), s_.nombre, Texto::t("web-produccion"), caja);
    connect(nombre_, &QLineEdit::textEdited, this, [this](const QString& t) { s_.nombre = t; });
    // Name edits do not call actualizarGuardar, because an SSH entry's completeness depends only
    // on the host and the port.
    f->addRow(Texto::t("Nombre"), fila(nombre_, [this] { return s_.nombre; }, false, caja));

    auto* host = campoTexto(QStringLiteral("host"), s_.host, Texto::t("servidor.ejemplo.com o 192.168.1.20"), caja);
    connect(host, &QLineEdit::textEdited, this, [this](const QString& t) {
        s_.host = t;
        actualizarGuardar();
    });
    f->addRow(Texto::t("Host"), fila(host, [this] { return s_.host; }, false, caja));

    auto* usuario = campoTexto(QStringLiteral("usuario"), s_.usuario, QStringLiteral("root"), caja);
    connect(usuario, &QLineEdit::textEdited, this, [this](const QString& t) { s_.usuario = t; });
    // A port is plain digits, never grouped as a quantity ("45501", not "45,501").
    puertoTexto_ = QString::number(s_.puerto);
    auto* puerto = new QLineEdit(puertoTexto_, caja);
    puerto->setObjectName(QStringLiteral("puerto"));
    puerto->setFixedWidth(90);
    // A port is 1 to 65535 in plain digits; anything else stays in the field as typed, with
    // the reason under the form, and the record cannot be saved until it is put right.
    connect(puerto, &QLineEdit::textEdited, this, [this](const QString& t) {
        puertoTexto_ = t;
        bool ok = false;
        const int n = t.trimmed().toInt(&ok);
        // s_.puerto keeps the last valid value. For example, typing "7000" and then one more "0"
        // leaves s_.puerto at 7000 while the field shows 70000 and Save is disabled.
        if (ok && n >= 1 && n <= 65535) s_.puerto = n;
        actualizarGuardar();
    });
    auto* filaUsuario = new QWidget(caja);
    auto* hu = new QHBoxLayout(filaUsuario);
    hu->setContentsMargins(0, 0, 0, 0);
    hu->addWidget(fila(usuario, [this] { return s_.usuario; }, false, filaUsuario), 1);
    hu->addWidget(new QLabel(Texto::t("Puerto"), filaUsuario));
    // The port's copy button copies s_.puerto, so it gives the last valid port, not the raw text.
    hu->addWidget(fila(puerto, [this] { return QString::number(s_.puerto); }, false, filaUsuario));
    f->addRow(Texto::t("Usuario"), filaUsuario);

    f->addRow(Texto::t("Grupo"), selectorGrupo(caja));
    f->addRow(Texto::t("Nombre del grupo nuevo"), campoGrupoNuevo(Texto::t("Servalia"), caja));
    // The row starts hidden unless the entry's chosen group is already the new-group option.
    f->setRowVisible(filaGrupoNuevo_, grupoElegido_ == grupoNuevoCentinela);
    // The row's label follows its field.
    connect(grupo_, &QComboBox::activated, this, [this, f] { f->setRowVisible(filaGrupoNuevo_, grupoElegido_ == grupoNuevoCentinela); });

    // Access.
    capa->addWidget(seccion(Texto::t("Acceso"), forma, &f));
    caja = f->parentWidget();
    llave_ = new QComboBox(caja);
    llave_->setObjectName(QStringLiteral("llave"));
    rellenarLlaves();
    connect(llave_, &QComboBox::activated, this, [this](int i) {
        const QVariant v = llave_->itemData(i);
        // The "none" option carries a null QVariant, which becomes no key.
        llaveElegida_ = v.isNull() ? std::nullopt : std::optional<QUuid>(v.toUuid());
        mostrarPistaLlave();
    });
    f->addRow(Texto::t("Llave"), llave_);

    auto* pista = new QWidget(caja);
    auto* hp = new QHBoxLayout(pista);
    hp->setContentsMargins(0, 0, 0, 0);
    {
        // Styled as the other small hints.
        QLabel* modelo = pie(QString(), pista);
        // A throwaway pie label supplies the hint's font and palette, and it is deleted as soon as
        // they are copied.
        pistaLlave_ = new PistaLlave(pista);
        pistaLlave_->setFont(modelo->font());
        pistaLlave_->setPalette(modelo->palette());
        delete modelo;
    }
    pistaLlave_->setObjectName(QStringLiteral("pistaLlave"));
    // mostrarPistaLlave, called below, passes through fijar, which sets wrapping again for each
    // kind of hint.
    pistaLlave_->setWordWrap(true);
    hp->addWidget(pistaLlave_, 1);
    auto* importar = new QPushButton(Texto::t("Importar…"), pista);
    importar->setObjectName(QStringLiteral("importar"));
    importar->setAutoDefault(false);
    connect(importar, &QPushButton::clicked, this, &EditorServidor::elegirLlave);
    hp->addWidget(importar);
    auto* administrar = new QPushButton(Texto::t("Administrar…"), pista);
    administrar->setObjectName(QStringLiteral("administrar"));
    administrar->setAutoDefault(false);
    // Publishes the request to open the key manager, then closes the sheet with reject, which
    // discards any unsaved edits.
    connect(administrar, &QPushButton::clicked, this, [this] {
        if (entorno_.notificaciones) entorno_.notificaciones->publicar(Notificaciones::abrirLlaves);
        reject();
    });
    hp->addWidget(administrar);
    f->addRow(QString(), pista);
    mostrarPistaLlave();

    // The field starts empty and is never loaded from the keyring. Only its placeholder says
    // whether a password is stored.
    contrasena_ = new QLineEdit(caja);
    contrasena_->setObjectName(QStringLiteral("contrasena"));
    contrasena_->setEchoMode(QLineEdit::Password);
    // A password saved on another machine marks the record everywhere, but it is in that
    // machine's keyring: here the field says none is stored, and one typed is kept here.
    contrasena_->setPlaceholderText(s_.conContrasena          ? Texto::t("guardada en el llavero (deja vacío para no cambiar)")
                                    : registro_.conContrasena ? Texto::t("ninguna guardada en este equipo")
                                                              : Texto::t("solo si el servidor no usa llave"));
    // The password's copy button uses contrasenaParaCopiar, which gives the typed text first and
    // the stored password otherwise.
    f->addRow(Texto::t("Contraseña"), fila(contrasena_, [this] { return contrasenaParaCopiar(); }, true, caja));

    auto* salto = campoTexto(QStringLiteral("salto"), s_.salto, Texto::t("usuario@bastion o un alias de ~/.ssh/config"), caja);
    connect(salto, &QLineEdit::textEdited, this, [this](const QString& t) { s_.salto = t; });
    f->addRow(Texto::t("Salto (ProxyJump)"), fila(salto, [this] { return s_.salto; }, false, caja));

    // On connecting.
    capa->addWidget(seccion(Texto::t("Al conectar"), forma, &f));
    caja = f->parentWidget();
    auto* comando = campoTexto(QStringLiteral("comando"), s_.comando, QStringLiteral("cd /opt/app && tail -f log"), caja);
    connect(comando, &QLineEdit::textEdited, this, [this](const QString& t) { s_.comando = t; });
    f->addRow(Texto::t("Comando inicial"), fila(comando, [this] { return s_.comando; }, false, caja));
    auto* notas = new Notas(2, 4, caja);
    notas->setObjectName(QStringLiteral("notas"));
    notas->setPlainText(s_.notas);
    // The connection is made after setPlainText, so loading the notes does not count as an edit.
    connect(notas, &QPlainTextEdit::textChanged, this, [this, notas] { s_.notas = notas->toPlainText(); });
    f->addRow(Texto::t("Notas"), fila(notas, [this] { return s_.notas; }, false, caja));
    return forma;
}

QWidget* EditorServidor::formularioLocal() {
    auto* forma = new QWidget(this);
    auto* capa = new QVBoxLayout(forma);
    capa->setContentsMargins(0, 0, 0, 0);
    capa->setSpacing(10);

    QFormLayout* f = nullptr;
    capa->addWidget(seccion(QString(), forma, &f));
    QWidget* caja = f->parentWidget();
    nombre_ = campoTexto(QStringLiteral("nombre"), s_.nombre, QStringLiteral("Quivren (npm)"), caja);
    // The name and folder edits re-check validity, because a local entry is complete when either
    // one is non-blank.
    connect(nombre_, &QLineEdit::textEdited, this, [this](const QString& t) {
        s_.nombre = t;
        actualizarGuardar();
    });
    f->addRow(Texto::t("Nombre"), nombre_);

    auto* filaCarpeta = new QWidget(caja);
    auto* hc = new QHBoxLayout(filaCarpeta);
    hc->setContentsMargins(0, 0, 0, 0);
    carpeta_ = campoTexto(QStringLiteral("carpeta"), s_.carpeta, QStringLiteral("~/Developer/Harrowfen"), filaCarpeta);
    connect(carpeta_, &QLineEdit::textEdited, this, [this](const QString& t) {
        s_.carpeta = t;
        actualizarGuardar();
    });
    hc->addWidget(carpeta_, 1);
    auto* elegir = new QPushButton(Texto::t("Elegir…"), filaCarpeta);
    elegir->setObjectName(QStringLiteral("elegirCarpeta"));
    elegir->setAutoDefault(false);
    connect(elegir, &QPushButton::clicked, this, &EditorServidor::elegirCarpeta);
    hc->addWidget(elegir);
    f->addRow(Texto::t("Carpeta"), filaCarpeta);

    f->addRow(Texto::t("Grupo"), selectorGrupo(caja));
    f->addRow(Texto::t("Nombre del grupo nuevo"), campoGrupoNuevo(Texto::t("Proyectos"), caja));
    f->setRowVisible(filaGrupoNuevo_, grupoElegido_ == grupoNuevoCentinela);
    connect(grupo_, &QComboBox::activated, this, [this, f] { f->setRowVisible(filaGrupoNuevo_, grupoElegido_ == grupoNuevoCentinela); });

    capa->addWidget(seccion(Texto::t("Al abrir"), forma, &f));
    caja = f->parentWidget();
    auto* comando = campoTexto(QStringLiteral("comando"), s_.comando, QStringLiteral("npm run dev"), caja);
    connect(comando, &QLineEdit::textEdited, this, [this](const QString& t) { s_.comando = t; });
    f->addRow(Texto::t("Comando"), comando);
    sesionViva_ = new QCheckBox(Texto::t("Mantener viva la sesión"), caja);
    sesionViva_->setObjectName(QStringLiteral("sesionViva"));
    sesionViva_->setChecked(s_.sesionViva);
    // Without Tmux::ruta() the box is disabled but still shows the saved value.
    sesionViva_->setEnabled(Tmux::ruta().has_value());
    connect(sesionViva_, &QCheckBox::toggled, this, [this](bool v) {
        s_.sesionViva = v;
        // Toggling the box refreshes the hint below it, because its text depends on s_.sesionViva.
        mostrarAvisoSesion();
    });
    f->addRow(sesionViva_);
    auto* alArrancar = new QCheckBox(Texto::t("Abrirla al arrancar Pellmora"), caja);
    alArrancar->setObjectName(QStringLiteral("alArrancar"));
    alArrancar->setChecked(s_.alArrancar);
    connect(alArrancar, &QCheckBox::toggled, this, [this](bool v) { s_.alArrancar = v; });
    f->addRow(alArrancar);
    avisoSesion_ = pie(QString(), caja);
    avisoSesion_->setObjectName(QStringLiteral("avisoSesion"));
    avisoSesion_->setWordWrap(true);
    f->addRow(avisoSesion_);
    mostrarAvisoSesion();

    capa->addWidget(seccion(Texto::t("Avanzado"), forma, &f));
    caja = f->parentWidget();
    // What a saved terminal with an empty field runs.
    auto* shell = campoTexto(QStringLiteral("shell"), s_.shell, Programas::shellDeUsuario(), caja);
    connect(shell, &QLineEdit::textEdited, this, [this](const QString& t) { s_.shell = t; });
    f->addRow(Texto::t("Shell"), shell);
    auto* notas = new Notas(2, 3, caja);
    notas->setObjectName(QStringLiteral("notas"));
    notas->setPlainText(s_.notas);
    connect(notas, &QPlainTextEdit::textChanged, this, [this, notas] { s_.notas = notas->toPlainText(); });
    f->addRow(Texto::t("Notas"), notas);
    return forma;
}

// Three cases are tried in order: no multiplexer path, keep-alive on, and keep-alive off.
QString EditorServidor::avisoSesion() const {
    if (!Tmux::ruta())
        return Texto::t("Esta copia de Pellmora no trae el multiplexor, así que la sesión no puede quedarse viva.");
    if (s_.sesionViva)
        return Texto::t("Lo que dejes corriendo sigue ahí al cerrar la pestaña y al salir de Pellmora. El comando solo "
                        "corre la primera vez.");
    return Texto::t("Apagado: cada vez que la abras empieza de cero y vuelve a correr el comando.");
}

void EditorServidor::mostrarAvisoSesion() {
    if (avisoSesion_) avisoSesion_->setText(avisoSesion());
}

// --- Keys ---

void EditorServidor::rellenarLlaves() {
    // Keys are sorted by title using a case-insensitive QCollator. stable_sort keeps the Libreta's
    // order for titles that compare equal.
    if (!llave_) return;
    QList<Llave> llaves = libreta_.llaves();
    QCollator orden;
    orden.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(llaves.begin(), llaves.end(),
                     [&](const Llave& a, const Llave& b) { return orden.compare(a.titulo(), b.titulo()) < 0; });
    const QSignalBlocker quieto(llave_);
    llave_->clear();
    llave_->addItem(Texto::t("Ninguna (agente o ~/.ssh)"), QVariant());
    for (const Llave& k : llaves) llave_->addItem(k.titulo(), k.id);
    // A chosen key the library no longer holds stays chosen, shown as no option.
    llave_->setCurrentIndex(llaveElegida_ ? llave_->findData(*llaveElegida_) : 0);
    // The hint is refreshed as well, because the chosen key may have gone or changed.
    mostrarPistaLlave();
}

// There are three hints. If no key is found for llaveElegida_, the general hint is shown, wrapped.
// A key with a fingerprint shows its resumen() on one line, elided in the middle. A key without
// one shows the passphrase hint, wrapped.
void EditorServidor::mostrarPistaLlave() {
    if (!pistaLlave_) return;
    const std::optional<Llave> k = libreta_.llave(llaveElegida_);
    auto* pista = static_cast<PistaLlave*>(pistaLlave_);
    if (!k) pista->fijar(Texto::t("La misma llave sirve para todos los servidores que quieras."), false);
    else if (!k->huella.isEmpty()) pista->fijar(k->resumen(), true);
    else pista->fijar(Texto::t("cifrada: guarda su frase desde Llaves"), false);
}

// The typed text comes first. Otherwise, when the entry says a password is stored, it is read from
// the keyring under the server id's text and decoded as UTF-8. A missing or undecodable value
// gives empty text, which makes BotonCopiar beep.
QString EditorServidor::contrasenaParaCopiar() const {
    const QString escrita = contrasena_ ? contrasena_->text() : QString();
    if (!escrita.isEmpty()) return escrita;
    if (!s_.conContrasena) return {};
    const std::optional<QByteArray> datos = Llavero::leerDatos(textoUUID(s_.id));
    if (!datos) return {};
    return Texto::desdeUtf8(*datos).value_or(QString());
}

void EditorServidor::elegirCarpeta() {
    if (!entorno_.elegirCarpeta) return;
    // The panel opens in the home folder when no folder is set, and at the current folder with its
    // tilde expanded otherwise.
    const QString inicio = s_.carpeta.isEmpty() ? QDir::homePath() : Rutas::expandirTilde(s_.carpeta);
    const std::optional<QString> elegida = entorno_.elegirCarpeta(inicio);
    if (!elegida) return;
    // cleanPath drops a trailing slash. Without it, QFileInfo("/a/b/").fileName() is empty, so no
    // name would be filled in from the folder.
    s_.carpeta = Rutas::abreviarCasa(QDir::cleanPath(*elegida));
    carpeta_->setText(s_.carpeta);
    // The name is filled from the folder's last part only when the name is empty. setText does not
    // emit textEdited, so s_ is set directly.
    if (s_.nombre.isEmpty()) {
        s_.nombre = QFileInfo(QDir::cleanPath(*elegida)).fileName();
        nombre_->setText(s_.nombre);
    }
    actualizarGuardar();
}

void EditorServidor::elegirLlave() {
    if (!entorno_.elegirArchivo) return;
    const std::optional<QString> ruta = entorno_.elegirArchivo(QDir::home().filePath(QStringLiteral(".ssh")));
    if (!ruta) return;
    // Only a plain file is read: a pipe or a device named here would hang the sheet.
    const QFileInfo info(*ruta);
    QFile archivo(*ruta);
    if (!info.isFile() || !archivo.open(QIODevice::ReadOnly)) return;
    // One byte past the limit is enough to refuse a file, however large it is.
    const QByteArray datos = archivo.read(kMaximoLlave);
    if (archivo.error() != QFileDevice::NoError) return;
    // A file that is too large or not valid UTF-8 gets the same notice as a file with no "PRIVATE
    // KEY" text in it.
    const std::optional<QString> texto = datos.size() < kMaximoLlave ? Texto::desdeUtf8(datos) : std::nullopt;
    if (!texto || !texto->contains(QStringLiteral("PRIVATE KEY"))) {
        Aviso::mostrar(Texto::t("Ese archivo no parece una llave privada (PEM/OpenSSH)."));
        return;
    }
    QString frase;
    // The key is inspected with an empty passphrase only to learn whether it is encrypted. If the
    // inspection fails, the import goes ahead without a passphrase.
    const std::optional<Keygen::Datos_llave> datosLlave = Keygen::inspeccionar(datos, QString());
    // A cancelled prompt gives an empty passphrase, and the key is still imported.
    if (datosLlave && datosLlave->cifrada && entorno_.pedirFrase)
        frase = entorno_.pedirFrase(Texto::t("Esa llave está cifrada"),
                                    Texto::t("Escribe su frase para guardarla en el Llavero y no teclearla al "
                                             "conectar. Puedes dejarlo vacío."))
                    .value_or(QString());
    Libreta::FallaImporte falla = Libreta::FallaImporte::Ninguna;
    const std::optional<Llave> llave = libreta_.importarLlave(datos, info.fileName(), frase, &falla);
    if (!llave) {
        // A wrong passphrase is the user's to retype; the keyring did nothing wrong.
        Aviso::mostrar(falla == Libreta::FallaImporte::NoAbre ? Texto::t("Esa frase no abre la llave.")
                                                              : Texto::t("No pude guardar la llave en el Llavero."));
        return;
    }
    // The imported key becomes the choice, and the list is refilled so that it appears selected.
    llaveElegida_ = llave->id;
    rellenarLlaves();
}

// --- Saving ---

void EditorServidor::guardar() {
    // The same completeness check that disables Save also guards this method.
    if (!completo()) return;
    // guardar works on a copy, so s_ keeps what was typed if the save stops early and the sheet
    // stays open.
    Servidor r = s_;
    r.host = recortarEspacios(r.host);
    r.nombre = recortarEspacios(r.nombre);

    if (grupoElegido_ == grupoNuevoCentinela) {
        r.grupo = recortarEspacios(grupoNuevo_);
        // A blank new-group name leaves the entry with no group, and no group is created.
        if (!r.grupo.isEmpty()) libreta_.crearGrupo(r.grupo);
    } else {
        r.grupo = grupoElegido_;
    }

    if (r.esLocal) {
        r.carpeta = recortarEspacios(r.carpeta);
        r.shell = recortarEspacios(r.shell);
        // The stored version of the entry is found, and its session is ended only if that version
        // had keep-alive on.
        if (!r.sesionViva) {
            // Keep-alive just switched off: the session it kept is ended before the entry changes.
            for (const Servidor& x : libreta_.servidores())
                if (x.id == r.id) {
                    if (x.sesionViva) Tmux::matar(Tmux::nombreSesion(r.id));
                    break;
                }
        }
        libreta_.guardar(r);
        if (entorno_.sesiones) {
            // A new local terminal is handed to the sessions service with adoptar.
            if (nuevo_) entorno_.sesiones->adoptar(r);
            else entorno_.sesiones->fijarConvirtiendo(std::nullopt);
        }
    } else {
        // What this machine holds beyond the record stays this machine's: the record says only
        // what it said, or what the user sets now.
        r.conContrasena = registro_.conContrasena;
        const QString contrasena = contrasena_ ? contrasena_->text() : QString();
        if (!contrasena.isEmpty()) {
            // The password is stored under the server id's text. A keyring failure stops the save,
            // and the sheet stays open.
            if (!Llavero::guardarDatos(textoUUID(r.id), contrasena.toUtf8())) {
                Aviso::mostrar(Texto::t("No pude guardar la contraseña en el Llavero."));
                return;
            }
            r.conContrasena = true;
        }
        // The key as this machine had it, left as it was: the record keeps its own choice, and
        // this machine what it holds beside it. Another choice replaces both.
        const bool llaveDeAqui = s_.llaveID != registro_.llaveID || s_.llaveGuardada != registro_.llaveGuardada;
        if (llaveDeAqui && llaveElegida_ == s_.llaveID) {
            r.llaveID = registro_.llaveID;
            r.llaveGuardada = registro_.llaveGuardada;
        } else {
            // Any other choice forgets the key this machine inherited. Choosing a library key also
            // removes a key stored for the record under the id plus ".llave", and clears the
            // record's embedded key.
            if (llaveDeAqui) libreta_.olvidarLlaveHeredada(r.id);
            r.llaveID = llaveElegida_;
            if (llaveElegida_) {
                if (r.llaveGuardada) {
                    Llavero::borrar(textoUUID(r.id) + QStringLiteral(".llave"));
                    r.llaveGuardada = false;
                }
                r.llave.clear();
            }
        }
        libreta_.guardar(r);
    }
    // accept() finishes the sheet, which runs the cerrada callback set up in registrar.
    accept();
}
