/*
 * Shows the address book's keys in a sheet and lets the user add, inspect, rename, copy, export,
 * unlock and delete them, all through Libreta. The list is sorted by title, and a detail pane
 * below it shows the selected key. Both are rebuilt from the address book whenever Libreta emits
 * llavesCambiadas or servidoresCambiados, so the view never keeps its own copy of a key. The
 * selection is held only as an id in seleccion_, and llave() looks it up again on every use. The
 * reconstruyendo_ flag mutes the list's selection signal while code, not the user, changes rows.
 * ListaLlaves reports drag hovering through fijarSobre and hands dropped URLs to soltar.
 */
#include "editors/GestorLlaves.h"

#include "platform/Dialogos.h"
#include "addressbook/Keygen.h"
#include "addressbook/Libreta.h"
#include "addressbook/Llavero.h"
#include "app/Aviso.h"
#include "browser/PedirNombre.h"
#include "editors/GenerarLlave.h"
#include "editors/PedirFrase.h"
#include "platform/Simbolos.h"
#include "platform/Texto.h"

#include <QApplication>
#include <QClipboard>
#include <QCollator>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Item data role that holds a key's UUID as text. The "no keys" placeholder row never sets it, and
// code checks isValid() on it to tell that row apart from real keys.
constexpr int kRolId = Qt::UserRole + 1;
// A key file is small; anything this large is something else.
constexpr qint64 kTopeArchivo = 64000;

QColor conAlfa(QColor c, double alfa) {
    c.setAlphaF(alfa);
    return c;
}

// Sets both WindowText and Text, so the colour applies to labels and to text-bearing widgets
// alike.
void colorear(QWidget* w, const QColor& c) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    w->setPalette(p);
}

// Scales the point size to 85%, so a 13 pt font becomes 11.05 pt.
QFont menor(QFont f) {
    f.setPointSizeF(f.pointSizeF() * 0.85);
    return f;
}

// The key list: takes drops of files and outlines itself, thicker in the accent colour while
// a drag of files hovers over it.
class ListaLlaves : public QListWidget {
public:
    // Drops are enabled on the viewport as well, because an item view receives drag events there.
    // The drop indicator is off because a drop imports files and never places a row.
    explicit ListaLlaves(GestorLlaves* gestor) : QListWidget(gestor), gestor_(gestor) {
        setAcceptDrops(true);
        viewport()->setAcceptDrops(true);
        setDropIndicatorShown(false);
    }

protected:
    // Returns true if at least one URL is a local file. A mixed drag therefore passes, and soltar
    // later skips the non-local URLs.
    static bool traeArchivos(const QMimeData* m) {
        if (!m || !m->hasUrls()) return false;
        for (const QUrl& u : m->urls())
            if (u.isLocalFile()) return true;
        return false;
    }
    // Only a drag that carries files turns on the hover outline. Any other drag is ignored and
    // leaves no hover state behind.
    void dragEnterEvent(QDragEnterEvent* e) override {
        if (!traeArchivos(e->mimeData())) {
            e->ignore();
            return;
        }
        gestor_->fijarSobre(true);
        e->acceptProposedAction();
    }
    // Every move is checked again. Without accepting here, the drop would not be allowed.
    void dragMoveEvent(QDragMoveEvent* e) override {
        if (traeArchivos(e->mimeData())) e->acceptProposedAction();
        else e->ignore();
    }
    void dragLeaveEvent(QDragLeaveEvent* e) override {
        gestor_->fijarSobre(false);
        e->accept();
    }
    // The outline is cleared before soltar runs, because soltar only schedules the imports. If the
    // data carries no URLs, the list stays empty and soltar does nothing.
    void dropEvent(QDropEvent* e) override {
        gestor_->fijarSobre(false);
        QList<QUrl> urls;
        if (e->mimeData() && e->mimeData()->hasUrls()) urls = e->mimeData()->urls();
        e->acceptProposedAction();
        gestor_->soltar(urls);
    }
    // Paints the outline over the list after the base paint: 2 px in the Highlight colour while
    // hovering, otherwise 1 px of faint white. The rectangle is inset by half the pen width so the
    // stroke stays inside the viewport; with width 2, each side moves in by 1.
    void paintEvent(QPaintEvent* e) override {
        QListWidget::paintEvent(e);
        QPainter p(viewport());
        p.setRenderHint(QPainter::Antialiasing);
        const bool sobre = gestor_->sobre();
        const qreal ancho = sobre ? 2 : 1;
        p.setPen(QPen(sobre ? palette().color(QPalette::Highlight) : QColor(255, 255, 255, 20), ancho));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(viewport()->rect()).adjusted(ancho / 2, ancho / 2, -ancho / 2, -ancho / 2), 8, 8);
    }

