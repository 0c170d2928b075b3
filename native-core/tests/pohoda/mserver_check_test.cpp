// The mServer check against a fake mServer on 127.0.0.1, reached through the
// request dispatcher as the page reaches it, and with injected name lookups.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/hex.hpp"
#include "fakes/fake_mserver.hpp"
#include "fakes/loopback_server.hpp"
#include "support/matchers.hpp"
#include "support/temp_dir.hpp"
#include "workspace/dispatcher.hpp"
#include "workspace/pohoda/pohoda_mserver.hpp"
#include "workspace/store/store.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_fixture.hpp"

namespace tesmora::workspace {
namespace {

using namespace std::chrono_literals;
using platform::IpAddress;
using tesmora::testing::FakeMserver;
using tesmora::testing::mserver_status_xml;

constexpr std::string_view kNoResponse =
    "No response from Pohoda. Start its mServer instance and check the address, port and network access.";
constexpr std::string_view kLocalRequired =
    "Start with an mServer address on this computer, your private network or VPN.";

const std::string kCompanyDetail =
    "<companyDetail><company>Firma s.r.o.</company><year>2026</year>"
    "<databaseName>StwPh_12345678_2026</databaseName><period>2026-01</period></companyDetail>";

// Answers every name with fixed addresses.
class ListResolver : public platform::NameResolver {
 public:
  explicit ListResolver(std::vector<std::string_view> answer) {
    for (auto text : answer) answer_.push_back(*platform::parse_ip_literal(text));
  }
  std::optional<std::vector<IpAddress>> lookup(const std::string&, std::uint16_t) override { return answer_; }

 private:
  std::vector<IpAddress> answer_;
};

class MserverCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Workspace::open(dir_.path() / "ws");
    ASSERT_THAT(opened, Succeeds());
    ws_ = *opened;
    auto room = dispatch("tavrimeno/setup");
    ASSERT_THAT(room, Succeeds());
    room_ = (*room)["room_id"].get<std::string>();
  }

  Result<nlohmann::json> dispatch(std::string_view path, RequestData data = std::nullopt) {
    return workspace_dispatch(ws_, path, data);
  }
  Result<nlohmann::json> check(std::string_view url, std::string_view username = {}, std::string_view password = {}) {
    return dispatch("tavrimeno/pohoda/mserver/check",
                    nlohmann::json{{"url", url}, {"username", username}, {"password", password}});
  }
  Result<nlohmann::json> state() { return dispatch("tavrimeno/pohoda/mserver/state"); }
  // A working mServer at the fake, checked without a login.
  nlohmann::json checked_once() {
    fake_.answer({{"body", mserver_status_xml("working")}});
    auto done = check(fake_.url());
    EXPECT_THAT(done, Succeeds());
    return done ? *done : nlohmann::json();
  }

  tesmora::testing::TempDir dir_;
  std::shared_ptr<Workspace> ws_;
  std::string room_;
  FakeMserver fake_;
};

#define EXPECT_ERROR(result, code_, message_)          \
  do {                                                 \
    const auto& r_ = (result);                         \
    ASSERT_THAT(r_, FailsWith(code_));                 \
    EXPECT_EQ(r_.error().message, message_);           \
  } while (false)

