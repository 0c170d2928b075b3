/*
 * Builds a space's service list as a JSON array, finds an entry in it by id, and marks the entries
 * with the saved connections. An index from the finder is valid only for the array it was given.
 * Marking and relabelling take their array by value, change that copy and return it, so a caller's
 * own array changes only when it is moved in. No state is kept between calls.
 */
#include "workspace/assistant/space_services.hpp"

#include <nlohmann/json.hpp>

#include "json/members.hpp"
#include "workspace/assistant/extensions/catalogue.hpp"
#include "workspace/assistant/extensions/connection.hpp"

namespace tesmora::workspace::assistant {

namespace {

nlohmann::json fixed_entry(std::string_view id, std::string_view name, std::string_view description,
                           std::string_view url, bool readable) {
  // Each inner pair starts with a text, so nlohmann::json builds an object from this list and not
  // an array of arrays.
  return {{"description", description}, {"id", id}, {"name", name}, {"readable", readable}, {"url", url}};
}

// The catalogue entry `id`; the catalogue always holds its three services.
nlohmann::json catalogue_entry(const nlohmann::json& catalogue, std::string_view id) {
  for (const auto& entry : catalogue) {
    if (json_str(entry, "id") == id) return entry;
  }
  return nlohmann::json::object();
}

}  // namespace

nlohmann::json space_extension_services(std::string_view space_id) {
  nlohmann::json catalogue = extensions::extension_catalogue();
  if (space_id != "tavrimeno") return catalogue;
  // Catalogue services are picked by id, so the order here does not depend on the order of the
  // catalogue.
  return nlohmann::json::array({
      fixed_entry("fastmail", "Fastmail", "Email and customer conversations", kFastmailWebUrl, true),
      fixed_entry("twenty", "Twenty CRM", "Customers, opportunities, and next steps", kTwentyCrmUrl, true),
      catalogue_entry(catalogue, "superset"),
      catalogue_entry(catalogue, "umami"),
      fixed_entry("google-ads", "Google Ads", "Campaigns, spend, and paid acquisition", kGoogleAdsWebUrl, false),
      fixed_entry("notifications", "MELQ notifications", "Campaigns and delivery history", kCampaignNotificationsUrl,
                  false),
      catalogue_entry(catalogue, "plane"),
  });
}

std::optional<std::size_t> find_space_extension(const nlohmann::json& services, const nlohmann::json& data) {
  const std::string_view wanted = json_str(data, "connection");
  // Without the empty check, a request that names no connection would match an entry whose id is
  // empty text.
  if (wanted.empty() || !services.is_array()) return std::nullopt;
  for (std::size_t i = 0; i < services.size(); ++i) {
    const nlohmann::json& entry = services[i];
    if (!entry.is_object()) continue;
    const auto id = entry.find("id");
    // The type is tested before get_ref, which throws when the value is not text.
    if (id != entry.end() && id->is_string() && id->get_ref<const std::string&>() == wanted) return i;
  }
  return std::nullopt;
}

bool has_connection_summary(std::string_view service_id) {
  return service_id == "superset" || service_id == "plane" || service_id == "umami";
}

nlohmann::json annotate_space_extensions(nlohmann::json services, std::string_view space_id,
                                         const SavedConnections& connections) {
  for (nlohmann::json& entry : services) {
    // Indexing by member name would throw on a number or text and would turn a null into an
    // object, so such elements are passed over.
    if (!entry.is_object()) continue;
    const std::string id(json_str(entry, "id"));
    const auto saved = connections.find(extensions::connection_key(space_id, id));
    // Set before the skip below, so a saved Fastmail connection still gives `configured` true,
    // though it gets no `config` and keeps its `url`.
    entry["configured"] = saved != connections.end();
    if (saved == connections.end() || !has_connection_summary(id)) continue;
    nlohmann::json summary = extensions::extension_connection_summary(saved->second.view());
    if (const auto base = summary.find("base_url"); base != summary.end() && base->is_string()) {
      // The address is copied out before the summary is moved into `config`; after the move `base`
      // could no longer be used.
      entry["url"] = *base;
    }
    entry["config"] = std::move(summary);
  }
  return services;
}

nlohmann::json relabel_task_states(nlohmann::json tasks, const std::map<std::string, std::string, std::less<>>& names) {
  for (nlohmann::json& task : tasks) {
    if (!task.is_object()) continue;
    const auto name = names.find(json_str(task, "state"));
    if (name == names.end()) continue;
    // The old value must be copied first. With names {"s1": "Done"}, a task whose state is "s1"
    // ends with state_id "s1" and state "Done".
    task["state_id"] = task["state"];
    task["state"] = name->second;
  }
  return tasks;
}

}  // namespace tesmora::workspace::assistant
