// The dispatch of drops and transfer buttons: which transfer runs for each pair of source
// and target pane, one after the other.
#include "transfer/Transferencias.h"

#include "addressbook/Depuracion.h"
#include "addressbook/Modelos.h"
#include "platform/Comillas.h"
#include "platform/Rutas.h"
#include "platform/Texto.h"
#include "transfer/Motivo.h"
#include "transfer/NavegadorLocal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QPointer>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace Transferencias {
namespace {

using Paso = std::function<void(Hecho)>;

// Each step gets a continuation that starts the remaining steps, so a step begins only after the
// one before calls its Hecho. fin runs once the list is empty, at once if it was empty from the
// start. A step that never calls its continuation stops the rest and fin.
void enSerie(QList<Paso> pasos, Hecho fin) {
    if (pasos.isEmpty()) {
        if (fin) fin();
        return;
    }
    Paso p = pasos.takeFirst();
    p([pasos = std::move(pasos), fin = std::move(fin)]() mutable { enSerie(std::move(pasos), std::move(fin)); });
}

// "/a/b" gives "/a". Both "/a" (slash at 0) and "a" (no slash, -1) give "/".
QString carpetaDe(const QString& ruta) {
    const QString limpia = QDir::cleanPath(ruta);
    const qsizetype barra = limpia.lastIndexOf(QLatin1Char('/'));
    if (barra <= 0) return QStringLiteral("/");
    return limpia.left(barra);
}

// With no slash lastIndexOf is -1, so mid(0) returns the whole cleaned path; "/" gives an empty
// name.
QString ultimo(const QString& ruta) {
    const QString limpia = QDir::cleanPath(ruta);
    return limpia.mid(limpia.lastIndexOf(QLatin1Char('/')) + 1);
}

// One Remoto per dragged element, in order, named by the last component of its path.
QList<Remoto> entradas(const Arrastre::Carga& c) {
    QList<Remoto> r;
    for (const Arrastre::Elemento& e : c.elementos) {
        Remoto x;
        x.nombre = ultimo(e.ruta);
        x.ruta = e.ruta;
        x.esDir = e.dir;
        r << x;
    }
    return r;
}

QString falla(const QString& nombre, int err) {
    return Texto::rellenar(Texto::t("No pude copiar «%@»: %@"), {nombre, QString::fromLocal8Bit(std::strerror(err))});
}

// Copies without following links. A symlink is recreated with the same target, a folder is created
// and filled, and a regular file is copied; any other kind fails with ENOTSUP. Returns the first
// error met, or nullopt.
std::optional<QString> copiarArbol(const QByteArray& de, const QByteArray& a, const QString& nombre) {
    struct stat st{};
    if (::lstat(de.constData(), &st) != 0) return falla(nombre, errno);
    if (S_ISLNK(st.st_mode)) {
        QByteArray destino(4096, 0);
        const ssize_t n = ::readlink(de.constData(), destino.data(), size_t(destino.size()));
        if (n < 0) return falla(nombre, errno);
        // readlink writes no terminating null, so the zeroed buffer is cut to the n bytes it
        // returned.
        destino.truncate(n);
        if (::symlink(destino.constData(), a.constData()) != 0) return falla(nombre, errno);
        return std::nullopt;
    }
    if (S_ISDIR(st.st_mode)) {
        // S_IRWXU is added so the owner can fill the new folder even when the source is read-only.
        // The source's own bits are set once the children are in.
        if (::mkdir(a.constData(), (st.st_mode & 07777) | S_IRWXU) != 0) return falla(nombre, errno);
        QDir dir(QFile::decodeName(de));
        std::optional<QString> primera;
        // A failing child does not stop its siblings; only the first message is kept.
        for (const QString& hijo : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            auto e = copiarArbol(de + '/' + QFile::encodeName(hijo), a + '/' + QFile::encodeName(hijo), nombre);
            if (e && !primera) primera = e;
        }
        ::chmod(a.constData(), st.st_mode & 07777);
        return primera;
    }
    if (!S_ISREG(st.st_mode)) return falla(nombre, ENOTSUP);
    struct stat existe{};
    // An entry already at the target, even a dangling link, makes the copy fail with EEXIST rather
    // than be overwritten.
    if (::lstat(a.constData(), &existe) == 0) return falla(nombre, EEXIST);
    QFile origen(QFile::decodeName(de));
    if (!origen.copy(QFile::decodeName(a))) return Texto::rellenar(Texto::t("No pude copiar «%@»: %@"), {nombre, origen.errorString()});
    return std::nullopt;
}

}  // namespace

