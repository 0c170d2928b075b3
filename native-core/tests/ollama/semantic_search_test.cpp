/*
 * Checks the search of notes by meaning: the query is embedded by a fake engine and compared with
 * the vectors stored for each note, and the notes come back best first. The fixture registers the
 * model and a fixed vector for the text "query", then writes notes and their vectors straight into
 * the store, so each score can be worked out by hand. Stored vectors take part only if their
 * model, digest and note content still match. The remaining tests cover the limits on results and
 * query length, and the errors raised before and after the engine is asked.
 */
#include "workspace/ollama/semantic_search.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_ollama.hpp"
#include "ollama/ollama_fixture.hpp"
#include "support/matchers.hpp"
#include "workspace/notes/notes.hpp"
#include "workspace/ollama/local_model_client.hpp"
#include "workspace/ollama/note_vectors.hpp"
#include "workspace/store/note.hpp"
#include "workspace/workspace_fixture.hpp"

namespace tesmora::workspace {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::exec;
using testing::insert_note;

constexpr const char* kModel = "embeddinggemma:300m";
// Registered with the engine and used as the default key in add(); were the two to differ, the
// stored chunks would be ignored as outdated.
constexpr const char* kDigest = "sha256:e1";

// Ties a store to a fake engine through a client, so a search runs its full path without a real
// model.
class SemanticSearchTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    client_ = client_for(engine_);
    engine_.add_model({.name = kModel, .digest = kDigest, .show = {{"capabilities", {"embedding"}}}});
    // With the query at {1, 0}, a stored {x, y} scores x divided by its length: {1, 1} gives 1/√2,
    // about 0.707.
    engine_.set_embedding("query", {1.0, 0.0});
  }

  // Adds a note updated at `day` (newer days sort first) and stores one chunk
  // per vector for it, keyed by `digest`.
  Note add(std::string id, int day, const std::vector<Embedding>& vectors, std::string model = kModel,
           std::string digest = kDigest) {
    insert_note(store(), id, "personal", "Titolo " + id, "Testo", fmt_day(day));
    // Title and body must equal those just inserted, because vectors for content other than the
    // stored one are silently not written.
    Note note{.id = id, .space_id = "personal", .title = "Titolo " + id, .body = "Testo", .updated_at = fmt_day(day)};
    std::vector<std::string> chunks;
    // The text names the note and the chunk number, so the excerpt in a reply tells which chunk
    // won.
    for (std::size_t i = 0; i < vectors.size(); ++i) chunks.push_back(id + "#" + std::to_string(i));
    const std::string hash = note_content_hash(note) + ":" + digest;
    EXPECT_THAT(replace_note_vectors(store(), NoteVectors{note, model, hash, chunks, vectors}, indexed_),
                Succeeds());
    return note;
  }

  static std::string fmt_day(int day) {
    char text[32];
    // Two digits for the day keep the text order equal to the date order: day 5 becomes "05" and
    // sorts before "10".
    std::snprintf(text, sizeof text, "2026-01-%02dT00:00:00.000Z", day);
    return text;
  }

  Result<nlohmann::json> search(std::string_view query, std::string_view space = "personal") {
    // The probe reports no free memory, and the searches below succeed all the same.
    return ollama_search_notes(store(), *client_, [] { return nlohmann::json{{"ram_available_gb", 0}}; }, space,
                               kModel, query);
  }

  // The ids of the listed notes, in order.
  static std::vector<std::string> ids(const nlohmann::json& reply) {
    std::vector<std::string> out;
    for (const auto& result : reply) out.push_back(result["note"]["id"].get<std::string>());
    return out;
  }

  tesmora::testing::FakeOllama engine_;
  std::unique_ptr<LocalModelClient> client_;
  std::uint32_t indexed_ = 0;
};

TEST_F(SemanticSearchTest, RanksNotesByTheirBestChunk) {
  add("far", 1, {{-1.0, 0.0}});
  // Its chunks score 0, 1 and 1: the length 3 of the second is divided out, and the note counts
  // once, with its best.
  add("best-second", 2, {{0.0, 1.0}, {3.0, 0.0}, {1.0, 0.0}});  // chunk 1 wins the tie with chunk 2
  add("near", 3, {{1.0, 1.0}});
  add("zero", 4, {{0.0, 0.0}});                 // no length: not scored
  add("short", 5, {{1.0}});                     // another length: not scored
  add("mixed", 6, {{1.0}, {0.0, 2.0}});         // only its second chunk scores
  add("other-model", 7, {{1.0, 0.0}}, "other:1b");
  add("old-digest", 8, {{1.0, 0.0}}, kModel, "sha256:old");
  add("archived", 9, {{1.0, 0.0}});
  exec(store(), "UPDATE notes SET archived=1 WHERE id='archived'");
  add("edited", 10, {{1.0, 0.0}});
  // The stored key still holds the hash of the old body, so this note drops out although its
  // vector would score 1.
  exec(store(), "UPDATE notes SET body='changed' WHERE id='edited'");

  auto reply = search("query");
  ASSERT_THAT(reply, Succeeds());
  EXPECT_THAT(ids(*reply), ElementsAre("best-second", "near", "mixed", "far"));
  EXPECT_EQ((*reply)[0]["excerpt"], "best-second#1");
  EXPECT_EQ((*reply)[0]["score"], 1.0);
  // √0.5 is not exact in binary, so this comparison allows for rounding, while the scores 1, 0 and
  // -1 are compared exactly.
  EXPECT_DOUBLE_EQ((*reply)[1]["score"].get<double>(), std::sqrt(0.5));
  EXPECT_EQ((*reply)[2]["excerpt"], "mixed#1");
  EXPECT_EQ((*reply)[2]["score"], 0.0);
  EXPECT_EQ((*reply)[3]["score"], -1.0);  // no threshold
  EXPECT_EQ((*reply)[0]["note"]["title"], "Titolo best-second");
  EXPECT_EQ((*reply)[0]["note"]["archived"], 0);
}

