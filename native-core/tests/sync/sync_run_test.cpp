/*
 * Runs saved workflows against the fake service and checks which transfers they record, in what
 * order, and which calls go out. Each test saves a workflow, puts source files or documents in
 * place and hands a selection to run_workflow on the fixture's store and connection. Files and
 * documents are selected separately: no value means whatever is found, an empty list means
 * nothing. Results are read from the returned state, or from the store's own state after a
 * failure, and from the fake's log. The log has to be cleared between a preview and the run whose
 * calls are compared.
 */
#include "core/sha256.hpp"
#include "tavrimeno/sync_run.hpp"

#include <nlohmann/json.hpp>

#include "support/pass_through_files.hpp"
#include "sync/sync_run_fixture.hpp"
#include "tavrimeno/sync_lifecycle.hpp"
#include "tavrimeno/sync_preview_workflow.hpp"

namespace tesmora::tavrimeno {
namespace {

namespace fs = std::filesystem;
namespace ts = transfer_status;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The real file system, except that the second read of a file named
// `changing` answers other bytes of the same length, as a file rewritten in
// place between two reads whose size and time happen to match.
class RewritingFiles : public tesmora::testing::PassThroughFiles {
 public:
  explicit RewritingFiles(std::string changing) : changing_(std::move(changing)) {}
  std::optional<platform::ReadFile> read_regular_file(const fs::path& path, std::size_t max_bytes) override {
    auto read = PassThroughFiles::read_regular_file(path, max_bytes);
    // The && chain stops before the increment for a failed read or another file, so only
    // successful reads of the named file are counted. Bytes are overwritten in place, which leaves
    // the length as it was.
    if (read && path.filename() == changing_ && ++reads_ == 2) std::fill(read->bytes.begin(), read->bytes.end(), '#');
    return read;
  }

 private:
  std::string changing_;
  // Counts over the life of the object: once the second read has passed, later reads are unaltered
  // again, so a further run needs a fresh object.
  int reads_ = 0;
};

class RunTest : public SyncRunTest {
 protected:
  // Only the id of `w` goes into the selection, so a change made to `w` after save() has no effect
  // on the run. An argument written as {} is an optional without a value and selects everything,
  // unlike an empty vector.
  ConnectResult<SyncState> run(const Workflow& w, std::optional<std::vector<FileChoice>> files,
                               std::optional<std::vector<std::string>> documents, RunMode mode = RunMode::manual) {
    return run_workflow(RunSelection{w.id, std::move(files), std::move(documents)}, *store_, *connection_, mode);
  }

