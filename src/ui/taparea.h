#pragma once

#include <QWidget>
#include <functional>

namespace turnero::ui {

class Dispatcher;

// An invisible rectangle over a drawn button. It draws nothing, not even while pressed, and calls its
// handler when a tap starts and ends inside it.
class TapArea final : public QWidget
{
    Q_OBJECT
public:
    TapArea(Dispatcher& dispatcher, const QString& name, const QRect& pixels, std::function<void()> handler,
            QWidget* parent);
    Q_DISABLE_COPY_MOVE(TapArea)

protected:
    void paintEvent(QPaintEvent*) override {}
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Dispatcher& m_dispatcher;
    std::function<void()> m_handler;
    bool m_pressed = false;
};

} // namespace turnero::ui
