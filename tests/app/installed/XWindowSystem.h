#pragma once
// What the installed-product test asks of the X server directly, kept apart from Qt's headers
// (X11's macros clash with them).
#include <string>

namespace testsupport::installed {

// Starts an X server of the process's own (kept until the process ends); its display, or "".
std::string startXServer();
// Asks the window to close as a window manager does (WM_DELETE_WINDOW).
bool askWindowToClose(const std::string& display, unsigned long window);

}  // namespace testsupport::installed
