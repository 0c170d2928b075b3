// The POHODA connector card of a Vexo room, with canned answers of the
// room's Tavrimeno binding and the test connector program.
#include "workspace/vexo_rooms/pohoda_connector_actions.hpp"

#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "connectors/connector_workspace.hpp"
#include "tavrimeno/service_connection.hpp"
#include "workspace/workspace_fixture.hpp"

namespace tesmora::workspace {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The state path takes no data at all, while the act path needs an object whose "action" is a
// known name. Mixing the two up is refused as "module_capability".
constexpr std::string_view kState = "tavrimeno/pohoda/connector/state";
constexpr std::string_view kAct = "tavrimeno/pohoda/connector/act";

// Calls the card's handler directly, with `ws_` for both workspace arguments and canned reads in
// place of the room's real binding. A test changes `binding_` or `company_` to choose what the
// handler learns, and looks at `sent_` to see which reads it made and in what order.
class PohodaRoomCardTest : public tesmora::testing::ConnectorWorkspaceTest {
 protected:
  void SetUp() override {
    ConnectorWorkspaceTest::SetUp();
    // This binding meets every rule for a room context: a company, a whole year between 2000 and
    // 2200, and a matching account. Tests that expect a refusal change one part of it.
    binding_ = {{"config", {{"company_id", "c-1"}, {"accounting_year", 2024}}},
                {"account_matches", true},
                {"report", {{"environment", "production"}}}};
    company_ = {{"ico", "12345678"}, {"name", "Acme s.r.o."}};
  }

  // Answers the binding's two reads and records each: "state", or
  // "company " and the company id asked for.
  PohodaRoomBinding canned() {
    // The lambdas hold `this` and read the members when they run, so a test may change `binding_`
    // or `company_` up to the moment of the call. The returned object must not outlive the
    // fixture.
    return {.read_state = [this](const std::shared_ptr<Workspace>&) -> Result<nlohmann::json> {
              sent_.push_back("state");
              return binding_;
            },
            .read_company = [this](const std::shared_ptr<Workspace>&,
                                   std::string_view company_id) -> Result<nlohmann::json> {
              sent_.push_back("company " + std::string(company_id));
              return company_;
            }};
  }

  // `std::nullopt` stands for a request without data, which the handler treats differently from an
  // empty object.
  Result<nlohmann::json> card(std::string_view path, RequestData data = std::nullopt, const std::string& room = kRoom) {
    return handle_pohoda_connector_action(ws_, ws_, room, path, data, canned());
  }

  // The order matters: the state and the knobs are on disk before the connector starts, so that
  // its canned replies are in place for the first request. The calls made while starting are
  // cleared at the end, which leaves `calls()` with only what the test itself causes.
  void run_installed(const nlohmann::json& knobs = nullptr) {
    write_state(installed_state("1.0.0"));
    if (!knobs.is_null()) tesmora::testing::write_knobs(data(), knobs);
    start("1.0.0");
    clear_calls();
  }

  // Puts the row straight into the store, without going through the create action, so that a test
  // can choose the room's id.
  void save_room(const std::string& id, const std::string& name) {
    testing::exec(ws_->store(), "INSERT INTO vexo_rooms VALUES('" + id + "','" + name + "','acme','[]','" +
                                    "2026-01-02T03:04:05.000Z','r-" + id.substr(0, 4) + "',1)");
  }

  static std::string connector_body(const Result<nlohmann::json>& reply) { return (*reply)["body"].dump(); }