TEST_F(MserverCheckTest, LoginRequestsTheCompanyDetailWithTheLoginHeader) {
  fake_.answer({{"body", mserver_status_xml("working", kCompanyDetail, "2")}});
  auto reply = check(" " + fake_.url() + " ", "admin", "tajn\u00E9 heslo");
  ASSERT_THAT(reply, Succeeds());

  const auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["target"], "/status?companyDetail");
  EXPECT_EQ(FakeMserver::header(requests[0], "STW-Authorization"), "Basic YWRtaW46dGFqbsOpIGhlc2xv");

  const nlohmann::json expected_result = {{"accounting_year", "2026"}, {"available", true},
                                          {"company", "Firma s.r.o."}, {"company_verified", true},
                                          {"credentials_saved", false}, {"database_name", "StwPh_12345678_2026"},
                                          {"invoice_operations_enabled", false}, {"period", "2026-01"},
                                          {"processing", 2},           {"status", "working"}};
  EXPECT_EQ((*reply)["result"], expected_result);
  EXPECT_EQ((*reply)["url"], fake_.url() + "/");
  EXPECT_EQ((*reply)["credentials_saved"], false);
  EXPECT_TRUE(std::regex_match((*reply)["checked_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
  EXPECT_EQ(reply->size(), 4u);
}

TEST_F(MserverCheckTest, WithoutLoginNeitherQueryNorHeaderIsSent) {
  fake_.answer({{"body", mserver_status_xml("idle")}});
  auto reply = check(fake_.url());
  ASSERT_THAT(reply, Succeeds());
  const auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["target"], "/status");
  EXPECT_EQ(FakeMserver::header(requests[0], "STW-Authorization"), std::nullopt);
  EXPECT_EQ((*reply)["result"]["company_verified"], false);
  EXPECT_EQ((*reply)["result"]["company"], "");
  EXPECT_EQ((*reply)["result"]["status"], "idle");
}

// The login decides only whether the company detail is asked for; a status
// document that carries it is read either way.
TEST_F(MserverCheckTest, CompanyDetailIsReadWheneverTheDocumentCarriesIt) {
  struct Case {
    const char* why;
    const char* username;
    bool detail_sent;
    const char* target;
    bool verified;
  };
  const Case cases[] = {
      {"login, detail sent", "admin", true, "/status?companyDetail", true},
      {"login, no detail", "admin", false, "/status?companyDetail", false},
      {"no login, detail sent anyway", "", true, "/status", true},
      {"no login, no detail", "", false, "/status", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    fake_.answer({{"body", mserver_status_xml("working", c.detail_sent ? kCompanyDetail : "")}});
    auto reply = check(fake_.url(), c.username, *c.username != 0 ? "pw" : "");
    ASSERT_THAT(reply, Succeeds());
    EXPECT_EQ(fake_.requests().back()["target"], c.target);
    EXPECT_EQ((*reply)["result"]["company_verified"], c.verified);
    EXPECT_EQ((*reply)["result"]["company"], c.detail_sent ? "Firma s.r.o." : "");
    EXPECT_EQ((*reply)["result"]["database_name"], c.detail_sent ? "StwPh_12345678_2026" : "");
  }
}

TEST_F(MserverCheckTest, UserNameWithEmptyPasswordIsALogin) {
  fake_.answer({{"body", mserver_status_xml(
                             "working", "<companyDetail><company>Firma</company><year></year></companyDetail>")}});
  const std::string user(200, 'u');
  auto reply = check(fake_.url(), user, "");
  ASSERT_THAT(reply, Succeeds());
  EXPECT_EQ((*reply)["result"]["company_verified"], false);
  const auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["target"], "/status?companyDetail");
  EXPECT_TRUE(FakeMserver::header(requests[0], "STW-Authorization").has_value());

  // The longest password is accepted too.
  auto longest = check(fake_.url(), "admin", std::string(1000, 'p'));
  EXPECT_THAT(longest, Succeeds());
}

TEST_F(MserverCheckTest, ProcessingCountsAsReported) {
  const std::pair<std::string_view, std::uint64_t> cases[] = {
      {"12", 12}, {"+5", 5}, {"-1", 0}, {"x", 0}, {"4294967296", 0}, {"4294967295", 4294967295u}};
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    fake_.answer({{"body", mserver_status_xml("working", "", text)}});
    auto reply = check(fake_.url());
    ASSERT_THAT(reply, Succeeds());
    EXPECT_EQ((*reply)["result"]["processing"].get<std::uint64_t>(), value);
  }
}

