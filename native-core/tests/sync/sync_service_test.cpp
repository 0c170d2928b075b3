/*
 * Checks the signed-in calls to the service: when a session is renewed, which replies are
 * accepted, how ids get into a request path, and how a sync state is narrowed to one company and
 * year. The service tests share a fake that logs its requests, and an empty log shows that a call
 * was refused before anything was sent. Signing in leaves that log empty, so what follows can be
 * compared without the sign-in's own requests. The scope test works on plain values and needs no
 * service.
 */
#include "tavrimeno/sync_service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tavrimeno/service_fixture.hpp"
#include "tavrimeno/sync_account.hpp"
#include "tavrimeno/sync_fixtures.hpp"
#include "tavrimeno/sync_scope.hpp"

namespace tesmora::tavrimeno {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using Answer = tesmora::testing::TavrimenoFake::Answer;

constexpr const char* kServiceCompanyId = tesmora::testing::TavrimenoFake::SyncData::kCompanyId;

class SyncServiceTest : public ServiceTest {};

// The bound is inclusive: a token with 30 s left is renewed, one with 31 s left is used as it is.
TEST_F(SyncServiceTest, SessionIsRenewedOnlyWithinThirtySeconds) {
  struct Case {
    std::chrono::seconds remaining;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {31s, {}},
      {30s, {"GET /health", "POST /auth/refresh", "GET /auth/me"}},
      {0s, {"GET /health", "POST /auth/refresh", "GET /auth/me"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remaining.count());
    auto connection = make_connection();
    sign_in_with_code(*connection);
    // For 31 s remaining the clock moves on by 3569 s, for 30 s by 3570 s.
    advance(3600s - c.remaining);  // tokens of the fake live 3600 s
    ASSERT_THAT(ensure_signed_in_account(*connection), Succeeds());
    EXPECT_EQ(fake_.call_lines(), c.calls);
    // The fixture's clock is shared by the cases, so it is put back to a fixed time before the
    // next sign-in.
    now_ = ServiceClock::time_point(std::chrono::hours(1000));
  }
  fake_.clear_log();
  // The cases above signed in connections of their own; the fixture's connection_ has no session
  // in this test, so the three calls must fail without a request.
  EXPECT_THAT(ensure_signed_in_account(*connection_), FailsWith("not_signed_in"));
  EXPECT_THAT(list_companies(*connection_), FailsWith("not_signed_in"));
  EXPECT_THAT(api_request_json(*connection_, http::Method::get, "/x"), FailsWith("not_signed_in"));
  EXPECT_THAT(fake_.call_lines(), IsEmpty());
}

// A reply counts only if its status is a success and its body is exactly one JSON value without
// repeated keys. The value null therefore passes, while an empty body does not, whether it comes
// with 200 or 204.
TEST_F(SyncServiceTest, ReplyTable) {
  sign_in_with_code(*connection_);
  struct Case {
    const char* why;
    Answer answer;
    const char* code;  // nullptr: answered
    nlohmann::json value;
  };
  // In the "null" row the first nullptr means that no error is expected, and the second is the
  // JSON null that must come back. In the failing rows the last column is not read.
  const Case cases[] = {
      {"an object", {.status = 200, .body = R"({"data":[]})"}, nullptr, {{"data", nlohmann::json::array()}}},
      {"null", {.status = 200, .body = "null"}, nullptr, nullptr},
      {"204", {.status = 204, .body = ""}, "invalid_response", nullptr},
      {"empty 200", {.status = 200, .body = ""}, "invalid_response", nullptr},
      {"two values", {.status = 200, .body = "{} {}"}, "invalid_response", nullptr},
      {"a repeated key", {.status = 200, .body = R"({"a":1,"a":2})"}, "invalid_response", nullptr},
      {"a redirect", {.status = 302, .body = "", .location = "https://example.com/"}, "redirect_blocked", nullptr},
      {"server error", {.status = 503, .body = "{}"}, "server_error", nullptr},
      {"rate limit", {.status = 429, .body = "{}"}, "rate_limited", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    fake_.set_answer("GET", "/workspaces/w-7/companies", c.answer);
    fake_.clear_log();
    auto reply = list_companies(*connection_);
    if (c.code) {
      EXPECT_THAT(reply, FailsWith(c.code));
    } else {
      ASSERT_THAT(reply, Succeeds());
      EXPECT_EQ(*reply, c.value);
    }
    const auto calls = fake_.calls();
    ASSERT_EQ(calls.size(), 1u);  // a redirect is not followed
    EXPECT_EQ(calls[0].line(), "GET /workspaces/w-7/companies");
    // A prefix test; the rest of the token is left open.
    EXPECT_EQ(calls[0].authorization.rfind("Bearer at-", 0), 0u);
  }
}

TEST_F(SyncServiceTest, ListingsAnswerTheServiceValueUnchanged) {
  sign_in_with_code(*connection_);
  auto companies = list_companies(*connection_);
  ASSERT_THAT(companies, Succeeds());
  EXPECT_EQ((*companies)["data"][0]["id"], kServiceCompanyId);
  auto formats = list_export_formats(*connection_, kServiceCompanyId);
  ASSERT_THAT(formats, Succeeds());
  EXPECT_EQ((*formats)["items"][0]["readiness"]["total"], 3);
  // A body sent along is JSON with its content type.
  const nlohmann::json body = {{"format", "csv"}};
  // The export answers with CSV, so the call below fails only after its request has gone out. That
  // is why the body can still be read from the log afterwards.
  fake_.configure_sync([](auto& sync) { sync.export_bodies["csv"] = "id,name\n1,a\n"; });
  EXPECT_THAT(api_request_json(*connection_, http::Method::post,
                               std::string("/companies/") + kServiceCompanyId + "/invoices/documents/export", &body),
              FailsWith("invalid_response"));  // CSV is not one JSON value
  EXPECT_EQ(nlohmann::json::parse(fake_.calls().back().body), body);
}

// The id becomes a segment of the request path. A UUID in capitals is accepted and sent as given;
// braces, missing hyphens, a trailing blank, a relative path and an empty text are refused with no
// request made.
TEST_F(SyncServiceTest, CompanyIdsAreCheckedBeforeAnyRequest) {
  sign_in_with_code(*connection_);
  const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  ASSERT_THAT(list_export_formats(*connection_, upper), Succeeds());
  EXPECT_THAT(fake_.call_lines(), ElementsAre("GET /companies/" + upper + "/sync/formats"));
  fake_.clear_log();
  for (const std::string& bad : {"{" + upper + "}", std::string("0f8fad5bd9cb469fa16570867728950e"), upper + " ",
                                std::string("../../auth/me/0000000000000000000000000"), std::string()}) {
    SCOPED_TRACE(bad);
    EXPECT_THAT(list_export_formats(*connection_, bad), FailsWith("sync_invalid"));
  }
  EXPECT_THAT(fake_.call_lines(), IsEmpty());
}

TEST_F(SyncServiceTest, WorkspaceIdStaysOnePathSegment) {
  // The profile has to be set before signing in: the listing makes a single request and takes the
  // workspace id from the session.
  fake_.configure([](auto& scenario) {
    scenario.profile_body = R"({"user_id":"u-1","workspace_id":"../x/y?z#.","role":"owner","plan_tier":"pro"})";
  });
  sign_in_with_code(*connection_);
  EXPECT_THAT(list_companies(*connection_), Not(Succeeds()));
  const auto calls = fake_.calls();
  ASSERT_EQ(calls.size(), 1u);
  // Slash, question mark, hash and also the dots are percent-encoded. With bare dots the segment
  // would begin with "..", which has a meaning of its own in a path.
  EXPECT_EQ(calls[0].target, "/workspaces/%2E%2E%2Fx%2Fy%3Fz%23%2E/companies");
}

// Company and year must both match, and the company is compared exactly, so C1 is not c1.
TEST(SyncScope, FilterAndCheckByCompanyAndYear) {
  auto workflow = [](std::string id, std::string company, std::uint32_t year) {
    Workflow w;
    w.id = std::move(id);
    w.company_id = std::move(company);
    w.accounting_year = year;
    return w;
  };
  auto transfer = [](std::string id, std::string company, std::uint32_t year) {
    Transfer t = testing::sample_transfer(std::move(id));
    t.company_id = std::move(company);
    t.accounting_year = year;
    return t;
  };
  SyncState state;
  state.workflows = {workflow("a", "c1", 2026), workflow("b", "c1", 2025), workflow("c", "C1", 2026),
                     workflow("d", "c1", 2026)};
  state.transfers = {transfer("t1", "c1", 2026), transfer("t2", "c2", 2026), transfer("t3", "c1", 2026)};

  // a and d fit; b has another year and c another spelling of the company, and t2 belongs to c2.
  // The rest keep their order.
  const SyncState scoped = filter_sync_state_to_scope(state, "c1", 2026);
  ASSERT_EQ(scoped.workflows.size(), 2u);
  EXPECT_EQ(scoped.workflows[0].id, "a");
  EXPECT_EQ(scoped.workflows[1].id, "d");
  ASSERT_EQ(scoped.transfers.size(), 2u);
  EXPECT_EQ(scoped.transfers[0].id, "t1");
  EXPECT_EQ(scoped.transfers[1].id, "t3");
  const SyncState none = filter_sync_state_to_scope(state, "c1", 2030);
  EXPECT_THAT(none.workflows, IsEmpty());
  EXPECT_THAT(none.transfers, IsEmpty());

  EXPECT_THAT(check_workflow_in_scope(state.workflows, "a", "c1", 2026), Succeeds());
  // b exists for 2025, c for C1, and zz not at all, yet the three get the same code and message.
  // The first row spells out std::tuple to give the list its element type, which the other rows
  // convert to.
  for (const auto& [id, company, year] : {std::tuple{"b", "c1", 2026u}, {"c", "c1", 2026u}, {"zz", "c1", 2026u}}) {
    SCOPED_TRACE(id);
    auto checked = check_workflow_in_scope(state.workflows, id, company, year);
    ASSERT_THAT(checked, FailsWith("sync_scope"));
    EXPECT_EQ(checked.error().message, "Choose a workflow for this Room's company and year.");
  }
}

}  // namespace
}  // namespace tesmora::tavrimeno
