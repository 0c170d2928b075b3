/*
 * Imitates the Ollama HTTP API with answers that tests set beforehand. Each route first asks
 * whether its operation is switched to fail with 500, then builds its reply from the shared state
 * under mu_. Setters take the same lock, so answers can change while the server runs. Embedding
 * and pulling also have faults that damage an otherwise good reply in one chosen way. Pull replies
 * are prepared as a list of lines and streamed after the lock is released.
 */
#include "fakes/fake_ollama.hpp"

#include <memory>

namespace tesmora::testing {

namespace {

void reply_json(httplib::Response& response, const nlohmann::json& value, int status = 200) {
  response.status = status;
  response.set_content(value.dump(), "application/json; charset=utf-8");
}

// Accepts a single text or a list. An item that is not a string counts as an empty text, so there
// is still one vector per item; any other input gives no texts.
std::vector<std::string> input_texts(const nlohmann::json& body) {
  std::vector<std::string> texts;
  auto input = body.find("input");
  if (input == body.end()) return texts;
  if (input->is_string()) texts.push_back(input->get<std::string>());
  if (input->is_array()) {
    for (const auto& item : *input) texts.push_back(item.is_string() ? item.get<std::string>() : "");
  }
  return texts;
}

}  // namespace

FakeOllama::FakeOllama() : server_(LoopbackServer::Options{.plain_http = true}) {
  server_.route("GET", "/api/version", [this](const httplib::Request&, httplib::Response& response) {
    // failing() locks mu_ and lets it go again, so it has to be called before the lock below.
    if (failing("version")) return reply_json(response, {{"error", "internal error"}}, 500);
    std::lock_guard lock(mu_);
    reply_json(response, version_);
  });
  server_.route("GET", "/api/tags", [this](const httplib::Request&, httplib::Response& response) {
    answer_tags(response);
  });
  server_.route("POST", "/api/show", [this](const httplib::Request& request, httplib::Response& response) {
    answer_show(request, response);
  });
  server_.route("POST", "/api/embed", [this](const httplib::Request& request, httplib::Response& response) {
    answer_embed(request, response);
  });
  // The request is not looked at: the same text is returned in one finished object, without
  // streaming.
  server_.route("POST", "/api/generate", [this](const httplib::Request&, httplib::Response& response) {
    if (failing("generate")) return reply_json(response, {{"error", "internal error"}}, 500);
    std::lock_guard lock(mu_);
    reply_json(response, {{"response", generate_response_}, {"done", true}});
  });
  server_.route("POST", "/api/chat", [this](const httplib::Request&, httplib::Response& response) {
    if (failing("chat")) return reply_json(response, {{"error", "internal error"}}, 500);
    std::lock_guard lock(mu_);
    reply_json(response, chat_reply_);
  });
  server_.route("POST", "/api/pull", [this](const httplib::Request&, httplib::Response& response) {
    answer_pull(response);
  });
}

// The operation is the part after /api/, such as "embed".
std::vector<LoggedRequest> FakeOllama::requests_to(const std::string& operation) const {
  std::vector<LoggedRequest> found;
  for (auto& request : server_.requests()) {
    if (request.path == "/api/" + operation) found.push_back(std::move(request));
  }
  return found;
}

void FakeOllama::add_model(Model model) {
  // Without a model member of its own, the entry is listed and found under its name.
  if (model.model.empty()) model.model = model.name;
  std::lock_guard lock(mu_);
  models_.push_back(std::move(model));
}

// Changes every model with this name and does nothing for an unknown one. With nullopt the digest
// is missing from the list of tags.
void FakeOllama::set_digest(const std::string& name, std::optional<std::string> digest) {
  std::lock_guard lock(mu_);
  for (auto& model : models_) {
    if (model.name == name) model.digest = digest;
  }
}

void FakeOllama::set_version(nlohmann::json version_reply) {
  std::lock_guard lock(mu_);
  version_ = std::move(version_reply);
}

void FakeOllama::set_http_500(const std::string& operation, bool on) {
  std::lock_guard lock(mu_);
  http_500_[operation] = on;
}

// Matched by the exact text; other texts get a made-up vector in answer_embed.
void FakeOllama::set_embedding(const std::string& text, std::vector<double> vector) {
  std::lock_guard lock(mu_);
  embeddings_[text] = std::move(vector);
}

void FakeOllama::set_embed_fault(EmbedFault fault) {
  std::lock_guard lock(mu_);
  embed_fault_ = fault;
}

void FakeOllama::set_pull_layers(std::vector<Layer> layers) {
  std::lock_guard lock(mu_);
  pull_layers_ = std::move(layers);
}

void FakeOllama::set_pull_fault(PullFault fault) {
  std::lock_guard lock(mu_);
  pull_fault_ = fault;
}

void FakeOllama::set_chat_reply(nlohmann::json reply) {
  std::lock_guard lock(mu_);
  chat_reply_ = std::move(reply);
}

void FakeOllama::set_generate_response(std::string text) {
  std::lock_guard lock(mu_);
  generate_response_ = std::move(text);
}

// An operation that was never switched counts as working. Takes mu_ itself, so a caller must not
// hold it.
bool FakeOllama::failing(const std::string& operation) const {
  std::lock_guard lock(mu_);
  auto it = http_500_.find(operation);
  return it != http_500_.end() && it->second;
}

void FakeOllama::answer_tags(httplib::Response& response) {
  if (failing("tags")) return reply_json(response, {{"error", "internal error"}}, 500);
  std::lock_guard lock(mu_);
  nlohmann::json list = nlohmann::json::array();
  for (const auto& model : models_) {
    nlohmann::json entry = {{"name", model.name}, {"model", model.model}, {"size", model.size}};
    // Left out rather than sent as null.
    if (model.digest) entry["digest"] = *model.digest;
    list.push_back(std::move(entry));
  }
  reply_json(response, {{"models", std::move(list)}});
}

void FakeOllama::answer_show(const httplib::Request& request, httplib::Response& response) {
  if (failing("show")) return reply_json(response, {{"error", "internal error"}}, 500);
  // With exceptions off, bad JSON gives a discarded value, which is not an object. The check below
  // is needed because value() throws on anything else. Such a request then looks for an empty name
  // and normally ends in the 404.
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  const nlohmann::json model_member = body.is_object() ? body.value("model", nlohmann::json()) : nlohmann::json();
  const std::string wanted = model_member.is_string() ? model_member.get<std::string>() : "";
  std::lock_guard lock(mu_);
  for (const auto& model : models_) {
    // Either name finds the model; the first one added wins.
    if (model.name == wanted || model.model == wanted) return reply_json(response, model.show);
  }
  reply_json(response, {{"error", "model '" + wanted + "' not found"}}, 404);
}

void FakeOllama::answer_embed(const httplib::Request& request, httplib::Response& response) {
  if (failing("embed")) return reply_json(response, {{"error", "internal error"}}, 500);
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  const bool is_object = body.is_object();
  const std::vector<std::string> texts = is_object ? input_texts(body) : std::vector<std::string>{};
  const nlohmann::json model = is_object ? body.value("model", nlohmann::json()) : nlohmann::json();
  std::lock_guard lock(mu_);
  nlohmann::json vectors = nlohmann::json::array();
  for (const auto& text : texts) {
    auto known = embeddings_.find(text);
    // An unknown text gets 1, its length in bytes and 0.5, so "abc" gives [1.0,3.0,0.5]. The
    // result is repeatable, but texts of equal length share a vector.
    vectors.push_back(known != embeddings_.end()
                          ? nlohmann::json(known->second)
                          : nlohmann::json::array({1.0, static_cast<double>(text.size()), 0.5}));
  }
  // The faults that edit vectors touch the last one, and do nothing when the request had no texts.
  switch (embed_fault_) {
    case EmbedFault::none:
      break;
    case EmbedFault::one_vector_fewer:
      if (!vectors.empty()) vectors.erase(vectors.size() - 1);
      break;
    case EmbedFault::empty_vector:
      if (!vectors.empty()) vectors.back() = nlohmann::json::array();
      break;
    // The last vector grows from three numbers to four; the difference shows only with at least
    // two texts.
    case EmbedFault::unequal_lengths:
      if (!vectors.empty()) vectors.back().push_back(0.25);
      break;
    case EmbedFault::not_numbers:
      if (!vectors.empty()) vectors.back().push_back("0.25");
      break;
    case EmbedFault::non_finite_number: {
      // JSON has no infinity; a value beyond a double's range is the closest
      // an engine can send. Written by hand since the writer cannot.
      std::string text = nlohmann::json{{"embeddings", vectors}}.dump();
      // Finds the start of the first vector, so [[1.0,3.0,0.5]] becomes [[1e999,1.0,3.0,0.5]].
      // Without vectors there is no match and the text goes out unchanged.
      const auto at = text.find("[[");
      if (at != std::string::npos) text.insert(at + 2, "1e999,");
      response.set_content(text, "application/json");
      return;
    }
  }
  reply_json(response, {{"embeddings", std::move(vectors)}, {"model", model}});
}

// Builds all lines under the lock and copies the fault, so a setter called during the download
// neither waits for it nor changes it.
void FakeOllama::answer_pull(httplib::Response& response) {
  if (failing("pull")) return reply_json(response, {{"error", "internal error"}}, 500);
  std::vector<std::string> lines;
  PullFault fault;
  {
    std::lock_guard lock(mu_);
    fault = pull_fault_;
    lines.push_back(R"({"status":"pulling manifest"})");
    if (fault == PullFault::error_line) {
      lines.push_back(nlohmann::json{{"error", kPullErrorText}}.dump());
    } else if (fault == PullFault::over_long_line) {
      // One byte more than a million.
      lines.push_back(std::string(1'000'001, ' '));  // never ended by a line feed
    } else if (fault != PullFault::broken_stream) {
      for (const auto& layer : pull_layers_) {
        // "sha256:abc" gives "pulling abc". Without a colon, find() returns npos, adding 1 wraps
        // it to 0, and the whole digest is used.
        const std::string status = "pulling " + layer.digest.substr(layer.digest.find(':') + 1);
        // Three progress lines per layer: a total of 5 reports 0, 2 and 5.
        for (std::uint64_t done : {std::uint64_t{0}, layer.total / 2, layer.total}) {
          lines.push_back(nlohmann::json{{"status", status},
                                         {"digest", layer.digest},
                                         {"total", layer.total},
                                         {"completed", done}}
                              .dump());
        }
      }
      lines.push_back(R"({"status":"verifying sha256 digest"})");
      lines.push_back(R"({"status":"writing manifest"})");
      // Without this line the stream still ends properly, but nothing in it reports success.
      if (fault != PullFault::no_success_line) lines.push_back(R"({"status":"success"})");
    }
  }
  // Shared ownership keeps the lines alive, because the provider runs after this function has
  // returned.
  auto script = std::make_shared<std::vector<std::string>>(std::move(lines));
  response.status = 200;
  response.set_chunked_content_provider(
      "application/x-ndjson", [script, fault](std::size_t, httplib::DataSink& sink) {
        for (const auto& line : *script) {
          // Compares addresses, so that just the last line goes without its line feed; the
          // manifest line before it keeps its own.
          const bool unended = fault == PullFault::over_long_line && &line == &script->back();
          const std::string out = unended ? line : line + "\n";
          // A failed write means the client is gone, so the stream is given up.
          if (!sink.write(out.data(), out.size())) return false;
        }
        // A broken stream closes the connection without the final chunk.
        if (fault == PullFault::broken_stream) return false;
        // Sends the final chunk, which marks the body as complete.
        sink.done();
        return true;
      });
}

}  // namespace tesmora::testing
