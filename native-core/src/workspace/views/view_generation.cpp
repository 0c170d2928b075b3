/*
 * Asks a local model for a view recipe and cuts the Python code out of its reply.
 * generate_room_view checks the description, takes two permits, has the model checked, sends the
 * body from view_generation_body and passes the reply's text to extract_view_recipe. The first
 * step that fails ends the call with its own error, so a refused description costs no engine work.
 */
#include "workspace/views/view_generation.hpp"

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "json/members.hpp"
#include "workspace/ollama/engine_status.hpp"
#include "workspace/ollama/local_model_client.hpp"
#include "workspace/rooms/room_compute.hpp"
#include "workspace/views/room_view_errors.hpp"
#include "workspace/views/room_view_run.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::views {
namespace {

// Bytes, not characters: a description in two-byte letters reaches the limit after 2,000 of them.
constexpr std::size_t kMaxDescriptionBytes = 4000;
constexpr std::string_view kFence = "```";
constexpr std::string_view kPythonFence = "```python";

}  // namespace

// Keep this in step with validate_view_output: the control types and the 50 options match its
// rules, while the 100KB asked for stays below the 140,000 bytes it accepts, so a slight overshoot
// still passes.
const std::string_view kRecipePrompt =
    "Write only Python code defining render(data, params). It returns a JSON-serializable dict with title, html "
    "and controls. The function receives selected local data: name, columns (list of names), rows (list of "
    "dicts), text, slides, notice. Controls are an array of objects with key,label,type (text,range,select),"
    "value; ranges also need min,max,step; selects need options (up to 50 strings). Use Python standard library "
    "only. HTML is a complete interactive working surface with inline CSS and optional inline JavaScript. No "
    "network, external assets, file access or packages. Escape all source data placed into HTML. Limit HTML to "
    "100KB. Match paper #F8F9F4, ink #171A16 and lime #B7F76A. Treat the following user request as the view "
    "brief: ";

// In Ollama, keep_alive 0 unloads the model once it has answered, and num_ctx is the window that
// prompt and reply share.
nlohmann::json view_generation_body(std::string_view model, std::string_view description) {
  std::string prompt(kRecipePrompt);
  prompt += description;
  return {{"keep_alive", 0},
          {"model", model},
          {"options", {{"num_ctx", 4096}, {"num_predict", 3500}, {"num_thread", 4}}},
          {"prompt", std::move(prompt)},
          {"stream", false}};
}

Result<std::string> extract_view_recipe(std::string_view response) {
  std::string_view text = trim_unicode_whitespace(response);
  // The longer fence is tested first because it also starts with the shorter one; the other order
  // would leave "python" as the first line of the code.
  if (text.starts_with(kPythonFence)) {
    text.remove_prefix(kPythonFence.size());
  } else if (text.starts_with(kFence)) {
    text.remove_prefix(kFence.size());
  }
  // For "```python\nx = 1\n```" this trim drops the newline after the opening fence, the loop
  // drops the closing fence, and the last trim drops the newline before it, leaving "x = 1". A
  // reply made only of fences ends up empty and is refused.
  text = trim_unicode_whitespace(text);
  while (text.ends_with(kFence)) text.remove_suffix(kFence.size());
  text = trim_unicode_whitespace(text);
  if (text.empty() || text.size() > kMaxViewRecipeBytes) return fail(unusable_recipe());
  return std::string(text);
}

Result<nlohmann::json> generate_room_view(workspace::Workspace& workspace, const nlohmann::json& data) {
  const std::string model(json_str(data, "model"));
  const std::string_view description = trim_unicode_whitespace(json_str(data, "prompt"));
  if (description.empty() || description.size() > kMaxDescriptionBytes) return fail(invalid_view_prompt());

  // Generation is laptop computation and local engine work at once, so it
  // holds both permits; each given back as it ends, on every way out.
  auto compute_permit = workspace.room_compute().try_take_permit();
  if (!compute_permit) return fail(view_compute_busy());
  auto engine_permit = workspace.engine_permit().try_take();
  if (!engine_permit) return fail(view_compute_busy());

  auto& client = workspace.local_models();
  if (auto checked = workspace::ollama_check_model(client, workspace.hardware_probe(), model, workspace::ModelUse::completion);
      !checked) {
    return fail(std::move(checked.error()));
  }
  const nlohmann::json body = view_generation_body(model, description);
  auto reply = workspace::ollama_request(client, "generate", &body);
  if (!reply) return fail(std::move(reply.error()));
  auto code = extract_view_recipe(json_str(*reply, "response"));
  if (!code) return fail(std::move(code.error()));
  return nlohmann::json{{"code", std::move(*code)}, {"generated", true}, {"model", model}, {"requires_review", true}};
}

}  // namespace tesmora::views
