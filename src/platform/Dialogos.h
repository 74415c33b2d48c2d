#pragma once
// Where the app's dialogs open and how they are framed.
class QWidget;

namespace Dialogos {

// Gives a dialog the frame of a dialog: a title and a close button, without the minimise and
// maximise buttons a window manager otherwise adds to any window (openbox does). Before the
// dialog is first shown.
void comoDialogo(QWidget* dialogo);

// The window a dialog opens over: the active one, else the main window. A dialog without a
// parent opens wherever the compositor puts it, not over the window it belongs to.
QWidget* padre();

}  // namespace Dialogos