// Refuses a folder copied into itself and any destination that already exists, then copies the
// tree.
std::optional<QString> copiarLocal(const QString& origen, const QString& destino) {
    const QString nombre = ultimo(origen);
    const QFileInfo fi(origen);
    if (fi.isDir() && !fi.isSymLink()) {
        // Copying a folder below itself would copy the copy again and again.
        const QString raiz = fi.canonicalFilePath();
        // Empty when the destination's parent does not resolve, and then the check is skipped.
        // With raiz /h/docs and destino /h/docs/sub/docs, padre is /h/docs/sub and matches. The
        // added '/' keeps /h/docs2 from matching.
        const QString padre = QFileInfo(carpetaDe(destino)).canonicalFilePath();
        if (!padre.isEmpty() && (padre == raiz || padre.startsWith(raiz + QLatin1Char('/'))))
            return Texto::rellenar(Texto::t("No puedo copiar la carpeta «%@» dentro de sí misma."), {nombre});
    }
    struct stat st{};
    // lstat, so a dangling symlink at the destination also counts as taken.
    if (::lstat(QFile::encodeName(destino).constData(), &st) == 0) return falla(nombre, EEXIST);
    return copiarArbol(QFile::encodeName(origen), QFile::encodeName(destino), nombre);
}

// Names present in carpeta, in the order given. A symlink counts by itself, whether or not its
// target exists.
QStringList existentes(const QString& carpeta, const QStringList& nombres) {
    QStringList r;
    for (const QString& n : nombres) {
        struct stat st{};
        if (::lstat(QFile::encodeName(QDir(carpeta).filePath(n)).constData(), &st) == 0) r << n;
    }
    return r;
}

// Each name is prefixed with "./" so one starting with '-' is never read as an option. The -e or
// -L test counts dangling links too. For names a and b where only b exists, the loop prints "1".
QString ordenExistentes(const QString& carpeta, const QStringList& nombres) {
    // The answer is the place of each name in the list, never a name: a name may hold a line
    // break, and nothing the server prints can name an item that was not asked about.
    QStringList rutas;
    for (const QString& n : nombres) rutas << Comillas::shell(QStringLiteral("./") + n);
    return QStringLiteral("cd ") + Comillas::shell(Comillas::noOpcion(carpeta)) +
           QStringLiteral(" && { i=0; for n in ") + rutas.join(QLatin1Char(' ')) +
           QStringLiteral("; do if [ -e \"$n\" ] || [ -L \"$n\" ]; then echo \"$i\"; fi; i=$((i+1)); done; }");
}

void existentesRemotos(ClienteSFTP& cliente, const QStringList& nombres, std::function<void(const QStringList&)> fin,
                       Hecho alCancelar) {
    // An empty list answers at once, without contacting the server.
    if (nombres.isEmpty()) {
        fin({});
        return;
    }
    // When trasConfirmar returns false this call stops. The lambda given to it repeats the whole
    // call, and alCancelar is handed over for the other outcome.
    if (!cliente.trasConfirmar([c = &cliente, nombres, fin, alCancelar] { existentesRemotos(*c, nombres, fin, alCancelar); },
                               alCancelar))
        return;
    cliente.procesoSSH(cliente.comandoSSH(ordenExistentes(cliente.ruta(), nombres)),
                       [nombres, fin = std::move(fin)](const ClienteSFTP::Corrida& c) {
                           QStringList r;
                           // A failed run leaves r empty, so no name is reported as existing.
                           if (c.ok())
                               for (const QString& linea : c.salida.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                                   bool ok = false;
                                   const int i = linea.trimmed().toInt(&ok);
                                   // Lines that are not numbers, or are out of range for nombres,
                                   // are dropped.
                                   if (ok && i >= 0 && i < nombres.size()) r << nombres[i];
                               }
                           r.removeDuplicates();
                           fin(r);
                       });
}

