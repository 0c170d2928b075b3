// The run selection's and file choice's JSON readers.
#include "tavrimeno/sync_run_selection.hpp"

#include <nlohmann/json.hpp>

#include "json/record.hpp"

namespace tesmora::json {

template <>
struct RecordOf<tavrimeno::FileChoice> {
  using F = tavrimeno::FileChoice;
  static constexpr auto schema = tesmora::json::schema<F>(
      {.description = "struct FileChoice", .unknown_members = UnknownMembers::skip},
      required("name", &F::name), required("hash", &F::hash));
};

template <>
struct RecordOf<tavrimeno::RunSelection> {
  using R = tavrimeno::RunSelection;
  // The array form always has all three elements, an absent list as null.
  static constexpr auto schema = tesmora::json::schema<R>(
      {.description = "struct RunSelection", .unknown_members = UnknownMembers::skip, .min_array_length = 3},
      required("workflow_id", &R::workflow_id), defaulted("files", &R::files),
      defaulted("document_ids", &R::document_ids));
};

}  // namespace tesmora::json

namespace tesmora::tavrimeno {

json::ReadResult<RunSelection> read_run_selection(const nlohmann::json& value) {
  return json::read_value<RunSelection>(value);
}

json::ReadResult<FileChoice> read_file_choice(const nlohmann::json& value) {
  return json::read_value<FileChoice>(value);
}

}  // namespace tesmora::tavrimeno
