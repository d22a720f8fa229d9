#pragma once

#include "hiddenfields.h"
#include "taparea.h"

#include <QByteArray>
#include <QWidget>
#include <functional>

namespace turnero::ui {

class Dispatcher;

// Reads a picture from the program folder; a missing or unreadable picture is a FileNotFound failure.
QImage loadPicture(const QString& path);

// The compressed bytes of a picture whose header was checked; the same failures as loadPicture.
QByteArray loadPictureData(const QString& path);

// A full-screen kiosk window that shows its picture at natural size at the top-left corner. Taps that
// miss every tap area go to the screen's own tap handler; each activation of the window calls the
// focus-gained handler.
class Screen : public QWidget
{
    Q_OBJECT
public:
    // `designedTwips` is the client area the screen is laid out for; on the kiosk it fills the display.
    Screen(Dispatcher& dispatcher, const QString& name, const QString& picturePath,
           const QSize& designedTwips);
    Q_DISABLE_COPY_MOVE(Screen)

    void setTapHandler(std::function<void()> handler) { m_tapHandler = std::move(handler); }
    void setFocusGainedHandler(std::function<void()> handler) { m_focusGainedHandler = std::move(handler); }
    TapArea* addTapArea(const QString& name, const QRect& twips, std::function<void()> handler);
    HiddenText* addHiddenText(const QString& name, const QString& initialText);
    HiddenPicture* addHiddenPicture(const QString& name, const QImage& picture);

    // Visible, full screen, in front, with the input focus. Never modal.
    void showInFront();

protected:
    // Called each time the screen is about to come to the front.
    virtual void aboutToComeToFront() {}
    Dispatcher& dispatcher() { return m_dispatcher; }
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    Dispatcher& m_dispatcher;
    // Kept compressed and decoded only to paint: the window's own buffer already holds the pixels, and
    // four decoded full-screen pictures would double the kiosk's memory.
    QByteArray m_picture;
    std::function<void()> m_tapHandler;
    std::function<void()> m_focusGainedHandler;
    bool m_pressed = false;
};

} // namespace turnero::ui