TEST_F(SemanticSearchTest, KeepsTheTwentyBestAndTheNewerOfEqualScores) {
  // Notes are added oldest first, so the newest-first order among ties cannot come from the order
  // of insertion.
  for (int day = 1; day <= 25; ++day) {
    // Days 1..5 score highest; the rest tie, newest first.
    add("n" + std::to_string(day), day, {day <= 5 ? Embedding{1.0, 0.0} : Embedding{1.0, 1.0}});
  }
  auto reply = search("query");
  ASSERT_THAT(reply, Succeeds());
  const auto listed = ids(*reply);
  ASSERT_EQ(listed.size(), 20u);
  EXPECT_THAT(std::vector<std::string>(listed.begin(), listed.begin() + 6),
              ElementsAre("n5", "n4", "n3", "n2", "n1", "n25"));
  // Five notes score 1, which leaves 15 places for the tied ones: n25 down to n11. The tied notes
  // n10 to n6 fall off.
  EXPECT_EQ(listed.back(), "n11");
}

TEST_F(SemanticSearchTest, EmbedsTheFirst1500CharactersOfTheQueryAsSent) {
  // Two spaces and 1498 letters make 1500 characters, so the cut falls just before the accented
  // letter. The spaces count and are sent, not trimmed.
  const std::string query = "  " + std::string(1498, 'q') + "\u00e8tail";
  auto reply = search(query);
  ASSERT_THAT(reply, Succeeds());
  // No note has vectors here, yet the query is still embedded once.
  EXPECT_THAT(*reply, IsEmpty());
  const auto sent = engine_.requests_to("embed");
  ASSERT_EQ(sent.size(), 1u);
  const auto body = nlohmann::json::parse(sent[0].body);
  EXPECT_EQ(body["input"], nlohmann::json::array({"  " + std::string(1498, 'q')}));
  // Tells the engine to report an input that is too long instead of shortening it unnoticed.
  EXPECT_EQ(body["truncate"], false);
}

TEST_F(SemanticSearchTest, RefusesBeforeAskingTheEngine) {
  struct Case {
    const char* space;
    const char* query;
    const char* code;
    const char* message;
  };
  // The first query holds only white space, including the wide space U+3000, and counts as empty.
  const Case cases[] = {
      {"personal", " \t\u3000\n", "invalid_query", "Scrivi una ricerca."},
      {"nowhere", "query", "invalid_space", "Spazio non trovato."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto reply = search(c.query, c.space);
    ASSERT_THAT(reply, FailsWith(c.code));
    EXPECT_EQ(reply.error().message, c.message);
  }
  // Not one request of any kind went out, so both checks come before the model is looked up.
  EXPECT_THAT(engine_.server().requests(), IsEmpty());
}

TEST_F(SemanticSearchTest, FailsWholeOnABadStoredVectorOrBadEmbedding) {
  add("fine", 2, {{1.0, 0.0}});
  const Note broken = add("broken", 1, {{1.0, 0.0}});
  // JSON cut off in the middle. The search fails as a whole instead of listing only the note
  // "fine".
  exec(store(), "UPDATE vectors SET vector='[1.0,' WHERE note_id='broken'");
  EXPECT_THAT(search("query"), FailsWith("invalid_data"));
  // Valid JSON this time, but an object where an array of numbers is expected.
  exec(store(), "UPDATE vectors SET vector='{\"a\":1}' WHERE note_id='broken'");
  EXPECT_THAT(search("query"), FailsWith("invalid_data"));
  // Removes the bad rows, so that the next failure can only come from the embedding of the query.
  exec(store(), "DELETE FROM vectors WHERE note_id='broken'");

  engine_.set_embed_fault(tesmora::testing::FakeOllama::EmbedFault::empty_vector);
  auto empty = search("query");
  ASSERT_THAT(empty, FailsWith("invalid_vectors"));
  EXPECT_EQ(empty.error().message, "Embedding incompleti o non validi.");
  engine_.set_embed_fault(tesmora::testing::FakeOllama::EmbedFault::none);

  // This model is installed but lists no embedding capability, which is refused with an error of
  // its own.
  engine_.add_model({.name = "chat:1b", .show = {{"capabilities", {"completion"}}}});
  EXPECT_THAT(ollama_search_notes(store(), *client_, [] { return nlohmann::json::object(); }, "personal",
                                  "chat:1b", "query"),
              FailsWith("wrong_model"));
  // With the fault lifted and the bad rows gone, the same client searches again: the earlier
  // failures left nothing behind that blocks it.
  EXPECT_THAT(search("query"), Succeeds());
}

}  // namespace
}  // namespace tesmora::workspace
