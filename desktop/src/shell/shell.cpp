#include "shell/shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "shell/bridge_reader.hpp"
#include "shell/bridge_scripts.hpp"
#include "shell/download_saver.hpp"
#include "shell/load_failure_page.hpp"
#include "shell/main_loop.hpp"
#include "shell/shell_errors.hpp"
#include "shell/url.hpp"
#include "shell/window_geometry.hpp"

// Set-up order matters to WebKit and is kept in Shell::create and
// create_window:
//   1. the sandbox is switched on before the first web view exists (WebKit
//      reads it when it starts the first web process);
//   2. custom schemes are registered on the context before a page can ask
//      for them, and registered secure so the front end is a secure context
//      (Web Crypto, localStorage, IndexedDB);
//   3. a window's message-handler signal is connected before the handler is
//      registered, so no early message is lost.
//
// Bridge calls are read (parsed) on the reader thread of BridgeReader, never
// on the main thread, and handed back to the main thread in the order the
// pages posted them.

namespace tesmora::shell {

// The queue of calls for the main thread. Not in an anonymous namespace:
// Shell::Impl, a class the header declares, holds it.

// One call_on_main() waiting for the main thread.
struct MainCall {
  enum class State { waiting, done, dropped };
  const std::function<void(Shell&)>* work = nullptr;  // lives in the caller's frame
  std::mutex mu;                                      // guards state
  std::condition_variable changed;
  State state = State::waiting;

  void finish(State outcome) {
    {
      std::lock_guard lock(mu);
      state = outcome;
    }
    changed.notify_all();
  }
};

// The calls posted to the main loop and not yet run. Shared with the posted
// callbacks, so a callback that fires after the loop has ended finds the
// queue closed instead of a Shell that may be gone.
struct MainCalls {
  std::mutex mu;  // guards the members below
  bool closed = false;
  Shell* shell = nullptr;
  std::vector<std::shared_ptr<MainCall>> pending;

