/*
 * Checks what one export attempt leaves in the export folder, in the store and in the fake
 * service's call log, for success and for failure. ExportTest signs in, opens a store and keeps
 * one workflow; a test sets the fake's reply, appends a transfer with add_transfer and hands its
 * position to run, which calls export_documents. The attempt asks for the document with a GET,
 * takes the reply from the transfer's stored payload or else by a POST, checks it, writes the
 * files, then the receipt, and marks the transfer saved last. An attempt that stops at the receipt
 * can therefore be run again from the payload.
 */
#include "tavrimeno/sync_export.hpp"

#include <functional>
#include <optional>

#include <sys/inotify.h>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "core/time_text.hpp"
#include "support/crash_points.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_fixtures.hpp"
#include "tavrimeno/service_fixture.hpp"
#include "tavrimeno/sync_account.hpp"
#include "tavrimeno/sync_errors.hpp"
#include "tavrimeno/sync_fixtures.hpp"
#include "tavrimeno/sync_lifecycle.hpp"
#include "tavrimeno/sync_store.hpp"

namespace tesmora::tavrimeno {
namespace {

namespace fs = std::filesystem;
namespace ts = transfer_status;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tesmora::testing::build_zip;
using tesmora::testing::read_file;
using tesmora::testing::TempDir;
using tesmora::testing::write_file;
using tesmora::testing::ZipEntry;
using Answer = tesmora::testing::TavrimenoFake::Answer;

constexpr const char* kExportCompanyId = tesmora::testing::TavrimenoFake::SyncData::kCompanyId;
constexpr const char* kDocumentId = "7d444840-9dc0-11d1-b245-5ffdce74fad2";
// Used both to set the fake's answers and to spell the request lines a test expects, so the two
// cannot drift apart.
const std::string kDocumentPath = std::string("/companies/") + kExportCompanyId + "/invoices/" + kDocumentId;
const std::string kExportPath = std::string("/companies/") + kExportCompanyId + "/invoices/documents/export";

// A signed-in connection to the fake, an open store of its account, a saved
// export workflow whose export folder exists, and one document at the fake.
class ExportTest : public ServiceTest {
 protected:
  // The order matters: the account context comes from the signed-in connection, the store is
  // opened for that account, and the workflow goes into the open store.
  void SetUp() override {
    sign_in_with_code(*connection_);
    fs::create_directories(dir_ / "export");
    // canonical fails on a path that does not exist, so the folder is created first. The resolved
    // path also matches the absolute paths that the receipt and saved_paths are compared with.
    export_ = fs::canonical(dir_ / "export");
    auto account = signed_in_account_context(*connection_);
    ASSERT_TRUE(account.has_value());
    auto store = open_sync_store(dir_ / "data", *account);
    ASSERT_TRUE(store.has_value());
    // Held in an optional so that a test can close the store with reset and put a reopened one in
    // its place.
    store_.emplace(std::move(*store));

    // Parsed from the required members alone; the fields these tests depend on are then set by
    // hand.
    workflow_ = *read_workflow_json("{" + testing::kRequiredWorkflowMembers + "}");
    workflow_.id = "wf-1";
    workflow_.revision = 1;
    workflow_.import_enabled = false;
    workflow_.export_enabled = true;
    workflow_.export_folder = export_.string();
    workflow_.export_formats = {"pdf", "csv"};
    // The store gets a copy. A test that changes workflow_ later changes what run passes on, not
    // the workflow in the store's list.
    store_->state.workflows.push_back(workflow_);
    fake_.configure_sync([](auto& sync) {
      sync.documents[kExportCompanyId] = {std::string(R"({"id":")") + kDocumentId + R"(","invoice_number":"INV-7"})"};
    });
  }

  // Adds an export transfer in its first attempt; answers its position.
  std::size_t add_transfer(const std::string& format, std::optional<fs::path> destination = std::nullopt) {
    // Every transfer made here has the same item name and fingerprint, so tests tell them apart by
    // position and by id.
    Transfer transfer = new_transfer(workflow_, kExportDirection, "INV-7", format, "fp");
    transfer.document_id = kDocumentId;
    transfer.destination = destination.value_or(export_ / "2026" / "INV-7").string();
    // The state a transfer is in while a step runs. It is set by hand because the tests call
    // export_documents directly; a failed run is expected to leave it as it is.
    transfer.status = ts::kTransferring;
    transfer.attempts = 1;
    store_->state.transfers.push_back(std::move(transfer));
    // Tests append transfers and do not remove them, so a position stays valid for the rest of the
    // test.
    return store_->state.transfers.size() - 1;
  }

  ConnectResult<void> run(std::size_t index) {
    // Empties the log first, so a test sees the requests of this run without those of the sign-in
    // or of earlier runs.
    fake_.clear_log();
    return export_documents(*store_, *connection_, workflow_, index);
  }

  void answer_export(const std::string& format, std::string body) {
    fake_.configure_sync([&](auto& sync) { sync.export_bodies[format] = std::move(body); });
  }

  fs::path payload_of(std::size_t index) const {
    // The raw reply is kept under the transfer's id, so a new transfer starts without a payload
    // even when its document and format are the same as before.
    return store_->folder() / "payloads" / store_->state.transfers[index].id;
  }

  // Every entry below the export folder, relative, sorted.
  std::vector<std::string> exported() const {
    // Folders are listed as well as files, so an empty "2026" left behind would show up. The
    // iterator throws when the export folder is missing; callers that may have removed it must
    // check first.
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(export_)) {
      names.push_back(fs::relative(entry.path(), export_).string());
    }
    // Directory order is unspecified, so the names are sorted to compare them exactly. In byte
    // order '-' comes before '.', which puts INV-7-a.xml ahead of INV-7.receipt.json.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Declared before store_ and so destroyed after it: the store is closed while its folder object
  // still exists.
  TempDir dir_;
  fs::path export_;
  std::optional<SyncStore> store_;
  Workflow workflow_;
};

TEST_F(ExportTest, ZipExportIsSavedWithItsReceipt) {
  // The entries are deliberately not in alphabetical order, so that archive order in the receipt
  // can be told from sorted order. The first name has a space, to show how names are changed.
  const std::string zip = build_zip({{.name = "invoice 7.pdf", .content = "%PDF-first"},
                                     {.name = "attachment.pdf", .content = "%PDF-second"}});
  answer_export("pdf", zip);
  const std::size_t index = add_transfer("pdf");
  // Taken on both sides of the run, to bound saved_at without knowing the exact second.
  const std::uint64_t before = unix_now();
  ASSERT_THAT(run(index), Succeeds());
  const std::uint64_t after = unix_now();

  // The document check, then the export with its exact body.
  const auto calls = fake_.calls();
  // Fatal, because the lines below index the first two calls.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].line(), "GET " + kDocumentPath);
  EXPECT_EQ(calls[1].line(), "POST " + kExportPath);
  EXPECT_EQ(calls[1].authorization, "Bearer " + std::string(connection_->session->access_token.view()));
  // Compared as text, not as parsed JSON, so the key order and the missing whitespace count too.
  // The unset filters q and status are sent as null rather than left out.
  EXPECT_EQ(calls[1].body,
            std::string(R"({"format":"pdf","selection":{"filters":{"client":")") + kExportCompanyId +
                R"(","direction":"received","from_date":"2026-01-01","q":null,"status":null,)"
                R"("to_date":"2026-12-31"},"ids":[")" + kDocumentId + R"("],"mode":"explicit"}})");

