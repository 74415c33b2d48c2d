#pragma once
// Two views side by side with a thin divider the user drags to share the width. The share
// belongs to the owner: the split reads it and writes it back through the two functions.
#include <QWidget>
#include <functional>
#include <optional>

class DivisorH : public QWidget {
    Q_OBJECT
public:
    DivisorH(std::function<double()> leer, std::function<void(double)> escribir, QWidget* padre = nullptr);

    // Takes ownership; the previous content of that side is deleted.
    void fijarIzquierda(QWidget* w);
    void fijarDerecha(QWidget* w);
    QWidget* izquierda() const { return izquierda_; }
    QWidget* derecha() const { return derecha_; }
    // The area that takes the drags (named "divisor").
    QWidget* asa() const { return asa_; }

    // A drag moved dx points from where it began; the fraction it started from is kept
    // until terminar(), so the result hangs only on the start and the whole movement.
    void arrastrar(double dx);
    void terminar();
    std::optional<double> inicio() const { return inicio_; }

    static constexpr int kMinimoIzquierda = 260;
    static constexpr int kAnchoAsa = 9;
    static constexpr double kMinimo = 0.2;
    static constexpr double kMaximo = 0.8;

    void colocar();

protected:
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    int anchoIzquierda() const;

    std::function<double()> leer_;
    std::function<void(double)> escribir_;
    std::optional<double> inicio_;
    QWidget* izquierda_ = nullptr;
    QWidget* derecha_ = nullptr;
    QWidget* asa_ = nullptr;
    std::optional<double> xPresion_;
};
