/*
 * Watches and drives windows of the program under test from outside, over a connection that closes
 * when its DisplayPtr leaves scope. Lookups list the root window's direct children and filter them
 * by title; the ids they give are what the pixel readers and the functions that act on a window
 * take. The acting functions return once the X server has handled the request, which can be before
 * the program has reacted, so a test polls for the effect with eventually. Errors for vanished
 * windows go to one process-wide handler, and the callers see a missing or empty answer.
 */
#include "x_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <memory>
#include <thread>

namespace tesmora::testing {
namespace {

using DisplayPtr = std::unique_ptr<Display, int (*)(Display*)>;

// A window can close between the listing and the questions about it (the
// program under test opens and closes windows all the time): an X error such
// as BadWindow is then just a missing answer. Xlib's default handler would
// end the whole test program instead.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

DisplayPtr open_display() {
  // The comma expression makes the static's initialiser install the handler exactly once, before
  // the first connection opens. Xlib keeps one error handler for the whole process, so it also
  // covers other Xlib connections there.
  static const bool handler_installed = (XSetErrorHandler(&ignore_x_error), true);
  (void)handler_installed;
  return DisplayPtr(XOpenDisplay(nullptr), &XCloseDisplay);
}

std::optional<std::string> title_of(Display* display, ::Window window) {
  const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long items, after;
  unsigned char* name = nullptr;
  // The length counts 32-bit units, so 256 reads at most 1024 bytes; a longer title comes back cut
  // and will not equal the full one. A window without the property leaves `name` null.
  if (XGetWindowProperty(display, window, net_wm_name, 0, 256, False, utf8, &type, &format, &items, &after,
                         &name) != Success || name == nullptr) {
    return std::nullopt;
  }
  std::string title(reinterpret_cast<char*>(name), items);
  XFree(name);
  return title;
}

std::vector<::Window> top_level_windows(Display* display) {
  ::Window root_return, parent_return;
  ::Window* children = nullptr;
  unsigned int count = 0;
  std::vector<::Window> windows;
  // Children come in stacking order, bottom-most first, and that order carries through to the
  // functions that pick the first match.
  if (XQueryTree(display, DefaultRootWindow(display), &root_return, &parent_return, &children, &count)) {
    windows.assign(children, children + count);
    if (children) XFree(children);
  }
  return windows;
}

}  // namespace

std::optional<unsigned long> x_window_pixel(unsigned long id, int x, int y) {
  auto display = open_display();
  if (!display) return std::nullopt;
  XImage* image = XGetImage(display.get(), id, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  // The mask keeps the low 24 bits: on a 32-bit window 0xFF336699 becomes 0x336699.
  const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFFul;
  XDestroyImage(image);
  return pixel;
}

std::vector<unsigned long> x_window_block(unsigned long id, int x, int y, int width, int height) {
  std::vector<unsigned long> pixels;
  auto display = open_display();
  if (!display) return pixels;
  XImage* image = XGetImage(display.get(), id, x, y, width, height, AllPlanes, ZPixmap);
  if (image == nullptr) return pixels;
  // Row by row, so the pixel at (column, row) lands at index row * width + column: in a block 4
  // wide, (1, 2) is element 9.
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) pixels.push_back(XGetPixel(image, column, row) & 0xFFFFFFul);
  }
  XDestroyImage(image);
  return pixels;
}

std::vector<XWindowFacts> x_windows_titled(const std::string& title) {
  auto display = open_display();
  std::vector<XWindowFacts> found;
  if (!display) return found;
  for (::Window window : top_level_windows(display.get())) {
    // A window with no readable title holds nullopt, which differs from any string, so it is
    // skipped too.
    if (title_of(display.get(), window) != title) continue;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display.get(), window, &attributes)) continue;  // closed meanwhile
    // Zeroed because a window without size hints leaves the structure unfilled; flags then stays 0
    // and both minimums are reported as 0.
    XSizeHints hints{};
    long supplied = 0;
    XGetWMNormalHints(display.get(), window, &hints, &supplied);
    int x = 0, y = 0;
    ::Window child = 0;
    // Maps the window's own origin to root coordinates, giving its place on the screen.
    XTranslateCoordinates(display.get(), window, DefaultRootWindow(display.get()), 0, 0, &x, &y, &child);
    found.push_back(XWindowFacts{window, x, y, attributes.width, attributes.height,
                                 (hints.flags & PMinSize) ? hints.min_width : 0,
                                 (hints.flags & PMinSize) ? hints.min_height : 0,
                                 attributes.map_state == IsViewable});
  }
  return found;
}

