// The server and saved-terminal editor, driven as a person would: fields typed, pickers
// chosen, buttons pressed; then the address book, the keyring, tmux and the tabs are checked.
#include "addressbook/Keygen.h"
#include "addressbook/Libreta.h"
#include "addressbook/Llavero.h"
#include "app/Aviso.h"
#include "app/Hojas.h"
#include "app/Notificaciones.h"
#include "editors/EditorServidor.h"
#include "platform/Programas.h"
#include "platform/Rutas.h"
#include "sessions/Banco.h"
#include "sessions/Tmux.h"
#include "support/Apoyo.h"
#include "support/TextoPintado.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <algorithm>

#include <memory>

namespace {

class Editor : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved terminals opened here run a plain shell: a tmux session would outlive the test.
        Programas::fijar(QStringLiteral("tmux"), QStringLiteral("/nonexistent/tmux"));
        b.vecinos.servidores = [this] { return b.libretaReal().servidores(); };
        Aviso::fijarDestino([this](const QString& t) { avisos << t; });
        entorno.sesiones = &b.s();
        entorno.notificaciones = &notificaciones;
        entorno.elegirCarpeta = [this](const QString& inicio) {
            iniciosCarpeta << inicio;
            return carpetaElegida;
        };
        entorno.elegirArchivo = [this](const QString&) { return archivoElegido; };
        entorno.pedirFrase = [this](const QString& titulo, const QString&) {
            frasesPedidas << titulo;
            return frase;
        };
    }
    void TearDown() override {
        e.reset();
        Aviso::fijarDestino({});
        Programas::fijar(QStringLiteral("tmux"), QString());
    }

    Libreta& libreta() { return b.libretaReal(); }

    EditorServidor& abrir(const Servidor& s) {
        e = std::make_unique<EditorServidor>(s, libreta(), entorno);
        e->show();
        return *e;
    }
    template <class T = QWidget>
    T* w(const char* nombre) {
        T* x = e->findChild<T*>(QString::fromLatin1(nombre));
        EXPECT_NE(x, nullptr) << nombre;
        return x;
    }
    void escribir(const char* campo, const QString& texto) {
        auto* c = w<QLineEdit>(campo);
        c->selectAll();
        teclear(c, texto);
    }
    // Key presses that carry their text, so letters beyond ASCII are typed too.
    static void teclear(QWidget* destino, const QString& texto) {
        for (const QChar ch : texto) {
            QKeyEvent pulsada(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(destino, &pulsada);
            QKeyEvent soltada(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(destino, &soltada);
        }
    }
    void pulsar(const char* boton) { QTest::mouseClick(w<QPushButton>(boton), Qt::LeftButton); }
    void elegir(const char* picker, const QString& opcion) {
        auto* c = w<QComboBox>(picker);
        const int i = c->findText(opcion);
        ASSERT_GE(i, 0) << opcion.toStdString();
        c->setCurrentIndex(i);
        Q_EMIT c->activated(i);
    }
    bool filaVisible(const char* nombre) {
        QWidget* campo = w(nombre);
        auto* forma = qobject_cast<QFormLayout*>(campo->parentWidget()->layout());
        return forma && forma->isRowVisible(campo);
    }
    Servidor guardado(const QUuid& id) {
        for (const Servidor& s : libreta().servidores())
            if (s.id == id) return s;
        ADD_FAILURE() << "not in the address book";
        return {};
    }
    static std::optional<QString> contrasenaDe(const QUuid& id) {
        const std::optional<QByteArray> d = Llavero::leerDatos(textoUUID(id));
        if (!d) return std::nullopt;
        return QString::fromUtf8(*d);
    }

    Banco b;
    Notificaciones notificaciones;
    EditorServidor::Entorno entorno;
    std::unique_ptr<EditorServidor> e;
    QStringList avisos;
    std::optional<QString> carpetaElegida;
    QStringList iniciosCarpeta;
    std::optional<QString> archivoElegido;
    std::optional<QString> frase;
    QStringList frasesPedidas;
};

// --- Servers ---

TEST_F(Editor, NuevoServidorSeGuardaConSuContrasenaEnElLlaveroYNoSeAbre) {
    REQUIERE_CAJA();
    const Servidor original;
    abrir(original);
    EXPECT_EQ(w<QLabel>("titulo")->text(), QStringLiteral("Nuevo servidor"));
    EXPECT_EQ(e->findChild<QPushButton*>(QStringLiteral("borrar")), nullptr);
    EXPECT_FALSE(w<QPushButton>("guardar")->isEnabled());

    escribir("nombre", QStringLiteral("  web \t"));
    escribir("host", QStringLiteral(" ejemplo.test "));
    escribir("usuario", QStringLiteral(" admin "));
    escribir("puerto", QStringLiteral("2222"));
    escribir("salto", QStringLiteral("yo@bastion"));
    escribir("comando", QStringLiteral("uptime"));
    teclear(w<QPlainTextEdit>("notas"), QStringLiteral("nota"));
    escribir("contrasena", QStringLiteral("s3cr3to ñ"));
    EXPECT_EQ(w<QLineEdit>("contrasena")->echoMode(), QLineEdit::Password);
    pulsar("guardar");

    EXPECT_EQ(e->result(), QDialog::Accepted);
    ASSERT_EQ(libreta().servidores().size(), 1);
    const Servidor s = libreta().servidores().constFirst();
    EXPECT_EQ(s.id, original.id);
    EXPECT_FALSE(s.esLocal);
    EXPECT_EQ(s.nombre, QStringLiteral("web"));
    EXPECT_EQ(s.host, QStringLiteral("ejemplo.test"));
    EXPECT_EQ(s.usuario, QStringLiteral(" admin "));
    EXPECT_EQ(s.puerto, 2222);
    EXPECT_EQ(s.salto, QStringLiteral("yo@bastion"));
    EXPECT_EQ(s.comando, QStringLiteral("uptime"));
    EXPECT_EQ(s.notas, QStringLiteral("nota"));
    EXPECT_TRUE(s.conContrasena);
    EXPECT_EQ(contrasenaDe(s.id), QStringLiteral("s3cr3to ñ"));
    // A new server is stored, not opened.
    EXPECT_TRUE(b.s().pestanas().isEmpty());
    // The password lives in the keyring only.
    libreta().esperarEscritura();
    QFile f(libreta().archivoDeDatos());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_FALSE(f.readAll().contains("s3cr3to"));
    Llavero::borrar(textoUUID(s.id));
}

TEST_F(Editor, EditarConservaElIdYLaContrasenaGuardada) {
    REQUIERE_CAJA();
    Servidor x;
    x.host = QStringLiteral("viejo.test");
    x.conContrasena = true;
    libreta().guardar(x);
    ASSERT_TRUE(Llavero::guardarDatos(textoUUID(x.id), "antes"));

    abrir(x);
    EXPECT_EQ(w<QLabel>("titulo")->text(), QStringLiteral("Editar servidor"));
    EXPECT_NE(e->findChild<QPushButton*>(QStringLiteral("borrar")), nullptr);
    EXPECT_EQ(w<QLineEdit>("contrasena")->placeholderText(),
              QStringLiteral("guardada en el llavero (deja vacío para no cambiar)"));
    // The stored password is never loaded into the field.
    EXPECT_TRUE(w<QLineEdit>("contrasena")->text().isEmpty());
    escribir("host", QStringLiteral("nuevo.test"));
    pulsar("guardar");

    ASSERT_EQ(libreta().servidores().size(), 1);
    const Servidor s = guardado(x.id);
    EXPECT_EQ(s.host, QStringLiteral("nuevo.test"));
    EXPECT_TRUE(s.conContrasena);
    EXPECT_EQ(contrasenaDe(x.id), QStringLiteral("antes"));

    // A password typed on a later edit replaces it.
    abrir(s);
    escribir("contrasena", QStringLiteral("despues"));
    pulsar("guardar");
    EXPECT_EQ(contrasenaDe(x.id), QStringLiteral("despues"));
    EXPECT_EQ(libreta().servidores().size(), 1);
    Llavero::borrar(textoUUID(x.id));
}

TEST_F(Editor, ElPuertoSonDigitosSinSeparadores) {
    // A locale that groups thousands must not turn 45501 into "45,501".
    const QLocale antes;
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    Servidor x;
    x.host = QStringLiteral("puerto.test");
    x.puerto = 45501;
    abrir(x);
    EXPECT_EQ(w<QLineEdit>("puerto")->text(), QStringLiteral("45501"));
    QLocale::setDefault(antes);
}

// A port is 1 to 65535 in plain digits and a host has no blanks: anything else greys out
// "Guardar", the reason stands under the form and in the button's tip, and the field keeps
// what was typed.
TEST_F(Editor, PuertoYHostSeRevisanAlEscribirYDicenPorQue) {
    REQUIERE_CAJA();
    const QString kPuerto = QStringLiteral("El puerto debe ser un número del 1 al 65535.");
    const QString kHost = QStringLiteral("El host no puede llevar espacios.");
    struct Caso {
        const char* host;
        const char* puerto;
        QString motivo;  // empty: it can be saved
        int guardado;
    } casos[] = {
        {"web.test", "99999abc", kPuerto, 0},
        {"web.test", "99999", kPuerto, 0},
        {"web.test", "65536", kPuerto, 0},
        {"web.test", "0", kPuerto, 0},
        {"web.test", "-22", kPuerto, 0},
        {"web.test", "+22", kPuerto, 0},
        {"web.test", "2 2", kPuerto, 0},
        {"web.test", "", kPuerto, 0},
        {"mi host", "22", kHost, 0},
        {"mi host", "x", kHost + QLatin1Char(' ') + kPuerto, 0},
        {" web.test ", "1", QString(), 1},
        {"web.test", "65535", QString(), 65535},
        {"web.test", "2222", QString(), 2222},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::string(c.host) + " : " + c.puerto);
        Servidor x;
        abrir(x);
        escribir("host", QString::fromUtf8(c.host));
        auto* puerto = w<QLineEdit>("puerto");
        puerto->selectAll();
        QTest::keyClick(puerto, Qt::Key_Backspace);
        teclear(puerto, QString::fromUtf8(c.puerto));
        EXPECT_EQ(puerto->text(), QString::fromUtf8(c.puerto));
        auto* guardar = w<QPushButton>("guardar");
        EXPECT_EQ(guardar->isEnabled(), c.motivo.isEmpty());
        EXPECT_EQ(guardar->toolTip(), c.motivo);
        auto* motivo = w<QLabel>("motivo");
        EXPECT_EQ(motivo->isVisible(), !c.motivo.isEmpty());
        if (!c.motivo.isEmpty()) {
            EXPECT_EQ(motivo->text(), c.motivo);
        }
        QTest::keyClick(w<QLineEdit>("nombre"), Qt::Key_Return);
        if (c.guardado) {
            EXPECT_EQ(guardado(x.id).puerto, c.guardado);
        } else {
            EXPECT_TRUE(e->isVisible());
            EXPECT_FALSE(std::any_of(libreta().servidores().begin(), libreta().servidores().end(),
                                     [&](const Servidor& s) { return s.id == x.id; }));
        }
    }
}

