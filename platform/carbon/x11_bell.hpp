#pragma once

// The beep of a refused key: the X bell at the server's volume. Nothing off X11.

namespace platform {

// False when the application does not run on X11.
bool ring_x11_bell();

} // namespace platform
