/*
 * Saves receipts for shared notes and lists them back. A save is refused for a bad target, word
 * count or note, each with its own message, and a refused save writes no row, which the row counts
 * confirm. The list adds the title and space of the note to each receipt.
 */
#include "workspace/notes/share_receipts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "device_fixture.hpp"
#include "support/matchers.hpp"

namespace tesmora::workspace {
namespace {

using testing::exec;
using testing::insert_note;

class ShareReceiptsTest : public testing::DeviceStoreTest {
 protected:
  void SetUp() override {
    // The base class has to set up first, because insert_note needs its store.
    DeviceStoreTest::SetUp();
    insert_note(store(), "n1", "personal", "Spesa", "latte", "2026-01-01T00:00:00.000Z");
  }
  // The defaults are an accepted destination and scope, so a test varies just the field it is
  // about. The note n1 is the one made in SetUp.
  static nlohmann::json receipt(nlohmann::json words, std::string_view destination = "clipboard", std::string_view scope = "all") {
    return {{"note_id", "n1"}, {"destination", destination}, {"scope", scope}, {"words", std::move(words)}};
  }
};

TEST_F(ShareReceiptsTest, WordCountsFromZeroToOneHundredThousand) {
  struct Case {
    const char* why;
    nlohmann::json words;
    bool accepted;
  };
  // A JSON number can be held as signed, unsigned or float. The parsed 100000 is unsigned and the
  // literal signed, and both have to pass; 10.0 is a float and is refused although it is whole.
  // The huge value, 2^64 - 1, does not fit a signed 64-bit integer.
  const Case cases[] = {
      {"upper limit", 100000, true},
      {"upper limit read as unsigned", nlohmann::json::parse("100000"), true},
      {"zero", 0, true},
      {"one over", 100001, false},
      {"negative", -1, false},
      {"fraction", 2.5, false},
      {"whole float", 10.0, false},
      {"text", "10", false},
      {"boolean", true, false},
      {"null", nullptr, false},
      {"huge unsigned", nlohmann::json::parse("18446744073709551615"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto saved = save_share_receipt(store(), receipt(c.words));
    if (c.accepted) {
      ASSERT_THAT(saved, Succeeds());
      EXPECT_EQ((*saved)["words"], c.words);
      continue;
    }
    ASSERT_THAT(saved, FailsWith("invalid_input"));
    EXPECT_EQ(saved.error().message, "Conteggio parole non valido.");
  }
  // A missing count is refused like a wrong one.
  EXPECT_THAT(save_share_receipt(store(), {{"note_id", "n1"}, {"destination", "file"}, {"scope", "all"}}),
              FailsWith("invalid_input"));
  // Just the three accepted cases, 100000 twice and 0, left a row.
  EXPECT_EQ(count("share_receipts"), 3);
}

TEST_F(ShareReceiptsTest, DestinationAndScopeAreExactTexts) {
  struct Case {
    nlohmann::json data;
    const char* code;
    const char* message;
  };
  // Upper and lower case matter in both texts. The note is reported as missing once the target is
  // valid, and a numeric note id counts as not found, not as bad input.
  const Case cases[] = {
      {receipt(5, "File"), "invalid_input", "Destinazione o contenuto non validi."},
      {receipt(5, "file", "All"), "invalid_input", "Destinazione o contenuto non validi."},
      {receipt(5, "print"), "invalid_input", "Destinazione o contenuto non validi."},
      {{{"note_id", "n1"}, {"scope", "all"}, {"words", 5}}, "invalid_input", "Destinazione o contenuto non validi."},
      // The target is checked before the word count.
      {receipt(-1, "File"), "invalid_input", "Destinazione o contenuto non validi."},
      {{{"note_id", "missing"}, {"destination", "file"}, {"scope", "selection"}, {"words", 5}},
       "invalid_note",
       "Nota non trovata."},
      {{{"note_id", 7}, {"destination", "file"}, {"scope", "selection"}, {"words", 5}},
       "invalid_note",
       "Nota non trovata."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data.dump());
    auto saved = save_share_receipt(store(), c.data);
    ASSERT_THAT(saved, FailsWith(c.code));
    EXPECT_EQ(saved.error().message, c.message);
  }
  EXPECT_EQ(count("share_receipts"), 0);

  auto saved = save_share_receipt(store(), receipt(12, "file", "selection"));
  ASSERT_THAT(saved, Succeeds());
  EXPECT_EQ(saved->size(), 6u);
  EXPECT_EQ((*saved)["destination"], "file");
  EXPECT_EQ((*saved)["scope"], "selection");
  EXPECT_EQ((*saved)["note_id"], "n1");
  EXPECT_EQ((*saved)["id"].get<std::string>().size(), 64u);
}

TEST_F(ShareReceiptsTest, ListIsNewestFirstAndLaterInsertedFirstAmongEqualTimes) {
  insert_note(store(), "n2", "personal", "Lavoro", "b", "2026-01-01T00:00:00.000Z");
  // Written directly to choose the times, with a and c sharing one. The latest is b; c was
  // inserted after a and so comes before it.
  exec(store(),
       "INSERT INTO share_receipts VALUES"
       "('a','n1','file','all',1,'2026-02-01T00:00:00.000Z'),"
       "('b','n2','clipboard','selection',2,'2026-03-01T00:00:00.000Z'),"
       "('c','n2','file','all',3,'2026-02-01T00:00:00.000Z')");
  auto receipts = list_share_receipts(store());
  ASSERT_THAT(receipts, Succeeds());
  std::vector<std::string> ids;
  for (const auto& r : *receipts) ids.push_back(r["id"]);
  EXPECT_THAT(ids, ::testing::ElementsAre("b", "c", "a"));
  // The title and the space are not in the inserted row; they come from the note n1.
  EXPECT_EQ((*receipts)[2], (nlohmann::json{{"created_at", "2026-02-01T00:00:00.000Z"},
                                            {"destination", "file"},
                                            {"id", "a"},
                                            {"note_id", "n1"},
                                            {"note_title", "Spesa"},
                                            {"scope", "all"},
                                            {"space_id", "personal"},
                                            {"words", 1}}));
}

}  // namespace
}  // namespace tesmora::workspace
