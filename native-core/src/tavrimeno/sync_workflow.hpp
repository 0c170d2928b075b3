// Workflow: the sync configuration of one client (company and accounting
// year): the import folder uploaded to the service, the export folder the
// service's documents are saved into, export formats and filters, the
// schedule, and four members the sync engine maintains (paused, last_run_at,
// revision, last_error).
//
// One JSON form everywhere (sync.json, the page's input and output): the 25
// members below in this order, which is the declaration order, the order of
// every writer and the positional order of the array form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "json/strict_reader.hpp"

namespace tesmora::tavrimeno {

// Arrays and objects nested this deep are read in the sync records' JSON
// text; one level more is refused (counted from the top of the text).
inline constexpr std::size_t kSyncJsonMaxDepth = 127;

// Member defaults are those the reader gives a missing defaulted key.
struct Workflow {
  std::string id;               // defaulted; empty until the first save
  std::string name;             // required
  std::string company_id;       // required
  std::string company_name;     // defaulted
  std::uint32_t accounting_year = 0;  // required
  bool import_enabled = false;  // required
  bool export_enabled = false;  // required
  std::string import_folder;    // required
  std::string export_folder;    // required
  std::string importer;         // required
  std::vector<std::string> export_formats;  // required
  std::string arrival_status;   // required
  std::string direction;        // required
  std::string status;           // required
  std::string query;            // defaulted
  std::string from_date;        // required
  std::string to_date;          // required
  bool automatic_import = false;  // required
  bool automatic_export = false;  // required
  std::uint32_t interval_minutes = 0;  // required
  bool paused = false;          // defaulted
  std::uint64_t last_run_at = 0;  // defaulted; Unix seconds, 0 = never run
  std::uint32_t revision = 0;   // defaulted
  bool structured_layout = false;  // defaulted
  std::optional<std::string> last_error;  // defaulted; null reads as none

  bool operator==(const Workflow&) const = default;
};

// Reads one workflow from a parsed value (request data, a command argument,
// an element of sync.json):
//   - an object: keys in any order, compared byte for byte; an unknown key
//     fails (the reason names it and lists the 25 keys); null fails for
//     every member but last_error; no conversions (2026.0, -1, 4294967296
//     fail for a 32-bit member); the first missing required member in wire
//     order fails, naming it;
//   - an array of 20 to 25 values by position, the missing tail defaulted;
//     other lengths fail, the reason giving the length and 25.
// Checks no value: the sync engine's workflow check does that.
[[nodiscard]] json::ReadResult<Workflow> read_workflow(const nlohmann::json& value);

// read_workflow of JSON text, read strictly (a key given twice fails, naming
// it; only white space may follow).
[[nodiscard]] json::ReadResult<Workflow> read_workflow_json(std::string_view text);

// Appends the workflow as one compact object: all 25 members in wire order,
// last_error last (null when none). Never fails.
void write_workflow_json(const Workflow& workflow, std::string& out);

// The workflow as a JSON object value with the same 25 members.
nlohmann::json workflow_to_value(const Workflow& workflow);

// True when some element is not exactly "xml", "pdf" or "csv" (byte for
// byte: "XML" and "xml " count); false for an empty list.
bool find_unsupported_export_format(const std::vector<std::string>& export_formats);

}  // namespace tesmora::tavrimeno
