/*
 * Reads mail and CRM data through the saved connector tokens and checks what goes to the fakes and
 * what comes back for the page. A read first needs a known connection in the right space, then a
 * saved token, then an allowed tool or list; these checks come before any request. The provider's
 * JSON is returned as indented text, cut at 30,000 characters, with a `truncated` flag. Provider
 * failures are mapped to a small set of error codes.
 */
#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "extensions/connect_fixture.hpp"

namespace tesmora::testing {
namespace {

class ConnectorRead : public ConnectedServices {
 protected:
  // Both tokens belong to the space that `read` uses by default. A failed ASSERT returns from this
  // helper only, so the calling test would go on.
  void save_tokens() {
    ASSERT_THAT(connect({{"connection", "fastmail"}, {"token", kMailToken}}, "tavrimeno"), Succeeds());
    ASSERT_THAT(connect({{"connection", "twenty"}, {"token", kCrmToken}}, "tavrimeno"), Succeeds());
  }
  // The arguments the mail fake received in the tool call.
  nlohmann::json sent_arguments() {
    // Takes the last request in the log, so the log must not be empty and the tool call must be
    // the latest thing sent.
    const auto requests = mcp.server().requests();
    return nlohmann::json::parse(requests.back().body)["params"]["arguments"];
  }
};

// A row with an empty code must reach the mail fake with exactly these arguments; the others must
// be refused before anything is sent.
TEST_F(ConnectorRead, MailArgumentsAndTheirLimits) {
  save_tokens();
  // Three bytes in UTF-8, so 167 of them make 501 bytes. A limit counted in characters would let
  // this query through.
  const std::string euro = "\xE2\x82\xAC";
  std::string q167;
  for (int i = 0; i < 167; ++i) q167 += euro;  // 501 bytes, 167 characters
  struct Case {
    const char* why;
    nlohmann::json data;
    const char* code;  // "" when sent
    nlohmann::json arguments;
  };
  // A query that is missing or blank becomes "in:inbox", and a search always carries a limit of
  // 20. Queries are trimmed but ids are not: "  T-1" goes out with its spaces.
  const Case cases[] = {
      {"empty query", {{"tool", "search_email"}}, "", {{"limit", 20}, {"query", "in:inbox"}}},
      {"spaces only", {{"tool", "search_email"}, {"query", " \t "}}, "", {{"limit", 20}, {"query", "in:inbox"}}},
      {"trimmed query", {{"tool", "search_email"}, {"query", "  from:ana "}}, "",
       {{"limit", 20}, {"query", "from:ana"}}},
      {"500 bytes", {{"tool", "search_email"}, {"query", std::string(500, 'q')}}, "",
       {{"limit", 20}, {"query", std::string(500, 'q')}}},
      {"501 bytes in 167 characters", {{"tool", "search_email"}, {"query", q167}}, "invalid_query", nullptr},
      {"200-byte id", {{"tool", "read_email"}, {"id", std::string(200, 'm')}}, "", {{"id", std::string(200, 'm')}}},
      {"201-byte id", {{"tool", "read_thread"}, {"id", std::string(201, 'm')}}, "invalid_message_id", nullptr},
      {"empty id", {{"tool", "read_email"}}, "invalid_message_id", nullptr},
      {"id with leading spaces", {{"tool", "read_thread"}, {"id", "  T-1"}}, "", {{"id", "  T-1"}}},
      {"a tool that writes", {{"tool", "send_email"}}, "read_only", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Both checks below depend on a fresh log: that nothing was sent, and that the last request
    // belongs to this row.
    mcp.server().clear_log();
    nlohmann::json data = c.data;
    data["connection"] = "fastmail";
    auto reply = read(data);
    if (*c.code != '\0') {
      ASSERT_THAT(reply, FailsWith(c.code));
      EXPECT_TRUE(mcp.server().requests().empty());
      continue;
    }
    ASSERT_THAT(reply, Succeeds());
    EXPECT_EQ(sent_arguments(), c.arguments);
    // `content` is JSON held as text, so it is parsed again to see which tool name the fake was
    // asked for.
    const std::string content = (*reply)["content"];
    EXPECT_EQ(nlohmann::json::parse(content)["echo"]["name"], c.data["tool"]);
    EXPECT_EQ((*reply)["truncated"], false);
  }
  EXPECT_EQ(read({{"connection", "fastmail"}, {"tool", "search_email"}, {"query", q167}}).error().message,
            "Keep the email search under 500 characters.");
}

// Shows which refusal wins when several apply, first without tokens and then with them.
TEST_F(ConnectorRead, RoutingAndOrderOfChecks) {
  // Before any token is saved.
  auto missing = read({{"connection", "fastmail"}, {"tool", "delete_everything"}});
  // The tool is not allowed either, but the missing token is reported first. Once the tokens are
  // saved, the same kind of request gives "read_only".
  ASSERT_THAT(missing, FailsWith("connection_not_configured"));
  EXPECT_EQ(missing.error().message, "Save the connection's API token first.");
  EXPECT_THAT(read({{"connection", "twenty"}, {"resource", "tasks"}}), FailsWith("connection_not_configured"));
  save_tokens();
  struct Case {
    const char* why;
    nlohmann::json data;
    std::string space;
    const char* code;
    const char* message;
  };
  // A connector in the wrong space is refused as invalid even though its token is saved elsewhere.
  // Plane is known in "personal" but not connected, so it shares the code of a missing token while
  // its message speaks of connecting, not of a token.
  const Case cases[] = {
      {"mail outside its space", {{"connection", "fastmail"}, {"tool", "search_email"}}, "personal",
       "invalid_connection", "This connection is not available in this space."},
      {"unknown connection", {{"connection", "gmail"}}, "tavrimeno", "invalid_connection", nullptr},
      {"no data members", nlohmann::json::object(), "tavrimeno", "invalid_connection", nullptr},
      {"a CRM list that is not read", {{"connection", "twenty"}, {"resource", "tasks"}}, "tavrimeno", "read_only",
       "Choose people, companies, or opportunities."},
      {"a mail tool that is not read", {{"connection", "fastmail"}, {"tool", "x"}}, "tavrimeno", "read_only",
       "This MVP only reads Fastmail messages and threads."},
      {"extension reads", {{"connection", "plane"}}, "personal", "connection_not_configured",
       "Connect this service in the selected space first."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto reply = read(c.data, c.space);
    ASSERT_THAT(reply, FailsWith(c.code));
    if (c.message) {
      EXPECT_EQ(reply.error().message, c.message);
    }
  }
  // The log is not cleared in this test, so this covers the reads made before the tokens were
  // saved as well.
  EXPECT_TRUE(crm.server().requests().empty());
  EXPECT_TRUE(mcp.server().requests().empty());
}

// Checks one ordinary list, then the cut at the character limit, then how provider failures are
// reported.
TEST_F(ConnectorRead, CrmListsAreReadAndCutForThePage) {
  save_tokens();
  auto reply = read({{"connection", "twenty"}, {"resource", "companies"}});
  ASSERT_THAT(reply, Succeeds());
  const auto logged = crm.server().requests();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].method + " " + logged[0].target, "GET /rest/companies?limit=20");
  EXPECT_EQ(logged[0].header("authorization"), std::string("Bearer ") + kCrmToken);
  const nlohmann::json expected = {{"data", {{"companies", {{{"id", "companies-1"}, {"name", "First"}},
                                                            {{"id", "companies-2"}, {"name", "Second"}}}}}}};
  // The provider's JSON is written again with an indent of two, which is also the form whose
  // characters are counted for the cut.
  EXPECT_EQ((*reply)["content"], expected.dump(2));
  EXPECT_EQ((*reply)["connection"], "twenty");
  const std::string read_at = (*reply)["read_at"];  // the workspace's clock, which starts at 2026-01-01
  EXPECT_EQ(read_at.size(), 24u);
  // Only the hour is fixed, because the minutes and seconds depend on how often the clock was read
  // before.
  EXPECT_EQ(read_at.rfind("2026-01-01T00:", 0), 0u) << read_at;
  EXPECT_EQ((*reply)["truncated"], false);

  // {"pad":"é…"} written indented is 15 characters besides the padding.
  const std::string e_acute = "\xC3\xA9";
  struct Case {
    std::size_t characters;
    bool truncated;
  };
  // The text before the padding takes 12 characters and the text after it 3. With 29,985 letters
  // the total is exactly 30,000 and nothing is cut; with 39,985 it is 40,000 and the last 10,000
  // go.
  for (const Case c : {Case{30'000, false}, Case{40'000, true}}) {
    SCOPED_TRACE(c.characters);
    std::string pad;
    for (std::size_t i = 0; i < c.characters - 15; ++i) pad += e_acute;
    crm.switches().set("/rest/people", {.body = nlohmann::json{{"pad", pad}}.dump()});
    auto cut = read({{"connection", "twenty"}, {"resource", "people"}});
    ASSERT_THAT(cut, Succeeds());
    const std::string content = (*cut)["content"];
    // Each padding letter takes two bytes, so this holds only if the limit counts characters and
    // the cut never splits a letter.
    EXPECT_EQ(count_scalar_values(content), 30'000u);
    EXPECT_EQ((*cut)["truncated"], c.truncated);
    // The start of the text must survive, so the cut is made at the end. Cut text is no longer
    // valid JSON, hence the comparison as text.
    EXPECT_EQ(content.rfind("{\n  \"pad\": \"" + e_acute, 0), 0u);
  }

  // Each set() replaces the answer for the same path, so the failures follow one another without a
  // clear. A body nested too deeply gets the same code as one that is not JSON, while an oversized
  // body has its own.
  crm.switches().set("/rest/people", {.status = 401});
  EXPECT_THAT(read({{"connection", "twenty"}, {"resource", "people"}}), FailsWith("provider_authorization"));
  crm.switches().set("/rest/people", {.body = "not json"});
  EXPECT_THAT(read({{"connection", "twenty"}, {"resource", "people"}}), FailsWith("provider_protocol"));
  crm.switches().set("/rest/people", {.body = nested_json(257)});
  EXPECT_THAT(read({{"connection", "twenty"}, {"resource", "people"}}), FailsWith("provider_protocol"));
  crm.switches().set("/rest/people", {.body = json_of_size(2'000'001)});
  EXPECT_THAT(read({{"connection", "twenty"}, {"resource", "people"}}), FailsWith("provider_response_size"));
  expect_no_secret_on_disk();
}

}  // namespace
}  // namespace tesmora::testing