std::optional<XWindowFacts> find_x_window(const std::string& title) {
  auto windows = x_windows_titled(title);
  if (windows.empty()) return std::nullopt;
  return windows.front();
}

std::optional<XWindowFacts> viewable_x_window(const std::string& title) {
  for (const auto& window : x_windows_titled(title)) {
    if (window.viewable) return window;
  }
  return std::nullopt;
}

bool no_x_window_titled(const std::string& title, std::chrono::milliseconds limit) {
  return eventually([&] { return x_windows_titled(title).empty(); }, limit);
}

void hide_x_window(unsigned long id) {
  auto display = open_display();
  if (!display) return;
  XUnmapWindow(display.get(), id);
  XSync(display.get(), False);
}

void show_x_window(unsigned long id) {
  auto display = open_display();
  if (!display) return;
  XMapWindow(display.get(), id);
  XSync(display.get(), False);
}

void resize_x_window(unsigned long id, int width, int height) {
  auto display = open_display();
  if (!display) return;
  XResizeWindow(display.get(), id, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(display.get(), False);
}

void focus_x_window(unsigned long id) {
  auto display = open_display();
  if (!display) return;
  // The server refuses focus for a window that is not viewable; that error is swallowed and the
  // focus stays where it was.
  XSetInputFocus(display.get(), id, RevertToParent, CurrentTime);
  XSync(display.get(), False);
}

void press_control_key_in(unsigned long id, const std::string& key) {
  auto display = open_display();
  if (!display) return;
  // Faked keys go to whichever window has the focus, so this request must precede them on the same
  // connection.
  XSetInputFocus(display.get(), id, RevertToParent, CurrentTime);
  const KeyCode control = XKeysymToKeycode(display.get(), XK_Control_L);
  const KeyCode pressed = XKeysymToKeycode(display.get(), XStringToKeysym(key.c_str()));
  // Control goes down first and up last: the key arrives with the modifier set, and Control is not
  // left held for later input.
  XTestFakeKeyEvent(display.get(), control, True, CurrentTime);
  XTestFakeKeyEvent(display.get(), pressed, True, CurrentTime);
  XTestFakeKeyEvent(display.get(), pressed, False, CurrentTime);
  XTestFakeKeyEvent(display.get(), control, False, CurrentTime);
  XSync(display.get(), False);
}

void close_x_window(unsigned long id) {
  auto display = open_display();
  if (!display) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = id;
  event.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the message to the client that created the
  // window. That client decides what to do, so the window may still exist on return.
  XSendEvent(display.get(), id, False, NoEventMask, &event);
  XSync(display.get(), False);
}

unsigned long focused_x_window() {
  auto display = open_display();
  if (!display) return 0;
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(display.get(), &focus, &revert);
  // Climb to the child of the root that contains the focused window.
  const ::Window root = DefaultRootWindow(display.get());
  // With focus on C, inside B, inside the root, the first pass moves to B and the second returns
  // B. No focus, PointerRoot or the root itself gives 0, as does a window that vanishes during the
  // climb.
  while (focus != 0 && focus != PointerRoot && focus != root) {
    ::Window root_return, parent;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display.get(), focus, &root_return, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    if (parent == root) return focus;
    focus = parent;
  }
  return 0;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    // One last check after the deadline catches a condition that came true late. With a limit of
    // 120 ms and a quick condition, checks fall near 0, 50, 100 and 150 ms, then once more at
    // once.
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace tesmora::testing
