/*
 * Starts real review servers on free loopback ports and drives them with an HTTP client in the
 * same process, comparing status, headers and body with what the workspace gives. The fixture
 * opens a workspace in a temporary folder, then starts a server over it with a front end and a
 * folder of module pages, and then connects a client. Tests that compare bodies put the same
 * request to the dispatcher directly, on the workspace the server shares. The last suite starts
 * its own server without a page folder, so module pages come from releases installed in the
 * workspace and follow later changes on disk.
 */
#include "review_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "json/compact_writer.hpp"
#include "support/matchers.hpp"
#include "support/publisher_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "workspace/dispatcher.hpp"
#include "workspace/module_pages/module_page_files.hpp"
#include "workspace/provider_store/provider_store.hpp"
#include "workspace/ui_modules/interface_module.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::review {
namespace {

using nlohmann::json;

// Parentheses matter: braces would pick the initializer list and give two characters instead of
// 64. The value has the shape of a SHA-256 digest in lower-case hex.
const std::string kDigest(64, 'a');

// Members are destroyed in reverse order: the client closes first, then the server stops and joins
// its listener, and the temporary folder goes last, when nothing serves from it.
class ReviewServerTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body, so tests may use server_ and client_
  // without checking them for null.
  void SetUp() override {
    testing::write_file(dir_ / "index.html", "<p>page</p>");
    std::filesystem::create_directories(dir_ / "pages" / "pohoda" / kDigest);
    testing::write_file(dir_ / "pages" / "pohoda" / kDigest / "index.html", "<p>module</p>");
    auto ws = workspace::Workspace::open(dir_.path() / "ws");
    ASSERT_THAT(ws, Succeeds());
    ws_ = *ws;
    // Port 0 takes any free port, so test runs side by side do not collide.
    auto server = ReviewServer::start({*ws, 0, dir_.path(), dir_.path() / "pages"});
    ASSERT_THAT(server, Succeeds());
    server_ = std::move(*server);
    // port() gives the port really bound, not the 0 asked for. start() returns only once the
    // server is running, so the client can connect at once.
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
  }

  testing::TempDir dir_;
  std::shared_ptr<workspace::Workspace> ws_;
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

// The server's end of a connection sends without Nagle's wait. The test and
// the server share this process, so the server's socket is among our own.
TEST_F(ReviewServerTest, ConnectionsSendWithoutDelay) {
  client_->set_keep_alive(true);  // so both ends stay open after the answer
  // The request is what creates the connection to inspect: before it, the server has only its
  // listening socket.
  ASSERT_TRUE(client_->Get("/api/workspace/settings/get", {{"X-Tesmora-Local", "1"}}));
  int server_ends = 0;
  // Lists this process's open descriptors, which needs Linux's /proc. Entries that are not
  // sockets, the directory's own descriptor among them, fail getsockname and are skipped.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET) continue;
    // The length is both input and output: each call overwrites it with the size it wrote, so it
    // is set again before the next.
    length = sizeof peer;
    // The listening socket has no peer; the client's end has another port.
    if (ntohs(local.sin_port) != server_->port() || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
      continue;
    }
    int nodelay = 0;
    length = sizeof nodelay;
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &length), 0);
    EXPECT_NE(nodelay, 0);
    ++server_ends;
  }
  // Without this count the test would pass if the loop matched no socket at all.
  EXPECT_GE(server_ends, 1);
}