TEST_F(Editor, CancelarNoCambiaNada) {
    REQUIERE_CAJA();
    Servidor x;
    x.host = QStringLiteral("quieto.test");
    libreta().guardar(x);
    const QList<Servidor> antes = libreta().servidores();

    for (bool conEscape : {false, true}) {
        abrir(x);
        escribir("host", QStringLiteral("otro.test"));
        escribir("contrasena", QStringLiteral("no-la-guardes"));
        elegir("grupo", QStringLiteral("Nuevo grupo…"));
        escribir("grupoNuevo", QStringLiteral("Fantasma"));
        if (conEscape) QTest::keyClick(w<QLineEdit>("host"), Qt::Key_Escape);
        else pulsar("cancelar");
        EXPECT_EQ(e->result(), QDialog::Rejected);
        EXPECT_FALSE(e->isVisible());
        EXPECT_EQ(libreta().servidores(), antes);
        EXPECT_TRUE(libreta().gruposDeclarados().isEmpty());
        EXPECT_FALSE(contrasenaDe(x.id));
    }
}

TEST_F(Editor, TitulosYQuienPuedeGuardar) {
    Servidor guardadoServidor;
    guardadoServidor.host = QStringLiteral("h");
    libreta().guardar(guardadoServidor);
    Servidor guardadaTerminal = Servidor::terminal(QString());
    guardadaTerminal.nombre = QStringLiteral("t");
    libreta().guardar(guardadaTerminal);

    struct Caso {
        Servidor s;
        QString titulo;
        bool borrar;
    } casos[] = {
        {Servidor(), QStringLiteral("Nuevo servidor"), false},
        {guardadoServidor, QStringLiteral("Editar servidor"), true},
        {Servidor::terminal(QString()), QStringLiteral("Nueva terminal"), false},
        {guardadaTerminal, QStringLiteral("Editar terminal"), true},
    };
    for (const Caso& c : casos) {
        abrir(c.s);
        EXPECT_EQ(w<QLabel>("titulo")->text(), c.titulo);
        EXPECT_EQ(e->findChild<QPushButton*>(QStringLiteral("borrar")) != nullptr, c.borrar) << c.titulo.toStdString();
        EXPECT_EQ(e->height(), c.s.esLocal ? 520 : 640);
    }

    // What makes "Guardar" usable: a host for a server; a name or a folder for a terminal.
    // Line breaks are not trimmed away.
    struct Validacion {
        bool local;
        QString nombre;
        QString hostOCarpeta;
        bool puede;
    } validaciones[] = {
        {false, QStringLiteral("nombre"), QStringLiteral("   "), false},
        {false, QString(), QStringLiteral(" \t x "), true},
        {true, QString(), QString(), false},
        {true, QStringLiteral(" \t "), QStringLiteral("  "), false},
        {true, QStringLiteral("solo nombre"), QString(), true},
        {true, QString(), QStringLiteral("~/solo-carpeta"), true},
    };
    for (const Validacion& v : validaciones) {
        Servidor s = v.local ? Servidor::terminal(QString()) : Servidor();
        s.carpeta.clear();
        abrir(s);
        escribir("nombre", v.nombre);
        escribir(v.local ? "carpeta" : "host", v.hostOCarpeta);
        EXPECT_EQ(w<QPushButton>("guardar")->isEnabled(), v.puede)
            << v.local << " [" << v.nombre.toStdString() << "] [" << v.hostOCarpeta.toStdString() << "]";
        // Return does not get past a disabled "Guardar".
        QTest::keyClick(w<QLineEdit>("nombre"), Qt::Key_Return);
        EXPECT_EQ(e->isVisible(), !v.puede);
    }
    EXPECT_EQ(libreta().servidores().size(), 2 + 3);
}