  // Each name is the destination's last part, a dash and the entry name with its space turned into
  // an underscore: "invoice 7.pdf" becomes "INV-7-invoice_7.pdf". The receipt takes the
  // destination name without any entry name.
  EXPECT_THAT(exported(), ElementsAre("2026", "2026/INV-7-attachment.pdf", "2026/INV-7-invoice_7.pdf",
                                      "2026/INV-7.receipt.json"));
  const fs::path first = export_ / "2026" / "INV-7-invoice_7.pdf";
  const fs::path second = export_ / "2026" / "INV-7-attachment.pdf";
  EXPECT_EQ(read_file(first), "%PDF-first");
  EXPECT_EQ(read_file(second), "%PDF-second");
  // The payload is the reply byte for byte, which lets a later attempt work from it and arrive at
  // the same hash.
  EXPECT_EQ(read_file(payload_of(index)), zip);

  // The receipt: archive order, the SHA-256 of the ZIP itself, exact layout.
  const std::string text = read_file(export_ / "2026" / "INV-7.receipt.json");
  const auto receipt = nlohmann::json::parse(text);
  const std::uint64_t saved_at = receipt.at("saved_at").get<std::uint64_t>();
  EXPECT_GE(saved_at, before);
  EXPECT_LE(saved_at, after);
  // The text is compared whole: two spaces of indent, sorted keys, absolute paths and no newline
  // at the end. The invoice comes before the attachment here, as in the archive.
  EXPECT_EQ(text, "{\n"
                  "  \"artifact_sha256\": \"" + sha256_hex(zip) + "\",\n"
                  "  \"bookkeeping_confirmed\": false,\n"
                  "  \"document_id\": \"" + std::string(kDocumentId) + "\",\n"
                  "  \"paths\": [\n"
                  "    \"" + first.string() + "\",\n"
                  "    \"" + second.string() + "\"\n"
                  "  ],\n"
                  "  \"result\": \"saved_locally\",\n"
                  "  \"saved_at\": " + std::to_string(saved_at) + "\n"
                  "}");

