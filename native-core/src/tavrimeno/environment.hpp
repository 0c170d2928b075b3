// The service environment a connection talks to, and its JSON form: exactly
// the text "sandbox" or "production" everywhere (command arguments, saved
// login, reports, the service's health answer). Readers also accept the
// general object form of an enumeration value, {"sandbox": null}.
#pragma once

#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tesmora::tavrimeno {

enum class Environment { sandbox, production };

// "sandbox" or "production".
std::string_view environment_text(Environment environment);

// The environment `value` names: the exact text, or an object with exactly
// one key (one of the two texts) whose value is null. Empty for anything else.
std::optional<Environment> environment_from_value(const nlohmann::json& value);

// The `environment` argument of the desktop command `command`, read before
// the command does any work. On failure, the desktop shell's invalid-argument
// text naming the argument, the command and the reason.
[[nodiscard]] std::expected<Environment, std::string> environment_from_arg(
    const nlohmann::json& args, std::string_view command);

}  // namespace tesmora::tavrimeno
