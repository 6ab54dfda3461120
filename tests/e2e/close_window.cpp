// Test helper: asks the top-level window whose title is argv[1] to close, the way a window
// manager would (WM_DELETE_WINDOW). Exits 0 when the request was sent, 1 when no such window.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Searches the tree depth first for an exact title and returns 0 if there is none. It has to go
// below the root's direct children, because many window managers put a program's window inside a
// frame window of their own.
Window find_by_title(Display* display, Window root, const std::string& title) {
  Window parent = 0;
  Window root_return = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, root, &root_return, &parent, &children, &count) == 0) {
    return 0;
  }
  Window found = 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
      if (title == name) found = children[i];
      XFree(name);
    }
    if (found == 0) found = find_by_title(display, children[i], title);
  }
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  // Wrong usage and a missing display give 2, so a caller can tell them from 1, no such window.
  if (argc != 2) {
    std::fputs("usage: close_window <title>\n", stderr);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fputs("close_window: no display\n", stderr);
    return 2;
  }
  const Window target = find_by_title(display, DefaultRootWindow(display), argv[1]);
  if (target == 0) {
    XCloseDisplay(display);
    return 1;
  }
  XEvent event;
  std::memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = target;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the X server delivers the event to the client that created the
  // window, which is how WM_PROTOCOLS messages have to arrive.
  XSendEvent(display, target, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
  return 0;
}
