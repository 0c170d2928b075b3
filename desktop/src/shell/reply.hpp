// The answer channel of one page call: resolves or rejects the page's
// promise exactly once. Any thread may answer; the answer reaches the page
// on the main thread. A channel dropped unanswered leaves the promise to the
// web view, which rejects it when the page goes away.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tesmora::shell {

class ReplySink {
 public:
  virtual ~ReplySink() = default;
  // Delivers the page's settlement: `ok` resolves with `value`, otherwise it
  // rejects with `value`. Called once.
  virtual void settle(bool ok, const nlohmann::json& value) = 0;
  // The same for a value given as JSON text, which reaches the page as
  // written (a record keeps its member order). The default parses the text
  // and calls settle().
  virtual void settle_text(bool ok, const std::string& json_text);
};

class Reply {
 public:
  explicit Reply(std::shared_ptr<ReplySink> sink) : sink_(std::move(sink)) {}
  void resolve(const nlohmann::json& value) { settle(true, value); }
  void reject(const nlohmann::json& value) { settle(false, value); }
  // Resolves with the value that the JSON text `json_text` holds.
  void resolve_text(const std::string& json_text) {
    if (auto sink = std::move(sink_)) sink->settle_text(true, json_text);
  }
  bool answered() const { return sink_ == nullptr; }

 private:
  void settle(bool ok, const nlohmann::json& value) {
    if (auto sink = std::move(sink_)) sink->settle(ok, value);
  }
  std::shared_ptr<ReplySink> sink_;
};

}  // namespace tesmora::shell