private:
    GestorLlaves* gestor_;
};

// Builds a keyring account name from the key's UUID text and a suffix. guardarFrase uses ".llave"
// for the private key data and ".frase" for the passphrase.
QString cuenta(const QUuid& id, const char* sufijo) { return textoUUID(id) + QLatin1String(sufijo); }

}  // namespace

GestorLlaves::GestorLlaves(Libreta& libreta, QWidget* parent) : QDialog(parent), libreta_(libreta) {
    Dialogos::comoDialogo(this);
    setObjectName(QStringLiteral("gestorLlaves"));
    setWindowTitle(Texto::t("Llaves"));
    // The usual size, which a larger font may push wider or taller: a fixed size cut the key
    // list and its buttons off.
    resize(620, 560);
    // The text colour is read once here and used to tint this sheet's icons and dimmed labels as
    // they are created.
    const QColor texto = palette().color(QPalette::WindowText);

    auto* capas = new QVBoxLayout(this);
    capas->setContentsMargins(20, 20, 20, 20);
    capas->setSpacing(0);

    // 1. Header.
    auto* cabecera = new QHBoxLayout;
    auto* titulo = new QLabel(Texto::t("Llaves"), this);
    QFont ft = titulo->font();
    ft.setPointSizeF(ft.pointSizeF() * 1.3);
    ft.setWeight(QFont::DemiBold);
    titulo->setFont(ft);
    cabecera->addWidget(titulo);
    cabecera->addStretch(1);
    auto* importarBoton = new QPushButton(Texto::t("Importar…"), this);
    importarBoton->setObjectName(QStringLiteral("importar"));
    // A lambda is needed because importar is overloaded, with and without a path, so a plain
    // member pointer would be ambiguous.
    connect(importarBoton, &QPushButton::clicked, this, [this] { importar(); });
    auto* generarBoton = new QPushButton(Texto::t("Generar…"), this);
    generarBoton->setObjectName(QStringLiteral("generar"));
    connect(generarBoton, &QPushButton::clicked, this, &GestorLlaves::generar);
    auto* mas = new QToolButton(this);
    mas->setObjectName(QStringLiteral("mas"));
    mas->setIcon(Simbolos::icono(QStringLiteral("ellipsis.circle"), texto));
    mas->setAutoRaise(true);
    // The click opens the menu directly, and the style sheet hides the menu arrow.
    mas->setPopupMode(QToolButton::InstantPopup);
    mas->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    auto* menuMas = new QMenu(mas);
    menuMas->setObjectName(QStringLiteral("menuMas"));
    connect(menuMas->addAction(Texto::t("Buscar en ~/.ssh")), &QAction::triggered, this, &GestorLlaves::buscarEnSSH);
    connect(menuMas->addAction(Texto::t("Pegar desde el portapapeles")), &QAction::triggered, this,
            &GestorLlaves::pegar);
    mas->setMenu(menuMas);
    cabecera->addWidget(importarBoton);
    cabecera->addWidget(generarBoton);
    cabecera->addWidget(mas);
    capas->addLayout(cabecera);
    capas->addSpacing(10);

    // 2. The key list.
    lista_ = new ListaLlaves(this);
    lista_->setObjectName(QStringLiteral("lista"));
    lista_->setMinimumHeight(170);
    lista_->setFrameShape(QFrame::NoFrame);
    lista_->setSelectionMode(QAbstractItemView::SingleSelection);
    lista_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lista_, &QListWidget::customContextMenuRequested, this, &GestorLlaves::menuDeFila);
    // Turns a user's choice in the list into fijarSeleccion. While reconstruyendo_ is set, clear()
    // and setSelected() also fire this signal; without the guard, a rebuild would reset the
    // selection to nullopt and lose it.
    connect(lista_, &QListWidget::itemSelectionChanged, this, [this] {
        if (reconstruyendo_) return;
        const QList<QListWidgetItem*> elegidas = lista_->selectedItems();
        if (elegidas.isEmpty()) fijarSeleccion(std::nullopt);
        else fijarSeleccion(QUuid(elegidas.first()->data(kRolId).toString()));
    });
    // Stretch factor 1 gives the list any extra height.
    capas->addWidget(lista_, 1);

    // 3a. Detail pane of the selected key.
    detalle_ = new QWidget(this);
    detalle_->setObjectName(QStringLiteral("detalle"));
    auto* d = new QVBoxLayout(detalle_);
    d->setContentsMargins(0, 12, 0, 0);
    d->setSpacing(8);
    auto* filaNombre = new QHBoxLayout;
    nombre_ = new QLineEdit(detalle_);
    nombre_->setObjectName(QStringLiteral("nombre"));
    nombre_->setAccessibleName(Texto::t("Nombre"));
    // The filter lets Return in the name field rename the key (see eventFilter).
    nombre_->installEventFilter(this);
    auto* renombrarBoton = new QPushButton(Texto::t("Renombrar"), detalle_);
    renombrarBoton->setObjectName(QStringLiteral("renombrar"));
    // Not auto-default, so it never becomes the Return target when it has focus.
    renombrarBoton->setAutoDefault(false);
    connect(renombrarBoton, &QPushButton::clicked, this, &GestorLlaves::renombrarDetalle);
    filaNombre->addWidget(nombre_, 1);
    filaNombre->addWidget(renombrarBoton);
    d->addLayout(filaNombre);

    resumen_ = new QLabel(detalle_);
    resumen_->setObjectName(QStringLiteral("resumenDetalle"));
    resumen_->setTextFormat(Qt::PlainText);
    resumen_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    resumen_->setFont(menor(resumen_->font()));
    colorear(resumen_, conAlfa(texto, 0.55));
    d->addWidget(resumen_);

    // This row appears only for keys with an empty fingerprint, as set in actualizarDetalle.
    cifrada_ = new QWidget(detalle_);
    cifrada_->setObjectName(QStringLiteral("cifrada"));
    auto* fc = new QHBoxLayout(cifrada_);
    fc->setContentsMargins(0, 0, 0, 0);
    fc->setSpacing(8);
    auto* aviso = new QLabel(Texto::t("Está cifrada: sin su frase no puedo leer la huella ni la pública."), cifrada_);
    aviso->setFont(menor(aviso->font()));
    aviso->setWordWrap(true);
    colorear(aviso, QColor(0xff, 0x9f, 0x0a));
    auto* guardarFraseBoton = new QPushButton(Texto::t("Guardar frase…"), cifrada_);
    guardarFraseBoton->setObjectName(QStringLiteral("guardarFrase"));
    guardarFraseBoton->setAutoDefault(false);
    // llave() fetches the selected key fresh from the address book; if it is gone, the click does
    // nothing.
    connect(guardarFraseBoton, &QPushButton::clicked, this, [this] {
        if (const auto k = llave()) guardarFrase(*k);
    });
    fc->addWidget(aviso, 1);
    fc->addWidget(guardarFraseBoton);
    d->addWidget(cifrada_);

    // A public key line has no spaces inside its base64 part: a read-only text view wraps it
    // anywhere, where a label would cut it off, and still lets the user select it.
    publica_ = new QPlainTextEdit(detalle_);
    publica_->setObjectName(QStringLiteral("publica"));
    publica_->setReadOnly(true);
    publica_->setFrameShape(QFrame::NoFrame);
    publica_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    publica_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    publica_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(11);
    publica_->setFont(mono);
    publica_->document()->setDocumentMargin(8);
    // Three whole lines: the document's margins above and below, and the frame the style
    // sheet gives the box, come on top of the lines themselves.
    publica_->setFixedHeight(QFontMetrics(mono).lineSpacing() * 3 + 2 * 8 + 2 * publica_->frameWidth() + 6);
    publica_->setStyleSheet(
        QStringLiteral("QPlainTextEdit#publica { background: rgba(255,255,255,13); border-radius: 6px; }"));
    d->addWidget(publica_);

    uso_ = new QLabel(detalle_);
    uso_->setObjectName(QStringLiteral("usan"));
    uso_->setTextFormat(Qt::PlainText);
    uso_->setWordWrap(true);
    uso_->setFont(menor(uso_->font()));
    // Limits the label to two lines of text plus 2 px; a longer list of servers is clipped.
    uso_->setMaximumHeight(QFontMetrics(uso_->font()).lineSpacing() * 2 + 2);
    colorear(uso_, conAlfa(texto, 0.55));
    d->addWidget(uso_);
    capas->addWidget(detalle_);

    // 3b. Empty state.
    vacio_ = new QWidget(this);
    vacio_->setObjectName(QStringLiteral("vacio"));
    auto* v = new QVBoxLayout(vacio_);
    v->setContentsMargins(0, 24, 0, 24);
    v->setSpacing(6);
    auto* arrastra = new QLabel(Texto::t("Arrastra aquí un archivo .pem o id_rsa, o impórtalo."), vacio_);
    arrastra->setAlignment(Qt::AlignCenter);
    colorear(arrastra, conAlfa(texto, 0.55));
    auto* explica = new QLabel(Texto::t("La llave se guarda en el Llavero de iCloud y la puedes usar en todos los "
                                        "servidores que quieras."),
                               vacio_);
    explica->setAlignment(Qt::AlignCenter);
    explica->setWordWrap(true);
    explica->setFont(menor(explica->font()));
    colorear(explica, conAlfa(texto, 0.3));
    v->addWidget(arrastra);
    v->addWidget(explica);
    capas->addWidget(vacio_);

    // 4. Flexible space.
    capas->addStretch(0);

    // 5. Footer.
    capas->addSpacing(10);
    auto* pie = new QHBoxLayout;
    copiar_ = new QPushButton(Texto::t("Copiar pública"), this);
    copiar_->setObjectName(QStringLiteral("copiar"));
    connect(copiar_, &QPushButton::clicked, this, [this] {
        if (const auto k = llave()) copiar(*k);
    });
    exportar_ = new QPushButton(Texto::t("Guardar .pub…"), this);
    exportar_->setObjectName(QStringLiteral("exportar"));
    connect(exportar_, &QPushButton::clicked, this, [this] {
        if (const auto k = llave()) exportar(*k);
    });
    frase_ = new QPushButton(Texto::t("Frase…"), this);
    frase_->setObjectName(QStringLiteral("frase"));
    frase_->setToolTip(Texto::t("Cambiar la frase guardada"));
    connect(frase_, &QPushButton::clicked, this, [this] {
        if (const auto k = llave()) guardarFrase(*k);
    });
    borrar_ = new QPushButton(Texto::t("Borrar"), this);
    borrar_->setObjectName(QStringLiteral("borrar"));
    connect(borrar_, &QPushButton::clicked, this, [this] {
        if (const auto k = llave()) borrar(*k);
    });
    auto* listo = new QPushButton(Texto::t("Listo"), this);
    listo->setObjectName(QStringLiteral("listo"));
    connect(listo, &QPushButton::clicked, this, &QDialog::accept);
    // None of these buttons becomes the default on focus, so Return reaches "Listo", the only
    // default button.
    for (QPushButton* b : {importarBoton, generarBoton, copiar_, exportar_, frase_, borrar_}) b->setAutoDefault(false);
    listo->setDefault(true);
    pie->addWidget(copiar_);
    pie->addWidget(exportar_);
    pie->addWidget(frase_);
    pie->addStretch(1);
    pie->addWidget(borrar_);
    pie->addWidget(listo);
    capas->addLayout(pie);

    // Follows the address book, also when sync changes it while the sheet is up.
    connect(&libreta_, &Libreta::llavesCambiadas, this, [this] {
        reconstruirLista();
        actualizarDetalle();
    });
    connect(&libreta_, &Libreta::servidoresCambiados, this, [this] {
        reconstruirLista();
        actualizarDetalle();
    });

    // A sheet starts on the first key in stored order (not the list's sorted order).
    if (!libreta_.llaves().isEmpty()) {
        // The name field is filled directly because fijarSeleccion is not called here.
        // reconstruirLista then selects the matching row.
        seleccion_ = libreta_.llaves().first().id;
        nombre_->setText(libreta_.llaves().first().nombre);
    }
    reconstruirLista();
    actualizarDetalle();
}