  // Drops every waiting call (their callers get false) and refuses new ones.
  void close() {
    std::vector<std::shared_ptr<MainCall>> dropped;
    {
      std::lock_guard lock(mu);
      closed = true;
      dropped.swap(pending);
    }
    for (auto& call : dropped) call->finish(MainCall::State::dropped);
  }
};

struct Shell::Impl {
  ShellOptions options;
  WebKitWebContext* context = nullptr;      // bridged windows; owns the schemes
  WebKitWebContext* app_context = nullptr;  // application windows, made on first use
  std::map<std::string, SchemeHandler> schemes;
  InvocationHandler invocation_handler;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  std::uint64_t windows_opened = 0;
  // Native dialogs shown and not answered yet, with their callbacks (owned).
  std::map<GtkNativeDialog*, DialogCallback*> open_dialogs;
  // How the bridged windows' downloads reach the shell; emptied when the
  // shell goes, so a download still running then ends unreported.
  std::shared_ptr<DownloadHooks> download_hooks = std::make_shared<DownloadHooks>();
  bool running = false;
  Shell* owner = nullptr;
  std::thread::id main_thread;
  std::shared_ptr<MainCalls> main_calls = std::make_shared<MainCalls>();
  // Declared last, so destroyed (and joined) first.
  BridgeReader bridge_reader;
};

struct Window::Impl {
  Shell::Impl* shell = nullptr;
  std::string label;
  GtkWidget* window = nullptr;             // owned through GTK's toplevel list
  WebKitWebView* view = nullptr;           // owned by window
  WebKitUserContentManager* content = nullptr;  // one reference held here
  gulong message_handler_id = 0;
  bool bridged = false;
  bool destroyed = false;
  std::function<bool(std::string_view)> allow_navigation;
  std::function<bool(std::string_view)> frame_only_navigation;
  std::function<void(std::string_view, bool)> on_page_load;
  WebKitWebContext* own_context = nullptr;  // an application window's own, or null
  std::map<std::uint64_t, std::string> listeners;  // id -> event name
  std::uint64_t next_listener = 1;
  std::uint64_t opened = 0;  // when it was created, counted by Shell::Impl::windows_opened
  // The outcome of an application window's loads (see show_load_failure).
  std::function<void(std::string_view, bool, std::string_view)> on_load_outcome;
  bool failure_page_pending = false;  // its failure page was asked for, not started yet
  bool load_told = false;             // the current load's outcome is told already
};

namespace {

// Answers one bridge message. The WebKit objects are touched only on the
// main thread: settle() and the destructor post their work there.
class ScriptReplySink final : public ReplySink {
 public:
  ScriptReplySink(WebKitScriptMessageReply* reply, JSCContext* context, nlohmann::json id)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))),
        id_(std::move(id)) {}
  ~ScriptReplySink() override {
    auto* reply = reply_;
    auto* context = context_;
    post_to_main([reply, context] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }
  void settle(bool ok, const nlohmann::json& value) override {
    settle_text(ok, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  void settle_text(bool ok, const std::string& json_text) override {
    std::string text = "{\"id\":" + id_.dump() + (ok ? ",\"ok\":" : ",\"err\":") + json_text + "}";
    auto* reply = webkit_script_message_reply_ref(reply_);
    auto* context = JSC_CONTEXT(g_object_ref(context_));
    post_to_main([reply, context, text = std::move(text)] {
      JSCValue* value = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  nlohmann::json id_;
};

// A bridge call between the main thread and the reader thread. Holds its own
// references to the reply and the context; it is released on the main thread
// (the reader hands it on to the main thread; dropped work goes with the
// shell, on the main thread).
struct PendingCall {
  std::string label;
  std::string uri;
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;

  PendingCall(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingCall() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
};

// On the main thread: answers a call that could not be read, or passes it
// to the invocation handler.
void dispatch_bridge_call(Shell::Impl& shell, PendingCall& pending, std::optional<nlohmann::json> parsed) {
  if (!parsed) {
    webkit_script_message_reply_return_error_message(pending.reply, "The shell could not read this call.");
    return;
  }
  nlohmann::json& request = *parsed;
  auto sink = std::make_shared<ScriptReplySink>(pending.reply, pending.context, request["id"]);
  Invocation call{request["command"].get<std::string>(), pending.label, pending.label, pending.uri,
                  Reply(std::move(sink))};
  nlohmann::json args = request.contains("args") ? std::move(request["args"]) : nlohmann::json::object();
  if (shell.invocation_handler) {
    shell.invocation_handler(std::move(call), std::move(args));
  } else {
    call.reply.reject("Command " + call.command + " not found");
  }
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  auto pending = std::make_shared<PendingCall>(reply, jsc_value_get_context(message));
  std::optional<std::string> text;
  if (jsc_value_is_string(message)) {
    char* raw = jsc_value_to_string(message);
    if (raw != nullptr) text.emplace(raw);
    g_free(raw);
  }
  pending->label = impl->label;
  const char* uri = webkit_web_view_get_uri(impl->view);
  pending->uri = uri ? uri : "";
  Shell::Impl* shell = impl->shell;
  shell->bridge_reader.read(std::move(text), [shell, calls = shell->main_calls, pending = std::move(pending)](
                                                 std::optional<nlohmann::json> parsed) {
    {
      // Closed once the loop has ended: the shell may be going away.
      std::lock_guard lock(calls->mu);
      if (calls->closed) return;
    }
    dispatch_bridge_call(*shell, *pending, std::move(parsed));
  });
  return TRUE;
}

bool frame_only(const Window::Impl& impl, const char* uri) {
  return uri != nullptr && impl.frame_only_navigation && impl.frame_only_navigation(uri);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // A page of ours goes to one of its blob: addresses only to download
      // it (a link with a download name): never shown, always saved through
      // the save dialog (download_saver.hpp).
      if (impl->bridged && uri != nullptr && std::string_view(uri).starts_with("blob:")) {
        webkit_policy_decision_download(decision);
        return TRUE;
      }
      // Frame-only addresses are let through too. The decision does not
      // say which frame navigates (WebKitGTK's navigation action has no
      // frame), so keep_frame_only_out_of_main_frame turns the window back
      // should its own page ever go there.
      if (navigation_allowed(impl->allow_navigation, impl->frame_only_navigation, uri ? uri : "")) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // No page opens windows of its own; the application opens windows
      // through its commands.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;  // responses: WebKit's default handling
  }
}

// Load events are those of the main frame, which must never show a
// frame-only address (see on_decide_policy): should the page itself send
// the window there, it goes straight back to the page it showed.
void keep_frame_only_out_of_main_frame(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  if (frame_only(*static_cast<Window::Impl*>(data), webkit_web_view_get_uri(view)) &&
      webkit_web_view_can_go_back(view)) {
    webkit_web_view_go_back(view);
  }
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  if (!impl->on_page_load) return;
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  impl->on_page_load(uri ? uri : "", event == WEBKIT_LOAD_FINISHED);
}

// An application window whose page cannot be loaded shows a page of ours
// with the reason in a sentence and a way to try again, not the engine's own
// error text. Loads given up on purpose (a new navigation, a download) show
// nothing.
gboolean show_load_failure(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  if (error == nullptr || failing_uri == nullptr) return FALSE;
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    impl->load_told = true;  // given up on purpose: nothing to tell
    return FALSE;
  }
  const LoadFailure failure = classify_load_failure(error->domain, error->code);
  if (impl->on_load_outcome && !impl->load_told) impl->on_load_outcome(failing_uri, false, load_failure_sentence(failure));
  impl->load_told = true;
  impl->failure_page_pending = true;
  const std::string page = load_failure_page(failure, failing_uri);
  webkit_web_view_load_alternate_html(view, page.c_str(), failing_uri, nullptr);
  return TRUE;
}

// The load outcome of an application window: a load that finishes without
// having failed loaded. The failure page's own load is no load of the site.
void tell_load_outcome(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    // The failure page's load, or a new load of the site.
    impl->load_told = impl->failure_page_pending;
    impl->failure_page_pending = false;
    return;
  }
  if (event != WEBKIT_LOAD_FINISHED || impl->load_told) return;
  impl->load_told = true;
  const char* uri = webkit_web_view_get_uri(view);
  if (impl->on_load_outcome) impl->on_load_outcome(uri ? uri : "", true, "");
}

GtkWidget* on_create_web_view(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // new windows are refused
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  impl->destroyed = true;
  g_signal_handlers_disconnect_by_data(impl->view, impl);
  if (impl->message_handler_id != 0) {
    g_signal_handler_disconnect(impl->content, impl->message_handler_id);
    impl->message_handler_id = 0;
  }
  impl->shell->owner->forget_window(impl->shell->windows.find(impl->label)->second.get());
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell::Impl*>(data);
  const char* scheme = webkit_uri_scheme_request_get_scheme(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto it = shell->schemes.find(scheme ? scheme : "");
  SchemeResponse answer = it == shell->schemes.end()
                              ? SchemeResponse{404, {}, ""}
                              : it->second(SchemeRequest{uri ? uri : ""});
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  save_download(download, static_cast<Shell::Impl*>(data)->download_hooks);
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  // A driver's session takes the main window; it may not open others.
  auto* shell = static_cast<Shell::Impl*>(data);
  auto it = shell->windows.find(std::string_view("main"));
  if (it == shell->windows.end()) return nullptr;
  return it->second->impl().view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "tesmora-e2e");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}

// A context keeping its website data below `base`, or in memory when
// `base` is empty.
WebKitWebContext* make_context_at(const std::filesystem::path& base) {
  WebKitWebsiteDataManager* data = nullptr;
  if (base.empty()) {
    data = webkit_website_data_manager_new_ephemeral();
  } else {
    data = webkit_website_data_manager_new("base-data-directory", (base / "data").c_str(),
                                           "base-cache-directory", (base / "cache").c_str(),
                                           nullptr);
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

WebKitWebContext* make_context(const ShellOptions& options, bool application) {
  if ((options.automation && !options.automation_keeps_website_data) || options.website_data_folder.empty()) {
    return make_context_at({});
  }
  return make_context_at(options.website_data_folder / (application ? "applications" : "main"));
}

// Test flavour: an application window accepts a server certificate that
// verifies against the configured CA for the host it was asked for, then
// loads the page again. Anything else keeps WebKit's refusal.
gboolean on_tls_errors(WebKitWebView* view, gchar* failing_uri, GTlsCertificate* certificate,
                       GTlsCertificateFlags, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  const auto& ca_file = impl->shell->options.application_extra_ca;
  auto parts = failing_uri ? parse_url(failing_uri) : std::nullopt;
  if (!ca_file || !parts || parts->scheme != "https" || certificate == nullptr) return FALSE;
  GError* error = nullptr;
  GTlsCertificate* ca = g_tls_certificate_new_from_file(ca_file->c_str(), &error);
  if (ca == nullptr) {
    g_clear_error(&error);
    return FALSE;
  }
  GSocketConnectable* identity =
      g_network_address_new(parts->host.c_str(), static_cast<guint16>(parts->port.value_or(443)));
  const GTlsCertificateFlags problems = g_tls_certificate_verify(certificate, identity, ca);
  g_object_unref(identity);
  g_object_unref(ca);
  if (problems != 0) return FALSE;
  webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view), certificate,
                                                    parts->host.c_str());
  webkit_web_view_load_uri(view, failing_uri);
  return TRUE;
}

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* impl = static_cast<Shell::Impl*>(data);
  auto open = impl->open_dialogs.find(dialog);
  if (open == impl->open_dialogs.end()) return;  // answered already
  DialogCallback* callback = open->second;
  impl->open_dialogs.erase(open);
  DialogOutcome outcome;  // no answer unless the response says otherwise
  if (response == GTK_RESPONSE_ACCEPT) {
    GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
    char* path = file ? g_file_get_path(file) : nullptr;
    if (path != nullptr) outcome = DialogOutcome{DialogOutcome::Kind::chosen, path};
    g_free(path);
    if (file) g_object_unref(file);
  } else if (response == GTK_RESPONSE_CANCEL || response == GTK_RESPONSE_DELETE_EVENT) {
    outcome.kind = DialogOutcome::Kind::cancelled;
  }
  (*callback)(std::move(outcome));
  delete callback;
  g_object_unref(dialog);
}

void unref_content(WebKitUserContentManager* content) {
  if (content != nullptr) g_object_unref(content);
}

// GTK's prefer-dark setting as the desktop gave it, read before the program
// first sets its own (set_native_controls_dark). Main thread only.
gboolean desktop_prefer_dark_setting(GtkSettings* settings) {
  static std::optional<gboolean> desktop_value;
  if (!desktop_value) {
    gboolean prefer_dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
    desktop_value = prefer_dark;
  }
  return *desktop_value;
}

// True when the desktop asks applications for dark windows: GTK's
// prefer-dark setting or a dark variant of its theme.
bool desktop_prefers_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return false;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-theme-name", &theme, nullptr);
  const std::string_view name = theme != nullptr ? std::string_view(theme) : std::string_view();
  const bool dark = desktop_prefer_dark_setting(settings) || name.ends_with("-dark") || name.ends_with(":dark");
  g_free(theme);
  return dark;
}

// Sizes a new window as asked but within the work area of the primary (or
// first) monitor: centred there, or cascaded from the position `from` of the
// window opened before it (window_geometry.hpp).
void place_window(GtkWindow* window, const WindowSpec& spec, std::optional<std::pair<int, int>> from) {
  const int width = spec.width;
  const int height = spec.height;
  ScreenRect area;
  if (GdkDisplay* display = gdk_display_get_default()) {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor != nullptr) {
      GdkRectangle workarea{};
      gdk_monitor_get_workarea(monitor, &workarea);
      area = ScreenRect{workarea.x, workarea.y, workarea.width, workarea.height};
    }
  }
  const ScreenRect placed =
      from ? cascade_in_work_area(from->first, from->second, width, height, area, spec.min_width.value_or(0),
                                  spec.min_height.value_or(0))
           : place_in_work_area(width, height, area);
  gtk_window_set_default_size(window, placed.width, placed.height);
  if (from || (area.width > 0 && area.height > 0)) gtk_window_move(window, placed.x, placed.y);
}