  // The same result in the stored transfer, saved to sync.json.
  const auto check = [&](const Transfer& transfer) {
    EXPECT_EQ(transfer.status, ts::kSavedLocally);
    EXPECT_EQ(transfer.detail, kSavedLocallyDetail);
    EXPECT_THAT(transfer.saved_paths, ElementsAre(first.string(), second.string()));
    // Guards the dereference below. A fatal failure inside the lambda leaves the lambda, not the
    // test.
    ASSERT_TRUE(transfer.receipt.has_value());
    EXPECT_EQ(transfer.receipt->get(), receipt);
    EXPECT_GE(transfer.updated_at, before);
    // Exporting does not count attempts: the value is still the one add_transfer set.
    EXPECT_EQ(transfer.attempts, 1u);
  };
  check(store_->state.transfers[index]);
  // Read back from the file, so a result that was changed in memory but not saved would fail the
  // second check.
  auto saved = read_sync_state(read_file(store_->folder() / "sync.json"));
  ASSERT_TRUE(saved.has_value());
  check(saved->transfers[index]);
}

// A CSV reply is saved as it came, under the destination plus ".csv", with no entry name in
// between. The second half shows that a reply without data stops before any file is written.
TEST_F(ExportTest, CsvExportIsOneFileBesideTheDestination) {
  answer_export("csv", "number;total\nINV-7;121.00\n");
  const std::size_t index = add_transfer("csv");
  ASSERT_THAT(run(index), Succeeds());
  EXPECT_THAT(exported(), ElementsAre("2026", "2026/INV-7.csv", "2026/INV-7.receipt.json"));
  EXPECT_EQ(read_file(export_ / "2026" / "INV-7.csv"), "number;total\nINV-7;121.00\n");
  EXPECT_THAT(store_->state.transfers[index].saved_paths, ElementsAre((export_ / "2026" / "INV-7.csv").string()));

  // A header without a data row is refused and nothing is written.
  answer_export("csv", "number;total\n  \r\n");
  // A destination of its own, so that anything written by mistake would appear as an INV-8 name
  // beside the INV-7 files. The line of blanks after the header does not count as a data row.
  const std::size_t empty = add_transfer("csv", export_ / "2026" / "INV-8");
  auto refused = run(empty);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), errors::sync_empty_export());
  EXPECT_THAT(exported(), ElementsAre("2026", "2026/INV-7.csv", "2026/INV-7.receipt.json"));
  // The failure is returned to the caller; export_documents does not move the transfer to another
  // status.
  EXPECT_EQ(store_->state.transfers[empty].status, ts::kTransferring);
}

