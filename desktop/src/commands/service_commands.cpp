// The six sign-in commands of the Tavrimeno service. The command table has
// read their arguments and passed the main window's guard before a body
// runs. Each body then takes the desktop state's lock and holds it to its
// end, across every round trip to the service; all but sign_out first check
// that the Tavrimeno application is in the library. The service client
// makes every change to the connection; the bodies only write its answers.
#include <nlohmann/json.hpp>

#include "apps/app_library.hpp"
#include "commands/shell_services.hpp"
#include "desktop_state.hpp"
#include "tavrimeno/connection_check.hpp"
#include "tavrimeno/sign_in.hpp"

namespace tesmora::desktop {
namespace {

// Runs `call` on the desktop's connection under the lock, after the library
// check, and writes its answer with `write`.
template <class Call, class Write>
Result<std::string> with_service(DesktopState& desktop, Call&& call, Write&& write) {
  auto locked = desktop.lock();
  if (auto app = find_app(locked->apps, "tavrimeno"); !app) return fail(app.error());
  auto answer = call(*locked->service_connection);
  if (!answer) return fail(tavrimeno::to_error(answer.error()));
  return write(*answer);
}

}  // namespace

void add_service_commands(CommandBodies& table, DesktopState& desktop) {
  using tavrimeno::TavrimenoConnection;
  const auto outcome = [](const tavrimeno::LoginOutcome& o) { return tavrimeno::login_outcome_to_json(o); };
  table.bodies["sign_in"] = [&desktop, outcome](const CallingWindow&, const nlohmann::json& args) {
    return with_service(
        desktop,
        [&](TavrimenoConnection& c) {
          return tavrimeno::sign_in_request(c, environment_argument(args), text_argument(args, "email"),
                                            text_argument(args, "password"));
        },
        outcome);
  };
  table.bodies["verify_mfa"] = [&desktop, outcome](const CallingWindow&, const nlohmann::json& args) {
    return with_service(
        desktop,
        [&](TavrimenoConnection& c) { return tavrimeno::verify_mfa_request(c, text_argument(args, "code")); },
        outcome);
  };
  table.bodies["resend_mfa"] = [&desktop, outcome](const CallingWindow&, const nlohmann::json&) {
    return with_service(
        desktop, [](TavrimenoConnection& c) { return tavrimeno::resend_mfa_request(c); }, outcome);
  };
  table.bodies["check_connection"] = [&desktop](const CallingWindow&, const nlohmann::json&) {
    return with_service(
        desktop, [](TavrimenoConnection& c) { return tavrimeno::check_connection_request(c); },
        [](const tavrimeno::ConnectionReport& r) { return tavrimeno::connection_report_to_json(r); });
  };
  table.bodies["probe_api"] = [&desktop](const CallingWindow&, const nlohmann::json& args) {
    return with_service(
        desktop,
        [&](TavrimenoConnection& c) { return tavrimeno::probe_api_request(c, environment_argument(args)); },
        [](const tavrimeno::Health& h) { return tavrimeno::health_to_json(h); });
  };
  // No library check: signing out must work even once the application is gone.
  table.bodies["sign_out"] = [&desktop](const CallingWindow&, const nlohmann::json&) -> Result<std::string> {
    auto locked = desktop.lock();
    return std::string(tavrimeno::logout_request(*locked->service_connection) ? "true" : "false");
  };
}

}  // namespace tesmora::desktop
