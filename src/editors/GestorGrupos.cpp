/*
 * Shows the address book's declared groups, each with its server count, plus a greyed "Sin grupo"
 * row when some server has no group. New, Rename and Delete act through Libreta; its change
 * signals call reconstruir, which rebuilds every row and reselects the group held in seleccion_.
 * seleccion_ mirrors the list's selection and decides whether the footer buttons appear.
 * reconstruyendo_ mutes the selection handler whenever the code itself clears or reselects rows,
 * so those changes never overwrite the mirror. abrir shows a self-deleting, non-blocking instance.
 */
#include "editors/GestorGrupos.h"

#include "platform/Dialogos.h"
#include "addressbook/Libreta.h"
#include "app/Aviso.h"
#include "browser/PedirNombre.h"
#include "platform/Simbolos.h"
#include "platform/Texto.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Group rows keep their name under this role; the "Sin grupo" row keeps an invalid QVariant, and
// that is how the selection, menu and reselect code tell it apart.
constexpr int kRolNombre = Qt::UserRole + 1;

QColor conAlfa(QColor c, double alfa) {
    c.setAlphaF(alfa);
    return c;
}

// Group names are compared as the address book compares them when it refuses a duplicate.
bool mismoSinMayusculas(const QString& a, const QString& b) {
    // Both names are first put in canonical form and then compared ignoring case, so "Web" and
    // "web" count as the same group.
    return Texto::canonico(a).compare(Texto::canonico(b), Qt::CaseInsensitive) == 0;
}