// Runs one transfer three times: stopped at the receipt, finished from the stored payload, and
// repeated over a receipt with other content.
TEST_F(ExportTest, AnAttemptThatFailedAtTheReceiptRunsAgainFromThePayload) {
  const std::string zip = build_zip({{.name = "a.xml", .content = "<a/>"}, {.name = "b.xml", .content = "<b/>"}});
  answer_export("xml", zip);
  const std::size_t index = add_transfer("xml");
  // A folder where the receipt must go makes its write fail.
  const fs::path receipt = export_ / "2026" / "INV-7.receipt.json";
  fs::create_directories(receipt);
  auto failed = run(index);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), errors::sync_storage());
  // Both files are in place although the attempt failed, because the receipt is written after
  // them.
  EXPECT_EQ(read_file(export_ / "2026" / "INV-7-a.xml"), "<a/>");
  EXPECT_EQ(read_file(export_ / "2026" / "INV-7-b.xml"), "<b/>");
  EXPECT_EQ(store_->state.transfers[index].status, ts::kTransferring);

  // The service now answers something else: the stored reply is used, and
  // the files already there are recognised as the same.
  answer_export("xml", build_zip({{.name = "c.xml", .content = "<c/>"}}));
  // Removes the empty folder that stood in the receipt's place, so this run can write it.
  fs::remove(receipt);
  ASSERT_THAT(run(index), Succeeds());
  // The document is still asked for, but no POST follows: the payload from the first run takes the
  // place of a new export.
  EXPECT_THAT(fake_.call_lines(), ElementsAre("GET " + kDocumentPath));
  EXPECT_THAT(exported(), ElementsAre("2026", "2026/INV-7-a.xml", "2026/INV-7-b.xml", "2026/INV-7.receipt.json"));
  // The hash is that of the first ZIP, not of the one the service would send now.
  EXPECT_EQ(nlohmann::json::parse(read_file(receipt)).at("artifact_sha256"), sha256_hex(zip));
  EXPECT_EQ(store_->state.transfers[index].status, ts::kSavedLocally);

  // A receipt already there is replaced.
  store_->state.transfers[index].status = ts::kTransferring;
  write_file(receipt, "old");
  // Runs from the payload once more. The receipt is replaced although its content differs, while a
  // document file with different content is refused.
  ASSERT_THAT(run(index), Succeeds());
  EXPECT_EQ(nlohmann::json::parse(read_file(receipt)).at("artifact_sha256"), sha256_hex(zip));
}

// The faulty entry follows a good one in the path and link cases, so an export that wrote entries
// while still checking them would leave a.xml behind.
TEST_F(ExportTest, RefusedRepliesLeaveTheExportFolderUntouched) {
  std::vector<ZipEntry> too_many;
  // i runs from 0 to 100, which gives 101 entries with names that do not collide.
  for (int i = 0; i < 101; ++i) too_many.push_back({.name = std::to_string(i) + ".xml", .content = "1"});
  struct Case {
    const char* why;
    std::string reply;
    ConnectError error;
  };
  // The link entry is marked as made on Unix, with the symbolic link mode in the upper 16 bits of
  // its attributes. "a b.xml" and "a_b.xml" differ in the archive, but both become INV-7-a_b.xml
  // once the space is replaced.
  const Case cases[] = {
      {"an unsafe path after a good entry",
       build_zip({{.name = "a.xml", .content = "1"}, {.name = "../../evil.xml", .content = "2"}}),
       errors::sync_archive_unsafe_path()},
      {"a symbolic link after a good entry",
       build_zip({{.name = "a.xml", .content = "1"},
                  {.name = "b.xml", .content = "/etc/passwd", .opsys = 3, .attributes = 0120777u << 16}}),
       errors::sync_archive_unexpected_entry()},
      {"colliding names", build_zip({{.name = "a b.xml", .content = "1"}, {.name = "a_b.xml", .content = "2"}}),
       errors::sync_archive_conflicting_names()},
      {"101 entries", build_zip(too_many), errors::sync_archive_entry_count()},
      {"not an archive", "<invoice/>", errors::invalid_response()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    answer_export("xml", c.reply);
    // A new transfer for each case, so no case can find a payload from the one before.
    const std::size_t index = add_transfer("xml");
    auto refused = run(index);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), c.error);
    // Not even the "2026" folder is made for a refused reply.
    EXPECT_THAT(exported(), IsEmpty());
    EXPECT_EQ(store_->state.transfers[index].status, ts::kTransferring);
    // Not kept: the next attempt asks the service again.
    EXPECT_FALSE(fs::exists(payload_of(index)));
  }
}

