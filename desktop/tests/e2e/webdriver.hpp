// A small WebDriver client for the window tests: starts WebKitWebDriver on
// a free loopback port and speaks its HTTP JSON protocol. Tests only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Client;
}

namespace tesmora::testing {

// The answer of one WebDriver command: its "value", and whether it failed.
struct DriverAnswer {
  int status = 0;
  nlohmann::json value;
  bool ok() const { return status == 200; }
};

class WebDriver {
 public:
  // Starts WebKitWebDriver with `environment` added to this process's.
  // Throws std::runtime_error when it does not answer within its time-out.
  explicit WebDriver(const std::map<std::string, std::string>& environment);
  ~WebDriver();
  WebDriver(const WebDriver&) = delete;
  WebDriver& operator=(const WebDriver&) = delete;

  // Opens a session on `binary` started with `args`; throws on failure.
  void start_session(const std::string& binary, const std::vector<std::string>& args);
  void end_session();

  DriverAnswer get(const std::string& command);  // relative to the session
  DriverAnswer post(const std::string& command, const nlohmann::json& body);

  // Runs `script` (an async function body; its last argument is the
  // callback) in the current frame and answers its value.
  DriverAnswer execute_async(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
  nlohmann::json run(const std::string& script, const nlohmann::json& args = nlohmann::json::array());

  // The handles of the session's open windows (none when the driver cannot
  // answer).
  std::set<std::string> window_handles();
  // The handle of a window the session has that `before` lacks, polled
  // until one comes or `limit` has passed (then empty).
  std::string new_window_handle(const std::set<std::string>& before,
                                std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string session_;
  std::unique_ptr<httplib::Client> client_;
};

// Calls every [command, args] of `calls` through the page's
// tesmoraShell.invoke in the current frame, at the same time, and answers
// each settlement as {"ok": value} or {"err": value}.
nlohmann::json invoke_all(WebDriver& driver, const nlohmann::json& calls);
// One call, answered the same way.
nlohmann::json invoke(WebDriver& driver, const std::string& command, const nlohmann::json& args);

}  // namespace tesmora::testing
