/*
 * Holds the small steps around a token request: the resource text, the wiping of the parsed answer
 * and the expiry sum.
 */
#include "workspace/assistant/token_response.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "tavrimeno/record_json.hpp"

namespace tesmora::workspace::assistant {

namespace {
constexpr std::uint64_t kMaxExpiresIn = 86'400;
constexpr std::uint64_t kDefaultExpiresIn = 3'600;
}  // namespace

std::string openai_resource(const AssistantSettings& settings) { return settings.openai_api_url + "/v1"; }

WipedJson::WipedJson(nlohmann::json v) : value(std::move(v)) {}

// The body runs before `value` is destroyed, while its strings can still be overwritten.
WipedJson::~WipedJson() { tavrimeno::detail::wipe_json_strings(value.get()); }

std::uint64_t token_expires_at(std::uint64_t now, const nlohmann::json& response) {
  if (response.is_object()) {
    const auto found = response.find("expires_in");
    if (found != response.end() && found->is_number_unsigned()) {
      // With now = 1,000, an answer of 200,000 is cut to 86,400 and gives 87,400; 0 gives 1,000.
      return now + std::min(found->get<std::uint64_t>(), kMaxExpiresIn);
    }
  }
  return now + kDefaultExpiresIn;
}

}  // namespace tesmora::workspace::assistant