// A bad reply just received fails the run, while a bad payload found on disk is dropped and
// replaced within the same run.
TEST_F(ExportTest, ABadReplyIsAskedForAgainAndAStoredOneIsDropped) {
  const std::string good = build_zip({{.name = "a.xml", .content = "<a/>"}});
  // An entry that declares 2 GB and holds 4 bytes.
  std::string short_entry = build_zip({{.name = "a.xml", .content = "<a/>", .deflate = false}});
  // Stored without compression, the entry keeps its 4 bytes of "<a/>" while its size field claims
  // 2,000,000,000.
  tesmora::testing::patch_zip_entry(short_entry, "a.xml", "size", 2'000'000'000u);
  const std::string bad_replies[] = {"<html>oops</html>", short_entry};
  for (const std::string& bad : bad_replies) {
    SCOPED_TRACE(bad.size());
    answer_export("xml", bad);
    // One transfer serves both runs of this round, so the payload written by hand below is the one
    // the second run finds.
    const std::size_t index = add_transfer("xml");
    EXPECT_THAT(run(index), FailsWith("invalid_response"));
    EXPECT_FALSE(fs::exists(payload_of(index)));

    // An older version kept such a reply: it is dropped and asked for again.
    write_file(payload_of(index), bad);
    answer_export("xml", good);
    ASSERT_THAT(run(index), Succeeds());
    EXPECT_THAT(fake_.call_lines(), ElementsAre("GET " + kDocumentPath, "POST " + kExportPath));
    EXPECT_EQ(read_file(payload_of(index)), good);
    EXPECT_EQ(read_file(export_ / "2026" / "INV-7-a.xml"), "<a/>");
    // Clears the output, so that the next round has to write a.xml itself instead of finding it
    // there.
    fs::remove_all(export_ / "2026");
  }
}

TEST_F(ExportTest, AnExportKilledMidWayLeavesNoTemporaryFileAfterTheNextOpen) {
  answer_export("xml", build_zip({{.name = "a.xml", .content = "<a/>"}}));
  const std::size_t index = add_transfer("xml");
  // add_transfer changes memory only. The reopened store reads the transfer from disk, so it has
  // to be saved before the child starts.
  ASSERT_THAT(save_sync_store(*store_), Succeeds());
  const fs::path folder = export_ / "2026";
  fs::create_directories(folder);
  // A file of the user's with a temporary-like name, older than the attempt.
  const std::string users = ".sync-" + std::string(64, 'c');
  write_file(folder / users, "mine");
  // Must follow write_file, which sets the time to now. The name looks like a temporary file's, so
  // the age is what sets this file apart from one the attempt made.
  fs::last_write_time(folder / users, fs::file_time_type::clock::now() - std::chrono::hours(1));

  // The kill ends the child process, and the test goes on in the parent with the wait status.
  const int status = tesmora::testing::run_in_child([&] {
    // Killed as soon as the temporary file of the first entry is written.
    tesmora::testing::kill_at_folder_event(folder, IN_MODIFY, ".sync-", "");
    (void)export_documents(*store_, *connection_, workflow_, index);
  });
  // Any other ending would mean that the export finished or failed by itself, and the checks below
  // would prove nothing about a kill.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  ASSERT_THAT(tesmora::testing::list_names(folder), ::testing::Contains(::testing::StartsWith(".sync-")));

  // Closed before the second open, so that what follows comes from the files on disk, as after a
  // restart.
  store_.reset();
  auto account = signed_in_account_context(*connection_);
  auto reopened = open_sync_store(dir_ / "data", *account);
  ASSERT_THAT(reopened, Succeeds());
  // Opening the store is what cleans up: no export has run between the kill and this check.
  EXPECT_THAT(tesmora::testing::list_names(folder), ElementsAre(users));
  EXPECT_EQ(read_file(folder / users), "mine");
  // The transfer was saved as transferring; opening the store puts such an export back in the
  // queue.
  EXPECT_EQ(reopened->state.transfers[index].status, ts::kQueued);

  // The next attempt exports the document and leaves nothing behind either.
  store_.emplace(std::move(*reopened));
  // The transfer is still queued here, so export_documents does not depend on the transferring
  // status.
  ASSERT_THAT(run(index), Succeeds());
  EXPECT_THAT(tesmora::testing::list_names(folder), ElementsAre(users, "INV-7-a.xml", "INV-7.receipt.json"));
}

// The occupied target belongs to the second entry, so the test also shows what becomes of a file
// written before the conflict is met.
TEST_F(ExportTest, ADifferentFileAtATargetIsNeverOverwritten) {
  answer_export("xml", build_zip({{.name = "a.xml", .content = "<a/>"}, {.name = "b.xml", .content = "<b/>"}}));
  fs::create_directories(export_ / "2026");
  write_file(export_ / "2026" / "INV-7-b.xml", "mine");
  const std::size_t index = add_transfer("xml");
  auto refused = run(index);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), errors::sync_output_different_file());
  EXPECT_EQ(read_file(export_ / "2026" / "INV-7-b.xml"), "mine");
  // The entry before it stays; no receipt is written.
  EXPECT_THAT(exported(), ElementsAre("2026", "2026/INV-7-a.xml", "2026/INV-7-b.xml"));
  // No rollback and no change of status: the conflict is reported through the returned error.
  EXPECT_EQ(store_->state.transfers[index].status, ts::kTransferring);
}

