#pragma once
// How capture scenarios find their targets and put things in order: the click views of a
// window in view-tree order, which of them are on show, orders by position on screen and by
// text, and two questions about the address book. All read the interface as it is now and
// change nothing.
#include "app/ClicNativo.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <QUuid>

class QWidget;

namespace Captura {

// The click views in `vista`: the view itself when it is one (what lies inside it is not
// searched), otherwise those of its children, depth first in child order.
QList<ClicNativo::Vista*> recorre(QWidget* vista);
// The click views of the main window; none without one.
QList<ClicNativo::Vista*> vistasClic();

// The view's bounds in its window's coordinates, with the origin at the window's bottom-left
// corner and y growing upwards.
QRectF rectEnVentana(QWidget* vista);
// In a window, and its left edge not left of the window's.
bool esVisible(QWidget* vista);
// Something of it can be seen and clicked: shown, and part of it left once every widget that
// holds it, up to the window, has cut it to its own bounds. A view slid out of the window, or
// inside a panel that is put away outside it, is not.
bool aLaVista(QWidget* vista);

// Orders for a stable sort: whether a goes before b.
bool deIzquierdaADerecha(QWidget* a, QWidget* b);
bool deArribaAbajo(QWidget* a, QWidget* b);  // the topmost first
// Group names: the user's locale, case ignored, "Sin grupo" last.
bool ordenGrupos(const QString& a, const QString& b);
// Plain code-point order; canonically equivalent texts are equal.
bool ordenTexto(const QString& a, const QString& b);

// Whether the address book holds a key record with this id.
bool llavePresente(const QUuid& id);
// How many servers name a key file.
int servidoresConRutaLlave();

}  // namespace Captura