  static std::vector<std::string> statuses(const SyncState& state) {
    std::vector<std::string> out;
    for (const auto& t : state.transfers) out.push_back(t.direction + ":" + t.name + ":" + t.status);
    return out;
  }
};

// One of two files and one of two documents are ticked, so the first run must record 2 transfers.
// The second run selects everything and adds the other two, making 4; the third finds nothing new
// and stays at 4.
TEST_F(RunTest, TickedFilesAndDocumentsMoveInOneCallAndASecondRunRecordsNothing) {
  Workflow csv = workflow();
  csv.export_formats = {"csv"};
  // workflow() sets no id; the stored copy has the one that the preview and the run look up.
  const Workflow w = save(csv);
  fake_.configure_sync([](auto& sync) { sync.export_bodies["csv"] = "number;total\nF2;1\n"; });
  add_source("a.xml", "<a/>");
  add_source("b.xml", "<b/>");
  set_documents({R"({"id":")" + document_id(1) + R"(","invoice_number":"F 1/26"})",
                 R"({"id":")" + document_id(2) + R"(","invoice_number":"F 2/26"})"});
  auto preview = preview_workflow(*store_, w.id, *connection_);
  ASSERT_THAT(preview, Succeeds());
  // The choice carries the hash seen by the preview, which the run compares with the file it
  // finds. The first entry is a.xml because the files are listed by name.
  const std::vector<FileChoice> ticked = {{preview->files[0].name, preview->files[0].hash}};
  fake_.clear_log();

  // An id that the listing does not contain is passed over without an error and records nothing.
  auto state = run(w, ticked, std::vector<std::string>{document_id(2), "not-listed"});
  ASSERT_THAT(state, Succeeds());
  ASSERT_EQ(state->transfers.size(), 2u);
  const Transfer& upload = state->transfers[0];
  EXPECT_EQ(upload.direction, "import");
  EXPECT_EQ(upload.name, "a.xml");
  EXPECT_EQ(upload.status, ts::kWaitingForServer);
  // The fingerprint is made from the company, the importer and the hash of the content; the file
  // name is not among its inputs.
  EXPECT_EQ(upload.fingerprint, import_fingerprint(kCompanyId, "money-s3-xml", sha256_hex("<a/>")));
  EXPECT_EQ(upload.destination, "Tavrimeno / Client A");
  // The payload is kept under the transfer's id and is still there after the upload, while the
  // transfer waits for the server.
  EXPECT_EQ(tesmora::testing::read_file(*payload_path(*store_, upload.id)), "<a/>");
  const Transfer& exported = state->transfers[1];
  EXPECT_EQ(exported.direction, "export");
  EXPECT_EQ(exported.name, "F 2/26");
  EXPECT_EQ(exported.document_id, document_id(2));
  EXPECT_EQ(exported.status, ts::kSavedLocally);
  ASSERT_EQ(exported.saved_paths.size(), 1u);
  // rfind from position 0 is a prefix test: the destination is a path stem, to which the saved
  // file and the receipt add their own endings.
  EXPECT_EQ(exported.saved_paths[0].rfind(exported.destination, 0), 0u);
  EXPECT_EQ(tesmora::testing::read_file(exported.saved_paths[0]), "number;total\nF2;1\n");
  EXPECT_TRUE(fs::exists(exported.destination + ".receipt.json"));
  ASSERT_EQ(fake_.uploads().size(), 1u);
  EXPECT_EQ(fake_.uploads()[0].content, "<a/>");
  // The order is part of the check. The detail of document 2 is fetched once before the upload and
  // again right before its export, and document 1 causes no detail request because it was not
  // ticked.
  EXPECT_EQ(fake_.call_lines(),
            (std::vector<std::string>{"GET /workspaces/w-7/companies", "GET " + company_path("/invoices/documents"),
                                      "GET " + company_path("/invoices/" + document_id(2)),
                                      "POST " + company_path("/sync/files"),
                                      "GET " + company_path("/invoices/" + document_id(2)),
                                      "POST " + company_path("/invoices/documents/export")}));
  EXPECT_GT(state->workflows.back().last_run_at, 0u);
  EXPECT_EQ(sync_json(), sync_state_to_json(*state));

  // Every file and document again: only the unticked file is new.
  auto again = run(w, std::nullopt, std::nullopt);
  ASSERT_THAT(again, Succeeds());
  EXPECT_EQ(again->transfers.size(), 4u);  // b.xml, and document 1
  auto third = run(w, std::nullopt, std::nullopt);
  ASSERT_THAT(third, Succeeds());
  EXPECT_EQ(third->transfers.size(), 4u);
  EXPECT_EQ(fake_.uploads().size(), 2u);
}

// A file can change at two moments, told apart by the message: after the preview, when the ticked
// hash no longer fits, or during the run, between its two reads of the same file.
TEST_F(RunTest, FilesChangedSincePreviewOrScanStopTheRun) {
  const Workflow w = save(workflow(true, false));
  add_source("a.xml", "<a/>");
  add_source("b.xml", "<b/>");
  const std::string old_hash = sha256_hex("<b/>");
  add_source("b.xml", "<b2/>");  // rewritten after the preview
  auto changed = run(w, std::vector<FileChoice>{{"a.xml", sha256_hex("<a/>")}, {"b.xml", old_hash}}, {});
  ASSERT_THAT(changed, FailsWith("sync_file_changed"));
  EXPECT_EQ(changed.error().message, "A selected source file changed since preview. Preview the folder again.");
  // a.xml sorts first and was recorded before the run stopped; the run time
  // was not stamped.
  ASSERT_EQ(store_->state.transfers.size(), 1u);
  EXPECT_EQ(store_->state.transfers[0].name, "a.xml");
  EXPECT_EQ(store_->state.workflows.back().last_run_at, 0u);

  RewritingFiles files("b.xml");
  auto rewritten = run_workflow(RunSelection{w.id, std::nullopt, std::nullopt}, *store_, *connection_,
                                RunMode::manual, files);
  ASSERT_THAT(rewritten, FailsWith("sync_file_changed"));
  EXPECT_EQ(rewritten.error().message, "A source file changed. Preview the folder again.");
  // a.xml has been on record since the first attempt with the same content, so this run adds
  // nothing before it stops at b.xml.
  EXPECT_EQ(store_->state.transfers.size(), 1u);
}

// There is a file and a document to be found, but both lists are present and empty. Such a run
// still counts as completed and gets its time, unlike one that stops with an error.
TEST_F(RunTest, EmptySelectionsRecordNothingButStampTheRun) {
  const Workflow w = save(workflow());
  add_source("a.xml", "<a/>");
  set_documents({R"({"id":")" + document_id(1) + R"("})"});
  auto state = run(w, std::vector<FileChoice>{}, std::vector<std::string>{});
  ASSERT_THAT(state, Succeeds());
  EXPECT_THAT(state->transfers, IsEmpty());
  EXPECT_GT(state->workflows.back().last_run_at, 0u);
  EXPECT_THAT(payload_names(), IsEmpty());
}

// One document in two formats gives two transfers, in the order of export_formats, each with its
// own fingerprint and folder.
TEST_F(RunTest, ExportTransfersPerFormatWithTheirDestinations) {
  Workflow w = workflow(false, true);
  w.export_formats = {"xml", "pdf"};
  w.structured_layout = true;
  w = save(w);
  const std::string listed = R"({"id":")" + document_id(1) +
                             R"(","issue_date":"2026-03-15","direction":"received"})";
  set_documents({listed});
  auto state = run(w, std::nullopt, std::nullopt);
  ASSERT_THAT(state, Succeeds());
  ASSERT_EQ(state->transfers.size(), 2u);
  // nlohmann::json keeps object keys sorted, so the hashed text has direction, id, issue_date in
  // that order, however the service sent them.
  const nlohmann::json detail = nlohmann::json::parse(listed);
  for (std::size_t i = 0; i < 2; ++i) {
    const Transfer& t = state->transfers[i];
    const std::string format = w.export_formats[i];
    SCOPED_TRACE(format);
    const std::string fingerprint = export_fingerprint(kCompanyId, document_id(1), format, detail);
    EXPECT_EQ(t.fingerprint, fingerprint);
    // The document has no invoice_number to take a name from, so the fixed word is used.
    EXPECT_EQ(t.name, "Document");
    EXPECT_EQ(t.format, format);
    // The name ends in the first 12 digits of the fingerprint, so a changed document gets a new
    // file name instead of the earlier one.
    EXPECT_EQ(t.destination, (root_ / "out" / kCompanyId / "2026" / "received" / "2026-03" / format /
                              ("document-" + document_id(1) + "-" + fingerprint.substr(0, 12)))
                                 .string());
  }
  // The fingerprint covers the document's detail: a changed detail is new.
  EXPECT_EQ(export_fingerprint(kCompanyId, document_id(1), "xml", detail),
            sha256_hex(R"([")" + std::string(kCompanyId) + R"(",")" + document_id(1) +
                       R"(","xml",{"direction":"received","id":")" + document_id(1) +
                       R"(","issue_date":"2026-03-15"}])"));
  // The extra member changes the detail and with it both fingerprints: 2 earlier transfers and 2
  // new ones make 4.
  set_documents({R"({"id":")" + document_id(1) + R"(","issue_date":"2026-03-15","direction":"received","v":2})"});
  auto changed = run(w, std::nullopt, std::nullopt);
  ASSERT_THAT(changed, Succeeds());
  EXPECT_EQ(changed->transfers.size(), 4u);
}

