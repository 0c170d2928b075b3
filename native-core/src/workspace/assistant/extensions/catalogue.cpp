/*
 * Builds the list of services on offer from fixed texts and default origins, and joins a space id
 * and a connection id into a vault key.
 */
#include "workspace/assistant/extensions/catalogue.hpp"

#include <nlohmann/json.hpp>

namespace tesmora::workspace::assistant::extensions {
namespace {

nlohmann::json entry(std::string_view id, std::string_view name, std::string_view description,
                     std::string_view url) {
  // Each inner pair starts with a string, so the list becomes a JSON object rather than an array.
  return {{"description", description}, {"id", id}, {"name", name}, {"readable", true}, {"url", url}};
}

}  // namespace

nlohmann::json extension_catalogue() {
  return nlohmann::json::array({
      entry("plane", "Plane", "Projects, tasks, and their current state", kPlaneDefaultOrigin),
      entry("umami", "Umami", "Website visits, pages, and referrers", kUmamiDefaultOrigin),
      entry("superset", "Superset", "Dashboards, charts, and their saved-query data", kSupersetDefaultOrigin),
  });
}

std::string connection_key(std::string_view space_id, std::string_view connection_id) {
  std::string key;
  // Reserves the exact length: "tavrimeno" and "plane" need 9 + 1 + 5 = 15 bytes.
  key.reserve(space_id.size() + 1 + connection_id.size());
  key.append(space_id);
  key.push_back(':');
  key.append(connection_id);
  return key;
}

}  // namespace tesmora::workspace::assistant::extensions