  inline static const std::string kRoom = std::string(64, 'a');
  nlohmann::json binding_;
  nlohmann::json company_;
  std::vector<std::string> sent_;
};

TEST_F(PohodaRoomCardTest, StateCarriesTheConnectorsRoomState) {
  run_installed();
  auto reply = card(kState);
  ASSERT_THAT(reply, Succeeds());
  EXPECT_EQ((*reply)["installed"], true);
  // The test connector answers with the path it received, which shows that the room id travels in
  // the query.
  EXPECT_EQ((*reply)["connector"], (nlohmann::json{{"version", "1.0.0"}, {"path", "state?room=" + kRoom}}));
  // Even an empty object counts as data, so the state path refuses it.
  auto refused = card(kState, nlohmann::json::object());
  ASSERT_THAT(refused, FailsWith("module_capability"));
  EXPECT_EQ(refused.error().message, "This action is outside this room\u2019s Pohoda connector.");
}

TEST_F(PohodaRoomCardTest, StoppedConnectorGivesNullAndSendsNothing) {
  // The connector is recorded as installed but never started. The card still succeeds, with null
  // for the connector's part, and asking for the state must not send it a request.
  write_state(installed_state("1.0.0"));
  auto reply = card(kState);
  ASSERT_THAT(reply, Succeeds());
  EXPECT_EQ((*reply)["running"], false);
  EXPECT_EQ((*reply)["connector"], nullptr);
  EXPECT_THAT(calls(), Not(Contains(HasSubstr("GET state"))));
}

// The connector may name another room in "error_detail". The card always takes that member out,
// and puts a room name and a readable sentence in its place only when it can find the room.
TEST_F(PohodaRoomCardTest, ErrorDetailBecomesTheOtherRoom) {
  const std::string saved(64, 'b');
  const std::string unsaved(64, 'c');
  save_room(saved, "Sklad");
  // The canned replies are keyed by path, and the path contains the room id, so four room ids give
  // four different replies from one running connector.
  const std::string room_of[] = {std::string(64, '1'), std::string(64, '2'), std::string(64, '3'),
                                 std::string(64, '4')};
  nlohmann::json replies = nlohmann::json::object();
  // The named room is saved as "Sklad", so "other_room" and "error" are added while "busy" passes
  // through unchanged.
  replies["state?room=" + room_of[0]] = {{"body", {{"busy", false}, {"error_detail", {{"room", saved}}}}}};
  // The named room isn't in the store. The detail is dropped and nothing is added, which leaves an
  // empty object.
  replies["state?room=" + room_of[1]] = {{"body", {{"error_detail", {{"room", unsaved}}}}}};
  // A detail that isn't an object can't name a room. It is dropped too, but the connector's own
  // "error" must survive.
  replies["state?room=" + room_of[2]] = {{"body", {{"error_detail", "anything"}, {"error", "kept"}}}};
  // A body that isn't an object has no members to rewrite and is handed on as it came.
  replies["state?room=" + room_of[3]] = {{"body", nlohmann::json::array({1, 2})}};
  run_installed({{"replies", replies}});

  auto other = card(kState, std::nullopt, room_of[0]);
  ASSERT_THAT(other, Succeeds());
  EXPECT_EQ((*other)["connector"],
            (nlohmann::json{{"busy", false},
                            {"other_room", {{"id", saved}, {"name", "Sklad"}}},
                            {"error", "This company and year already sync from the room \"Sklad\". Open that room to change it."}}));
  auto missing = card(kState, std::nullopt, room_of[1]);
  ASSERT_THAT(missing, Succeeds());
  EXPECT_EQ((*missing)["connector"], nlohmann::json::object());
  auto not_a_room = card(kState, std::nullopt, room_of[2]);
  ASSERT_THAT(not_a_room, Succeeds());
  EXPECT_EQ((*not_a_room)["connector"], (nlohmann::json{{"error", "kept"}}));
  auto array = card(kState, std::nullopt, room_of[3]);
  ASSERT_THAT(array, Succeeds());
  EXPECT_EQ((*array)["connector"], nlohmann::json::array({1, 2}));
}

TEST_F(PohodaRoomCardTest, RefusedPathsAndActions) {
  run_installed();
  struct Case {
    std::string_view path;
    RequestData data;
  };
  // The paths must match exactly: nothing after the last slash, something after "state", an
  // unknown name and a prefix one letter short all fail. For the act path, the action must be text
  // in the exact case, so "Save" and the number 1 are refused like a missing action.
  const Case cases[] = {
      {"tavrimeno/pohoda/connector/", std::nullopt},
      {"tavrimeno/pohoda/connector/state/x", std::nullopt},
      {"tavrimeno/pohoda/connector/choose-file", std::nullopt},
      {"tavrimeno/pohoda/connecto", std::nullopt},
      {kAct, std::nullopt},
      {kAct, nlohmann::json{{"action", "Save"}}},
      {kAct, nlohmann::json{{"action", 1}}},
      {kAct, nlohmann::json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.data ? c.data->dump() : ""));
    auto reply = card(c.path, c.data);
    ASSERT_THAT(reply, FailsWith("module_capability"));
    EXPECT_EQ(reply.error().message, "This action is outside this room\u2019s Pohoda connector.");
  }
  EXPECT_THAT(calls(), Not(Contains(HasSubstr("POST"))));
  // The refusal comes before the binding is read, so a bad request costs neither a read nor a
  // POST.
  EXPECT_TRUE(sent_.empty());
}