// A missing or malformed id spoils the listing and fails the run whatever is selected. A bad date
// or direction fails it only when that document is to be exported.
TEST_F(RunTest, RefusedRunsAndDocuments) {
  Workflow structured = workflow(false, true);
  structured.structured_layout = true;
  structured = save(structured);
  struct Case {
    const char* why;
    std::string document;
    const char* code;
  };
  // 2026-02-30 has the form of a date but is no day of the calendar, and "Sent" differs only by
  // its capital from the value in the other rows.
  const Case cases[] = {
      {"an id that is not a UUID", R"({"id":"../x","issue_date":"2026-03-15","direction":"sent"})",
       "invalid_response"},
      {"no id", R"({"issue_date":"2026-03-15","direction":"sent"})", "invalid_response"},
      {"an issue date that is not a sync date",
       R"({"id":")" + document_id(1) + R"(","issue_date":"2026-02-30","direction":"sent"})", "sync_invalid"},
      {"an unknown direction", R"({"id":")" + document_id(1) + R"(","issue_date":"2026-02-03","direction":"Sent"})",
       "sync_invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    set_documents({c.document});
    // Unselected documents are checked too.
    auto unselected = run(structured, {}, std::vector<std::string>{});
    // Nothing is selected here, so only a fault in the listing itself can fail the run.
    if (c.code == std::string("invalid_response")) {
      EXPECT_THAT(unselected, FailsWith(c.code));
    } else {
      EXPECT_THAT(unselected, Succeeds());
    }
    EXPECT_THAT(run(structured, {}, std::nullopt), FailsWith(c.code));
    EXPECT_THAT(store_->state.transfers, IsEmpty());
  }
  ASSERT_THAT(set_workflow_paused(*store_, structured.id, true), Succeeds());
  auto paused = run(structured, {}, {});
  ASSERT_THAT(paused, FailsWith("sync_paused"));
  EXPECT_EQ(paused.error().message, "Resume this client workflow before running it.");
  // run() passes on nothing but the id, so a Workflow with just that member set is enough to ask
  // for an unknown one.
  EXPECT_THAT(run(Workflow{.id = "unknown"}, {}, {}), FailsWith("sync_invalid"));
}

// Both directions are enabled but only the export is marked automatic, so a.xml stays where it is
// although the selection leaves the files open.
TEST_F(RunTest, AutomaticModeRunsOnlyTheAutomaticDirections) {
  Workflow w = workflow();
  w.automatic_export = true;
  w = save(w);
  add_source("a.xml", "<a/>");
  set_documents({R"({"id":")" + document_id(1) + R"("})"});
  auto state = run(w, std::nullopt, std::nullopt, RunMode::automatic);
  ASSERT_THAT(state, Succeeds());
  ASSERT_EQ(state->transfers.size(), 1u);
  EXPECT_EQ(state->transfers[0].direction, "export");
  EXPECT_THAT(fake_.uploads(), IsEmpty());
}

}  // namespace
}  // namespace tesmora::tavrimeno