// The position of the shown window opened last, if any.
std::optional<std::pair<int, int>> last_opened_position(const Shell::Impl& shell) {
  const Window::Impl* last = nullptr;
  for (const auto& [label, window] : shell.windows) {
    const Window::Impl& candidate = window->impl();
    if (candidate.destroyed || !gtk_widget_get_visible(candidate.window)) continue;
    if (last == nullptr || candidate.opened > last->opened) last = &candidate;
  }
  if (last == nullptr) return std::nullopt;
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(last->window), &x, &y);
  return std::pair{x, y};
}

// Ctrl+W on a window that closes on it: closed as its close button would.
// Connected before WebKit sees the key, so the page never gets it.
gboolean close_on_ctrl_w(GtkWidget* widget, GdkEventKey* event, gpointer) {
  const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  if (modifiers != GDK_CONTROL_MASK || gdk_keyval_to_lower(event->keyval) != GDK_KEY_w) return FALSE;
  gtk_window_close(GTK_WINDOW(widget));
  return TRUE;
}

// Paints the top-level window itself in `colour`, so the frames before the
// web view's first paint show the page's colour rather than GTK's theme.
void paint_window_background(GtkWidget* window, const Rgba8& colour) {
  char css[96];
  std::snprintf(css, sizeof css, "window { background-color: rgba(%u, %u, %u, %.3f); }", unsigned{colour.red},
                unsigned{colour.green}, unsigned{colour.blue}, colour.alpha / 255.0);
  GtkCssProvider* provider = gtk_css_provider_new();
  if (gtk_css_provider_load_from_data(provider, css, -1, nullptr)) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  g_object_unref(provider);
}

}  // namespace