TEST_F(MserverCheckTest, StatusCodeDecidesBeforeTheBody) {
  struct Case {
    std::string_view why;
    nlohmann::json script;
    std::string_view code;
    std::string_view message;
  };
  const std::string redirect_target = fake_.url() + "/elsewhere";
  const Case cases[] = {
      {"301", {{"status", 301}, {"headers", {{"Location", redirect_target}}}, {"body", mserver_status_xml("working")}},
       "pohoda_redirect", "The address redirected elsewhere. Enter the actual mServer address."},
      {"307", {{"status", 307}, {"headers", {{"Location", redirect_target}}}}, "pohoda_redirect",
       "The address redirected elsewhere. Enter the actual mServer address."},
      {"401", {{"status", 401}}, "pohoda_login",
       "Pohoda refused this login. Check the user and XML communication rights."},
      {"403", {{"status", 403}, {"body", "forbidden"}}, "pohoda_login",
       "Pohoda refused this login. Check the user and XML communication rights."},
      {"500 with 100 KiB", {{"status", 500}, {"pad_to", 100 * 1024}}, "pohoda_unavailable",
       "Pohoda returned an error. Check its mServer window and database connection."},
      {"404", {{"status", 404}, {"body", mserver_status_xml("working")}}, "pohoda_unavailable",
       "Pohoda returned an error. Check its mServer window and database connection."},
      {"204", {{"status", 204}}, "pohoda_unavailable",
       "Pohoda returned an error. Check its mServer window and database connection."},
      {"401 cut short", {{"status", 401}, {"body", "denied"}, {"cut_after", 2}}, "pohoda_login",
       "Pohoda refused this login. Check the user and XML communication rights."},
      {"200 of 65,537 bytes", {{"body", mserver_status_xml("working")}, {"pad_to", 65537}}, "pohoda_status",
       "This address returned an unexpected status response."},
      {"200 cut after the head", {{"body", mserver_status_xml("working")}, {"pad_to", 500}, {"cut_after", 10}},
       "pohoda_unreachable", "The status response was interrupted. Check the connection again."},
      {"200 not a status", {{"body", "<html/>"}}, "pohoda_xml",
       "That address did not return a Pohoda mServer status document."},
      {"200 Working", {{"body", mserver_status_xml("Working")}}, "pohoda_xml",
       "Pohoda did not report a running mServer. Check its instance and database connection."},
      {"200 namespaced root",
       {{"body", R"(<mserver xmlns="http://www.stormware.cz/schema/version_2/mserver.xsd"><status>working</status></mserver>)"}},
       "pohoda_xml", "That address did not return a Pohoda mServer status document."},
  };
  std::size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    fake_.answer(c.script);
    EXPECT_ERROR(check(fake_.url(), "admin", "pw"), c.code, c.message);
    // One request each: a redirect is never followed.
    EXPECT_EQ(fake_.requests().size(), ++sent);
  }
  EXPECT_THAT(state(), Succeeds());
  EXPECT_EQ((*state())["result"], nullptr);
}

TEST_F(MserverCheckTest, BodyOfExactlyTheLimitIsRead) {
  fake_.answer({{"body", mserver_status_xml("working")}, {"pad_to", 65536}});
  EXPECT_THAT(check(fake_.url()), Succeeds());
}

TEST_F(MserverCheckTest, Windows1250DocumentIsDecoded) {
  // "<company>Účetní firma</company>" in windows-1250.
  const std::string head = R"(<?xml version="1.0" encoding="windows-1250"?><mserver><status>working</status>)"
                           "<companyDetail><company>";
  const std::string tail = "</company><year>2026</year></companyDetail></mserver>";
  fake_.answer({{"body_hex", hex_lower(head) + "dae865746eed206669726d61" + hex_lower(tail)}});
  auto reply = check(fake_.url(), "admin", "pw");
  ASSERT_THAT(reply, Succeeds());
  EXPECT_EQ((*reply)["result"]["company"], "\u00DA\u010Detn\u00ED firma");
  EXPECT_EQ((*reply)["result"]["company_verified"], true);
}

TEST(MserverRequestLimit, TheShippedLimitIsFiveSeconds) { EXPECT_EQ(kMserverRequestLimit, 5000ms); }

TEST_F(MserverCheckTest, SlowMserverIsNoResponseAfterTheRequestLimit) {
  // The answer comes seven seconds late, so a failure shows the check gave
  // up; the wait shows when.
  constexpr auto kLimit = 500ms;
  fake_.answer({{"body", mserver_status_xml("working")}, {"delay", 7}});
  const auto start = std::chrono::steady_clock::now();
  auto reply = run_mserver_check(std::make_shared<ListResolver>(std::vector<std::string_view>{"127.0.0.1"}),
                                 fake_.url(), "", "", kLimit);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_ERROR(reply, "pohoda_unreachable", kNoResponse);
  EXPECT_GE(waited, kLimit - 100ms);
}

TEST_F(MserverCheckTest, NothingListeningIsNoResponse) {
  // A port nobody listens on: bind one, note it, close it.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(fd);
  EXPECT_ERROR(check("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port))), "pohoda_unreachable",
               kNoResponse);
}

TEST_F(MserverCheckTest, CertificateOutsideTheSystemsTrustIsNoResponse) {
  // The test CA is not among the system's roots: like a self-signed mServer.
  tesmora::testing::LoopbackServer tls;
  tls.route("GET", "/status", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(mserver_status_xml("working"), "text/xml");
  });
  EXPECT_ERROR(check(tls.origin()), "pohoda_unreachable", kNoResponse);
  EXPECT_TRUE(tls.requests().empty());
}

TEST_F(MserverCheckTest, ProxyOfTheEnvironmentIsIgnored) {
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  ::setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
  ::setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
  fake_.answer({{"body", mserver_status_xml("working")}});
  auto reply = check(fake_.url());
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  ::unsetenv("ALL_PROXY");
  ASSERT_THAT(reply, Succeeds());
  ASSERT_EQ(fake_.requests().size(), 1u);
  EXPECT_EQ(fake_.requests()[0]["target"], "/status");
}

TEST_F(MserverCheckTest, RefusalsSendNothing) {
  struct Case {
    std::string url;
    std::string username;
    std::string password;
    std::string_view code;
    std::string_view message;
  };
  const std::string url = fake_.url();
  const std::string port = std::to_string(fake_.port());
  const std::string_view bad_login = "Check the Pohoda username and password.";
  const std::string_view not_plain =
      "Use only the local mServer address and port. Enter login details in their own fields.";
  const Case cases[] = {
      {"", "", "", "pohoda_address", "Enter the mServer address shown in Pohoda, for example http://127.0.0.1:444."},
      {url + "/status", "", "", "pohoda_address", not_plain},
      {url + "/?q", "", "", "pohoda_address", not_plain},
      {url + "/#f", "", "", "pohoda_address", not_plain},
      {"http://user:pw@127.0.0.1:" + port, "", "", "pohoda_address", not_plain},
      {"http://8.8.8.8:" + port, "admin", "pw", "pohoda_local_required", kLocalRequired},
      {"http://[::ffff:127.0.0.1]:" + port, "", "", "pohoda_local_required", kLocalRequired},
      {"http://169.254.1.1:" + port, "", "", "pohoda_local_required", kLocalRequired},
      {url, "ad:min", "pw", "pohoda_login", bad_login},
      {url, "ad\rmin", "pw", "pohoda_login", bad_login},
      {url, "ad\nmin", "pw", "pohoda_login", bad_login},
      {url, std::string(201, 'u'), "pw", "pohoda_login", bad_login},
      {url, "admin", std::string(1001, 'p'), "pohoda_login", bad_login},
      {url, "", "pw", "pohoda_login", "Enter the Pohoda username as well as its password."},
      // The address is checked before the login.
      {url + "/status", "ad:min", "pw", "pohoda_address", not_plain},
  };
  fake_.answer({{"body", mserver_status_xml("working")}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " / " + c.username.substr(0, 10));
    EXPECT_ERROR(check(c.url, c.username, c.password), c.code, c.message);
  }
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(MserverCheckTest, MissingOrNonStringMembersCountAsEmpty) {
  EXPECT_ERROR(dispatch("tavrimeno/pohoda/mserver/check", nlohmann::json{{"url", 444}}), "pohoda_address",
               "Enter the mServer address shown in Pohoda, for example http://127.0.0.1:444.");
  fake_.answer({{"body", mserver_status_xml("working")}});
  auto reply = dispatch("tavrimeno/pohoda/mserver/check", nlohmann::json{{"url", fake_.url()}, {"username", 7}});
  ASSERT_THAT(reply, Succeeds());
  EXPECT_EQ(fake_.requests().at(0)["target"], "/status");
}

TEST_F(MserverCheckTest, NameWithOnePublicAddressIsRefusedBeforeSending) {
  auto reply = handle_pohoda_mserver_action_with(
      std::make_shared<ListResolver>(std::vector<std::string_view>{"127.0.0.1", "8.8.8.8"}), room_,
      "tavrimeno/pohoda/mserver/check", *ws_, nlohmann::json{{"url", "http://pohoda.invalid:" + std::to_string(fake_.port())}});
  EXPECT_ERROR(reply, "pohoda_local_required", kLocalRequired);
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(MserverCheckTest, NameIsPinnedToItsVettedAddresses) {
  // ".invalid" never resolves through the system: the answer can only have
  // come through the pin. ::1 is tried and refused before 127.0.0.1.
  fake_.answer({{"body", mserver_status_xml("working")}});
  const std::string url = "http://Pohoda.invalid:" + std::to_string(fake_.port());
  for (auto answer : {std::vector<std::string_view>{"127.0.0.1"}, std::vector<std::string_view>{"::1", "127.0.0.1"}}) {
    SCOPED_TRACE(answer.size());
    auto reply = handle_pohoda_mserver_action_with(std::make_shared<ListResolver>(answer), room_,
                                                   "tavrimeno/pohoda/mserver/check", *ws_, nlohmann::json{{"url", url}});
    ASSERT_THAT(reply, Succeeds());
    EXPECT_EQ((*reply)["url"], "http://pohoda.invalid:" + std::to_string(fake_.port()) + "/");
    EXPECT_EQ(FakeMserver::header(fake_.requests().back(), "Host"),
              "pohoda.invalid:" + std::to_string(fake_.port()));
  }
}

TEST_F(MserverCheckTest, StateWithoutACheckShowsTheDefaultAddress) {
  auto current = state();
  ASSERT_THAT(current, Succeeds());
  EXPECT_EQ(*current, (nlohmann::json{{"credentials_saved", false}, {"result", nullptr}, {"url", "http://127.0.0.1:444"}}));
  EXPECT_FALSE(current->contains("checked_at"));
}

TEST_F(MserverCheckTest, StateKeepsTheLastGoodCheck) {
  fake_.answer({{"body", mserver_status_xml("working", kCompanyDetail)}});
  auto reply = check("HTTP://127.0.0.1:" + std::to_string(fake_.port()), "admin", "pw");
  ASSERT_THAT(reply, Succeeds());
  auto saved = state();
  ASSERT_THAT(saved, Succeeds());
  EXPECT_EQ(*saved, *reply);
  EXPECT_EQ((*saved)["url"], fake_.url() + "/");

  // Failures of every kind leave the row as it was.
  fake_.answer({{"status", 500}});
  EXPECT_THAT(check(fake_.url()), FailsWith("pohoda_unavailable"));
  EXPECT_THAT(check("http://8.8.8.8"), FailsWith("pohoda_local_required"));
  EXPECT_THAT(check(""), FailsWith("pohoda_address"));
  EXPECT_EQ(*state(), *saved);
}

TEST_F(MserverCheckTest, UnreadableSavedResultIsNull) {
  checked_once();
  {
    auto lock = ws_->store().lock();
    ASSERT_THAT(lock, Succeeds());
    ASSERT_THAT(lock->connection().execute("UPDATE pohoda_mserver_checks SET result='{broken'"), Succeeds());
  }
  auto current = state();
  ASSERT_THAT(current, Succeeds());
  EXPECT_EQ((*current)["result"], nullptr);
  EXPECT_EQ((*current)["url"], fake_.url() + "/");
  EXPECT_TRUE(current->contains("checked_at"));
}

TEST_F(MserverCheckTest, DatabaseNeverHoldsTheLogin) {
  const std::string password = "Pw-7f3c9e-never-stored";
  const std::string user = "operator-5b1d";
  fake_.answer({{"body", mserver_status_xml("working", kCompanyDetail)}});
  ASSERT_THAT(check(fake_.url(), user, password), Succeeds());
  fake_.answer({{"status", 401}});
  EXPECT_THAT(check(fake_.url(), user, password), FailsWith("pohoda_login"));
  const std::string header = FakeMserver::header(fake_.requests().at(0), "STW-Authorization").value();
  for (const auto& name : {"workspace.sqlite3", "workspace.sqlite3-wal"}) {
    const auto path = dir_.path() / "ws" / name;
    if (!std::filesystem::exists(path)) continue;
    SCOPED_TRACE(name);
    const std::string bytes = tesmora::testing::read_file(path);
    EXPECT_EQ(bytes.find(password), std::string::npos);
    EXPECT_EQ(bytes.find(user), std::string::npos);
    EXPECT_EQ(bytes.find(header.substr(6)), std::string::npos);
  }
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "ws" / "workspace.sqlite3"));
}

TEST_F(MserverCheckTest, DiscoverProbesTheSavedAddressWithoutLogin) {
  checked_once();
  fake_.answer({{"body", mserver_status_xml("idle", kCompanyDetail)}});
  auto found = dispatch("tavrimeno/pohoda/mserver/discover", nlohmann::json{{"username", "admin"}, {"password", "pw"}});
  ASSERT_THAT(found, Succeeds());
  EXPECT_EQ((*found)["url"], fake_.url() + "/");
  EXPECT_EQ((*found)["result"]["status"], "idle");
  EXPECT_EQ((*found)["result"]["company_verified"], true);  // not asked for, but sent and read
  const auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["target"], "/status");
  EXPECT_EQ(FakeMserver::header(requests[1], "STW-Authorization"), std::nullopt);
  EXPECT_EQ(*state(), *found);
}

