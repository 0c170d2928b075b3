// Reads the calls pages post to the bridge off the main thread and hands
// each result back to the main loop, in the order the calls came in.
//
// One reader thread reads the calls one at a time, and the main loop's
// first-in, first-out idle queue takes the results: a call that takes longer
// to read (a large upload chunk) holds back the calls after it, so no later
// call is answered or dispatched before an earlier one.
//
// Threads: read() from any thread (the shell calls it on the main thread);
// `done` runs on the thread that iterates GLib's default main context.
// Destroying the reader waits for the call being read and drops the calls
// not read yet, with their `done` unrun (destroyed on the destroying thread).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "worker_pool.hpp"

namespace tesmora::shell {

class BridgeReader {
 public:
  // Reads one call's text: the call, or none when it is not one.
  using Parse = std::function<std::optional<nlohmann::json>(std::string_view text)>;
  // Takes the call as read; none when the message was not a call.
  using Done = std::function<void(std::optional<nlohmann::json> call)>;

  // `parse` runs on the reader thread only; read_bridge_message by default.
  explicit BridgeReader(Parse parse = {});
  BridgeReader(const BridgeReader&) = delete;
  BridgeReader& operator=(const BridgeReader&) = delete;

  // Queues one message: `text` is the message when the page sent a string,
  // none otherwise (it is handed on as not a call, in its turn). `done` gets
  // the result on the main loop after every message queued before it.
  void read(std::optional<std::string> text, Done done);

 private:
  const Parse parse_;  // constant after construction
  // Declared last, so destroyed (and joined) first.
  desktop::WorkerPool thread_{1};
};

}  // namespace tesmora::shell