// Parented to ventana and deleted once closed. The sheet is window-modal over ventana, or
// application-modal when ventana is null. cerrada runs on finished, whether accepted or rejected,
// and open() returns at once.
void GestorLlaves::abrir(Libreta& libreta, QWidget* ventana, std::function<void()> cerrada) {
    auto* hoja = new GestorLlaves(libreta, ventana);
    hoja->setAttribute(Qt::WA_DeleteOnClose);
    hoja->setWindowModality(ventana ? Qt::WindowModal : Qt::ApplicationModal);
    connect(hoja, &QDialog::finished, hoja, [cerrada = std::move(cerrada)] {
        if (cerrada) cerrada();
    });
    hoja->open();
}

// For 0 it returns "sin usar"; otherwise it returns the translated plural, such as "3 servidores"
// for 3.
QString GestorLlaves::usoCorto(int n) {
    if (n == 0) return Texto::t("sin usar");
    return Texto::tn("%n servidores", n);
}

// Searches the address book's current list by id and returns a copy. It returns nullopt when
// nothing is selected or the selected key has since been removed, for example by sync.
std::optional<Llave> GestorLlaves::llave() const {
    if (!seleccion_) return std::nullopt;
    for (const Llave& k : libreta_.llaves())
        if (k.id == *seleccion_) return k;
    return std::nullopt;
}

