#include "taparea.h"

#include "dispatcher.h"

#include <QMouseEvent>

namespace turnero::ui {

TapArea::TapArea(Dispatcher& dispatcher, const QString& name, const QRect& designed,
                 std::function<void()> handler, QWidget* parent)
    : QWidget(parent), m_dispatcher(dispatcher), m_handler(std::move(handler)), m_designed(designed)
{
    setObjectName(name);
    setGeometry(designed);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
}

void TapArea::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void TapArea::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a double tap is a tap of its own; the handler decides whether it counts.
    mousePressEvent(event);
}

void TapArea::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (!m_pressed || event->button() != Qt::LeftButton)
        return;
    m_pressed = false;
    if (rect().contains(event->position().toPoint()))
        m_dispatcher.run(m_handler);
}

} // namespace turnero::ui
