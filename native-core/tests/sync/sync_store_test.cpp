/*
 * Exercises the store that keeps one account's workflows and transfers in sync.json: opening,
 * locking, recovering, trimming, changing and writing back. The usual course is to seed the file,
 * open the store, make one call and compare the state in memory with the text on disk. Opening is
 * more than reading: it takes the account's lock, settles interrupted transfers, drops or shortens
 * old records and writes the result, so seeding has to come first and a "before" text has to be
 * read after it. A store keeps its lock until it is destroyed, so it must be dropped before the
 * same account is opened again. A refused change must leave the file byte for byte as it was.
 */
#include "tavrimeno/sync_store.hpp"

#include <cstdlib>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "core/time_text.hpp"
#include "platform/files.hpp"
#include "support/matchers.hpp"
#include "support/temp_dir.hpp"
#include "tavrimeno/sync_errors.hpp"
#include "tavrimeno/sync_fixtures.hpp"
#include "tavrimeno/sync_lifecycle.hpp"
#include "tavrimeno/sync_receipt.hpp"

namespace tesmora::tavrimeno {
namespace {

namespace fs = std::filesystem;
namespace ts = transfer_status;
using ::testing::ElementsAre;
using tesmora::testing::list_names;
using tesmora::testing::read_file;
using tesmora::testing::TempDir;
using tesmora::testing::write_file;

constexpr std::string_view kEmptyState = R"({"workflows":[],"transfers":[]})";

const AccountContext kAccount{Environment::sandbox, "w-7", "u-1"};

// Builds the account's folder independently of the store, so that files can be placed there before
// the first open and inspected after a failed one.
fs::path folder_of(const TempDir& base, const AccountContext& account = kAccount) {
  return base / "tavrimeno" / account_scope_key(account);
}

// Writes `text` as the account's sync.json before the first open.
void seed_state(const TempDir& base, std::string_view text) {
  // The store would create these folders itself when it opens, but the file has to be in place
  // before that.
  fs::create_directories(folder_of(base));
  write_file(folder_of(base) / "sync.json", text);
}

// Reads a workflow from just the required members, which come without their braces, then sets the
// id and revision. Tests use the revision to put a workflow level with a transfer or ahead of it.
Workflow saved_workflow(std::string id, std::uint32_t revision) {
  auto workflow = read_workflow_json("{" + testing::kRequiredWorkflowMembers + "}");
  workflow->id = std::move(id);
  workflow->revision = revision;
  return *workflow;
}

// Gives the text that a save writes, so one comparison covers the whole state. The state is taken
// by value, which leaves the caller's copy alone.
std::string state_text(SyncState state) { return sync_state_to_json(std::move(state)); }

// The key is the SHA-256 of the three parts joined by colons. It names the account's folder, so a
// change in any part leads to another store.
TEST(SyncAccount, ScopeKeyNamesEnvironmentWorkspaceAndUser) {
  EXPECT_EQ(account_scope_key(kAccount), sha256_hex("Sandbox:w-7:u-1"));
  EXPECT_EQ(account_scope_key({Environment::production, "w-7", "u-1"}), sha256_hex("Production:w-7:u-1"));
  // A set drops equal entries, so four keys left over means that no two of these accounts share a
  // folder.
  const std::set<std::string> keys = {account_scope_key(kAccount),
                                      account_scope_key({Environment::production, "w-7", "u-1"}),
                                      account_scope_key({Environment::sandbox, "w-7", "u-2"}),
                                      account_scope_key({Environment::sandbox, "w-8", "u-1"})};
  EXPECT_EQ(keys.size(), 4u);
}

// The empty state is written by the open itself, not by a later save. The lock file stays empty:
// what matters is who holds it, not what is in it.
TEST(SyncStore, FirstOpenCreatesTheLayoutAndWritesTheEmptyState) {
  TempDir base;
  auto store = open_sync_store(base.path(), kAccount);
  ASSERT_THAT(store, Succeeds());
  EXPECT_EQ(store->folder(), folder_of(base));
  EXPECT_THAT(list_names(folder_of(base)), ElementsAre("payloads", "sync.json", "sync.lock"));
  EXPECT_TRUE(fs::is_directory(folder_of(base) / "payloads"));
  EXPECT_EQ(read_file(folder_of(base) / "sync.json"), kEmptyState);
  EXPECT_EQ(read_file(folder_of(base) / "sync.lock"), "");
}

// If a file that cannot be read were replaced by an empty state, the record of earlier transfers
// would be lost. The open therefore fails and leaves the text as it is.
TEST(SyncStore, UnreadableStateIsRefusedAndLeftUnchanged) {
  std::string exact(kEmptyState);
  // Padding with blanks brings the text to the limit exactly while it stays valid JSON; the next
  // row adds one blank more, so the two differ in size alone.
  exact.resize(kMaxSyncJsonBytes, ' ');  // white space may follow the document
  struct Case {
    const char* why;
    std::string text;
    bool opens;
  };
  // The duplicate key needs a check of its own, since a plain nlohmann parse accepts it and keeps
  // one of the two values.
  const Case cases[] = {
      {"exactly 64 MiB", exact, true},
      {"one byte more", exact + " ", false},
      {"an array", "[]", false},
      {"broken JSON", R"({"workflows":[],"transfers":[)", false},
      {"a duplicate key", R"({"workflows":[],"workflows":[],"transfers":[]})", false},
      {"a bad transfer", R"({"workflows":[],"transfers":[{}]})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir base;
    seed_state(base, c.text);
    auto store = open_sync_store(base.path(), kAccount);
    if (c.opens) {
      ASSERT_THAT(store, Succeeds());
      EXPECT_EQ(read_file(folder_of(base) / "sync.json"), kEmptyState);  // rewritten compactly
    } else {
      EXPECT_THAT(store, FailsWith("sync_storage"));
      EXPECT_EQ(read_file(folder_of(base) / "sync.json"), c.text);
      // The lock was released with the failure.
      EXPECT_TRUE(platform::try_lock_file(folder_of(base) / "sync.lock").has_value());
    }
  }
}

TEST(SyncStore, OpenIsExclusiveInThisAndOtherProcessesUntilDropped) {
  TempDir base;
  std::optional<SyncStore> store;
  {
    auto opened = open_sync_store(base.path(), kAccount);
    ASSERT_THAT(opened, Succeeds());
    // The lock has to move along with the store: `opened` is destroyed at the end of this block,
    // and the account must still count as open below.
    store.emplace(std::move(*opened));
  }
  // The second open is refused at once and does not wait for the first to finish.
  EXPECT_THAT(open_sync_store(base.path(), kAccount), FailsWith("sync_busy"));
  // Another process: a forked child opens the same account's store.
  EXPECT_EXIT(
      {
        auto other = open_sync_store(base.path(), kAccount);
        std::_Exit(!other && other.error().code == "sync_busy" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Other accounts have folders and locks of their own.
  EXPECT_THAT(open_sync_store(base.path(), {Environment::production, "w-7", "u-1"}), Succeeds());
  EXPECT_THAT(open_sync_store(base.path(), {Environment::sandbox, "w-7", "u-2"}), Succeeds());

  // Destroying the store releases the lock, and the next open succeeds without any other step.
  store.reset();
  EXPECT_THAT(open_sync_store(base.path(), kAccount), Succeeds());
}

// Opening holds the lock, so a transfer still marked "transferring" cannot belong to a pass at
// work; its process ended midway. What becomes of it is read from its direction, the server's run
// id and the detail text. The detail constants thus decide the recovery, and rewording one changes
// what happens to files that hold the old text.
TEST(SyncStore, InterruptedTransfersAreRecoveredOnOpen) {
  struct Case {
    const char* direction;
    const char* status;
    std::string_view detail;
    bool run_id;
    const char* recovered;  // nullptr: untouched
  };
  const Case cases[] = {
      // The request may have left: nobody can tell whether the service has it.
      {"import", "transferring", kSendingDetail, false, "outcome_unknown"},
      // Written before the attempt marked how far it got: taken as maybe sent.
      {"import", "transferring", "Before.", false, "outcome_unknown"},
      // Killed before the request left: sent again.
      {"import", "transferring", kPreparingUploadDetail, false, "queued"},
      // The service accepted it: its run is polled, never uploaded again.
      {"import", "transferring", kSendingDetail, true, "waiting_for_server"},
      {"export", "transferring", "Before.", false, "queued"},
      {"import", "queued", "Before.", true, nullptr},
      {"export", "waiting_for_server", "Before.", true, nullptr},
  };
  TempDir base;
  SyncState seeded;
  for (const Case& c : cases) {
    Transfer t = testing::sample_transfer(std::string(c.direction) + "-" + c.status + "-" + std::string(c.detail));
    t.direction = c.direction;
    t.status = c.status;
    t.detail = std::string(c.detail);
    // The attempts and the two times are marks: the comparison of the whole text below shows that
    // recovery leaves them alone and touches only status and detail.
    t.attempts = 2;
    t.updated_at = 111;
    t.next_retry_at = 222;
    if (c.run_id) t.server_run_id = "run";
    seeded.transfers.push_back(t);
  }
  seed_state(base, state_text(seeded));

  auto store = open_sync_store(base.path(), kAccount);
  ASSERT_THAT(store, Succeeds());
  SyncState expected = seeded;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Rows without a recovered status must keep their old detail as well, though they have a run
    // id.
    if (cases[i].recovered == nullptr) continue;
    expected.transfers[i].status = cases[i].recovered;
    expected.transfers[i].detail = kInterruptedDetail;
  }
  EXPECT_EQ(state_text(store->state), state_text(expected));
  // The recovered state is on disk as soon as the open returns, with no save by the caller.
  EXPECT_EQ(read_file(folder_of(base) / "sync.json"), state_text(expected));
  // Pins the wording, as the comparisons above use the constant itself and would pass with any
  // text.
  EXPECT_EQ(kInterruptedDetail, "Interrupted transfer. Review the recorded outcome before retrying an import.");
}

// A leftover is known by its whole name, ".sync-" and 64 digits. A shorter ending or a letter in
// front makes it a file of someone else, which stays.
TEST(SyncStore, OpenRemovesOnlyTemporaryFilesNobodyHolds) {
  TempDir base;
  seed_state(base, kEmptyState);
  const std::string left = ".sync-" + std::string(64, 'a');
  const std::string held = ".sync-" + std::string(64, 'b');
  for (const fs::path& folder : {folder_of(base), folder_of(base) / "payloads"}) {
    // The payloads folder does not exist yet, because seeding creates only the account's folder.
    fs::create_directories(folder);
    write_file(folder / left, "partial");
    write_file(folder / ".sync-other", "not ours");
    write_file(folder / ("x" + left), "not ours");
  }
  // A writer still at work on its temporary file holds it.
  const platform::UniqueFd writer = platform::create_new_held_file(folder_of(base) / held);
  ASSERT_TRUE(writer.valid());

  ASSERT_THAT(open_sync_store(base.path(), kAccount), Succeeds());
  // `left` is gone from both folders, while `held` survives in the account's folder because
  // `writer` is alive until the test ends.
  EXPECT_THAT(list_names(folder_of(base) / "payloads"), ElementsAre(".sync-other", "x" + left));
  EXPECT_THAT(list_names(folder_of(base)), ElementsAre(held, ".sync-other", "payloads", "sync.json", "sync.lock",
                                                       "x" + left));
}

// Only an import whose outcome is unknown can be settled by hand. "Imported" ends it, so an edited
// workflow does not matter; "not sent" queues it again, which is refused once the workflow has
// moved on, as the transfer would never become due.
TEST(SyncStore, ResolvingAnUnknownOutcome) {
  struct Case {
    const char* why;
    const char* status;
    const char* direction;
    std::uint32_t workflow_revision;
    UnknownOutcome outcome;
    const char* code;  // nullptr: resolved
    const char* resolved_status;
    std::string_view detail;
  };
  const Case cases[] = {
      {"not sent", "outcome_unknown", "import", 2, UnknownOutcome::not_sent, nullptr, "queued", kMarkedNotSentDetail},
      {"imported", "outcome_unknown", "import", 2, UnknownOutcome::imported, nullptr, "imported",
       kMarkedImportedDetail},
      {"imported after an edit", "outcome_unknown", "import", 3, UnknownOutcome::imported, nullptr, "imported",
       kMarkedImportedDetail},
      {"not sent after an edit: never due", "outcome_unknown", "import", 3, UnknownOutcome::not_sent, "sync_invalid",
       nullptr, ""},
      {"another status", "needs_attention", "import", 2, UnknownOutcome::imported, "sync_invalid", nullptr, ""},
      {"answered already", "imported", "import", 2, UnknownOutcome::not_sent, "sync_invalid", nullptr, ""},
      {"an export", "outcome_unknown", "export", 2, UnknownOutcome::not_sent, "sync_invalid", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir base;
    SyncState seeded;
    seeded.workflows.push_back(saved_workflow("w1", c.workflow_revision));
    Transfer t = testing::sample_transfer("t");
    t.workflow_id = "w1";
    // The transfer was made at revision 2, so a row with workflow revision 3 describes a workflow
    // edited since.
    t.configuration_revision = 2;
    t.status = c.status;
    t.direction = c.direction;
    // A mark: "not sent" must reset it to 0 so that the transfer is due at once, while "imported"
    // leaves the 99 in place.
    t.next_retry_at = 99;
    seeded.transfers.push_back(t);
    seed_state(base, state_text(seeded));
    auto store = open_sync_store(base.path(), kAccount);
    ASSERT_THAT(store, Succeeds());
    // Taken after the open, which writes the file anew, so that a difference can come only from
    // the call under test.
    const std::string before = read_file(folder_of(base) / "sync.json");

    auto resolved = resolve_unknown_outcome(*store, t.id, c.outcome);
    if (c.code != nullptr) {
      // The refusal says what is wrong: the transfer, or its workflow.
      const bool waits = std::string_view(c.status) == "outcome_unknown" && std::string_view(c.direction) == "import";
      // Both refusals have the same code, and only the message tells them apart. A transfer that
      // does wait for a decision can be refused here only because of its workflow.
      const ConnectError expected = waits ? errors::sync_invalid() : errors::sync_not_awaiting_decision();
      EXPECT_THAT(resolved, FailsAs(c.code, expected.message));
      EXPECT_EQ(read_file(folder_of(base) / "sync.json"), before);
      continue;
    }
    ASSERT_THAT(resolved, Succeeds());
    EXPECT_EQ(resolved->transfers[0].status, c.resolved_status);
    EXPECT_EQ(resolved->transfers[0].detail, c.detail);
    EXPECT_EQ(resolved->transfers[0].next_retry_at, c.outcome == UnknownOutcome::not_sent ? 0u : 99u);
    // Imported, it no longer holds its workflow's changes back.
    EXPECT_EQ(has_pending_transfers(resolved->transfers, "w1"), c.outcome == UnknownOutcome::not_sent);
    EXPECT_EQ(read_file(folder_of(base) / "sync.json"), state_text(*resolved));
  }
}

// The records of two workflows are interleaved, so the limit has to be counted for each workflow
// and not over the list. Workflow a has 103, numbered 0 to 102, and loses the three oldest, which
// leaves 3 to 102. Workflow b has exactly 100 and loses none.
TEST(SyncStore, OpenKeepsTheNewestHundredFailureRecordsPerWorkflow) {
  TempDir base;
  SyncState seeded;
  const auto record = [](const std::string& workflow_id, const std::string& name, int n) {
    Transfer t = testing::sample_transfer(workflow_id + "-" + std::to_string(n));
    t.workflow_id = workflow_id;
    t.direction = std::string(kWorkflowDirection);
    t.name = name;
    t.status = ts::kNeedsAttention;
    // The number goes into the detail so that the survivors can be named. The records get no times
    // of their own; their place in the list makes the later ones the newer.
    t.detail = std::to_string(n);
    return t;
  };
  for (int n = 0; n < 103; ++n) {
    seeded.transfers.push_back(record("a", std::string(kWorkflowFailureName), n));
    if (n < 100) seeded.transfers.push_back(record("b", std::string(kWorkflowFailureName), n));
  }
  seeded.transfers.push_back(record("a", "Another record", 0));  // not a failure record: kept
  seed_state(base, state_text(seeded));

  auto store = open_sync_store(base.path(), kAccount);
  ASSERT_THAT(store, Succeeds());
  std::vector<std::string> a;
  std::size_t b = 0;
  for (const Transfer& t : store->state.transfers) {
    if (t.workflow_id == "a" && t.name == kWorkflowFailureName) a.push_back(t.detail);
    if (t.workflow_id == "b") ++b;
  }
  ASSERT_EQ(a.size(), 100u);
  EXPECT_EQ(a.front(), "3");
  EXPECT_EQ(a.back(), "102");
  EXPECT_EQ(b, 100u);
  // This record has the workflow, direction and status of the others and differs by its name, so
  // the name is what marks a failure record.
  EXPECT_EQ(store->state.transfers.back().name, "Another record");
  EXPECT_EQ(read_file(folder_of(base) / "sync.json"), state_text(store->state));
}

TEST(SyncStore, SaveKeepsReceiptsWithinBoundsAndRefusesAStateItCouldNotReadBack) {
  TempDir base;
  std::optional<SyncStore> store;
  {
    auto opened = open_sync_store(base.path(), kAccount);
    ASSERT_THAT(opened, Succeeds());
    store.emplace(std::move(*opened));
  }

  Transfer too_long = testing::sample_transfer("long");
  // The detail alone is as long as the whole file may be, so with the JSON around it the document
  // is over the limit. Written out, it would be refused by the next open; the save fails instead
  // and the earlier file stays.
  too_long.detail.assign(kMaxSyncJsonBytes, 'x');
  store->state.transfers = {too_long};
  EXPECT_THAT(save_sync_store(*store), FailsWith("sync_storage"));
  EXPECT_EQ(read_file(folder_of(base) / "sync.json"), kEmptyState);

  // A receipt one level too deep, and one too large, are kept in their
  // bounded form; one level less than the limit is written whole.
  nlohmann::json deep = nlohmann::json::object({{"status", "done"}, {"x", nlohmann::json::array()}});
  // The start has two levels, an object and the array in it, and each pass adds one. With a limit
  // of 5, three passes give 5 levels; the object put around `deep` for too_deep makes it 6.
  for (std::size_t i = 0; i < kMaxReceiptDepth - 2; ++i) deep = nlohmann::json::array({deep});
  // The blob alone takes up the limit of one receipt, so the members around it push the receipt
  // over.
  const nlohmann::json large = {{"status", "queued"}, {"blob", std::string(kMaxReceiptBytes, 'x')}};
  Transfer too_deep = testing::sample_transfer("deep");
  too_deep.receipt = nlohmann::json::object({{"status", "done"}, {"x", deep}});
  Transfer too_large = testing::sample_transfer("large");
  too_large.receipt = large;
  too_large.server_run_id = "run-1";
  Transfer deepest = testing::sample_transfer("deepest");
  deepest.receipt = deep;
  // Replaces the list, and with it the oversized transfer that the failed save left in memory.
  store->state.transfers = {too_deep, too_large, deepest};
  ASSERT_THAT(save_sync_store(*store), Succeeds());
  store.reset();
  auto reopened = open_sync_store(base.path(), kAccount);
  ASSERT_THAT(reopened, Succeeds());
  ASSERT_EQ(reopened->state.transfers.size(), 3u);
  // Parentheses matter here: with braces nlohmann::json would make an array of one element instead
  // of a string.
  const nlohmann::json note(kReceiptTrimmedNote);
  // The bounded form keeps the status and drops the other members. The run id is taken from the
  // transfer and not from the receipt, so it is null here and "run-1" in the next one.
  EXPECT_EQ(reopened->state.transfers[0].receipt->get(),
            nlohmann::json({{"note", note}, {"run_id", nullptr}, {"status", "done"}}));
  EXPECT_EQ(reopened->state.transfers[1].receipt->get(),
            nlohmann::json({{"note", note}, {"run_id", "run-1"}, {"status", "queued"}}));
  EXPECT_EQ(reopened->state.transfers[2].receipt->get(), deep);
}

// Each workflow has two finished transfers more than may keep their receipts, and both finished
// statuses count towards the number. Only the receipt goes; the transfer stays in the list.
TEST(SyncStore, OpenKeepsTheReceiptsOfTheNewestFinishedTransfersPerWorkflow) {
  TempDir base;
  SyncState seeded;
  const std::size_t finished = kKeptReceiptsPerWorkflow + 2;
  for (const char* workflow : {"w1", "w2"}) {
    for (std::size_t i = 0; i < finished; ++i) {
      Transfer t = testing::sample_transfer(std::string(workflow) + std::to_string(i));
      t.workflow_id = workflow;
      t.status = i % 2 == 0 ? "imported" : "saved_locally";
      t.receipt = nlohmann::json{{"n", i}};
      seeded.transfers.push_back(t);
    }
  }
  // Not finished: kept whatever their age.
  Transfer waiting = testing::sample_transfer("waiting");
  waiting.workflow_id = "w1";
  waiting.status = "needs_attention";
  waiting.receipt = nlohmann::json{{"n", "w"}};
  // Put in front, it is the oldest by place and moves the others up by one.
  seeded.transfers.insert(seeded.transfers.begin(), waiting);
  seed_state(base, state_text(seeded));

  auto store = open_sync_store(base.path(), kAccount);
  ASSERT_THAT(store, Succeeds());
  std::vector<std::string> without;
  for (const Transfer& t : store->state.transfers) {
    if (!t.receipt) without.push_back(t.id);
  }
  EXPECT_EQ(store->state.transfers.size(), seeded.transfers.size());
  // The oldest two of each workflow have lost theirs. If 10 receipts were kept, `finished` would
  // be 12: w1 would take places 1 to 12 and w2 would start at 13, so places 1, 2, 13 and 14 are
  // named.
  EXPECT_THAT(without, ElementsAre(seeded.transfers[1].id, seeded.transfers[2].id,
                                   seeded.transfers[1 + finished].id, seeded.transfers[2 + finished].id));
}

// Folding takes a finished transfer out of the list and leaves only its fingerprint, in a group
// for its direction and status. This keeps the list bounded while the file still tells what was
// finished.
TEST(SyncStore, OpenFoldsOldFinishedTransfersToTheirFingerprints) {
  TempDir base;
  SyncState seeded;
  seeded.workflows.push_back(saved_workflow("w1", 1));
  const std::size_t old = 3;
  // Oldest first: `old` finished transfers beyond the newest kept whole, one
  // of them with a fingerprint of another shape (never folded), and a
  // pending one among them (kept whatever its age).
  for (std::size_t i = 0; i < kFullFinishedTransfers + old; ++i) {
    Transfer t = testing::sample_transfer("t" + std::to_string(i));
    t.status = i % 2 == 0 ? "imported" : "saved_locally";
    t.direction = i % 2 == 0 ? "import" : "export";
    t.fingerprint = sha256_hex(std::to_string(i));
    seeded.transfers.push_back(t);
  }
  // Done before `pending` goes in front, so index 2 is still t2. By age t2 would be folded with t0
  // and t1, and only its fingerprint keeps it in the list.
  seeded.transfers[2].fingerprint = "fp-by-hand";
  Transfer pending = testing::sample_transfer("pending");
  pending.status = "waiting_for_server";
  seeded.transfers.insert(seeded.transfers.begin(), pending);
  seed_state(base, state_text(seeded));

  std::optional<SyncStore> store;
  {
    auto opened = open_sync_store(base.path(), kAccount);
    ASSERT_THAT(opened, Succeeds());
    store.emplace(std::move(*opened));
  }
  // The two folded (t0 and t1) left the list; every other keeps its place.
  ASSERT_EQ(store->state.transfers.size(), seeded.transfers.size() - 2);
  EXPECT_EQ(store->state.transfers[0].id, "pending");
  EXPECT_EQ(store->state.transfers[1].id, "t2");
  // t0 is an imported import and t1 a saved export, so they land in two groups of one fingerprint
  // each, in the order of the list.
  ASSERT_EQ(store->state.finished.size(), 2u);
  EXPECT_EQ(store->state.finished[0].direction, "import");
  EXPECT_EQ(store->state.finished[0].status, "imported");
  EXPECT_EQ(store->state.finished[0].fingerprints, sha256_hex("0"));
  EXPECT_EQ(store->state.finished[1].direction, "export");
  EXPECT_EQ(store->state.finished[1].fingerprints, sha256_hex("1"));
  // The text reads back the same, and a reader of the two lists alone
  // (an older program) still finds a whole state.
  const std::string text = read_file(folder_of(base) / "sync.json");
  EXPECT_EQ(text, state_text(store->state));
  auto reread = read_sync_state(text);
  ASSERT_TRUE(reread.has_value());
  EXPECT_EQ(reread->finished.size(), 2u);
  auto lists = nlohmann::json::parse(text);
  // Without the member the text must still read, so the groups are optional for a reader.
  lists.erase("finished");
  EXPECT_TRUE(read_sync_state(lists.dump()).has_value());
  // A group of another shape makes the document unreadable, as any bad
  // element does.
  auto bad = nlohmann::json::parse(text);
  // Valid JSON of the right type, but not a fingerprint of 64 digits.
  bad["finished"][0]["fingerprints"] = "abc";
  EXPECT_FALSE(read_sync_state(bad.dump()).has_value());
}

// Besides the count for each workflow there is a budget in bytes for the receipts of the whole
// store. It applies to unfinished transfers too, which the count leaves alone.
TEST(SyncStore, OnlyTheNewestReceiptsStayWholeWhateverTheirStatus) {
  TempDir base;
  auto store = open_sync_store(base.path(), kAccount);
  ASSERT_THAT(store, Succeeds());
  // 200 kB each, within the bound of one receipt: 20 fit the budget.
  const std::string blob(200'000, 'x');
  // The members around the blob take 30 bytes, so a receipt has 200,030 bytes. Twenty of them take
  // 4,000,600, and a 21st would go over the budget; the division drops the remainder.
  const std::size_t kept = kMaxWholeReceiptBytes / (blob.size() + std::string_view(R"({"blob":"","status":"partial"})").size());
  // Guards the test's own arithmetic: if the budget changes, this line fails first and not the
  // checks in the loop.
  ASSERT_EQ(kept, 20u);
  for (std::uint64_t i = 0; i < kept + 5; ++i) {
    Transfer t = testing::sample_transfer("t" + std::to_string(i));
    t.status = "needs_attention";
    // Updated in reverse list order: the last the longest ago.
    t.updated_at = 1'790'000'000 - i;
    t.server_run_id = "run-" + std::to_string(i);
    t.receipt = nlohmann::json{{"status", "partial"}, {"blob", blob}};
    store->state.transfers.push_back(t);
  }
  ASSERT_THAT(save_sync_store(*store), Succeeds());
  const nlohmann::json note(kReceiptTrimmedNote);
  for (std::size_t i = 0; i < kept + 5; ++i) {
    SCOPED_TRACE(i);
    // The state is read without opening the store again, so the save has shortened the receipts in
    // memory as well as in the file.
    const nlohmann::json& receipt = store->state.transfers[i].receipt->get();
    if (i < kept) {
      EXPECT_EQ(receipt.at("blob"), blob);
    } else {
      EXPECT_EQ(receipt, nlohmann::json({{"note", note}, {"run_id", "run-" + std::to_string(i)}, {"status", "partial"}}));
    }
  }
  // The 64 KiB leave room for the other members of the 25 transfers and the five short receipts;
  // five whole ones would add about 1,000,000 bytes.
  EXPECT_LT(read_file(folder_of(base) / "sync.json").size(), kMaxWholeReceiptBytes + 64 * 1024);
}

// Only "needs_attention" and "retry" can be queued again, and only for an import or export whose
// workflow exists at the transfer's own revision. An unknown outcome has a code of its own,
// because someone has to decide first whether the service has the file.
TEST(SyncStore, RetryTable) {
  struct Case {
    const char* why;
    const char* status;
    const char* direction;
    std::uint32_t revision;  // the transfer's; its workflow "w1" is at revision 2
    const char* workflow_id;
    const char* code;        // nullptr: queued again
  };
  const Case cases[] = {
      {"needs attention", "needs_attention", "import", 2, "w1", nullptr},
      {"retry", "retry", "export", 2, "w1", nullptr},
      {"outcome unknown", "outcome_unknown", "import", 2, "w1", "sync_reconcile"},
      {"workflow-level record", "needs_attention", "workflow", 2, "w1", "sync_invalid"},
      {"queued", "queued", "import", 2, "w1", "sync_invalid"},
      {"transferring", "transferring", "import", 2, "w1", "sync_invalid"},
      {"waiting", "waiting_for_server", "import", 2, "w1", "sync_invalid"},
      {"imported", "imported", "import", 2, "w1", "sync_invalid"},
      {"saved", "saved_locally", "export", 2, "w1", "sync_invalid"},
      {"older revision", "needs_attention", "import", 1, "w1", "sync_invalid"},
      {"workflow gone", "needs_attention", "import", 2, "gone", "sync_invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir base;
    SyncState seeded;
    seeded.workflows.push_back(saved_workflow("w1", 2));
    Transfer t = testing::sample_transfer("t1");
    t.status = c.status;
    t.direction = c.direction;
    t.configuration_revision = c.revision;
    t.workflow_id = c.workflow_id;
    // The attempts and the old detail are marks: a retry must leave them as they are and change
    // only the status and the time of the next attempt.
    t.attempts = 5;
    t.detail = "Old detail.";
    t.next_retry_at = 999;
    seeded.transfers.push_back(t);
    seed_state(base, state_text(seeded));
    auto store = open_sync_store(base.path(), kAccount);
    ASSERT_THAT(store, Succeeds());
    // As a running pass would hold it (opening recovers "transferring").
    store->state.transfers[0].status = c.status;
    // For the "transferring" row the file holds the recovered status while memory has the original
    // one again. A refused retry that saved anyway would therefore show up as a changed file.
    const std::string before = read_file(folder_of(base) / "sync.json");

    auto answer = retry_transfer(*store, "t1");
    if (c.code) {
      EXPECT_THAT(answer, FailsWith(c.code));
      EXPECT_EQ(read_file(folder_of(base) / "sync.json"), before);
      EXPECT_EQ(store->state.transfers[0].status, c.status);
      continue;
    }
    ASSERT_THAT(answer, Succeeds());
    Transfer expected = t;
    expected.status = "queued";
    expected.next_retry_at = 0;
    // The expected state keeps the seeded workflow, so the comparison also shows that a retry does
    // not touch it.
    SyncState expected_state = seeded;
    expected_state.transfers = {expected};
    EXPECT_EQ(state_text(*answer), state_text(expected_state));
    EXPECT_EQ(read_file(folder_of(base) / "sync.json"), state_text(expected_state));
  }
  TempDir base;
  auto store = open_sync_store(base.path(), kAccount);
  ASSERT_THAT(store, Succeeds());
  EXPECT_THAT(retry_transfer(*store, "unknown"), FailsWith("sync_invalid"));
}

TEST(SyncStore, PauseFindAndPayloadPaths) {
  TempDir base;
  SyncState seeded;
  seeded.workflows = {saved_workflow("w1", 1), saved_workflow("w2", 1)};
  seed_state(base, state_text(seeded));
  auto store = open_sync_store(base.path(), kAccount);
  ASSERT_THAT(store, Succeeds());
  const std::string before = read_file(folder_of(base) / "sync.json");

  // Ids are compared exactly, so the capital makes this an unknown workflow, and the refused call
  // writes nothing.
  EXPECT_THAT(set_workflow_paused(*store, "W1", true), FailsWith("sync_invalid"));
  EXPECT_EQ(read_file(folder_of(base) / "sync.json"), before);
  // The second of two workflows is paused, so the id and not the position must decide which one
  // changes.
  auto paused = set_workflow_paused(*store, "w2", true);
  ASSERT_THAT(paused, Succeeds());
  EXPECT_FALSE(paused->workflows[0].paused);
  EXPECT_TRUE(paused->workflows[1].paused);
  EXPECT_EQ(read_file(folder_of(base) / "sync.json"), state_text(*paused));

  EXPECT_THAT(find_workflow(*store, "w2"), Succeeds());
  EXPECT_TRUE(find_workflow(*store, "w2")->paused);
  EXPECT_THAT(find_workflow(*store, "w3"), FailsWith("sync_invalid"));

  const std::string hex = "0123456789abcdefABCDEF0123456789abcdef0123456789abcdef0123456789";
  ASSERT_EQ(hex.size(), 64u);
  // Digits of either case are accepted, and the id becomes the file name unchanged.
  EXPECT_EQ(*payload_path(*store, hex), folder_of(base) / "payloads" / hex);
  // The first two have 63 and 65 characters. The other three have the right length of 64, so only
  // the check of the characters can refuse them.
  for (const std::string& bad : {hex.substr(1), hex + "0", hex.substr(1) + "g", hex.substr(1) + "/",
                                std::string("../") + hex.substr(3)}) {
    SCOPED_TRACE(bad);
    EXPECT_THAT(payload_path(*store, bad), FailsWith("sync_storage"));
  }
}

// A write goes through a temporary file that is renamed over the target. The listings check that
// it leaves no such file behind, neither after success nor after failure.
TEST(SyncStore, SafeWriteCreatesFoldersAndLeavesNothingOnFailure) {
  TempDir dir;
  const auto target = dir / "new" / "deeper" / "file.json";
  ASSERT_THAT(write_file_atomically(target, "one"), Succeeds());
  EXPECT_EQ(read_file(target), "one");
  ASSERT_THAT(write_file_atomically(target, "two"), Succeeds());
  EXPECT_EQ(read_file(target), "two");
  EXPECT_THAT(list_names(target.parent_path()), ElementsAre("file.json"));

  // A rename over a folder that holds something fails.
  fs::create_directories(dir / "busy" / "inside");
  // The failure comes at the last step, the rename, so the listing below also shows that the
  // temporary file was removed.
  EXPECT_THAT(write_file_atomically(dir / "busy", "three"), FailsWith("sync_storage"));
  EXPECT_THAT(list_names(dir.path()), ElementsAre("busy", "new"));
  EXPECT_TRUE(fs::is_directory(dir / "busy" / "inside"));

  // A bare file name has an empty parent path, so it is refused and not written into the current
  // folder.
  EXPECT_THAT(write_file_atomically("file.json", "no parent"), FailsWith("sync_storage"));
}

// A token has the form that payload_path() demands of an id, 64 hexadecimal digits, here in lower
// case only.
TEST(SyncStore, TokensAndNewTransfers) {
  std::set<std::string> tokens;
  for (int i = 0; i < 1000; ++i) tokens.insert(unique_token());
  EXPECT_EQ(tokens.size(), 1000u);
  for (const auto& token : tokens) {
    ASSERT_EQ(token.size(), 64u);
    ASSERT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  }

  Workflow workflow = saved_workflow("w1", 7);
  workflow.company_name = "Client A";
  const std::uint64_t before = unix_now();
  const Transfer a = new_transfer(workflow, "import", "a.xml", "money-s3-xml", "fp");
  const Transfer b = new_transfer(workflow, "import", "a.xml", "money-s3-xml", "fp");
  // The arguments of both are the same on purpose: the id comes from a fresh token and not from
  // the content, which is what the fingerprint is for.
  EXPECT_NE(a.id, b.id);
  Transfer expected;
  expected.id = a.id;
  expected.workflow_id = "w1";
  expected.company_id = workflow.company_id;
  expected.company_name = "Client A";
  expected.accounting_year = workflow.accounting_year;
  expected.direction = "import";
  expected.name = "a.xml";
  expected.format = "money-s3-xml";
  expected.fingerprint = "fp";
  expected.status = "queued";
  expected.detail = "Waiting to transfer.";
  // The times cannot be known beforehand, so they are copied from the transfer here and checked
  // below against clock readings from before and after.
  expected.created_at = a.created_at;
  expected.updated_at = a.updated_at;
  // Copied from the workflow at the moment of creation; a later edit raises the workflow's
  // revision, and this number then shows that the transfer belongs to the earlier one.
  expected.configuration_revision = 7;
  // Compares the whole value, so the members not set above must have their defaults in a new
  // transfer.
  EXPECT_EQ(transfer_to_value(a), transfer_to_value(expected));
  EXPECT_GE(a.created_at, before);
  EXPECT_LE(a.updated_at, unix_now());
}

}  // namespace
}  // namespace tesmora::tavrimeno