// --------------------------------------------------------------------------- view

void GestorLlaves::reconstruirLista() {
    // The flag covers clear() and every setSelected() below, and it is reset on both ways out of
    // this method.
    reconstruyendo_ = true;
    lista_->clear();
    const QColor texto = palette().color(QPalette::WindowText);

    // The placeholder row has no flags, so it cannot be selected, and it has no kRolId.
    if (libreta_.llaves().isEmpty()) {
        auto* item = new QListWidgetItem(lista_);
        item->setFlags(Qt::NoItemFlags);
        auto* w = new QLabel(Texto::t("Todavía no hay llaves."));
        w->setObjectName(QStringLiteral("sinLlaves"));
        w->setContentsMargins(6, 6, 6, 6);
        colorear(w, conAlfa(texto, 0.55));
        item->setSizeHint(w->sizeHint());
        lista_->setItemWidget(item, w);
        reconstruyendo_ = false;
        return;
    }

    // Sorts a copy by title using the locale's collation, ignoring case, so "beta" and "Alfa" come
    // out as Alfa, beta. The stable sort keeps keys with equal titles in their stored order.
    QList<Llave> orden = libreta_.llaves();
    QCollator cotejo{QLocale()};
    cotejo.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(orden.begin(), orden.end(),
                     [&](const Llave& a, const Llave& b) { return cotejo.compare(a.titulo(), b.titulo()) < 0; });

    for (const Llave& k : orden) {
        auto* item = new QListWidgetItem(lista_);
        item->setData(kRolId, textoUUID(k.id));
        auto* w = new QWidget;
        w->setObjectName(QStringLiteral("fila"));
        auto* h = new QHBoxLayout(w);
        h->setContentsMargins(6, 2, 6, 2);
        h->setSpacing(8);
        // A key with a stored passphrase (conFrase) gets the filled symbol.
        const QString simbolo = k.conFrase ? QStringLiteral("key.fill") : QStringLiteral("key");
        auto* icono = new QLabel(w);
        icono->setObjectName(QStringLiteral("simbolo"));
        icono->setProperty("simbolo", simbolo);
        icono->setPixmap(Simbolos::icono(simbolo, conAlfa(texto, 0.55)).pixmap(16, 16));
        auto* textos = new QVBoxLayout;
        textos->setSpacing(1);
        auto* tit = new QLabel(k.titulo(), w);
        tit->setObjectName(QStringLiteral("titulo"));
        tit->setTextFormat(Qt::PlainText);
        // An empty fingerprint means the key is encrypted and has not been read yet.
        auto* res = new QLabel(k.huella.isEmpty() ? Texto::t("sin leer (necesita su frase)") : k.resumen(), w);
        res->setObjectName(QStringLiteral("resumen"));
        res->setTextFormat(Qt::PlainText);
        res->setFont(menor(res->font()));
        colorear(res, conAlfa(texto, 0.55));
        textos->addWidget(tit);
        textos->addWidget(res);
        auto* uso = new QLabel(usoCorto(int(libreta_.servidores(k.id).size())), w);
        uso->setObjectName(QStringLiteral("uso"));
        uso->setFont(menor(uso->font()));
        colorear(uso, conAlfa(texto, 0.3));
        h->addWidget(icono);
        h->addLayout(textos, 1);
        h->addWidget(uso);
        item->setSizeHint(w->sizeHint());
        lista_->setItemWidget(item, w);
        // clear() dropped the selection, so the current key's row is selected again, under the
        // guard so that fijarSeleccion is not called back.
        if (seleccion_ && k.id == *seleccion_) item->setSelected(true);
    }
    reconstruyendo_ = false;
}

