// A fake of the OpenAI API on 127.0.0.1 over TLS (test CA):
//   POST /v1/responses   answers an event stream (text/event-stream) of
//                        output-text deltas and a completed event, or one
//                        of the faults below, or a refusing status;
//   GET  /v1/models      answers the model list a test sets (any status,
//                        any body); by default one listed and one hidden
//                        model.
// Every request is logged with its headers and body (server().requests()).
//
// Threads: handlers run on the server's pool; the setters may be called from
// the test's thread at any time.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "fakes/loopback_server.hpp"

namespace tesmora::testing {

class OpenAiApiFake {
 public:
  enum class Stream {
    normal,        // "data: {delta}\n\n" per delta, then "data: {completed}\n\n"
    crlf,          // the same with CR LF line ends
    event_lines,   // each data line preceded by "event: <type>"
    done_marker,   // normal, then "data: [DONE]"
    no_completed,  // the deltas only
    failed,        // the deltas, then a "response.failed" event
    incomplete,    // the deltas, then a "response.incomplete" event
    error_event,   // the deltas, then an "error" event
    non_json,      // a data line whose payload is not JSON
    endless,       // chunked deltas that never end (until the client leaves)
    stall,         // one delta, then nothing until the stall ends
  };

  OpenAiApiFake();

  std::string origin() const { return server_.origin(); }
  const std::filesystem::path& ca_file() const { return server_.ca_file(); }
  LoopbackServer& server() { return server_; }
  // The logged requests to "/v1/responses", in arrival order.
  std::vector<LoggedRequest> responses_requests() const;

  void set_stream(Stream stream);
  void set_deltas(std::vector<std::string> deltas);
  // Answers this status with a small JSON error body instead of a stream;
  // 200 returns to streaming.
  void set_status(int status);
  // Pads a finished stream (normal) with a comment line so the body is
  // exactly `bytes` long; 0 turns padding off.
  void set_body_size(std::size_t bytes);
  // How long a stall lasts (or until the server stops).
  void set_stall(std::chrono::milliseconds limit);
  // The answer of GET /v1/models: its status and body text.
  void set_models_reply(int status, std::string body);

 private:
  void answer(httplib::Response& response);

  mutable std::mutex mu_;  // guards the members below
  Stream stream_ = Stream::normal;
  std::vector<std::string> deltas_ = {"Hel", "lo"};
  int status_ = 200;
  std::size_t body_size_ = 0;
  std::chrono::milliseconds stall_{30'000};
  int models_status_ = 200;
  std::string models_body_;
  // Last, so it stops (joining its handlers) before the members above go.
  LoopbackServer server_;
};

}  // namespace tesmora::testing
