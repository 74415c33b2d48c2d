// The keys manager with the real ssh-keygen and the real keyring.
#include "GestoresBanco.h"
#include "addressbook/Keygen.h"
#include "addressbook/Llavero.h"
#include "app/Hojas.h"
#include "editors/GenerarLlave.h"
#include "editors/GestorLlaves.h"
#include "platform/Programas.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QToolButton>

namespace {

// The passphrase holds spaces and a non-ASCII letter. Tests compare it back from the keyring
// exactly as written.
const QString kFrase = QStringLiteral("frase buena ñ");

// Keys made once for the whole file: generation is the slow part.
struct Juego {
    // abierta has no passphrase, cifrada is encrypted with kFrase, and otra is a second
    // unencrypted key used in the ~/.ssh search.
    Keygen::Generada abierta, cifrada, otra;
};
const Juego& juego() {
    // The function-local static is built on the first call only. If any generation fails, value()
    // throws std::bad_optional_access there.
    static const Juego j{Keygen::generar(QStringLiteral("ed25519"), QStringLiteral("abierta@equipo"), QString()).value(),
                         Keygen::generar(QStringLiteral("ed25519"), QStringLiteral("cifrada@equipo"), kFrase).value(),
                         Keygen::generar(QStringLiteral("ed25519"), QStringLiteral("otra@equipo"), QString()).value()};
    return j;
}

class GestorLlavesTest : public GestoresBanco {
protected:
    // The sheet goes first. Then the ssh-keygen override that GenerarFallidaDejaLaHojaAbierta sets
    // is cleared to an empty path, before the base teardown.
    void TearDown() override {
        hoja.reset();
        Programas::fijar(QStringLiteral("ssh-keygen"), QString());
        GestoresBanco::TearDown();
    }
    // Unlike the groups fixture, the sheet is built on demand, so a test can fill the library
    // first and then check what the sheet shows on opening.
    void mostrar() {
        hoja = std::make_unique<GestorLlaves>(*lib);
        hoja->show();
    }
    template <class T = QWidget>
    T* de(const QString& nombre) const {
        return hoja->findChild<T*>(nombre);
    }
    QListWidget* lista() const { return de<QListWidget>(QStringLiteral("lista")); }
    // Every row as "title | summary | usage | symbol".
    QStringList filas() const {
        QStringList r;
        for (int i = 0; i < lista()->count(); ++i) {
            QWidget* w = lista()->itemWidget(lista()->item(i));
            // With no keys the list holds one QLabel item widget instead of a row, and its text is
            // taken whole.
            if (auto* vacia = qobject_cast<QLabel*>(w)) {
                r << vacia->text();
                continue;
            }
            // The four parts are joined with " | ". The symbol is read from the label's "simbolo"
            // property, for example "key" for a readable key and "key.fill" for one that needs its
            // passphrase.
            r << QStringList{textos(w, QStringLiteral("titulo")).join(QString()),
                             textos(w, QStringLiteral("resumen")).join(QString()),
                             textos(w, QStringLiteral("uso")).join(QString()),
                             w->findChild<QLabel*>(QStringLiteral("simbolo"))->property("simbolo").toString()}
                     .join(QStringLiteral(" | "));
        }
        return r;
    }
    void elegirFila(int i) {
        QTest::mouseClick(lista()->viewport(), Qt::LeftButton, {}, lista()->visualItemRect(lista()->item(i)).center());
    }
    // What the footer shows: the visible buttons, "(off)" after disabled ones.
    QStringList pie() const {
        QStringList r;
        // The footer is read in a fixed order, and hidden buttons are left out. For an unread key
        // this gives "Copiar pública (off)", "Guardar .pub… (off)", "Frase…", "Borrar", "Listo".
        for (const char* n : {"copiar", "exportar", "frase", "borrar", "listo"}) {
            auto* b = de<QPushButton>(QString::fromLatin1(n));
            if (b->isVisible()) r << b->text() + (b->isEnabled() ? QString() : QStringLiteral(" (off)"));
        }
        return r;
    }
    // Drops local files on the list as a file manager would, then lets their imports run.
    void soltar(const QStringList& rutas, const std::function<bool()>& hecho) {
        // Both events refer to this mime data, and sendEvent delivers them synchronously, so it
        // outlives them on the stack.
        QMimeData datos;
        QList<QUrl> urls;
        for (const QString& r : rutas) urls << QUrl::fromLocalFile(r);
        datos.setUrls(urls);
        const QPoint p = lista()->viewport()->rect().center();
        // The drag-enter must be accepted and turns the sheet's sobre() state on. The drop that
        // follows turns it off again.
        QDragEnterEvent entra(p, Qt::CopyAction, &datos, Qt::LeftButton, {});
        QApplication::sendEvent(lista()->viewport(), &entra);
        EXPECT_TRUE(entra.isAccepted());
        EXPECT_TRUE(hoja->sobre());
        QDropEvent suelta(QPointF(p), Qt::CopyAction, &datos, Qt::LeftButton, {});
        QApplication::sendEvent(lista()->viewport(), &suelta);
        EXPECT_TRUE(suelta.isAccepted());
        EXPECT_FALSE(hoja->sobre());
        // Each file is imported on a later turn of the event loop.
        EXPECT_TRUE(apoyo::esperar(hecho)) << "alerts: " << avisos.join(QStringLiteral(" | ")).toStdString() << ", keys: " << lib->llaves().size();
    }
    QString archivo(const QString& nombre, const QByteArray& datos) {
        // The file is written with owner-only permissions, the way private key files are kept. A
        // failed write fails the test here.
        EXPECT_TRUE(tmp.escribir(nombre, datos, 0600));
        return tmp.archivo(nombre);
    }
    // nullopt cancels the passphrase prompt. An empty string accepts it with an empty field, which
    // the import treats differently from a wrong phrase.
    static void responderFrase(std::optional<QString> frase, QString* titulo = nullptr, QString* texto = nullptr) {
        apoyo::responder(QStringLiteral("pedirFrase"), [=](QWidget* d) {
            if (titulo) *titulo = d->findChild<QLabel*>(QStringLiteral("mensaje"))->text();
            if (texto) {
                auto* e = d->findChild<QLabel*>(QStringLiteral("explicacion"));
                *texto = e ? e->text() : QString();
            }
            if (frase) d->findChild<QLineEdit*>(QStringLiteral("frase"))->setText(*frase);
            pulsar(d, frase ? QStringLiteral("Aceptar") : QStringLiteral("Cancelar"));
        });
    }
    // Builds a key record without ssh-keygen. An empty fingerprint stands for an unread key, so
    // type and public key are left empty too.
    static Llave registro(const QString& nombre, const QString& comentario, const QString& huella, bool conFrase = false) {
        Llave k;
        k.nombre = nombre;
        k.comentario = comentario;
        k.tipo = huella.isEmpty() ? QString() : QStringLiteral("ED25519");
        k.huella = huella;
        k.publica = huella.isEmpty() ? QString() : QStringLiteral("ssh-ed25519 AAAA ") + comentario;
        k.conFrase = conFrase;
        return k;
    }
    // Saves a server that points at the key at once, so usage counts and "La usan" lists see it.
    Servidor usa(const QString& nombre, const Llave& k) {
        Servidor s;
        s.nombre = nombre;
        s.host = QStringLiteral("h");
        s.llaveID = k.id;
        lib->guardar(s);
        return s;
    }