// Rutas::aLaPapelera returns a non-empty value on success. Otherwise motivo carries the reason
// that Motivo turns into text.
std::optional<QString> aLaPapelera(const QString& ruta) {
    int motivo = 0;
    if (!Rutas::aLaPapelera(ruta, &motivo).isEmpty()) return std::nullopt;
    return Texto::rellenar(Texto::t("No pude mover «%@» a la papelera: %@"),
                           {Remoto::visible(ultimo(ruta)), Motivo::dePapelera(motivo, ultimo(ruta))});
}

// A Preguntar that ignores the clashes and always answers replace.
Reemplazo siempreReemplazar(const QStringList&, bool) { return Reemplazo::reemplazar; }

// Finds which names already exist in the target: on the server through remoto, otherwise in
// carpeta. Then it calls seguir(omitir, reemplazar). With no clash it goes on without asking. With
// no preguntar the answer is cancel, so only hecho runs.
void revisar(ClienteSFTP* remoto, const QString& carpeta, const QStringList& nombres, const Preguntar& preguntar,
             Seguir seguir, Hecho hecho) {
    auto decidir = [preguntar, seguir, hecho, remoto = remoto != nullptr](const QStringList& choques) {
        if (choques.isEmpty()) return seguir({}, {});
        const QSet<QString> nombres(choques.begin(), choques.end());
        // Replace and omit apply to every clashing name at once; there is no per-name answer.
        switch (preguntar ? preguntar(choques, remoto) : Reemplazo::cancelar) {
        case Reemplazo::reemplazar:
            return seguir({}, nombres);
        case Reemplazo::omitir:
            return seguir(nombres, {});
        case Reemplazo::cancelar:
            if (hecho) hecho();
            return;
        }
    };
    if (remoto) existentesRemotos(*remoto, nombres, decidir, hecho);
    else decidir(existentes(carpeta, nombres));
}

namespace {

// One transfer of a dispatch: the names its items take in the target, and how it runs with
// the items that are left once the question has been answered.
struct Tarea {
    QStringList nombres;
    // Receives indices into nombres for the items not skipped, plus the names to replace, and must
    // call Hecho when done.
    std::function<void(const QList<int>& quedan, const QSet<QString>& reemplazar, Hecho)> correr;
};

template <typename T>
QList<T> elegidos(const QList<T>& todos, const QList<int>& quedan) {
    QList<T> r;
    for (int i : quedan) r << todos[i];
    return r;
}

// Gathers the names of all tasks without duplicates, keeping first-seen order, so one question
// covers the whole dispatch. Then each task runs in turn with only the items not skipped. hecho
// serves both as the end of the series and as the cancel path.
void correrTareas(QList<Tarea> tareas, ClienteSFTP* remoto, const QString& carpeta, const Preguntar& preguntar,
                  Hecho hecho) {
    QStringList nombres;
    QSet<QString> vistos;
    for (const Tarea& t : tareas)
        for (const QString& n : t.nombres)
            if (!vistos.contains(n)) {
                vistos.insert(n);
                nombres << n;
            }
    revisar(remoto, carpeta, nombres, preguntar, [tareas, hecho](const QSet<QString>& omitir, const QSet<QString>& reemplazar) {
        QList<Paso> pasos;
        for (const Tarea& t : tareas) {
            QList<int> quedan;
            for (int i = 0; i < t.nombres.size(); ++i)
                if (!omitir.contains(t.nombres[i])) quedan << i;
            // A task whose items were all skipped is left out instead of run with nothing.
            if (quedan.isEmpty()) continue;
            pasos << [t, quedan, reemplazar](Hecho h) { t.correr(quedan, reemplazar, h); };
        }
        enSerie(pasos, hecho);
    }, hecho);
}

}  // namespace