// ---- Shell ---------------------------------------------------------------

void set_engine_environment() { g_setenv("JSC_numberOfGCMarkers", "1", FALSE); }

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  impl_->owner = this;
  impl_->main_calls->shell = this;
}

Shell::~Shell() {
  impl_->main_calls->close();
  *impl_->download_hooks = DownloadHooks{};
  while (!impl_->windows.empty()) impl_->windows.begin()->second->destroy();
  if (impl_->context) g_object_unref(impl_->context);
  if (impl_->app_context) g_object_unref(impl_->app_context);
}

std::unique_ptr<Shell> Shell::create(ShellOptions options) {
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->main_thread = std::this_thread::get_id();
  impl->options = std::move(options);
  impl->context = make_context(impl->options, false);
  Shell::Impl* shell = impl.get();
  impl->download_hooks->window_of = [shell](WebKitWebView* view) {
    for (const auto& [label, window] : shell->windows) {
      if (window->impl().view == view && window->impl().bridged) return label;
    }
    return std::string();
  };
  impl->download_hooks->ask = [shell](const DialogRequest& request, DialogCallback done) {
    shell->owner->show_dialog(request, std::move(done));
  };
  impl->download_hooks->tell = [shell](const std::string& label, const nlohmann::json& payload) {
    shell->owner->emit(label, kDownloadEndedEvent, payload);
  };
  g_signal_connect(impl->context, "download-started", G_CALLBACK(on_download_started), impl.get());
  if (impl->options.automation) {
    webkit_web_context_set_automation_allowed(impl->context, TRUE);
    g_signal_connect(impl->context, "automation-started", G_CALLBACK(on_automation_started),
                     impl.get());
  }
  return std::unique_ptr<Shell>(new Shell(std::move(impl)));
}