// Switches between the detail pane and the empty state, and shows the footer actions only while a
// key is selected. "Frase…" appears only for keys that already have a stored passphrase; unread
// keys get the "Guardar frase…" row instead.
void GestorLlaves::actualizarDetalle() {
    const std::optional<Llave> k = llave();
    detalle_->setVisible(k.has_value());
    vacio_->setVisible(!k);
    copiar_->setVisible(k.has_value());
    exportar_->setVisible(k.has_value());
    borrar_->setVisible(k.has_value());
    frase_->setVisible(k && k->conFrase);
    if (!k) return;

    // Copying and exporting need the public key text, so both are disabled without it.
    const bool publica = !k->publica.isEmpty();
    copiar_->setEnabled(publica);
    exportar_->setEnabled(publica);
    // The placeholder shows the key's current title, which is what an empty name falls back to.
    nombre_->setPlaceholderText(k->titulo());
    resumen_->setVisible(!k->huella.isEmpty());
    resumen_->setText(k->resumen());
    cifrada_->setVisible(k->huella.isEmpty());
    publica_->setVisible(publica);
    // The text is replaced only when it differs, so a rebuild does not reset the user's selection
    // inside the box.
    if (publica_->toPlainText() != k->publica) publica_->setPlainText(k->publica);

    QStringList titulos;
    // Titles pass through Texto::visible before being joined with ", ".
    for (const Servidor& s : libreta_.servidores(k->id)) titulos << Texto::visible(s.titulo());
    uso_->setText(titulos.isEmpty() ? Texto::t("No la usa ningún servidor todavía.")
                                    : Texto::rellenar(Texto::t("La usan: %@"), {titulos.join(QStringLiteral(", "))}));
}

