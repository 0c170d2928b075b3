// A fake of the local model engine (Ollama) on 127.0.0.1 over plain HTTP,
// for tests of the engine client. It answers the operations the program uses
// (version, tags, show, embed, generate, chat, pull as a line-delimited stream) from
// the models and embeddings a test gives it, logs every request, and has
// switches for the faults the client must survive.
//
// Threads: handlers run on the server's pool; the setters may be called from
// the test's thread at any time.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/loopback_server.hpp"

namespace tesmora::testing {

class FakeOllama {
 public:
  // One model the engine holds: listed by "tags", described by "show".
  struct Model {
    std::string name;    // the list entry's "name"
    std::string model;   // its "model"; empty: same as name
    std::optional<std::string> digest = "sha256:0d1e";  // none: no "digest" member
    std::uint64_t size = 1'000'000;                      // "size" in bytes
    // The "show" reply. Default: {"capabilities": ["completion"]}.
    nlohmann::json show = {{"capabilities", {"completion"}}};
  };

  enum class EmbedFault {
    none,
    one_vector_fewer,   // one vector less than inputs
    empty_vector,       // the last vector is []
    unequal_lengths,    // the last vector one value longer
    non_finite_number,  // a value written as 1e999 (out of a double's range)
    not_numbers,        // a vector holding a string
  };

  // One layer of a model download.
  struct Layer {
    std::string digest;
    std::uint64_t total = 0;  // bytes
  };

  enum class PullFault {
    none,
    no_success_line,  // the stream ends after "writing manifest"
    error_line,       // {"error": kPullErrorText} after the manifest line
    over_long_line,   // 1,000,001 bytes without a line feed
    broken_stream,    // the connection closes after the manifest line
  };
  static constexpr const char* kPullErrorText = "pull model manifest: file does not exist";

  FakeOllama();
  FakeOllama(const FakeOllama&) = delete;
  FakeOllama& operator=(const FakeOllama&) = delete;

  int port() const { return server_.port(); }
  // The server itself: raw routes for odd replies, and the request log.
  LoopbackServer& server() { return server_; }
  // Logged requests whose path is "/api/<operation>", in arrival order.
  std::vector<LoggedRequest> requests_to(const std::string& operation) const;

  void add_model(Model model);
  // Changes the "digest" of the listed model `name`, as a new pull of the
  // same name with other weights does.
  void set_digest(const std::string& name, std::optional<std::string> digest);
  void set_version(nlohmann::json version_reply);
  // The operation answers HTTP 500 with {"error": "internal error"}.
  void set_http_500(const std::string& operation, bool on = true);

  // The vector answered for exactly `text`; other texts get {1, bytes, 0.5}.
  void set_embedding(const std::string& text, std::vector<double> vector);
  void set_embed_fault(EmbedFault fault);

  // The layers a download announces (one total per layer, then completion).
  void set_pull_layers(std::vector<Layer> layers);
  void set_pull_fault(PullFault fault);

  // The "response" of "generate".
  void set_generate_response(std::string text);

  // The whole reply of "chat"; default {"message": {"role": "assistant",
  // "content": "Ciao."}, "done": true}.
  void set_chat_reply(nlohmann::json reply);

 private:
  void answer_tags(httplib::Response& response);
  void answer_show(const httplib::Request& request, httplib::Response& response);
  void answer_embed(const httplib::Request& request, httplib::Response& response);
  void answer_pull(httplib::Response& response);
  bool failing(const std::string& operation) const;

  LoopbackServer server_;

  mutable std::mutex mu_;  // guards the members below
  std::vector<Model> models_;
  nlohmann::json version_ = {{"version", "0.12.3"}};
  std::map<std::string, bool> http_500_;
  std::map<std::string, std::vector<double>> embeddings_;
  EmbedFault embed_fault_ = EmbedFault::none;
  std::vector<Layer> pull_layers_ = {{"sha256:aa01", 500'000'000}, {"sha256:bb02", 300'000'000}};
  PullFault pull_fault_ = PullFault::none;
  std::string generate_response_ = "Riassunto.";
  nlohmann::json chat_reply_ = {{"message", {{"role", "assistant"}, {"content", "Ciao."}}}, {"done", true}};
};

}  // namespace tesmora::testing