TEST_F(Editor, GrupoNuevoSeDeclaraYUnoEnBlancoNoDeclaraNada) {
    libreta().crearGrupo(QStringLiteral("Casa"));
    abrir(Servidor());
    auto* grupo = w<QComboBox>("grupo");
    QStringList opciones;
    for (int i = 0; i < grupo->count(); ++i) opciones << grupo->itemText(i);
    EXPECT_EQ(opciones, (QStringList{QStringLiteral("Sin grupo"), QStringLiteral("Casa"), QString(),
                                     QStringLiteral("Nuevo grupo…")}));
    EXPECT_EQ(grupo->currentText(), QStringLiteral("Sin grupo"));

    EXPECT_FALSE(filaVisible("grupoNuevo"));
    elegir("grupo", QStringLiteral("Nuevo grupo…"));
    EXPECT_TRUE(filaVisible("grupoNuevo"));
    escribir("grupoNuevo", QStringLiteral("  Trabajo "));
    elegir("grupo", QStringLiteral("Casa"));
    EXPECT_FALSE(filaVisible("grupoNuevo"));
    elegir("grupo", QStringLiteral("Nuevo grupo…"));
    // The typed name stayed.
    EXPECT_EQ(w<QLineEdit>("grupoNuevo")->text(), QStringLiteral("  Trabajo "));
    escribir("host", QStringLiteral("a.test"));
    pulsar("guardar");
    EXPECT_EQ(guardado(e->editado().id).grupo, QStringLiteral("Trabajo"));
    EXPECT_EQ(libreta().gruposDeclarados().size(), 2);

    abrir(Servidor());
    elegir("grupo", QStringLiteral("Nuevo grupo…"));
    escribir("grupoNuevo", QStringLiteral(" \t"));
    escribir("host", QStringLiteral("b.test"));
    pulsar("guardar");
    EXPECT_EQ(guardado(e->editado().id).grupo, QString());
    EXPECT_EQ(libreta().gruposDeclarados().size(), 2);
}

