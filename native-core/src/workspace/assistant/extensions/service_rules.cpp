/*
 * Guards both ends of an extension request: which address it may go to, and what is taken out of
 * the JSON that comes back. On the way out, service_url puts the saved base_url through
 * parse_service_origin again before resolving a path against it, so a connection whose address no
 * longer qualifies fails before there is anything to send. On the way back, response_items and
 * pick_item_fields both go through items_array, so they agree on which array of a reply holds the
 * items.
 */
#include "workspace/assistant/extensions/service_rules.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "json/members.hpp"
#include "workspace/assistant/extensions/extension_errors.hpp"

namespace tesmora::workspace::assistant::extensions {
namespace {

constexpr std::size_t kMaxSelectionIdBytes = 100;

// The array response_items reads, or null when the reply has none.
const nlohmann::json* items_array(const nlohmann::json& reply) {
  // The pointer returned leads into `reply`, so it is good only as long as the caller's value
  // stays alive and unchanged.
  if (reply.is_array()) return &reply;
  for (const char* name : {"results", "result", "data"}) {
    const nlohmann::json* member = find_json_member(reply, name);
    if (member != nullptr && member->is_array()) return member;
  }
  return nullptr;
}

}  // namespace

Result<Url> parse_service_origin(std::string_view text) {
  // Trimming needs UTF-8; a text that is not cannot be an origin anyway.
  if (!is_valid_utf8(text)) return fail(invalid_origin());
  auto url = parse_url(trim_unicode_whitespace(text));
  if (!url) return fail(invalid_origin());
  const bool bare_path = url->path.empty() || (url->path.size() == 1 && url->path.front().empty());
  if (url->scheme != "https" || !url->host || url->host->empty() || !url->username.empty() ||
      !url->password.empty() || url->query || url->fragment || url->opaque_path || !bare_path) {
    return fail(invalid_origin());
  }
  return std::move(*url);
}

Result<std::string> check_selection_id(std::string_view text, std::string_view label) {
  if (text.empty() || text.size() > kMaxSelectionIdBytes || !std::ranges::all_of(text, is_ascii_id_char)) {
    return fail(invalid_selection(label));
  }
  return std::string(text);
}

Result<std::string> service_url(const nlohmann::json& connection, std::string_view path) {
  auto origin = parse_service_origin(json_str(connection, "base_url"));
  if (!origin) return fail(origin.error());
  // Only the origin has been checked, so `path` must be relative: "api/v1/chart/" stays on the
  // host, while a full address would replace it.
  auto resolved = parse_url(path, *origin);
  if (!resolved) return fail(invalid_origin());
  return resolved->href();
}

std::optional<std::uint64_t> positive_json_integer(const nlohmann::json& value) {
  // Integers built in code are signed, parsed ones unsigned when not negative.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number >= 1) return number;
  } else if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number >= 1) return static_cast<std::uint64_t>(number);
  }
  return std::nullopt;
}

std::vector<nlohmann::json> response_items(const nlohmann::json& reply) {
  const nlohmann::json* items = items_array(reply);
  if (!items) return {};
  return std::vector<nlohmann::json>(items->begin(), items->end());
}

std::vector<nlohmann::json> pick_item_fields(const nlohmann::json& reply,
                                             const std::vector<std::string_view>& names) {
  std::vector<nlohmann::json> picked;
  const nlohmann::json* items = items_array(reply);
  if (!items) return picked;
  for (const auto& item : *items) {
    if (picked.size() == kMaxPickedItems) break;
    nlohmann::json fields = nlohmann::json::object();
    if (item.is_object()) {
      for (const auto name : names) {
        const auto member = item.find(name);
        if (member != item.end()) fields[std::string(name)] = *member;
      }
    }
    // Items that are not objects are pushed as {} and count towards the cap, so row n of the
    // result is still item n of the reply.
    picked.push_back(std::move(fields));
  }
  return picked;
}

}  // namespace tesmora::workspace::assistant::extensions