// The list's outline: a rounded frame drawn over the list rather than a style sheet, so the
// list keeps the palette's own look.
class ListaConMarco : public QListWidget {
public:
    using QListWidget::QListWidget;

protected:
    void paintEvent(QPaintEvent* e) override {
        QListWidget::paintEvent(e);
        QPainter p(viewport());
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(255, 255, 255, 20), 1));
        p.setBrush(Qt::NoBrush);
        // The half-pixel inset keeps the one-pixel pen on whole pixels inside the viewport, so no
        // edge of the rounded frame is clipped.
        p.drawRoundedRect(QRectF(viewport()->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

}  // namespace

GestorGrupos::GestorGrupos(Libreta& libreta, QWidget* parent) : QDialog(parent), libreta_(libreta) {
    Dialogos::comoDialogo(this);
    setObjectName(QStringLiteral("gestorGrupos"));
    setWindowTitle(Texto::t("Grupos"));
    setFixedSize(460, 440);

    auto* capas = new QVBoxLayout(this);
    capas->setContentsMargins(20, 20, 20, 20);
    capas->setSpacing(0);

    auto* cabecera = new QHBoxLayout;
    auto* titulo = new QLabel(Texto::t("Grupos"), this);
    QFont f = titulo->font();
    f.setPointSizeF(f.pointSizeF() * 1.3);
    f.setWeight(QFont::DemiBold);
    titulo->setFont(f);
    cabecera->addWidget(titulo);
    cabecera->addStretch(1);
    auto* nuevoBoton = new QPushButton(Texto::t("Nuevo…"), this);
    nuevoBoton->setObjectName(QStringLiteral("nuevo"));
    nuevoBoton->setAutoDefault(false);
    connect(nuevoBoton, &QPushButton::clicked, this, &GestorGrupos::nuevo);
    cabecera->addWidget(nuevoBoton);
    capas->addLayout(cabecera);
    capas->addSpacing(10);

    lista_ = new ListaConMarco(this);
    lista_->setObjectName(QStringLiteral("lista"));
    lista_->setMinimumHeight(220);
    lista_->setFrameShape(QFrame::NoFrame);
    lista_->setSelectionMode(QAbstractItemView::SingleSelection);
    lista_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lista_, &QListWidget::customContextMenuRequested, this, &GestorGrupos::menuDeFila);
    connect(lista_, &QListWidget::itemSelectionChanged, this, [this] {
        // Without this guard, clearing the list in reconstruir would report an empty selection and
        // erase seleccion_ before the rebuild could reselect it.
        if (reconstruyendo_) return;
        const QList<QListWidgetItem*> elegidas = lista_->selectedItems();
        if (elegidas.isEmpty()) fijarSeleccion(std::nullopt);
        else fijarSeleccion(elegidas.first()->data(kRolNombre).toString());
    });
    capas->addWidget(lista_, 1);

    capas->addSpacing(10);
    auto* nota = new QLabel(Texto::t("Se sincronizan con tus otros dispositivos. En la barra lateral, clic en el "
                                     "título de un grupo para plegarlo; arrastra un servidor encima de un grupo "
                                     "para moverlo ahí."),
                            this);
    nota->setObjectName(QStringLiteral("nota"));
    nota->setWordWrap(true);
    QFont chica = nota->font();
    chica.setPointSizeF(chica.pointSizeF() * 0.85);
    nota->setFont(chica);
    QPalette pn = nota->palette();
    pn.setColor(QPalette::WindowText, conAlfa(palette().color(QPalette::WindowText), 0.55));
    nota->setPalette(pn);
    capas->addWidget(nota);

    capas->addSpacing(12);
    auto* pie = new QHBoxLayout;
    renombrar_ = new QPushButton(Texto::t("Renombrar…"), this);
    renombrar_->setObjectName(QStringLiteral("renombrar"));
    borrar_ = new QPushButton(Texto::t("Borrar…"), this);
    borrar_->setObjectName(QStringLiteral("borrar"));
    auto* cerrarBoton = new QPushButton(Texto::t("Cerrar"), this);
    cerrarBoton->setObjectName(QStringLiteral("cerrar"));
    // With autoDefault off, Return keeps going to the dialog instead of triggering whichever
    // footer button last had focus.
    for (QPushButton* b : {renombrar_, borrar_, cerrarBoton}) b->setAutoDefault(false);
    connect(renombrar_, &QPushButton::clicked, this, [this] {
        // The footer buttons are hidden without a current selection, but the check still keeps an
        // empty optional from being dereferenced.
        if (seleccion_) renombrar(*seleccion_);
    });
    connect(borrar_, &QPushButton::clicked, this, [this] {
        if (seleccion_) borrar(*seleccion_);
    });
    // Escape reaches QDialog::reject as well: both close the sheet.
    connect(cerrarBoton, &QPushButton::clicked, this, &QDialog::reject);
    pie->addWidget(renombrar_);
    pie->addWidget(borrar_);
    pie->addStretch(1);
    pie->addWidget(cerrarBoton);
    capas->addLayout(pie);

    // Follows the address book, also when sync changes it while the sheet is up.
    connect(&libreta_, &Libreta::servidoresCambiados, this, &GestorGrupos::reconstruir);
    connect(&libreta_, &Libreta::gruposDeclaradosCambiados, this, &GestorGrupos::reconstruir);
    reconstruir();
}

void GestorGrupos::abrir(Libreta& libreta, QWidget* ventana, std::function<void()> cerrada) {
    auto* hoja = new GestorGrupos(libreta, ventana);
    hoja->setAttribute(Qt::WA_DeleteOnClose);
    // Window-modal over the given window; with no window it blocks the whole application instead.
    hoja->setWindowModality(ventana ? Qt::WindowModal : Qt::ApplicationModal);
    // finished fires on accept, reject or closing; the callback runs then, and the connection's
    // context is the sheet, so it goes away when the sheet is deleted on close.
    connect(hoja, &QDialog::finished, hoja, [cerrada = std::move(cerrada)] {
        if (cerrada) cerrada();
    });
    // open returns at once, unlike exec, so the caller learns of the close only through the
    // callback.
    hoja->open();
}

QString GestorGrupos::cuantos(int n) {
    return Texto::tn("%n servidores", n);
}

QHash<QString, int> GestorGrupos::cuenta() const {
    QHash<QString, int> c;
    // Servers without a group are counted under the empty string; counts for names that are not
    // declared groups are computed but never shown, since rows come only from nombresDeGrupos.
    for (const Servidor& s : libreta_.servidores()) c[s.grupo] += 1;
    return c;
}