void ejecutar(const QList<Arrastre::Carga>& cargas, const QList<QUrl>& urls, const Destino& en,
              const QList<ClienteSFTP*>& clientes, NavegadorLocal* /*local*/, const Preguntar& preguntar, Hecho hecho) {
    if (Depuracion::activa()) {
        QStringList partes;
        for (const Arrastre::Carga& c : cargas) {
            QStringList rutas;
            for (const auto& e : c.elementos) rutas << e.ruta;
            partes << c.origen + QLatin1Char(':') + Arrastre::lista(rutas);
        }
        Depuracion::marca(QStringLiteral("transferir: cargas=") + Arrastre::lista(partes) + QStringLiteral(" urls=") +
                          QString::number(urls.size()));
    }

    // A one-row drag of a row inside a wider selection moves the whole selection.
    QList<Arrastre::Carga> unicas;
    QSet<QString> vistas;
    // Taken by value so its elements can be swapped for the full selection below.
    for (Arrastre::Carga c : cargas) {
        if (c.elementos.size() == 1) {
            const auto it = Arrastre::selecciones().constFind(c.origen);
            // The stored selection replaces the single row only when it has at least two rows and
            // contains that row's path.
            if (it != Arrastre::selecciones().constEnd() && it->size() >= 2) {
                const QString ruta = c.elementos.first().ruta;
                if (std::any_of(it->cbegin(), it->cend(), [&](const Arrastre::Elemento& e) { return e.ruta == ruta; }))
                    c.elementos = *it;
            }
        }
        QStringList rutas;
        for (const auto& e : c.elementos) rutas << e.ruta;
        // Identical loads, such as the same drag offered by several providers, are run only once.
        const QString clave = c.origen + rutas.join(QLatin1Char('|'));
        if (vistas.contains(clave)) continue;
        vistas.insert(clave);
        unicas << c;
    }

    // Matches a load's origin to a connected client by server id; an unknown origin yields null
    // and that load is dropped below.
    auto fuente = [clientes](const QString& origen) -> ClienteSFTP* {
        for (ClienteSFTP* c : clientes)
            if (c && textoUUID(c->servidor().id) == origen) return c;
        return nullptr;
    };
    auto nombresDe = [](const auto& lista, auto ruta) {
        QStringList r;
        for (const auto& x : lista) r << ultimo(ruta(x));
        return r;
    };

    QList<Tarea> tareas;
    if (std::holds_alternative<ClienteSFTP*>(en)) {
        // A QPointer, so steps run later can see a client that has since been destroyed and just
        // call h to keep the series going.
        QPointer<ClienteSFTP> destino = std::get<ClienteSFTP*>(en);
        if (!destino) {
            if (hecho) hecho();
            return;
        }
        const QString propio = textoUUID(destino->servidor().id);
        auto subida = [destino](const QList<QUrl>& locales) {
            return [destino, locales](const QList<int>& quedan, const QSet<QString>&, Hecho h) {
                if (destino) subir(*destino, elegidos(locales, quedan), h);
                else h();
            };
        };
        auto rutaUrl = [](const QUrl& u) { return u.toLocalFile(); };
        // Dropped URLs form the first task, ahead of every pane load.
        if (!urls.isEmpty()) tareas << Tarea{nombresDe(urls, rutaUrl), subida(urls)};
        for (const Arrastre::Carga& c : unicas) {
            if (c.origen == QStringLiteral("local")) {
                QList<QUrl> locales;
                for (const auto& e : c.elementos) locales << QUrl::fromLocalFile(e.ruta);
                tareas << Tarea{nombresDe(locales, rutaUrl), subida(locales)};
            } else if (c.origen == propio) {
                continue;  // the same server: nothing to copy
            } else if (QPointer<ClienteSFTP> origen = fuente(c.origen)) {
                const QList<Remoto> es = entradas(c);
                QStringList nombres;
                for (const Remoto& r : es) nombres << r.nombre;
                tareas << Tarea{nombres, [origen, destino, es](const QList<int>& quedan, const QSet<QString>&, Hecho h) {
                                    if (origen && destino) copiar(*origen, elegidos(es, quedan), *destino, h);
                                    else h();
                                }};
            }
        }
        // The remote check runs in the client's own folder, so no local folder is passed.
        correrTareas(tareas, destino, QString(), preguntar, hecho);
        return;
    }

    QPointer<NavegadorLocal> destino = std::get<NavegadorLocal*>(en);
    if (!destino) {
        if (hecho) hecho();
        return;
    }
    const QString carpeta = QDir::cleanPath(destino->ruta().toLocalFile());
    // Shared by every copy of copiarA, so the failure seen last is still known once all tasks end.
    auto ultimaFalla = std::make_shared<std::optional<QString>>();
    // Copies within this machine. An item the answer said to replace goes to the Trash first;
    // any other that stands in the way (one an item of this same batch put there) makes the
    // copy fail.
    auto copiarA = [destino, carpeta, ultimaFalla](const QString& ruta, const QSet<QString>& reemplazar) {
        if (!destino) return;
        const QString hacia = QDir(carpeta).filePath(ultimo(ruta));
        std::optional<QString> f;
        struct stat st{};
        // Goes to the Trash only if something is really there; if that fails, f is set and the
        // copy is not tried.
        if (reemplazar.contains(ultimo(ruta)) && ::lstat(QFile::encodeName(hacia).constData(), &st) == 0) f = aLaPapelera(hacia);
        if (!f) f = copiarLocal(ruta, hacia);
        if (f) {
            *ultimaFalla = f;
            destino->fijarError(f);
        }
    };
    // Items already in the target folder stay where they are and are asked about by no one.
    auto copias = [carpeta, copiarA](const QStringList& rutas) {
        QStringList fuera;
        for (const QString& r : rutas)
            if (carpetaDe(r) != carpeta) fuera << r;
        QStringList nombres;
        for (const QString& r : fuera) nombres << ultimo(r);
        return Tarea{nombres, [copiarA, fuera](const QList<int>& quedan, const QSet<QString>& reemplazar, Hecho h) {
                         // Each name is replaced once: a second item of that name finds the first.
                         QSet<QString> quedanPorReemplazar = reemplazar;
                         for (const QString& r : elegidos(fuera, quedan)) {
                             copiarA(r, quedanPorReemplazar);
                             // With two items named "a" and reemplazar {"a"}, the first trashes
                             // the old "a" and copies. The second no longer finds "a" in the set,
                             // meets the first copy and fails with EEXIST.
                             quedanPorReemplazar.remove(ultimo(r));
                         }
                         h();
                     }};
    };
    for (const Arrastre::Carga& c : unicas) {
        if (c.origen == QStringLiteral("local")) {
            QStringList rutas;
            for (const auto& e : c.elementos) rutas << e.ruta;
            tareas << copias(rutas);
        } else if (QPointer<ClienteSFTP> origen = fuente(c.origen)) {
            const QList<Remoto> es = entradas(c);
            QStringList nombres;
            for (const Remoto& r : es) nombres << r.nombre;
            tareas << Tarea{nombres, [origen, destino, es](const QList<int>& quedan, const QSet<QString>&, Hecho h) {
                                if (origen && destino) bajar(*origen, elegidos(es, quedan), destino->ruta(), false, h);
                                else h();
                            }};
        }
    }
    // Here dropped URLs run after the pane loads, the reverse of the remote case.
    if (!urls.isEmpty()) {
        QStringList rutas;
        for (const QUrl& u : urls) rutas << u.toLocalFile();
        tareas << copias(rutas);
    }
    // Reloading the pane ends the dispatch; without a pane, hecho is called directly.
    correrTareas(tareas, nullptr, carpeta, preguntar, [destino, ultimaFalla, hecho] {
        // A failed copy stays visible over a reload that went well.
        if (destino) return destino->recargarTras(*ultimaFalla, hecho);
        if (hecho) hecho();
    });
}

