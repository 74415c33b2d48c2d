// The "ssh:" and "sftp:" runs against a live server, as a script runs them: the real
// executable in capture mode, its terminal tab holding the connection when the run ends. The
// run must end by itself (nobody is there to answer the app's question about live tabs), and
// its picture must show the remote shell waiting at its prompt, even from a server whose
// greeting comes long before the prompt.
#include "capture/CorridaSSH.h"
#include "support/Apoyo.h"
#include "support/ServidorSSH.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The login of the key account on this server greets at once and draws its prompt only
// after the run's final wait (9 s) is over, as a slow login script would; just before the
// prompt each shell leaves a file of its own. Every picture must come after the first of them.
struct ServidorLento {
    apoyo::CarpetaTemporal dir;
    std::unique_ptr<ServidorSSH> servidor;

    QString casa() const { return dir.archivo("casa"); }
    // When the first prompt was drawn; invalid when none was.
    QDateTime primerIndicador() const {
        QDateTime primero;
        for (const QFileInfo& f : QDir(casa()).entryInfoList({"indicador-*"}, QDir::Files))
            if (!primero.isValid() || f.lastModified() < primero) primero = f.lastModified();
        return primero;
    }

    ServidorLento() {
        const QString cuenta = ServidorSSH::casa(ServidorSSH::usuarioLlave());
        if (cuenta.isEmpty()) return;
        QDir().mkpath(casa());
        QFile::setPermissions(casa(), QFileDevice::Permissions(0x7777));
        dir.escribir("casa/.bash_profile",
                     "printf 'Bienvenido al servidor de prueba\\n'\n"
                     "sleep 11\n"
                     "PROMPT_COMMAND='printf x > \"$HOME/indicador-$$\"'\n"
                     "PS1='remoto$ '\n",
                     0644);
        servidor = ServidorSSH::conCarpetas({{casa(), cuenta}});
    }
};

TEST(NombradosSSH, EndByThemselvesWithTheRemotePromptInTheirPicture) {
    REQUIERE_CAJA();
    REQUIERE_SSHD(ServidorSSH::compartido());  // makes the test accounts
    const ServidorLento lento;
    ASSERT_TRUE(lento.servidor);
    REQUIERE_SSHD(*lento.servidor);

    apoyo::CarpetaTemporal dir;
    const char* const escenarios[] = {"ssh:web-01", "sftp:web-01"};
    std::vector<std::unique_ptr<CorridaSSH>> corridas;
    for (const char* e : escenarios) {
        auto c = std::make_unique<CorridaSSH>(dir.archivo(QString::fromLatin1(e).replace(u':', u'-')), QString::fromLatin1(e));
        c->agregar(CorridaSSH::entradaDe(*lento.servidor, QStringLiteral("web-01")));
        c->conocer(*lento.servidor);
        ASSERT_TRUE(c->arrancar()) << e << ": " << c->motivo().toStdString();
        corridas.push_back(std::move(c));
    }
    for (size_t i = 0; i < corridas.size(); ++i) {
        CorridaSSH& c = *corridas[i];
        SCOPED_TRACE(escenarios[i]);
        // The bound only guards against a run that never ends.
        EXPECT_TRUE(c.terminaSola(180000)) << c.texto().toStdString();
        const QString foto = dir.archivo(QString::fromLatin1(escenarios[i]).replace(u':', u'-')) + "/foto.png";
        EXPECT_FALSE(QImage(foto, "PNG").isNull());
        // The prompt was drawn before the picture was taken.
        const QDateTime indicador = lento.primerIndicador();
        ASSERT_TRUE(indicador.isValid());
        EXPECT_GE(QFileInfo(foto).lastModified(), indicador);
    }
}

}  // namespace