TEST_F(Editor, BorrarQuitaElServidorYSuContrasena) {
    REQUIERE_CAJA();
    Servidor x;
    x.host = QStringLiteral("adios.test");
    x.conContrasena = true;
    libreta().guardar(x);
    ASSERT_TRUE(Llavero::guardarDatos(textoUUID(x.id), "pw"));
    abrir(x);
    pulsar("borrar");
    EXPECT_FALSE(e->isVisible());
    EXPECT_TRUE(libreta().servidores().isEmpty());
    EXPECT_FALSE(contrasenaDe(x.id));
}

TEST_F(Editor, AdministrarPideLasLlavesYNoGuarda) {
    QStringList publicadas;
    notificaciones.observar(Notificaciones::abrirLlaves, &notificaciones, [&](const QVariant&) {
        publicadas << Notificaciones::abrirLlaves;
    });
    abrir(Servidor());
    escribir("host", QStringLiteral("sin-guardar.test"));
    pulsar("administrar");
    EXPECT_EQ(publicadas, QStringList{Notificaciones::abrirLlaves});
    EXPECT_FALSE(e->isVisible());
    EXPECT_TRUE(libreta().servidores().isEmpty());
}

TEST_F(Editor, CopiarContrasenaDaLaEscritaOLaGuardada) {
    REQUIERE_CAJA();
    Servidor x;
    x.host = QStringLiteral("copia.test");
    x.conContrasena = true;
    libreta().guardar(x);
    ASSERT_TRUE(Llavero::guardarDatos(textoUUID(x.id), "guardada"));
    abrir(x);
    auto* copiar = w<QToolButton>("copiar.contrasena");
    QApplication::clipboard()->clear();

    QTest::mouseClick(copiar, Qt::LeftButton);
    const QMimeData* datos = QApplication::clipboard()->mimeData();
    EXPECT_EQ(datos->text(), QStringLiteral("guardada"));
    EXPECT_TRUE(datos->hasFormat(QStringLiteral("org.nspasteboard.ConcealedType")));

    escribir("contrasena", QStringLiteral("escrita"));
    QTest::mouseClick(copiar, Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("escrita"));

    // Plain fields copy their current value, without the secret marker.
    escribir("host", QStringLiteral("actual.test"));
    QTest::mouseClick(w<QToolButton>("copiar.host"), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("actual.test"));
    EXPECT_FALSE(QApplication::clipboard()->mimeData()->hasFormat(QStringLiteral("org.nspasteboard.ConcealedType")));
    Llavero::borrar(textoUUID(x.id));
}

// The entry that stays of two alike entries (the twin rule) shows what this machine holds for
// it from the one that went: the password kept, the key it logs in with. Saving it sends none of
// that into its record, which other machines read; choosing no key here drops the key.
TEST_F(Editor, ElQueQuedaDeDosGemelosMuestraLoDeEsteEquipoSinSubirlo) {
    REQUIERE_CAJA();
    Llave k;
    k.nombre = QStringLiteral("la de aquí");
    libreta().guardar(k);
    const QString idK = textoUUID(k.id);
    ASSERT_TRUE(Llavero::guardarDatos(idK + QStringLiteral(".llave"), "privada"));
    Servidor va;
    va.nombre = QStringLiteral("gemelo");
    va.host = QStringLiteral("gemelo.test");
    va.conContrasena = true;
    va.llaveID = k.id;
    libreta().guardar(va);
    ASSERT_TRUE(Llavero::guardarDatos(textoUUID(va.id), "la de aquí"));
    Servidor bajado = va;
    bajado.id = QUuid::createUuid();
    bajado.conContrasena = false;
    bajado.llaveID.reset();
    bajado.llaveGuardada = false;
    bajado.modificado = Fecha{b.ahora.segundos - 100};
    libreta().aplicarDesdeNube(bajado);
    const Servidor queda = guardado(bajado.id);
    ASSERT_FALSE(queda.conContrasena);

    abrir(queda);
    EXPECT_EQ(w<QComboBox>("llave")->currentText(), k.titulo());
    EXPECT_EQ(w<QLineEdit>("contrasena")->placeholderText(), QStringLiteral("guardada en el llavero (deja vacío para no cambiar)"));
    QApplication::clipboard()->clear();
    QTest::mouseClick(w<QToolButton>("copiar.contrasena"), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("la de aquí"));

    // Saved with another field changed: the record says what it said of secrets.
    escribir("salto", QStringLiteral("bastion"));
    pulsar("guardar");
    Servidor s = guardado(queda.id);
    EXPECT_EQ(s.salto, QStringLiteral("bastion"));
    EXPECT_FALSE(s.conContrasena);
    EXPECT_FALSE(s.llaveID);
    EXPECT_FALSE(s.llaveGuardada);
    EXPECT_EQ(contrasenaDe(queda.id), QStringLiteral("la de aquí"));

    // A tab for it connects with no question: where its secrets go was confirmed here.
    auto sinPregunta = [&](const Servidor& x) {
        b.s().abrir(x);
        QPointer<Pestana> p = b.s().pestanas().last();
        EXPECT_FALSE(p->preguntaDireccion()) << p->preguntaDireccion()->toStdString();
        b.s().cerrar(p);
    };
    sinPregunta(s);

    // Still this machine's the next time; no key chosen here, and none is used.
    abrir(s);
    EXPECT_EQ(w<QComboBox>("llave")->currentText(), k.titulo());
    elegir("llave", QStringLiteral("Ninguna (agente o ~/.ssh)"));
    pulsar("guardar");
    s = guardado(queda.id);
    // A choice made here is no change from another machine to ask about.
    sinPregunta(s);
    EXPECT_FALSE(s.llaveID);
    EXPECT_FALSE(libreta().aqui(s).llaveID);
    EXPECT_FALSE(libreta().aqui(s).llaveGuardada);
    EXPECT_FALSE(Llavero::leerDatos(textoUUID(queda.id) + QStringLiteral(".llave")));
    EXPECT_TRUE(libreta().aqui(s).conContrasena);
    abrir(s);
    EXPECT_EQ(w<QComboBox>("llave")->currentText(), QStringLiteral("Ninguna (agente o ~/.ssh)"));

    Llavero::borrar(idK + QStringLiteral(".llave"));
    Llavero::borrar(textoUUID(queda.id));
}

