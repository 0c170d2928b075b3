/*
 * Tests reads of Plane projects and tasks: paging, the naming of task states, the checks on a
 * selection, and the bound on reads that wait. A task read makes two requests in a fixed order,
 * the project's states and then one page of tasks, and joins them by state id. The tests compare
 * the fake's request log with that order to see which check or failure stopped a read. The last
 * test replaces the connection with a second server that stalls, and takes that server away to
 * release the waiting reads.
 */
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "extensions/read_fixture.hpp"

namespace tesmora::testing {
namespace {

constexpr const char* kStates = "GET /api/v1/workspaces/acme/projects/pr-1/states/";
constexpr const char* kIssues = "GET /api/v1/workspaces/acme/projects/pr-1/issues/?per_page=20";

class PlaneRead : public ServiceReads {
 protected:
  void SetUp() override { connect_plane(); }
  // An empty cursor is left out of the request, which asks for the first page.
  static nlohmann::json tasks(const std::string& cursor = "") {
    nlohmann::json data = {{"connection", "plane"}, {"resource", "issues"}, {"project_id", "pr-1"}};
    if (!cursor.empty()) data["cursor"] = cursor;
    return data;
  }
};

// The fake holds 25 tasks, so the pages have 20 and 5 rows. A known state is replaced by its name
// and its id moves to state_id; the third task's state "st-gone" isn't in the list, so the id
// stays in place and no state_id is added.
TEST_F(PlaneRead, TasksArePagedWithTheirStatesNamed) {
  const nlohmann::json first = read_data(tasks());
  EXPECT_EQ(request_targets(plane.server()), (std::vector<std::string>{kStates, kIssues}));
  ASSERT_EQ(first["rows"].size(), 20u);
  EXPECT_EQ(first["rows"][0], nlohmann::json::parse(R"({"id":"is-1","name":"Task 1","priority":"none","sequence_id":1,
                                              "state":"Todo","state_id":"st-todo"})"));
  EXPECT_EQ(first["rows"][1]["state"], "Done");
  EXPECT_EQ(first["rows"][2], nlohmann::json::parse(R"({"id":"is-3","name":"Task 3","priority":"none","sequence_id":3,
                                              "state":"st-gone"})"));
  EXPECT_EQ(first["pagination"], nlohmann::json::parse(R"({"has_more":true,"next_cursor":"20:1:0","page_size":20})"));
  EXPECT_EQ(first["selection_limited"], true);

  plane.server().clear_log();
  const nlohmann::json last = read_data(tasks("20:1:0"));
  // The states are fetched again for the second page, and the colons of the cursor are
  // percent-encoded in the query.
  EXPECT_EQ(request_targets(plane.server()), (std::vector<std::string>{kStates, std::string(kIssues) + "&cursor=20%3A1%3A0"}));
  EXPECT_EQ(last["rows"].size(), 5u);
  EXPECT_EQ(last["rows"][4]["id"], "is-25");
  EXPECT_EQ(last["pagination"]["has_more"], false);
  EXPECT_EQ(last["selection_limited"], false);
  EXPECT_EQ(last["selection"]["project_id"], "pr-1");
}

TEST_F(PlaneRead, StatesMapByIdAndTheLaterOneWins) {
  plane.switches().set("/api/v1/workspaces/acme/projects/pr-1/states/",
                       {.body = R"([{"id":"st-todo","name":"Backlog"},{"id":"st-todo","name":"Next"},{"name":"x"}])"});
  const nlohmann::json rows = read_data(tasks())["rows"];
  EXPECT_EQ(rows[0]["state"], "Next");
  EXPECT_EQ(rows[1]["state"], "st-done");
  EXPECT_FALSE(rows[1].contains("state_id"));
}

// The project's state is an id that the states list could name, yet it stays as it is and no
// states are requested. Plane still gives a next_cursor on the last page, so has_more is what
// tells whether to go on.
TEST_F(PlaneRead, ProjectsAreNeverRelabelled) {
  const nlohmann::json data = read_data({{"connection", "plane"}, {"resource", "projects"}});
  EXPECT_EQ(data["rows"], nlohmann::json::parse(R"([{"id":"pr-1","identifier":"WEB","name":"Website","state":"st-todo"}])"));
  EXPECT_EQ(data["pagination"], nlohmann::json::parse(R"({"has_more":false,"next_cursor":"20:1:0","page_size":20})"));
  EXPECT_EQ(request_targets(plane.server()),
            std::vector<std::string>{"GET /api/v1/workspaces/acme/projects/?per_page=20"});
}

TEST_F(PlaneRead, TheCursorRule) {
  // Any page answers; only what is sent matters here.
  plane.switches().set("/api/v1/workspaces/acme/projects/pr-1/issues/", {.body = R"({"results":[]})"});
  struct Case {
    const char* why;
    std::string cursor;
    bool sent;
  };
  // Length is counted in bytes, with 500 still allowed. Control characters are recognised as
  // characters, not bytes: é and U+0085 both take two bytes above 0x7F, but only the second is
  // refused.
  const Case cases[] = {
      {"500 bytes", std::string(500, 'c'), true},
      {"non-ASCII text", "20:1:0\xC3\xA9", true},
      {"501 bytes", std::string(501, 'c'), false},
      {"a tab", "20:1:0\t", false},
      {"DEL", "20\x7f", false},
      {"a C1 control (U+0085)", "20\xC2\x85", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    plane.server().clear_log();
    auto reply = read_in(tasks(c.cursor));
    if (c.sent) {
      ASSERT_THAT(reply, Succeeds());
      ASSERT_EQ(plane.server().requests().size(), 2u);
      EXPECT_EQ(plane.server().requests()[1].path, "/api/v1/workspaces/acme/projects/pr-1/issues/");
      continue;
    }
    ASSERT_THAT(reply, FailsWith("invalid_cursor"));
    EXPECT_EQ(reply.error().message, "Choose the next page from the current selection.");
    // The cursor is checked after the states were fetched, so one request is logged even for a
    // refused cursor.
    EXPECT_EQ(request_targets(plane.server()), std::vector<std::string>{kStates});  // states only
  }
  plane.server().clear_log();
  // An empty cursor and one that isn't a string are ignored rather than refused; both reads send
  // the plain first-page request.
  EXPECT_THAT(read_in({{"connection", "plane"}, {"resource", "projects"}, {"cursor", ""}}), Succeeds());
  EXPECT_THAT(read_in({{"connection", "plane"}, {"resource", "projects"}, {"cursor", 7}}), Succeeds());
  EXPECT_EQ(request_targets(plane.server()),
            std::vector<std::string>(2, "GET /api/v1/workspaces/acme/projects/?per_page=20"));
}

TEST_F(PlaneRead, TheWorkspaceIsCheckedFirstAndTheStatesBeforeTheTasks) {
  struct Case {
    const char* why;
    nlohmann::json data;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {"bad project", {{"connection", "plane"}, {"resource", "issues"}, {"project_id", "pr 1"}}, "invalid_selection",
       "Choose a valid project."},
      {"no project", {{"connection", "plane"}, {"resource", "issues"}}, "invalid_selection", "Choose a valid project."},
      {"unknown resource", {{"connection", "plane"}, {"resource", "cycles"}}, "read_only", "Choose projects or tasks."},
  };
  // None of these selections may reach Plane: the project id and the resource are checked before
  // the first request.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto reply = read_in(c.data);
    ASSERT_THAT(reply, FailsWith(c.code));
    EXPECT_EQ(reply.error().message, c.message);
  }
  EXPECT_TRUE(plane.server().requests().empty());

  const std::string base = plane.origin() + "/";
  // Both the workspace and the resource "cycles" are wrong here, so the error shows which check
  // comes first. Text such as "acme/../x" would change the path of the request if it were put into
  // it.
  save_raw("personal:plane", nlohmann::json{{"auth", "token"}, {"base_url", base}, {"token", "plane_api_5e0b"},
                                            {"workspace", "acme/../x"}}
                                 .dump());
  auto reply = read_in({{"connection", "plane"}, {"resource", "cycles"}});
  ASSERT_THAT(reply, FailsWith("invalid_selection"));
  EXPECT_EQ(reply.error().message, "Choose a valid workspace.");
  EXPECT_TRUE(plane.server().requests().empty());

  connect_plane();
  // Puts a failure on the first of the two requests: the read must end there instead of returning
  // tasks with unnamed states.
  plane.switches().set("/api/v1/workspaces/acme/projects/pr-1/states/", {.status = 500});
  EXPECT_THAT(read_in(tasks()), FailsWith("service_unavailable"));
  EXPECT_EQ(request_targets(plane.server()), std::vector<std::string>{kStates});
}

// Twelve reads of a service that never answers: two wait on it, the other
// ten are refused at once, and a request of another kind is answered
// meanwhile (the test prints how long it took; within a second is expected).
TEST_F(PlaneRead, AStalledServiceHoldsOnlyItsFewReads) {
  // Held in an optional so that the server can be destroyed in the middle of the test, while reads
  // are still waiting on it.
  std::optional<PlaneFake> slow;
  slow.emplace();
  ASSERT_THAT(connect({{"connection", "plane"}, {"base_url", slow->origin()}, {"token", "plane_api_5e0b"},
                       {"workspace", "acme"}}),
              Succeeds());
  slow->switches().set("/api/v1/workspaces/acme/projects/pr-1/states/", {.stall = true});
  slow->server().clear_log();

  constexpr int kReads = 12;
  std::atomic<int> refused{0};
  std::atomic<int> other_errors{0};
  std::vector<std::thread> reads;
  for (int i = 0; i < kReads; ++i) {
    reads.emplace_back([&] {
      auto reply = read_in(tasks());
      if (!reply && reply.error().code == "service_busy") {
        ++refused;
      } else {
        // Counts whatever isn't a busy refusal, a success included; the two waiting reads are
        // expected to land here once their server is gone.
        ++other_errors;
      }
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits for both signs, ten refusals and two logged requests, because threads may start in any
  // order. The deadline keeps a wrong count from hanging the test.
  while ((refused < kReads - 2 || slow->server().requests().size() < 2) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Non-fatal checks from here to the joins, since leaving the test with joinable threads would
  // terminate the program.
  EXPECT_EQ(refused, kReads - 2);
  EXPECT_EQ(slow->server().requests().size(), 2u);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(workspace::workspace_dispatch(ws.workspace, "assistant/state?space=personal", std::nullopt), Succeeds());
  const auto answered = std::chrono::steady_clock::now() - start;
  std::printf("an unrelated request answered in %.1f ms while %d reads were refused and 2 waited\n",
              std::chrono::duration<double, std::milli>(answered).count(), refused.load());
  // Far looser than the second that is expected, so a loaded machine doesn't fail the test.
  EXPECT_LT(answered, std::chrono::seconds(10));

  slow.reset();  // the stalled reads break off
  for (auto& read : reads) read.join();
  // Counted again after the joins: ten refusals and two broken reads account for all twelve.
  EXPECT_EQ(refused, kReads - 2);
  EXPECT_EQ(other_errors, 2);
  // Once they ended, the service is read again.
  EXPECT_THAT(read_in({{"connection", "plane"}, {"resource", "projects"}}), FailsWith("provider_network"));
}

}  // namespace
}  // namespace tesmora::testing
