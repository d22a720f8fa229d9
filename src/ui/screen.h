#pragma once

#include "hiddenfields.h"
#include "taparea.h"

#include <QByteArray>
#include <QColor>
#include <QWidget>
#include <functional>

namespace turnero::ui {

class Dispatcher;

// Reads a picture from the program folder; a missing or unreadable picture is a FileNotFound failure.
QImage loadPicture(const QString& path);

// The compressed bytes of a picture whose header was checked; the same failures as loadPicture.
QByteArray loadPictureData(const QString& path);

// A full-screen kiosk window. Its picture and its tap areas are designed for 1280 x 800 and go through
// one transform (Fit) to the display: scaled to fit, centred, with bands in the picture's own edge
// colour. A tap is a press and release on the same spot of the screen, from a mouse or a finger (Qt
// turns a touch into the same press and release); taps that miss every tap area go to the screen's own
// tap handler, and each activation of the window calls the focus-gained handler.
//
// Memory: only the screen in front holds pixels. Its picture is kept compressed and decoded at the
// display's size straight into the window's buffer when it is painted; a screen covered by the one in
// front gives up its window buffer until it comes to the front again.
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

    // The screen stays shown, fully covered by the one in front: it paints nothing and gives up its
    // window buffer until showInFront().
    void goBehind();

protected:
    // Called each time the screen is about to come to the front.
    virtual void aboutToComeToFront() {}
    Dispatcher& dispatcher() { return m_dispatcher; }
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    Dispatcher& m_dispatcher;
    // Kept compressed and decoded only to paint: the window's own buffer already holds the pixels, and
    // four decoded full-screen pictures would double the kiosk's memory.
    QByteArray m_picture;
    QColor m_band = Qt::black;
    std::function<void()> m_tapHandler;
    std::function<void()> m_focusGainedHandler;
    bool m_pressed = false;
};

} // namespace turnero::ui