// The record's password flag says a password was saved on some machine; the editor says what
// this machine's keyring holds. Saving leaves the flag as it travels unless a password is typed.
TEST_F(Editor, ThePasswordFieldSaysWhatThisMachineHolds) {
    REQUIERE_CAJA();
    const QString guardadaAqui = QStringLiteral("guardada en el llavero (deja vacío para no cambiar)");
    const QString enOtro = QStringLiteral("ninguna guardada en este equipo");
    const QString sinNinguna = QStringLiteral("solo si el servidor no usa llave");
    struct Caso {
        const char* nombre;
        bool bandera;    // the synced record says a password was saved
        bool enLlavero;  // this machine's keyring holds one
        QString pista;   // what the empty field reads
    };
    const Caso casos[] = {
        {"saved on this machine", true, true, guardadaAqui},
        {"saved on another machine", true, false, enOtro},
        {"none saved anywhere", false, false, sinNinguna},
        {"a keyring item the record does not name", false, true, sinNinguna},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        Servidor x;
        x.host = QStringLiteral("pista.test");
        x.conContrasena = c.bandera;
        libreta().guardar(x);
        if (c.enLlavero) {
            ASSERT_TRUE(Llavero::guardarDatos(textoUUID(x.id), "de aquí"));
        }

        abrir(x);
        EXPECT_EQ(w<QLineEdit>("contrasena")->placeholderText(), c.pista);
        QApplication::clipboard()->clear();
        QTest::mouseClick(w<QToolButton>("copiar.contrasena"), Qt::LeftButton);
        EXPECT_EQ(QApplication::clipboard()->text(), c.bandera && c.enLlavero ? QStringLiteral("de aquí") : QString());
        // Saved untouched: the record and the keyring stay as they were.
        escribir("nombre", QStringLiteral("otro nombre"));
        pulsar("guardar");
        EXPECT_EQ(guardado(x.id).conContrasena, c.bandera);
        EXPECT_EQ(contrasenaDe(x.id).has_value(), c.enLlavero);

        // A password typed here is this machine's from then on.
        abrir(guardado(x.id));
        escribir("contrasena", QStringLiteral("nueva"));
        pulsar("guardar");
        EXPECT_TRUE(guardado(x.id).conContrasena);
        EXPECT_EQ(contrasenaDe(x.id), QStringLiteral("nueva"));
        abrir(guardado(x.id));
        EXPECT_EQ(w<QLineEdit>("contrasena")->placeholderText(), guardadaAqui);
        libreta().borrar(guardado(x.id));
    }
}

// --- Keys ---

class EditorLlaves : public Editor {
protected:
    // A new private key file in a folder of the test's; its fingerprint.
    QString llaveEnArchivo(const QString& nombre, const QString& conFrase = {}) {
        const std::optional<Keygen::Generada> g =
            Keygen::generar(QStringLiteral("ed25519"), QStringLiteral("prueba@editor"), conFrase);
        EXPECT_TRUE(g.has_value());
        if (!g) return {};
        carpeta.escribir(nombre, g->privada, 0600);
        archivoElegido = carpeta.archivo(nombre);
        return g->datos.huella;
    }
    apoyo::CarpetaTemporal carpeta;
};

TEST_F(EditorLlaves, ImportarEligeLaLlaveYGuardarAtaElServidorAElla) {
    REQUIERE_CAJA();
    Servidor x;
    x.host = QStringLiteral("llave.test");
    x.llave = QStringLiteral("~/.ssh/vieja");
    libreta().guardar(x);
    abrir(x);
    EXPECT_EQ(w<QLabel>("pistaLlave")->text(), QStringLiteral("La misma llave sirve para todos los servidores que quieras."));

    const QString huella = llaveEnArchivo(QStringLiteral("id_prueba"));
    pulsar("importar");
    ASSERT_EQ(libreta().llaves().size(), 1);
    const Llave k = libreta().llaves().constFirst();
    EXPECT_EQ(k.huella, huella);
    EXPECT_EQ(k.nombre, QStringLiteral("id_prueba"));
    EXPECT_TRUE(frasesPedidas.isEmpty());
    EXPECT_EQ(w<QComboBox>("llave")->currentText(), QStringLiteral("id_prueba"));
    EXPECT_EQ(w<QLabel>("pistaLlave")->text(), k.resumen());

    // The same key again: the one held is chosen, nothing is added.
    elegir("llave", QStringLiteral("Ninguna (agente o ~/.ssh)"));
    pulsar("importar");
    EXPECT_EQ(libreta().llaves().size(), 1);
    EXPECT_EQ(w<QComboBox>("llave")->currentText(), QStringLiteral("id_prueba"));

    pulsar("guardar");
    const Servidor s = guardado(x.id);
    EXPECT_EQ(s.llaveID, k.id);
    EXPECT_EQ(s.llave, QString());
    Llavero::borrar(textoUUID(k.id) + QStringLiteral(".llave"));
    Llavero::borrar(textoUUID(x.id) + QStringLiteral(".llave"));
}

