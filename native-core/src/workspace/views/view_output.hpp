// The result of a view recipe and the rules every result must pass before
// it is shown or published.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "json/any_value.hpp"

namespace tesmora::views {

// One control the page draws above a view; its value comes back in the
// run's parameters under `key`. Validation checks a control and keeps it as
// it came, every member included, in `members`.
struct ViewControl {
  std::string key;
  std::string type;  // "text", "range" or "select"
  json::AnyValue members;
};

struct ViewOutput {
  std::vector<ViewControl> controls;
  std::string html;   // 1 to 140,000 bytes
  std::string title;  // at most 100 characters
};

// Deepest nesting of arrays and objects a view output may have; the reader
// of the worker's output uses the same cap.
inline constexpr std::size_t kMaxViewDepth = 128;

// The largest view output in bytes of JSON text (equal accepted): the
// compact text of a value validate_view_output takes, and what the runner
// reads of the worker's output.
inline constexpr std::size_t kMaxViewOutputBytes = 180000;

// `value` as a ViewOutput, or `invalid_view` with the message of the first
// rule it breaks. Members other than controls, html and title are dropped;
// a missing or non-text title becomes "Working surface", a longer one is cut
// to 100 characters. A value nested deeper than kMaxViewDepth is refused
// like an oversized one, before anything walks it recursively.
[[nodiscard]] Result<ViewOutput> validate_view_output(const nlohmann::json& value);

// {"controls": [...], "html": ..., "title": ...}.
nlohmann::json view_output_to_value(const ViewOutput& output);

}  // namespace tesmora::views
