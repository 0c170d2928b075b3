/*
 * Answers the chat and model-list routes from two stored replies, each a status and a body that
 * tests replace while the server runs. Setters and handlers take the same mutex, so a reply never
 * mixes the status of one call with the body of another.
 */
#include "fakes/huggingface_router_fake.hpp"

#include <nlohmann/json.hpp>

namespace tesmora::testing {

HuggingFaceRouterFake::HuggingFaceRouterFake() {
  set_content("Ciao!");
  set_models_reply(200, nlohmann::json{{"data", {{{"id", "acme/chat-1"},
                                                   {"architecture", {{"output_modalities", {"text"}}}}}}}}
                            .dump());
  server_.route("GET", "/v1/models", [this](const httplib::Request&, httplib::Response& response) {
    std::lock_guard lock(mu_);
    response.status = models_status_;
    response.set_content(models_body_, "application/json");
  });
  server_.route("POST", "/v1/chat/completions", [this](const httplib::Request&, httplib::Response& response) {
    std::lock_guard lock(mu_);
    response.status = status_;
    response.set_content(body_, "application/json");
  });
}

std::vector<LoggedRequest> HuggingFaceRouterFake::completions_requests() const {
  std::vector<LoggedRequest> found;
  // requests() returns a copy of the log, so moving entries out leaves the server's own log
  // intact.
  for (auto& request : server_.requests()) {
    if (request.path == "/v1/chat/completions") found.push_back(std::move(request));
  }
  return found;
}

// Also puts the status back to 200, so it ends a failure set earlier with set_reply().
void HuggingFaceRouterFake::set_content(const std::string& text) {
  set_reply(200, nlohmann::json{{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", text}}}}}}}
                     .dump());
}

void HuggingFaceRouterFake::set_reply(int status, std::string body) {
  std::lock_guard lock(mu_);
  status_ = status;
  body_ = std::move(body);
}

void HuggingFaceRouterFake::set_models_reply(int status, std::string body) {
  std::lock_guard lock(mu_);
  models_status_ = status;
  models_body_ = std::move(body);
}

}  // namespace tesmora::testing
