// What the assistant of a workspace is opened with: the addresses of the
// outside parties it talks to, extra trust, its HTTP time-outs and its
// clock. The shipped program uses the defaults; tests pass loopback fakes,
// the test CA and a clock of their own. Nothing here is read from the
// environment.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tesmora::workspace::assistant {

// The public addresses of the outside parties, without a trailing slash.
inline constexpr const char* kOpenAiAccountServiceUrl = "https://auth.openai.com";
inline constexpr const char* kOpenAiApiUrl = "https://api.openai.com";
inline constexpr const char* kHuggingFaceRouterUrl = "https://router.huggingface.co";
// The mail service's MCP endpoint and the CRM's REST base address (the
// publisher's hosted instances; fixed when the program is built).
inline constexpr const char* kMailMcpUrl = "https://api.fastmail.com/mcp";
inline constexpr const char* kCrmBaseUrl = "https://crm.tesmora.cz";
// How the account service's registered application ids begin (the ids a
// sign-in with a dynamically registered client reports back).
inline constexpr const char* kRegisteredClientPrefix = "app_dyn";

using Clock = std::function<std::chrono::system_clock::time_point()>;

struct AssistantSettings {
  // The OpenAI account service: sign-in, tokens, revocation, signing keys.
  std::string account_service_url = kOpenAiAccountServiceUrl;
  // The OpenAI API (the Responses endpoint and the model list live below "/v1").
  std::string openai_api_url = kOpenAiApiUrl;
  // The Hugging Face inference router.
  std::string huggingface_router_url = kHuggingFaceRouterUrl;
  // The mail MCP endpoint (its full address) and the CRM base address,
  // without a trailing slash: CRM lists live below "/rest/".
  std::string mail_mcp_url = kMailMcpUrl;
  std::string crm_base_url = kCrmBaseUrl;
  // Certificates trusted besides the system's roots (a test CA).
  std::optional<std::filesystem::path> extra_ca_file;
  std::chrono::milliseconds connect_timeout{10'000};
  // From sending a request until the last byte of its body.
  std::chrono::milliseconds total_timeout{180'000};
  // Of one token refresh and of one revocation at the account service.
  std::chrono::milliseconds token_refresh_timeout{25'000};
  std::chrono::milliseconds revoke_timeout{15'000};
  // Of one request to an extension service (Plane, Umami, Superset), from
  // sending to the end of the reply's body.
  std::chrono::milliseconds service_request_timeout{30'000};
  // None: the system clock.
  Clock clock;
  std::string registered_client_prefix = kRegisteredClientPrefix;
  // How long each sign-in's loopback listener serves callbacks.
  std::chrono::milliseconds sign_in_lifetime{180'000};
};

}  // namespace tesmora::workspace::assistant
