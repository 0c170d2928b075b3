/*
 * Converts between the environment enumeration and its JSON text. Both readers end in one exact,
 * case-sensitive comparison, so "Sandbox" is refused.
 */
#include "tavrimeno/environment.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "json/members.hpp"

namespace tesmora::tavrimeno {

namespace {
std::optional<Environment> environment_from_text(std::string_view text) {
  if (text == "sandbox") return Environment::sandbox;
  if (text == "production") return Environment::production;
  return std::nullopt;
}
}  // namespace

// Anything but sandbox is written as production, so a new enumerator needs its own case here and
// in environment_from_text.
std::string_view environment_text(Environment environment) {
  return environment == Environment::sandbox ? "sandbox" : "production";
}

std::optional<Environment> environment_from_value(const nlohmann::json& value) {
  if (value.is_string()) return environment_from_text(value.get_ref<const std::string&>());
  // The size test comes first because begin() of an empty object must not be dereferenced.
  // {"sandbox":null} is accepted; {"sandbox":1} is not.
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    return environment_from_text(value.begin().key());
  }
  return std::nullopt;
}

std::expected<Environment, std::string> environment_from_arg(const nlohmann::json& args,
                                                             std::string_view command) {
  auto reject = [&](std::string_view reason) {
    return std::unexpected(
        fmt::format("invalid args `environment` for command `{}`: {}", command, reason));
  };
  const nlohmann::json* value = find_json_member(args, "environment");
  if (value == nullptr) return reject("missing required key environment");
  if (auto environment = environment_from_value(*value)) return *environment;
  // One reason covers every unreadable value, a number as well as an unknown text.
  return reject("unknown variant, expected `sandbox` or `production`");
}

}  // namespace tesmora::tavrimeno
