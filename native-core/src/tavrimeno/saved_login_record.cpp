/*
 * Writes a login as compact JSON into a secret buffer and reads it back from two shapes, an object
 * or an array. Both shapes go through from_values, which copies the texts into secret strings
 * before the parsed document is wiped.
 */
#include "tavrimeno/saved_login_record.hpp"

#include <nlohmann/json.hpp>

#include "tavrimeno/record_json.hpp"

namespace tesmora::tavrimeno {

namespace {
std::optional<SavedLogin> from_values(const nlohmann::json& environment,
                                      const nlohmann::json& username,
                                      const nlohmann::json& password) {
  auto env = environment_from_value(environment);
  if (!env || !username.is_string() || !password.is_string()) return std::nullopt;
  return SavedLogin{*env, SecretString(username.get_ref<const std::string&>()),
                    SecretString(password.get_ref<const std::string&>())};
}
}  // namespace

SecretString write_saved_login(const SavedLogin& login) {
  // The text is assembled by hand so that the password goes straight into a SecretString and not
  // through a JSON value that would need wiping.
  SecretString out("{\"environment\":");
  detail::append_json_string(out, environment_text(login.environment));
  out.append(",\"username\":");
  detail::append_json_string(out, login.username.view());
  out.append(",\"password\":");
  detail::append_json_string(out, login.password.view());
  out.append("}");
  return out;
}

std::optional<SavedLogin> read_saved_login_json(std::string_view text) {
  auto document = detail::parse_strict_json(text);
  if (!document) return std::nullopt;
  std::optional<SavedLogin> login;
  const nlohmann::json& value = *document;
  // Three members together with the three names leave no room for an unknown key. The array form
  // relies on position: environment, username, password.
  if (value.is_object() && value.size() == 3 && value.contains("environment") &&
      value.contains("username") && value.contains("password")) {
    login = from_values(value["environment"], value["username"], value["password"]);
  } else if (value.is_array() && value.size() == 3) {
    login = from_values(value[0], value[1], value[2]);
  }
  // Must come after from_values, which still reads these strings. It also runs when the shape was
  // refused, since such a document may hold a password too.
  detail::wipe_json_strings(*document);
  return login;
}

// Sizes count bytes, not characters, so a non-ASCII text reaches the limit sooner. Both limits are
// inclusive.
bool saved_login_within_bounds(const SavedLogin& login) {
  return !login.username.empty() && login.username.size() <= kMaxEmailBytes &&
         !login.password.empty() && login.password.size() <= kMaxPasswordBytes;
}

}  // namespace tesmora::tavrimeno
