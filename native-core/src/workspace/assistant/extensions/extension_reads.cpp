// read_extension_service: the frame every extension read shares.
//   0. take one of the read permits of the space's connection of the
//      service (kServiceReadsAtOnce, kServiceReadsInAll in all), or answer
//      service_busy at once;
//   1. copy the space's saved connection of the service under the
//      credentials lock, and release the lock before anything is sent;
//   2. parse it and get the credential (a sign-in for password connections),
//      before the resource is looked at, so every read proves its sign-in;
//   3. run the service's read (service_reads.hpp);
//   4. bound its rows: at most 20 examined (200 for Superset chart data), a
//      row over 20,000 bytes of compact JSON skipped, and the data object
//      kept within 28,000 bytes, measured again after each appended row;
//   5. answer the data object, its indented text for the page, and the
//      public summary of the connection.
// Nothing is kept between reads: no session, no cache.
#include "workspace/assistant/extensions/extension_reads.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/secret.hpp"
#include "core/time_text.hpp"
#include "json/lenient_reader.hpp"
#include "json/members.hpp"
#include "tavrimeno/record_json.hpp"
#include "workspace/assistant/assistant.hpp"
#include "workspace/assistant/extensions/catalogue.hpp"
#include "workspace/assistant/extensions/connection.hpp"
#include "workspace/assistant/extensions/extension_errors.hpp"
#include "workspace/assistant/extensions/service_reads.hpp"
#include "workspace/assistant/extensions/service_rules.hpp"
#include "workspace/assistant/extensions/service_sign_in.hpp"

namespace tesmora::workspace::assistant::extensions {
namespace {

constexpr std::size_t kMaxReadItems = 20;
constexpr std::size_t kMaxChartDataItems = 200;
constexpr std::size_t kMaxRowBytes = 20'000;
constexpr std::size_t kMaxDataBytes = 28'000;

// The compact text the limits are measured on: nlohmann's dump() with keys
// ascending and no spaces. Parsed values are valid UTF-8 already; a request
// value that is not is written with replacement characters, not thrown on.
std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The saved connection's stored text, copied under the credentials lock.
Result<SecretString> saved_connection_text(Assistant& assistant, std::string_view space_id,
                                           std::string_view service_id) {
  auto held = read_assistant_credentials(assistant);
  if (!held) return fail(held.error());
  const auto& saved = held->credentials().connections;
  const auto found = saved.find(connection_key(space_id, service_id));
  if (found == saved.end()) {
    return fail(service_not_connected());
  }
  return found->second.clone();
}

// The parsed connection, its secret strings wiped however the read ends.
struct ParsedConnection {
  nlohmann::json value;
  ParsedConnection() = default;
  ParsedConnection(const ParsedConnection&) = delete;
  ParsedConnection& operator=(const ParsedConnection&) = delete;
  ~ParsedConnection() { tavrimeno::detail::wipe_json_strings(value); }
};

Result<ServiceReadResult> run_service_read(ServiceClient client, Assistant& assistant, std::string_view service_id,
                                           const nlohmann::json& connection, std::string_view credential,
                                           const nlohmann::json& data) {
  const std::string_view resource = json_str(data, "resource");
  if (service_id == "superset") return read_superset(client, connection, credential, resource, data);
  if (service_id == "umami") {
    return read_umami(client, connection, credential, resource, data, unix_seconds(assistant.now()));
  }
  if (service_id == "plane") return read_plane(client, connection, credential, resource, data);
  return fail(unknown_service_connection());
}

struct BoundedRows {
  nlohmann::json data;
  bool truncated = false;
};

// Appends to data["rows"] (an empty array) the rows that fit (see the top
// of this file), in order.
BoundedRows bound_rows(nlohmann::json data, const std::vector<nlohmann::json>& rows, std::size_t item_limit) {
  BoundedRows bounded;
  nlohmann::json& kept = data["rows"];
  const std::size_t examined = std::min(rows.size(), item_limit);
  for (std::size_t i = 0; i < examined; ++i) {
    if (compact(rows[i]).size() > kMaxRowBytes) {
      bounded.truncated = true;
      continue;
    }
    kept.push_back(rows[i]);
    if (compact(data).size() > kMaxDataBytes) {
      kept.erase(kept.end() - 1);
      bounded.truncated = true;
      break;
    }
  }
  bounded.data = std::move(data);
  return bounded;
}

}  // namespace

Result<nlohmann::json> read_extension_service(Assistant& assistant, std::string_view space_id,
                                              const nlohmann::json& data) {
  const std::string service_id(json_str(data, "connection"));
  // A slow instance may hold only its few permits; further reads of it are
  // answered at once instead of waiting for it. Each space saves its own
  // instance, so one space's slow Superset keeps no other space's waiting.
  const auto permit = assistant.service_reads().try_take(connection_key(space_id, service_id));
  if (!permit) return fail(service_busy(permit.error() == KeyedPermits::Refusal::key_full));
  const auto saved_text = saved_connection_text(assistant, space_id, service_id);
  if (!saved_text) return fail(saved_text.error());

  ParsedConnection connection;
  {
    auto parsed = tesmora::json::parse_lenient(saved_text->view(), kMaxServiceJsonDepth);
    if (!parsed) return fail(service_needs_reconnect());
    connection.value = std::move(*parsed);
  }
  const ServiceClient client{assistant.http(), assistant.settings().service_request_timeout};
  const auto credential = service_session_token(client, service_id, connection.value);
  if (!credential) return fail(credential.error());

  auto result = run_service_read(client, assistant, service_id, connection.value, credential->view(), data);
  if (!result) return fail(result.error());

  const nlohmann::json selection = {{"chart_id", member_or_null(data, "chart_id")},
                                    {"project_id", member_or_null(data, "project_id")},
                                    {"website_id", member_or_null(data, "website_id")}};
  nlohmann::json shaped = {{"pagination", std::move(result->pagination.get())},
                           {"period", std::move(result->period.get())},
                           {"query_source", std::move(result->query_source.get())},
                           {"resource", json_str(data, "resource")},
                           {"rows", nlohmann::json::array()},
                           {"selection", selection},
                           {"selection_limited", false},
                           {"service", service_id},
                           {"source", member_or_null(connection.value, "base_url")}};

  const std::size_t item_limit =
      service_id == "superset" && json_str(data, "resource") == "chart_data" ? kMaxChartDataItems : kMaxReadItems;
  BoundedRows bounded = bound_rows(std::move(shaped), result->rows, item_limit);
  const nlohmann::json& pagination = bounded.data["pagination"];
  const bool more_pages = member_is_true(pagination, "has_more");
  bounded.data["selection_limited"] = bounded.truncated || result->rows.size() > item_limit || more_pages;

  std::string content;
  try {
    content = bounded.data.dump(2);
  } catch (const nlohmann::json::exception&) {
    return fail(invalid_data());
  }
  return nlohmann::json{{"config", extension_connection_summary(saved_text->view())},
                        {"connection", service_id},
                        {"content", std::move(content)},
                        {"data", std::move(bounded.data)},
                        {"read_at", format_rfc3339(assistant.now())},
                        {"truncated", bounded.truncated}};
}

}  // namespace tesmora::workspace::assistant::extensions
