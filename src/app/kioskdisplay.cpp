#include "kioskdisplay.h"

#include "common/failure.h"

#include <chrono>
#include <thread>
#include <xcb/xcb.h>

namespace turnero::app {

namespace {

constexpr char kPlatformVariable[] = "QT_QPA_PLATFORM";
constexpr int kConnectTries = 20;
constexpr std::chrono::milliseconds kConnectRetry{100};

} // namespace

QString useXDisplayOnly()
{
    const QString platform = qEnvironmentVariable(kPlatformVariable);
    // "xcb:option" keeps the X platform's own options; a list ("xcb;wayland") could fall through to
    // another platform.
    const bool xOnly = platform == QLatin1String("xcb") ||
                       (platform.startsWith(QLatin1String("xcb:")) && !platform.contains(QLatin1Char(';')));
    if (xOnly)
        return {};
    qputenv(kPlatformVariable, "xcb");
    return platform.isEmpty() ? QString()
                              : QStringLiteral("%1=%2").arg(QLatin1String(kPlatformVariable), platform);
}

DisplayHold& DisplayHold::operator=(DisplayHold&& other) noexcept
{
    if (this != &other) {
        release();
        m_connection = std::exchange(other.m_connection, nullptr);
    }
    return *this;
}

DisplayHold::~DisplayHold()
{
    release();
}

void DisplayHold::release()
{
    if (m_connection)
        xcb_disconnect(m_connection);
    m_connection = nullptr;
}

DisplayHold requireDisplay()
{
    const QString display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty())
        throw Failure(FailureCode::NoDisplay,
                      QStringLiteral("No hay pantalla: la variable DISPLAY no está definida"));
    // xcb_connect always returns a connection to disconnect, in an error state when it failed. A server
    // that is resetting (its last client, perhaps the kiosk that ran before, has just left) takes new
    // clients again within a moment: a few tries, bounded, before the display counts as missing.
    DisplayHold hold(xcb_connect(nullptr, nullptr));
    for (int tries = 1; xcb_connection_has_error(hold.connection()) != 0 && tries < kConnectTries; ++tries) {
        std::this_thread::sleep_for(kConnectRetry);
        hold = DisplayHold(xcb_connect(nullptr, nullptr));
    }
    if (xcb_connection_has_error(hold.connection()) != 0)
        throw Failure(FailureCode::NoDisplay,
                      QStringLiteral("No se pudo abrir la pantalla «%1»: el servidor X no responde o no "
                                     "permite la conexión")
                          .arg(display));
    return hold;
}

} // namespace turnero::app
