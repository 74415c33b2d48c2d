#include "capture/Reporte.h"

#include <QGuiApplication>
#include <QScreen>

#include <cerrno>
#include <cmath>
#include <unistd.h>

namespace Reporte {

void di(const QString& linea) {
    const QByteArray datos = linea.toUtf8() + '\n';
    const char* p = datos.constData();
    qsizetype falta = datos.size();
    // A pipe may take a long line in parts; only a signal or a short write repeats.
    while (falta > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, size_t(falta));
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += n;
        falta -= n;
    }
}

QString booleano(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }

namespace {

QString entreComillas(const QString& t) {
    QString s = QStringLiteral("\"");
    for (const QChar c : t) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'\\': s += QStringLiteral("\\\\"); break;
        case u'"': s += QStringLiteral("\\\""); break;
        case u'\'': s += QStringLiteral("\\'"); break;
        case u'\n': s += QStringLiteral("\\n"); break;
        case u'\r': s += QStringLiteral("\\r"); break;
        case u'\t': s += QStringLiteral("\\t"); break;
        case u'\0': s += QStringLiteral("\\0"); break;
        default:
            if (u < 0x20 || u == 0x7f)
                s += QStringLiteral("\\u{%1}").arg(int(u), 2, 16, QLatin1Char('0'));
            else
                s += c;
        }
    }
    return s + u'"';
}

}  // namespace

QString lista(const QStringList& textos) {
    QStringList partes;
    partes.reserve(textos.size());
    for (const QString& t : textos) partes << entreComillas(t);
    return u'[' + partes.join(QStringLiteral(", ")) + u']';
}

QString decimal(double v) {
    if (std::isnan(v)) return QStringLiteral("nan");
    if (std::isinf(v)) return v < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    // Qt drops the sign of a negative zero; the written form keeps it, as reading back does.
    if (v == 0) return std::signbit(v) ? QStringLiteral("-0.0") : QStringLiteral("0.0");
    QString s = QString::number(v, 'g', QLocale::FloatingPointShortest);
    if (!s.contains(u'.') && !s.contains(u'e')) s += QStringLiteral(".0");
    return s;
}

QString rectangulo(const QRectF& r) {
    return QStringLiteral("(%1, %2, %3, %4)")
        .arg(decimal(r.x()), decimal(r.y()), decimal(r.width()), decimal(r.height()));
}

QString punto(const QPointF& p) { return QStringLiteral("(%1, %2)").arg(decimal(p.x()), decimal(p.y())); }

QString puntoPantalla(const QPointF& global, const QRectF& primeraPantalla) {
    // Qt's global y already grows downwards; what is left of the flip is measuring it from
    // the first screen's top edge.
    const auto entero = [](double v) { return qint64(std::trunc(v)); };
    return QStringLiteral("%1 %2").arg(entero(global.x())).arg(entero(global.y() - primeraPantalla.top()));
}

QString puntoPantalla(const QPointF& global) {
    const QList<QScreen*> pantallas = QGuiApplication::screens();
    return puntoPantalla(global, pantallas.isEmpty() ? QRectF() : QRectF(pantallas.first()->geometry()));
}

}  // namespace Reporte