// A notes list is written without building its value first; the body is
// still the value's compact text.
TEST_F(ReviewServerTest, NotesListBodyIsTheCompactTextOfTheDispatchersAnswer) {
  // The titles hold characters a JSON writer must escape or pass through with care: quotes, a
  // backslash, a tab, an accented letter and one outside the basic plane. The body adds a newline
  // and a control character.
  for (const char* title : {"Nota \"uno\" \\ \u00e8", "Nota\tdue \U0001F600 </script>"}) {
    auto saved = client_->Post("/api/workspace/notes", {{"X-Tesmora-Local", "1"}},
                               json{{"title", title}, {"body", "riga\n\x01"}}.dump(), "application/json");
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->status, 200);
  }
  auto res = client_->Get("/api/workspace/notes?space=all&q=nota", {{"X-Tesmora-Local", "1"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  auto value = workspace::workspace_dispatch(ws_, "notes?space=all&q=nota", std::nullopt);
  ASSERT_THAT(value, Succeeds());
  // Keeps the comparison below from passing on two empty lists; it also shows that the lower-case
  // query finds both "Nota" titles.
  EXPECT_EQ(value->size(), 2u);
  // Spelled from tesmora because plain json here means the nlohmann type, not the project's
  // namespace.
  EXPECT_EQ(res->body, tesmora::json::to_compact_json(*value));
}

// Answers go out as written, whatever encodings the client accepts.
TEST_F(ReviewServerTest, AnswersAreNotCompressed) {
  ASSERT_TRUE(client_->Post("/api/workspace/notes", {{"X-Tesmora-Local", "1"}},
                            R"({"title":"Nota","body":")" + std::string(4000, 'a') + R"("})", "application/json"));
  httplib::Client raw("127.0.0.1", server_->port());
  // By default the client would unpack a compressed body; left as sent, its size can be compared
  // with Content-Length.
  raw.set_decompress(false);
  for (const char* path : {"/api/workspace/notes", "/api/workspace/notes?space=nowhere"}) {
    SCOPED_TRACE(path);
    auto res = raw.Get(path, {{"X-Tesmora-Local", "1"}, {"Accept-Encoding", "br, gzip, deflate"}});
    ASSERT_TRUE(res);
    EXPECT_FALSE(res->has_header("Content-Encoding"));
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(res->body.size()));
    // 15 is the length of "/api/workspace/", so "/api/workspace/notes?space=nowhere" becomes
    // "notes?space=nowhere", the form the server hands to the dispatcher.
    auto value = workspace::workspace_dispatch(ws_, std::string(path).substr(15), std::nullopt);
    // Expects the value's text or the error object, whichever the dispatcher gives, as both leave
    // the server through the same known-length body.
    EXPECT_EQ(res->body, value ? tesmora::json::to_compact_json(*value)
                               : tesmora::json::to_compact_json(json{{"error", value.error().message},
                                                                     {"code", value.error().code}}));
  }
}

// The dispatcher's code and message must reach the client unchanged.
TEST_F(ReviewServerTest, FailureIsNon2xxWithErrorAndCode) {
  auto res = client_->Post("/api/workspace/settings/set", {{"X-Tesmora-Local", "1"}},
                           R"({"language":"cs"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_GE(res->status, 400);
  const auto body = json::parse(res->body);
  EXPECT_EQ(body["code"], "invalid_language");
  EXPECT_EQ(body["error"], "Choose Slovak or English.");
}

TEST_F(ReviewServerTest, OverDeepBodyIsRefusedAsUnreadableAndTheServerKeepsServing) {
  // The 400,000 brackets balance, so the text is well-formed JSON and only its depth can get it
  // refused. The refusal comes before dispatch.
  const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
  auto res = client_->Post("/api/workspace/notes/save", {{"X-Tesmora-Local", "1"}}, deep, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(json::parse(res->body),
            (json{{"code", "invalid_request"}, {"error", "The request body is not JSON."}}));

  // Server and test share a process, so a stack overflow on the deep body would have ended both
  // before this request.
  res = client_->Post("/api/workspace/settings/set", {{"X-Tesmora-Local", "1"}}, R"({"mode":"day"})",
                      "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(json::parse(res->body)["mode"], "day");
}

TEST_F(ReviewServerTest, RefusesRequestsWithoutHeaderOrWithForeignHost) {
  auto res = client_->Get("/api/workspace/settings/get");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  // The local header and the port are right here, so the host name alone causes the refusal.
  res = client_->Get("/api/workspace/settings/get",
                     {{"X-Tesmora-Local", "1"}, {"Host", "evil.example:" + std::to_string(server_->port())}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  // The front end needs an accepted Host but not the local header.
  res = client_->Get("/index.html", {{"Host", "localhost:" + std::to_string(server_->port())}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "<p>page</p>");
}

TEST_F(ReviewServerTest, ServesModulePagesWithTheModuleHeadersFoundOrNot) {
  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  const std::string upper(64, 'A');
  // The query is ignored, while the digest's case counts. The bare prefix still matches the route
  // and leaves "/" as the path to look up.
  const std::vector<Case> cases = {
      {"/ui-modules/pohoda/" + kDigest + "/index.html", 200, "<p>module</p>"},
      {"/ui-modules/pohoda/" + kDigest + "/index.html?x=1", 200, "<p>module</p>"},
      {"/ui-modules/pohoda/" + upper + "/index.html", 404, ""},
      {"/ui-modules/tavrimeno/" + kDigest + "/index.html", 404, ""},
      {"/ui-modules/", 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto res = client_->Get(c.target);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.body);
    // These values are written out rather than taken from kModulePageHeaders, so a change to that
    // table fails here. They are checked on 404 too, since the handler sets them before looking
    // for the page.
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"),
              "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src "
              "data: blob:; font-src data:; connect-src 'none'; frame-src 'none'; object-src "
              "'none'; base-uri 'none'; form-action 'none'");
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
  }
}

TEST(ReviewServerModulePages, WithoutAFolderThePagesComeFromTheWorkspace) {
  testing::TempDir dir;
  auto ws = workspace::Workspace::open(dir.path() / "ws");
  ASSERT_THAT(ws, Succeeds());
  // The order matters: the store must list the id before its module is asked for, and the release
  // is installed into that module. The addresses below use the digest the installation returns.
  testing::write_vexo_store((*ws)->data_dir(), {"notes-vexo"});
  auto module = workspace::provider_store::provider_interface_module((*ws)->provider_store(), "notes-vexo");
  ASSERT_THAT(module, Succeeds());
  const auto release = testing::install_active_release(**module, "1.0.0");
  const auto tavrimeno = testing::install_active_release((*ws)->tavrimeno_module(), "1.0.0");
  auto server = ReviewServer::start({*ws, 0, std::nullopt, std::nullopt});
  ASSERT_THAT(server, Succeeds());
  httplib::Client client("127.0.0.1", (*server)->port());

  const std::string app_page = "/ui-modules/app-notes-vexo/" + release.sha256 + "/index.html";
  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  // Each 404 differs from a served address in one part: the digest, the file name or the module
  // name.
  const std::vector<Case> before = {
      {app_page, 200, release.package},
      {app_page + "?vexo_room=x", 200, release.package},
      {"/ui-modules/tavrimeno/" + tavrimeno.sha256 + "/index.html", 200, tavrimeno.package},
      {"/ui-modules/app-notes-vexo/" + kDigest + "/index.html", 404, ""},
      {"/ui-modules/app-notes-vexo/" + release.sha256 + "/index.htm", 404, ""},
      {"/ui-modules/app-other-vexo/" + release.sha256 + "/index.html", 404, ""},
  };
  const auto check = [&](const Case& c) {
    SCOPED_TRACE(c.target);
    auto res = client.Get(c.target);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.body);
    for (const auto& [name, value] : workspace::kModulePageHeaders) {
      EXPECT_EQ(res->get_header_value(std::string(name)), value);
    }
  };
  for (const auto& c : before) check(c);

  // A cached package changed on disk is no longer served; nor is the page
  // of a Vexo that was uninstalled.
  std::string tampered = release.package;
  // Swaps the last byte for one that surely differs, keeping the length: a final space becomes a
  // newline, anything else a space. A check of size alone would miss it.
  tampered.back() = tampered.back() == ' ' ? '\n' : ' ';
  testing::write_file((*module)->folder() / (release.sha256 + ".html"), tampered);
  check({app_page, 404, ""});
  // Putting the bytes back makes the page available again without a restart, and means the 404
  // after the store changes cannot be due to the altered file.
  testing::write_file((*module)->folder() / (release.sha256 + ".html"), release.package);
  check({app_page, 200, release.package});
  testing::write_vexo_store((*ws)->data_dir(), {"other-vexo"});
  check({app_page, 404, ""});
}

}  // namespace
}  // namespace tesmora::review
