/*
 * Rings the X server's bell over the toolkit's own connection, and reports false when there is no
 * GUI application or no X11 connection.
 */
#include "platform/carbon/x11_bell.hpp"

#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>

namespace platform {

bool ring_x11_bell() {
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = application ? application->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return false;
    xcb_bell(x11->connection(), 0);
    // Sends the request now instead of leaving it in xcb's output buffer.
    xcb_flush(x11->connection());
    return true;
}

} // namespace platform
