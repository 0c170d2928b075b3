// What the X server knows of the program's top-level windows, for the window
// tests: size hints, whether a window is mapped, which one has the focus;
// and the things a window manager would do to them (hide, focus, close). Tests
// only; each call opens its own display connection.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tesmora::testing {

struct XWindowFacts {
  unsigned long id = 0;
  int x = 0, y = 0;  // of its top-left corner on the screen
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool viewable = false;
};

// The top-level windows whose title (_NET_WM_NAME) is `title`.
std::vector<XWindowFacts> x_windows_titled(const std::string& title);
// The first of them, or none.
std::optional<XWindowFacts> find_x_window(const std::string& title);
// The first of them that is viewable, or none.
std::optional<XWindowFacts> viewable_x_window(const std::string& title);
// Waits until no window is titled `title`, at most `limit`; true when none
// is. The windows of a program that has ended stay until the X server has
// seen it go, and the ids they free are given again to the next program's
// windows: a test waits for an earlier program's windows to go before it
// starts the program whose window it looks for by title.
bool no_x_window_titled(const std::string& title, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Unmaps window `id`, as minimising does, and waits until it is unmapped.
// With no window manager GTK takes such an unmap for minimising, and WebKit
// reports the page hidden.
void hide_x_window(unsigned long id);
// Maps window `id` again, as restoring a minimised window does.
void show_x_window(unsigned long id);
// Asks the X server to size window `id` to `width` x `height`, as a window
// manager would; the program sees it as a configure event.
void resize_x_window(unsigned long id, int width, int height);
// Gives window `id` the input focus.
void focus_x_window(unsigned long id);
// Gives window `id` the input focus, then presses and releases the key
// `key` (an X key name such as "w" or "Escape") with Control held, as the
// keyboard would: the window's toolkit sees it before its page does.
void press_control_key_in(unsigned long id, const std::string& key);
// Asks window `id` to close, as a window manager's close button does
// (WM_DELETE_WINDOW).
void close_x_window(unsigned long id);
// The top-level window holding the input focus (0 when none).
unsigned long focused_x_window();

// The colour (0xRRGGBB) of the pixel at `x`, `y` inside window `id` as the
// X server holds it now; none when the window cannot be read.
std::optional<unsigned long> x_window_pixel(unsigned long id, int x, int y);
// The RGB values of a `width` × `height` block of window `id` at (x, y), read
// in one request so they all come from the same frame; empty when the block
// cannot be read.
std::vector<unsigned long> x_window_block(unsigned long id, int x, int y, int width, int height);

// Polls `condition` every 50 ms until it holds or `limit` has passed; its
// last answer.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace tesmora::testing
