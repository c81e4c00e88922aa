/*
 * Every function opens its own Xlib connection to the default display, does its work, and closes
 * the connection before returning. Windows are found by title through a depth-first walk of the
 * window tree from the root. window_facts reads a window's geometry, its EWMH state, Motif hints,
 * WM_HINTS, WM_PROTOCOLS and shape input region into WindowFacts. give_focus and offer_take_focus
 * act on a window the way a window manager would. paint_root and focused_title work on the root
 * window and the current focus.
 */
#include "x11_probe.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <vector>

namespace fw_probe {
namespace {

// Reads an ATOM-typed property of up to 64 32-bit items; an absent property gives an empty list.
std::vector<Atom> atom_list(Display* d, Window w, const char* name) {
  std::vector<Atom> out;
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  // Interning with only_if_exists False creates the atom if the server does not know it yet.
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 64, False, XA_ATOM, &type, &format,
                         &n, &after, &data) == Success &&
      data) {
    auto* atoms = reinterpret_cast<Atom*>(data);
    out.assign(atoms, atoms + n);
    XFree(data);
  }
  return out;
}

// Pre-order search: the window's own WM_NAME is tested before its children, so the shallowest,
// earliest match is returned, at any depth, or 0 when none matches.
Window find_by_title(Display* d, Window w, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    bool match = title == name;
    XFree(name);
    if (match) return w;
  }
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n)) {
    // The loop stops at the first nonzero result, so later siblings are not searched.
    for (unsigned i = 0; i < n && !found; ++i) found = find_by_title(d, children[i], title);
    if (children) XFree(children);
  }
  return found;
}

}  // namespace

std::optional<WindowFacts> window_facts(const std::string& title) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return std::nullopt;
  std::optional<WindowFacts> out;
  if (Window w = find_by_title(d, DefaultRootWindow(d), title)) {
    WindowFacts f;
    XWindowAttributes attrs;
    // x and y are relative to the window's parent, not to the screen.
    XGetWindowAttributes(d, w, &attrs);
    f.depth = attrs.depth;
    f.x = attrs.x;
    f.y = attrs.y;
    f.width = attrs.width;
    f.height = attrs.height;
    Atom above = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
    Atom skip = XInternAtom(d, "_NET_WM_STATE_SKIP_TASKBAR", False);
    // Each flag starts false and turns true only when its atom appears in the state list.
    for (Atom a : atom_list(d, w, "_NET_WM_STATE")) {
      if (a == above) f.keep_above = true;
      if (a == skip) f.skip_taskbar = true;
    }
    Atom motif = XInternAtom(d, "_MOTIF_WM_HINTS", False);
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    // Reads up to five longs of the hints; flags is item 0 and decorations is item 2.
    if (XGetWindowProperty(d, w, motif, 0, 5, False, AnyPropertyType, &type, &format, &n, &after,
                           &data) == Success &&
        data) {
      auto* hints = reinterpret_cast<unsigned long*>(data);
      // flags bit 1: the decorations field is set; 0 there means none.
      f.undecorated = n >= 3 && (hints[0] & 2) && hints[2] == 0;
      XFree(data);
    }
    // input_hint keeps its default of true when WM_HINTS is absent or lacks InputHint.
    if (XWMHints* hints = XGetWMHints(d, w)) {
      if (hints->flags & InputHint) f.input_hint = hints->input != False;
      XFree(hints);
    }
    Atom* protocols = nullptr;
    int protocol_count = 0;
    if (XGetWMProtocols(d, w, &protocols, &protocol_count)) {
      for (int i = 0; i < protocol_count; ++i) {
        if (protocols[i] == XInternAtom(d, "WM_TAKE_FOCUS", False)) f.take_focus = true;
        if (protocols[i] == XInternAtom(d, "WM_DELETE_WINDOW", False)) f.delete_window = true;
      }
      XFree(protocols);
    }
    int count = 0, ordering = 0;
    // Only the number of input rectangles is kept; count stays 0 when the call returns nothing.
    if (XRectangle* r = XShapeGetRectangles(d, w, ShapeInput, &count, &ordering)) XFree(r);
    f.input_rectangles = count;
    out = f;
  }
  XCloseDisplay(d);
  return out;
}

// rgb is used as the pixel value as it stands, so it shows as that colour only where the default
// visual's pixels are laid out as 0xRRGGBB.
bool paint_root(std::uint32_t rgb) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  int screen = DefaultScreen(d);
  Window root = RootWindow(d, screen);
  unsigned w = DisplayWidth(d, screen), h = DisplayHeight(d, screen);
  Pixmap pm = XCreatePixmap(d, root, w, h, DefaultDepth(d, screen));
  GC gc = XCreateGC(d, pm, 0, nullptr);
  XSetForeground(d, gc, rgb);
  XFillRectangle(d, pm, gc, 0, 0, w, h);
  XFreeGC(d, gc);
  // Setting the background does not repaint by itself; the clear that follows redraws the root
  // with the new pixmap.
  XSetWindowBackgroundPixmap(d, root, pm);
  XClearWindow(d, root);
  // The pixmap's id is published under both property names that desktop-picture readers look for.
  for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"}) {
    XChangeProperty(d, root, XInternAtom(d, name, False), XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pm), 1);
  }
  // The pixmap must outlive this connection.
  XSetCloseDownMode(d, RetainPermanent);
  XCloseDisplay(d);
  return true;
}

bool give_focus(const std::string& title) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  Window w = find_by_title(d, DefaultRootWindow(d), title);
  if (w) XSetInputFocus(d, w, RevertToParent, CurrentTime);
  // Waits until the server has handled the focus request, so a later focused_title sees the new
  // focus.
  XSync(d, False);
  XCloseDisplay(d);
  return w != 0;
}

std::string focused_title() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return "";
  Window focus = 0;
  int revert = 0;
  // The focus can be None (0) or PointerRoot (1); the loop condition below skips both, giving "".
  XGetInputFocus(d, &focus, &revert);
  std::string title;
  // GDK gives the focus to a child of its top-level window: walk up to the named one.
  for (Window w = focus; w > PointerRoot && title.empty();) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
      title = name;
      XFree(name);
      break;
    }
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) break;
    if (children) XFree(children);
    // A child of the root with no name ends the walk with an empty title.
    if (parent == root) break;
    w = parent;
  }
  XCloseDisplay(d);
  return title;
}

bool offer_take_focus(const std::string& title) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  Window w = find_by_title(d, DefaultRootWindow(d), title);
  if (w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_TAKE_FOCUS", False));
    e.xclient.data.l[1] = CurrentTime;
    // With no event mask, the server delivers the event to the client that created the window.
    XSendEvent(d, w, False, NoEventMask, &e);
  }
  XSync(d, False);
  XCloseDisplay(d);
  return w != 0;
}

}  // namespace fw_probe
