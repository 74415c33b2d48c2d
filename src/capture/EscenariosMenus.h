#pragma once
// Capture scenarios around the tabs: the menus' shortcuts, a pending update (installed by
// closing the last tab, from the tab bar, or left for an ordinary quit), the About view, the
// sidebar divider at a given width, and two terminals side by side for the web pictures. The
// dispatcher has done each one's set-up before it calls here; these schedule what comes after.
#include <QColor>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <optional>

class QMenu;
class QWidget;

namespace EscenariosMenus {

// "menus": one MENU line per command that has keys, over every menu of the main window.
void menus();
// The MENU lines of a menu and its submenus, under the path given ("" for the top).
QStringList lineasMenu(const QMenu* menu, const QString& ruta);

// "actualizacion": records the pending update whose install action reports and ends the
// process; 1.2 s after the dispatcher's run, once the tab bar shows its badge and the opened
// tab's shell its prompt, reports it, writes the badge's picture and closes the first tab.
void actualizacion();
// "actualizacion-reiniciar" and "actualizacion-salir" (their pending update is recorded by
// the dispatcher): 1.5 s after the dispatcher's run, once the badge and the prompt show,
// installs from the tab bar's button or quits.
void saliendo(const QString& escenario);

// "acerca" (the About window is open): 1.2 s after the dispatcher's run, once that window is
// on show, writes a picture of the About view and ends the process.
void acerca();

// "angosta": 1.2 s after the dispatcher's run, once the window shows its sidebar divider,
// moves the first divider of the first visible window to PELLMORA_ANCHO points (225 when
// unset or not a number).
void angosta();
// A divider position as PELLMORA_ANCHO gives it: the whole text must be a decimal number.
double ancho(const std::optional<QString>& valor);

// "web-terminal" (its three tabs are open): 1.5 s after the dispatcher's run, once their
// shells have drawn their prompts, splits the first with the third and types a demo command
// into each.
void webTerminal();

// The widget drawn off screen at twice its size, `margen` points of `fondo` around it.
QPixmap pintar(QWidget* vista, const QColor& fondo, int margen);

}  // namespace EscenariosMenus
