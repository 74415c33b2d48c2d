#include "sessions/Cierre.h"

#include "platform/Preferencias.h"
#include "platform/Dialogos.h"
#include "platform/Texto.h"
#include "sessions/Pestana.h"
#include "transfer/Lote.h"
#include "transfer/Transferencias.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace Cierre {

QString EnMarcha::texto() const {
    QStringList partes = programas + copias;
    if (conexiones > 0) partes << Texto::tn("%n conexiones abiertas", conexiones);
    return partes.join(QStringLiteral(", "));
}

namespace {

// A start-up command is a line of the user's: a long one is named by its start.
constexpr int kLargoComando = 40;

QString comandoCorto(QString comando) {
    comando = comando.simplified();
    if (comando.size() <= kLargoComando) return comando;
    comando.truncate(kLargoComando);
    if (comando.back().isHighSurrogate()) comando.chop(1);
    return comando + QStringLiteral("…");
}

QString lote(const Lote& l, const QString& pestana) {
    const bool bajada = l.sentido() == Lote::Sentido::bajada;
    if (!l.copiaDe().isEmpty())
        return Texto::rellenar(Texto::t("copia de %@ a %@ en «%@»"), {Texto::visible(l.copiaDe()), Texto::visible(bajada ? l.destino() : l.servidor()), pestana});
    return Texto::rellenar(bajada ? Texto::t("bajada de %@ en «%@»") : Texto::t("subida a %@ en «%@»"), {Texto::visible(l.servidor()), pestana});
}

}  // namespace

EnMarcha enMarcha(const QList<Pestana*>& pestanas) {
    EnMarcha r;
    for (const Pestana* p : pestanas) {
        if (!p) continue;
        const QString titulo = Texto::visible(p->titulo());
        if (const std::optional<QString> programa = p->programaAlFrente())
            r.programas << Texto::rellenar(Texto::t("%@ en «%@»"), {*programa, titulo});
        else if (const std::optional<QString> comando = p->comandoEnMarcha())
            r.programas << Texto::rellenar(Texto::t("comando «%@» en «%@»"), {comandoCorto(*comando), titulo});
        else if (p->conexionViva())
            ++r.conexiones;
        // A direct copy between the tab's panes has no batch to run on in: it ends with them.
        for (const Transferencias::CopiaDirecta* c : p->copiasDirectas())
            r.copias << Texto::rellenar(Texto::t("copia de %@ a %@ en «%@»"), {Texto::visible(c->deTitulo()), Texto::visible(c->aTitulo()), titulo});
        // Nor does a batch: a card left behind nowhere would be one nobody can follow or stop.
        for (const Lote* l : p->lotesEnMarcha()) r.copias << lote(*l, titulo);
    }
    return r;
}

bool confirmar(QWidget* padre, Preferencias* preferencias, const QList<Pestana*>& pestanas, const QString& pregunta,
               bool salir) {
    if (preferencias && !preferencias->booleano(QString::fromLatin1(kClave), true)) return true;
    const EnMarcha trabajo = enMarcha(pestanas);
    if (trabajo.vacio()) return true;

    QMessageBox m(padre ? padre->window() : Dialogos::padre());
    Dialogos::comoDialogo(&m);
    m.setObjectName(QStringLiteral("preguntaCerrar"));
    m.setIcon(QMessageBox::Warning);
    m.setText(pregunta);
    // What ends is one thing or several ("2 conexiones abiertas" are several).
    const int cuantos = trabajo.cuantos();
    m.setInformativeText(Texto::rellenar(salir ? Texto::tn("Sigue en marcha: %@. Al salir se terminan.", cuantos)
                                               : Texto::tn("Sigue en marcha: %@. Al cerrar se terminan.", cuantos),
                                         {trabajo.texto()}));
    QPushButton* cerrar = m.addButton(salir ? Texto::t("Salir") : Texto::t("Cerrar"), QMessageBox::DestructiveRole);
    QPushButton* cancelar = m.addButton(Texto::t("Cancelar"), QMessageBox::RejectRole);
    cerrar->setObjectName(QStringLiteral("cerrar"));
    cancelar->setObjectName(QStringLiteral("cancelar"));
    // Return keeps the work: closing takes a click on "Cerrar".
    m.setDefaultButton(cancelar);
    m.setEscapeButton(cancelar);
    auto* casilla = new QCheckBox(Texto::t("No volver a preguntar"));
    casilla->setObjectName(QStringLiteral("noVolverAPreguntar"));
    m.setCheckBox(casilla);
    m.exec();
    if (m.clickedButton() != cerrar) return false;
    if (casilla->isChecked() && preferencias) preferencias->fijar(QString::fromLatin1(kClave), false);
    return true;
}

}  // namespace Cierre
