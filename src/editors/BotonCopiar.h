#pragma once
// The small copy button next to a field. It asks for the value at each click, so it always
// copies what the field holds now; a secret goes on the clipboard marked so that clipboard
// managers do not keep it. After a copy it shows a green check mark for 1.2 s.
#include <QString>
#include <QToolButton>
#include <functional>

class BotonCopiar : public QToolButton {
    Q_OBJECT
public:
    BotonCopiar(bool secreto, std::function<QString()> valor, QWidget* padre = nullptr);

    bool copiado() const { return copiado_; }

    static constexpr int kMarcaMs = 1200;

Q_SIGNALS:
    // An empty value: the system beep, nothing copied.
    void rechazado();

private:
    void pulsado();
    void pintar();

    bool secreto_;
    std::function<QString()> valor_;
    bool copiado_ = false;
};
