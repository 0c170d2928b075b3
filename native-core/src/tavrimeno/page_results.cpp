#include "tavrimeno/page_results.hpp"

#include <nlohmann/json.hpp>

namespace tesmora::tavrimeno {

namespace {

// Each record is built once as a template over the JSON type: ordered_json
// keeps the declared order for text, json sorts keys for values.
template <class Json>
Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

template <class Json>
Json profile_json(const Profile& profile) {
  Json out = Json::object();
  out["user_id"] = profile.user_id;
  out["organisation_id"] = optional_text<Json>(profile.organisation_id);
  out["workspace_id"] = profile.workspace_id;
  out["email"] = optional_text<Json>(profile.email);
  out["role"] = profile.role;
  out["plan_tier"] = profile.plan_tier;
  return out;
}

template <class Json>
Json report_json(const ConnectionReport& report) {
  Json out = Json::object();
  out["environment"] = environment_text(report.environment);
  out["api_url"] = report.api_url;
  out["version"] = report.version;
  out["latency_ms"] = report.latency_ms;
  out["profile"] = profile_json<Json>(report.profile);
  return out;
}

template <class Json>
Json outcome_json(const LoginOutcome& outcome) {
  Json out = Json::object();
  if (const auto* mfa = std::get_if<MfaRequired>(&outcome)) {
    out["status"] = "mfa_required";
    out["phone_hint"] = optional_text<Json>(mfa->phone_hint);
  } else {
    out["status"] = "connected";
    out["report"] = report_json<Json>(std::get<Connected>(outcome).report);
  }
  return out;
}

// Service texts are valid UTF-8 (they came through the JSON reader), but a
// replacement keeps writing infallible whatever a caller put in a record.
std::string dump(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string connection_report_to_json(const ConnectionReport& report) {
  return dump(report_json<nlohmann::ordered_json>(report));
}
nlohmann::json connection_report_to_value(const ConnectionReport& report) {
  return report_json<nlohmann::json>(report);
}
std::string login_outcome_to_json(const LoginOutcome& outcome) {
  return dump(outcome_json<nlohmann::ordered_json>(outcome));
}
nlohmann::json login_outcome_to_value(const LoginOutcome& outcome) {
  return outcome_json<nlohmann::json>(outcome);
}

std::string health_to_json(const Health& health) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["status"] = health.status;
  out["version"] = health.version;
  out["environment"] = environment_text(health.environment);
  return dump(out);
}

}  // namespace tesmora::tavrimeno
