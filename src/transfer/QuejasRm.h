#pragma once
// GNU rm's complaints about what it could not remove, read: a server delete fails item by
// item, and the pane says which and why in the user's words (Motivo::alBorrar). rm writes
// names quoted for a shell ('it'\''s', 'a'$'\n''b'), whatever bytes they hold: the server's
// names are not ours to trust, and the reading never goes past what it was given.
#include <QList>
#include <QString>

#include <optional>

namespace QuejasRm {

struct Queja {
    QString ruta;    // as rm named it, its quoting taken off
    QString porque;  // the system's reason as rm wrote it ("Permission denied")
};

// Every complaint of the form "rm: cannot remove '<name>': <reason>" (BusyBox's "can't
// remove" too) in `errores`, in order; other lines are left out. A name whose quoting cannot
// be read stays as rm wrote it.
QList<Queja> leer(const QString& errores);

// A name as rm quotes it for a shell, unquoted; nothing when it is not written that way or
// is no UTF-8 text.
std::optional<QString> sinComillas(const QString& citado);

}  // namespace QuejasRm
