// Switches shared by the fakes of the services the assistant's extensions
// read (Plane, Umami, Superset): any route of a fake can be made to answer
// with another status and body, a redirect, or to stall, whatever the
// fake's own handler would have done. Also the odd bodies those switches
// send (exact sizes, deep nesting).
//
// Threads: handlers run on the server's pool; set() and clear() may be
// called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "fakes/loopback_server.hpp"

namespace tesmora::testing {

// The answer a switched route gives instead of its own.
struct RouteSwitch {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // Sent as the Location header.
  std::optional<std::string> location;
  // No answer until the server stops (or a minute has passed).
  bool stall = false;
  // A status-200 body that never ends: `endless_chunk_bytes` spaces after
  // each wait of this long, until the client goes away.
  std::optional<std::chrono::milliseconds> endless_interval;
  std::size_t endless_chunk_bytes = 65'536;
};

class RouteSwitches {
 public:
  explicit RouteSwitches(LoopbackServer& server) : server_(server) {}
  RouteSwitches(const RouteSwitches&) = delete;
  RouteSwitches& operator=(const RouteSwitches&) = delete;

  // Every later request to `path` (as logged: without the query) gets `answer`.
  void set(const std::string& path, RouteSwitch answer);
  void clear();

  // `handler` behind the switches.
  LoopbackServer::Handler wrap(LoopbackServer::Handler handler);

 private:
  // True when a switch answered `request`.
  bool apply(const httplib::Request& request, httplib::Response& response);

  LoopbackServer& server_;
  std::mutex mu_;  // guards switches_
  std::map<std::string, RouteSwitch> switches_;
};

// A JSON object of exactly `bytes` bytes (at least 10): {"pad":"xx…"}.
std::string json_of_size(std::size_t bytes);
// `levels` arrays inside one another: "[[…]]".
std::string nested_json(std::size_t levels);

// The Bearer token of an Authorization header, or "" without one.
std::string bearer_token(const httplib::Request& request);

}  // namespace tesmora::testing