// Stores the id and loads the key's name into the field, replacing any unsaved edit. It then marks
// only the matching row, under the guard, and refreshes the detail pane. With nullopt, every row
// is deselected.
void GestorLlaves::fijarSeleccion(std::optional<QUuid> id) {
    seleccion_ = id;
    const std::optional<Llave> k = llave();
    nombre_->setText(k ? k->nombre : QString());
    reconstruyendo_ = true;
    for (int i = 0; i < lista_->count(); ++i) {
        QListWidgetItem* item = lista_->item(i);
        const QVariant v = item->data(kRolId);
        // isValid() skips the placeholder row, which has no id.
        item->setSelected(id && v.isValid() && QUuid(v.toString()) == *id);
    }
    reconstruyendo_ = false;
    actualizarDetalle();
}

// Drag events repeat, so the list is repainted only when the hover state actually changes.
void GestorLlaves::fijarSobre(bool v) {
    if (v == sobre_) return;
    sobre_ = v;
    lista_->viewport()->update();
}

bool GestorLlaves::eventFilter(QObject* objeto, QEvent* evento) {
    // Return in the name field renames; it must not also reach "Listo" and close the sheet.
    if (objeto == nombre_ && evento->type() == QEvent::KeyPress) {
        const int tecla = static_cast<QKeyEvent*>(evento)->key();
        if (tecla == Qt::Key_Return || tecla == Qt::Key_Enter) {
            renombrarDetalle();
            return true;
        }
    }
    return QDialog::eventFilter(objeto, evento);
}

// Does nothing on empty space or the placeholder row. It looks the key up by the row's id, and if
// the menu is dismissed, exec returns null and no action runs.
void GestorLlaves::menuDeFila(const QPoint& donde) {
    QListWidgetItem* item = lista_->itemAt(donde);
    if (!item || !item->data(kRolId).isValid()) return;
    const QUuid id(item->data(kRolId).toString());
    std::optional<Llave> k;
    for (const Llave& l : libreta_.llaves())
        if (l.id == id) k = l;
    if (!k) return;
    const QColor texto = palette().color(QPalette::WindowText);
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("menuLlave"));
    QAction* ren = menu.addAction(Simbolos::icono(QStringLiteral("pencil"), texto), Texto::t("Renombrar…"));
    QAction* cop = menu.addAction(Simbolos::icono(QStringLiteral("doc.on.doc"), texto), Texto::t("Copiar llave pública"));
    menu.addSeparator();
    QAction* bor = menu.addAction(Simbolos::icono(QStringLiteral("trash"), QColor(0xff, 0x45, 0x3a)), Texto::t("Borrar"));
    QAction* elegida = menu.exec(lista_->viewport()->mapToGlobal(donde));
    if (elegida == ren) renombrarMenu(*k);
    else if (elegida == cop) copiar(*k);
    else if (elegida == bor) borrar(*k);
}

// --------------------------------------------------------------------------- actions

void GestorLlaves::renombrarDetalle() {
    // The name is trimmed and saved through the address book; the list and placeholder are
    // refreshed by Libreta's signal, not here.
    std::optional<Llave> k = llave();
    if (!k) return;
    // An empty name is kept too: the key then shows by its comment or fingerprint.
    k->nombre = recortarEspacios(nombre_->text());
    libreta_.guardar(*k);
}

void GestorLlaves::renombrarMenu(const Llave& k) {
    // pedirNombre returns nullopt on cancel. The name it returns is saved as it is, without
    // trimming.
    const std::optional<QString> nombre = pedirNombre(Texto::t("Nombre de la llave"), k.nombre);
    if (!nombre) return;
    Llave nueva = k;
    nueva.nombre = *nombre;
    libreta_.guardar(nueva);
}

void GestorLlaves::copiar(const Llave& k) {
    // A public key is no secret: plain text, nothing else.
    QClipboard* portapapeles = QGuiApplication::clipboard();
    portapapeles->clear();
    portapapeles->setText(k.publica);
}