TEST_F(ExportTest, ReplySizeLimit) {
  // Exactly 64 MiB is read whole and checked (here a CSV without a data row,
  // which the check refuses, so it is not stored either); one byte more is
  // refused before it is checked, whether its length is announced or only
  // counted while reading.
  std::string at_limit = "n\n";
  // Filled with blanks after the header line, so the size is exactly the limit and there is still
  // no data row.
  at_limit.resize(kMaxExportReplyBytes, ' ');
  fake_.set_answer("POST", kExportPath, {.status = 200, .body = at_limit, .content_type = "text/csv"});
  const std::size_t taken = add_transfer("csv");
  // This code, and not sync_too_large, is the proof that a reply of exactly the limit is accepted
  // for reading.
  EXPECT_THAT(run(taken), FailsWith("sync_empty_export"));
  EXPECT_FALSE(fs::exists(payload_of(taken)));  // read whole, refused by the check

  // The added "1" also gives the CSV a data row, so the reply is refused for its size and not for
  // being empty.
  const std::string over = at_limit + "1";
  // A normal answer announces its length; a chunked one does not, so the excess shows only as the
  // bytes are counted.
  for (const auto mode : {Answer::Mode::normal, Answer::Mode::chunked}) {
    SCOPED_TRACE(static_cast<int>(mode));
    fake_.set_answer("POST", kExportPath, {.status = 200, .body = over, .content_type = "text/csv", .mode = mode});
    const std::size_t index = add_transfer("csv");
    auto refused = run(index);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), errors::sync_too_large());
    EXPECT_FALSE(fs::exists(payload_of(index)));
  }

  // A payload file over the limit is not ours: refused without a request.
  const std::size_t stored = add_transfer("csv");
  // Treated differently from a stored reply of normal size that fails its check: that one is
  // dropped and asked for again, this one ends the run.
  write_file(payload_of(stored), over);
  EXPECT_THAT(run(stored), FailsWith("sync_storage"));
  // The document check comes before the payload is looked at, so its GET is the one request made.
  EXPECT_THAT(fake_.call_lines(), ElementsAre("GET " + kDocumentPath));
  EXPECT_THAT(exported(), IsEmpty());
}