void Shell::register_scheme(const std::string& scheme, SchemeHandler handler) {
  impl_->schemes[scheme] = std::move(handler);
  webkit_web_context_register_uri_scheme(impl_->context, scheme.c_str(), &on_scheme_request,
                                         impl_.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl_->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  // Module scripts and fetches of the front end are CORS requests; without
  // this a custom scheme could not load them even from its own origin.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void Shell::set_invocation_handler(InvocationHandler handler) {
  impl_->invocation_handler = std::move(handler);
}

Result<Window*> Shell::create_window(const WindowSpec& spec) {
  if (impl_->windows.contains(spec.label)) {
    return fail(window_exists());
  }
  auto window_impl = std::make_unique<Window::Impl>();
  Window::Impl& w = *window_impl;
  w.shell = impl_.get();
  w.label = spec.label;
  w.allow_navigation = spec.allow_navigation;
  w.frame_only_navigation = spec.frame_only_navigation;
  w.bridged = !spec.application_window;

  w.on_page_load = spec.on_page_load;
  WebKitWebContext* context = impl_->context;
  if (spec.application_window && spec.private_browsing) {
    w.own_context = make_context_at({});  // an ephemeral data manager of its own
    context = w.own_context;
  } else if (spec.application_window && !spec.website_data_folder.empty()) {
    w.own_context = make_context_at(spec.website_data_folder);
    context = w.own_context;
  } else if (spec.application_window) {
    if (impl_->app_context == nullptr) impl_->app_context = make_context(impl_->options, true);
    context = impl_->app_context;
  }

  w.content = webkit_user_content_manager_new();
  if (w.bridged) {
    const std::string world(kBridgeWorld);
    const std::string signal = "script-message-with-reply-received::" + std::string(kBridgeHandler);
    w.message_handler_id = g_signal_connect(w.content, signal.c_str(),
                                            G_CALLBACK(on_bridge_message), &w);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        w.content, std::string(kBridgeHandler).c_str(), world.c_str());
    const std::string bridge_source(bridge_world_script());
    WebKitUserScript* bridge = webkit_user_script_new_for_world(
        bridge_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr, nullptr);
    webkit_user_content_manager_add_script(w.content, bridge);
    webkit_user_script_unref(bridge);
    const std::string page_source(page_world_script());
    WebKitUserScript* page = webkit_user_script_new(
        page_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w.content, page);
    webkit_user_script_unref(page);
  }

  const gboolean automated = impl_->options.automation && !spec.application_window;
  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                        "user-content-manager", w.content,
                                        "is-controlled-by-automation", automated, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(w.view);
  webkit_settings_set_enable_developer_extras(settings, impl_->options.developer_extras);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, impl_->options.automation);
  // The program's own pages are plain documents: WebKit's own painting shows
  // them sooner and at rest costs less than compositing, which on a machine
  // without a GPU runs on software GL (about a second before the first frame
  // under Xvfb). Application windows keep WebKit's default, and so does the
  // test flavour: WebKitWebDriver's screenshots never answer without
  // compositing.
  if (w.bridged && !impl_->options.automation) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  if (!spec.user_agent.empty()) webkit_settings_set_user_agent(settings, spec.user_agent.c_str());
  std::optional<Rgba8> background = spec.background;
  if (spec.background_if_dark && desktop_prefers_dark()) background = spec.background_if_dark;
  if (background) {
    GdkRGBA color{background->red / 255.0, background->green / 255.0, background->blue / 255.0,
                  background->alpha / 255.0};
    webkit_web_view_set_background_color(w.view, &color);
  }
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
  g_signal_connect(w.view, "create", G_CALLBACK(on_create_web_view), &w);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(keep_frame_only_out_of_main_frame), &w);
  if (w.on_page_load) g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);
  if (spec.application_window) {
    w.on_load_outcome = spec.on_load_outcome;
    g_signal_connect(w.view, "load-failed", G_CALLBACK(show_load_failure), &w);
    g_signal_connect(w.view, "load-changed", G_CALLBACK(tell_load_outcome), &w);
  }
  if (spec.application_window && impl_->options.application_extra_ca) {
    g_signal_connect(w.view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors), &w);
  }

  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w.window), spec.title.c_str());
  place_window(GTK_WINDOW(w.window), spec, last_opened_position(*impl_));
  w.opened = ++impl_->windows_opened;
  if (spec.close_on_ctrl_w) g_signal_connect(w.window, "key-press-event", G_CALLBACK(close_on_ctrl_w), nullptr);
  if (background) paint_window_background(w.window, *background);
  gtk_window_set_resizable(GTK_WINDOW(w.window), spec.resizable);
  if (spec.min_width || spec.min_height) {
    GdkGeometry geometry{};
    geometry.min_width = spec.min_width.value_or(0);
    geometry.min_height = spec.min_height.value_or(0);
    gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  if (!spec.accept_file_drops) gtk_drag_dest_unset(GTK_WIDGET(w.view));
  g_signal_connect(w.window, "destroy", G_CALLBACK(on_window_destroy), &w);
  gtk_widget_show(GTK_WIDGET(w.view));
  if (spec.visible) gtk_widget_show(w.window);

  auto window = std::make_unique<Window>(std::move(window_impl));
  Window* raw = window.get();
  impl_->windows.emplace(spec.label, std::move(window));
  webkit_web_view_load_uri(raw->impl().view, spec.url.c_str());
  return raw;
}

