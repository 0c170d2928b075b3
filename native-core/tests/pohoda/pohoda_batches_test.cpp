/*
 * Checks the life of a prepared Pohoda batch: prepare writes the XML into to-pohoda and records a
 * row with a room event, and reconcile later matches a response to that row by batch ID, company
 * and item IDs. A response can only be matched once prepare has stored its batch, and recorded
 * results then give way only to a newer response. Many outcomes are read back by SQL, which ties
 * the tests to column names and event keys. A response that does not fit gets an ordinary answer
 * text, while conflicts, a missing room and damaged data are errors.
 */
#include "core/sha256.hpp"
#include "workspace/pohoda/pohoda_batches.hpp"

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "pohoda/pohoda_local_fixture.hpp"
#include "workspace/pohoda/pohoda_local.hpp"

namespace tesmora::workspace::testing {
namespace {

namespace fs = std::filesystem;
using tesmora::testing::read_file;

// These texts come back as the value of a successful reconcile call, so a test has to compare the
// text to learn whether anything was stored. Of the six, kRecorded is the one that goes with a
// change.
constexpr std::string_view kNoBatch =
    "No prepared batch matches this response. Keep it as an original export or check its batch ID.";
constexpr std::string_view kOtherCompany =
    "This response does not prove the same company IČO. The prepared batch is still waiting.";
constexpr std::string_view kOtherItems =
    "The response does not cover exactly the prepared item IDs. The batch is still waiting.";
constexpr std::string_view kAlreadyRecorded = "This exact response is already recorded.";
constexpr std::string_view kNotNewer =
    "An older or conflicting response was left unchanged. Keep the latest recorded result and review both "
    "originals.";
constexpr std::string_view kRecorded = "Matched to the prepared batch. Results are recorded for each invoice.";

// Adds a configured folder and short calls for preparing and reconciling to the local fixture. The
// company 12345678 and the year 2026 are fixed in prepare, so a test varies the batch through its
// preview and bytes.
class PohodaBatchTest : public PohodaLocalTest {
 protected:
  void SetUp() override {
    // The base set-up has to run first, because configure_default works on the workspace it
    // creates.
    PohodaLocalTest::SetUp();
    root_ = configure_default();
  }

  Result<std::string> prepare(const PohodaPreview& preview, std::string_view bytes, std::string filename = "",
                              std::string_view room = "") {
    const std::string sha = sha256_hex(bytes);
    // The default name comes from the hash of the bytes, so two different originals get different
    // files. A refusal for a reused batch ID is then not hidden behind a filename conflict.
    if (filename.empty()) filename = sha.substr(0, 12) + "-batch.xml";
    return prepare_pohoda_batch(ws_->store(), platform::system_local_files(), room.empty() ? room_ : room, preview, sha,
                                filename, root_, "12345678", 2026, bytes);
  }
  Result<std::string> reconcile(const PohodaPreview& preview, std::string_view file, std::uint64_t modified_ms) {
    // Only the hash of the file text is passed on and the text is never parsed here. Any distinct
    // string can therefore stand for a distinct response, while the preview carries the content.
    return reconcile_pohoda_response(ws_->store(), room_, preview, sha256_hex(file), modified_ms);
  }
  nlohmann::json results(std::string_view batch_id) {
    return nlohmann::json::parse(text("SELECT results FROM pohoda_local_batches WHERE batch_id='" + std::string(batch_id) + "'"));
  }
  std::int64_t events(std::string_view key_prefix) {
    // LIKE matches by prefix, and the colon matters: pohoda-local: counts response events but not
    // those whose key starts with pohoda-local-prepared:. A % or _ in the prefix would act as a
    // wildcard.
    return count("SELECT count(*) FROM tavrimeno_room_events WHERE event_key LIKE '" + std::string(key_prefix) +
                 "%'");
  }