TEST_F(ExportTest, FailuresBeforeAnyFileTable) {
  // A good reply is ready throughout, so a case fails because of what its prepare step changed.
  answer_export("xml", build_zip({{.name = "a.xml", .content = "<a/>"}}));
  struct Case {
    const char* why;
    std::function<std::size_t()> prepare;  // answers the transfer's position
    ConnectError error;
    std::vector<std::string> calls;
  };
  const std::string document = "GET " + kDocumentPath;
  const std::string post = "POST " + kExportPath;
  // The order of the cases matters, because some changes are not undone. Removing the export
  // folder comes after the cases that leave it in place, the link takes its place after that, and
  // signing out is last. The expected calls show how far each run got.
  const Case cases[] = {
      {"no document id",
       [&] {
         const auto i = add_transfer("xml");
         store_->state.transfers[i].document_id.reset();
         return i;
       },
       errors::sync_invalid(), {}},
      {"a document id that is no UUID",
       [&] {
         const auto i = add_transfer("xml");
         // Refused before any request, so the text cannot become part of a request path.
         store_->state.transfers[i].document_id = "../../auth/me";
         return i;
       },
       errors::sync_invalid(), {}},
      {"a company id that is no UUID",
       [&] {
         workflow_.company_id = "../../auth/me/000000000000000000000";
         return add_transfer("xml");
       },
       errors::sync_invalid(), {}},
      {"a position past the list", [&] { return store_->state.transfers.size() + 3; }, errors::sync_invalid(), {}},
      {"the document is gone",
       [&] {
         const auto i = add_transfer("xml");
         // A document that is not found ends the run before the export is asked for.
         fake_.set_answer("GET", kDocumentPath, {.status = 404, .body = "{}"});
         return i;
       },
       errors::request_failed(), {document}},
      {"the export fails at the service",
       [&] {
         fake_.set_answer("POST", kExportPath, {.status = 503, .body = "{}"});
         return add_transfer("xml");
       },
       errors::server_error(), {document, post}},
      {"the export is redirected",
       [&] {
         // The redirect is not followed: the log ends with the POST.
         fake_.set_answer("POST", kExportPath, {.status = 302, .body = "", .location = "https://example.com/"});
         return add_transfer("xml");
       },
       errors::redirect_blocked(), {document, post}},
      {"the error answer's body is read",
       [&] {
         // The error named in the body decides the result here, not the status 403 alone.
         fake_.set_answer("POST", kExportPath, {.status = 403, .body = R"({"detail":{"error":"email_not_verified"}})"});
         return add_transfer("xml");
       },
       errors::email_not_verified(), {document, post}},
      {"a destination outside the export folder", [&] { return add_transfer("xml", dir_ / "INV-7"); },
       errors::sync_invalid(), {document, post}},
      {"the export folder is gone",
       [&] {
         // The folder is examined after the reply has been fetched, which is why both requests are
         // still expected.
         fs::remove_all(export_);
         return add_transfer("xml");
       },
       errors::sync_folder_access(), {document, post}},
      {"the export folder is a link elsewhere now",
       [&] {
         fs::remove_all(export_);
         fs::create_directories(dir_ / "moved");
         // The workflow still names the same path, but it now leads to another folder. Comparing
         // the text of the path would not notice that.
         fs::create_directory_symlink(dir_ / "moved", export_);
         return add_transfer("xml");
       },
       errors::sync_invalid(), {document, post}},
      {"signed out",
       [&] {
         connection_->session.reset();
         return add_transfer("xml");
       },
       errors::not_signed_in(), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Undoes the answers and the company id that an earlier case may have set; removed folders and
    // the ended session are not restored.
    fake_.clear_answers();
    workflow_.company_id = kExportCompanyId;
    const std::size_t index = c.prepare();
    auto failed = run(index);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), c.error);
    EXPECT_EQ(fake_.call_lines(), c.calls);
    // The case with a position past the list has no transfer to look at.
    if (index < store_->state.transfers.size()) {
      EXPECT_EQ(store_->state.transfers[index].status, ts::kTransferring);
    }
    // Nothing may have been written through the link into the folder it points to.
    EXPECT_FALSE(fs::exists(dir_ / "moved" / "2026"));
    // exported would throw in the case where the folder has been removed.
    if (fs::exists(export_)) {
      EXPECT_THAT(exported(), IsEmpty());
    }
  }
}

}  // namespace
}  // namespace tesmora::tavrimeno
