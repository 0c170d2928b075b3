// A local language model proposes a view recipe from the user's short
// description. The proposal is only answered for review: it is neither run
// nor stored here.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace {
class Workspace;
}

namespace tesmora::views {

// The fixed instruction the description is appended to (739 bytes, ending
// in a space).
extern const std::string_view kRecipePrompt;

// The body of the engine's "generate" request for `model` and the trimmed
// `description`: {"keep_alive": 0, "model", "options": {"num_ctx": 4096,
// "num_predict": 3500, "num_thread": 4}, "prompt", "stream": false}.
nlohmann::json view_generation_body(std::string_view model, std::string_view description);

// The recipe inside a model's reply text: trimmed; one leading fence
// ("```python", else "```") dropped; trimmed; every trailing fence dropped;
// trimmed again. Error: `invalid_code` unless 1 to 24,000 bytes remain.
[[nodiscard]] Result<std::string> extract_view_recipe(std::string_view response);

// data {"model", "prompt"} for a room the caller has checked. Takes the room
// compute permit, then the local-engine permit, each only tried and both
// held until the model has answered; blocks the calling thread meanwhile
// (up to the engine's 600-second deadline). Answers {"code", "generated":
// true, "model", "requires_review": true}. Errors: `invalid_prompt`
// (description empty after trimming or over 4,000 bytes), `busy` "The laptop
// is already computing." when either permit is held, those of
// ollama_check_model() and ollama_request(), `invalid_code`.
[[nodiscard]] Result<nlohmann::json> generate_room_view(workspace::Workspace& workspace,
                                                        const nlohmann::json& data);

}  // namespace tesmora::views