TEST_F(EditorLlaves, LlaveCifradaPideSuFrase) {
    REQUIERE_CAJA();
    abrir(Servidor());
    llaveEnArchivo(QStringLiteral("cifrada"), QStringLiteral("frase secreta"));

    // Without its passphrase the key is taken unread, with no passphrase stored (ssh asks for
    // it in the terminal), and chosen; no alert.
    frase = std::nullopt;
    pulsar("importar");
    EXPECT_EQ(frasesPedidas, QStringList{QStringLiteral("Esa llave está cifrada")});
    EXPECT_EQ(avisos, QStringList());
    ASSERT_EQ(libreta().llaves().size(), 1);
    const Llave sinLeer = libreta().llaves().constFirst();
    EXPECT_TRUE(sinLeer.conFrase);
    EXPECT_TRUE(sinLeer.huella.isEmpty());
    EXPECT_EQ(Llavero::leerFrase(textoUUID(sinLeer.id)), std::nullopt);
    EXPECT_EQ(w<QComboBox>("llave")->currentText(), QStringLiteral("cifrada"));

    // A typed passphrase that does not open it is refused, and said so: the keyring did
    // nothing wrong.
    frase = QStringLiteral("equivocada");
    pulsar("importar");
    EXPECT_EQ(avisos, QStringList{QStringLiteral("Esa frase no abre la llave.")});
    EXPECT_EQ(libreta().llaves().size(), 1);

    // With its passphrase the same key is the same entry, now opened: it is never held twice.
    frase = QStringLiteral("frase secreta");
    pulsar("importar");
    ASSERT_EQ(libreta().llaves().size(), 1);
    const Llave k = libreta().llaves().constLast();
    EXPECT_EQ(k.id, sinLeer.id);
    EXPECT_TRUE(k.conFrase);
    EXPECT_FALSE(k.huella.isEmpty());
    EXPECT_EQ(Llavero::leerFrase(textoUUID(k.id)), QStringLiteral("frase secreta"));
    EXPECT_EQ(w<QComboBox>("llave")->currentText(), QStringLiteral("cifrada"));
    for (const Llave& x : libreta().llaves()) libreta().borrar(x);
}

TEST_F(EditorLlaves, ArchivosQueNoSonLlaveSeRechazan) {
    REQUIERE_CAJA();
    const QByteArray cabeza = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
    struct Caso {
        const char* nombre;
        QByteArray datos;
        QString aviso;
    } casos[] = {
        {"grande", cabeza + QByteArray(64000 - cabeza.size(), 'a'),
         QStringLiteral("Ese archivo no parece una llave privada (PEM/OpenSSH).")},
        {"binario", QByteArray("\xff\xfe PRIVATE KEY", 14), QStringLiteral("Ese archivo no parece una llave privada (PEM/OpenSSH).")},
        {"texto", "hola\n", QStringLiteral("Ese archivo no parece una llave privada (PEM/OpenSSH).")},
    };
    abrir(Servidor());
    for (const Caso& c : casos) {
        avisos.clear();
        carpeta.escribir(QString::fromLatin1(c.nombre), c.datos);
        archivoElegido = carpeta.archivo(QString::fromLatin1(c.nombre));
        pulsar("importar");
        EXPECT_EQ(avisos, QStringList{c.aviso}) << c.nombre;
        EXPECT_EQ(w<QComboBox>("llave")->currentIndex(), 0) << c.nombre;
    }
    // A folder, or nothing chosen, is passed over in silence.
    avisos.clear();
    archivoElegido = carpeta.ruta();
    pulsar("importar");
    archivoElegido = std::nullopt;
    pulsar("importar");
    EXPECT_TRUE(avisos.isEmpty());
    EXPECT_TRUE(libreta().llaves().isEmpty());

    // Under the limit and with the words, but nothing ssh-keygen can read: taken as a key
    // that waits for its passphrase, like any it cannot open.
    carpeta.escribir(QStringLiteral("casi"), cabeza + QByteArray(63999 - cabeza.size(), 'a'));
    archivoElegido = carpeta.archivo(QStringLiteral("casi"));
    pulsar("importar");
    EXPECT_TRUE(avisos.isEmpty());
    ASSERT_EQ(libreta().llaves().size(), 1);
    EXPECT_TRUE(libreta().llaves().constFirst().huella.isEmpty());
    for (const Llave& x : libreta().llaves()) libreta().borrar(x);
}

// --- Saved terminals ---