Window* Shell::window(std::string_view label) {
  auto it = impl_->windows.find(label);
  return it == impl_->windows.end() ? nullptr : it->second.get();
}

std::vector<std::string> Shell::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, window] : impl_->windows) labels.push_back(label);
  return labels;
}

bool Shell::emit(std::string_view label, std::string_view event, const nlohmann::json& payload) {
  Window* target = window(label);
  if (target == nullptr || !target->listens(event) || !target->impl().bridged) return false;
  const nlohmann::json record{{"event", event}, {"payload", payload}};
  const std::string script = event_dispatch_script(
      record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  const std::string world(kBridgeWorld);
  webkit_web_view_evaluate_javascript(target->impl().view, script.c_str(),
                                      static_cast<gssize>(script.size()), world.c_str(), nullptr,
                                      nullptr, nullptr, nullptr);
  return true;
}

void Shell::show_dialog(const DialogRequest& request, DialogCallback done) {
  if (impl_->options.scripted_dialogs) {
    DialogOutcome outcome = impl_->options.scripted_dialogs();
    post_to_main([done = std::move(done), outcome = std::move(outcome)] { done(outcome); });
    return;
  }
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* accept = "_Open";
  if (request.kind == DialogKind::open_folder) action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  if (request.kind == DialogKind::save_file) {
    action = GTK_FILE_CHOOSER_ACTION_SAVE;
    accept = "_Save";
  }
  GtkWindow* parent = nullptr;
  if (Window* owner = window(request.parent_label)) parent = GTK_WINDOW(owner->impl().window);
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(request.title.c_str(), parent, action, accept, "_Cancel");
  if (request.kind == DialogKind::save_file) {
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(native), TRUE);
    if (!request.folder.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(native), request.folder.c_str());
    if (!request.suggested_name.empty()) {
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(native), request.suggested_name.c_str());
    }
  }
  for (const auto& filter : request.filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& pattern : filter.patterns) gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(native), gtk_filter);  // takes the filter
  }
  impl_->open_dialogs.emplace(GTK_NATIVE_DIALOG(native), new DialogCallback(std::move(done)));
  g_signal_connect(native, "response", G_CALLBACK(on_dialog_response), impl_.get());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), parent != nullptr);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

