/*
 * Exercises listing, searching and saving of notes against the fixture's store. The listing tests
 * mostly place rows with insert_note, which lets them choose ids and dates, and then compare the
 * order of ids that list_notes answers. The saving tests send JSON through read_note_input into
 * save_note_request and look at what that leaves behind: the note's row, a snapshot of the
 * previous state in versions, the search index and the Markdown file. Revisions tie the saves
 * together, since an existing note can be saved only with the revision it has now.
 */
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sqlite/statement.hpp"
#include "sqlite/transaction.hpp"
#include "support/matchers.hpp"
#include "support/temp_dir.hpp"
#include "workspace/notes/note_json.hpp"
#include "workspace/notes/note_input.hpp"
#include "workspace/notes/notes.hpp"
#include "workspace/store/note_file.hpp"
#include "workspace/store/spaces.hpp"
#include "workspace_fixture.hpp"

namespace tesmora::workspace {
namespace {

using ::testing::ElementsAre;
using testing::exec;
using testing::insert_note;
using testing::scalar;

// Adds helpers that return plain values and throw when the store call fails, because gtest's
// ASSERT macros cannot be used in a function that returns a value. An empty result from ids
// therefore means that the listing succeeded and found nothing.
class NotesTest : public testing::StoreTest {
 protected:
  std::vector<std::string> ids(std::optional<std::string_view> space, std::string_view query, bool archived) {
    auto notes = list_notes(store(), space, query, archived);
    if (!notes) throw std::runtime_error("list failed: " + notes.error().code);
    std::vector<std::string> out;
    for (const auto& n : *notes) out.push_back(n.id);
    return out;
  }
  std::string make_space(std::string_view name) {
    auto space = create_space(store(), name);
    if (!space) throw std::runtime_error("space failed");
    // Notes refer to a space by this id, not by its name, so tests must pass it on to insert_note
    // and to the space filter.
    return (*space)["id"];
  }
};

// ---- listing and search ----------------------------------------------------

TEST_F(NotesTest, PlainListIsNewestFirstWithSpaceAndArchiveFilters) {
  const auto work = make_space("Lavoro");
  // The rows go in out of date order, so insertion order cannot pass for newest first: March,
  // February, January, with the archived April row in front when the archive is included.
  insert_note(store(), "old", "personal", "t", "b", "2025-01-01T00:00:00.000Z");
  insert_note(store(), "new", "personal", "t", "b", "2025-03-01T00:00:00.000Z");
  insert_note(store(), "work", work, "t", "b", "2025-02-01T00:00:00.000Z");
  insert_note(store(), "gone", "personal", "t", "b", "2025-04-01T00:00:00.000Z", "", 1);

  // No space id at all means every space; the archive flag adds archived notes to the others
  // instead of listing them alone.
  EXPECT_THAT(ids(std::nullopt, "", false), ElementsAre("new", "work", "old"));
  EXPECT_THAT(ids(std::nullopt, "", true), ElementsAre("gone", "new", "work", "old"));
  EXPECT_THAT(ids("personal", "", false), ElementsAre("new", "old"));
  EXPECT_THAT(ids(work, "", true), ElementsAre("work"));
  // White space only is the plain list.
  EXPECT_THAT(ids(std::nullopt, " \t\u3000 ", false), ElementsAre("new", "work", "old"));
}

TEST_F(NotesTest, SearchFoldsCaseAndDiacriticsAndMatchesPrefixes) {
  insert_note(store(), "tea", "personal", "Čaj zelený", "", "2025-01-01T00:00:00.000Z");
  insert_note(store(), "other", "personal", "Káva", "", "2025-01-02T00:00:00.000Z");
  // "c" finds the note as a prefix of the folded "caj", and "caj zeleny" needs both words. The
  // other note is newer, so matching it by mistake would put it at the front.
  for (const char* query : {"caj", "CAJ", "čaj", "zel", "caj zeleny", "c"}) {
    SCOPED_TRACE(query);
    EXPECT_THAT(ids(std::nullopt, query, false), ElementsAre("tea"));
  }
  // Terms are joined with AND, and no single note has both words.
  EXPECT_TRUE(ids(std::nullopt, "caj kava", false).empty());
}

// A word typed precomposed (NFC) and the same word written with combining
// marks (NFD) find each other, whichever form the note was saved in; the note
// keeps the bytes it was saved with.
TEST_F(NotesTest, SearchFindsComposedAndDecomposedFormsOfAWordAlike) {
  struct Case {
    const char* why;
    const char* nfc;
    const char* nfd;
  };
  // Each pair spells one word in two ways; the two Hangul syllables, for example, decompose into
  // six separate letters.
  const Case cases[] = {
      {"Latin acute", "fakt\u00fara", "faktu\u0301ra"},
      {"Cyrillic short i", "\u0439\u043e\u0433\u0443\u0440\u0442", "\u0438\u0306\u043e\u0433\u0443\u0440\u0442"},
      {"Hangul syllables", "\ud55c\uad6d", "\u1112\u1161\u11ab\u1100\u116e\u11a8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The same two ids are inserted for each case, so the rows of the case before must go first.
    exec(store(), "DELETE FROM notes");
    insert_note(store(), "composed", "personal", std::string(c.nfc) + " uno", "", "2025-01-01T00:00:00.000Z");
    insert_note(store(), "decomposed", "personal", std::string(c.nfd) + " due", "", "2025-01-02T00:00:00.000Z");
    for (const char* query : {c.nfc, c.nfd}) {
      // Both notes match either spelling, and the decomposed one is dated a day later, so it comes
      // first.
      EXPECT_THAT(ids(std::nullopt, query, false), ElementsAre("decomposed", "composed"));
    }
    // The second word occurs in one note only, which shows that a query in one form reaches the
    // note saved in the other.
    EXPECT_THAT(ids(std::nullopt, std::string(c.nfc) + " due", false), ElementsAre("decomposed"));
    EXPECT_THAT(ids(std::nullopt, std::string(c.nfd) + " uno", false), ElementsAre("composed"));
    auto stored = list_notes(store(), "personal", "", false);
    ASSERT_THAT(stored, Succeeds());
    // The list is newest first, so element 0 is the decomposed note; its title must not have been
    // normalized on the way in or out.
    EXPECT_EQ((*stored)[0].title, std::string(c.nfd) + " due");
  }
}

// A letter with a combining mark that has no precomposed form stays one word
// in the query as it does in the index, so the word finds itself.
TEST_F(NotesTest, SearchFindsWordsWithMarksThatHaveNoPrecomposedForm) {
  struct Case {
    const char* why;
    const char* word;
  };
  const Case cases[] = {
      {"Yoruba dot below and grave, acute", "\u1ecc\u0300y\u1ecd\u0301"},
      {"Lithuanian ogonek with tilde", "\u0105\u0303\u017euolas"},
      {"q with acute", "q\u0301uux"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    exec(store(), "DELETE FROM notes");
    insert_note(store(), "marked", "personal", std::string(c.word) + " uno", "", "2025-01-01T00:00:00.000Z");
    // Shares only "uno" with the marked note, so a query that lost its marked word would return
    // this note too.
    insert_note(store(), "other", "personal", "uno", "", "2025-01-02T00:00:00.000Z");
    EXPECT_THAT(ids(std::nullopt, c.word, false), ElementsAre("marked"));
    EXPECT_THAT(ids(std::nullopt, std::string(c.word) + " uno", false), ElementsAre("marked"));
  }
}

// Saving over a decomposed note takes its old words out of the index: the
// delete names the terms in the form they were indexed.
TEST_F(NotesTest, ResavingADecomposedNoteReplacesItsIndexedWords) {
  auto saved = save_note_request(store(), read_note_input({{"title", "\u0438\u0306\u043e\u0433\u0443\u0440\u0442"}}));
  ASSERT_THAT(saved, Succeeds());
  auto resaved = save_note_request(store(), read_note_input({{"id", saved->id}, {"revision", 1}, {"title", "kefir"}}));
  ASSERT_THAT(resaved, Succeeds());
  // The old title was saved decomposed and is looked up composed, so a term left in the index in
  // either form would show here.
  EXPECT_TRUE(ids(std::nullopt, "\u0439\u043e\u0433\u0443\u0440\u0442", false).empty());
  EXPECT_THAT(ids(std::nullopt, "kefir", false), ElementsAre(saved->id));
  // FTS5 treats an insert into the column named after the table as a command; this one fails if
  // the index is inconsistent.
  exec(store(), "INSERT INTO notes_fts(notes_fts) VALUES('integrity-check')");
}

TEST_F(NotesTest, SearchRanksTitleAboveLabelAboveBodyAndTiesNewestFirst) {
  // Same length of text everywhere, so only the column weights differ.
  insert_note(store(), "body", "personal", "uno due", "invoice tre", "2025-05-01T00:00:00.000Z", "quattro");
  insert_note(store(), "label", "personal", "uno due", "tre quattro", "2025-04-01T00:00:00.000Z", "invoice");
  insert_note(store(), "title", "personal", "invoice due", "tre quattro", "2025-01-01T00:00:00.000Z", "uno");
  EXPECT_THAT(ids(std::nullopt, "invoice", false), ElementsAre("title", "label", "body"));

  // Equal texts give equal ranks, so the date decides. The rows go in as old, new, mid, so
  // insertion order in either direction would fail.
  insert_note(store(), "tie-old", "personal", "same", "x", "2025-01-01T00:00:00.000Z");
  insert_note(store(), "tie-new", "personal", "same", "x", "2025-09-01T00:00:00.000Z");
  insert_note(store(), "tie-mid", "personal", "same", "x", "2025-05-01T00:00:00.000Z");
  EXPECT_THAT(ids(std::nullopt, "same", false), ElementsAre("tie-new", "tie-mid", "tie-old"));
}

TEST_F(NotesTest, SearchHonoursSpaceAndArchiveFilters) {
  const auto work = make_space("Lavoro");
  // One word is shared by all three notes, so the filters alone decide which are found.
  insert_note(store(), "p", "personal", "memo", "", "2025-01-01T00:00:00.000Z");
  insert_note(store(), "w", work, "memo", "", "2025-01-02T00:00:00.000Z");
  insert_note(store(), "a", "personal", "memo", "", "2025-01-03T00:00:00.000Z", "", 1);
  EXPECT_THAT(ids("personal", "memo", false), ElementsAre("p"));
  EXPECT_THAT(ids("personal", "memo", true), ElementsAre("a", "p"));
  EXPECT_THAT(ids(std::nullopt, "memo", false), ElementsAre("w", "p"));
}

// Typed syntax never reaches FTS5: each query searches its words and never
// fails with a syntax error.
TEST_F(NotesTest, QueriesWithFtsSyntaxSearchTheirWords) {
  insert_note(store(), "ops", "personal", "NOT a real OR", "near title body", "2025-01-01T00:00:00.000Z");
  insert_note(store(), "x", "personal", "unrelated", "", "2025-01-02T00:00:00.000Z");
  struct Case {
    const char* query;
    bool finds;
  };
  // Read as an operator, "real OR unrelated" would match both notes; read as three words it
  // matches neither, since "ops" lacks "unrelated" and "x" lacks "real". "NEAR(real title)" finds
  // "ops" because that note has all three words.
  const Case cases[] = {
      {"NOT OR", true},       {"\"real", true},         {"title:real", true}, {"(real", true},
      {"real*", true},        {"-real", true},          {"NEAR(real title)", true},
      {"real AND unrelated", false},                    {"body: x", false},
      {"^near", true},        {"real OR unrelated", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto found = list_notes(store(), std::nullopt, c.query, false);
    ASSERT_THAT(found, Succeeds());
    EXPECT_EQ(found->size(), c.finds ? 1u : 0u);
  }
}

TEST_F(NotesTest, OnlyTheFirst32TermsAreSearched) {
  std::string words;
  for (int i = 1; i <= 32; ++i) words += "w" + std::to_string(i) + " ";
  insert_note(store(), "n", "personal", "t", words, "2025-01-01T00:00:00.000Z");
  // The 33rd to 40th terms match nothing, yet the note is found.
  std::string query = words;
  // Together with the 32 words above this makes 40 terms; were the 33rd joined with AND as well,
  // the result would be empty.
  for (int i = 33; i <= 40; ++i) query += "missing" + std::to_string(i) + " ";
  EXPECT_THAT(ids(std::nullopt, query, false), ElementsAre("n"));
}

TEST_F(NotesTest, PunctuationOnlyAnswersEmptyWithoutTouchingTheDatabase) {
  insert_note(store(), "n", "personal", "t", "b", "2025-01-01T00:00:00.000Z");
  // Without the index a real search fails, so an empty answer below cannot
  // have come from the database.
  exec(store(), "DROP TABLE notes_fts");
  EXPECT_THAT(list_notes(store(), std::nullopt, "t", false), FailsWith("storage_error"));
  auto empty = list_notes(store(), std::nullopt, "?! -- \"\" (*)", false);
  ASSERT_THAT(empty, Succeeds());
  EXPECT_TRUE(empty->empty());
}

TEST_F(NotesTest, RowOfAnotherColumnTypeIsStorageError) {
  insert_note(store(), "n", "personal", "t", "b", "2025-01-01T00:00:00.000Z");
  // SQLite lets a column hold a value of another type: 'two' cannot be converted to an integer, so
  // it is stored as text, and reading the revision must fail.
  exec(store(), "UPDATE notes SET revision='two' WHERE id='n'");
  EXPECT_THAT(list_notes(store(), std::nullopt, "", false), FailsWith("storage_error"));
  // Revision is put back to an integer so that the blob in title is the one thing left to fail on.
  exec(store(), "UPDATE notes SET revision=2, title=x'00ff' WHERE id='n'");
  EXPECT_THAT(list_notes(store(), std::nullopt, "", false), FailsWith("storage_error"));
}

// ---- saving ----------------------------------------------------------------

TEST_F(NotesTest, SaveWithNearlyNoDataCreatesAnUntitledPersonalNote) {
  // A blank title trims to nothing and gets the default; an array, null and a plain text have no
  // members to read, so they behave like an empty request.
  for (const nlohmann::json& data : {nlohmann::json{{"title", "   "}}, nlohmann::json::array(), nlohmann::json(nullptr), nlohmann::json("text")}) {
    SCOPED_TRACE(data.dump());
    auto note = save_note_request(store(), read_note_input(data));
    ASSERT_THAT(note, Succeeds());
    EXPECT_EQ(note->id.size(), 64u);
    EXPECT_EQ(note->space_id, "personal");
    EXPECT_EQ(note->title, "Senza titolo");
    EXPECT_EQ(note->body, "");
    EXPECT_EQ(note->label, "");
    EXPECT_EQ(note->revision, 1);
    EXPECT_EQ(note->archived, 0);
    // The length of a timestamp such as 2025-01-01T00:00:00.000Z: 10 for the date, 1 for the T, 12
    // for the time with milliseconds and 1 for the Z.
    EXPECT_EQ(note->updated_at.size(), 24u);
    EXPECT_EQ(note->updated_at.back(), 'Z');
    EXPECT_EQ(scalar(store(), "SELECT COUNT(*) FROM notes WHERE id='" + note->id + "'"), 1);
  }
  // A new note has no previous state, so four creations leave no snapshot.
  EXPECT_EQ(scalar(store(), "SELECT COUNT(*) FROM versions"), 0);
}

TEST_F(NotesTest, SavingWithTheLoadedRevisionSnapshotsThePreviousState) {
  // Title and label are trimmed, while the body keeps its spaces and line feed exactly.
  auto first = save_note_request(store(), read_note_input(nlohmann::json{{"title", " Primo "}, {"body", "  corpo\n"}, {"label", " tag "}}));
  ASSERT_THAT(first, Succeeds());
  EXPECT_EQ(first->title, "Primo");
  EXPECT_EQ(first->body, "  corpo\n");
  EXPECT_EQ(first->label, "tag");

  // Body and label are left out on purpose: a save replaces the whole note, so a caller must send
  // every member it wants to keep.
  auto second = save_note_request(store(), read_note_input(nlohmann::json{{"id", first->id}, {"revision", 1}, {"title", "Secondo"}}));
  ASSERT_THAT(second, Succeeds());
  EXPECT_EQ(second->id, first->id);
  EXPECT_EQ(second->revision, 2);
  // Nothing but id and revision survives from the stored note.
  EXPECT_EQ(second->body, "");
  EXPECT_EQ(second->label, "");

  auto lock = store().lock();
  ASSERT_THAT(lock, Succeeds());
  // Reads the table directly: there must be one row, filed under the old revision 1, whose
  // snapshot is exactly the text form of the note as the first save answered it.
  auto stmt = lock->connection().prepare("SELECT note_id, revision, snapshot FROM versions");
  ASSERT_THAT(stmt, Succeeds());
  ASSERT_EQ(stmt->step().value(), true);
  EXPECT_EQ(stmt->text(0).value(), first->id);
  EXPECT_EQ(stmt->integer(1).value(), 1);
  EXPECT_EQ(stmt->text(2).value(), note_json_text(*first));
  // step answers false once the rows run out, so a second snapshot would be caught here.
  EXPECT_EQ(stmt->step().value(), false);
  auto stored = load_note(lock->connection(), first->id);
  ASSERT_THAT(stored, Succeeds());
  // What the save answered must equal what was stored, member for member.
  EXPECT_EQ(*stored, *second);
}

TEST_F(NotesTest, StaleOrMalformedRevisionIsAConflictAndChangesNothing) {
  auto note = save_note_request(store(), read_note_input(nlohmann::json{{"title", "a"}}));
  ASSERT_THAT(note, Succeeds());
  ASSERT_THAT(save_note_request(store(), read_note_input(nlohmann::json{{"id", note->id}, {"revision", 1}, {"title", "b"}})), Succeeds());
  // Counted after the two good saves, so the refused ones below can be shown to add no event.
  const auto events = scalar(store(), "SELECT COUNT(*) FROM note_events");

  // The stored revision is 2. The integers 1, 3 and -2 differ from it, while the other values are
  // read as absent even where they resemble 2; with a known id, an absent revision is a conflict
  // too and never an overwrite.
  const nlohmann::json bad_revisions[] = {1, 3, -2, "2", 2.0, true, nullptr, nlohmann::json::array({2})};
  for (const auto& revision : bad_revisions) {
    SCOPED_TRACE(revision.dump());
    auto saved = save_note_request(store(), read_note_input(nlohmann::json{{"id", note->id}, {"revision", revision}, {"title", "c"}}));
    ASSERT_THAT(saved, FailsWith("conflict"));
    EXPECT_EQ(saved.error().message,
              "La nota \u00e8 cambiata sul laptop. Conserva il tuo testo e rivedi entrambe le versioni.");
  }
  EXPECT_THAT(save_note_request(store(), read_note_input(nlohmann::json{{"id", note->id}, {"title", "c"}})), FailsWith("conflict"));

  // One note exists, so the query needs no id. Revision 2, title "b" and a single version all date
  // from the last good save.
  EXPECT_EQ(scalar(store(), "SELECT revision FROM notes"), 2);
  EXPECT_EQ(scalar(store(), "SELECT COUNT(*) FROM notes WHERE title='b'"), 1);
  EXPECT_EQ(scalar(store(), "SELECT COUNT(*) FROM versions"), 1);
  EXPECT_EQ(scalar(store(), "SELECT COUNT(*) FROM note_events"), events);
}

TEST_F(NotesTest, UnknownIdIsNotFoundAndANonTextIdCreatesANote) {
  auto missing = save_note_request(store(), read_note_input(nlohmann::json{{"id", "nope"}, {"revision", 1}}));
  ASSERT_THAT(missing, FailsWith("invalid_note"));
  EXPECT_EQ(missing.error().message, "Nota non trovata.");
  EXPECT_EQ(scalar(store(), "SELECT COUNT(*) FROM notes"), 0);

  // A numeric id is read as absent, which makes this a creation: the revision 7 is ignored and the
  // new note starts at 1.
  auto created = save_note_request(store(), read_note_input(nlohmann::json{{"id", 42}, {"revision", 7}}));
  ASSERT_THAT(created, Succeeds());
  EXPECT_EQ(created->revision, 1);
  EXPECT_NE(created->id, "42");
}

TEST_F(NotesTest, SaveTakesSpaceAndArchiveFromTheRequestOnly) {
  const auto work = make_space("Lavoro");
  auto note = save_note_request(store(), read_note_input(nlohmann::json{{"space_id", work}, {"archived", true}}));
  ASSERT_THAT(note, Succeeds());
  EXPECT_EQ(note->space_id, work);
  EXPECT_EQ(note->archived, 1);
  // Leaving both out moves the note back to "personal" and out of the archive.
  auto again = save_note_request(store(), read_note_input(nlohmann::json{{"id", note->id}, {"revision", 1}}));
  ASSERT_THAT(again, Succeeds());
  EXPECT_EQ(again->space_id, "personal");
  EXPECT_EQ(again->archived, 0);

  auto nowhere = save_note_request(store(), read_note_input(nlohmann::json{{"space_id", "nowhere"}}));
  ASSERT_THAT(nowhere, FailsWith("invalid_space"));
  EXPECT_EQ(nowhere.error().message, "Spazio non trovato.");
  // An empty text is a space id of its own, not the default.
  EXPECT_THAT(save_note_request(store(), read_note_input(nlohmann::json{{"space_id", ""}})), FailsWith("invalid_space"));
}

TEST_F(NotesTest, ArchivedIsOneOnlyForTrueOrTheInteger1) {
  // nlohmann::json keeps signed and unsigned integers as separate kinds, and a parsed 1 is
  // unsigned while one made from an int is signed, so both are tried. The text "1" and 1.0 are of
  // other kinds and store 0.
  const std::pair<nlohmann::json, std::int64_t> cases[] = {
      {true, 1}, {1, 1}, {nlohmann::json(std::uint64_t{1}), 1}, {false, 0}, {0, 0}, {"1", 0}, {1.0, 0}, {2, 0}, {-1, 0},
      {nullptr, 0}};
  for (const auto& [archived, stored] : cases) {
    SCOPED_TRACE(archived.dump());
    auto note = save_note_request(store(), read_note_input(nlohmann::json{{"archived", archived}}));
    ASSERT_THAT(note, Succeeds());
    EXPECT_EQ(note->archived, stored);
  }
}

TEST_F(NotesTest, LengthLimitsCountScalarValuesAfterTrimming) {
  // The count is in units, not bytes: 300 times "č" makes 600 bytes and 80 emoji make 320, and
  // both must still fit.
  auto repeat = [](std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
  };
  struct Case {
    const char* why;
    nlohmann::json data;
    bool ok;
  };
  // The body is not trimmed, so 1 + 99,999 + 1 characters make 100,001 and go over the limit,
  // while a title of 300 or a label of 80 loses its outer spaces before it is counted.
  const Case cases[] = {
      {"title of 300 two-byte characters", {{"title", repeat("č", 300)}}, true},
      {"title of 301", {{"title", repeat("č", 301)}}, false},
      {"title of 300 with surrounding spaces", {{"title", "  " + repeat("a", 300) + "\n "}}, true},
      {"body of 100,000", {{"body", repeat("b", 100'000)}}, true},
      {"body of 100,001", {{"body", repeat("b", 100'001)}}, false},
      {"body's surrounding spaces count", {{"body", " " + repeat("b", 99'999) + " "}}, false},
      {"label of 80 four-byte characters", {{"label", repeat("😀", 80)}}, true},
      {"label of 81", {{"label", repeat("l", 81)}}, false},
      {"label of 80 with surrounding spaces", {{"label", " " + repeat("l", 80) + " "}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto saved = save_note_request(store(), read_note_input(c.data));
    if (c.ok) {
      EXPECT_THAT(saved, Succeeds());
    } else {
      ASSERT_THAT(saved, FailsWith("invalid_input"));
      EXPECT_EQ(saved.error().message, "Titolo, testo o categoria troppo lunghi.");
    }
  }
  // The limit is checked before the note is looked up.
  EXPECT_THAT(save_note_request(store(), read_note_input(nlohmann::json{{"id", "missing"}, {"title", repeat("t", 301)}})),
              FailsWith("invalid_input"));
}

// save_note does not check the space itself, so the database refuses the row, where
// save_note_request answers invalid_space for the same input. It works on a connection from the
// caller, which takes the lock first and then opens the transaction.
TEST_F(NotesTest, SaveStepFailsOnAMissingSpaceThroughTheForeignKey) {
  auto lock = store().lock();
  ASSERT_THAT(lock, Succeeds());
  auto tx = sqlite::Transaction::begin(lock->connection(), sqlite::Transaction::Mode::immediate);
  ASSERT_THAT(tx, Succeeds());
  EXPECT_THAT(save_note(lock->connection(), read_note_input(nlohmann::json{{"space_id", "nowhere"}})), FailsWith("storage_error"));
}

TEST_F(NotesTest, ConcurrentSavesOfOneRevisionLetExactlyOneThrough) {
  auto note = save_note_request(store(), read_note_input(nlohmann::json{{"title", "shared"}}));
  ASSERT_THAT(note, Succeeds());
  // Counted from several threads at once, hence atomic.
  std::atomic<int> saved{0};
  std::atomic<int> conflicts{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The loop variable is captured by value because it changes while the threads run; the rest is
    // captured by reference and outlives them thanks to the join below.
    threads.emplace_back([&, i] {
      // All eight send revision 1. The first to get through raises the stored revision to 2, so
      // the other seven no longer match.
      auto result = save_note_request(store(), read_note_input(nlohmann::json{{"id", note->id}, {"revision", 1}, {"body", std::to_string(i)}}));
      if (result) {
        ++saved;
      } else if (result.error().code == "conflict") {
        ++conflicts;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(saved.load(), 1);
  EXPECT_EQ(conflicts.load(), 7);
  EXPECT_EQ(scalar(store(), "SELECT revision FROM notes"), 2);
  EXPECT_EQ(scalar(store(), "SELECT COUNT(*) FROM versions"), 1);
}

TEST_F(NotesTest, SaveWritesTheNoteFile) {
  auto note = save_note_request(store(), read_note_input(nlohmann::json{{"title", "Spesa"}, {"body", "latte\n\npane\n"}}));
  ASSERT_THAT(note, Succeeds());
  // The file is named after the generated id, and the blank line and final line feed of the body
  // reach it unchanged.
  EXPECT_EQ(tesmora::testing::read_file(folder() / "notes" / (note->id + ".md")), "# Spesa\n\nlatte\n\npane\n");
}

}  // namespace
}  // namespace tesmora::workspace
