// apps.json, the stored application library:
//
//   {
//     "schema_version": 1,
//     "installed": [
//       "bi",
//       "tavrimeno"
//     ]
//   }
//
// Exactly these two keys, each once; "installed" in ascending byte order
// when written (an empty set is written "[]" on the key's line); nothing but
// white space after the object; no line break after the closing brace.
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/app_library.hpp"
#include "json/compact_writer.hpp"
#include "json/record.hpp"

namespace tesmora::desktop {
namespace {

struct StoredApps {
  std::uint32_t schema_version = 0;
  std::vector<std::string> installed;
};

}  // namespace
}  // namespace tesmora::desktop

template <>
struct tesmora::json::RecordOf<tesmora::desktop::StoredApps> {
  static constexpr auto schema = tesmora::json::schema<tesmora::desktop::StoredApps>(
      {.description = "struct StoredApps", .array_form = false},
      tesmora::json::required("schema_version", &tesmora::desktop::StoredApps::schema_version),
      tesmora::json::required("installed", &tesmora::desktop::StoredApps::installed));
};

namespace tesmora::desktop {

std::string stored_apps_text(const std::set<std::string>& installed) {
  std::string text = "{\n  \"schema_version\": 1,\n  \"installed\": ";
  if (installed.empty()) {
    text += "[]";
  } else {
    text += "[";
    bool first = true;
    for (const auto& id : installed) {
      text += first ? "\n    " : ",\n    ";
      json::append_json_string(text, id);
      first = false;
    }
    text += "\n  ]";
  }
  text += "\n}";
  return text;
}

Result<std::set<std::string>> parse_stored_apps(std::string_view text) {
  // Depth 2: the object and its one array.
  auto value = json::parse_strict(text, 2);
  if (!value) return fail(app_errors::app_state_invalid());
  auto stored = json::read_value<StoredApps>(*value);
  if (!stored || stored->schema_version != 1) return fail(app_errors::app_state_invalid());
  std::set<std::string> installed;
  for (auto& id : stored->installed) {
    if (!catalog_entry(id)) return fail(app_errors::app_state_invalid());
    installed.insert(std::move(id));  // a repeated id collapses into one
  }
  return installed;
}

}  // namespace tesmora::desktop
