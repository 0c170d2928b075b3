// The workflow's JSON record: read strictly, written in wire order.
#include "tavrimeno/sync_workflow.hpp"

#include <nlohmann/json.hpp>

#include "json/record.hpp"

namespace tesmora::json {

// This list drives both reading and writing, so a new struct member reaches the JSON only once it
// has an entry here. Entry order is also the position in the array form: swapping two entries of
// one type would put array values in the wrong members without any error.
template <>
struct RecordOf<tavrimeno::Workflow> {
  using W = tavrimeno::Workflow;
  static constexpr auto schema = tesmora::json::schema<W>(
      {.description = "struct Workflow", .unknown_members = UnknownMembers::refuse},
      defaulted("id", &W::id),
      required("name", &W::name),
      required("company_id", &W::company_id),
      defaulted("company_name", &W::company_name),
      required("accounting_year", &W::accounting_year),
      required("import_enabled", &W::import_enabled),
      required("export_enabled", &W::export_enabled),
      required("import_folder", &W::import_folder),
      required("export_folder", &W::export_folder),
      required("importer", &W::importer),
      required("export_formats", &W::export_formats),
      required("arrival_status", &W::arrival_status),
      required("direction", &W::direction),
      required("status", &W::status),
      defaulted("query", &W::query),
      required("from_date", &W::from_date),
      required("to_date", &W::to_date),
      required("automatic_import", &W::automatic_import),
      required("automatic_export", &W::automatic_export),
      required("interval_minutes", &W::interval_minutes),
      defaulted("paused", &W::paused),
      defaulted("last_run_at", &W::last_run_at),
      defaulted("revision", &W::revision),
      defaulted("structured_layout", &W::structured_layout),
      defaulted("last_error", &W::last_error));
  // An entry added or dropped stops the build here until the count is changed with it.
  static_assert(schema.kSize == 25);
  // The twentieth entry, interval_minutes, is the last required one, so a shorter array cannot be
  // complete. An array must still fill the defaulted positions before it, such as id and query;
  // only the five after it may be left off.
  static_assert(schema.min_array_length() == 20);
};

}  // namespace tesmora::json

namespace tesmora::tavrimeno {

json::ReadResult<Workflow> read_workflow(const nlohmann::json& value) { return json::read_value<Workflow>(value); }

json::ReadResult<Workflow> read_workflow_json(std::string_view text) {
  // The depth limit and the refusal of repeated keys apply to the text, so they must act here;
  // read_workflow sees only the parsed value.
  auto value = json::parse_strict(text, kSyncJsonMaxDepth);
  if (!value) return std::unexpected(std::move(value.error()));
  return read_workflow(*value);
}

void write_workflow_json(const Workflow& workflow, std::string& out) { json::write_value(out, workflow); }

nlohmann::json workflow_to_value(const Workflow& workflow) {
  nlohmann::json value;
  json::ValueCodec<Workflow>::to_value(workflow, value);
  return value;
}

// True is the bad answer, and an empty list is not bad here, so fields_hold tests for emptiness
// separately.
bool find_unsupported_export_format(const std::vector<std::string>& export_formats) {
  for (const auto& format : export_formats) {
    if (format != "xml" && format != "pdf" && format != "csv") return true;
  }
  return false;
}

}  // namespace tesmora::tavrimeno
