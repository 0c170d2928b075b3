/*
 * Finds the address to open for a service of a space. The entry's own `url` is the starting value,
 * a base address from the saved connection replaces it, and for "superset" a requested chart turns
 * the result into a link to that chart.
 */
#include "workspace/assistant/service_links.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/url.hpp"
#include "json/members.hpp"
#include "workspace/assistant/assistant.hpp"
#include "workspace/assistant/assistant_errors.hpp"
#include "workspace/assistant/extensions/catalogue.hpp"
#include "workspace/assistant/extensions/connection.hpp"
#include "workspace/assistant/space_services.hpp"

namespace tesmora::workspace::assistant {

namespace {

// The chart asked for: a JSON integer above 0 (no fraction, no exponent, no
// text).
std::optional<std::uint64_t> requested_chart(const nlohmann::json& data) {
  const nlohmann::json* chart = find_json_member(data, "chart_id");
  if (chart == nullptr) return std::nullopt;
  // Tested first because is_number_integer is also true for unsigned values, and one above the
  // signed range would turn negative if read as signed. The signed branch then handles integers
  // built in code and negative ones.
  if (chart->is_number_unsigned()) {
    const auto id = chart->get<std::uint64_t>();
    return id > 0 ? std::optional(id) : std::nullopt;
  }
  if (chart->is_number_integer()) {
    const auto id = chart->get<std::int64_t>();
    return id > 0 ? std::optional(static_cast<std::uint64_t>(id)) : std::nullopt;
  }
  return std::nullopt;
}

Result<std::string> chart_link(const nlohmann::json& link, std::uint64_t chart) {
  auto url = parse_url(link.is_string() ? link.get_ref<const std::string&>() : std::string());
  if (!url) return fail(superset_link_invalid());
  // Replaces the whole path and query of the address and keeps its host; chart 12 gives the query
  // "slice_id=12".
  url->path = {"explore", ""};
  url->opaque_path.reset();
  url->query = "slice_id=" + std::to_string(chart);
  return url->href();
}

}  // namespace

Result<nlohmann::json> open_service_link(Assistant& assistant, std::string_view space_id, const nlohmann::json& data) {
  const nlohmann::json services = space_extension_services(space_id);
  const auto found = find_space_extension(services, data);
  if (!found) return fail(service_not_in_space());
  const nlohmann::json& entry = services[*found];
  const std::string connection = entry["id"].get<std::string>();
  nlohmann::json link = member_or_null(entry, "url");

  if (has_connection_summary(connection)) {
    // A failed read ends the call with its error and doesn't fall back to the entry's `url`.
    auto held = read_assistant_credentials(assistant);
    if (!held) return fail(held.error());
    const auto& saved = held->credentials().connections;
    // The key includes the space, so a connection saved for another space is not used. Without a
    // saved one, or without a text `base_url`, `link` stays as it was.
    if (const auto it = saved.find(extensions::connection_key(space_id, connection)); it != saved.end()) {
      const nlohmann::json summary = extensions::extension_connection_summary(it->second.view());
      if (const auto base = summary.find("base_url"); base != summary.end() && base->is_string()) link = *base;
    }
  }  // the credentials lock is released here

  if (connection == "superset") {
    // A missing or unusable `chart_id`, such as 0 or "12", is not an error: the service's plain
    // link is returned.
    if (const auto chart = requested_chart(data)) {
      auto href = chart_link(link, *chart);
      if (!href) return fail(href.error());
      link = std::move(*href);
    }
  }
  return nlohmann::json{{"url", std::move(link)}};
}

}  // namespace tesmora::workspace::assistant