void GestorLlaves::exportar(const Llave& k) {
    // Suggests the key's name plus ".pub", or "llave.pub" when the name is empty, in the home
    // folder.
    const QString base = (k.nombre.isEmpty() ? QStringLiteral("llave") : k.nombre) + QStringLiteral(".pub");
    QFileDialog panel(this);
    panel.setObjectName(QStringLiteral("panelExportar"));
    panel.setAcceptMode(QFileDialog::AcceptSave);
    panel.setFileMode(QFileDialog::AnyFile);
    panel.setDirectory(QDir::homePath());
    panel.selectFile(base);
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) return;
    QFile archivo(panel.selectedFiles().first());
    // Truncate overwrites an existing file. The public line is written as UTF-8 with a trailing
    // newline.
    if (!archivo.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    archivo.write((k.publica + QLatin1Char('\n')).toUtf8());
}

void GestorLlaves::buscarEnSSH() {
    // importarLlavesDeSSH returns how many new keys it added; a notice is shown either way.
    const int n = libreta_.importarLlavesDeSSH();
    if (n > 0) Aviso::mostrar(Texto::tn("Importadas %n llaves de ~/.ssh", n));
    else Aviso::mostrar(Texto::t("No encontré llaves nuevas en ~/.ssh"));
}

void GestorLlaves::importar() {
    QFileDialog panel(this);
    panel.setObjectName(QStringLiteral("panelImportar"));
    panel.setAcceptMode(QFileDialog::AcceptOpen);
    panel.setFileMode(QFileDialog::ExistingFiles);
    // Hidden entries are included so dot files are listed, and the panel starts in ~/.ssh. Each
    // chosen file is then imported in turn.
    panel.setFilter(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    panel.setDirectory(QDir::home().filePath(QStringLiteral(".ssh")));
    if (panel.exec() != QDialog::Accepted) return;
    for (const QString& ruta : panel.selectedFiles()) importar(ruta);
}

// Refuses the file if reading fails, if it reaches the size limit, if Texto::desdeUtf8 rejects it,
// or if it lacks the "PRIVATE KEY" marker. read() returns at most kTopeArchivo bytes, so a
// 63999-byte file passes and any file of 64000 bytes or more is refused. The file name becomes the
// key's name.
void GestorLlaves::importar(const QString& ruta) {
    const QString nombre = QFileInfo(ruta).fileName();
    QFile archivo(ruta);
    QByteArray datos;
    bool leida = false;
    if (archivo.open(QIODevice::ReadOnly)) {
        // Read one byte past the limit rather than the whole of an arbitrarily large file.
        datos = archivo.read(kTopeArchivo);
        leida = archivo.error() == QFileDevice::NoError;
    }
    if (!leida || datos.size() >= kTopeArchivo || !Texto::desdeUtf8(datos) ||
        !datos.contains(QByteArrayLiteral("PRIVATE KEY"))) {
        Aviso::mostrar(Texto::rellenar(Texto::t("%@ no parece una llave privada (PEM/OpenSSH)."), {nombre}));
        return;
    }
    agregar(datos, nombre);
}

void GestorLlaves::soltar(const QList<QUrl>& urls) {
    // Each file is its own turn of the event loop: the drag has ended before any prompt or
    // alert of its import shows, and several files import one after another.
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) continue;
        const QString ruta = url.toLocalFile();
        QTimer::singleShot(0, this, [this, ruta] { importar(ruta); });
    }
}

void GestorLlaves::pegar() {
    // Clipboard text must contain the private key marker. Since there is no file name, the user is
    // asked for a name, and cancelling aborts.
    const QString texto = QGuiApplication::clipboard()->text();
    if (texto.isEmpty() || !texto.contains(QLatin1String("PRIVATE KEY"))) {
        Aviso::mostrar(Texto::t("En el portapapeles no hay una llave privada."));
        return;
    }
    const std::optional<QString> nombre = pedirNombre(Texto::t("Nombre de la llave"), QString());
    if (!nombre) return;
    agregar(texto.toUtf8(), *nombre);
}

