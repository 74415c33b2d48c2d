#pragma once
// Scenarios of the remote side of a file-browser tab. The dispatcher has already opened
// the tab (the demo server exists); each drives the tab's pane models the way the
// browser's buttons would and reports what the models hold after each step.
#include "sessions/Pestana.h"
#include "transfer/ClienteSFTP.h"

#include <QPointer>
#include <QString>

#include <functional>

namespace EscenariosSFTP {

// "dos": the "Cantera" server takes the left side of the active tab and lists a folder.
void dos();
// "sftpops": make, enter, fill, rename and delete a folder on the server, then quit.
void sftpops();
// "sftpclics": where the remote rows are on screen, then the selection and focus as an
// outside tool clicks.
void sftpclics();
// "orden": the remote table sorted by size, largest first, across listings.
void orden();
// "web-sftp": a local folder beside the server's copy, for pictures on request.
void webSftp();

// The tab's window is in front with the app active, and its remote table shows the client's
// first rows where they stay: what an outside tool clicks or drags at is in place.
std::function<bool()> tablaEnSuSitio(QPointer<Pestana> t, QPointer<ClienteSFTP> c);
// The pause after the app was brought to the front, before the rows an outside tool uses are
// reported: the window manager has put the window in place by then.
inline constexpr int kPausaActivada = 1500;

}  // namespace EscenariosSFTP
