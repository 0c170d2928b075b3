#include "review_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/matchers.hpp"
#include "support/temp_dir.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::review {
namespace {

using nlohmann::json;

class ReviewServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_file(dir_ / "index.html", "<p>page</p>");
    auto ws = workspace::Workspace::open(dir_.path() / "ws");
    ASSERT_THAT(ws, Succeeds());
    auto server = ReviewServer::start({*ws, 0, dir_.path()});
    ASSERT_THAT(server, Succeeds());
    server_ = std::move(*server);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
  }

  testing::TempDir dir_;
  std::unique_ptr<ReviewServer> server_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(ReviewServerTest, AnswersWorkspaceRequestsWithTheLocalHeader) {
  auto res = client_->Get("/api/workspace/settings/get", {{"X-Tesmora-Local", "1"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(json::parse(res->body), (json{{"language", "en"}, {"mode", "night"}, {"room_name", ""}}));

  res = client_->Post("/api/workspace/settings/set", {{"X-Tesmora-Local", "1"}}, R"({"mode":"day"})",
                      "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(json::parse(res->body)["mode"], "day");
}

TEST_F(ReviewServerTest, FailureIsNon2xxWithErrorAndCode) {
  auto res = client_->Post("/api/workspace/settings/set", {{"X-Tesmora-Local", "1"}},
                           R"({"language":"cs"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_GE(res->status, 400);
  const auto body = json::parse(res->body);
  EXPECT_EQ(body["code"], "invalid_language");
  EXPECT_EQ(body["error"], "Choose Slovak or English.");
}

TEST_F(ReviewServerTest, RefusesRequestsWithoutHeaderOrWithForeignHost) {
  auto res = client_->Get("/api/workspace/settings/get");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  res = client_->Get("/api/workspace/settings/get",
                     {{"X-Tesmora-Local", "1"}, {"Host", "evil.example:" + std::to_string(server_->port())}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  res = client_->Get("/index.html", {{"Host", "localhost:" + std::to_string(server_->port())}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "<p>page</p>");
}

}  // namespace
}  // namespace tesmora::review