TEST_F(PohodaRoomCardTest, ActionsReachTheConnectorWithTheRoom) {
  run_installed();
  auto verify = card(kAct, nlohmann::json{{"action", "verify"}});
  ASSERT_THAT(verify, Succeeds());
  // The test connector echoes the action and the body. The body has the room beside the data, and
  // data that the page left out arrives as an empty object.
  EXPECT_EQ(*verify, (nlohmann::json{{"action", "verify"}, {"body", {{"room", kRoom}, {"data", nlohmann::json::object()}}}}));
  // The "action" inside the data belongs to the connector's own request. It must pass through
  // without being taken for the outer action "resolve".
  auto resolve = card(kAct, nlohmann::json{{"action", "resolve"}, {"data", {{"id", "r1"}, {"action", "skip"}}}});
  ASSERT_THAT(resolve, Succeeds());
  EXPECT_EQ((*resolve)["body"]["data"], (nlohmann::json{{"id", "r1"}, {"action", "skip"}}));
  // Data that isn't an object doesn't fail the request; an empty object is sent instead.
  auto listed = card(kAct, nlohmann::json{{"action", "receipts"}, {"data", "not an object"}});
  ASSERT_THAT(listed, Succeeds());
  EXPECT_EQ((*listed)["body"]["data"], nlohmann::json::object());
  EXPECT_TRUE(sent_.empty());  // only "save" and "claim" read the binding
}

TEST_F(PohodaRoomCardTest, SaveAndClaimCarryTheRoomsCompanyAndYear) {
  run_installed();
  const auto& service = ws_->service_settings();
  // These four members are what "save" and "claim" send as "context". The company name isn't among
  // them, although `pohoda_room_context` answers it as well.
  const nlohmann::json context = {{"company_ico", "12345678"},
                                  {"accounting_year", 2024},
                                  {"cloud_url", service.production_base},
                                  {"tenant_id", "tavrimeno-sk"}};
  // "company_ico" and "context" are sent by the page on purpose. The room's own values have to
  // win, or a page could link the room to another company.
  auto save = card(kAct, nlohmann::json{{"action", "save"},
                                        {"data",
                                         {{"executable", "C:/Pohoda/Pohoda.exe"},
                                          {"password", "secret"},
                                          {"interval", 60},
                                          {"company_ico", "99"},
                                          {"context", "page"}}}});
  ASSERT_THAT(save, Succeeds());
  // The saved data holds the context twice: its members spread out beside the page's fields, and
  // once more whole under "context". The company name stands only among the spread-out ones.
  nlohmann::json expected = context;
  expected["company_name"] = "Acme s.r.o.";
  expected["executable"] = "C:/Pohoda/Pohoda.exe";
  expected["password"] = "secret";
  expected["interval"] = 60;
  expected["context"] = context;
  EXPECT_EQ((*save)["body"]["data"], expected);
  // The state has to be read first, because it supplies the company id "c-1" for the second read.
  EXPECT_THAT(sent_, ElementsAre("state", "company c-1"));

  auto claim = card(kAct, nlohmann::json{{"action", "claim"}, {"data", {{"id", "u1"}, {"other", 1}}}});
  ASSERT_THAT(claim, Succeeds());
  // "claim" passes on only the id from the page, so "other" is gone. With no id at all, as in the
  // next request, null is sent and the connector is still asked.
  EXPECT_EQ((*claim)["body"]["data"], (nlohmann::json{{"id", "u1"}, {"context", context}}));
  auto no_id = card(kAct, nlohmann::json{{"action", "claim"}});
  ASSERT_THAT(no_id, Succeeds());
  EXPECT_EQ((*no_id)["body"]["data"], (nlohmann::json{{"id", nullptr}, {"context", context}}));
}

