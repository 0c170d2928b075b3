/*
 * Tests the tables behind the assistant: the settings and turns of each space, and the id of the
 * host. Most tests write through the store's functions and read back through them, going to raw
 * SQL only to look at or spoil a row those functions would not produce. Every test opens its own
 * workspace, so no rows carry over between tests. The store lock is taken for each piece of raw
 * SQL and must be released before the next store call.
 */
#include "workspace/assistant/assistant_store.hpp"

#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "assistant/assistant_fixture.hpp"
#include "sqlite/statement.hpp"
#include "support/matchers.hpp"
#include "workspace/store/spaces.hpp"

namespace tesmora::workspace::assistant {
namespace {

using ::testing::ElementsAre;
using tesmora::testing::AssistantWorkspace;

// Runs SQL past the store's own functions, to set up rows they would not write. The lock ends with
// this function, so the caller can use the store at once. A failing ASSERT leaves only this helper
// and not the test that called it.
void exec(WorkspaceStore& store, std::string_view sql) {
  auto lock = store.lock();
  ASSERT_THAT(lock->connection().execute(sql), Succeeds());
}

std::string turn_id(int n) { return "request-" + std::to_string(1000 + n); }

// The number goes into the id and both texts, so a row read back tells which turn it was. Hash,
// provider and model are the same for all. The result is returned unchecked because some tests
// expect the insert to fail.
Result<void> add_turn(WorkspaceStore& store, int n, std::string_view space = "personal") {
  const std::string id = turn_id(n);
  const std::string user = "user " + std::to_string(n);
  const std::string answer = "answer " + std::to_string(n);
  return insert_assistant_turn(store, {.request_id = id,
                                       .space_id = space,
                                       .request_hash = std::string(64, 'a'),
                                       .user_text = user,
                                       .assistant_text = answer,
                                       .provider = "ollama",
                                       .model = "llama3"});
}

TEST(AssistantStore, NewWorkspaceHasTablesSeededSpaceAndAStableHostId) {
  AssistantWorkspace ws;
  auto spaces = list_spaces(ws.store());
  ASSERT_THAT(spaces, Succeeds());
  EXPECT_EQ(*spaces, nlohmann::json::parse(R"([{"id":"personal","name":"Personale"},{"id":"tavrimeno","name":"Tavrimeno"}])"));

  auto host = read_host_id(ws.store());
  ASSERT_THAT(host, Succeeds());
  // regex_match must cover the whole string, so extra text around the id would fail as well as
  // capital hex digits.
  EXPECT_TRUE(std::regex_match(*host, std::regex("urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
      << *host;

  // Reopening runs the batch again: nothing is duplicated, the id stays.
  ws.workspace.reset();
  auto again = ws.reopen();
  EXPECT_EQ(read_host_id(again->store()), host);
  EXPECT_EQ(list_spaces(again->store())->size(), 2u);
}

TEST(AssistantStore, MissingHostIdAndPoisonedLockFail) {
  AssistantWorkspace ws;
  // The host id is kept in this table. When it is gone, reading fails and does not quietly make up
  // a new id, which would change who the host appears to be.
  exec(ws.store(), "DELETE FROM assistant_meta");
  EXPECT_THAT(read_host_id(ws.store()), FailsWith("storage_error"));

  // The exception leaves the block while the lock is held, and that is what poisons the store. The
  // calls below, reads and writes alike, are then refused with "store_locked" and do not work on
  // data that may be half changed.
  try {
    auto lock = ws.store().lock();
    throw std::runtime_error("holder failed half-way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_THAT(read_assistant_space(ws.store(), "personal"), FailsWith("store_locked"));
  EXPECT_THAT(save_assistant_settings(ws.store(), "personal", "ollama", "", "Default"), FailsWith("store_locked"));
  EXPECT_THAT(find_assistant_turn(ws.store(), "x"), FailsWith("store_locked"));
  EXPECT_THAT(create_assistant_tables(ws.store()), FailsWith("store_locked"));
}

// A space without a settings row gets defaults, and these depend on the space: the mascot is
// "Default" for one and "Cheetah" for the other.
TEST(AssistantStore, SettingsDefaultsStoredValuesAndBrokenRows) {
  AssistantWorkspace ws;
  EXPECT_EQ(read_assistant_space(ws.store(), "personal")->settings.get(),
            (nlohmann::json{{"provider", "ollama"}, {"model", ""}, {"mascot", "Default"}}));
  EXPECT_EQ(read_assistant_space(ws.store(), "tavrimeno")->settings.get(),
            (nlohmann::json{{"provider", "ollama"}, {"model", ""}, {"mascot", "Cheetah"}}));
  EXPECT_EQ(read_assistant_space(ws.store(), "personal")->turns.get(), nlohmann::json::array());

  ASSERT_THAT(save_assistant_settings(ws.store(), "tavrimeno", "chatgpt", "gpt-5", "Galileo"), Succeeds());
  // The second save replaces the first, so the space keeps one row with the latest values.
  ASSERT_THAT(save_assistant_settings(ws.store(), "tavrimeno", "huggingface", "org/m:1", "Einstein"), Succeeds());
  {
    auto lock = ws.store().lock();
    // Reads the stored text itself. The members stand in alphabetical order because nlohmann::json
    // sorts object keys, not because they were written that way.
    auto row = sqlite::query_row(lock->connection(), "SELECT settings FROM assistant_settings WHERE space_id=?1",
                                 "tavrimeno");
    EXPECT_EQ((*row)->text(0), R"({"mascot":"Einstein","model":"org/m:1","provider":"huggingface"})");
  }

  // Stored values come back as parsed: no defaults merged in, nothing re-checked.
  exec(ws.store(), R"(INSERT INTO assistant_settings VALUES('personal','{}'))");
  EXPECT_EQ(read_assistant_space(ws.store(), "personal")->settings.get(), nlohmann::json::object());
  exec(ws.store(), R"(UPDATE assistant_settings SET settings='[1,"x"]' WHERE space_id='personal')");
  EXPECT_EQ(read_assistant_space(ws.store(), "personal")->settings.get(), nlohmann::json::parse(R"([1,"x"])"));
  // Text cut off in the middle cannot be parsed. The read fails then and does not fall back on the
  // defaults, which would hide the damage.
  exec(ws.store(), R"(UPDATE assistant_settings SET settings='{"provider":' WHERE space_id='personal')");
  EXPECT_THAT(read_assistant_space(ws.store(), "personal"), FailsWith("invalid_data"));

  // Foreign keys: a space that does not exist has no settings row.
  EXPECT_THAT(save_assistant_settings(ws.store(), "nowhere", "ollama", "", "Default"), FailsWith("storage_error"));
}

TEST(AssistantStore, HistoryKeepsTheNewestFortyAndContextTheNewestEight) {
  AssistantWorkspace ws;
  auto other = create_space(ws.store(), "Lavoro");
  ASSERT_THAT(other, Succeeds());
  const std::string other_id = (*other)["id"];
  for (int n = 1; n <= 45; ++n) {
    ASSERT_THAT(add_turn(ws.store(), n), Succeeds());
    // Turns of the two spaces alternate, with numbers 101 to 145 in the second. Taking the newest
    // forty rows before picking the space would leave only twenty for each, so the sizes below
    // prove that the space is picked first.
    ASSERT_THAT(add_turn(ws.store(), 100 + n, other_id), Succeeds());
  }

  auto space = read_assistant_space(ws.store(), "personal");
  ASSERT_THAT(space, Succeeds());
  ASSERT_EQ(space->turns.get().size(), 40u);
  for (int i = 0; i < 40; ++i) {
    const nlohmann::json& turn = space->turns.get()[static_cast<std::size_t>(i)];
    // Of 45 turns the newest forty are 6 to 45, listed oldest first, so index 0 holds turn 6 and
    // index 39 holds turn 45.
    EXPECT_EQ(turn["id"], turn_id(i + 6));
    EXPECT_EQ(turn["user"], "user " + std::to_string(i + 6));
  }
  const nlohmann::json& last = space->turns.get().back();
  EXPECT_EQ(last["assistant"], "answer 45");
  EXPECT_EQ(last["provider"], "ollama");
  EXPECT_EQ(last["model"], "llama3");
  EXPECT_TRUE(std::regex_match(last["created_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
  // The six members are the id, the two texts, provider, model and time. The request hash is not
  // among them and stays inside the store.
  EXPECT_EQ(last.size(), 6u);

  auto recent = read_recent_turns(ws.store(), "personal");
  ASSERT_THAT(recent, Succeeds());
  ASSERT_EQ(recent->size(), 8u);
  for (int i = 0; i < 8; ++i) {
    // The context is shorter than the history: turns 38 to 45, again oldest first, each as a pair
    // of user text and answer.
    EXPECT_EQ((*recent)[static_cast<std::size_t>(i)],
              std::make_pair("user " + std::to_string(38 + i), "answer " + std::to_string(38 + i)));
  }

  // The other space sees only its own turns.
  auto foreign = read_recent_turns(ws.store(), other_id);
  ASSERT_EQ(foreign->size(), 8u);
  // The same limits counted back from 145: eight turns start at 138, and forty start at 106.
  EXPECT_EQ(foreign->front().first, "user 138");
  EXPECT_EQ(read_assistant_space(ws.store(), other_id)->turns.get().front()["id"], turn_id(106));
  EXPECT_EQ(read_assistant_space(ws.store(), "tavrimeno")->turns.get(), nlohmann::json::array());
  EXPECT_EQ(read_recent_turns(ws.store(), "tavrimeno")->size(), 0u);
}

TEST(AssistantStore, TurnsAreFoundByRequestIdAndNeverReplaced) {
  AssistantWorkspace ws;
  // An unknown id is not an error. The call succeeds with an empty optional, which lets a caller
  // tell a new request from a failing store.
  EXPECT_EQ(find_assistant_turn(ws.store(), turn_id(1)), Result<std::optional<StoredTurn>>(std::nullopt));
  ASSERT_THAT(add_turn(ws.store(), 1), Succeeds());
  EXPECT_EQ(find_assistant_turn(ws.store(), turn_id(1)),
            Result<std::optional<StoredTurn>>(StoredTurn{std::string(64, 'a'), "answer 1"}));
  // A request id is unique across all spaces, so the same id is refused in another space too. The
  // row already stored stays as it was.
  EXPECT_THAT(add_turn(ws.store(), 1, "tavrimeno"), FailsWith("storage_error"));
  EXPECT_THAT(add_turn(ws.store(), 2, "nowhere"), FailsWith("storage_error"));
  EXPECT_EQ(read_assistant_space(ws.store(), "personal")->turns.get().size(), 1u);
  EXPECT_EQ(read_assistant_space(ws.store(), "tavrimeno")->turns.get().size(), 0u);
}

TEST(AssistantStore, ModelNames) {
  struct Case {
    std::string name;
    bool allow_empty;
    bool valid;
  };
  // Length is counted in bytes. The flag matters only for an empty name: 201 bytes are refused
  // even where an empty name is allowed.
  const Case cases[] = {
      {"", true, true},
      {"", false, false},
      {"meta-llama/Llama-3.1-8B-Instruct:cerebras", false, true},
      {std::string(189, 'x') + "AZaz09._:/-", false, true},  // 200 bytes of every kind
      {std::string(201, 'x'), true, false},
      {"gpt 5", false, false},
      {"modèle", false, false},
      {"gpt@5", false, false},
  };
  // Confirms the sum behind the fourth case, 189 + 11 = 200. The index is fixed, so that case must
  // keep its place in the table.
  ASSERT_EQ(cases[3].name.size(), 200u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validate_model_name(c.name, c.allow_empty), c.valid);
  }
}

}  // namespace
}  // namespace tesmora::workspace::assistant
