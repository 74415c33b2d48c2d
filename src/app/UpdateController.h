#pragma once
// The application's update controller: started at launch (outside capture mode), and the
// check-now action that the "Buscar actualizaciones…" command and the About window's update
// button run. This build carries no updater yet: starting does nothing, and a check tells the
// user so instead of doing nothing at all, so every caller is already wired to the one place
// the updater will live.
#include <QObject>

class UpdateController : public QObject {
    Q_OBJECT
public:
    // Created on first use; starting it is touching it.
    static UpdateController& shared();

    // A check the user asked for: brings the app forward and checks now.
    void checkForUpdates();

    // How many checks the user asked for in this run.
    int comprobaciones() const { return comprobaciones_; }

private:
    UpdateController();
    int comprobaciones_ = 0;
};
