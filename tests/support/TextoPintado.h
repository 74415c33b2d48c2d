#pragma once
// The texts a widget really paints, as its paint code hands them to the painter: after the
// layout has given it its size and after any shortening to fit ("Servidor de prue…"). A test
// that reads a label's text() sees what was set; this sees what a person reads.
#include <QList>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace apoyo {

struct Pintado {
    QString texto;
    QPointF donde;  // the text's baseline origin, in the rendered widget's coordinates
    qreal ancho = 0;
};

// A paint device that draws nothing and notes every text drawn on it.
class LienzoDeTextos : public QPaintDevice {
public:
    explicit LienzoDeTextos(QSize tam) : tam_(tam) {}
    QPaintEngine* paintEngine() const override { return &motor_; }
    const QList<Pintado>& textos() const { return motor_.textos; }

protected:
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
        case PdmWidth: return tam_.width();
        case PdmHeight: return tam_.height();
        case PdmWidthMM: return tam_.width() * 254 / 960;
        case PdmHeightMM: return tam_.height() * 254 / 960;
        case PdmNumColors: return 0x7fffffff;
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
        default: return 0;
        }
    }

private:
    struct Motor : QPaintEngine {
        Motor() : QPaintEngine(AllFeatures) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState& s) override {
            if (s.state() & DirtyTransform) transformacion = s.transform();
        }
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawRects(const QRectF*, int) override {}
        void drawRects(const QRect*, int) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
        void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
        void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override {}
        void drawTextItem(const QPointF& p, const QTextItem& item) override {
            textos.append({item.text(), transformacion.map(p), item.width()});
        }
        Type type() const override { return User; }
        QTransform transformacion;
        QList<Pintado> textos;
    };
    QSize tam_;
    mutable Motor motor_;
};

// Everything `w` and its visible children paint, in painting order. A text laid out in
// several runs (a change of script or font) comes as several pieces: join them by position
// when that matters.
inline QList<Pintado> textosPintados(QWidget* w) {
    LienzoDeTextos lienzo(w->size());
    w->render(&lienzo, QPoint(), QRegion(), QWidget::DrawChildren);
    return lienzo.textos();
}

// The texts painted inside `w`: a run that goes on where the one before it ended, on its
// baseline, is joined to it; texts drawn apart (the cells of a row) stay apart.
inline QStringList lineasPintadas(QWidget* w) {
    QStringList r;
    QPointF fin(-1e9, -1e9);
    for (const Pintado& p : textosPintados(w)) {
        if (!r.isEmpty() && qAbs(p.donde.y() - fin.y()) < 0.5 && qAbs(p.donde.x() - fin.x()) < 1.0) r.last() += p.texto;
        else r << p.texto;
        fin = QPointF(p.donde.x() + p.ancho, p.donde.y());
    }
    return r;
}

}  // namespace apoyo
