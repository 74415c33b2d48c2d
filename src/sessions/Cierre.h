#pragma once
// The question before closing ends work: a tab, the other tabs of a panel, or the whole app
// at the user's hand. It names what runs (a program in a plain local terminal or its start-up
// command, live ssh connections, direct copies between two servers, uploads, downloads and
// copies through this machine) and can be turned off for good with its own check box.
// tmux-backed terminals never count: their sessions outlive the app.
#include <QList>
#include <QString>
#include <QStringList>

class Pestana;
class Preferencias;
class QWidget;

namespace Cierre {

// The setting that the check box "No volver a preguntar" turns off (missing: ask).
inline constexpr const char* kClave = "preguntarAlCerrar";

struct EnMarcha {
    QStringList programas;  // "vi en «Prueba»", "comando «python3» en «Prueba»"
    QStringList copias;     // "copia de A a B en «SFTP · A · B»", "subida a A en «…»", "bajada de A en «…»"
    int conexiones = 0;
    bool vacio() const { return programas.isEmpty() && copias.isEmpty() && conexiones == 0; }
    // How many things end ("2 conexiones abiertas" are two).
    int cuantos() const { return int(programas.size() + copias.size()) + conexiones; }
    // "vi en «Prueba», copia de A a B en «…», 2 conexiones abiertas"
    QString texto() const;
};

EnMarcha enMarcha(const QList<Pestana*>& pestanas);

// Asks `pregunta` over `padre` when closing `pestanas` would end work and the setting allows
// it; true to close. The check box, when ticked with "Cerrar", turns the setting off. With
// `salir` the question is the app's quit, and its button and text say "Salir".
bool confirmar(QWidget* padre, Preferencias* preferencias, const QList<Pestana*>& pestanas, const QString& pregunta,
               bool salir = false);

}  // namespace Cierre
