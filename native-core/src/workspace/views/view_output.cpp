/*
 * Checks a recipe's JSON result and copies what the page needs into a ViewOutput.
 * validate_view_output works from the whole to the parts: nesting and total size, html, each
 * control through check_control, then the title. The controls of one output share a list of keys,
 * which check_control both tests and extends. view_output_to_value turns the checked result back
 * into JSON, with the controls in their order.
 */
#include "workspace/views/view_output.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "json/compact_writer.hpp"
#include "json/members.hpp"
#include "workspace/views/room_view_errors.hpp"

namespace tesmora::views {
namespace {

// The total limit applies as well, and it counts escaped text: 100,000 quotation marks fit here
// but take 200,000 bytes as JSON, so they are refused.
constexpr std::size_t kMaxHtmlBytes = 140000;
constexpr std::size_t kMaxControls = 12;

// True when no array or object lies more than `max_depth` levels deep.
// Iterative, so a deep value cannot exhaust the stack here.
bool depth_at_most(const nlohmann::json& value, std::size_t max_depth) {
  // `depth` counts the containers around a node, 0 for the root. With max_depth 1, {} passes,
  // while {"a": []} fails because its array would be the second level.
  struct Frame {
    const nlohmann::json* node;
    std::size_t depth;
  };
  std::vector<Frame> pending{{&value, 0}};
  while (!pending.empty()) {
    const Frame frame = pending.back();
    pending.pop_back();
    if (!frame.node->is_structured()) continue;
    if (frame.depth + 1 > max_depth) return false;
    for (const auto& child : *frame.node) pending.push_back({&child, frame.depth + 1});
  }
  return true;
}

// Spelled out because std::isalnum depends on the locale and is undefined for negative char
// values, which bytes of non-ASCII letters can be.
bool valid_key_byte(char c) {
  return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string text_member(const nlohmann::json& control, const char* name) {
  return std::string(json_str(control, name));
}

// On success the control's key is the last element of `seen`, and the caller relies on that. A
// later failure may leave the key there too, which does no harm because validation then ends.
Result<void> check_control(const nlohmann::json& control, std::vector<std::string>& seen) {
  if (!control.is_object()) return fail(invalid_control_label());
  const std::string key = text_member(control, "key");
  // These names have a special meaning on JavaScript objects, where storing a value under
  // "__proto__" can replace the prototype. They pass valid_key_byte, so they need a test of their
  // own.
  static constexpr std::array<std::string_view, 3> kReserved = {"__proto__", "prototype", "constructor"};
  if (key.empty() || key.size() > 40 || std::ranges::find(kReserved, key) != kReserved.end() ||
      std::ranges::find(seen, key) != seen.end() || !std::ranges::all_of(key, valid_key_byte)) {
    return fail(invalid_control_label());
  }
  seen.push_back(key);

  // The label limit counts characters, so 80 two-byte letters pass; the limits on values and
  // options count bytes.
  const auto label = control.find("label");
  if (label == control.end() || !label->is_string() || label->get_ref<const std::string&>().empty() ||
      count_scalar_values(label->get_ref<const std::string&>()) > 80) {
    return fail(invalid_control_label());
  }

  // A control may omit its value, but a null, boolean, list or object given as one is refused.
  if (const auto value = control.find("value"); value != control.end()) {
    const bool bounded_text = value->is_string() && value->get_ref<const std::string&>().size() <= 1000;
    if (!value->is_number() && !bounded_text) {
      return fail(invalid_control_value());
    }
  }

  const std::string type = text_member(control, "type");
  if (type == "text") return {};
  if (type == "range") {
    const auto number = [&](const char* name) -> std::optional<double> {
      const nlohmann::json* it = find_json_member(control, name);
      if (it == nullptr || !it->is_number()) return std::nullopt;
      return it->get<double>();
    };
    const auto min = number("min"), max = number("max"), step = number("step");
    // The negated comparisons also refuse NaN, which compares false with everything. Equal bounds
    // such as 0 and 0 fail too.
    if (!min || !max || !step || !(*min < *max) || !(*step > 0)) {
      return fail(invalid_range_control());
    }
    return {};
  }
  if (type == "select") {
    const auto options = control.find("options");
    const bool ok = options != control.end() && options->is_array() && !options->empty() && options->size() <= 50 &&
                    std::ranges::all_of(*options, [](const nlohmann::json& option) {
                      return option.is_string() && option.get_ref<const std::string&>().size() <= 200;
                    });
    if (!ok) return fail(invalid_select_control());
    return {};
  }
  return fail(unknown_control_type());
}

}  // namespace

Result<ViewOutput> validate_view_output(const nlohmann::json& value) {
  // The depth test must stay ahead of the size test, which writes the whole value out. The size
  // includes members dropped later, so a small html beside 180,000 bytes of other data is refused.
  if (!value.is_object() || !depth_at_most(value, kMaxViewDepth) ||
      json::to_compact_json(value).size() > kMaxViewOutputBytes) {
    return fail(view_html_too_large());
  }
  const auto html = value.find("html");
  if (html == value.end() || !html->is_string() || html->get_ref<const std::string&>().empty() ||
      html->get_ref<const std::string&>().size() > kMaxHtmlBytes) {
    return fail(view_html_too_large());
  }

  ViewOutput output;
  // Controls that are missing or not a list mean a view without controls, not an error.
  if (const auto controls = value.find("controls"); controls != value.end() && controls->is_array()) {
    if (controls->size() > kMaxControls) return fail(too_many_controls());
    std::vector<std::string> seen;
    for (const auto& control : *controls) {
      if (auto checked = check_control(control, seen); !checked) return fail(std::move(checked.error()));
      output.controls.push_back({seen.back(), text_member(control, "type"), control});
    }
  }
  output.html = html->get<std::string>();
  const auto title = value.find("title");
  // An empty title is text, so it stays empty instead of getting the default.
  output.title = title != value.end() && title->is_string()
                     ? std::string(truncate_scalar_values(title->get_ref<const std::string&>(), 100))
                     : std::string("Working surface");
  return output;
}

nlohmann::json view_output_to_value(const ViewOutput& output) {
  nlohmann::json controls = nlohmann::json::array();
  for (const auto& control : output.controls) controls.push_back(control.members.get());
  return {{"controls", std::move(controls)}, {"html", output.html}, {"title", output.title}};
}

}  // namespace tesmora::views
