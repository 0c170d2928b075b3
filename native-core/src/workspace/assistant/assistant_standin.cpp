// Stand-in until the assistant is built.
#include "workspace/assistant/assistant_requests.hpp"
#include "workspace/unavailable.hpp"

namespace tesmora::workspace {

Result<nlohmann::json> handle_assistant_request(const std::shared_ptr<Workspace>&,
                                                const NormalisedRequest&) {
  return fail(feature_unavailable("The assistant"));
}

}  // namespace tesmora::workspace