TEST_F(Editor, NuevaTerminalGuardaSusCamposYSeAbreEnUnaPestana) {
    Servidor t = Servidor::terminal(QString());
    t.carpeta.clear();
    t.sesionViva = false;
    abrir(t);
    EXPECT_EQ(w<QLabel>("titulo")->text(), QStringLiteral("Nueva terminal"));
    // A server's fields are not there.
    EXPECT_EQ(e->findChild<QLineEdit*>(QStringLiteral("host")), nullptr);

    const QString carpetaReal = b.tmp.ruta();
    carpetaElegida = carpetaReal;
    pulsar("elegirCarpeta");
    EXPECT_EQ(iniciosCarpeta, QStringList{QDir::homePath()});
    EXPECT_EQ(w<QLineEdit>("carpeta")->text(), Rutas::abreviarCasa(carpetaReal));
    // An empty name takes the folder's.
    EXPECT_EQ(w<QLineEdit>("nombre")->text(), QFileInfo(carpetaReal).fileName());
    escribir("nombre", QStringLiteral(" dev "));
    escribir("comando", QStringLiteral("echo hola"));
    escribir("shell", QStringLiteral(" /bin/sh "));
    w<QCheckBox>("alArrancar")->click();
    elegir("grupo", QStringLiteral("Nuevo grupo…"));
    escribir("grupoNuevo", QStringLiteral("Proyectos"));
    pulsar("guardar");

    const Servidor s = guardado(t.id);
    EXPECT_TRUE(s.esLocal);
    EXPECT_EQ(s.nombre, QStringLiteral("dev"));
    EXPECT_EQ(s.carpeta, Rutas::abreviarCasa(carpetaReal));
    EXPECT_EQ(s.comando, QStringLiteral("echo hola"));
    EXPECT_EQ(s.shell, QStringLiteral("/bin/sh"));
    EXPECT_TRUE(s.alArrancar);
    EXPECT_FALSE(s.sesionViva);
    EXPECT_EQ(s.grupo, QStringLiteral("Proyectos"));
    EXPECT_EQ(libreta().nombresDeGrupos(), QStringList{QStringLiteral("Proyectos")});

    // Saved, it opens at once.
    ASSERT_EQ(b.s().pestanas().size(), 1);
    EXPECT_EQ(b.s().pestanas().constFirst()->titulo(), QStringLiteral("dev"));
}

TEST_F(Editor, CarpetaElegidaNoTocaUnNombreEnBlancoYCancelarElPanelNoCambiaNada) {
    Servidor t = Servidor::terminal(QString());
    t.nombre = QStringLiteral("  ");
    t.carpeta = QStringLiteral("~/antes");
    abrir(t);
    carpetaElegida = std::nullopt;
    pulsar("elegirCarpeta");
    EXPECT_EQ(iniciosCarpeta, QStringList{Rutas::expandirTilde(QStringLiteral("~/antes"))});
    EXPECT_EQ(w<QLineEdit>("carpeta")->text(), QStringLiteral("~/antes"));
    carpetaElegida = b.tmp.ruta();
    pulsar("elegirCarpeta");
    EXPECT_EQ(w<QLineEdit>("nombre")->text(), QStringLiteral("  "));
}

TEST_F(Editor, ConvertirUnaPestanaPoneLaNuevaAntesYEditarNoAbreNada) {
    b.s().abrir(std::nullopt);
    Pestana* simple = b.s().pestanas().constFirst();
    b.s().fijarConvirtiendo(simple->id());

    Servidor t = Servidor::terminal(QString());
    t.nombre = QStringLiteral("convertida");
    abrir(t);
    pulsar("guardar");
    EXPECT_FALSE(b.s().convirtiendo());
    ASSERT_FALSE(b.s().pestanas().isEmpty());
    EXPECT_EQ(b.s().pestanas().constFirst()->titulo(), QStringLiteral("convertida"));
    EXPECT_EQ(b.s().activa(), b.s().pestanas().constFirst()->id());
    const qsizetype abiertas = b.s().pestanas().size();

    // Editing a stored terminal opens nothing and drops a pending conversion.
    b.s().fijarConvirtiendo(QUuid::createUuid());
    abrir(guardado(t.id));
    EXPECT_EQ(w<QLabel>("titulo")->text(), QStringLiteral("Editar terminal"));
    escribir("nombre", QStringLiteral("renombrada"));
    pulsar("guardar");
    EXPECT_EQ(b.s().pestanas().size(), abiertas);
    EXPECT_FALSE(b.s().convirtiendo());
    EXPECT_EQ(guardado(t.id).nombre, QStringLiteral("renombrada"));
    EXPECT_EQ(libreta().servidores().size(), 1);
}

TEST_F(Editor, AvisoDeSesionSegunTmux) {
    struct Caso {
        bool conTmux;
        bool viva;
        QString aviso;
    } casos[] = {
        {false, true, QStringLiteral("Esta copia de Pellmora no trae el multiplexor, así que la sesión no puede quedarse viva.")},
        {false, false, QStringLiteral("Esta copia de Pellmora no trae el multiplexor, así que la sesión no puede quedarse viva.")},
        {true, true, QStringLiteral("Lo que dejes corriendo sigue ahí al cerrar la pestaña y al salir de Pellmora. El comando "
                                    "solo corre la primera vez.")},
        {true, false, QStringLiteral("Apagado: cada vez que la abras empieza de cero y vuelve a correr el comando.")},
    };
    for (const Caso& c : casos) {
        Programas::fijar(QStringLiteral("tmux"), c.conTmux ? QString() : QStringLiteral("/nonexistent/tmux"));
        if (c.conTmux && !Tmux::ruta()) GTEST_SKIP() << "no tmux here";
        Servidor t = Servidor::terminal(QString());
        t.sesionViva = c.viva;
        abrir(t);
        EXPECT_EQ(w<QCheckBox>("sesionViva")->isEnabled(), c.conTmux);
        EXPECT_EQ(w<QLabel>("avisoSesion")->text(), c.aviso);
    }
    // The text follows the toggle.
    w<QCheckBox>("sesionViva")->click();
    EXPECT_EQ(w<QLabel>("avisoSesion")->text(),
              QStringLiteral("Lo que dejes corriendo sigue ahí al cerrar la pestaña y al salir de Pellmora. El comando solo "
                             "corre la primera vez."));
}

