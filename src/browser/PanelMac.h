#pragma once
// One side of a file-browser tab while it shows this machine: the toolbar, the path bar and
// the three-column table of a local folder. Local operations run at once through the side's
// local model; only uploads and drops go on in the background.
#include "browser/PanelTabla.h"

#include <QPointer>

class BarraRuta;
class HojaDeCaja;

class PanelMac : public PanelTabla {
    Q_OBJECT
public:
    PanelMac(NavegadorLocal& local, ContextoPanel contexto, QWidget* encabezado, QWidget* padre = nullptr);

    NavegadorLocal* local() const { return local_; }
    BarraRuta* barra() const { return barra_; }
    // The new-folder sheet: up while its text is set.
    HojaDeCaja* nuevaCarpeta() const { return nuevaCarpeta_; }

    QList<Remoto> filas(const QSet<QString>& rutas) const;
    // Goes to a typed or chosen folder ("~" is the home folder).
    void ir(const QString& ruta);
    void subirCarpeta();
    void elegirCarpeta();
    void renombrar(const QSet<QString>& rutas);
    void borrar(const QSet<QString>& rutas);
    void pedirNuevaCarpeta();
    void llenarMenu(QMenu& menu, const QSet<QString>& conjunto) override;

private:
    void refrescar();
    void refrescarBotones();
    void alCambiarSeleccion(const QSet<QString>& sel);
    QString carpeta() const;

    QPointer<NavegadorLocal> local_;
    BarraRuta* barra_ = nullptr;
    HojaDeCaja* nuevaCarpeta_ = nullptr;
};