bool Shell::open_in_browser(std::string_view address) {
  if (!is_browser_address(address)) return false;
  const std::string text(address);
  if (impl_->options.browser_log) {
    std::FILE* log = std::fopen(impl_->options.browser_log->c_str(), "ae");  // O_APPEND|O_CLOEXEC
    if (log == nullptr) return false;
    const bool written = std::fprintf(log, "%s\n", text.c_str()) > 0;
    return std::fclose(log) == 0 && written;
  }
  return g_app_info_launch_default_for_uri(text.c_str(), nullptr, nullptr) != FALSE;
}

void Shell::run() {
  if (!impl_->windows.empty()) {
    impl_->running = true;
    gtk_main();
    impl_->running = false;
  }
  // Dialogs still open when the loop ends will never answer: their waiters
  // get no answer now rather than wait forever.
  for (auto& [dialog, callback] : std::exchange(impl_->open_dialogs, {})) {
    g_signal_handlers_disconnect_by_data(dialog, impl_.get());
    gtk_native_dialog_destroy(dialog);
    g_object_unref(dialog);
    (*callback)(DialogOutcome{});
    delete callback;
  }
  impl_->main_calls->close();
}

void Shell::set_native_controls_dark(std::optional<bool> dark) {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  const gboolean prefer_dark = dark ? static_cast<gboolean>(*dark) : desktop_prefer_dark_setting(settings);
  g_object_set(settings, "gtk-application-prefer-dark-theme", prefer_dark, nullptr);
}

bool Shell::call_on_main(const std::function<void(Shell&)>& work) {
  if (std::this_thread::get_id() == impl_->main_thread) {
    work(*this);
    return true;
  }
  auto call = std::make_shared<MainCall>();
  call->work = &work;
  std::shared_ptr<MainCalls> calls = impl_->main_calls;
  {
    std::lock_guard lock(calls->mu);
    if (calls->closed) return false;
    calls->pending.push_back(call);
  }
  post_to_main([calls, call] {
    Shell* shell = nullptr;
    {
      std::lock_guard lock(calls->mu);
      auto it = std::find(calls->pending.begin(), calls->pending.end(), call);
      if (it == calls->pending.end()) return;  // dropped when the loop ended
      calls->pending.erase(it);
      shell = calls->shell;
    }
    (*call->work)(*shell);
    call->finish(MainCall::State::done);
  });
  std::unique_lock lock(call->mu);
  call->changed.wait(lock, [&] { return call->state != MainCall::State::waiting; });
  return call->state == MainCall::State::done;
}

