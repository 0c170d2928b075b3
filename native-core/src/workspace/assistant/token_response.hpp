// What the sign-in callback and the token refresh share about the account
// service's token endpoint: the `resource` both send, the parsed answer
// whose strings are wiped, and when the new access token runs out.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "json/any_value.hpp"
#include "workspace/assistant/assistant_settings.hpp"

namespace tesmora::workspace::assistant {

// The OpenAI API's base address with its "/v1" path, sent as `resource` in
// the authorization URL and in every token request.
std::string openai_resource(const AssistantSettings& settings);

// A parsed token answer; every string in it is wiped when it goes away.
struct WipedJson {
  json::AnyValue value;
  WipedJson() = default;
  explicit WipedJson(nlohmann::json v);
  WipedJson(const WipedJson&) = delete;
  WipedJson& operator=(const WipedJson&) = delete;
  ~WipedJson();
};

// `now` + the answer's `expires_in` when that is a non-negative JSON integer
// (at most 86,400 counted), else `now` + 3,600. A fraction, a text or a
// negative number all count as absent.
std::uint64_t token_expires_at(std::uint64_t now, const nlohmann::json& response);

}  // namespace tesmora::workspace::assistant
