/*
 * Checks how a note becomes stored vectors: its title and body are joined into one text, cut into
 * chunks, and written with one vector per chunk under a model and a key. The key is the hash of
 * the note's content, a colon and the digest of the model, so a change of either makes the stored
 * rows stop matching. The first two tests need no database. The others share a fixture that reads
 * a note from the store, writes vectors for that copy, and then counts rows or loads them back;
 * the order matters, because a copy read before an edit counts as outdated afterwards.
 */
#include "workspace/ollama/note_vectors.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "support/matchers.hpp"
#include "workspace/notes/notes.hpp"
#include "workspace/store/note.hpp"
#include "workspace/workspace_fixture.hpp"

namespace tesmora::workspace {
namespace {

using ::testing::ElementsAre;
using testing::exec;
using testing::insert_note;
using testing::scalar;

// Takes a whole string because one emoji or accented letter is several bytes in UTF-8, which the
// repeating constructor of std::string, taking a single char, cannot repeat.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(NoteChunks, CutsTheIndexTextInto650ScalarValues) {
  struct Case {
    const char* why;
    Note note;
    std::vector<std::size_t> sizes;  // in scalar values
  };
  // The line feed between title and body counts as one value, also when both are empty. So 300 + 1
  // + 349 gives exactly 650 and one chunk, while "T", the line feed and 1299 letters give 1301 =
  // 650 + 650 + 1.
  const Case cases[] = {
      {"empty title and body: the line feed alone", Note{.title = "", .body = ""}, {1}},
      {"exactly 650", Note{.title = std::string(300, 't'), .body = std::string(349, 'b')}, {650}},
      {"651", Note{.title = std::string(300, 't'), .body = std::string(350, 'b')}, {650, 1}},
      {"1301", Note{.title = "T", .body = std::string(1299, 'b')}, {650, 650, 1}},
      {"outside the BMP, one each", Note{.title = repeat("\U0001F600", 650), .body = ""}, {650, 1}},
      {"accented letters, one each", Note{.title = "", .body = repeat("\u00e8", 650)}, {650, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string text = note_index_text(c.note);
    const auto chunks = split_into_chunks(text);
    std::vector<std::size_t> sizes;
    std::string joined;
    for (const auto& chunk : chunks) {
      // Counts scalar values, not bytes: 650 emoji of four bytes each are 2600 bytes but still
      // fill just one chunk.
      sizes.push_back(count_scalar_values(chunk));
      joined += chunk;
    }
    EXPECT_EQ(sizes, c.sizes);
    // Joined in order, the chunks must give the text back, so a cut neither drops nor repeats
    // anything.
    EXPECT_EQ(joined, text);
  }
  // Pins the hash of an empty note. Stored rows are matched by this hash, so another text layout
  // or hash function would make rows written earlier stale.
  EXPECT_EQ(note_content_hash(Note{}), "01ba4719c80b6fe911b091a7c05124b64eeece964e09c058ef8f9805daca546b");
}

TEST(NoteVectorText, WritesShortestRoundTripNumbers) {
  // Whole numbers keep their ".0", and NaN becomes null because JSON has no way to write it.
  EXPECT_EQ(vector_json_text({1.0, -0.5, 3.0, 1e-7, 1.5e20, 0.1, std::numeric_limits<double>::quiet_NaN()}),
            "[1.0,-0.5,3.0,1e-07,1.5e+20,0.1,null]");
  EXPECT_EQ(vector_json_text({}), "[]");
}

class NoteVectorsTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // A second space, so that the statistics can be checked for notes that must not be counted
    // together.
    exec(store(), "INSERT INTO spaces VALUES('other','Altro')");
  }

  // The stored note `id`.
  Note note(std::string_view id) {
    // No space and an empty search text, with archived notes included, so a note is found by its
    // id wherever it lies.
    auto notes = list_notes(store(), std::nullopt, "", /*include_archived=*/true);
    EXPECT_THAT(notes, Succeeds());
    for (const auto& n : *notes) {
      if (n.id == id) return n;
    }
    // ASSERT macros work only in functions returning void, so this records the failure and hands
    // back an empty note.
    ADD_FAILURE() << "no note " << id;
    return {};
  }