    std::unique_ptr<GestorLlaves> hoja;
};

TEST_F(GestorLlavesTest, BibliotecaVacia) {
    mostrar();
    EXPECT_EQ(filas(), QStringList{"Todavía no hay llaves."});
    EXPECT_TRUE(de(QStringLiteral("vacio"))->isVisible());
    EXPECT_FALSE(de(QStringLiteral("detalle"))->isVisible());
    EXPECT_EQ(pie(), QStringList{"Listo"});
    EXPECT_EQ(hoja->seleccion(), std::nullopt);
}

TEST_F(GestorLlavesTest, FilasOrdenadasTitulosUsoYDetalle) {
    const Llave beta = registro("beta", "c1", "SHA256:bbbb");
    const Llave Alfa = registro("Alfa", "c2", "SHA256:aaaa");
    const Llave alfa = registro("alfa", "c3", QString(), true);
    // No name falls back to the comment as the title. With neither name nor comment, the title is
    // the fingerprint cut to 20 characters: "SHA256:" (7) plus 13 more gives
    // "SHA256:zyxwvutsrqpon".
    const Llave sinNombre = registro(QString(), "comentario", "SHA256:cccc");
    const Llave soloHuella = registro(QString(), QString(), "SHA256:zyxwvutsrqponmlkjihgfedcba");
    for (const Llave& k : {beta, Alfa, alfa, sinNombre, soloHuella}) lib->guardar(k);
    usa("uno", Alfa);
    usa("dos", beta);
    usa("tres", beta);
    mostrar();

    // "Alfa" sorts before "alfa". An unread key shows "sin leer (necesita su frase)" and the
    // filled symbol, and usage counts come from the servers saved above.
    EXPECT_EQ(filas(), QStringList({
                           "Alfa | ED25519 · SHA256:aaaa | 1 servidor | key",
                           "alfa | sin leer (necesita su frase) | sin usar | key.fill",
                           "beta | ED25519 · SHA256:bbbb | 2 servidores | key",
                           "comentario | ED25519 · SHA256:cccc | sin usar | key",
                           "SHA256:zyxwvutsrqpon | ED25519 · SHA256:zyxwvutsrqponmlkjihgfedcba | sin usar | key",
                       }));
    // The sheet starts on the first stored key, not the first row.
    EXPECT_EQ(hoja->seleccion(), beta.id);
    EXPECT_EQ(de<QLineEdit>(QStringLiteral("nombre"))->text(), QStringLiteral("beta"));
    EXPECT_EQ(de<QLabel>(QStringLiteral("usan"))->text(), QStringLiteral("La usan: dos, tres"));
    EXPECT_TRUE(de(QStringLiteral("resumenDetalle"))->isVisible());
    // The "cifrada" panel appears only for an unread key, as the check after selecting "alfa"
    // shows.
    EXPECT_FALSE(de(QStringLiteral("cifrada"))->isVisible());
    EXPECT_EQ(pie(), QStringList({"Copiar pública", "Guardar .pub…", "Borrar", "Listo"}));

    elegirFila(1);
    EXPECT_EQ(hoja->seleccion(), alfa.id);
    EXPECT_EQ(de<QLineEdit>(QStringLiteral("nombre"))->text(), QStringLiteral("alfa"));
    EXPECT_EQ(de<QLabel>(QStringLiteral("usan"))->text(), QStringLiteral("No la usa ningún servidor todavía."));
    EXPECT_TRUE(de(QStringLiteral("cifrada"))->isVisible());
    EXPECT_FALSE(de(QStringLiteral("publica"))->isVisible());
    // An unread key has no public part to copy or save, so those buttons are disabled and the
    // "Frase…" button appears.
    EXPECT_EQ(pie(), QStringList({"Copiar pública (off)", "Guardar .pub… (off)", "Frase…", "Borrar", "Listo"}));

    // A selected key deleted elsewhere leaves the empty state and a bare footer.
    lib->borrar(alfa);
    EXPECT_TRUE(de(QStringLiteral("vacio"))->isVisible());
    EXPECT_EQ(pie(), QStringList{"Listo"});
}

TEST_F(GestorLlavesTest, GenerarConYSinFrase) {
    REQUIERE_CAJA();
    mostrar();
    struct Caso {
        const char* nombre;
        QString nombreEscrito, comentario, frase;
        QString nombreGuardado;
    } casos[] = {
        {"sin frase, nombre con blancos", QStringLiteral("  \tmía  "), QStringLiteral("yo@equipo"), QString(),
         QStringLiteral("mía")},
        {"con frase, sin nombre", QStringLiteral("  "), QStringLiteral("otra @ equipo"), QStringLiteral(" s3creta "),
         QStringLiteral("otra @ equipo")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        const qsizetype antes = lib->llaves().size();
        QTest::mouseClick(de<QPushButton>(QStringLiteral("generar")), Qt::LeftButton);
        // generando() is true while the generation sheet is open over the manager.
        EXPECT_TRUE(hoja->generando());
        auto* gen = hoja->findChild<GenerarLlave*>();
        ASSERT_NE(gen, nullptr);
        ASSERT_TRUE(gen->isVisible());
        auto* tipo = gen->findChild<QComboBox*>(QStringLiteral("tipo"));
        EXPECT_EQ(tipo->currentText(), QStringLiteral("ed25519 (recomendada)"));
        EXPECT_EQ(gen->findChild<QLineEdit*>(QStringLiteral("comentario"))->text(), GenerarLlave::comentarioPorOmision());
        gen->findChild<QLineEdit*>(QStringLiteral("nombre"))->setText(c.nombreEscrito);
        gen->findChild<QLineEdit*>(QStringLiteral("comentario"))->setText(c.comentario);
        // keyClicks types the passphrase one key at a time, as a person would, rather than setting
        // the text.
        QTest::keyClicks(gen->findChild<QLineEdit*>(QStringLiteral("frase")), c.frase);
        QTest::mouseClick(gen->findChild<QPushButton*>(QStringLiteral("generar")), Qt::LeftButton);

        EXPECT_TRUE(avisos.isEmpty()) << avisos.join('|').toStdString();
        EXPECT_FALSE(hoja->generando());
        // generando() is already false after the click, but the generation sheet disappears from
        // the children only later.
        EXPECT_TRUE(apoyo::esperar([&] { return hoja->findChild<GenerarLlave*>() == nullptr; }));
        ASSERT_EQ(lib->llaves().size(), antes + 1);
        const Llave k = lib->llaves().last();
        EXPECT_EQ(k.nombre, c.nombreGuardado);
        EXPECT_EQ(k.comentario, c.comentario);
        EXPECT_EQ(k.tipo, QStringLiteral("ED25519"));
        EXPECT_TRUE(k.huella.startsWith(QStringLiteral("SHA256:")));
        EXPECT_EQ(k.conFrase, !c.frase.isEmpty());
        // The private bytes are read back from the keyring under the key's id plus ".llave".
        const std::optional<QByteArray> privada = Llavero::leerDatos(textoUUID(k.id) + QStringLiteral(".llave"));
        ASSERT_TRUE(privada);
        // With the right passphrase inspection opens the key, so cifrada is false. With an empty
        // passphrase, checked below, the stored key still reports encrypted.
        const auto vista = Keygen::inspeccionar(*privada, c.frase);
        ASSERT_TRUE(vista);
        EXPECT_FALSE(vista->cifrada);
        EXPECT_EQ(vista->huella, k.huella);
        // A passphrase goes into the keyring only when one was typed.
        EXPECT_EQ(Llavero::leerFrase(textoUUID(k.id)), c.frase.isEmpty() ? std::nullopt : std::optional(c.frase));
        if (!c.frase.isEmpty()) {
            EXPECT_TRUE(Keygen::inspeccionar(*privada, QString())->cifrada);
        }
    }
    // The generated key shows in the list; the generation sheet does not select it.
    EXPECT_EQ(filas().size(), 2);
}

TEST_F(GestorLlavesTest, GenerarFallidaDejaLaHojaAbierta) {
    REQUIERE_CAJA();
    // Pointing ssh-keygen at /bin/false makes every generation fail.
    Programas::fijar(QStringLiteral("ssh-keygen"), QStringLiteral("/bin/false"));
    mostrar();
    QTest::mouseClick(de<QPushButton>(QStringLiteral("generar")), Qt::LeftButton);
    auto* gen = hoja->findChild<GenerarLlave*>();
    ASSERT_NE(gen, nullptr);
    gen->findChild<QLineEdit*>(QStringLiteral("nombre"))->setText(QStringLiteral("intento"));
    // Index 1 is "RSA 4096", as the check further down confirms.
    gen->findChild<QComboBox*>(QStringLiteral("tipo"))->setCurrentIndex(1);
    // Return in the name field starts generation just as the button does.
    QTest::keyClick(gen->findChild<QLineEdit*>(QStringLiteral("nombre")), Qt::Key_Return);
    EXPECT_EQ(avisos, QStringList{"No pude generar la llave."});
    // After the failure the sheet stays open with its input intact and can be tried again.
    EXPECT_TRUE(gen->isVisible());
    EXPECT_FALSE(gen->trabajando());
    EXPECT_TRUE(gen->findChild<QPushButton*>(QStringLiteral("generar"))->isEnabled());
    EXPECT_EQ(gen->findChild<QLineEdit*>(QStringLiteral("nombre"))->text(), QStringLiteral("intento"));
    EXPECT_EQ(gen->findChild<QComboBox*>(QStringLiteral("tipo"))->currentText(), QStringLiteral("RSA 4096"));
    EXPECT_TRUE(lib->llaves().isEmpty());
    QTest::mouseClick(gen->findChild<QPushButton*>(QStringLiteral("cancelar")), Qt::LeftButton);
    EXPECT_FALSE(hoja->generando());
}

TEST_F(GestorLlavesTest, ArchivosSoltadosOAceptadosORechazados) {
    REQUIERE_CAJA();
    mostrar();
    const QString buena = archivo(QStringLiteral("id_buena"), juego().abierta.privada);
    soltar({buena}, [&] { return lib->llaves().size() == 1; });
    ASSERT_EQ(lib->llaves().size(), 1);
    const Llave k = lib->llaves().first();
    // A dropped key is named after its file.
    EXPECT_EQ(k.nombre, QStringLiteral("id_buena"));
    EXPECT_EQ(k.huella, juego().abierta.datos.huella);
    EXPECT_EQ(hoja->seleccion(), k.id);
    EXPECT_EQ(de<QLineEdit>(QStringLiteral("nombre"))->text(), QStringLiteral("id_buena"));
    EXPECT_TRUE(avisos.isEmpty());

    // The same key again: selected, not added, no alert.
    lista()->clearSelection();
    ASSERT_EQ(hoja->seleccion(), std::nullopt);
    soltar({archivo(QStringLiteral("otra_copia"), juego().abierta.privada)}, [&] { return hoja->seleccion() == k.id; });
    EXPECT_EQ(lib->llaves().size(), 1);
    EXPECT_EQ(hoja->seleccion(), k.id);
    EXPECT_TRUE(avisos.isEmpty());

    // tope is 63999 bytes starting with the 11-byte "PRIVATE KEY" marker and is accepted. grande
    // adds one byte, making 64000, and is refused.
    QByteArray tope(63999, 'x');
    tope.replace(0, 11, "PRIVATE KEY");
    QByteArray grande = tope + 'x';
    // The marker followed by bytes that are not valid text is refused as well.
    QByteArray binaria = "PRIVATE KEY \xff\xfe";
    // 63999 bytes pass the file test and go on to ssh-keygen, which cannot open them: it is
    // taken for an encrypted key and its passphrase asked for; cancelled, it is kept unread.
    QString titulo;
    responderFrase(std::nullopt, &titulo);
    // Alerts arrive in drop order. Only "justa" is imported, so the library ends with 2 keys: it
    // and id_buena.
    soltar({archivo(QStringLiteral("grande"), grande), archivo(QStringLiteral("id_buena.pub"), juego().abierta.datos.publica.toUtf8()),
            archivo(QStringLiteral("binaria"), binaria), tmp.archivo(QStringLiteral("no-existe")),
            archivo(QStringLiteral("justa"), tope)},
           [&] { return avisos.size() == 4 && lib->llaves().size() == 2; });
    EXPECT_EQ(avisos, QStringList({
                          "grande no parece una llave privada (PEM/OpenSSH).",
                          "id_buena.pub no parece una llave privada (PEM/OpenSSH).",
                          "binaria no parece una llave privada (PEM/OpenSSH).",
                          "no-existe no parece una llave privada (PEM/OpenSSH).",
                      }));
    EXPECT_EQ(titulo, QStringLiteral("Esa llave está cifrada"));
    ASSERT_EQ(lib->llaves().size(), 2);
    EXPECT_EQ(lib->llaves().last().nombre, QStringLiteral("justa"));
    // Cancelling the prompt keeps "justa" as an unread record with an empty fingerprint.
    EXPECT_TRUE(lib->llaves().last().huella.isEmpty());
}

TEST_F(GestorLlavesTest, LlaveCifradaYSuFrase) {
    REQUIERE_CAJA();
    mostrar();
    const QString ruta = archivo(QStringLiteral("id_cifrada"), juego().cifrada.privada);

    // Imported with its passphrase: readable at once.
    QString titulo, texto;
    responderFrase(kFrase, &titulo, &texto);
    soltar({ruta}, [&] { return lib->llaves().size() == 1; });
    EXPECT_EQ(avisos, QStringList());
    EXPECT_EQ(titulo, QStringLiteral("Esa llave está cifrada"));
    EXPECT_EQ(texto, QStringLiteral("Escribe su frase para guardarla en el Llavero y no tener que teclearla al "
                                    "conectar. Puedes dejarlo vacío."));
    ASSERT_EQ(lib->llaves().size(), 1);
    EXPECT_EQ(lib->llaves().first().huella, juego().cifrada.datos.huella);
    // The fingerprint is read and the passphrase saved under the key's id.
    EXPECT_TRUE(lib->llaves().first().conFrase);
    EXPECT_EQ(Llavero::leerFrase(textoUUID(lib->llaves().first().id)), kFrase);
    // Deleted so the next drop imports the file again rather than matching an existing key.
    lib->borrar(lib->llaves().first());

    // Cancelled or left empty ("Puedes dejarlo vacío"): taken unread, without a passphrase,
    // which ssh then asks for in the terminal. No alert, least of all one about the keyring.
    for (const std::optional<QString>& frase : {std::optional<QString>(), std::optional<QString>(QString())}) {
        responderFrase(frase);
        soltar({ruta}, [&] { return lib->llaves().size() == 1; });
        EXPECT_EQ(avisos, QStringList());
        ASSERT_EQ(lib->llaves().size(), 1);
        const Llave sinLeer = lib->llaves().first();
        EXPECT_TRUE(sinLeer.conFrase);
        EXPECT_TRUE(sinLeer.huella.isEmpty());
        EXPECT_EQ(Llavero::leerFrase(textoUUID(sinLeer.id)), std::nullopt);
        // A new import is selected whether or not it could be read.
        EXPECT_EQ(hoja->seleccion(), sinLeer.id);
        EXPECT_EQ(filas(), QStringList{"id_cifrada | sin leer (necesita su frase) | sin usar | key.fill"});
        lib->borrar(sinLeer);
    }

    // Only a passphrase that was typed and does not open the key is refused.
    responderFrase(QStringLiteral("mala"));
    // The loop waits for the alert, because with a wrong phrase no key appears to wait for.
    soltar({ruta}, [&] { return !avisos.isEmpty(); });
    EXPECT_EQ(avisos, QStringList{"Esa frase no abre la llave."});
    // A wrong typed passphrase refuses the whole import, not just the reading.
    EXPECT_TRUE(lib->llaves().isEmpty());
    avisos.clear();

    // A record whose passphrase is not on this device yet (it came from another one): unread
    // until its passphrase is saved here.
    Llave k;
    k.nombre = QStringLiteral("id_cifrada");
    k.conFrase = true;
    // The private bytes go into the keyring under the record's id before the record is saved, with
    // no passphrase stored and no fingerprint.
    ASSERT_TRUE(Llavero::guardarDatos(textoUUID(k.id) + QStringLiteral(".llave"), juego().cifrada.privada));
    lib->guardar(k);
    // The sheet is rebuilt so the record is shown as it is when the sheet opens.
    hoja.reset();
    mostrar();
    EXPECT_EQ(filas(), QStringList{"id_cifrada | sin leer (necesita su frase) | sin usar | key.fill"});
    EXPECT_TRUE(de(QStringLiteral("cifrada"))->isVisible());

    responderFrase(QStringLiteral("mala"), &titulo);
    // The "cifrada" panel's button prompts with the key's name in the title.
    QTest::mouseClick(de<QPushButton>(QStringLiteral("guardarFrase")), Qt::LeftButton);
    EXPECT_EQ(titulo, QStringLiteral("Frase de id_cifrada"));
    EXPECT_EQ(avisos, QStringList{"Esa frase no abre la llave."});
    // A wrong phrase leaves the key unread and stores nothing in the keyring.
    EXPECT_TRUE(lib->llaves().first().huella.isEmpty());
    EXPECT_EQ(Llavero::leerFrase(textoUUID(k.id)), std::nullopt);

    responderFrase(std::nullopt);
    // The footer's "Frase…" button, cancelled, changes nothing.
    QTest::mouseClick(de<QPushButton>(QStringLiteral("frase")), Qt::LeftButton);
    EXPECT_TRUE(lib->llaves().first().huella.isEmpty());

    responderFrase(kFrase);
    // The right phrase reads the key, filling fingerprint, public key and comment from the key
    // itself.
    QTest::mouseClick(de<QPushButton>(QStringLiteral("frase")), Qt::LeftButton);
    EXPECT_EQ(lib->llaves().first().huella, juego().cifrada.datos.huella);
    EXPECT_EQ(lib->llaves().first().publica, juego().cifrada.datos.publica);
    EXPECT_EQ(lib->llaves().first().comentario, QStringLiteral("cifrada@equipo"));
    EXPECT_EQ(Llavero::leerFrase(textoUUID(k.id)), kFrase);
    EXPECT_TRUE(de(QStringLiteral("publica"))->isVisible());
    // The only alert is still the one from the wrong phrase.
    EXPECT_EQ(avisos.size(), 1);

    // A key long enough to wrap shows its first three lines whole.
    auto* publica = de<QPlainTextEdit>(QStringLiteral("publica"));
    ASSERT_NE(publica, nullptr);
    // The 600-character body forces the text to wrap over several lines.
    publica->setPlainText(QStringLiteral("ssh-rsa ") + QString(600, QLatin1Char('A')) + QStringLiteral(" comentario"));
    // processEvents lets the editor lay out the new text before its lines are counted.
    QApplication::processEvents();
    const QTextBlock bloque = publica->document()->firstBlock();
    ASSERT_GE(bloque.layout()->lineCount(), 3);
    QTextCursor tercera(bloque);
    // Puts the cursor at the start of the third wrapped line. Its rectangle ending inside the
    // viewport shows the editor is tall enough for three lines.
    tercera.setPosition(bloque.position() + bloque.layout()->lineAt(2).textStart());
    EXPECT_LE(publica->cursorRect(tercera).bottom(), publica->viewport()->height());
}

TEST_F(GestorLlavesTest, PegarDesdeElPortapapeles) {
    REQUIERE_CAJA();
    mostrar();
    // The menu is answered first, then what its entry asks.
    auto pegar = [&](const std::function<void()>& luego = {}) {
        apoyo::elegirDelMenu(QStringLiteral("menuMas"), QStringLiteral("Pegar desde el portapapeles"));
        if (luego) luego();
        QTest::mouseClick(de<QToolButton>(QStringLiteral("mas")), Qt::LeftButton);
    };
    // The clipboard holds the unencrypted private key as text.
    QGuiApplication::clipboard()->setText(QString::fromUtf8(juego().abierta.privada));
    // Cancelling the name prompt imports nothing and raises no alert.
    pegar([] { cancelarNombre(); });
    EXPECT_TRUE(lib->llaves().isEmpty());
    EXPECT_TRUE(avisos.isEmpty());

    QString mensaje, inicial = QStringLiteral("x");
    pegar([&] { responderNombre(QStringLiteral(" pegada "), &mensaje, &inicial); });
    EXPECT_EQ(mensaje, QStringLiteral("Nombre de la llave"));
    EXPECT_EQ(inicial, QString());
    ASSERT_EQ(lib->llaves().size(), 1);
    // The padded name is stored trimmed.
    EXPECT_EQ(lib->llaves().first().nombre, QStringLiteral("pegada"));
    EXPECT_EQ(hoja->seleccion(), lib->llaves().first().id);

    QGuiApplication::clipboard()->setText(QStringLiteral("hola"));
    pegar();
    // Text that is not a private key raises an alert.
    EXPECT_EQ(avisos, QStringList{"En el portapapeles no hay una llave privada."});
}

TEST_F(GestorLlavesTest, BorrarUnaLlaveQueUsaUnServidorLoDiceEnSingular) {
    REQUIERE_CAJA();
    // Imported straight into the library, so the sheet opens with the key already selected.
    const std::optional<Llave> k = lib->importarLlave(juego().abierta.privada, QStringLiteral("sola"), QString());
    ASSERT_TRUE(k);
    usa(QStringLiteral("uno"), *k);
    mostrar();
    QString informativo;
    confirmar(QStringLiteral("Cancelar"), nullptr, &informativo);
    QTest::mouseClick(de<QPushButton>(QStringLiteral("borrar")), Qt::LeftButton);
    // The informative text is in the singular for one server and names it.
    EXPECT_EQ(informativo, QStringLiteral("La usa 1 servidor (uno). Se quedará sin llave."));
    EXPECT_EQ(lib->llaves().size(), 1);
}

TEST_F(GestorLlavesTest, BorrarUnaLlaveQueUsanServidores) {
    REQUIERE_CAJA();
    const std::optional<Llave> k = lib->importarLlave(juego().abierta.privada, QStringLiteral("mía"), QString());
    ASSERT_TRUE(k);
    const Servidor uno = usa(QStringLiteral("uno"), *k);
    const Servidor dos = usa(QStringLiteral("dos"), *k);
    mostrar();
    QString mensaje, informativo;
    confirmar(QStringLiteral("Cancelar"), &mensaje, &informativo);
    QTest::mouseClick(de<QPushButton>(QStringLiteral("borrar")), Qt::LeftButton);
    EXPECT_EQ(mensaje, QStringLiteral("¿Borrar la llave mía?"));
    // For two servers it turns plural and lists both names in order.
    EXPECT_EQ(informativo, QStringLiteral("La usan 2 servidores (uno, dos). Se quedarán sin llave."));
    EXPECT_EQ(lib->llaves().size(), 1);
    EXPECT_EQ(hoja->seleccion(), k->id);

    confirmar(QStringLiteral("Borrar"));
    QTest::mouseClick(de<QPushButton>(QStringLiteral("borrar")), Qt::LeftButton);
    EXPECT_TRUE(lib->llaves().isEmpty());
    // The servers remain but no longer point to any key.
    for (const Servidor& s : lib->servidores()) EXPECT_EQ(s.llaveID, std::nullopt) << s.nombre.toStdString();
    // Deleting the key also removes its private bytes from the keyring.
    EXPECT_EQ(Llavero::leerDatos(textoUUID(k->id) + QStringLiteral(".llave")), std::nullopt);
    EXPECT_EQ(hoja->seleccion(), std::nullopt);
    EXPECT_EQ(filas(), QStringList{"Todavía no hay llaves."});

    // One that no server uses, from its row's menu.
    const std::optional<Llave> otra = lib->importarLlave(juego().abierta.privada, QStringLiteral("sola"), QString());
    apoyo::elegirDelMenu(QStringLiteral("menuLlave"), QStringLiteral("Borrar"));
    confirmar(QStringLiteral("Borrar"), &mensaje, &informativo);
    menuEnFila(lista(), QStringLiteral("sola"));
    // A key no server uses gets a shorter informative text.
    EXPECT_EQ(informativo, QStringLiteral("Se borra del Llavero."));
    EXPECT_TRUE(lib->llaves().isEmpty());
}

TEST_F(GestorLlavesTest, RenombrarCopiarYExportar) {
    REQUIERE_CAJA();
    const std::optional<Llave> k = lib->importarLlave(juego().abierta.privada, QStringLiteral("mía"), QString());
    ASSERT_TRUE(k);
    mostrar();
    auto* nombre = de<QLineEdit>(QStringLiteral("nombre"));

    // Return in the name field renames, also to the empty name, and keeps the sheet open.
    nombre->clear();
    // Return renames even to an empty name. The row title then falls back to the key's comment.
    QTest::keyClick(nombre, Qt::Key_Return);
    EXPECT_EQ(lib->llaves().first().nombre, QString());
    EXPECT_TRUE(hoja->isVisible());
    EXPECT_EQ(filas().value(0).section(QStringLiteral(" | "), 0, 0), QStringLiteral("abierta@equipo"));
    // The rename button trims surrounding whitespace, tab included.
    nombre->setText(QStringLiteral("  nueva\t"));
    QTest::mouseClick(de<QPushButton>(QStringLiteral("renombrar")), Qt::LeftButton);
    EXPECT_EQ(lib->llaves().first().nombre, QStringLiteral("nueva"));

    // The menu's rename ignores an empty answer.
    QString inicial;
    apoyo::elegirDelMenu(QStringLiteral("menuLlave"), QStringLiteral("Renombrar…"));
    // The menu prompt is prefilled with the current name, and a blank answer leaves the name
    // unchanged.
    responderNombre(QStringLiteral("  "), nullptr, &inicial);
    menuEnFila(lista(), QStringLiteral("nueva"));
    EXPECT_EQ(inicial, QStringLiteral("nueva"));
    EXPECT_EQ(lib->llaves().first().nombre, QStringLiteral("nueva"));
    apoyo::elegirDelMenu(QStringLiteral("menuLlave"), QStringLiteral("Renombrar…"));
    responderNombre(QStringLiteral("otra"));
    menuEnFila(lista(), QStringLiteral("nueva"));
    EXPECT_EQ(lib->llaves().first().nombre, QStringLiteral("otra"));

    // The public key is copied as plain text alone.
    QGuiApplication::clipboard()->setText(QStringLiteral("antes"));
    QTest::mouseClick(de<QPushButton>(QStringLiteral("copiar")), Qt::LeftButton);
    const QMimeData* copiado = QGuiApplication::clipboard()->mimeData();
    EXPECT_EQ(copiado->text(), k->publica);
    // The copied data carries no KDE password-manager hint format.
    EXPECT_FALSE(copiado->hasFormat(QStringLiteral("x-kde-passwordManagerHint")));

    // Export of a key without a name suggests "llave.pub".
    nombre->clear();
    QTest::keyClick(nombre, Qt::Key_Return);
    const QString destino = tmp.archivo(QStringLiteral("llave.pub"));
    QString sugerido;
    apoyo::responder(QStringLiteral("panelExportar"), [&](QWidget* w) {
        auto* panel = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(panel, nullptr);
        // The suggestion is read from the file the dialog has preselected.
        sugerido = QFileInfo(panel->selectedFiles().value(0)).fileName();
        // Into the test's folder under the suggested name.
        panel->setDirectory(tmp.ruta());
        // accept is called through QDialog, where it is public; virtual dispatch still reaches
        // QFileDialog's override.
        static_cast<QDialog*>(panel)->accept();
    });
    QTest::mouseClick(de<QPushButton>(QStringLiteral("exportar")), Qt::LeftButton);
    EXPECT_EQ(sugerido, QStringLiteral("llave.pub"));
    QFile f(destino);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The exported file holds the public key followed by a newline.
    EXPECT_EQ(f.readAll(), (k->publica + QLatin1Char('\n')).toUtf8());
}

TEST_F(GestorLlavesTest, PanelDeImportarYBusquedaEnSSH) {
    REQUIERE_CAJA();
    // The search reads the real home folder, so the test writes its two keys there and removes
    // them at the end.
    const QString ssh = QDir::home().filePath(QStringLiteral(".ssh"));
    QDir().mkpath(ssh);
    const QString propia = ssh + QStringLiteral("/id_gestor_prueba");
    const QString cifrada = ssh + QStringLiteral("/id_gestor_cifrada");  // taken without its passphrase
    for (const auto& [ruta, datos] : {std::pair{propia, juego().otra.privada}, std::pair{cifrada, juego().cifrada.privada}}) {
        QFile f(ruta);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(datos);
    }
    mostrar();
    QString carpeta;
    apoyo::responder(QStringLiteral("panelImportar"), [&](QWidget* w) {
        auto* panel = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(panel, nullptr);
        // Records the folder the import dialog opened in, expected to be ~/.ssh.
        carpeta = panel->directory().absolutePath();
        panel->setDirectory(tmp.ruta());
        // Typed into the name field, as a person would.
        auto* campo = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(campo, nullptr);
        campo->setText(QStringLiteral("id_panel"));
        static_cast<QDialog*>(panel)->accept();
    });
    // The file is written before the click, because the dialog answer runs during it.
    archivo(QStringLiteral("id_panel"), juego().abierta.privada);
    QTest::mouseClick(de<QPushButton>(QStringLiteral("importar")), Qt::LeftButton);
    EXPECT_EQ(carpeta, QDir(ssh).absolutePath());
    ASSERT_EQ(lib->llaves().size(), 1);
    EXPECT_EQ(lib->llaves().first().nombre, QStringLiteral("id_panel"));

    auto buscar = [&] {
        apoyo::elegirDelMenu(QStringLiteral("menuMas"), QStringLiteral("Buscar en ~/.ssh"));
        QTest::mouseClick(de<QToolButton>(QStringLiteral("mas")), Qt::LeftButton);
    };
    buscar();
    ASSERT_EQ(avisos.size(), 1);
    // The count agrees with its words: "Importada 1 llave", "Importadas 3 llaves".
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^Importadas? (\\d+) llaves? de ~/\\.ssh$")).match(avisos.first());
    ASSERT_TRUE(m.hasMatch()) << avisos.first().toStdString();
    const int n = m.captured(1).toInt();
    EXPECT_EQ(avisos.first(), n == 1 ? QStringLiteral("Importada 1 llave de ~/.ssh")
                                     : QStringLiteral("Importadas %1 llaves de ~/.ssh").arg(n));
    QStringList halladas;
    for (const Llave& k : lib->llaves())
        if (k.nombre.startsWith(QStringLiteral("id_gestor_"))) halladas << k.nombre + (k.huella.isEmpty() ? " sin leer" : "");
    halladas.sort();
    EXPECT_EQ(halladas, (QStringList{"id_gestor_cifrada sin leer", "id_gestor_prueba"}));
    buscar();
    // A second search adds nothing new and reports so.
    EXPECT_EQ(avisos.value(1), QStringLiteral("No encontré llaves nuevas en ~/.ssh"));
    QFile::remove(propia);
    QFile::remove(cifrada);
}

TEST_F(GestorLlavesTest, LaVentanaLoAbreComoHoja) {
    ASSERT_TRUE(Hojas::registradas().llaves);
    QWidget ventana;
    ventana.show();
    bool cerrada = false;
    Hojas::registradas().llaves(*lib, &ventana, [&] { cerrada = true; });
    auto* abierta = ventana.findChild<GestorLlaves*>();
    ASSERT_NE(abierta, nullptr);
    // The registry opens the manager modal to its window.
    EXPECT_EQ(abierta->windowModality(), Qt::WindowModal);
    // "Listo" answers Return.
    QTest::keyClick(abierta, Qt::Key_Return);
    EXPECT_TRUE(cerrada);
}

}  // namespace