  fs::path root_;
};

TEST_F(PohodaBatchTest, PreparingRecordsTheBatchOnceAndWritesItsFile) {
  const auto preview = request_preview("B-1", 3);
  auto name = prepare(preview, "<pack 1/>", "abc-first.xml");
  ASSERT_THAT(name, Succeeds());
  EXPECT_EQ(*name, "abc-first.xml");
  EXPECT_EQ(read_file(root_ / "to-pohoda" / "abc-first.xml"), "<pack 1/>");
  EXPECT_EQ(text("SELECT items FROM pohoda_local_batches"),
            R"([{"date":"2026-01-15","document":"FV-1","id":"1","issues":[],"status":"preview"},)"
            R"({"date":"2026-01-15","document":"FV-2","id":"2","issues":[],"status":"preview"},)"
            R"({"date":"2026-01-15","document":"FV-3","id":"3","issues":[],"status":"preview"}])");
  // The columns are joined without separators. A fresh batch has results [], an empty receipt hash
  // and receipt time 0, followed by 12345678, 2026 and the hash of the original, which gives
  // []0123456782026 and then the hash.
  EXPECT_EQ(text("SELECT results||receipt_hash||receipt_modified||company_ico||accounting_year||sha256 "
                 "FROM pohoda_local_batches"),
            "[]012345678" "2026" + sha256_hex("<pack 1/>"));
  auto listed = dispatch("tavrimeno/state");
  ASSERT_THAT(listed, Succeeds());
  const nlohmann::json& event = (*listed)["events"][0];
  EXPECT_EQ(event["body"],
            "Prepared 3 invoice items in to-pohoda. Open the intended company and year in Pohoda, process this one "
            "XML file, then bring its response back. Accounting import is still unconfirmed.");
  EXPECT_EQ(event["document"], "B-1");
  EXPECT_EQ(event["level"], "info");
  EXPECT_EQ(event["detail"],
            (nlohmann::json{{"accounting_import_confirmed", false}, {"batch_id", "B-1"}, {"source", "local_preparation"}}));
  // The key is built from the hash of the original and not from the batch ID, so it stays the same
  // when the same bytes are prepared again.
  EXPECT_EQ(text("SELECT event_key FROM tavrimeno_room_events"), "pohoda-local-prepared:" + sha256_hex("<pack 1/>"));

  // The same original again answers the stored name and writes nothing.
  auto again = prepare(preview, "<pack 1/>", "abc-second.xml");
  ASSERT_THAT(again, Succeeds());
  EXPECT_EQ(*again, "abc-first.xml");
  EXPECT_FALSE(fs::exists(root_ / "to-pohoda" / "abc-second.xml"));
  EXPECT_EQ(count("SELECT count(*) FROM pohoda_local_batches"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM tavrimeno_room_events"), 1);

  // Another original with the batch id is refused.
  auto other = prepare(preview, "<pack 2/>");
  // The bytes differ and so does the derived filename, which leaves the batch ID as the only thing
  // that can clash.
  ASSERT_THAT(other, FailsWith("pohoda_batch_conflict"));
  EXPECT_EQ(other.error().message,
            "This batch ID already belongs to a different original. Reconcile it before preparing new XML.");
  EXPECT_EQ(count("SELECT count(*) FROM pohoda_local_batches"), 1);
}

TEST_F(PohodaBatchTest, AFailedEventRollsBackTheRowButKeepsTheFile) {
  // The rooms are copied aside before they are deleted so that the same room can be put back for
  // the retry below. Without its room the event cannot be written, which makes the last part of
  // the preparation fail.
  exec(ws_->store(), "CREATE TEMP TABLE saved AS SELECT * FROM tavrimeno_rooms; DELETE FROM tavrimeno_rooms");
  const auto preview = request_preview("B-1", 2);
  EXPECT_THAT(prepare(preview, "<pack/>", "f.xml"), FailsWith("sync_room_missing"));
  EXPECT_EQ(count("SELECT count(*) FROM pohoda_local_batches"), 0);
  // A database rollback does not reach the file system, so the file outlives the failed call. A
  // maintainer must keep the retry working with that leftover.
  EXPECT_EQ(read_file(root_ / "to-pohoda" / "f.xml"), "<pack/>");

  exec(ws_->store(), "INSERT INTO tavrimeno_rooms SELECT * FROM saved");
  // The retry finds f.xml already there with the same bytes and accepts it, so the row and its
  // event are now written once.
  EXPECT_THAT(prepare(preview, "<pack/>", "f.xml"), Succeeds());
  EXPECT_EQ(count("SELECT count(*) FROM pohoda_local_batches"), 1);
  EXPECT_EQ(events("pohoda-local-prepared:"), 1);
}

TEST_F(PohodaBatchTest, AFileOfThatNameWithOtherBytesStopsThePreparation) {
  // The file is planted before the call and no batch exists, so the conflict comes from the bytes
  // on disk alone. The checks below require that neither the row nor the planted file is touched.
  tesmora::testing::write_file(root_ / "to-pohoda" / "f.xml", "<someone else/>");
  EXPECT_THAT(prepare(request_preview("B-1", 1), "<pack/>", "f.xml"), FailsWith("pohoda_file_conflict"));
  EXPECT_EQ(count("SELECT count(*) FROM pohoda_local_batches"), 0);
  EXPECT_EQ(read_file(root_ / "to-pohoda" / "f.xml"), "<someone else/>");
}

TEST_F(PohodaBatchTest, ResponsesThatDoNotProveTheBatchChangeNothing) {
  ASSERT_THAT(prepare(request_preview("B-1", 10), "<pack/>"), Succeeds());
  auto with_foreign = ids_up_to(10);
  // Replacing the fifth ID keeps the number of items at ten, so comparing counts alone would let
  // this response through.
  with_foreign[4] = "99";
  auto eleven = ids_up_to(11);
  struct Case {
    const char* why;
    PohodaPreview response;
    std::string_view answer;
  };
  const Case cases[] = {
      {"no such batch", response_preview("B-2", ids_up_to(10)), kNoBatch},
      {"other IČO", response_preview("B-1", ids_up_to(10), "87654321"), kOtherCompany},
      {"no IČO", response_preview("B-1", ids_up_to(10), ""), kOtherCompany},
      {"9 of 10", response_preview("B-1", ids_up_to(9)), kOtherItems},
      {"10 and one more", response_preview("B-1", eleven), kOtherItems},
      {"a foreign id", response_preview("B-1", with_foreign), kOtherItems},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The reason text doubles as the file content, which gives each case its own hash. The time 5
    // is newer than the initial 0, so no case can be turned away as already recorded or too old.
    auto answer = reconcile(c.response, c.why, 5);
    ASSERT_THAT(answer, Succeeds());
    EXPECT_EQ(*answer, c.answer);
  }
  EXPECT_EQ(results("B-1"), nlohmann::json::array());
  EXPECT_EQ(events("pohoda-local:"), 0);
}

TEST_F(PohodaBatchTest, OnlyAStrictlyNewerResponseReplacesTheResults) {
  ASSERT_THAT(prepare(request_preview("B-1", 2), "<pack/>"), Succeeds());
  // Response items name only ids; results carry the prepared numbers. The
  // response's order is kept.
  const auto first = response_preview("B-1", {"2", "1"}, "12345678", {"warning", "ok"});
  // Time 0 equals the initial receipt time and is still accepted, because no response has been
  // recorded yet. The rule of being strictly newer starts with the second one.
  ASSERT_EQ(*reconcile(first, "<first/>", 0), kRecorded);
  EXPECT_EQ(results("B-1"), nlohmann::json::parse(R"([{"document":"FV-2","id":"2","message":"Chyba 2","status":"warning"},
                                            {"document":"FV-1","id":"1","message":"","status":"ok"}])"));
  EXPECT_EQ(text("SELECT receipt_hash FROM pohoda_local_batches"), sha256_hex("<first/>"));
  const std::string batch_key = sha256_hex("B-1");
  // An event key joins the hashes of the batch ID, the response and the item ID. Each item of each
  // response thus has its own event, and a test can find one by prefix or by ending.
  const std::string warning_key = "pohoda-local:" + batch_key + ":" + sha256_hex("<first/>") + ":" + sha256_hex("2");
  EXPECT_EQ(text("SELECT level||'|'||document||'|'||body FROM tavrimeno_room_events WHERE event_key='" + warning_key +
                 "'"),
            "error|FV-2|Invoice FV-2: Pohoda returned a warning; check the created document. Chyba 2");
  EXPECT_EQ(nlohmann::json::parse(text("SELECT detail FROM tavrimeno_room_events WHERE event_key='" + warning_key + "'")),
            (nlohmann::json{{"accounting_year_source", "configured local context"},
                            {"batch_id", "B-1"},
                            {"item_id", "2"},
                            {"last_error", "Chyba 2"},
                            {"response_sha256", sha256_hex("<first/>")},
                            {"source", "local_xml_response"},
                            {"status", "warning"}}));
  // The key ends with the item hash, and a single response is recorded so far, so the pattern
  // finds one row. The body ends in a space because this item has an empty message.
  EXPECT_EQ(text("SELECT level||'|'||body FROM tavrimeno_room_events WHERE event_key LIKE '%" + sha256_hex("1") + "'"),
            "success|Invoice FV-1: Pohoda reported success in the local XML response. ");
  EXPECT_EQ(events("pohoda-local:"), 2);

  // The same hash is recognised before the times are compared; otherwise the equal time 0 would
  // give the answer for a response that is not newer.
  EXPECT_EQ(*reconcile(first, "<first/>", 0), kAlreadyRecorded);
  const auto second = response_preview("B-1", {"1", "2"}, "12345678", {"ok", "error"});
  // A different response with the same time 0 is refused, since a tie does not show which of the
  // two is later.
  EXPECT_EQ(*reconcile(second, "<second/>", 0), kNotNewer);
  EXPECT_EQ(events("pohoda-local:"), 2);

  // 1000 is greater than the stored 0, so this response replaces the results. After that both 1000
  // and 999 are refused, one as a tie and one as older.
  ASSERT_EQ(*reconcile(second, "<second/>", 1000), kRecorded);
  EXPECT_EQ(*reconcile(first, "<third/>", 1000), kNotNewer);
  EXPECT_EQ(*reconcile(first, "<third/>", 999), kNotNewer);
  // The second response lists item 1 before item 2, so index 1 is item 2 with its new status. In
  // the first response that place held item 1.
  EXPECT_EQ(results("B-1")[1]["status"], "error");
  EXPECT_EQ(count("SELECT receipt_modified FROM pohoda_local_batches"), 1000);
  EXPECT_EQ(events("pohoda-local:" + batch_key + ":" + sha256_hex("<second/>")), 2);
  EXPECT_EQ(text("SELECT body FROM tavrimeno_room_events WHERE event_key LIKE '%" + sha256_hex("<second/>") + ":" +
                 sha256_hex("2") + "'"),
            "Invoice FV-2: Pohoda reported an error in the local XML response. Chyba 2");
}

TEST_F(PohodaBatchTest, AnUnknownStatusNeedsReview) {
  ASSERT_THAT(prepare(request_preview("B-1", 1), "<pack/>"), Succeeds());
  // An unknown status is still recorded as a result, but its event has the level error and its
  // body claims no success.
  ASSERT_EQ(*reconcile(response_preview("B-1", {"1"}, "12345678", {"unknown"}), "<r/>", 7), kRecorded);
  EXPECT_EQ(text("SELECT level||'|'||body FROM tavrimeno_room_events WHERE event_key LIKE 'pohoda-local:%'"),
            "error|Invoice FV-1: the local response needs review; success is not established. Chyba 1");
}

TEST_F(PohodaBatchTest, AFailedEventKeepsNothingOfTheResponse) {
  ASSERT_THAT(prepare(request_preview("B-1", 2), "<pack/>"), Succeeds());
  // The room disappears after the batch was prepared, so the failure falls on the response events.
  // Results and receipt hash must roll back together: a hash left behind would mark the response
  // as recorded although its results are missing.
  exec(ws_->store(), "DELETE FROM tavrimeno_rooms");
  EXPECT_THAT(reconcile(response_preview("B-1", ids_up_to(2)), "<r/>", 7), FailsWith("sync_room_missing"));
  EXPECT_EQ(results("B-1"), nlohmann::json::array());
  EXPECT_EQ(text("SELECT receipt_hash FROM pohoda_local_batches"), "");
  EXPECT_EQ(events("pohoda-local:"), 0);
}

TEST_F(PohodaBatchTest, DamagedItemsAreListedEmptyAndCannotBeMatched) {
  ASSERT_THAT(prepare(request_preview("B-1", 2), "<pack/>"), Succeeds());
  // The items text is cut off and is no valid JSON, while the results are valid JSON but an object
  // where an array is expected. The listing shows both as empty arrays, so one damaged row does
  // not break the whole state.
  exec(ws_->store(), "UPDATE pohoda_local_batches SET items='[{\"id\":', results='{}'");
  auto state = dispatch("tavrimeno/pohoda/local/state");
  ASSERT_THAT(state, Succeeds());
  EXPECT_EQ((*state)["batches"][0]["items"], nlohmann::json::array());
  EXPECT_EQ((*state)["batches"][0]["results"], nlohmann::json::array());
  EXPECT_EQ((*state)["summary"]["total"], 0);
  // Matching is stricter than listing: without readable items there is nothing to compare the IDs
  // with, so the call fails instead of giving an answer text.
  EXPECT_THAT(reconcile(response_preview("B-1", ids_up_to(2)), "<r/>", 7), FailsWith("invalid_data"));
}

TEST_F(PohodaBatchTest, APreparedBatchLocksTheFolderCompanyAndYear) {
  // Before any batch every change is allowed.
  ASSERT_THAT(configure(nlohmann::json{{"use_default", true}, {"accounting_year", 2025}}), Succeeds());
  ASSERT_THAT(configure(nlohmann::json{{"use_default", true}, {"accounting_year", 2026}}), Succeeds());
  ASSERT_THAT(prepare(request_preview("B-1", 1), "<pack/>"), Succeeds());
  const auto other_root = dir_.path() / "other";
  fs::create_directory(other_root);
  // Each entry alters one part of the stored context: year, company or folder. Clearing the
  // company counts as a change too.
  const nlohmann::json changes[] = {
      {{"use_default", true}, {"accounting_year", 2025}},
      {{"use_default", true}, {"company_ico", "87654321"}},
      {{"use_default", true}, {"company_ico", ""}},
      {{"root", other_root.string()}},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.dump());
    auto refused = configure(change);
    ASSERT_THAT(refused, FailsWith("pohoda_context_locked"));
    EXPECT_EQ(refused.error().message,
              "Keep this company, year and folder with its prepared batches. Use a separate workspace for another "
              "context.");
  }
  // Leaving out company and year keeps the stored values, so this is no change and passes the
  // lock.
  EXPECT_THAT(configure(nlohmann::json{{"use_default", true}}), Succeeds());
  auto same = configure(nlohmann::json{{"root", root_.string() + "/"}, {"company_ico", "12345678"}, {"accounting_year", 2026}});
  ASSERT_THAT(same, Succeeds());
  EXPECT_EQ((*same)["context_locked"], true);
  // The folder was sent with a trailing slash and accepted as the same one, but the stored text
  // keeps its earlier form.
  EXPECT_EQ(text("SELECT root FROM pohoda_local_config"), root_.string());

  // Another context check directly: the stored root with a trailing "/" is the same folder.
  const PohodaLocalConfig stored{root_, "12345678", 2026};
  EXPECT_THAT(check_pohoda_context_lock(ws_->store(), room_, stored, root_ / "", "12345678", 2026), Succeeds());
  // Without a stored configuration there is nothing to hold on to, so even a room with a batch
  // passes. The next call differs from the stored context in folder, company and year and passes
  // because that room has no batch.
  EXPECT_THAT(check_pohoda_context_lock(ws_->store(), room_, std::nullopt, other_root, "", 0), Succeeds());
  EXPECT_THAT(check_pohoda_context_lock(ws_->store(), "another-room", stored, other_root, "", 0), Succeeds());
}

}  // namespace
}  // namespace tesmora::workspace::testing
