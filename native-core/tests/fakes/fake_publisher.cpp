/*
 * Signs interface manifests and serves them with their packages from a loopback server. Publishing
 * signs and hashes, then stores an answer under the feed path and, for a same-origin package, one
 * under its path; a catch-all GET route looks up the requested path and sends what it finds,
 * faults included. Test code and handlers share that table under mu_. Publishing overwrites stored
 * answers, so a fault for a published path must be set afterwards.
 */
#include "fakes/fake_publisher.hpp"

#include <algorithm>
#include <memory>

#include "core/sha256.hpp"
#include "core/url.hpp"

namespace tesmora::testing {

FakePublisher::FakePublisher() : FakePublisher(Options{}) {}

FakePublisher::FakePublisher(Options options)
    : options_(std::move(options)), server_(LoopbackServer::Options{.plain_http = options_.plain_http}) {
  server_.route_pattern("GET", ".*", [this](const httplib::Request& request, httplib::Response& response) {
    serve(request, response);
  });
}

std::string FakePublisher::feed_url() const { return server_.origin() + options_.feed_path; }

PublishedRelease FakePublisher::publish(const nlohmann::ordered_json& manifest, std::string package,
                                        const TestSigningKey& key) {
  PublishedRelease release;
  release.envelope = sign_interface_manifest(manifest, key);
  release.package = std::move(package);
  release.sha256 = sha256_hex(release.package);
  const auto feed = parse_url(feed_url());
  // A relative url replaces the last segment of the feed path: "pkg/1.2.html" against
  // "/channel/feed.json" gives "/channel/pkg/1.2.html". A url that does not resolve throws before
  // any stored answer changes.
  const auto resolved = parse_url(manifest["url"].get<std::string>(), *feed);
  if (!resolved) throw std::runtime_error("package url does not resolve");
  release.package_path = resolved->pathname();
  const nlohmann::ordered_json envelope = {{"payload", release.envelope.payload},
                                           {"signature", release.envelope.signature}};
  answer(options_.feed_path, {.body = envelope.dump()});
  // A package of another origin is not served here.
  if (same_origin(*resolved, *feed)) answer(release.package_path, {.body = release.package});
  return release;
}

PublishedRelease FakePublisher::publish_release(std::string_view module, std::string_view version,
                                                std::uint32_t host_api, const TestSigningKey& key) {
  std::string package = html_package(std::string(module) + " " + std::string(version));
  // Built while `package` still holds the page; the call below moves it away.
  const auto manifest =
      interface_manifest(module, version, package, host_api, "pkg/" + std::string(version) + ".html");
  return publish(manifest, std::move(package), key);
}

void FakePublisher::answer(const std::string& path, PublisherAnswer answer) {
  std::lock_guard lock(mu_);
  answers_[path] = std::move(answer);
}

std::vector<std::string> FakePublisher::requested_paths() const {
  std::vector<std::string> paths;
  for (const auto& request : server_.requests()) paths.push_back(request.path);
  return paths;
}

void FakePublisher::serve(const httplib::Request& request, httplib::Response& response) {
  PublisherAnswer answer;
  {
    std::lock_guard lock(mu_);
    const auto it = answers_.find(request.path);
    if (it == answers_.end()) {
      response.status = 404;
      return;
    }
    answer = it->second;
  }
  response.status = answer.status;
  if (!answer.location.empty()) {
    response.set_header("Location", answer.location);
    return;
  }
  // The providers below run after serve() has returned, so they share ownership of the body.
  auto body = std::make_shared<std::string>(std::move(answer.body));
  // This branch ignores drop_after and stall. A 250-byte body goes out as 100, 100 and 50 bytes,
  // and the call at offset 250 ends it.
  if (answer.chunked) {
    response.set_chunked_content_provider("text/html", [body](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= body->size()) {
        sink.done();
        return true;
      }
      const std::size_t size = std::min<std::size_t>(100, body->size() - offset);
      return sink.write(body->data() + offset, size);
    });
    return;
  }
  if (answer.drop_after == SIZE_MAX && answer.stall.count() == 0) {
    response.set_content(*body, "text/html");
    return;
  }
  // The full length is announced even when the body will be cut. With 1000 bytes, drop_after 300
  // and a stall, the calls write 10 bytes, pause, write 290, then return false at offset 300.
  response.set_content_provider(
      body->size(), "text/html",
      [this, body, answer](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset >= answer.drop_after) return false;  // closes the connection mid-body
        std::size_t size = std::min(body->size() - offset, answer.drop_after - offset);
        if (answer.stall.count() > 0) {
          if (offset == 0) {
            size = std::min<std::size_t>(10, size);
          } else {
            // hold() returns early when the server is being destroyed, so a long stall does not
            // delay teardown.
            server_.hold(answer.stall);
          }
        }
        return sink.write(body->data() + offset, size);
      });
}

}  // namespace tesmora::testing
