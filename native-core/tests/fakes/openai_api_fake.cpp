/*
 * Serves a model list and answers /v1/responses with a server-sent event stream whose form the
 * setters choose. The setters write under mu_; answer() copies what it needs under that lock and
 * then builds the reply without it. Most stream forms are put together as one body, while the
 * endless and stalling ones are produced piece by piece after answer() has returned.
 */
#include "fakes/openai_api_fake.hpp"

#include <nlohmann/json.hpp>

namespace tesmora::testing {

namespace {

// Stops an endless stream that nobody stops reading.
constexpr std::size_t kEndlessReplyCapBytes = 64'000'000;

// `delta` is used for text delta events alone; other types ignore it.
std::string event(const std::string& type, const std::string& delta = {}) {
  nlohmann::json value = {{"type", type}};
  if (type == "response.output_text.delta") value["delta"] = delta;
  if (type == "response.completed") value["response"] = {{"status", "completed"}};
  return value.dump();
}

}  // namespace

OpenAiApiFake::OpenAiApiFake() {
  set_models_reply(200, nlohmann::json{{"models",
                                        {{{"slug", "gpt-5"}, {"display_name", "GPT-5"}, {"visibility", "list"}},
                                         {{"slug", "gpt-internal"}, {"display_name", "Internal"}, {"visibility", "hide"}}}}}
                            .dump());
  server_.route("GET", "/v1/models", [this](const httplib::Request&, httplib::Response& response) {
    std::lock_guard lock(mu_);
    response.status = models_status_;
    response.set_content(models_body_, "application/json");
  });
  server_.route("POST", "/v1/responses",
                [this](const httplib::Request&, httplib::Response& response) { answer(response); });
}

std::vector<LoggedRequest> OpenAiApiFake::responses_requests() const {
  std::vector<LoggedRequest> found;
  for (auto& request : server_.requests()) {
    // requests() returns its own copy of the log, so moving entries out leaves the server's log
    // intact.
    if (request.path == "/v1/responses") found.push_back(std::move(request));
  }
  return found;
}

void OpenAiApiFake::set_stream(Stream stream) {
  std::lock_guard lock(mu_);
  stream_ = stream;
}
void OpenAiApiFake::set_deltas(std::vector<std::string> deltas) {
  std::lock_guard lock(mu_);
  deltas_ = std::move(deltas);
}
void OpenAiApiFake::set_status(int status) {
  std::lock_guard lock(mu_);
  status_ = status;
}
void OpenAiApiFake::set_body_size(std::size_t bytes) {
  std::lock_guard lock(mu_);
  body_size_ = bytes;
}
void OpenAiApiFake::set_models_reply(int status, std::string body) {
  std::lock_guard lock(mu_);
  models_status_ = status;
  models_body_ = std::move(body);
}
void OpenAiApiFake::set_stall(std::chrono::milliseconds limit) {
  std::lock_guard lock(mu_);
  stall_ = limit;
}

void OpenAiApiFake::answer(httplib::Response& response) {
  std::unique_lock lock(mu_);
  // A status other than 200 wins over any chosen stream form.
  if (status_ != 200) {
    response.status = status_;
    response.set_content(R"({"error":{"message":"refused"}})", "application/json");
    return;
  }
  const Stream stream = stream_;
  const std::vector<std::string> deltas = deltas_;
  const std::size_t body_size = body_size_;
  const auto stall = stall_;
  lock.unlock();

  if (stream == Stream::endless) {
    response.set_chunked_content_provider("text/event-stream", [deltas](std::size_t offset, httplib::DataSink& sink) {
      // Returning false breaks the reply off, either past the cap or once the client has gone.
      if (offset > kEndlessReplyCapBytes || !sink.is_writable()) return false;
      const std::string line = "data: " + event("response.output_text.delta", std::string(4096, 'x')) + "\n\n";
      return sink.write(line.data(), line.size());
    });
    return;
  }
  if (stream == Stream::stall) {
    response.set_chunked_content_provider(
        "text/event-stream", [this, stall](std::size_t offset, httplib::DataSink& sink) {
          // The first call, at offset 0, sends one event with "Hel"; the second finds a positive
          // offset and stalls. hold() blocks a server thread, so mu_ must not be held here.
          if (offset > 0) {
            server_.hold(stall);
            return false;  // breaks the connection off
          }
          const std::string line = "data: " + event("response.output_text.delta", "Hel") + "\n\n";
          return sink.write(line.data(), line.size());
        });
    return;
  }

  const std::string eol = stream == Stream::crlf ? "\r\n" : "\n";
  std::string body;
  auto add = [&](const std::string& type, const std::string& delta = {}) {
    if (stream == Stream::event_lines) body += "event: " + type + eol;
    body += "data: " + event(type, delta) + eol + eol;
  };
  // The malformed event comes before the deltas, and this form gets no closing event.
  if (stream == Stream::non_json) body += "data: {not json" + eol + eol;
  for (const auto& delta : deltas) add("response.output_text.delta", delta);
  switch (stream) {
    case Stream::no_completed:
    case Stream::non_json:
      break;
    case Stream::failed:
      add("response.failed");
      break;
    case Stream::incomplete:
      add("response.incomplete");
      break;
    case Stream::error_event:
      add("error");
      break;
    // The forms that vary only the framing, such as `crlf`, end as a normal reply does.
    default:
      add("response.completed");
  }
  if (stream == Stream::done_marker) body += "data: [DONE]" + eol + eol;
  // Fills up with one comment line, which event stream readers skip. The 2 stands for its colon
  // and line feed: a body of 300 bytes and a size of 1,000 give 698 fill characters. A body
  // already that long stays as it is.
  if (body_size > body.size() + 2) body += ":" + std::string(body_size - body.size() - 2, 'p') + "\n";
  response.set_content(body, "text/event-stream");
}

}  // namespace tesmora::testing
