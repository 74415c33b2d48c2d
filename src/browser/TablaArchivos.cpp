#include "browser/TablaArchivos.h"

#include "platform/Simbolos.h"
#include "platform/Texto.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QFontDatabase>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

#include <algorithm>

namespace {

const QColor kSecundario(235, 235, 245, 153);
const QColor kAzul(10, 132, 255);

}  // namespace

// --- Model ---

ModeloArchivos::ModeloArchivos(QList<Columna> columnas, QObject* padre)
    : QAbstractTableModel(padre), columnas_(std::move(columnas)) {}

void ModeloArchivos::fijarTituloNombre(const QString& t) {
    if (t == tituloNombre_) return;
    tituloNombre_ = t;
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, 0);
}

void ModeloArchivos::fijarFilas(const QList<Remoto>& filas) {
    beginResetModel();
    filas_ = filas;
    endResetModel();
}

int ModeloArchivos::rowCount(const QModelIndex& padre) const { return padre.isValid() ? 0 : int(filas_.size()); }
int ModeloArchivos::columnCount(const QModelIndex& padre) const { return padre.isValid() ? 0 : int(columnas_.size()); }

Qt::ItemFlags ModeloArchivos::flags(const QModelIndex& i) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(i);
    if (i.isValid()) f |= Qt::ItemIsDragEnabled;
    return f;
}

QVariant ModeloArchivos::data(const QModelIndex& i, int rol) const {
    if (!i.isValid() || i.row() >= filas_.size()) return {};
    const Remoto& r = filas_.at(i.row());
    const Columna c = columnas_.at(i.column());
    switch (rol) {
    case Qt::DisplayRole:
        switch (c) {
        case nombre: return r.nombreVisible();
        case tamano: return r.esDir ? QStringLiteral("—") : Texto::bytes(r.tamano);
        case fecha: return Remoto::fechaVisible(r.fecha);
        case permisos: return r.permisos;
        }
        break;
    case Qt::DecorationRole:
        if (c == nombre)
            return r.esDir ? Simbolos::icono(QStringLiteral("folder.fill"), kAzul) : Simbolos::icono(QStringLiteral("doc"), kSecundario);
        break;
    case Qt::ForegroundRole:
        if (c != nombre) return kSecundario;
        break;
    case Qt::FontRole:
        if (c == permisos) {
            QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            f.setPointSizeF(10);
            return f;
        }
        break;
    case Qt::ToolTipRole:
        if (c == nombre) return r.ruta;
        break;
    default:
        break;
    }
    return {};
}

QVariant ModeloArchivos::headerData(int seccion, Qt::Orientation o, int rol) const {
    if (o != Qt::Horizontal || rol != Qt::DisplayRole || seccion < 0 || seccion >= columnas_.size()) return {};
    switch (columnas_.at(seccion)) {
    case nombre: return tituloNombre_;
    case tamano: return Texto::t("Tamaño");
    case fecha: return Texto::t("Fecha");
    case permisos: return Texto::t("Permisos");
    }
    return {};
}

Criterio::Clave ModeloArchivos::clave(Columna c) {
    switch (c) {
    case nombre: return Criterio::Clave::nombreOrden;
    case tamano: return Criterio::Clave::tamanoOrden;
    case fecha: return Criterio::Clave::marca;
    case permisos: return Criterio::Clave::permisos;
    }
    return Criterio::Clave::nombreOrden;
}

// --- View ---

TablaArchivos::TablaArchivos(QList<ModeloArchivos::Columna> columnas, Ganchos ganchos, QWidget* padre)
    : QTableView(padre), modelo_(new ModeloArchivos(columnas, this)), ganchos_(std::move(ganchos)) {
    setModel(modelo_);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Double clicks belong to the window's watcher, never to an editor here.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    setAlternatingRowColors(true);
    setTextElideMode(Qt::ElideMiddle);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(22);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);
    setDropIndicatorShown(false);

    QHeaderView* h = horizontalHeader();
    h->setSectionsClickable(true);
    h->setSortIndicatorShown(false);
    h->setHighlightSections(false);
    h->setStretchLastSection(false);
    for (int i = 0; i < columnas.size(); ++i) {
        switch (columnas.at(i)) {
        case ModeloArchivos::nombre: h->setSectionResizeMode(i, QHeaderView::Stretch); break;
        case ModeloArchivos::tamano: h->setSectionResizeMode(i, QHeaderView::Fixed); h->resizeSection(i, 80); break;
        case ModeloArchivos::fecha: h->setSectionResizeMode(i, QHeaderView::Fixed); h->resizeSection(i, 100); break;
        case ModeloArchivos::permisos: {
            // Wide enough for the widest mode text and the heading in this font, whatever its
            // size: a mode cut in the middle ("drwx…xr-x") says nothing.
            const int margen = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) + 12;
            const int ancho = std::max({fontMetrics().horizontalAdvance(QStringLiteral("drwxrwxrwx")) + margen,
                                        h->fontMetrics().horizontalAdvance(Texto::t("Permisos")) + margen, 84});
            h->setSectionResizeMode(i, QHeaderView::Fixed);
            h->resizeSection(i, ancho);
            break;
        }
        }
    }
    connect(h, &QHeaderView::sectionClicked, this, &TablaArchivos::clicEncabezado);

    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!reponiendo_ && ganchos_.seleccionCambio) ganchos_.seleccionCambio(seleccion());
    });

    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        if (!ganchos_.menu) return;
        QMenu menu(this);
        ganchos_.menu(menu, conjuntoMenu(p));
        if (!menu.isEmpty()) menu.exec(viewport()->mapToGlobal(p));
    });
}

