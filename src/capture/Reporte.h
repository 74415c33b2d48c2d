#pragma once
// Report lines of capture mode: what scenarios see, written to standard error for the
// scripts that drive the app. Each line leaves in one write so that lines from timers that
// fire close together never interleave, and nothing goes through a buffer that a quit could
// drop. Values have one written form each, so scripts can parse the lines.
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

namespace Reporte {

// Writes the text followed by one line feed to standard error, in one write.
void di(const QString& linea);

QString booleano(bool v);
// A list of texts between brackets, each quoted with its awkward characters escaped.
QString lista(const QStringList& textos);
// The shortest decimal that reads back to the same value, with at least one digit after the point.
QString decimal(double v);
QString rectangulo(const QRectF& r);
QString punto(const QPointF& p);
// A position on screen as an outside mouse driver takes it: whole numbers, y measured down
// from the top edge of the first screen, "x y".
QString puntoPantalla(const QPointF& global, const QRectF& primeraPantalla);
// The same against the system's first screen.
QString puntoPantalla(const QPointF& global);

}  // namespace Reporte
