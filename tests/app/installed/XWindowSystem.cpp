/*
 * Gives a test its own X display and posts a window's close request over a short-lived connection
 * of its own.
 */
#include "tests/app/installed/XWindowSystem.h"

#include "tests/testsupport/platform/ui/XvfbServer.h"

namespace testsupport::installed {

std::string startXServer() {
    static auto* server = new testsupport::ui::XvfbServer;
    // Started once: later calls return the same display, or an empty string again after a failure.
    static const bool started = server->start();
    return started ? server->display() : std::string();
}

bool askWindowToClose(const std::string& display, unsigned long window) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = Window(window);
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty mask the event goes to the client that created the window; true doesn't mean
    // it has closed.
    const bool sent = XSendEvent(d, e.xclient.window, False, NoEventMask, &e) != 0;
    XFlush(d);
    XCloseDisplay(d);
    return sent;
}

}  // namespace testsupport::installed
