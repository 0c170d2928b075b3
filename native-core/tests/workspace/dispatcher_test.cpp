/*
 * Sends request paths through the dispatcher and its path normaliser and checks what comes back: a
 * success, or the error code and wording that tell which handler took the path. The fixture opens
 * a new workspace in a temporary folder for each dispatcher test, so what one test stores is not
 * there in the next. The text answers are held against the value answers, and the normaliser
 * against Node's URL parser on generated paths.
 */
#include "workspace/dispatcher.hpp"

#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dispatch_fixture.hpp"
#include "json/compact_writer.hpp"
#include "support/matchers.hpp"
#include "support/temp_dir.hpp"
#include "support/test_connector.hpp"
#include "workspace/connectors/builtin_connectors.hpp"
#include "workspace/connectors/connector.hpp"
#include "workspace/store/spaces.hpp"
#include "workspace/workspace.hpp"
#include "workspace_fixture.hpp"

namespace tesmora::workspace {
namespace {

using ::testing::HasSubstr;

using DispatcherTest = testing::DispatchTest;

// Some handlers match the path as it was sent, others the normalised one, and the table pins which
// is which. "settings/get" succeeds, but a leading "/" or a query turns it into invalid_action, so
// it is matched as sent; "room/../state" succeeds because it becomes "state" first.
// "/tavrimeno/state?x=1" fails with the same code as the plain path, so there the slash and the
// query make no difference.
TEST_F(DispatcherTest, RawAndNormalisedStages) {
  struct Case {
    const char* path;
    RequestData data;
    const char* code;            // expected error code, or nullptr for success
    const char* message_part;    // part of the message, identifying the owner
  };
  const Case cases[] = {
      {"settings/get", std::nullopt, nullptr, nullptr},
      {"settings/get?x=1", std::nullopt, "invalid_action", nullptr},
      {"/settings/get", std::nullopt, "invalid_action", nullptr},
      {"", std::nullopt, "invalid_action", nullptr},
      {"room/../state", std::nullopt, nullptr, nullptr},
      {"state", nlohmann::json::object(), "invalid_action", nullptr},
      {"state/", std::nullopt, "invalid_action", nullptr},
      {"notes", std::nullopt, nullptr, nullptr},
      {"notes?space=nowhere", std::nullopt, "invalid_space", "Spazio non trovato."},
      {"notes", nlohmann::json::object(), nullptr, nullptr},
      {"spaces", std::nullopt, "invalid_action", nullptr},
      {"devices", std::nullopt, nullptr, nullptr},
      {"room/state", std::nullopt, nullptr, nullptr},
      {"room/view/x", std::nullopt, "invalid_room", "Create a Room"},
      {"assistant/state", nlohmann::json::object(), "not_found", "Assistant operation not found."},
      {"provider-store/state", std::nullopt, nullptr, nullptr},
      {"/provider-store/state", std::nullopt, "invalid_action", nullptr},
      {"vexos/rooms", std::nullopt, nullptr, nullptr},
      {"vexos/rooms?x=1", std::nullopt, "invalid_action", "Vexo action unavailable."},
      {"connectors/pohoda", std::nullopt, "connector_state", nullptr},
      {"connectors/pohoda/state", std::nullopt, "connector_unavailable",
       "This Tesmora doesn't include the Pohoda connector."},
      {"connectors/unknown/a/b", std::nullopt, "connector_unavailable", "Choose an available connector."},
      {"daze-ra-dudu/state", std::nullopt, "connector_unavailable",
       "This Tesmora doesn\u2019t include the DAZE-RA Dudu connector."},
      {"pohoda/mobile/x", std::nullopt, "room_required", "Create your Pohoda Room first."},
      {"vexos/window/open", nlohmann::json{{"room_id", std::string(64, 'A')}}, "room_missing", nullptr},
      {"room/storage/get", nlohmann::json{{"key", "a"}}, "invalid_key", nullptr},
      {"tavrimeno/state", std::nullopt, "sync_room_missing", nullptr},
      {"/tavrimeno/state?x=1", std::nullopt, "sync_room_missing", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto reply = dispatch(c.path, c.data);
    if (!c.code) {
      EXPECT_THAT(reply, Succeeds());
      continue;
    }
    // ASSERT rather than EXPECT, because the next lines read reply.error(), which a successful
    // reply does not hold.
    ASSERT_THAT(reply, FailsWith(c.code));
    if (c.message_part) {
      EXPECT_THAT(reply.error().message, HasSubstr(c.message_part));
    }
  }
}

TEST_F(DispatcherTest, NormalisedPathAndQuery) {
  struct Case {
    const char* raw;
    const char* path;
    std::map<std::string, std::string> query;
  };
  // In "a/./b/%2e%2e/c" the "." is dropped and the encoded ".." takes "b" away, which leaves
  // "a/c". In a query "+" becomes a space, the last of two values for one name wins, so "space"
  // ends as "b", and the part from "#" on is dropped. In a path a space becomes "%20" and a
  // backslash counts as a slash.
  const Case cases[] = {
      {"room/../state", "state", {}},
      {"/notes?space=work&q=a+b", "notes", {{"space", "work"}, {"q", "a b"}}},
      {"notes?space=a&space=b#frag", "notes", {{"space", "b"}}},
      {"a/./b/%2e%2e/c", "a/c", {}},
      {"a\\b", "a/b", {}},
      {"x y", "x%20y", {}},
      {"//state", "state", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    auto n = normalise_request_path(c.raw);
    ASSERT_THAT(n, Succeeds());
    EXPECT_EQ(n->path, c.path);
    EXPECT_EQ(n->query, c.query);
  }
}

TEST_F(DispatcherTest, NormalisedTextActsAsTheRawPathDoes) {
  struct Case {
    const char* raw;
    const char* text;
  };
  // The text form keeps the query as text and not as a map, so "a b" comes out as "a%20b" and a
  // bare "?" stays. In the second row the two encoded "..", in either letter case, undo "mobile"
  // and "pohoda", so a path that starts under one handler ends as "spaces?x=1".
  const Case cases[] = {
      {"pohoda/mobile/../../notes", "notes"},
      {"pohoda/mobile/%2e%2e/%2E%2E/spaces?x=1", "spaces?x=1"},
      {"/room/state?space=tavrimeno-sync#top", "room/state?space=tavrimeno-sync"},
      {"room/state?space=a b", "room/state?space=a%20b"},
      {"room/state?", "room/state?"},
      {"a\\b/./c", "a/b/c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    auto text = normalised_request_text(c.raw);
    ASSERT_THAT(text, Succeeds());
    EXPECT_EQ(*text, c.text);
    // Normalising the text again changes nothing: the dispatcher acts on
    // the same path and query.
    auto again = normalise_request_path(*text);
    auto raw = normalise_request_path(c.raw);
    ASSERT_THAT(again, Succeeds());
    ASSERT_THAT(raw, Succeeds());
    // Both forms must parse to the same path and query; otherwise a caller that looked at the text
    // would be deciding about a different request from the one that is run.
    EXPECT_EQ(again->path, raw->path);
    EXPECT_EQ(again->query, raw->query);
    EXPECT_EQ(normalised_request_text(*text).value(), *text);
  }
}

// The text answer is the compact text of the value answer, byte for byte and
// error for error, whether it takes the notes list's own way or the general one.
TEST_F(DispatcherTest, TextAnswerIsTheCompactTextOfTheValueAnswer) {
  auto& store = ws_->store();
  const std::string work = (*create_space(store, "Lavoro"))["id"];
  // The body mixes characters that JSON must escape (backslash, line feed, tab, U+0001) with ones
  // that may stay as they are (U+2028, an accented letter, an emoji), so a writer that escapes too
  // much or too little shows up in the byte comparison.
  const std::string body = "riga\\1\n\ttab \x01 </script> \u2028 caff\u00e8 \U0001F600";
  testing::insert_note(store, "n1", "personal", "Fattura \"marzo\"", body, "2025-01-02T00:00:00.000Z", "conto");
  testing::insert_note(store, "n2", work, "Fattura vecchia", "fattura", "2025-01-01T00:00:00.000Z", "", 1);
  testing::insert_note(store, "n3", "personal", "Altro", std::string(70'000, 'z'), "2025-01-03T00:00:00.000Z");

  // The notes list's bytes, spelled out once.
  auto found = workspace_dispatch_text(ws_, "notes?q=fattura", std::nullopt);
  ASSERT_THAT(found, Succeeds());
  EXPECT_EQ(*found, R"([{"archived":0,"body":"riga\\1\n\ttab \u0001 </script> )"
                    "\u2028 caff\u00e8 \U0001F600"
                    R"(","id":"n1","label":"conto","revision":1,"space_id":"personal","title":"Fattura \"marzo\"",)"
                    R"("updated_at":"2025-01-02T00:00:00.000Z"}])");

  struct Case {
    std::string path;
    RequestData data;
  };
  const Case cases[] = {
      {"notes", std::nullopt},
      {"notes?space=all&archived=1", std::nullopt},
      {"notes?space=" + work + "&archived=1", std::nullopt},
      {"notes?space=all&archived=1&q=FATTURA", std::nullopt},
      {"notes?q=caff%C3%A8&space=a&space=all", std::nullopt},
      {"notes?q=%22%29%20*", std::nullopt},        // no term: an empty list
      {"notes?space=all&q=a/b", std::nullopt},      // a "/" takes the general way
      {"/notes?space=all", std::nullopt},
      {"notes#top", std::nullopt},
      {"notes?space=nowhere", std::nullopt},        // invalid_space
      {"notes/", std::nullopt},                     // invalid_action
      {"state", nlohmann::json::object()},          // data with a path that takes none
      {"settings/get", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto value = dispatch(c.path, c.data);
    auto text = workspace_dispatch_text(ws_, c.path, c.data);
    // No row states its outcome, so the value answer is the reference: the text answer must have
    // its bytes on success and its code and message on failure.
    if (value) {
      ASSERT_THAT(text, Succeeds());
      EXPECT_EQ(*text, tesmora::json::to_compact_json(*value));
    } else {
      ASSERT_THAT(text, FailsWith(value.error().code));
      EXPECT_EQ(text.error().message, value.error().message);
    }
  }
}

// A string "space_id" in the data beats the query. The number 5 is passed over and the query's "q"
// is used, and with neither the answer is nullopt, not a default name.
TEST(RequestSpace, DataMemberWinsOverQuery) {
  const std::map<std::string, std::string> query{{"space", "q"}};
  EXPECT_EQ(request_space(nlohmann::json{{"space_id", "d"}}, query), "d");
  EXPECT_EQ(request_space(nlohmann::json{{"space_id", 5}}, query), "q");
  EXPECT_EQ(request_space(nlohmann::json::object(), {}), std::nullopt);
}

TEST_F(DispatcherTest, SettingsRoundTrip) {
  auto set = dispatch("settings/set", nlohmann::json{{"mode", "day"}, {"room_name", " Mine "}});
  ASSERT_THAT(set, Succeeds());
  // The reply is the whole settings object, not just what was sent: "language" is there though the
  // request lacks it, and " Mine " has lost its outer blanks.
  EXPECT_EQ(*set, (nlohmann::json{{"language", "en"}, {"mode", "day"}, {"room_name", "Mine"}}));
  auto get = dispatch("settings/get");
  ASSERT_THAT(get, Succeeds());
  EXPECT_EQ(*get, *set);
  EXPECT_THAT(dispatch("settings/set", nlohmann::json{{"mode", nullptr}}), FailsWith("invalid_mode"));
}

TEST_F(DispatcherTest, ConnectorActionRunsWhenOtherSyncConnectorIsMissing) {
  ws_->register_connector(tesmora::testing::make_test_connector(kDazeRaDuduConnector, dir_.path() / "dudu"));
  // The folder sync is not registered, so the rule lets "connect" through to
  // the connector itself, which refuses it: this handle has no listing.
  auto reply = dispatch("daze-ra-dudu/act", nlohmann::json{{"action", "connect"}});
  // The code matters: a connector that is not registered answers connector_unavailable, so
  // module_capability shows that the request got as far as the registered handle.
  ASSERT_THAT(reply, FailsWith("module_capability"));
}

}  // namespace
}  // namespace tesmora::workspace

#include <random>

#include "support/programs.hpp"

namespace tesmora::workspace {
namespace {

// Node's view of the same normalisation: the path of "http://localhost/" +
// the request path without leading "/", and the last value of each query name.
constexpr std::string_view kNormaliseScript = R"(
const inputs = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
const out = inputs.map((p) => {
  try {
    const u = new URL('http://localhost/' + p);
    const query = {};
    for (const [k, v] of u.searchParams) query[k] = v;
    return { path: u.pathname.replace(/^\/+/, ''), query };
  } catch (e) {
    return null;
  }
});
process.stdout.write(JSON.stringify(out));
)";

// Builds 600 paths of up to eight pieces each, asks Node about all of them in one run, then
// compares path and query one by one. The fixed seed gives the same paths on every run with the
// same standard library, so a mismatch can be reproduced.
TEST(PathNormaliser, AgreesWithNodeOnGeneratedPaths) {
  // Pieces are joined without separators, so neighbours can form something new: "." followed by
  // "%2e" makes a parent segment, and "?", "space=work", "&", "q=a+b" in a row make a query with
  // two names.
  static const char* const kPieces[] = {
      "notes", "state", "room", "tavrimeno", "a", ".", "..", "%2e", "%2E%2e", ".%2e", "/", "//",
      "\\", "?", "&", "=", "#", "space=work", "q=a+b", "%20", " ", "%zz", "\u010Daj", "%C4%8C",
      "x%2Fy", "~", "'", "<", "\"", "{", "|", "^", "`", ";", "@", ":", "[", "]", "%00", "\t"};
  std::mt19937 rng(1216);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<int> length(0, 8);
  nlohmann::json inputs = nlohmann::json::array();
  for (int i = 0; i < 600; ++i) {
    std::string path;
    for (int n = length(rng); n > 0; --n) path += kPieces[pick(rng)];
    inputs.push_back(path);
  }
  const auto theirs = tesmora::testing::run_node_json(kNormaliseScript, inputs);
  ASSERT_EQ(theirs.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto& input = inputs[i].get_ref<const std::string&>();
    SCOPED_TRACE(input);
    auto ours = normalise_request_path(input);
    // Null marks a path on which Node's URL constructor threw; the normaliser has to refuse the
    // same ones.
    if (theirs[i].is_null()) {
      EXPECT_THAT(ours, FailsWith("invalid_path"));
      continue;
    }
    ASSERT_THAT(ours, Succeeds());
    EXPECT_EQ(ours->path, theirs[i]["path"]);
    std::map<std::string, std::string> query;
    for (const auto& [k, v] : theirs[i]["query"].items()) query[k] = v.get<std::string>();
    EXPECT_EQ(ours->query, query);
  }
}

}  // namespace
}  // namespace tesmora::workspace