TEST_F(MserverCheckTest, DiscoverAnswersNotFoundOnlyForUnreachable) {
  checked_once();
  fake_.answer({{"status", 500}});
  EXPECT_THAT(dispatch("tavrimeno/pohoda/mserver/discover"), FailsWith("pohoda_unavailable"));
  fake_.answer({{"body", mserver_status_xml("working")}, {"pad_to", 500}, {"cut_after", 10}});
  EXPECT_ERROR(dispatch("tavrimeno/pohoda/mserver/discover"), "pohoda_not_found",
               "Pohoda\u2019s local API did not answer yet. Open Pohoda on this computer and start its existing "
               "connection. You can keep working with local XML meanwhile.");
}

// True when something accepts connections on 127.0.0.1:`port`.
bool port_taken(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

TEST_F(MserverCheckTest, DiscoverWithoutSavedAddressProbesThisComputer) {
  if (port_taken(444)) GTEST_SKIP() << "127.0.0.1:444 is in use on this machine";
  EXPECT_ERROR(dispatch("tavrimeno/pohoda/mserver/discover"), "pohoda_not_found",
               "Pohoda\u2019s local API did not answer yet. Open Pohoda on this computer and start its existing "
               "connection. You can keep working with local XML meanwhile.");
  EXPECT_EQ((*state())["result"], nullptr);
}

TEST_F(MserverCheckTest, OtherPathsAskForTheCheckFirst) {
  for (std::string_view path : {"tavrimeno/pohoda/mserver/", "tavrimeno/pohoda/mserver/save",
                                "tavrimeno/pohoda/mserver/check/x", "tavrimeno/pohoda/mserver/State"}) {
    SCOPED_TRACE(path);
    EXPECT_ERROR(dispatch(path), "pohoda_action", "Check the local mServer connection first.");
  }
}

#undef EXPECT_ERROR

}  // namespace
}  // namespace tesmora::workspace
