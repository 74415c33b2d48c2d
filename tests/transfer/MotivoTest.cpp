// What the tools write when a pane's work fails, read in the user's words: ssh's lines about a
// connection (the same words as the terminal's failure card) and rm's complaints about a
// server delete. A line of no known kind stays as the tool wrote it.
#include "transfer/Motivo.h"

#include <gtest/gtest.h>

namespace {

TEST(Motivo, SshLinesReadAsTheTerminalsCard) {
    const struct {
        const char* linea;
        const char* sola;  // "" when ssh's line is none of the known ones
        const char* tras;
    } casos[] = {
        {"ssh: connect to host 127.0.0.1 port 1: Connection refused", "El servidor rechazó la conexión.",
         "el servidor rechazó la conexión."},
        {"kex_exchange_identification: read: Connection reset by peer", "El servidor cortó la conexión.",
         "el servidor cortó la conexión."},
        {"Connection reset by 127.0.0.1 port 2222", "El servidor cortó la conexión.", "el servidor cortó la conexión."},
        {"kex_exchange_identification: Connection closed by remote host", "El servidor cortó la conexión.",
         "el servidor cortó la conexión."},
        {"pmllave@127.0.0.1: Permission denied (publickey).", "El servidor no aceptó el acceso.", "el servidor no aceptó el acceso."},
        {"ssh: Could not resolve hostname nadie.invalid: Name or service not known", "No se encontró el servidor con ese nombre.",
         "no se encontró el servidor con ese nombre."},
        {"ssh: connect to host 10.255.255.1 port 22: Connection timed out", "El servidor no respondió a tiempo.",
         "el servidor no respondió a tiempo."},
        {"ssh: connect to host 10.0.0.9 port 22: No route to host", "No hay ruta de red hasta el servidor.",
         "no hay ruta de red hasta el servidor."},
        {"Host key verification failed.", "No se pudo comprobar la llave del servidor.", "no se pudo comprobar la llave del servidor."},
        {"client_loop: send disconnect: Broken pipe", "Se perdió la conexión con el servidor.", "se perdió la conexión con el servidor."},
        {"Bad owner or permissions on /home/ana/.ssh/config", "", ""},
        {"", "", ""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.linea);
        const QString linea = QString::fromUtf8(c.linea);
        if (!*c.sola) {
            EXPECT_FALSE(Motivo::deSsh(linea));
            EXPECT_FALSE(Motivo::deSsh(linea, true));
            continue;
        }
        EXPECT_EQ(Motivo::deSsh(linea), QString::fromUtf8(c.sola));
        EXPECT_EQ(Motivo::deSsh(linea, true), QString::fromUtf8(c.tras));
    }
}

// rm's complaints, as GNU rm writes them under LC_MESSAGES=C with a UTF-8 character type (its
// names quoted for a shell), read into what failed, on which item, and why; the item named
// from the pane's folder on.
TEST(Motivo, RmComplaintsReadInWords) {
    const QString carpeta = QStringLiteral("/home/ana/datos");
    const struct {
        const char* errores;
        const char* esperado;
    } casos[] = {
        {"rm: cannot remove '/home/ana/datos/fijo': Permission denied\n", "No pude borrar «fijo»: el servidor no lo permite."},
        {"rm: cannot remove '/home/ana/datos/d/cerrada/x': Operation not permitted\n",
         "No pude borrar «d/cerrada/x»: el servidor no lo permite."},
        // rm's quoting comes off: a quote, a line break (written out, as every name a pane
        // shows), a letter outside ASCII.
        {"rm: cannot remove '/home/ana/datos/it'\\''s': Read-only file system\n",
         "No pude borrar «it's»: el disco es de solo lectura."},
        {"rm: cannot remove '/home/ana/datos/a'$'\\n''b': Device or resource busy\n",
         "No pude borrar «a\\nb»: el sistema lo está usando."},
        {"rm: cannot remove '/home/ana/datos/a'$'\\303\\261''o': Permission denied\n", "No pude borrar «año»: el servidor no lo permite."},
        // Outside the pane's folder the whole path is the name.
        {"rm: cannot remove '/srv/otro': Permission denied\n", "No pude borrar «/srv/otro»: el servidor no lo permite."},
        // BusyBox's wording; a reason of no known kind is the server's own.
        {"rm: can't remove '/home/ana/datos/x': Stale file handle\n", "No pude borrar «x»: el servidor dice: Stale file handle"},
        // The server's own reason is shown inert, as names are.
        {"rm: cannot remove '/home/ana/datos/x': \xe2\x80\xae" "eldnah elif\n", "No pude borrar «x»: el servidor dice: \\u202eeldnah elif"},
        // Several: the first, and how many more.
        {"rm: cannot remove '/home/ana/datos/d/1': Permission denied\nrm: cannot remove '/home/ana/datos/d/2': Permission denied\n"
         "rm: cannot remove '/home/ana/datos/d/2': Permission denied\nrm: cannot remove '/home/ana/datos/e': Permission denied\n",
         "No pude borrar «d/1»: el servidor no lo permite. Tampoco se borraron otros 2 elementos."},
        {"rm: cannot remove '/home/ana/datos/d/1': Permission denied\nrm: cannot remove '/home/ana/datos/d/2': Permission denied\n",
         "No pude borrar «d/1»: el servidor no lo permite. Tampoco se borró otro elemento."},
        // No complaint of rm's: the failure's own description.
        {"sh: 1: rm: not found\n", "No pude borrar: la descripción"},
        {"", "No pude borrar: la descripción"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.errores);
        EXPECT_EQ(Motivo::alBorrar(QString::fromUtf8(c.errores), carpeta, QStringLiteral("la descripción")), QString::fromUtf8(c.esperado));
    }
    // The server's root folder.
    EXPECT_EQ(Motivo::alBorrar(QStringLiteral("rm: cannot remove '/x': Permission denied"), QStringLiteral("/"), QString()),
              QStringLiteral("No pude borrar «x»: el servidor no lo permite."));
}

}  // namespace
