#include "kioskdisplay.h"

#include "common/failure.h"

#include <xcb/xcb.h>

namespace turnero::app {

void requireDisplay()
{
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith(QLatin1String("xcb")))
        return;
    // In a Wayland session Qt picks Wayland by itself.
    if (platform.isEmpty() && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return;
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
