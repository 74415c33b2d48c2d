#pragma once
// A private temporary folder (0700, a new name of its own) that says whether its owner is
// still alive: the process that made it holds a lock on it for as long as it keeps it, and
// the system lets go of that lock when the process ends, killed or not. At start the app
// removes the folders of ours whose owner is gone, which nobody else ever would.
#include <QString>

class CarpetaPrivada {
public:
    // `base`/`prefijo` and six characters.
    CarpetaPrivada(const QString& base, const QString& prefijo);
    // Removes the folder with everything in it (unless kept with conservar()).
    ~CarpetaPrivada();
    CarpetaPrivada(const CarpetaPrivada&) = delete;
    CarpetaPrivada& operator=(const CarpetaPrivada&) = delete;

    bool valida() const { return fd_ >= 0; }
    const QString& ruta() const { return ruta_; }
    QString archivo(const QString& nombre) const { return ruta_ + QLatin1Char('/') + nombre; }

    // The folder outlives this object and is its caller's to remove; the hold on it lasts as
    // long as the process.
    QString conservar();

    // The names our temporary folders start with, in the system's temporary folder and in the
    // user's runtime folder.
    static const QStringList& prefijos();
    // Removes the folders of ours (this user's, named with one of prefijos()) that no live
    // process holds. A folder that something still listens in (a socket inside that answers)
    // is in use, and so is a young one whose maker may not have taken hold of it yet.
    // How many were removed.
    static int quitarHuerfanas();
    // The same in one folder.
    static int quitarHuerfanasEn(const QString& carpeta);

private:
    QString ruta_;
    int fd_ = -1;
};
