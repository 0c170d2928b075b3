// The records the service client gives to the page: the sign-in outcome, the
// account report with its profile, and the probe's health answer, each as
// compact JSON text in declared key order (the desktop commands' answers) or
// as a JSON value with keys in ascending order (room router answers).
// Writing cannot fail. Absent optional texts are written as null.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <variant>

#include "tavrimeno/environment.hpp"
#include "tavrimeno/wire_records.hpp"

namespace tesmora::tavrimeno {

// The signed-in account as a connection check found it.
struct ConnectionReport {
  Environment environment = Environment::sandbox;
  std::string api_url;  // the environment's API base address
  std::string version;  // empty in a report made without asking the service
  std::uint64_t latency_ms = 0;
  Profile profile;
};

// The result of a sign-in step: the SMS code is needed, or the user is in.
struct MfaRequired {
  std::optional<std::string> phone_hint;
};
struct Connected {
  ConnectionReport report;
};
using LoginOutcome = std::variant<MfaRequired, Connected>;

std::string connection_report_to_json(const ConnectionReport& report);
nlohmann::json connection_report_to_value(const ConnectionReport& report);
std::string login_outcome_to_json(const LoginOutcome& outcome);
nlohmann::json login_outcome_to_value(const LoginOutcome& outcome);
std::string health_to_json(const Health& health);

}  // namespace tesmora::tavrimeno
