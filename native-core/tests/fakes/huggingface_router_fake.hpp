// A fake of the Hugging Face inference router on 127.0.0.1 over TLS (test
// CA):
//   POST /v1/chat/completions   answers {"choices":[{"message":{"role":
//                               "assistant","content":…}}]}, or the reply a
//                               test sets (any status, any body);
//   GET /v1/models              answers the model list a test sets (any
//                               status, any body); by default one text
//                               model.
// Every request is logged with its headers and body (server().requests()).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "fakes/loopback_server.hpp"

namespace tesmora::testing {

class HuggingFaceRouterFake {
 public:
  HuggingFaceRouterFake();

  std::string origin() const { return server_.origin(); }
  const std::filesystem::path& ca_file() const { return server_.ca_file(); }
  LoopbackServer& server() { return server_; }
  // The logged requests to "/v1/chat/completions", in arrival order.
  std::vector<LoggedRequest> completions_requests() const;

  // The answer's message content.
  void set_content(const std::string& text);
  // The whole answer: its status and body text, sent as JSON.
  void set_reply(int status, std::string body);
  // The answer of GET /v1/models: its status and body text.
  void set_models_reply(int status, std::string body);

 private:
  mutable std::mutex mu_;  // guards the members below
  int status_ = 200;
  std::string body_;
  int models_status_ = 200;
  std::string models_body_;
  // Last, so it stops (joining its handlers) before the members above go.
  LoopbackServer server_;
};

}  // namespace tesmora::testing
