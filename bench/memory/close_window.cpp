// Asks top-level windows to close the way a window manager's close button does: a
// WM_DELETE_WINDOW message to each window named exactly NAME (the program then closes it
// itself), where a bare X server has no window manager to do it.
//
//   memory_close_window NAME
//
// Exits 0 when at least one window was asked, 1 when none has that name, 2 without a display.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <string>

namespace {

// Windows come and go while the tree is walked (a page's own windows): a window gone between
// listing and asking is simply not asked.
int ignore_errors(Display*, XErrorEvent*) {
  return 0;
}

int ask_named(Display* d, Window w, const std::string& name, Atom protocols, Atom del) {
  int asked = 0;
  XTextProperty text;
  if (XGetWMName(d, w, &text) && text.value) {
    const bool match = name == reinterpret_cast<const char*>(text.value);
    XFree(text.value);
    if (match) {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = w;
      e.xclient.message_type = protocols;
      e.xclient.format = 32;
      e.xclient.data.l[0] = static_cast<long>(del);
      e.xclient.data.l[1] = CurrentTime;
      XSendEvent(d, w, False, NoEventMask, &e);
      ++asked;
    }
  }
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n; ++i) asked += ask_named(d, children[i], name, protocols, del);
    if (children) XFree(children);
  }
  return asked;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: memory_close_window NAME\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  XSetErrorHandler(ignore_errors);
  const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  const Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
  const int asked = ask_named(d, DefaultRootWindow(d), argv[1], protocols, del);
  XCloseDisplay(d);  // flushes the messages
  return asked > 0 ? 0 : 1;
}
