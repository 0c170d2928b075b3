// A publisher of signed interface modules on 127.0.0.1 (TLS with the test
// run's CA, or plain http): one feed document and the packages it names,
// with switches for the ways a real publisher can fail (a status, a
// redirect, an announced length, a chunked body, a dropped connection, a
// stall).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/loopback_server.hpp"
#include "support/publisher_fixtures.hpp"

namespace tesmora::testing {

// How one path is answered.
struct PublisherAnswer {
  std::string body;
  int status = 200;
  std::string location;            // sent as Location when not empty (a redirect)
  bool chunked = false;            // no Content-Length; 100-byte chunks
  std::size_t drop_after = SIZE_MAX;  // close the connection after this many body bytes
  std::chrono::milliseconds stall{0};  // pause after the first 10 body bytes
};

struct PublishedRelease {
  workspace::SignedEnvelope envelope;
  std::string package;
  std::string sha256;
  std::string package_path;  // the path the package is served at
};

class FakePublisher {
 public:
  struct Options {
    bool plain_http = false;
    std::string feed_path = "/channel/feed.json";
  };
  FakePublisher();
  explicit FakePublisher(Options options);

  // The feed address: origin + feed path.
  std::string feed_url() const;
  std::string origin() const { return server_.origin(); }
  const std::filesystem::path& ca_file() const { return server_.ca_file(); }

  // Serves `manifest` signed by `key` as the feed and `package` at the
  // manifest's url resolved against the feed address.
  PublishedRelease publish(const nlohmann::ordered_json& manifest, std::string package,
                           const TestSigningKey& key = rfc8032_key_1());
  // A release of `module` at "pkg/<version>.html" with a small page.
  PublishedRelease publish_release(std::string_view module, std::string_view version, std::uint32_t host_api = 1,
                                   const TestSigningKey& key = rfc8032_key_1());

  // Answers `path` (feed or package) this way from now on.
  void answer(const std::string& path, PublisherAnswer answer);
  const std::string& feed_path() const { return options_.feed_path; }

  // The paths requested so far, in order.
  std::vector<std::string> requested_paths() const;
  void clear_log() { server_.clear_log(); }

 private:
  void serve(const httplib::Request& request, httplib::Response& response);

  const Options options_;
  LoopbackServer server_;
  mutable std::mutex mu_;  // guards answers_
  std::map<std::string, PublisherAnswer> answers_;
};

}  // namespace tesmora::testing