// Reads loads and URLs from every provider, logs them when debugging is on, and hands everything
// to ejecutar.
void soltar(const QList<const QMimeData*>& proveedores, const Destino& en, const QList<ClienteSFTP*>& clientes,
            NavegadorLocal* local, const Preguntar& preguntar, Hecho hecho) {
    if (Depuracion::activa()) {
        QStringList tipos;
        for (const QMimeData* m : proveedores) tipos << (m ? Arrastre::lista(m->formats()) : QStringLiteral("[]"));
        Depuracion::marca(QStringLiteral("soltar: ") + QString::number(proveedores.size()) + QStringLiteral(" items, tipos=[") +
                          tipos.join(QStringLiteral(", ")) + QLatin1Char(']'));
    }
    const QList<Arrastre::Carga> cargas = Arrastre::cargas(proveedores);
    const QList<QUrl> urls = Arrastre::urls(proveedores);
    if (Depuracion::activa()) {
        QStringList resumen;
        for (const Arrastre::Carga& c : cargas) resumen << c.origen + QLatin1Char(':') + QString::number(c.elementos.size());
        Depuracion::marca(QStringLiteral("soltar: cargas=") + Arrastre::lista(resumen) + QStringLiteral(" urls=") +
                          QString::number(urls.size()));
    }
    ejecutar(cargas, urls, en, clientes, local, preguntar, std::move(hecho));
}

}  // namespace Transferencias
