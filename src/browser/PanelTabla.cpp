/*
 * Builds the frame both panes share: a vertical layout whose top row holds the header, then the
 * buttons and bar a subclass adds in call order, with the table added last below. Buttons are kept
 * in a list so they can be found by symbol later.
 */
#include "browser/PanelTabla.h"

#include "platform/Simbolos.h"
#include "transfer/Arrastre.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

PanelTabla::PanelTabla(ContextoPanel contexto, QWidget* encabezado, QWidget* padre)
    : QWidget(padre), contexto_(std::move(contexto)) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    fila_ = new QHBoxLayout;
    fila_->setContentsMargins(8, 8, 8, 8);
    fila_->setSpacing(6);
    if (encabezado) fila_->addWidget(encabezado);
    v->addLayout(fila_);
}

// Call once, after the constructor has set the vertical layout, since the cast relies on it; the
// stretch of 1 gives the table all the height the top row leaves.
void PanelTabla::construirTabla(QList<ModeloArchivos::Columna> columnas, TablaArchivos::Ganchos ganchos) {
    tabla_ = new TablaArchivos(std::move(columnas), std::move(ganchos), this);
    tabla_->setObjectName(QStringLiteral("tablaArchivos"));
    static_cast<QVBoxLayout*>(layout())->addWidget(tabla_, 1);
}

QToolButton* PanelTabla::agregarBoton(const QString& simbolo, const QString& ayuda, std::function<void()> accion) {
    auto* b = new QToolButton;
    b->setObjectName(simbolo);
    b->setIcon(Simbolos::icono(simbolo));
    b->setToolTip(ayuda);
    b->setAutoRaise(true);
    connect(b, &QToolButton::clicked, this, [accion = std::move(accion)] { accion(); });
    fila_->addWidget(b);
    botones_ << b;
    return b;
}

void PanelTabla::agregarBarra(QWidget* barra) { fila_->addWidget(barra, 1); }

// The symbol doubles as the object name set in agregarBoton, so the first button added under a
// symbol wins and an unknown symbol gives null.
QToolButton* PanelTabla::boton(const QString& simbolo) const {
    for (QToolButton* b : botones_)
        if (b->objectName() == simbolo) return b;
    return nullptr;
}

void PanelTabla::copiarRutas(const QSet<QString>& rutas) {
    // A set has no stable order, so sorting keeps the text the same for the same paths: {"/b",
    // "/a"} becomes "/a\n/b".
    QStringList l(rutas.begin(), rutas.end());
    std::sort(l.begin(), l.end());
    QClipboard* c = QApplication::clipboard();
    c->clear();
    c->setText(l.join(QLatin1Char('\n')));
}

void PanelTabla::publicar(const QString& origen, const QList<Remoto>& entradas, const QSet<QString>& sel) {
    QList<Arrastre::Elemento> elementos;
    // Keeps the entries' order, not the set's, and leaves out selected paths the entries lack; the
    // new list replaces whatever that origin published before.
    for (const Remoto& r : entradas)
        if (sel.contains(r.ruta)) elementos.append({r.ruta, r.esDir});
    Arrastre::selecciones()[origen] = elementos;
}
