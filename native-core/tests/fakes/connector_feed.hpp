// The release feed of one built-in connector on 127.0.0.1, over plain HTTP
// (a loopback feed address passes validate_feed_url): "latest.json" at
// "/<id>/latest.json" offering one release of the test connector program,
// and the package of every published release beside it, with a log of the
// requests it received.
//
// Threads: the server answers on its own pool; every method may be called
// from any thread.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/loopback_server.hpp"
#include "support/test_connector.hpp"

namespace tesmora::workspace {
struct BuiltinConnector;
}

namespace tesmora::testing {

class ConnectorFeed {
 public:
  explicit ConnectorFeed(const workspace::BuiltinConnector& entry);
  ConnectorFeed(const ConnectorFeed&) = delete;
  ConnectorFeed& operator=(const ConnectorFeed&) = delete;

  // "http://127.0.0.1:<port>/<id>/latest.json".
  std::string feed_url() const;
  // The connector's listing (builtin_listing_json) with this feed.
  nlohmann::ordered_json listing() const;
  // connectors.json holding only that listing.
  std::string policy_text() const;

  // Builds release `version` of the test connector (signed with the RFC 8032
  // key 1) and serves its package; a version published before is replaced.
  const TestRelease& publish(std::string_view version, const TestReleaseOptions& options = {});
  // The published release `version`; throws when there is none.
  const TestRelease& release(std::string_view version) const;
  // latest.json offers `version` from now on (publishing it when needed).
  void offer(std::string_view version);
  // Serves `bytes` as the package of `version` from now on.
  void serve_package(std::string_view version, std::string bytes);

  // Paths requested so far, in order.
  std::vector<std::string> requested_paths() const;
  // How many of them were package downloads (".zip").
  std::size_t package_requests() const;
  void clear_log() { server_.clear_log(); }

 private:
  std::string package_path(std::string_view version) const;

  const workspace::BuiltinConnector& entry_;
  LoopbackServer server_;
  mutable std::mutex mu_;  // guards the members below
  std::map<std::string, TestRelease, std::less<>> releases_;
  std::map<std::string, std::string> bodies_;  // path to body
};

}  // namespace tesmora::testing
