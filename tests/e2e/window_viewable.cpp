// Test helper: exits 0 when a top-level window titled argv[1] is viewable (mapped, with its
// parents mapped), 1 when no such window is, 2 without a display.

#include <X11/Xlib.h>

#include <cstdio>
#include <string>

namespace {

// Searches depth first, starting with the given window itself, and stops at the first match. It
// descends past direct children because a window manager may put a program's window inside a frame
// of its own.
bool viewable_with_title(Display* display, Window window, const std::string& title) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  bool found = false;
  char* name = nullptr;
  if (XFetchName(display, window, &name) != 0 && name != nullptr) {
    XWindowAttributes attributes;
    // A window with the right title that is not viewable does not end the search; its children and
    // siblings are still tried.
    found = title == name && XGetWindowAttributes(display, window, &attributes) != 0 &&
            attributes.map_state == IsViewable;
    XFree(name);
  }
  if (!found && XQueryTree(display, window, &root, &parent, &children, &count) != 0) {
    for (unsigned int i = 0; i < count && !found; ++i) {
      found = viewable_with_title(display, children[i], title);
    }
    // Xlib allocates the child list, and the caller must free it.
    if (children != nullptr) XFree(children);
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: window_viewable <title>\n", stderr);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fputs("window_viewable: no display\n", stderr);
    return 2;
  }
  const bool found = viewable_with_title(display, DefaultRootWindow(display), argv[1]);
  XCloseDisplay(display);
  return found ? 0 : 1;
}
