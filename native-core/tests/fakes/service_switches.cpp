/*
 * Puts a table of replacement answers, keyed by path, in front of the fakes' own handlers. A
 * wrapped handler looks the table up on each request, so set() and clear() also affect routes
 * registered earlier.
 */
#include "fakes/service_switches.hpp"

#include <memory>

namespace tesmora::testing {

namespace {
// Longer than any client time-out of the code under test.
constexpr auto kStallLimit = std::chrono::seconds(60);
}  // namespace

void RouteSwitches::set(const std::string& path, RouteSwitch answer) {
  std::lock_guard lock(mu_);
  switches_[path] = std::move(answer);
}

void RouteSwitches::clear() {
  std::lock_guard lock(mu_);
  switches_.clear();
}

LoopbackServer::Handler RouteSwitches::wrap(LoopbackServer::Handler handler) {
  return [this, handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
    if (!apply(request, response)) handler(request, response);
  };
}

bool RouteSwitches::apply(const httplib::Request& request, httplib::Response& response) {
  // Works on a copy, so a long stall does not keep mu_ locked against other requests and set().
  RouteSwitch answer;
  {
    std::lock_guard lock(mu_);
    const auto it = switches_.find(request.path);
    if (it == switches_.end()) return false;
    answer = it->second;
  }
  // A stall wins over an endless body, and both win over status, location and body.
  if (answer.stall) {
    server_.hold(kStallLimit);
    return true;
  }
  if (answer.endless_interval) {
    const auto interval = *answer.endless_interval;
    // Shared with the provider, which still runs after this function has returned.
    const auto chunk = std::make_shared<const std::string>(answer.endless_chunk_bytes, ' ');
    response.status = 200;
    response.set_chunked_content_provider("application/json", [this, interval, chunk](size_t, httplib::DataSink& sink) {
      if (interval.count() > 0) server_.hold(interval);
      return sink.write(chunk->data(), chunk->size());
    });
    return true;
  }
  response.status = answer.status;
  if (answer.location) response.set_header("Location", *answer.location);
  if (!answer.body.empty()) response.set_content(answer.body, answer.content_type);
  return true;
}

std::string json_of_size(std::size_t bytes) {
  const std::string open = R"({"pad":")";
  const std::string close = "\"}";
  // The frame takes 8 + 2 bytes, so 12 gives two x's; below 10 the unsigned subtraction would
  // wrap.
  return open + std::string(bytes - open.size() - close.size(), 'x') + close;
}

std::string nested_json(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

std::string bearer_token(const httplib::Request& request) {
  const std::string header = request.get_header_value("Authorization");
  // Only a match at position 0 counts, and 7 is the length of "Bearer ".
  return header.rfind("Bearer ", 0) == 0 ? header.substr(7) : std::string();
}

}  // namespace tesmora::testing
