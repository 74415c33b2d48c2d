#include "editors/Globo.h"

#include "platform/Composicion.h"

#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace Globo {
namespace {

QPointer<QWidget>& registro() {
    static QPointer<QWidget> panel;
    return panel;
}

// What the balloon shows, drawn on a transparent window. Its fades go through an opacity
// effect on it rather than the window's own opacity, which not every window system offers.
class Contenido : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath forma;
        forma.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
        // A thin translucent fill stands in for the blurred material behind it.
        p.fillPath(forma, QColor(40, 40, 44, 215));
        p.setPen(QPen(QColor(255, 255, 255, 31), 1));
        p.drawPath(forma);
    }
};

class Panel : public QWidget {
public:
    Panel(const QString& texto, const QString& subtitulo)
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowDoesNotAcceptFocus | Qt::BypassWindowManagerHint) {
        setObjectName(QStringLiteral("globo"));
        setAttribute(Qt::WA_ShowWithoutActivating);
        // Rounded and fading over what lies under it only where the window system blends
        // windows; on a plain X server its transparent pixels would show stale screen contents.
        if (Composicion::activa()) {
            setAttribute(Qt::WA_TranslucentBackground);
        } else {
            QPalette fondo = palette();
            fondo.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
            setPalette(fondo);
            setAutoFillBackground(true);
        }
        setAttribute(Qt::WA_DeleteOnClose);
        setFocusPolicy(Qt::NoFocus);

        auto* fuera = new QVBoxLayout(this);
        fuera->setContentsMargins(0, 0, 0, 0);
        auto* contenido = new Contenido(this);
        fuera->addWidget(contenido);
        alfa = new QGraphicsOpacityEffect(contenido);
        alfa->setOpacity(0);
        contenido->setGraphicsEffect(alfa);

        auto* capa = new QVBoxLayout(contenido);
        capa->setContentsMargins(22, 16, 22, 16);
        capa->setSpacing(4);
        auto* principal = new QLabel(texto, contenido);
        principal->setObjectName(QStringLiteral("texto"));
        QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        f.setPointSizeF(20);
        f.setWeight(QFont::DemiBold);
        principal->setFont(f);
        principal->setTextInteractionFlags(Qt::TextSelectableByMouse);
        principal->setFocusPolicy(Qt::NoFocus);
        principal->setAlignment(Qt::AlignCenter);
        capa->addWidget(principal, 0, Qt::AlignHCenter);
        auto* pie = new QLabel(subtitulo, contenido);
        pie->setObjectName(QStringLiteral("subtitulo"));
        QFont fp = pie->font();
        fp.setPointSizeF(fp.pointSizeF() * 0.85);
        pie->setFont(fp);
        QPalette p = pie->palette();
        p.setColor(QPalette::WindowText, QColor(255, 255, 255, 150));
        pie->setPalette(p);
        capa->addWidget(pie, 0, Qt::AlignHCenter);
        adjustSize();
    }

    QGraphicsOpacityEffect* alfa = nullptr;
};

void desvanecer(Panel* panel, double hasta, int ms, std::function<void()> alTerminar = {}) {
    auto* a = new QPropertyAnimation(panel->alfa, "opacity", panel);
    a->setDuration(ms);
    a->setStartValue(panel->alfa->opacity());
    a->setEndValue(hasta);
    if (alTerminar) QObject::connect(a, &QPropertyAnimation::finished, panel, std::move(alTerminar));
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace

void mostrar(const QString& texto, const QString& subtitulo) {
    if (QWidget* previo = registro()) previo->close();

    auto* panel = new Panel(texto, subtitulo);
    if (QScreen* pantalla = QGuiApplication::primaryScreen()) {
        const QRect area = pantalla->availableGeometry();
        panel->move(area.x() + (area.width() - panel->width()) / 2, area.top() + 60);
    } else {
        panel->move(0, 0);
    }
    panel->show();
    desvanecer(panel, 1, kEntradaMs);
    registro() = panel;

    QPointer<Panel> este(panel);
    QTimer::singleShot(kVisibleMs, Qt::PreciseTimer, panel, [este] {
        if (!este || registro() != este) return;
        desvanecer(este, 0, kSalidaMs, [este] {
            if (!este) return;
            // Closing clears the record by itself (the panel is deleted), and only when it
            // still records this balloon.
            este->close();
        });
    });
}

QWidget* actual() { return registro(); }

}  // namespace Globo
