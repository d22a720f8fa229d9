/*
 * Shows a failure as a modal, frameless, always-on-top dialog with the failure's number,
 * description and advice, and an Aceptar button that starts disabled. A single-shot quiet timer
 * starts when the dialog is shown, and `arm` enables the button only when the timer runs out. An
 * application-wide native event filter restarts that timer on every X press or touch, so a tap
 * already under way cannot dismiss the message. `fitTo` sizes the type to the screen and shrinks
 * it until everything fits.
 */
#include "kioskfailurescreen.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <xcb/xcb.h>

namespace turnero::app {

namespace {

// XInput 2's event types (XI2.h), as they arrive in an X generic event.
constexpr quint16 kXIButtonPress = 4;
constexpr quint16 kXITouchBegin = 18;
// Touch updates count too, so a finger resting or moving on the glass keeps pushing the arming
// back.
constexpr quint16 kXITouchUpdate = 19;

// Plain text keeps markup-like characters in a failure's words from being read as rich text; the
// object name is what the style sheet in `fitTo` selects on.
QLabel* wrappedLabel(const QString& text, const QString& name, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

} // namespace

FailureScreen::FailureScreen(const Failure& failure, QScreen* screen)
{
    setWindowTitle(QStringLiteral("turnero: error %1").arg(failure.number()));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setModal(true);
    setObjectName(QStringLiteral("failureScreen"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* heading = new QLabel(QStringLiteral("Error %1").arg(failure.number()), this);
    heading->setObjectName(QStringLiteral("heading"));
    layout->addWidget(heading);

    auto* body = new QWidget(this);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->addWidget(wrappedLabel(failure.description(), QStringLiteral("message"), body));
    bodyLayout->addWidget(wrappedLabel(adviceText(failure), QStringLiteral("advice"), body));
    // The body must stay the layout's second item: `fitTo` reaches its inner layout through
    // `itemAt(1)`.
    layout->addWidget(body, 1);

    m_ok = new QPushButton(QStringLiteral("Aceptar"), this);
    m_ok->setObjectName(QStringLiteral("ok"));
    m_ok->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_ok->setDefault(true);
    m_ok->setAutoDefault(true);
    // `armed()` reads this enabled flag, so the button's state is the only record of whether the
    // dialog is armed.
    m_ok->setEnabled(false);
    layout->addWidget(m_ok);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);

    // Starting a single-shot timer again restarts it, so the button arms only after a full quiet
    // interval with no touch.
    m_quiet = new QTimer(this);
    m_quiet->setSingleShot(true);
    m_quiet->setInterval(kQuietMilliseconds);
    connect(m_quiet, &QTimer::timeout, this, &FailureScreen::arm);
    // Every touch anywhere, on this window or on a screen behind it, counts.
    QCoreApplication::instance()->installNativeEventFilter(this);

    fitTo(screen ? screen : QGuiApplication::primaryScreen());
}

FailureScreen::~FailureScreen()
{
    // Removes the filter so the application never calls into a destroyed dialog.
    QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool FailureScreen::armed() const
{
    return m_ok->isEnabled();
}

void FailureScreen::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The wait counts from when the dialog appears, not from construction; once armed, nothing
    // restarts it.
    if (!armed())
        m_quiet->start();
}

bool FailureScreen::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    // Returning false everywhere leaves every event to Qt; the filter only watches.
    if (armed() || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // Masking with 0x7f clears the bit X sets on events sent by another client, so those count as
    // well.
    const auto kind = event->response_type & 0x7f;
    bool touched = kind == XCB_BUTTON_PRESS;
    if (kind == XCB_GE_GENERIC) {
        // Qt takes the pointer and touch through XInput 2, whose presses come as generic events.
        const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
        touched = generic->event_type == kXIButtonPress || generic->event_type == kXITouchBegin ||
                  generic->event_type == kXITouchUpdate;
    }
    if (touched)
        m_quiet->start();
    return false;
}

void FailureScreen::arm()
{
    m_ok->setEnabled(true);
    m_ok->setFocus();
    Q_EMIT becameArmed();
}

void FailureScreen::fitTo(QScreen* screen)
{
    const QRect area = screen->geometry();
    // Each side gets a margin of a fortieth of the screen, at least 8 px. An 800 px wide screen
    // gives 800 − 2·20 = 760, capped at 1400.
    const int width = std::min(area.width() - 2 * std::max(8, area.width() / 40), 1400);
    const int tallest = area.height() - 2 * std::max(8, area.height() / 40);
    // Type about a twentieth of the screen's height: 24 px at 480, 40 px at 800; a long message gets
    // smaller type rather than lose its end.
    int fontPx = std::clamp(area.height() / 20, 20, 44);
    // At 480 px height, the type tries 24, 21, 18, 16, 14 and 12 px. At 12 px it stops even if the
    // dialog is still too tall, and the height is clipped to `tallest`.
    for (;; fontPx = fontPx * 9 / 10) {
        const int pad = fontPx * 2 / 3;
        const int buttonHeight = std::max(kMinimumButtonHeight, fontPx * 5 / 2);
        setStyleSheet(
            QStringLiteral("QDialog#failureScreen { background: white; }"
                           "QLabel { color: black; font-size: %1px; }"
                           "QLabel#heading { background: #b00000; color: white; font-size: %2px;"
                           " font-weight: bold; padding: %3px; }"
                           "QLabel#advice { font-weight: bold; }"
                           "QPushButton#ok { font-size: %2px; font-weight: bold; color: white;"
                           " background: #1f5f9f; border: none; min-height: %4px; max-height: %4px; }"
                           "QPushButton#ok:pressed { background: #174a7c; }"
                           "QPushButton#ok:disabled { background: #a0a0a0; color: #e6e6e6; }")
                .arg(fontPx)
                .arg(fontPx * 6 / 5)
                .arg(pad)
                .arg(buttonHeight));
        layout()->itemAt(1)->widget()->layout()->setContentsMargins(pad, pad, pad, pad);
        layout()->itemAt(1)->widget()->layout()->setSpacing(pad);
        setFixedWidth(width);
        layout()->activate();
        // `activate()` first, so the height is measured with the style sheet and margins just set.
        const int height = layout()->totalHeightForWidth(width);
        if (height <= tallest || fontPx <= 12) {
            setFixedHeight(std::min(height, tallest));
            break;
        }
    }
    move(area.center() - QPoint(this->width() / 2, this->height() / 2));
}

} // namespace turnero::app
