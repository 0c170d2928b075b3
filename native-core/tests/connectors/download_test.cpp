/*
 * Runs download_connector_file against a loopback server to pin down its size cap and the one
 * error code it gives for a transfer that fails. The fixture makes a client from the CA file of
 * its own server, and the tests register routes first and then fetch them through that client.
 * Bodies are tried both with a known length and in chunks, because the cap has to hold when no
 * size is announced.
 */
#include "workspace/connectors/download.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/loopback_server.hpp"
#include "http/http_client.hpp"
#include "support/matchers.hpp"
#include "support/package_fixtures.hpp"

namespace tesmora::workspace {
namespace {

constexpr std::uint64_t kLimit = 1000;

class DownloadConnectorFile : public ::testing::Test {
 protected:
  // server_ is a member, so it already exists when its CA file is read here.
  void SetUp() override { client_ = tesmora::testing::loopback_download_client(server_.ca_file()); }
  Result<std::string> download(const std::string& path) {
    return download_connector_file(*client_, "Tavrimeno Sync connector", *parse_url(server_.origin() + path),
                                   kLimit);
  }
  // A body sent in chunks of 100 bytes, without Content-Length.
  void serve_chunked(const std::string& path, std::size_t size) {
    // size is captured by value because the handler runs after serve_chunked has returned.
    server_.route("GET", path, [size](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/zip", [size](std::size_t offset, httplib::DataSink& sink) {
        // The server calls the provider again with the offset reached so far, and done() is what
        // ends the body.
        if (offset >= size) {
          sink.done();
          return true;
        }
        // The last piece may be short: for 1001 bytes, ten pieces of 100 are followed by one of
        // min(100, 1001 - 1000) = 1.
        const std::string piece(std::min<std::size_t>(100, size - offset), 'z');
        return sink.write(piece.data(), piece.size());
      });
    });
  }

  tesmora::testing::LoopbackServer server_;
  std::unique_ptr<http::HttpClient> client_;
};

TEST_F(DownloadConnectorFile, ReturnsABodyOfExactlyTheLimit) {
  server_.route("GET", "/fixed", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(kLimit, 'x'), "application/zip");
  });
  serve_chunked("/chunked", kLimit);
  for (const char* path : {"/fixed", "/chunked"}) {
    SCOPED_TRACE(path);
    auto body = download(path);
    ASSERT_THAT(body, Succeeds());
    EXPECT_EQ(body->size(), kLimit);
  }
}

TEST_F(DownloadConnectorFile, FailsOnStatusRedirectAndBodiesOverTheLimit) {
  server_.route("GET", "/moved", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", server_.origin() + "/target");
  });
  server_.route("GET", "/target", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("the redirect target", "text/plain");
  });
  server_.route("GET", "/announced", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(kLimit + 1, 'x'), "application/zip");
  });
  serve_chunked("/chunked-over", kLimit + 1);
  // "/missing" has no route, so the server answers with an error status. "/chunked-over" goes past
  // the limit only while it is being read, with no length to refuse beforehand.
  for (const char* path : {"/moved", "/missing", "/announced", "/chunked-over"}) {
    SCOPED_TRACE(path);
    const auto body = download(path);
    ASSERT_THAT(body, FailsWith("connector_download_failed"));
    EXPECT_EQ(body.error().message,
              "Couldn\u2019t download the Tavrimeno Sync connector. Check the internet connection and try "
              "again. Nothing was changed.");
  }
  // The error alone would not show whether the redirect was followed, so the server's request log
  // is checked too.
  for (const auto& request : server_.requests()) EXPECT_NE(request.path, "/target");
}

TEST_F(DownloadConnectorFile, FailsWhenNothingListens) {
  auto closed = parse_url("https://127.0.0.1:1/latest.json");
  ASSERT_TRUE(closed.has_value());
  EXPECT_THAT(download_connector_file(*client_, "Pohoda connector", *closed, kLimit),
              FailsWith("connector_download_failed"));
}

}  // namespace
}  // namespace tesmora::workspace
