// The application shell over GTK 3 and WebKitGTK 4.1: windows that each
// hold one web view and carry a label, the custom schemes, the command
// bridge, events into pages, native dialogs and the event loop, which ends
// when the last window is gone.
//
// Knows nothing of the application: what a command does, which address a
// window may show and what a scheme serves are handlers given by the caller.
//
// Threads: everything here runs on the main thread (the one that built the
// Shell), except Reply, which may be answered from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "shell/dialogs.hpp"
#include "shell/reply.hpp"
#include "shell/scheme_response.hpp"

namespace tesmora::shell {

class Window;

// One call sent by a page through the bridge; its arguments travel beside
// it (see Shell::InvocationHandler).
struct Invocation {
  std::string command;     // as the page sent it
  std::string window;      // label of the calling window
  std::string webview;     // label of the calling web view (the window's)
  std::string address;     // the calling page's current address
  Reply reply;
};

struct ShellOptions {
  // Allow WebKit automation so a WebDriver can drive the windows (test
  // flavour only) and keep no website data between runs.
  bool automation = false;
  // Web inspector and other developer extras of the web views.
  bool developer_extras = false;
  // Folder for the web views' persistent data (local storage, IndexedDB);
  // ignored with automation, which keeps everything in memory, unless
  // `automation_keeps_website_data` (tests and benchmarks of what a user
  // gets).
  std::filesystem::path website_data_folder;
  bool automation_keeps_website_data = false;
  // Gives the answer of each native dialog in place of showing it (test
  // flavour); called on the main thread.
  std::function<DialogOutcome()> scripted_dialogs;
  // File that receives one line per address the browser would open, in
  // place of opening it (test flavour).
  std::optional<std::filesystem::path> browser_log;
  // A CA whose server certificates application windows accept besides the
  // system's (test flavour: the loopback fakes). Checks stay on: a
  // certificate must verify against this CA to be accepted.
  std::optional<std::filesystem::path> application_extra_ca;
};

struct Rgba8 {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

struct WindowSpec {
  std::string label;
  std::string url;
  std::string title;
  int width = 800, height = 600;
  std::optional<int> min_width, min_height;
  // The colour of the window and its web view from the first frame, before
  // the page paints; `background_if_dark` replaces it when the desktop asks
  // for dark windows (a page that follows the system's scheme).
  std::optional<Rgba8> background;
  std::optional<Rgba8> background_if_dark;
  bool resizable = true;
  bool visible = true;
  bool accept_file_drops = true;
  // Application windows show outside content: a web context of their own,
  // no bridge and none of the custom schemes.
  bool application_window = false;
  // An application window's own folder for cookies and storage; empty: the
  // shared one of application windows.
  std::filesystem::path website_data_folder;
  // Whether the web view may go to an address; asked for every navigation
  // of the window's pages. Unset: every navigation is refused, so each
  // window must set the rule of the addresses it shows.
  std::function<bool(std::string_view address)> allow_navigation;
  // Addresses a frame of the window's pages may go to but the window itself
  // never shows (it goes back should its page go there). Unset: none.
  std::function<bool(std::string_view address)> frame_only_navigation;
  // An application window that browses privately: a web context of its own
  // whose cookies and other website data stay in memory, unshared, and go
  // with the window. `website_data_folder` is then ignored.
  bool private_browsing = false;
  // The web view's User-Agent; empty: WebKit's own.
  std::string user_agent;
  // An application window's page loads: told once per load, main thread,
  // with the address and whether it loaded; when not, the sentence its
  // failure page shows (load_failure_page.hpp). Loads given up on purpose
  // and the failure page itself are not told.
  std::function<void(std::string_view address, bool loaded, std::string_view reason)> on_load_outcome;
  // Ctrl+W closes the window as its close button would (a secondary window;
  // the page never sees the key).
  bool close_on_ctrl_w = false;
  // Told when a page of the window starts (finished false) and finishes
  // loading, with the web view's address at that moment. Main thread.
  std::function<void(std::string_view address, bool finished)> on_page_load;
};

// A cookie put into a window's cookie store.
struct CookieSpec {
  std::string name;
  std::string value;
  // A host name or address without a leading ".": a host-only cookie.
  std::string domain;
  std::string path = "/";
  bool secure = true;
  bool http_only = true;
  enum class SameSite { none, lax, strict } same_site = SameSite::lax;
  // No expiry: the cookie lasts for the browsing session.
};

class Shell {
 public:
  using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&)>;
  // Takes the call and its arguments as the page sent them (normally an
  // object; an empty object when the page sent none).
  using InvocationHandler = std::function<void(Invocation&&, nlohmann::json&&)>;

