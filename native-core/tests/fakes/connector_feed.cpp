/*
 * Serves one connector's release feed from a map of path to body, which a single catch-all route
 * looks up at request time. Publishing stores a package, and offering a version points latest.json
 * at it. Both the server's threads and the test's calls go through mu_.
 */
#include "fakes/connector_feed.hpp"

#include <stdexcept>

#include "workspace/connectors/builtin_connectors.hpp"

namespace tesmora::testing {

// Keeps a reference to the entry, which therefore has to outlive the feed.
ConnectorFeed::ConnectorFeed(const workspace::BuiltinConnector& entry)
    : entry_(entry), server_(LoopbackServer::Options{.threads = 4, .plain_http = true}) {
  server_.route_pattern("GET", ".*", [this](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mu_);
    const auto found = bodies_.find(request.path);
    if (found == bodies_.end()) {
      response.status = 404;
      return;
    }
    response.set_content(found->second, "application/octet-stream");
  });
}

std::string ConnectorFeed::feed_url() const { return server_.origin() + "/" + std::string(entry_.id) + "/latest.json"; }

nlohmann::ordered_json ConnectorFeed::listing() const {
  auto listing = builtin_listing_json(entry_);
  listing["feed_url"] = feed_url();
  return listing;
}

std::string ConnectorFeed::policy_text() const { return policy_json({listing()}).dump(); }

std::string ConnectorFeed::package_path(std::string_view version) const {
  return "/" + std::string(entry_.id) + "/" + std::string(entry_.id) + "-" + std::string(version) + ".zip";
}

// Publishing a version again overwrites the object that earlier references point to. It leaves
// latest.json alone, so an offered version needs another offer() to show its new envelope.
const TestRelease& ConnectorFeed::publish(std::string_view version, const TestReleaseOptions& options) {
  auto release = build_test_connector_release(entry_, version, rfc8032_key_1(), options);
  std::lock_guard lock(mu_);
  // Copied before the release is moved from below.
  bodies_[package_path(version)] = release.package;
  auto& kept = releases_[std::string(version)];
  kept = std::move(release);
  return kept;
}

const TestRelease& ConnectorFeed::release(std::string_view version) const {
  std::lock_guard lock(mu_);
  const auto found = releases_.find(version);
  if (found == releases_.end()) throw std::runtime_error("no published release " + std::string(version));
  return found->second;
}

void ConnectorFeed::offer(std::string_view version) {
  // The lock is released between the steps because publish() takes mu_ itself and a std::mutex
  // cannot be locked twice by one thread.
  bool published = false;
  {
    std::lock_guard lock(mu_);
    published = releases_.contains(version);
  }
  if (!published) publish(version);
  std::lock_guard lock(mu_);
  bodies_["/" + std::string(entry_.id) + "/latest.json"] = releases_.find(version)->second.envelope.dump();
}

// Changes just the served bytes; the kept release and latest.json stay as they were.
void ConnectorFeed::serve_package(std::string_view version, std::string bytes) {
  std::lock_guard lock(mu_);
  bodies_[package_path(version)] = std::move(bytes);
}

std::vector<std::string> ConnectorFeed::requested_paths() const {
  std::vector<std::string> paths;
  for (const auto& request : server_.requests()) paths.push_back(request.path);
  return paths;
}

std::size_t ConnectorFeed::package_requests() const {
  std::size_t count = 0;
  for (const auto& path : requested_paths()) count += path.ends_with(".zip") ? 1 : 0;
  return count;
}

}  // namespace tesmora::testing
