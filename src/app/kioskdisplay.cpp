#include "kioskdisplay.h"

#include "common/failure.h"

#include <xcb/xcb.h>

namespace turnero::app {

namespace {

constexpr char kPlatformVariable[] = "QT_QPA_PLATFORM";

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

void requireDisplay()
{
    const QString display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty())
        throw Failure(FailureCode::NoDisplay,
                      QStringLiteral("No hay pantalla: la variable DISPLAY no está definida"));
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const int error = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    if (error != 0)
        throw Failure(FailureCode::NoDisplay,
                      QStringLiteral("No se pudo abrir la pantalla «%1»: el servidor X no responde o no "
                                     "permite la conexión")
                          .arg(display));
}

} // namespace turnero::app
