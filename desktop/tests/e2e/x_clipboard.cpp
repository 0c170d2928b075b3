#include "x_clipboard.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>
#include <thread>

namespace tesmora::testing {

// The conversion goes the ICCCM way: a window of our own asks the owner to
// convert CLIPBOARD to UTF8_STRING into a property of that window, waits for
// SelectionNotify, then reads the property (deleting it, as the owner
// expects). INCR transfers of large texts are not needed by the tests and
// count as no answer.
std::optional<std::string> x_clipboard_text(std::chrono::milliseconds limit) {
  std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), &XCloseDisplay);
  if (!display) return std::nullopt;
  Display* d = display.get();
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const Atom property = XInternAtom(d, "TESMORA_TEST_CLIPBOARD", False);
  if (XGetSelectionOwner(d, clipboard) == None) return std::nullopt;

  const ::Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XConvertSelection(d, clipboard, utf8, property, window, CurrentTime);
  XFlush(d);

  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<std::string> text;
  while (std::chrono::steady_clock::now() < deadline) {
    XEvent event;
    if (!XCheckTypedWindowEvent(d, window, SelectionNotify, &event)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    if (event.xselection.property == None) break;  // the owner refused
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &items, &after,
                           &data) == Success &&
        data != nullptr) {
      if (type == utf8 && format == 8) text = std::string(reinterpret_cast<char*>(data), items);
      XFree(data);
    }
    break;
  }
  XDestroyWindow(d, window);
  return text;
}

}  // namespace tesmora::testing