  // Initialises GTK and builds the shared web context with WebKit's sandbox
  // on. Returns none when there is no display to open.
  static std::unique_ptr<Shell> create(ShellOptions options);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Registers `scheme` as a secure scheme answered by `handler`. Before the
  // first window only.
  void register_scheme(const std::string& scheme, SchemeHandler handler);
  // The one handler of every page call of the bridge.
  void set_invocation_handler(InvocationHandler handler);

  // Builds the window of `spec` (shown when it is visible) and starts
  // loading its page.
  // Errors: `window_exists` when a window has that label.
  [[nodiscard]] Result<Window*> create_window(const WindowSpec& spec);
  // The window labelled `label`, or null.
  Window* window(std::string_view label);
  std::vector<std::string> window_labels() const;

  // Dispatches `event` with `payload` into the top frame of the window
  // labelled `label` when that window listens to it. False when it does not
  // exist or does not listen.
  bool emit(std::string_view label, std::string_view event, const nlohmann::json& payload);

  // Shows a native dialog (or takes the next scripted answer) and calls
  // `done` once on the main thread with its outcome.
  void show_dialog(const DialogRequest& request, DialogCallback done);

  // Draws the native controls of every window (a page's drop-down lists,
  // the program's dialogs) in GTK's dark variant when `dark` is true, its
  // light one when false, and as the desktop asks when empty. Pages see it
  // as their `prefers-color-scheme`. Main thread only.
  void set_native_controls_dark(std::optional<bool> dark);

  // Opens an absolute http(s) address without user information in the
  // desktop's browser (or writes it to the browser log). False when the
  // address is refused or could not be handed on.
  bool open_in_browser(std::string_view address);

  // Runs the event loop until the last window is gone. Returns at once when
  // no window exists. Afterwards call_on_main() runs nothing.
  void run();

  // Runs `work` on the main thread and waits until it has finished; on the
  // main thread itself it runs at once. Any thread. False when `work` did
  // not run because the event loop has ended.
  [[nodiscard]] bool call_on_main(const std::function<void(Shell&)>& work);

  // Internal: called by a window when its widget is destroyed.
  void forget_window(Window* window);

  struct Impl;

 private:
  explicit Shell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Sets what the web engine reads from the environment when it starts, in
// this process and in the web processes it starts: its garbage collector
// marks on one thread (at rest each state read ends in a small collection,
// and each one woke eight helper threads in every process). A value already
// in the environment stands. Call first in main, before any other thread.
void set_engine_environment();

// Whether a window with these rules lets its pages go to `address`: yes
// when the address is frame-only or its navigation rule allows it; no
// when the window set no navigation rule.
bool navigation_allowed(const std::function<bool(std::string_view)>& allow_navigation,
                        const std::function<bool(std::string_view)>& frame_only_navigation,
                        std::string_view address);

// One top-level window holding one web view. Owned by the Shell; a pointer
// stays valid until the window is destroyed (closed by the user, close() or
// destroy()).
class Window {
 public:
  struct Impl;
  explicit Window(std::unique_ptr<Impl> impl);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const;
  // The web view's current address; empty before its first page.
  std::string address() const;
  void navigate(std::string_view address);
  void show();
  // Brings a minimised window back.
  void restore();
  void focus();
  // Asks the window to close as the user would; it is destroyed afterwards.
  void close();
  // Destroys the window at once.
  void destroy();

  // Adds `cookie` to the cookie store of this window's web context and calls
  // `done` on the main thread once the store has taken it (true) or failed.
  void add_cookie(const CookieSpec& cookie, std::function<void(bool)> done);

  // Registers a listener of `event` and answers its id.
  std::uint64_t listen(std::string_view event);
  // Drops listener `id` of `event`; false when there was none.
  bool unlisten(std::string_view event, std::uint64_t id);
  bool listens(std::string_view event) const;

  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tesmora::shell
