#pragma once
// The sheet of the last generated passwords, read from the keyring when it opens: each with
// its date and a copy button; it can forget them all or generate another.
#include "editors/Contrasenas.h"

#include <QDialog>
#include <QTime>

class Preferencias;
class QStackedWidget;
class QVBoxLayout;

class HistorialClaves : public QDialog {
    Q_OBJECT
public:
    HistorialClaves(QList<Contrasenas::Anotada> lista, const Preferencias& prefs, QWidget* padre = nullptr);

    const QList<Contrasenas::Anotada>& lista() const { return lista_; }

    // The date as a row shows it: abbreviated date and short time.
    static QString fecha(const Fecha& f);
    // A time of day in the locale's short form, without seconds.
    static QString hora(const QTime& t);

private:
    void fijarLista(QList<Contrasenas::Anotada> lista);

    const Preferencias& prefs_;
    QList<Contrasenas::Anotada> lista_;
    QStackedWidget* cuerpo_ = nullptr;
    QWidget* filas_ = nullptr;
};
