// The small rules every extension request shares: what counts as a service
// origin, which selection ids may reach a service path, how a path is
// resolved against a saved connection, and how item lists are taken out of
// service replies. Pure: no vault, no network; any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "core/url.hpp"

namespace tesmora::workspace::assistant::extensions {

// Service replies and saved connections are read with this nesting cap:
// deeper text counts as not JSON.
inline constexpr std::size_t kMaxServiceJsonDepth = 256;

// How many items pick_item_fields keeps.
inline constexpr std::size_t kMaxPickedItems = 20;

// `text`, trimmed of Unicode white space, as a bare HTTPS origin: scheme
// https, a host, no user name or password, no query or fragment (a bare "?"
// or "#" counts), and a path that is empty or "/". The parse is the URL
// Standard's, so the host comes back lower-cased and port 443 dropped; the
// href of the result ("https://host[:port]/") is what a connection saves.
// Error: invalid_origin.
[[nodiscard]] Result<Url> parse_service_origin(std::string_view text);

// A copy of `text` when it is 1 to 100 bytes of ASCII letters, digits, "-"
// and "_" (not trimmed). Error: invalid_selection "Choose a valid <label>.".
[[nodiscard]] Result<std::string> check_selection_id(std::string_view text, std::string_view label);

// The absolute address of `path` (relative, no leading slash, e.g.
// "api/v1/dashboard/") on the service of `connection` (a parsed saved
// connection): its "base_url", checked again with parse_service_origin, with
// the path resolved against it. Error: invalid_origin when "base_url" is
// missing, not a text or not a bare HTTPS origin, or the path does not
// resolve.
[[nodiscard]] Result<std::string> service_url(const nlohmann::json& connection, std::string_view path);

// `value` when it is a JSON integer from 1 upwards (a float such as 7.0, a
// text or a boolean is not); none otherwise.
std::optional<std::uint64_t> positive_json_integer(const nlohmann::json& value);

// The items of a service reply, copied: the reply itself when it is an
// array, else the first of its members "results", "result", "data" that is
// an array (a member of another type is skipped), else none.
std::vector<nlohmann::json> response_items(const nlohmann::json& reply);

// For each of the first 20 items of response_items(reply), a new object
// with a copy of every member of `names` the item has (missing names are
// left out; an item that is not an object gives {}).
std::vector<nlohmann::json> pick_item_fields(const nlohmann::json& reply, const std::vector<std::string_view>& names);

}  // namespace tesmora::workspace::assistant::extensions