// First inspects the data without a passphrase. Only when that reports the key as encrypted is the
// user asked for one; cancelling gives an empty passphrase, just like leaving the field empty. If
// inspection fails entirely, no prompt appears and importarLlave decides.
void GestorLlaves::agregar(const QByteArray& datos, const QString& nombre) {
    QString frase;
    const std::optional<Keygen::Datos_llave> vista = Keygen::inspeccionar(datos, QString());
    if (vista && vista->cifrada) {
        frase = pedirFrase(Texto::t("Esa llave está cifrada"),
                           Texto::t("Escribe su frase para guardarla en el Llavero y no tener que teclearla al "
                                    "conectar. Puedes dejarlo vacío."))
                    .value_or(QString());
    }
    // The out-parameter separates a wrong passphrase (NoAbre) from any other failure.
    Libreta::FallaImporte falla = Libreta::FallaImporte::Ninguna;
    const std::optional<Llave> k = libreta_.importarLlave(datos, nombre, frase, &falla);
    if (!k) {
        // A passphrase that does not open the key is refused: say so, rather than blame the
        // keyring.
        Aviso::mostrar(falla == Libreta::FallaImporte::NoAbre ? Texto::t("Esa frase no abre la llave.")
                                                              : Texto::t("No pude guardar la llave en el Llavero."));
        return;
    }
    // Selecting the new key loads its name and shows its details.
    fijarSeleccion(k->id);
}

void GestorLlaves::generar() {
    // generando_ stays true while the GenerarLlave sheet is open, and hojaGenerar_ points to that
    // sheet. The sheet is window-modal over this manager and deletes itself on close.
    generando_ = true;
    auto* hoja = new GenerarLlave(libreta_, this);
    hojaGenerar_ = hoja;
    hoja->setAttribute(Qt::WA_DeleteOnClose);
    hoja->setWindowModality(Qt::WindowModal);
    connect(hoja, &QDialog::finished, this, [this] { generando_ = false; });
    hoja->open();
}

// Reads the private key from the keyring and checks the entered passphrase against it. The
// passphrase is refused if inspection fails or still reports the key as encrypted. Only then is
// the passphrase stored and the record filled with the type, fingerprint, public key and comment
// just read.
void GestorLlaves::guardarFrase(const Llave& k) {
    const std::optional<QString> frase =
        pedirFrase(Texto::rellenar(Texto::t("Frase de %@"), {k.titulo()}), QString());
    if (!frase) return;
    const std::optional<QByteArray> privada = Llavero::leerDatos(cuenta(k.id, ".llave"));
    if (!privada) {
        Aviso::mostrar(Texto::t("No encontré la llave en el Llavero."));
        return;
    }
    const std::optional<Keygen::Datos_llave> vista = Keygen::inspeccionar(*privada, *frase);
    if (!vista || vista->cifrada) {
        Aviso::mostrar(Texto::t("Esa frase no abre la llave."));
        return;
    }
    Llavero::guardarDatos(cuenta(k.id, ".frase"), frase->toUtf8());
    // The record as the library holds it now, so edits made meanwhile are not undone.
    Llave nueva = libreta_.llave(k.id).value_or(k);
    nueva.tipo = vista->tipo;
    nueva.huella = vista->huella;
    nueva.publica = vista->publica;
    nueva.comentario = vista->comentario;
    nueva.conFrase = true;
    libreta_.guardar(nueva);
}

void GestorLlaves::borrar(const Llave& k) {
    // The servers using this key are listed by title in the warning, and they lose their key once
    // it is deleted.
    const QList<Servidor> usan = libreta_.servidores(k.id);
    QMessageBox caja(this);
    caja.setObjectName(QStringLiteral("confirmarBorrado"));
    Dialogos::comoDialogo(&caja);
    caja.setIcon(QMessageBox::Warning);
    caja.setWindowTitle(QStringLiteral("Pellmora"));
    caja.setText(Texto::rellenar(Texto::t("¿Borrar la llave %@?"), {k.titulo()}));
    if (usan.isEmpty()) {
        caja.setInformativeText(Texto::t("Se borra del Llavero de iCloud y de todos tus dispositivos."));
    } else {
        QStringList titulos;
        for (const Servidor& s : usan) titulos << Texto::visible(s.titulo());
        // tn fills %n with the count, and rellenar then puts the joined titles in %@.
        caja.setInformativeText(Texto::rellenar(Texto::tn("La usan %n servidores (%@). Se quedarán sin llave.", usan.size()),
                                                {titulos.join(QStringLiteral(", "))}));
    }
    QPushButton* si = caja.addButton(Texto::t("Borrar"), QMessageBox::DestructiveRole);
    QPushButton* no = caja.addButton(Texto::t("Cancelar"), QMessageBox::RejectRole);
    // Return confirms and Escape cancels. Any other way of closing the box leaves clickedButton()
    // different from si, so nothing is deleted.
    caja.setDefaultButton(si);
    caja.setEscapeButton(no);
    caja.exec();
    if (caja.clickedButton() != si) return;
    libreta_.borrar(k);
    // Clearing the selection switches the sheet to the empty state, since the deleted key can no
    // longer be looked up.
    fijarSeleccion(std::nullopt);
}
