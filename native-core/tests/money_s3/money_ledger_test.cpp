/*
 * Checks the ledger that keeps an import or export from running twice, by calling its functions on
 * a workspace store and then reading the tables they wrote. An operation is begun under an id and
 * a fingerprint, may be marked prepared, and is then completed. A successful begin gives an empty
 * value when the caller may go on, or the stored JSON when there is a result to replay. Operations
 * and previews share tavrimeno_room_operations, while import and export outcomes become rows in
 * tavrimeno_room_events. Some tests change the database by direct SQL to force damaged rows or a
 * failing insert.
 */
#include "core/sha256.hpp"
#include "workspace/money_s3/money_ledger.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "money_fixture.hpp"

namespace tesmora::workspace::testing {
namespace {

class MoneyLedgerTest : public MoneyFolderTest {
 protected:
  // Joins the three columns into one string, so a single comparison checks the whole state of an
  // operation. A failed query and a missing row both give "", which lets a test assert that
  // nothing was written.
  std::string row(std::string_view operation_id) {
    auto lock = ws_->store().lock();
    auto found = sqlite::query_row(lock->connection(),
                                   "SELECT fingerprint||'|'||status||'|'||result FROM tavrimeno_room_operations "
                                   "WHERE room_id=? AND operation_id=?",
                                   room_, operation_id);
    if (!found || !*found) return "";
    return (*found)->text(0).value();
  }
};

const std::string kOperation = "op-0123456789abcdef";

// Follows one id through its states: a first begin, a repeat while pending, a prepared result, a
// completed result and finally a damaged one.
TEST_F(MoneyLedgerTest, BeginRecordsPendingThenRefusesOrReplays) {
  auto first = begin_money_operation(ws_->store(), room_, kOperation, "fp-1");
  ASSERT_THAT(first, Succeeds());
  // Success with an empty optional is the go-ahead. The row is already pending with result {} at
  // this point, so an interruption after it still leaves a trace.
  EXPECT_FALSE(first->has_value());
  EXPECT_EQ(row(kOperation), "fp-1|pending|{}");

  // The same request again while the row is pending may already have taken effect, so it is
  // refused instead of being given a second go-ahead.
  auto again = begin_money_operation(ws_->store(), room_, kOperation, "fp-1");
  ASSERT_THAT(again, FailsWith("outcome_unknown"));
  EXPECT_EQ(again.error().message,
            "This operation needs reconciliation in Tavrimeno. It will not be submitted again automatically.");
  // The fingerprint is compared before the status: the row is still pending here, yet fp-2 gets
  // operation_conflict and not outcome_unknown.
  auto other = begin_money_operation(ws_->store(), room_, kOperation, "fp-2");
  ASSERT_THAT(other, FailsWith("operation_conflict"));
  EXPECT_EQ(other.error().message, "This operation belongs to another selection.");

  // Once a prepared result is stored, the same begin no longer fails but hands that JSON back, so
  // the caller can pick up from it.
  const nlohmann::json prepared{{"_prepared", true}, {"file", "a.xml"}};
  ASSERT_THAT(mark_money_operation_prepared(ws_->store(), room_, kOperation, prepared), Succeeds());
  EXPECT_EQ(begin_money_operation(ws_->store(), room_, kOperation, "fp-1").value(), prepared);
  const nlohmann::json result{{"documents", nlohmann::json::array({"d1"})}, {"imported", 1}};
  ASSERT_THAT(complete_money_operation(ws_->store(), room_, kOperation, result), Succeeds());
  // The result is stored as compact JSON with its keys in sorted order, which is what
  // nlohmann::json writes for its default object type.
  EXPECT_EQ(row(kOperation), R"(fp-1|complete|{"documents":["d1"],"imported":1})");
  EXPECT_EQ(begin_money_operation(ws_->store(), room_, kOperation, "fp-1").value(), result);
  EXPECT_THAT(begin_money_operation(ws_->store(), room_, kOperation, "fp-2"), FailsWith("operation_conflict"));

  // A stored result that no longer parses must surface as invalid_data. An empty value here would
  // tell the caller to run a completed operation again.
  exec(ws_->store(), "UPDATE tavrimeno_room_operations SET result='{broken' WHERE operation_id='" + kOperation + "'");
  EXPECT_THAT(begin_money_operation(ws_->store(), room_, kOperation, "fp-1"), FailsWith("invalid_data"));
}

// Here the fingerprint guards the selection across ids: a pending row blocks an import of the same
// selection begun under a new id.
TEST_F(MoneyLedgerTest, PendingImportsBlockTheSameSelectionUnderAnotherId) {
  ASSERT_THAT(begin_money_operation(ws_->store(), room_, kOperation, "fp"), Succeeds());
  // The id passed last is left out of the search, so an operation does not count as its own rival.
  // The next two lines change the id and then the fingerprint to show that both matter.
  EXPECT_EQ(pending_money_operation_exists(ws_->store(), room_, "fp", kOperation).value(), false);
  EXPECT_EQ(pending_money_operation_exists(ws_->store(), room_, "fp", "op-another-id-0000").value(), true);
  EXPECT_EQ(pending_money_operation_exists(ws_->store(), room_, "fp-other", "op-another-id-0000").value(), false);
  auto blocked = begin_money_import(ws_->store(), room_, "op-another-id-0000", "fp");
  ASSERT_THAT(blocked, FailsWith("outcome_unknown"));
  EXPECT_EQ(blocked.error().message,
            "This original has an uncertain import. Reconcile its recorded result in Tavrimeno before creating "
            "another operation.");
  // The refused import leaves no row of its own. Otherwise the retry with this id further down
  // would meet its own pending row.
  EXPECT_EQ(row("op-another-id-0000"), "");
  ASSERT_THAT(complete_money_operation(ws_->store(), room_, kOperation, nlohmann::json::object()), Succeeds());
  EXPECT_THAT(begin_money_import(ws_->store(), room_, "op-another-id-0000", "fp"), Succeeds());
}

// Races eight threads through begin, once on a shared id and once on eight ids with a shared
// fingerprint. Checking for a row and inserting it must act as one step, or two callers could both
// be told to proceed.
TEST_F(MoneyLedgerTest, ConcurrentBeginsLetExactlyOneProceed) {
  struct Case {
    const char* why;
    bool import;
    bool same_id;
  };
  for (const Case& c : {Case{"one id, eight callers", false, true}, Case{"eight ids of one import", true, false}}) {
    SCOPED_TRACE(c.why);
    // The case's text is part of the fingerprint, so the rows of the first case neither block the
    // second nor enter its count.
    const std::string fingerprint = std::string("fp-") + c.why;
    std::atomic<int> proceeded{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        // The first case gives all threads op-same-000000000e; the second gives them
        // op-import-1000000i up to op-import-1000007i.
        const std::string id = c.same_id ? "op-same-000000000" + std::string(c.import ? "i" : "e")
                                         : "op-import-" + std::to_string(1000000 + i) + (c.import ? "i" : "e");
        auto begun = c.import ? begin_money_import(ws_->store(), room_, id, fingerprint)
                              : begin_money_operation(ws_->store(), room_, id, fingerprint);
        // An outcome of another kind, such as a storage error, raises neither counter, so the
        // totals of 1 and 7 also prove that no thread failed differently.
        if (begun && !begun->has_value()) ++proceeded;
        if (!begun && begun.error().code == "outcome_unknown") ++refused;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(proceeded.load(), 1);
    EXPECT_EQ(refused.load(), 7);
    EXPECT_EQ(count("SELECT count(*) FROM tavrimeno_room_operations WHERE fingerprint='" + fingerprint + "'"), 1);
  }
}

// A preview is stored under a key together with its source. A second save under that key replaces
// the first, and a load succeeds only while the source still matches.
TEST_F(MoneyLedgerTest, PreviewsAreKeptOncePerOriginalAndMustMatchItsContent) {
  const std::string key = "money-preview:folder:" + sha256_hex("a.xml");
  const nlohmann::json source{{"name", "a.xml"}, {"sha256", "aaa"}, {"size", 3}, {"source", "laptop_folder"}};
  EXPECT_THAT(load_money_preview(ws_->store(), room_, key, source), FailsWith("preview_required"));
  ASSERT_THAT(save_money_preview(ws_->store(), room_, key, source, nlohmann::json{{"documents", 1}}), Succeeds());
  ASSERT_THAT(save_money_preview(ws_->store(), room_, key, source, nlohmann::json{{"documents", 2}}), Succeeds());
  EXPECT_EQ(count("SELECT count(*) FROM tavrimeno_room_operations"), 1);
  EXPECT_EQ(load_money_preview(ws_->store(), room_, key, source).value(), (nlohmann::json{{"documents", 2}}));

  // Only the content hash differs, with name and size unchanged, and that is enough to make the
  // stored preview stale.
  nlohmann::json changed = source;
  changed["sha256"] = "bbb";
  auto stale = load_money_preview(ws_->store(), room_, key, changed);
  ASSERT_THAT(stale, FailsWith("source_changed"));
  EXPECT_EQ(stale.error().message, "Preview the current original before importing.");
  // A preview key is never an operation: beginning it finds no pending row.
  EXPECT_EQ(pending_money_operation_exists(ws_->store(), room_, "aaa", "x").value(), false);

  // No WHERE clause is needed because the preview is the only row, as the count above showed.
  exec(ws_->store(), "UPDATE tavrimeno_room_operations SET result='nope'");
  EXPECT_THAT(load_money_preview(ws_->store(), room_, key, source), FailsWith("invalid_data"));
}

// Pins the exact text that is hashed. Fingerprints are stored with operations, so a change in
// spacing, escaping or field order would keep earlier rows from matching the same selection.
TEST(MoneyLedgerFingerprint, GoldenValuesOfTheCompactSelection) {
  // The compact texts are written out by hand: only " and \ are escaped
  // with a backslash, tab as \t, U+0001 as \u0001, and non-ASCII as UTF-8.
  const std::string company = "c\"1\\";
  const nlohmann::json sha = "ab\t\x01\xc5\xbe";
  EXPECT_EQ(money_import_fingerprint(company, 2026, sha, nlohmann::json::array({"d-2", "d-1"})),
            sha256_hex("[\"money-import\",\"c\\\"1\\\\\",2026,\"ab\\t\\u0001\xc5\xbe\",[\"d-2\",\"d-1\"]]"));
  // Document order is part of the fingerprint: the same two ids in reverse count as another
  // selection.
  EXPECT_NE(money_import_fingerprint(company, 2026, sha, nlohmann::json::array({"d-1", "d-2"})),
            money_import_fingerprint(company, 2026, sha, nlohmann::json::array({"d-2", "d-1"})));
  EXPECT_EQ(money_export_fingerprint("c1", 2026, "2026-01-01", "2026-01-31", "/home/ana/Money", true),
            sha256_hex(R"(["money-export","c1",2026,"2026-01-01","2026-01-31","/home/ana/Money",true])"));
  EXPECT_NE(money_export_fingerprint("c1", 2026, "2026-01-01", "2026-01-31", "/home/ana/Money", false),
            money_export_fingerprint("c1", 2026, "2026-01-01", "2026-01-31", "/home/ana/Money", true));
}

// Each document gives one event, whose level and text depend on its errors and status. The key is
// built from the operation and document ids.
TEST_F(MoneyLedgerTest, ImportResultsBecomeOneEventPerDocument) {
  const nlohmann::json documents = nlohmann::json::parse(R"([
    {"external_document_id":"A","status":"imported"},
    {"external_document_id":"B","errors":["Missing VAT","Unknown partner"]},
    {"external_document_id":"C","errors":[],"status":"conflict"},
    {"external_document_id":"D","status":"failed"},
    {"external_document_id":"E","errors":["e1",2,"e2","e3","e4","e5","e6","e7","e8","e9","e10"]},
    {"status":"mapping_failed"}
  ])");
  ASSERT_THAT(record_money_import_results(ws_->store(), room_, kOperation, documents), Succeeds());
  // Recording the same results again must add nothing, so the count below stays at 6 and not 12.
  ASSERT_THAT(record_money_import_results(ws_->store(), room_, kOperation, documents), Succeeds());
  struct Expected {
    const char* key;
    const char* level;
    const char* body;
  };
  // For E the number 2 is skipped without using up a place: the text holds the first eight
  // strings, e1 to e8, and drops e9 and e10. A body without error details still ends in the space
  // that would precede them.
  const Expected expected[] = {
      {"A", "success", "Document A: imported into Tavrimeno; automatic sending stays off. "},
      {"B", "error", "Document B: Tavrimeno returned an error; review this document. Missing VAT; Unknown partner"},
      {"C", "error", "Document C: Tavrimeno returned an error; review this document. "},
      {"D", "success", "Document D: imported into Tavrimeno; automatic sending stays off. "},
      {"E", "error", "Document E: Tavrimeno returned an error; review this document. e1; e2; e3; e4; e5; e6; e7; e8"},
      {"", "error", "Document : Tavrimeno returned an error; review this document. "},
  };
  EXPECT_EQ(count("SELECT count(*) FROM tavrimeno_room_events"), 6);
  for (const auto& e : expected) {
    SCOPED_TRACE(e.key);
    auto lock = ws_->store().lock();
    auto found = sqlite::query_row(lock->connection(),
                                   "SELECT level,body,document,connector FROM tavrimeno_room_events WHERE event_key=?",
                                   "money-import:" + kOperation + ":" + e.key);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->text(0).value(), e.level);
    EXPECT_EQ((*found)->text(1).value(), e.body);
    EXPECT_EQ((*found)->text(2).value(), e.key);
    EXPECT_EQ((*found)->text(3).value(), "money_s3");
  }
}

// Document A is inserted before B is refused, so finding no events afterwards proves that the
// whole list is written in one transaction.
TEST_F(MoneyLedgerTest, AFailingEventLeavesNoneOfTheImportsEvents) {
  // SQLite keeps a TEMP trigger private to the connection that created it, so this works only
  // while the ledger writes through the same connection as exec.
  exec(ws_->store(),
       "CREATE TEMP TRIGGER refuse_b BEFORE INSERT ON tavrimeno_room_events "
       "WHEN NEW.document='B' BEGIN SELECT RAISE(ABORT,'refused'); END;");
  const nlohmann::json documents = nlohmann::json::parse(R"([{"external_document_id":"A"},{"external_document_id":"B"}])");
  EXPECT_THAT(record_money_import_results(ws_->store(), room_, kOperation, documents), FailsWith("storage_error"));
  EXPECT_EQ(count("SELECT count(*) FROM tavrimeno_room_events"), 0);
  // Messages are checked as well, since one left in the room would announce an import whose events
  // were rolled back.
  EXPECT_EQ(count("SELECT count(*) FROM room_messages"), 0);
}

TEST_F(MoneyLedgerTest, ExportResultIsOneSuccessEvent) {
  const nlohmann::json reply{{"file", "FV-2026.xml"}, {"shared", false}};
  // The second pass repeats the same operation id, and the count of 1 below shows that it adds no
  // second event.
  for (int i = 0; i < 2; ++i) {
    ASSERT_THAT(
        record_money_export_result(ws_->store(), room_, kOperation, "FV-2026.xml", "Saved for Money S3.", reply),
        Succeeds());
  }
  EXPECT_EQ(count("SELECT count(*) FROM tavrimeno_room_events WHERE event_key='money-export:" + kOperation +
                  "' AND level='success' AND document='FV-2026.xml' AND body='Saved for Money S3.'"),
            1);
  EXPECT_THAT(record_money_export_result(ws_->store(), "no-such-room", kOperation, "f", "b", reply),
              FailsWith("sync_room_missing"));
}

}  // namespace
}  // namespace tesmora::workspace::testing