void TablaArchivos::fijarFilas(const QList<Remoto>& filas, const QSet<QString>& sel) {
    reponiendo_ = true;
    modelo_->fijarFilas(filas);
    reponiendo_ = false;
    fijarSeleccion(sel);
    mostrarIndicador();
}

void TablaArchivos::fijarSeleccion(const QSet<QString>& sel) {
    if (sel == seleccion()) return;
    reponiendo_ = true;
    QItemSelection s;
    const QList<Remoto>& filas = modelo_->filas();
    for (int i = 0; i < filas.size(); ++i)
        if (sel.contains(filas.at(i).ruta))
            s.select(modelo_->index(i, 0), modelo_->index(i, modelo_->columnCount() - 1));
    selectionModel()->select(s, QItemSelectionModel::ClearAndSelect);
    reponiendo_ = false;
}

QSet<QString> TablaArchivos::seleccion() const {
    QSet<QString> r;
    const QList<Remoto>& filas = modelo_->filas();
    for (const QModelIndex& i : selectionModel()->selectedRows())
        if (i.row() < filas.size()) r.insert(filas.at(i.row()).ruta);
    return r;
}

QSet<QString> TablaArchivos::conjuntoMenu(const QPoint& enVista) const {
    const QModelIndex i = indexAt(enVista);
    if (!i.isValid() || i.row() >= modelo_->filas().size()) return {};
    const QString ruta = modelo_->filas().at(i.row()).ruta;
    const QSet<QString> sel = seleccion();
    if (sel.contains(ruta)) return sel;
    return {ruta};
}

void TablaArchivos::clicEncabezado(int seccion) {
    if (!ganchos_.orden || !ganchos_.fijarOrden || seccion < 0 || seccion >= modelo_->columnCount()) return;
    const Criterio::Clave clave = ModeloArchivos::clave(modelo_->columna(seccion));
    QList<Criterio> orden = ganchos_.orden();
    // The clicked column leads; clicked again while it leads, it turns round.
    if (!orden.isEmpty() && orden.first().clave == clave) {
        orden.first().ascendente = !orden.first().ascendente;
    } else {
        orden.erase(std::remove_if(orden.begin(), orden.end(), [clave](const Criterio& c) { return c.clave == clave; }),
                    orden.end());
        orden.prepend(Criterio{clave, true});
    }
    ganchos_.fijarOrden(orden);
}

void TablaArchivos::mostrarIndicador() {
    QHeaderView* h = horizontalHeader();
    const QList<Criterio> orden = ganchos_.orden ? ganchos_.orden() : QList<Criterio>();
    if (orden.isEmpty()) {
        h->setSortIndicatorShown(false);
        return;
    }
    for (int i = 0; i < modelo_->columnCount(); ++i) {
        if (ModeloArchivos::clave(modelo_->columna(i)) == orden.first().clave) {
            h->setSortIndicatorShown(true);
            h->setSortIndicator(i, orden.first().ascendente ? Qt::AscendingOrder : Qt::DescendingOrder);
            return;
        }
    }
    h->setSortIndicatorShown(false);
}

void TablaArchivos::startDrag(Qt::DropActions) {
    // Only the row the drag began on travels; a drop widens it to the pane's selection.
    const QModelIndex i = currentIndex();
    if (!i.isValid() || i.row() >= modelo_->filas().size() || !ganchos_.arrastre) return;
    QMimeData* datos = ganchos_.arrastre(modelo_->filas().at(i.row()));
    if (!datos) return;
    auto* drag = new QDrag(this);
    drag->setMimeData(datos);
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

bool TablaArchivos::aceptaDatos(const QMimeData* datos) const {
    return datos && !Arrastre::Carga::importar(*datos).isEmpty();
}

void TablaArchivos::soltarDatos(const QMimeData* datos) {
    fijarSobre(false);
    if (!datos || !ganchos_.soltar) return;
    ganchos_.soltar(Arrastre::Carga::importar(*datos));
}

void TablaArchivos::dragEnterEvent(QDragEnterEvent* e) {
    if (!aceptaDatos(e->mimeData())) {
        e->ignore();
        return;
    }
    e->setDropAction(Qt::CopyAction);
    e->accept();
    fijarSobre(true);
}

void TablaArchivos::dragMoveEvent(QDragMoveEvent* e) {
    if (!aceptaDatos(e->mimeData())) {
        e->ignore();
        return;
    }
    e->setDropAction(Qt::CopyAction);
    e->accept();
}

void TablaArchivos::dragLeaveEvent(QDragLeaveEvent* e) {
    fijarSobre(false);
    e->accept();
}

void TablaArchivos::dropEvent(QDropEvent* e) {
    // Accepted at once, whatever the payloads turn out to ask for.
    e->setDropAction(Qt::CopyAction);
    e->accept();
    soltarDatos(e->mimeData());
}

void TablaArchivos::keyPressEvent(QKeyEvent* e) {
    if ((e->key() == Qt::Key_Delete || e->key() == Qt::Key_Backspace) && e->modifiers() == Qt::NoModifier) {
        if (ganchos_.borrar) ganchos_.borrar();
        e->accept();
        return;
    }
    QTableView::keyPressEvent(e);
}

void TablaArchivos::fijarSobre(bool v) {
    if (v == sobre_) return;
    sobre_ = v;
    viewport()->update();
}

void TablaArchivos::paintEvent(QPaintEvent* e) {
    QTableView::paintEvent(e);
    if (!sobre_) return;
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath marco;
    marco.addRoundedRect(QRectF(viewport()->rect()).adjusted(3, 3, -3, -3), 6, 6);
    p.setPen(QPen(palette().color(QPalette::Highlight), 2));
    p.drawPath(marco);
}
