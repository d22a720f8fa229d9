#pragma once

#include <QWidget>
#include <functional>

namespace turnero::ui {

class Dispatcher;

// An invisible rectangle over a drawn button. It draws nothing, not even while pressed, and calls its
// handler when a tap starts and ends inside it. It keeps its designed rectangle (pixels of the 1280 x 800
// design); the screen places it on the display.
class TapArea final : public QWidget
{
    Q_OBJECT
public:
    TapArea(Dispatcher& dispatcher, const QString& name, const QRect& designed, std::function<void()> handler,
            QWidget* parent);
    Q_DISABLE_COPY_MOVE(TapArea)

    const QRect& designed() const { return m_designed; }

protected:
    void paintEvent(QPaintEvent*) override {}
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Dispatcher& m_dispatcher;
    std::function<void()> m_handler;
    QRect m_designed;
    bool m_pressed = false;
};

} // namespace turnero::ui