void GestorGrupos::reconstruir() {
    reconstruyendo_ = true;
    lista_->clear();
    const QHash<QString, int> c = cuenta();
    const QColor texto = palette().color(QPalette::WindowText);
    const QColor acento = palette().color(QPalette::Highlight);

    auto fila = [&](const QString& simbolo, const QColor& colorSimbolo, const QString& nombre, const QColor& colorNombre,
                    int n, const QColor& colorCuenta) {
        auto* w = new QWidget;
        auto* h = new QHBoxLayout(w);
        h->setContentsMargins(6, 3, 6, 3);
        h->setSpacing(8);
        auto* icono = new QLabel(w);
        icono->setObjectName(QStringLiteral("simbolo"));
        icono->setProperty("simbolo", simbolo);
        icono->setPixmap(Simbolos::icono(simbolo, colorSimbolo).pixmap(16, 16));
        auto* etiqueta = new QLabel(nombre, w);
        etiqueta->setObjectName(QStringLiteral("nombre"));
        etiqueta->setTextFormat(Qt::PlainText);
        QPalette p = etiqueta->palette();
        p.setColor(QPalette::WindowText, colorNombre);
        etiqueta->setPalette(p);
        auto* numero = new QLabel(cuantos(n), w);
        numero->setObjectName(QStringLiteral("cuenta"));
        p = numero->palette();
        p.setColor(QPalette::WindowText, colorCuenta);
        numero->setPalette(p);
        h->addWidget(icono);
        h->addWidget(etiqueta);
        h->addStretch(1);
        h->addWidget(numero);
        return w;
    };

    for (const QString& nombre : libreta_.nombresDeGrupos()) {
        auto* item = new QListWidgetItem(lista_);
        item->setData(kRolNombre, nombre);
        // A declared group that no server uses still gets a row, showing a count of 0 through the
        // default of value.
        QWidget* w = fila(QStringLiteral("folder"), acento, nombre, texto, c.value(nombre, 0), conAlfa(texto, 0.55));
        item->setSizeHint(w->sizeHint());
        lista_->setItemWidget(item, w);
        // This exact-name match is what restores the selection after a rebuild; if the group is
        // gone, no row is selected but seleccion_ keeps the old name.
        if (seleccion_ && *seleccion_ == nombre) item->setSelected(true);
    }
    // The "Sin grupo" row exists only while at least one server has an empty group; its
    // NoItemFlags make it unselectable.
    if (c.contains(QString())) {
        auto* item = new QListWidgetItem(lista_);
        item->setFlags(Qt::NoItemFlags);
        item->setData(kRolNombre, QVariant());
        QWidget* w = fila(QStringLiteral("tray"), conAlfa(texto, 0.55), Texto::t("Sin grupo"), conAlfa(texto, 0.55),
                          c.value(QString()), conAlfa(texto, 0.3));
        w->setObjectName(QStringLiteral("sinGrupo"));
        item->setSizeHint(w->sizeHint());
        lista_->setItemWidget(item, w);
    }
    reconstruyendo_ = false;
    // Called after the flag is lowered so the buttons hide when the selected group vanished, for
    // instance through sync.
    actualizarPie();
}

// The list's own selection already shows the choice: only the mirror and the footer follow,
// so a click never rebuilds the rows under the view that reports it.
void GestorGrupos::fijarSeleccion(std::optional<QString> nombre) {
    seleccion_ = std::move(nombre);
    // setSelected emits itemSelectionChanged for each change; the flag keeps those signals from
    // calling back into this method.
    reconstruyendo_ = true;
    for (int i = 0; i < lista_->count(); ++i) {
        QListWidgetItem* item = lista_->item(i);
        const QVariant n = item->data(kRolNombre);
        item->setSelected(seleccion_ && n.isValid() && n.toString() == *seleccion_);
    }
    reconstruyendo_ = false;
    actualizarPie();
}

