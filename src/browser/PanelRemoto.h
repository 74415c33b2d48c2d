#pragma once
// One side of a file-browser tab while it shows a server: the toolbar, the path bar and the
// four-column table of the remote folder. Every operation is asked of the side's client;
// its busy flag and errors show in the tab's status line, not here.
#include "browser/PanelTabla.h"

#include <QPointer>

class BarraRuta;
class HojaDeCaja;
class QLabel;
class QPushButton;
class TeclasDeTarjeta;

class PanelRemoto : public PanelTabla {
    Q_OBJECT
public:
    PanelRemoto(ClienteSFTP& cliente, ContextoPanel contexto, QWidget* encabezado, QWidget* padre = nullptr);

    ClienteSFTP* cliente() const { return cliente_; }
    BarraRuta* barra() const { return barra_; }
    // The new-folder sheet: up while its text is set.
    HojaDeCaja* nuevaCarpeta() const { return nuevaCarpeta_; }
    // The question about a route changed through sync, over the table while it waits: its
    // text, its two answers that connect, and the one that connects nowhere.
    QWidget* pregunta() const { return pregunta_; }
    QLabel* textoPregunta() const { return textoPregunta_; }
    QPushButton* usarRuta() const { return usarRuta_; }
    QPushButton* sinRuta() const { return sinRuta_; }
    QPushButton* cancelarRuta() const { return cancelarRuta_; }

    // The entries of the listing whose paths are in the set, in listing order.
    QList<Remoto> filas(const QSet<QString>& rutas) const;
    void renombrar(const QSet<QString>& rutas);
    void borrar(const QSet<QString>& rutas);
    void bajar(const QSet<QString>& rutas);
    void subirCarpeta();
    void pedirNuevaCarpeta();
    void llenarMenu(QMenu& menu, const QSet<QString>& conjunto) override;

    // The other side's model when it shows a server (compared by identity), else none.
    ClienteSFTP* otroModelo() const;
    // The download folder as the menu shows it, with the home folder as "~".
    QString carpetaDescargaVisible() const;

    // Shows the model as it is now, the server's title over the names included.
    void refrescar();

protected:
    void showEvent(QShowEvent* e) override;

private:
    void refrescarBotones();
    void refrescarPregunta();
    void alCambiarSeleccion(const QSet<QString>& sel);

    QPointer<ClienteSFTP> cliente_;
    BarraRuta* barra_ = nullptr;
    HojaDeCaja* nuevaCarpeta_ = nullptr;
    QWidget* pregunta_ = nullptr;
    QLabel* textoPregunta_ = nullptr;
    QPushButton* usarRuta_ = nullptr;
    QPushButton* sinRuta_ = nullptr;
    QPushButton* cancelarRuta_ = nullptr;
    // The question's keys, wherever the keyboard was when it came up or came back into view.
    TeclasDeTarjeta* teclasPregunta_ = nullptr;
};