  // Indexes `n` for `model` with one vector {i, 1} per chunk.
  Result<void> index(const Note& n, std::string_view model, const std::vector<std::string>& chunks,
                     std::string_view digest = "sha256:d1") {
    std::vector<Embedding> vectors;
    // Three chunks get {0, 1}, {1, 1} and {2, 1}; the differing first number shows on reading
    // whether each vector stayed with its chunk.
    for (std::size_t i = 0; i < chunks.size(); ++i) vectors.push_back({static_cast<double>(i), 1.0});
    // Hashes the copy passed in, not the stored note, which lets a test present outdated content.
    const std::string hash = note_content_hash(n) + ":" + std::string(digest);
    return replace_note_vectors(store(), NoteVectors{n, model, hash, chunks, vectors}, indexed_);
  }

  // The condition goes into the SQL as it stands; the default "1" is true for every row.
  std::int64_t rows(std::string_view where = "1") {
    return scalar(store(), "SELECT COUNT(*) FROM vectors WHERE " + std::string(where));
  }

  // Running count of notes written, raised by one per successful replacement and not by chunks. It
  // carries over between calls, so a test that needs a fresh count resets it.
  std::uint32_t indexed_ = 0;
};

TEST_F(NoteVectorsTest, StoresChunksForOneModelAndKeyAndReadsThemBack) {
  insert_note(store(), "n1", "personal", "Titolo", "Testo", "2026-01-01T00:00:00.000Z");
  const Note n1 = note("n1");
  ASSERT_THAT(index(n1, "embed-a", {"Titolo\n", "Testo"}), Succeeds());
  EXPECT_EQ(indexed_, 1u);

  const std::string key = note_content_hash(n1) + ":sha256:d1";
  // Fresh means that both the model and the whole key match; another model or another digest alone
  // is enough to fail.
  EXPECT_EQ(note_vectors_fresh(store(), n1, "embed-a", key), Result<bool>(true));
  EXPECT_EQ(note_vectors_fresh(store(), n1, "embed-b", key), Result<bool>(false));
  EXPECT_EQ(note_vectors_fresh(store(), n1, "embed-a", note_content_hash(n1) + ":sha256:d2"), Result<bool>(false));

  auto loaded = load_note_vectors(store(), n1, "embed-a", "sha256:d1");
  ASSERT_THAT(loaded, Succeeds());
  EXPECT_THAT(*loaded, ElementsAre(StoredChunk{"Titolo\n", "[0.0,1.0]"}, StoredChunk{"Testo", "[1.0,1.0]"}));
  EXPECT_THAT(load_note_vectors(store(), n1, "embed-a", "sha256:d2"), Succeeds());
  // Having no matching rows is a success with an empty list, not an error.
  EXPECT_TRUE(load_note_vectors(store(), n1, "embed-a", "sha256:d2")->empty());

  // An edit makes the rows stale: they stay, but no longer match.
  exec(store(), "UPDATE notes SET body='Nuovo testo' WHERE id='n1'");
  // Read again after the update, so that the hash is that of the new body.
  const Note edited = note("n1");
  EXPECT_TRUE(load_note_vectors(store(), edited, "embed-a", "sha256:d1")->empty());
  EXPECT_EQ(note_vectors_fresh(store(), edited, "embed-a", note_content_hash(edited) + ":sha256:d1"),
            Result<bool>(false));
  EXPECT_EQ(rows(), 2);
}

TEST_F(NoteVectorsTest, ReindexingReplacesEveryOldChunk) {
  insert_note(store(), "n1", "personal", "T", "B", "2026-01-01T00:00:00.000Z");
  const Note n1 = note("n1");
  ASSERT_THAT(index(n1, "embed-a", {"a", "b", "c"}), Succeeds());
  ASSERT_THAT(index(n1, "embed-b", {"x"}), Succeeds());
  // One chunk replaces three. Overwriting by chunk number alone would leave old chunks 1 and 2
  // behind, which the row count below would show.
  ASSERT_THAT(index(n1, "embed-a", {"T\nB"}, "sha256:new"), Succeeds());
  EXPECT_EQ(indexed_, 3u);
  EXPECT_EQ(rows("model='embed-a'"), 1);
  // The pattern skips the content hash and checks only the digest at the end of the key.
  EXPECT_EQ(rows("model='embed-a' AND chunk=0 AND content='T\nB' AND hash LIKE '%:sha256:new'"), 1);
  EXPECT_EQ(rows("model='embed-b'"), 1);  // other models are left alone
}

TEST_F(NoteVectorsTest, WritesNothingForANoteEditedOrArchivedMeanwhile) {
  insert_note(store(), "n1", "personal", "T", "B", "2026-01-01T00:00:00.000Z");
  insert_note(store(), "n2", "personal", "T", "B", "2026-01-01T00:00:00.000Z");
  // Both copies are taken before the update below, as if the notes changed while their vectors
  // were being computed.
  const Note n1 = note("n1");
  const Note n2 = note("n2");
  ASSERT_THAT(index(n1, "embed-a", {"old"}), Succeeds());
  indexed_ = 0;
  exec(store(), "UPDATE notes SET title='T2' WHERE id='n1'; UPDATE notes SET archived=1 WHERE id='n2'");
  // Outdated content is skipped without an error: the call succeeds, the count stays at 0 and the
  // chunk "old" is not removed.
  EXPECT_THAT(index(n1, "embed-a", {"new"}), Succeeds());
  EXPECT_THAT(index(n2, "embed-a", {"new"}), Succeeds());
  EXPECT_EQ(indexed_, 0u);
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(rows("note_id='n1' AND content='old'"), 1);

  // An id that is not in the store is an error, unlike a note that was merely edited or archived.
  Note gone = n1;
  gone.id = "missing";
  EXPECT_THAT(index(gone, "embed-a", {"x"}), FailsWith("storage_error"));
}

TEST_F(NoteVectorsTest, StatisticsCountUnarchivedNotesOfTheSpacePerModel) {
  EXPECT_EQ(note_vector_stats(store(), "personal"), Result<nlohmann::json>(nlohmann::json::array()));
  insert_note(store(), "n1", "personal", "A", "", "2026-01-01T00:00:00.000Z");
  insert_note(store(), "n2", "personal", "B", "", "2026-01-02T00:00:00.000Z");
  insert_note(store(), "n3", "other", "C", "", "2026-01-03T00:00:00.000Z");
  ASSERT_THAT(index(note("n1"), "embed-a", {"1", "2"}), Succeeds());
  ASSERT_THAT(index(note("n2"), "embed-a", {"1", "2", "3"}), Succeeds());
  ASSERT_THAT(index(note("n2"), "Embed-Z", {"1"}), Succeeds());
  ASSERT_THAT(index(note("n3"), "embed-a", {"1"}), Succeeds());
  // Stale rows count too.
  exec(store(), "UPDATE notes SET body='changed' WHERE id='n1'");

  // For embed-a, n1 gives 2 chunks and n2 gives 3, so 5 chunks over 2 notes; n3 lies in the other
  // space. "Embed-Z" comes first because capitals sort before small letters in byte order.
  EXPECT_EQ(note_vector_stats(store(), "personal")->dump(),
            R"([{"chunks":1,"model":"Embed-Z","notes":1},{"chunks":5,"model":"embed-a","notes":2}])");
  exec(store(), "UPDATE notes SET archived=1 WHERE id='n2'");
  // Archiving n2 takes away its 3 chunks and the only note of Embed-Z, whose entry disappears
  // instead of showing zeros.
  EXPECT_EQ(note_vector_stats(store(), "personal")->dump(), R"([{"chunks":2,"model":"embed-a","notes":1}])");
  EXPECT_EQ(note_vector_stats(store(), "other")->dump(), R"([{"chunks":1,"model":"embed-a","notes":1}])");
}

}  // namespace
}  // namespace tesmora::workspace