void GestorGrupos::actualizarPie() {
    // The buttons show only when the mirror names a group that is declared right now, not just one
    // that was picked earlier.
    const bool vigente = seleccion_ && libreta_.nombresDeGrupos().contains(*seleccion_);
    renombrar_->setVisible(vigente);
    borrar_->setVisible(vigente);
}

void GestorGrupos::menuDeFila(const QPoint& donde) {
    QListWidgetItem* item = lista_->itemAt(donde);
    // A click on empty space or on the "Sin grupo" row opens no menu.
    if (!item || !item->data(kRolNombre).isValid()) return;
    const QString nombre = item->data(kRolNombre).toString();
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("menuGrupo"));
    QAction* ren = menu.addAction(Texto::t("Renombrar…"));
    QAction* bor = menu.addAction(Texto::t("Borrar…"));
    // exec blocks until the menu closes and returns null when it is dismissed, which matches
    // neither action.
    QAction* elegida = menu.exec(lista_->viewport()->mapToGlobal(donde));
    if (elegida == ren) renombrar(nombre);
    else if (elegida == bor) borrar(nombre);
}

void GestorGrupos::nuevo() {
    const std::optional<QString> nombre = pedirNombre(Texto::t("Nuevo grupo"), QString());
    if (!nombre) return;
    // crearGrupo returning false is taken as a name clash, and the notice says so.
    if (libreta_.crearGrupo(*nombre)) fijarSeleccion(*nombre);
    else Aviso::mostrar(Texto::t("Ya existe un grupo con ese nombre."));
}

void GestorGrupos::renombrar(const QString& viejo) {
    const std::optional<QString> nuevo =
        pedirNombre(Texto::rellenar(Texto::t("Renombrar el grupo «%@»"), {viejo}), viejo);
    // Nothing happens on cancel or when Texto::iguales finds the new name equal to the old one.
    if (!nuevo || Texto::iguales(*nuevo, viejo)) return;
    // A change of case only, like "Web" to "WEB", skips the clash check, because the only group it
    // would match is the one being renamed.
    if (!mismoSinMayusculas(*nuevo, viejo)) {
        for (const QString& n : libreta_.nombresDeGrupos()) {
            if (mismoSinMayusculas(n, *nuevo)) {
                Aviso::mostrar(Texto::rellenar(Texto::t("Ya existe un grupo llamado «%@»."), {*nuevo}));
                return;
            }
        }
    }
    libreta_.renombrarGrupo(viejo, *nuevo);
    // The selection follows the new name, so the renamed row stays selected after the rebuild.
    fijarSeleccion(*nuevo);
}

void GestorGrupos::borrar(const QString& nombre) {
    // The count is taken from the servers at this moment and only shapes the confirmation text.
    const int n = cuenta().value(nombre, 0);
    QMessageBox caja(this);
    caja.setObjectName(QStringLiteral("confirmarBorrado"));
    Dialogos::comoDialogo(&caja);
    caja.setIcon(QMessageBox::NoIcon);
    caja.setWindowTitle(QStringLiteral("Pellmora"));
    caja.setText(Texto::rellenar(Texto::t("¿Borrar el grupo «%@»?"), {nombre}));
    caja.setInformativeText(n > 0 ? Texto::tn("Sus %n servidores no se borran: quedan sin grupo.", n)
                                  : Texto::t("Está vacío."));
    QPushButton* si = caja.addButton(Texto::t("Borrar grupo"), QMessageBox::AcceptRole);
    QPushButton* no = caja.addButton(Texto::t("Cancelar"), QMessageBox::RejectRole);
    caja.setDefaultButton(si);
    caja.setEscapeButton(no);
    caja.exec();
    // Cancelar, Escape or closing the box all leave clickedButton different from si, so nothing is
    // deleted.
    if (caja.clickedButton() != si) return;
    libreta_.borrarGrupo(nombre);
    // The selection is cleared because the group is gone, which also hides the footer buttons.
    fijarSeleccion(std::nullopt);
}