TEST_F(Editor, ApagarSesionVivaTerminaLaSesionDeTmux) {
    REQUIERE_CAJA();
    Programas::fijar(QStringLiteral("tmux"), QString());
    if (!Tmux::ruta()) GTEST_SKIP() << "no tmux here";
    Servidor t = Servidor::terminal(QString());
    t.nombre = QStringLiteral("viva");
    t.sesionViva = true;
    libreta().guardar(t);
    const QString sesion = Tmux::nombreSesion(t.id);
    const apoyo::Resultado r = apoyo::correr(*Tmux::ruta(), Tmux::base() << QStringLiteral("new-session") << QStringLiteral("-d")
                                                                          << QStringLiteral("-s") << sesion
                                                                          << QStringLiteral("sleep 600"));
    ASSERT_EQ(r.estado, 0) << r.errores.toStdString();
    ASSERT_TRUE(Tmux::viva(sesion));

    // Saving with keep-alive still on ends nothing.
    abrir(t);
    pulsar("guardar");
    EXPECT_TRUE(Tmux::viva(sesion));

    abrir(guardado(t.id));
    w<QCheckBox>("sesionViva")->click();
    pulsar("guardar");
    EXPECT_FALSE(Tmux::viva(sesion));
    EXPECT_FALSE(guardado(t.id).sesionViva);
    Tmux::matar(sesion);
}

// --- The main window's sheet ---

TEST_F(Editor, LaHojaRegistradaSeAbreSobreLaVentanaYAvisaAlCerrarse) {
    REQUIERE_CAJA();  // the app's shared session model
    EditorServidor::registrar();
    ASSERT_TRUE(Hojas::registradas().editor);
    QWidget ventana;
    ventana.resize(800, 600);
    ventana.show();
    int cerradas = 0;
    Hojas::registradas().editor(Servidor(), libreta(), &ventana, [&] { ++cerradas; });
    auto* hoja = ventana.findChild<EditorServidor*>();
    ASSERT_NE(hoja, nullptr);
    EXPECT_TRUE(hoja->isVisible());
    EXPECT_EQ(hoja->windowModality(), Qt::WindowModal);
    QPointer<EditorServidor> vigilada(hoja);
    QTest::mouseClick(hoja->findChild<QPushButton*>(QStringLiteral("cancelar")), Qt::LeftButton);
    EXPECT_EQ(cerradas, 1);
    EXPECT_TRUE(apoyo::esperar([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return vigilada.isNull();
    }));
}

}  // namespace

// The key's fingerprint is one line that keeps both its ends, with "…" where it gives way and
// the whole in its tooltip; at one and a half times the font the sheet grows to hold its
// fields and buttons.
TEST_F(EditorLlaves, TheFingerprintStaysWholeOrSaysItIsCutAndABiggerFontFits) {
    REQUIERE_CAJA();
    Servidor x;
    x.host = QStringLiteral("llave.test");
    libreta().guardar(x);
    abrir(x);
    llaveEnArchivo(QStringLiteral("id_prueba"));
    pulsar("importar");
    ASSERT_EQ(libreta().llaves().size(), 1);
    const Llave k = libreta().llaves().constFirst();
    QLabel* pista = w<QLabel>("pistaLlave");
    EXPECT_EQ(pista->text(), k.resumen());
    EXPECT_EQ(pista->toolTip(), k.resumen());
    for (const int ancho : {2000, 160}) {
        SCOPED_TRACE(ancho);
        pista->setFixedWidth(ancho);
        QStringList lineas = apoyo::lineasPintadas(pista);
        ASSERT_EQ(lineas.size(), 1) << lineas.join(QLatin1Char('|')).toStdString();
        if (ancho == 2000) {
            EXPECT_EQ(lineas[0], k.resumen());
        } else {
            EXPECT_TRUE(lineas[0].contains(QChar(0x2026))) << lineas[0].toStdString();
            EXPECT_TRUE(lineas[0].startsWith(k.resumen().left(3))) << lineas[0].toStdString();
            EXPECT_TRUE(lineas[0].endsWith(k.resumen().right(3))) << lineas[0].toStdString();
        }
    }
    e.reset();

    const QFont antes = QApplication::font();
    QFont grande = antes;
    if (antes.pointSizeF() > 0) grande.setPointSizeF(antes.pointSizeF() * 1.5);
    else grande.setPixelSize(int(antes.pixelSize() * 1.5));
    QApplication::setFont(grande);
    abrir(x);
    QApplication::processEvents();
    for (const char* nombre : {"guardar", "cancelar", "borrar", "importar", "administrar"}) {
        SCOPED_TRACE(nombre);
        QWidget* b = w(nombre);
        ASSERT_TRUE(b);
        EXPECT_TRUE(e->rect().contains(QRect(b->mapTo(e.get(), QPoint(0, 0)), b->size())));
        EXPECT_GE(b->width(), b->minimumSizeHint().width());
    }
    e.reset();
    QApplication::setFont(antes);
}