void Shell::forget_window(Window* window) {
  auto it = impl_->windows.find(window->label());
  if (it == impl_->windows.end() || it->second.get() != window) return;
  auto owned = std::move(it->second);
  impl_->windows.erase(it);
  if (impl_->windows.empty() && impl_->running) gtk_main_quit();
}

// ---- Window --------------------------------------------------------------

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Window::~Window() {
  if (!impl_->destroyed && impl_->window != nullptr) {
    impl_->destroyed = true;
    if (impl_->message_handler_id != 0) {
      g_signal_handler_disconnect(impl_->content, impl_->message_handler_id);
    }
    g_signal_handlers_disconnect_by_data(impl_->window, impl_.get());
    gtk_widget_destroy(impl_->window);
  }
  unref_content(impl_->content);
  if (impl_->own_context != nullptr) g_object_unref(impl_->own_context);
}

const std::string& Window::label() const { return impl_->label; }

std::string Window::address() const {
  const char* uri = webkit_web_view_get_uri(impl_->view);
  return uri == nullptr ? std::string() : std::string(uri);
}

void Window::navigate(std::string_view address) {
  webkit_web_view_load_uri(impl_->view, std::string(address).c_str());
}

void Window::add_cookie(const CookieSpec& spec, std::function<void(bool)> done) {
  WebKitCookieManager* manager = webkit_web_context_get_cookie_manager(webkit_web_view_get_context(impl_->view));
  // -1: no Max-Age, a cookie of the browsing session. A domain without a
  // leading "." is host-only.
  SoupCookie* cookie = soup_cookie_new(spec.name.c_str(), spec.value.c_str(), spec.domain.c_str(),
                                       spec.path.c_str(), -1);
  soup_cookie_set_secure(cookie, spec.secure);
  soup_cookie_set_http_only(cookie, spec.http_only);
  switch (spec.same_site) {
    case CookieSpec::SameSite::none: soup_cookie_set_same_site_policy(cookie, SOUP_SAME_SITE_POLICY_NONE); break;
    case CookieSpec::SameSite::lax: soup_cookie_set_same_site_policy(cookie, SOUP_SAME_SITE_POLICY_LAX); break;
    case CookieSpec::SameSite::strict: soup_cookie_set_same_site_policy(cookie, SOUP_SAME_SITE_POLICY_STRICT); break;
  }
  auto* callback = new std::function<void(bool)>(std::move(done));
  webkit_cookie_manager_add_cookie(
      manager, cookie, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(bool)>> finish(static_cast<std::function<void(bool)>*>(data));
        GError* error = nullptr;
        const bool added = webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
        g_clear_error(&error);
        (*finish)(added);
      },
      callback);
  soup_cookie_free(cookie);
}

void Window::show() { gtk_widget_show(impl_->window); }
void Window::restore() { gtk_window_deiconify(GTK_WINDOW(impl_->window)); }
void Window::focus() { gtk_window_present(GTK_WINDOW(impl_->window)); }
void Window::close() { gtk_window_close(GTK_WINDOW(impl_->window)); }
void Window::destroy() { gtk_widget_destroy(impl_->window); }

std::uint64_t Window::listen(std::string_view event) {
  const std::uint64_t id = impl_->next_listener++;
  impl_->listeners.emplace(id, std::string(event));
  return id;
}

bool Window::unlisten(std::string_view event, std::uint64_t id) {
  auto it = impl_->listeners.find(id);
  if (it == impl_->listeners.end() || it->second != event) return false;
  impl_->listeners.erase(it);
  return true;
}

bool Window::listens(std::string_view event) const {
  for (const auto& [id, name] : impl_->listeners) {
    if (name == event) return true;
  }
  return false;
}

bool navigation_allowed(const std::function<bool(std::string_view)>& allow_navigation,
                        const std::function<bool(std::string_view)>& frame_only_navigation,
                        std::string_view address) {
  if (frame_only_navigation && frame_only_navigation(address)) return true;
  return allow_navigation && allow_navigation(address);
}

}  // namespace tesmora::shell
