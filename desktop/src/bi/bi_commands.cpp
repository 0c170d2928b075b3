// The BI screen's four commands. Each runs after the bridge has read its
// arguments and the window guard has passed (dispatch_command), then:
//   - takes the BI turn, so BI commands and automatic sign-ins run one at a
//     time among themselves;
//   - takes the desktop lock only around the desktop data: the library
//     check (find_app "bi"), the BI store, the window handle and the window
//     itself. The native sign-in (up to four requests of 25 s) runs with the
//     desktop lock released, so the shell's other commands are not held up
//     behind a slow BI server; "bi" is checked again when the lock is taken
//     back, before anything is saved or opened.
// No answer carries a password.
#include <nlohmann/json.hpp>

#include "apps/app_library.hpp"
#include "bi/bi_window.hpp"
#include "bi/bi_windows.hpp"
#include "bi/errors.hpp"
#include "bi/vault.hpp"
#include "commands/command_table.hpp"
#include "core/text.hpp"
#include "desktop_state.hpp"
#include "windows/app_windows.hpp"

namespace tesmora::desktop {

namespace {

// {"configured", "dashboard_url", "username"} in this order.
std::string status_json(const bi::BiConnectionStatus& status) {
  nlohmann::ordered_json value;
  value["configured"] = status.configured;
  value["dashboard_url"] = status.dashboard_url;
  value["username"] = status.username;
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Under the desktop lock: "bi" installed and available, and the store that
// start-up opened (or the error it gave).
Result<bi::BiStore> bi_store_of(DesktopData& data) {
  if (auto app = find_app(data.apps, "bi"); !app) return fail(app.error());
  if (!data.bi_store) return fail(data.bi_store.error());
  return *data.bi_store;
}

// save_bi_connection as a blocking task: an escaping exception is a store
// error.
Result<void> save_connection(const bi::BiStore& store, bi::BiCredentials credentials) {
  try {
    return bi::save_bi_connection(store, credentials);
  } catch (...) {
    return fail(bi::bi_store_error());
  }
}

Result<std::string> connection_status(BiServices& services) {
  std::lock_guard turn(services.turn);
  Result<bi::BiStore> store = [&] {
    auto desktop = services.desktop.lock();
    return bi_store_of(desktop.data());
  }();
  if (!store) return fail(store.error());
  auto saved = bi::load_saved_bi_connection(*store);
  if (!saved) return fail(saved.error());
  return status_json(*saved ? bi::bi_status_of(**saved) : bi::default_bi_status());
}

Result<std::string> open_dashboard(BiServices& services) {
  std::lock_guard turn(services.turn);
  std::optional<bi::BiStore> store;
  {
    auto desktop = services.desktop.lock();
    if (auto app = find_app(desktop->apps, "bi"); !app) return fail(app.error());
    // A live window is brought forward; nothing is read or signed in.
    const auto& handle = desktop->bi_session;
    if (handle && !handle->closed.load() && services.windows.exists(handle->label)) {
      if (!services.windows.show(handle->label) || !services.windows.focus(handle->label)) {
        return fail(app_window_error());
      }
      return std::string("null");
    }
    if (!desktop->bi_store) return fail(desktop->bi_store.error());
    store = *desktop->bi_store;
  }
  auto saved = bi::load_saved_bi_connection(*store);
  if (!saved) return fail(saved.error());
  if (!*saved) return fail(bi_not_configured());
  auto session = bi::bi_sign_in(**saved, services.sign_in);
  saved->reset();
  if (!session) return fail(session.error());

  auto desktop = services.desktop.lock();
  if (auto app = find_app(desktop->apps, "bi"); !app) return fail(app.error());
  if (auto opened = open_bi_window(services, desktop.data(), std::move(*session)); !opened) {
    return fail(opened.error());
  }
  return std::string("null");
}

Result<std::string> save_connection_command(BiServices& services, const nlohmann::json& args) {
  std::lock_guard turn(services.turn);
  Result<bi::BiStore> store = [&] {
    auto desktop = services.desktop.lock();
    return bi_store_of(desktop.data());
  }();
  if (!store) return fail(store.error());

  // The address in its normalised form; the user name trimmed.
  auto address = bi::parse_dashboard_url(text_argument(args, "dashboardUrl"));
  if (!address) return fail(address.error());
  const std::string& typed_username = text_argument(args, "username");
  if (!is_valid_utf8(typed_username)) return fail(bi::bi_credentials_required());
  bi::BiCredentials credentials{address->href(), std::string(trim_unicode_whitespace(typed_username)), {}};

  // A new password as given, or the saved one for the same origin and user.
  const auto& password = args.at("password");
  if (password.is_string() && !password.get_ref<const std::string&>().empty()) {
    credentials.password = SecretString(password.get_ref<const std::string&>());
  } else {
    auto saved = bi::load_saved_bi_connection(*store);
    if (!saved) return fail(saved.error());
    if (!*saved) return fail(bi::bi_credentials_required());
    auto saved_address = bi::parse_dashboard_url((*saved)->dashboard_url);
    if (!saved_address) return fail(saved_address.error());
    if (!bi::same_bi_origin(*address, *saved_address) || credentials.username != (*saved)->username) {
      return fail(bi::bi_credentials_required());
    }
    credentials.password = std::move((*saved)->password);
  }
  if (auto checked = bi::check_bi_credentials(credentials); !checked) return fail(checked.error());

  // Proved before anything is written.
  auto session = bi::bi_sign_in(credentials, services.sign_in);
  if (!session) return fail(session.error());

  auto desktop = services.desktop.lock();
  if (auto app = find_app(desktop->apps, "bi"); !app) return fail(app.error());
  if (auto saved = save_connection(*store, std::move(credentials)); !saved) return fail(saved.error());
  const std::string answer = status_json(session->status);
  if (auto opened = open_bi_window(services, desktop.data(), std::move(*session)); !opened) {
    return fail(opened.error());
  }
  return answer;
}

Result<std::string> forget_connection(BiServices& services) {
  std::lock_guard turn(services.turn);
  auto desktop = services.desktop.lock();
  if (auto app = find_app(desktop->apps, "bi"); !app) return fail(app.error());
  if (auto handle = std::exchange(desktop->bi_session, nullptr)) handle->closed.exchange(true);
  if (!services.windows.close_bi_windows()) return fail(app_window_error());
  if (!desktop->bi_store) return fail(desktop->bi_store.error());
  if (auto forgotten = bi::forget_bi_connection(*desktop->bi_store); !forgotten) return fail(forgotten.error());
  return status_json(bi::default_bi_status());
}

}  // namespace

void add_bi_commands(CommandBodies& table, BiServices& services) {
  table.bodies["bi_connection_status"] = [&services](const CallingWindow&, const nlohmann::json&) {
    return connection_status(services);
  };
  table.bodies["bi_save_connection"] = [&services](const CallingWindow&, const nlohmann::json& args) {
    return save_connection_command(services, args);
  };
  table.bodies["bi_open_dashboard"] = [&services](const CallingWindow&, const nlohmann::json&) {
    return open_dashboard(services);
  };
  table.bodies["bi_forget_connection"] = [&services](const CallingWindow&, const nlohmann::json&) {
    return forget_connection(services);
  };
}

}  // namespace tesmora::desktop
