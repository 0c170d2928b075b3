// A TLS (or, when asked, plain HTTP) server on 127.0.0.1 for tests, with a
// route table and a log of every request it received. Fakes of outside peers
// (the Tavrimeno service and later ones) register their routes on it; tests
// read the log to check which requests went out, in which order.
//
// The server certificate is issued by the test run's CA (shared_test_ca());
// clients under test trust that CA through their constructor parameters.
//
// Threads: handlers run on the server's own pool; route(), requests() and
// clear_log() may be called from any thread.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace tesmora::testing {

// One part of a multipart/form-data body, as received.
struct LoggedPart {
  std::string name;
  std::string file_name;     // "" when the part has none
  std::string content_type;  // "" when the part has none
  std::string content;
};

struct LoggedRequest {
  std::string method;
  std::string path;                                 // without the query, percent-decoded
  std::string target;                               // as sent: not decoded, query included
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;                                 // "" for a multipart body
  std::vector<LoggedPart> parts;                    // a multipart body's parts, in body order

  // The first value of header `lower_case_name`, or "" when absent.
  std::string header(const std::string& lower_case_name) const;
  bool has_header(const std::string& lower_case_name) const;
};

class LoopbackServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  struct Options {
    // Names besides 127.0.0.1 that the certificate is issued for.
    std::vector<std::string> dns_names = {"localhost"};
    // Worker threads. Each open keep-alive connection and each handler held
    // by hold() occupies one; tests use a few connections at a time.
    std::size_t threads = 8;
    // Plain HTTP without TLS, for peers that speak only that (the local
    // model engine). The certificate options are then unused.
    bool plain_http = false;
  };

  // Starts listening on 127.0.0.1 at a free port. Throws on failure.
  LoopbackServer();
  explicit LoopbackServer(Options options);
  // Releases handlers waiting in hold(), then stops and joins the server.
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // "https://127.0.0.1:<port>" ("http://" for a plain server)
  std::string origin() const;
  // The CA file clients must trust to reach this server.
  const std::filesystem::path& ca_file() const;

  // Adds or replaces the handler of `method` and exact `path`. Requests that
  // match no route get 404 with an empty body (and are logged too).
  void route(const std::string& method, const std::string& path, Handler handler);

  // Adds a handler for `method` and every path that `pattern` (ECMAScript)
  // matches whole. Exact routes are tried first, then patterns in the order
  // they were added.
  void route_pattern(const std::string& method, const std::string& pattern, Handler handler);

  std::vector<LoggedRequest> requests() const;
  void clear_log();

  // Closes the listening socket, so new connections are refused, as when
  // the peer's program exits; a handler may call it (the answer it is
  // giving still goes out). Connections already open end after their
  // current request.
  void stop_listening();
  // Listens again on the same port after stop_listening(). Throws on
  // failure.
  void listen_again();

  // Blocks the calling handler for `limit`, or until the server stops. For
  // peers that stall before or during their answer.
  void hold(std::chrono::milliseconds limit);

 private:
  void dispatch(const httplib::Request& request, httplib::Response& response,
                std::vector<LoggedPart> parts = {});

  std::unique_ptr<httplib::Server> server_;
  bool plain_http_ = false;
  int port_ = 0;
  std::thread thread_;

  mutable std::mutex mu_;  // guards the members below
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  struct PatternRoute {
    std::string method;
    std::regex pattern;
    Handler handler;
  };
  std::vector<PatternRoute> pattern_routes_;
  std::vector<LoggedRequest> log_;
  bool stopping_ = false;
  std::condition_variable stop_signal_;
};

}  // namespace tesmora::testing