// Changes one part of a good binding or company at a time. `first` answers trouble with the
// company choice, the year or the account, `second` an unusable number in the company's "ico".
TEST_F(PohodaRoomCardTest, RoomBindingRules) {
  const std::string first = "Choose this room\u2019s company and accounting year, and sign in to Tavrimeno, before "
                            "setting up Pohoda.";
  const std::string second = "This company has no I\u010cO in Tavrimeno. Add it there, then set up Pohoda.";
  struct Case {
    const char* name;
    nlohmann::json binding_patch;  // merged into the binding
    nlohmann::json company;        // the company answer
    const char* message;  // nullptr: the context is built
  };
  const nlohmann::json good_company = {{"ico", "12345678"}, {"name", "Acme"}};
  // Both ends of the year range are allowed: 2000 and 2200 pass, 1999 and 2201 don't. A fraction
  // or a text is no year, even "2024". The "ico" may have at most 15 characters, has to be text,
  // and can't be empty or contain a blank or a hyphen.
  const Case cases[] = {
      {"year 2200", {{"config", {{"accounting_year", 2200}}}}, good_company, nullptr},
      {"year 2000", {{"config", {{"accounting_year", 2000}}}}, good_company, nullptr},
      {"year 1999", {{"config", {{"accounting_year", 1999}}}}, good_company, first.c_str()},
      {"year 2201", {{"config", {{"accounting_year", 2201}}}}, good_company, first.c_str()},
      {"year 2024.5", {{"config", {{"accounting_year", 2024.5}}}}, good_company, first.c_str()},
      {"year as text", {{"config", {{"accounting_year", "2024"}}}}, good_company, first.c_str()},
      {"no year", {{"config", {{"accounting_year", nullptr}}}}, good_company, first.c_str()},
      {"empty company", {{"config", {{"company_id", ""}}}}, good_company, first.c_str()},
      {"account differs", {{"account_matches", false}}, good_company, first.c_str()},
      {"ico of 15", nlohmann::json::object(), {{"ico", "123456789012345"}}, nullptr},
      {"ico of 16", nlohmann::json::object(), {{"ico", "1234567890123456"}}, second.c_str()},
      {"empty ico", nlohmann::json::object(), {{"ico", ""}}, second.c_str()},
      {"ico with a blank", nlohmann::json::object(), {{"ico", "1234 5678"}}, second.c_str()},
      {"ico with a hyphen", nlohmann::json::object(), {{"ico", "1234-5678"}}, second.c_str()},
      {"ico as number", nlohmann::json::object(), {{"ico", 12345678}}, second.c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew in each round, because the patch changes it in place and would otherwise carry
    // over into the next case. The report is null throughout, so a context doesn't need one.
    binding_ = {{"config", {{"company_id", "c-1"}, {"accounting_year", 2024}}},
                {"account_matches", true},
                {"report", nullptr}};
    // A merge patch replaces only the members it names: {"config": {"accounting_year": 2200}}
    // keeps the company id "c-1". A null removes the member, which is how "no year" works.
    binding_.merge_patch(c.binding_patch);
    company_ = c.company;
    auto context = pohoda_room_context(ws_, ws_, canned());
    if (c.message) {
      ASSERT_THAT(context, FailsWith("connector_room_unbound"));
      EXPECT_EQ(context.error().message, c.message);
      // The binding comes before the installation, which is missing here.
      auto save = card(kAct, nlohmann::json{{"action", "save"}});
      ASSERT_THAT(save, FailsWith("connector_room_unbound"));
    } else {
      ASSERT_THAT(context, Succeeds());
      EXPECT_EQ((*context)["company_ico"], c.company["ico"]);
      EXPECT_EQ((*context)["accounting_year"], binding_["config"]["accounting_year"]);
      // With a good binding, "save" gets as far as the installation check and fails there, since
      // nothing is installed in this test.
      EXPECT_THAT(card(kAct, nlohmann::json{{"action", "save"}}), FailsWith("connector_not_installed"));
    }
  }
}

TEST_F(PohodaRoomCardTest, ThroughTheDispatcherSaveReadsTheRoomsOwnBinding) {
  // Creates a real room, so that the request passes through the dispatcher and reads an actual
  // binding instead of the canned one.
  auto room = dispatch("vexos/rooms/create", nlohmann::json{{"provider", "tavrimeno"},
                                                              {"name", "Sklad"},
                                                              {"layers", {"pohoda"}},
                                                              {"request_id", "card-request-000001"}});
  ASSERT_THAT(room, Succeeds());
  // The room's request wraps the card's own path and data, so the action sits one level deeper
  // than in the direct calls of the other tests.
  const auto in_room = [&](const std::string& action) {
    return dispatch("vexos/room/request", nlohmann::json{{"room_id", (*room)["id"]},
                                                         {"path", kAct},
                                                         {"data", {{"action", action}}}});
  };
  // The new room's binding names no company; the main workspace has no sync
  // room at all and would answer "sync_room_missing".
  auto save = in_room("save");
  ASSERT_THAT(save, FailsWith("connector_room_unbound"));
  EXPECT_EQ(save.error().message,
            "Choose this room\u2019s company and accounting year, and sign in to Tavrimeno, before setting up Pohoda.");
  // "verify" needs no binding, so the same unbound room gets the later error about the
  // installation.
  EXPECT_THAT(in_room("verify"), FailsWith("connector_not_installed"));
}

TEST_F(PohodaRoomCardTest, EnvironmentAndCompanyName) {
  const auto& service = ws_->service_settings();
  struct Case {
    nlohmann::json environment;
    std::string cloud_url;
  };
  // Only the exact text "sandbox" selects the sandbox address. Another case, "production" or no
  // report at all gives the production one.
  const Case cases[] = {{"sandbox", service.sandbox_base},
                        {"Sandbox", service.production_base},
                        {"production", service.production_base},
                        {nullptr, service.production_base}};
  // No name in the company answer: the context falls back to "Company". An "ico" of a single digit
  // is enough.
  company_ = {{"ico", "1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.environment.dump());
    // Null stands for a binding without a report, not for a report whose environment is null.
    binding_["report"] = c.environment.is_null() ? nlohmann::json(nullptr) : nlohmann::json{{"environment", c.environment}};
    auto context = pohoda_room_context(ws_, ws_, canned());
    ASSERT_THAT(context, Succeeds());
    EXPECT_EQ(*context, (nlohmann::json{{"company_name", "Company"},
                                        {"company_ico", "1"},
                                        {"accounting_year", 2024},
                                        {"cloud_url", c.cloud_url},
                                        {"tenant_id", "tavrimeno-sk"}}));
  }
}

TEST_F(PohodaRoomCardTest, InstalledWithoutListingOrRegistration) {
  write_state(installed_state("1.0.0"));
  // The state still says that version 1.0.0 is installed, but the new policy lists only the folder
  // sync connector. An installed connector that is no longer listed is answered as not installed.
  ASSERT_THAT(connector_->apply_policy(tesmora::testing::policy_json(
                                            {tesmora::testing::builtin_listing_json(kFolderSyncConnector)})
                                            .dump()),
              Succeeds());
  auto reply = card(kAct, nlohmann::json{{"action", "verify"}});
  ASSERT_THAT(reply, FailsWith("connector_not_installed"));
  EXPECT_EQ(reply.error().message, "Install the Pohoda connector first.");

  // This workspace is opened without the fixture's connector set-up. Even the state path, which
  // otherwise works for a stopped connector, fails here with its own code.
  auto bare = Workspace::open(dir_.path() / "bare");
  ASSERT_THAT(bare, Succeeds());
  auto unregistered = handle_pohoda_connector_action(*bare, *bare, kRoom, kState, std::nullopt, canned());
  ASSERT_THAT(unregistered, FailsWith("connector_unavailable"));
  EXPECT_EQ(unregistered.error().message, "This Tesmora doesn't include the Pohoda connector.");
}

}  // namespace
}  // namespace tesmora::workspace
