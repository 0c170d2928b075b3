// The update check, the switch to a staged release with its rollback, the
// preparation of version folders and their clean-up, against the test
// connector program and a feed on 127.0.0.1.
#include "workspace/connectors/connector_update.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/crash_points.hpp"
#include "support/installed_connector.hpp"
#include "support/matchers.hpp"
#include "workspace/connectors/connector.hpp"
#include "workspace/connectors/connector_start_stop.hpp"
#include "workspace/connectors/connector_state.hpp"
#include "workspace/connectors/connector_steps.hpp"
#include "workspace/connectors/connector_supervisor.hpp"

namespace tesmora::workspace {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tesmora::testing::KillingLauncher;
using tesmora::testing::process_gone;
using tesmora::testing::read_file;
using tesmora::testing::write_file;
using tesmora::testing::write_knobs;

constexpr const char* kInvalidVersion = "The connector release has an invalid version.";
constexpr const char* kNotGenuine =
    "This download isn\u2019t a genuine Tesmora connector, so it wasn\u2019t installed. Nothing was changed.";

// The self-check of a release fails (knobs-<version>.json), so it does not
// start.
void fail_self_check(const fs::path& data, std::string_view version) {
  // The answer carries a code of its own, no_pohoda, which a check can hand on as its error: see
  // the row BothFailWithEqualDataVersions.
  write_knobs(data,
              {{"steps", {{"--self-check", {{"exit", 1}, {"answer", {{"code", "no_pohoda"}, {"error", "No Pohoda."}}}}}}}},
              version);
}

// Kills the process with SIGKILL when it writes a file past 1 MiB.
void kill_on_large_write() {
  // The limit is 1 << 20 = 1048576 bytes and holds for the whole process, so this may only run in
  // a forked child. The kernel answers a write past it with SIGXFSZ, and the handler turns that
  // into SIGKILL, so no destructor or clean-up code gets to run.
  const rlimit limit{1 << 20, 1 << 20};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  ::signal(SIGXFSZ, [](int) { ::kill(::getpid(), SIGKILL); });
}

// Adds to the installed-connector fixture a way to read release slots as version numbers and a way
// to run a check in a process that may be killed.
class ConnectorUpdateTest : public tesmora::testing::InstalledConnectorTest {
 protected:
  // The version a slot names, by its verified manifest; "none" without one.
  std::string slot(const std::optional<SignedEnvelope>& envelope) const {
    // An envelope that is present but does not verify gives "none" as well, so "none" alone does
    // not prove that the slot is empty.
    const auto manifest = verified_release(*connector_, envelope);
    return manifest ? manifest->version : "none";
  }

  // Forks a child that calls `arm` (when given) and then runs an applying
  // check on its own handle of the same connector folder, through a
  // KillingLauncher following `kill_after`. Returns the child's wait status;
  // a child that finishes the check exits with 0.
  int check_in_child(void (*arm)(), const KillingLauncher::StepRule& kill_after) {
    // The new handle in the child has to be given the policy itself, so its text is fetched here,
    // before the fork.
    const auto policy = feed_.policy_text();
    return tesmora::testing::run_in_child([&] {
      // Runs first, so that limits and signal handlers are in place for the whole check and touch
      // only the child.
      if (arm != nullptr) arm();
      auto launcher = std::make_shared<KillingLauncher>(make_process_launcher(kPohodaConnector), kill_after);
      // Uses the same folder as the parent's handle, so the parent can read afterwards what the
      // child left on disk.
      auto connector = tesmora::testing::make_test_connector(kPohodaConnector, dir_.path(), launcher);
      connector->test_set_poll_interval(std::chrono::milliseconds(20));
      // Status 3 tells a refused policy from a finished check, which gives 0. _exit skips the exit
      // handlers and static destructors inherited from the test process.
      if (!connector->apply_policy(policy)) ::_exit(3);
      (void)check_connector_update(connector, /*force=*/true);
    });
  }
};

// Without a saved state even a forced check succeeds without doing anything: no state, no receipt
// and no request to the feed.
TEST_F(ConnectorUpdateTest, ANotInstalledConnectorIsNeitherCheckedNorWritten) {
  feed_.offer("1.5.0");
  EXPECT_THAT(check_connector_update(connector_, /*force=*/true), Succeeds());
  EXPECT_EQ(state_text(), "");
  EXPECT_THAT(receipt_actions(), IsEmpty());
  EXPECT_THAT(feed_.requested_paths(), IsEmpty());
}

// Which feed releases a check prepares, with automatic updates off so that
// nothing is applied.
TEST_F(ConnectorUpdateTest, PreparesOnlyAReleaseAboveHighestThatIsNotBlocked) {
  // The row gives the saved highest version and the blocked list; staged says whether the offered
  // release must be downloaded and put in the staged slot.
  struct Case {
    const char* why;
    const char* highest;
    std::vector<std::string> blocked;
    const char* offered;
    bool staged;
  };
  // As text "1.10.0" would sort below "1.9.3", because '1' comes before '9'; as numbers 10 is
  // above 9, so it is staged. 1.9.2 is above the active 1.4.2 but below the highest 1.9.3, so it
  // is not: highest, not the active release, sets the bar.
  const Case cases[] = {
      {"empty highest counts as 0.0.0", "", {}, "0.0.0", false},
      {"0.0.1 is above the empty highest", "", {}, "0.0.1", true},
      {"compared as numbers, not as text", "1.9.3", {}, "1.10.0", true},
      {"equal", "1.9.3", {}, "1.9.3", false},
      {"lower, even above the active release", "1.9.3", {}, "1.9.2", false},
      {"blocked", "1.4.2", {"1.5.0"}, "1.5.0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The state is written anew for each row, since a staged release in the row before has raised
    // highest and filled the staged slot.
    auto state = installed_state("1.4.2");
    state.highest = c.highest;
    state.blocked = c.blocked;
    state.auto_update = false;
    write_state(state);
    clear_receipts();
    feed_.offer(c.offered);
    // Cleared last, so that the package requests counted below come from the check alone.
    feed_.clear_log();

    ASSERT_THAT(check_connector_update(connector_, /*force=*/false), Succeeds());
    const auto saved = saved_state();
    EXPECT_EQ(slot(saved.staged), c.staged ? c.offered : "none");
    // Highest rises as soon as a release is staged, not when it is applied, so the same offer is
    // no longer above it at the next check.
    EXPECT_EQ(saved.highest, c.staged ? c.offered : c.highest);
    EXPECT_EQ(slot(saved.active), "1.4.2");
    EXPECT_EQ(feed_.package_requests(), c.staged ? 1u : 0u);
    EXPECT_EQ(fs::is_directory(connector_->path(c.offered)), c.staged || std::string(c.offered) == "1.4.2");
    // The time of the check is saved even when nothing was staged.
    EXPECT_GT(saved.last_checked, 0u);
    EXPECT_THAT(receipt_actions(), ElementsAre("checked"));
  }
}

TEST_F(ConnectorUpdateTest, AWordInHighestFailsEveryCheckAndIsRecorded) {
  auto state = installed_state("1.4.2");
  // A word cannot be compared with a version. The check fails before any download and leaves the
  // value as it is; it does not count as 0.0.0 the way an empty one does.
  state.highest = "latest";
  write_state(state);
  feed_.offer("1.5.0");
  const auto checked = check_connector_update(connector_, /*force=*/false);
  ASSERT_THAT(checked, FailsWith("connector_not_genuine"));
  EXPECT_EQ(checked.error().message, kInvalidVersion);
  const auto saved = saved_state();
  EXPECT_EQ(saved.last_error, kInvalidVersion);
  EXPECT_EQ(saved.last_error_code, "connector_not_genuine");
  EXPECT_EQ(saved.highest, "latest");
  EXPECT_EQ(feed_.package_requests(), 0u);
  EXPECT_THAT(receipt_actions(), ElementsAre("check_failed"));
}

TEST_F(ConnectorUpdateTest, StagesWithoutApplyingThenSwitchesOnForceWithoutADownload) {
  auto state = installed_state("1.4.2");
  state.auto_update = false;
  write_state(state);
  // A running program is needed to show that staging leaves it alone and that the forced switch
  // ends it.
  const long old_pid = start("1.4.2");
  ASSERT_GT(old_pid, 0);
  feed_.offer("1.5.0");
  clear_calls();

  ASSERT_THAT(check_connector_update(connector_, /*force=*/false), Succeeds());
  auto saved = saved_state();
  EXPECT_EQ(slot(saved.staged), "1.5.0");
  EXPECT_EQ(slot(saved.active), "1.4.2");
  EXPECT_EQ(saved.highest, "1.5.0");
  EXPECT_FALSE(saved.notice.has_value());
  EXPECT_TRUE(fs::is_directory(connector_->path("1.5.0")));
  // Staging touches only the disk and the saved state: the old program still runs and no connector
  // program was called.
  EXPECT_FALSE(process_gone(old_pid));
  EXPECT_THAT(calls(), IsEmpty());
  EXPECT_THAT(receipt_actions(), ElementsAre("checked"));
  EXPECT_EQ(feed_.package_requests(), 1u);

  // Force applies the staged release although automatic updates are off. The request count below
  // stays at 1 over both checks, so the second uses the folder the first one prepared.
  ASSERT_THAT(check_connector_update(connector_, /*force=*/true), Succeeds());
  saved = saved_state();
  EXPECT_EQ(slot(saved.active), "1.5.0");
  EXPECT_EQ(slot(saved.previous), "1.4.2");
  EXPECT_EQ(slot(saved.staged), "none");
  ASSERT_TRUE(saved.notice.has_value());
  EXPECT_EQ(saved.notice->message, "Connector updated 1.4.2 \u2192 1.5.0.");
  EXPECT_EQ(feed_.package_requests(), 1u);
  EXPECT_TRUE(process_gone(old_pid));
  EXPECT_EQ(tesmora::testing::wait_for_instance(data(), 2000).value("version", ""), "1.5.0");
  EXPECT_FALSE(connector_->updating());
}

TEST_F(ConnectorUpdateTest, AStagedReleaseIsAppliedEvenWhenTheFeedNowOffersABlockedOne) {
  auto state = installed_state("1.4.2");
  state.staged = envelope("1.5.0");
  state.highest = "1.5.0";
  // The offer is above highest but blocked, so the check stages nothing new. It must still go on
  // to apply the 1.5.0 that was staged earlier, here without force.
  state.blocked = {"1.6.0"};
  prepare("1.5.0");
  write_state(state);
  start("1.4.2");
  feed_.offer("1.6.0");
  ASSERT_THAT(check_connector_update(connector_, /*force=*/false), Succeeds());
  const auto saved = saved_state();
  EXPECT_EQ(slot(saved.active), "1.5.0");
  EXPECT_EQ(feed_.package_requests(), 0u);
}

// One row per outcome of the switch from 1.4.2 (running) to the staged 1.5.0.
struct ApplyRow {
  const char* name;
  std::uint32_t new_data_version;
  bool new_fails;
  // Makes the self-check of 1.4.2 fail too, but only after its first start, so it shows when the
  // switch tries to go back.
  bool old_fails_again;
  bool never_safe;
  std::size_t blocked_before;
  // Expected.
  const char* error_code;  // "" for success
  const char* active;
  const char* previous;
  const char* staged;
  const char* notice_code;  // "" for none
  const char* notice_message;
  // Begins at 2: a successful switch resets it to 0, and the other outcomes keep it, except the
  // one that leaves the connector stopped for good, which sets it to 5.
  std::uint32_t failures;
  const char* receipt;
  bool new_folder_kept;
  const char* running;  // version of the instance afterwards, "" for none
};

// A rollback counts as a successful check: no error, receipt "checked", and a notice that tells
// the user. When both releases fail, the data version decides: with 2 the old program can't be
// trusted with the changed data and the update is reported as failed; with 1 the error of the
// self-check itself, no_pohoda, comes back without a notice. A program that is never safe to stop
// leaves 1.5.0 staged, so a later check can try again.
const ApplyRow kApplyRows[] = {
    {"Updated", 1, false, false, false, 0, "", "1.5.0", "1.4.2", "none", "connector_updated",
     "Connector updated 1.4.2 \u2192 1.5.0.", 0, "checked", true, "1.5.0"},
    {"RolledBack", 1, true, false, false, 0, "", "1.4.2", "1.4.1", "none", "connector_update_rolled_back",
     "Version 1.5.0 didn\u2019t start, so Tesmora went back to 1.4.2.", 2, "checked", false, "1.4.2"},
    {"BothFailWithAHigherDataVersion", 2, true, true, false, 0, "connector_update_failed", "1.4.2", "1.4.1", "none",
     "connector_update_failed",
     "Version 1.5.0 didn\u2019t start after changing the saved data, so Tesmora can\u2019t go back to 1.4.2 by "
     "itself. The connector is stopped. Contact support.",
     5, "check_failed", false, ""},
    {"BothFailWithEqualDataVersions", 1, true, true, false, 0, "no_pohoda", "1.4.2", "1.4.1", "none", "", "", 2,
     "check_failed", false, ""},
    {"NeverSafeToStop", 1, false, false, true, 0, "", "1.4.2", "1.4.1", "1.5.0", "connector_update_waiting",
     "Waiting until the connector is not asking Pohoda.", 2, "checked", true, "1.4.2"},
    {"TwentyFirstBlockedVersion", 1, true, false, false, 20, "", "1.4.2", "1.4.1", "none",
     "connector_update_rolled_back", "Version 1.5.0 didn\u2019t start, so Tesmora went back to 1.4.2.", 2, "checked",
     false, "1.4.2"},
};

// GoogleTest finds this overload by its name and prints the row's name on a failure instead of the
// bytes of the struct.
void PrintTo(const ApplyRow& row, std::ostream* out) { *out << row.name; }

class ApplyStagedRelease : public ConnectorUpdateTest, public ::testing::WithParamInterface<ApplyRow> {};

TEST_P(ApplyStagedRelease, FollowsTheStateTable) {
  const auto& row = GetParam();
  // Publishes 1.5.0 with the data version of the row before the release is prepared and its
  // envelope is put in the staged slot.
  feed_.publish("1.5.0", {.data_version = row.new_data_version});
  auto state = installed_state("1.4.2");
  prepare("1.4.1");
  prepare("1.5.0");
  state.previous = envelope("1.4.1");
  state.staged = envelope("1.5.0");
  state.highest = "1.5.0";
  // Values other than 0, so that the test can tell a reset from a value left untouched.
  state.failures = 2;
  state.retry_at = 1234;
  // Gives 0.0.1, 0.0.2 and so on, oldest first; the check of the dropped entry below relies on
  // this order.
  for (std::size_t i = 0; i < row.blocked_before; ++i) state.blocked.push_back("0.0." + std::to_string(i + 1));
  write_state(state);
  if (row.never_safe) {
    write_knobs(data(), {{"never_safe", true}}, "1.4.2");
    // A new handle allows 90 drain rounds; with 0 the check does not spend them on a program that
    // will never be ready.
    connector_->test_set_drain_rounds(0);
  }
  const long old_pid = start("1.4.2");
  ASSERT_GT(old_pid, 0);
  // Written after the start above, so that the first start of 1.4.2 is not affected and only later
  // self-checks fail.
  if (row.new_fails) fail_self_check(data(), "1.5.0");
  if (row.old_fails_again) fail_self_check(data(), "1.4.2");
  feed_.offer("1.5.0");
  clear_calls();

  // The handle reports the update while the switch runs, and only then.
  std::atomic<bool> seen_updating{false};
  // Atomic because this thread writes it while the watcher reads it.
  std::atomic<bool> finished{false};
  std::thread watcher([&] {
    while (!finished) {
      if (connector_->updating()) seen_updating = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // No ASSERT may stand between the start of the watcher and its join: it would return early and
  // destroy a joinable thread, which ends the whole test program.
  const auto checked = check_connector_update(connector_, /*force=*/true);
  finished = true;
  watcher.join();
  EXPECT_TRUE(seen_updating);
  if (*row.error_code == '\0') {
    EXPECT_THAT(checked, Succeeds());
  } else {
    EXPECT_THAT(checked, FailsWith(row.error_code));
  }
  // The caller gets this short message, while the saved notice holds the longer one with both
  // versions and the advice.
  if (std::string(row.error_code) == "connector_update_failed") {
    EXPECT_EQ(checked.error().message, "The connector update didn\u2019t start. The connector is stopped.");
  }
  const auto saved = saved_state();
  EXPECT_EQ(slot(saved.active), row.active);
  EXPECT_EQ(slot(saved.previous), row.previous);
  EXPECT_EQ(slot(saved.staged), row.staged);
  // Highest stays at 1.5.0 after a rollback too, although 1.4.2 is the active release again.
  EXPECT_EQ(saved.highest, "1.5.0");
  if (*row.notice_code == '\0') {
    EXPECT_FALSE(saved.notice.has_value());
  } else {
    ASSERT_TRUE(saved.notice.has_value());
    EXPECT_EQ(saved.notice->code, row.notice_code);
    EXPECT_EQ(saved.notice->message, row.notice_message);
  }
  EXPECT_EQ(saved.failures, row.failures);
  // The retry time follows the failure count: cleared with it on success, otherwise still 1234.
  EXPECT_EQ(saved.retry_at, row.failures == 0 ? 0u : 1234u);
  EXPECT_EQ(saved.last_error_code, row.error_code);
  EXPECT_THAT(receipt_actions(), ElementsAre(row.receipt));
  EXPECT_EQ(fs::is_directory(connector_->path("1.5.0")), row.new_folder_kept);
  EXPECT_TRUE(fs::is_directory(connector_->path("1.4.2")));
  // The folder of a release that left "previous" goes at the end of the check.
  EXPECT_EQ(fs::is_directory(connector_->path("1.4.1")), std::string(row.previous) == "1.4.1");
  EXPECT_EQ(feed_.package_requests(), 0u);
  EXPECT_FALSE(connector_->updating());

  const bool rolled_back = row.new_fails;
  if (rolled_back) {
    ASSERT_FALSE(saved.blocked.empty());
    EXPECT_EQ(saved.blocked.back(), "1.5.0");
    // With 20 blocked before, 1.5.0 would be the 21st. At a limit of 20 the oldest entry, 0.0.1,
    // is dropped, so the list starts with 0.0.2 and ends with 1.5.0.
    EXPECT_EQ(saved.blocked.size(), std::min<std::size_t>(row.blocked_before + 1, kMaxBlockedVersions));
    if (row.blocked_before == kMaxBlockedVersions) {
      EXPECT_EQ(saved.blocked.front(), "0.0.2");
    }
  } else {
    EXPECT_TRUE(saved.blocked.empty());
  }
  const auto seen = calls();
  // The startup entry is turned off only when the update is reported as failed and the connector
  // stays stopped. When both releases fail with equal data versions, the entry is left as it was.
  const bool startup_off = std::find(seen.begin(), seen.end(), "1.4.2 --startup-entry off") != seen.end();
  EXPECT_EQ(startup_off, std::string(row.error_code) == "connector_update_failed");
  // Where no instance is expected the whole wait would be spent, so it is kept short; the result
  // is then null and compares as "".
  const auto instance = tesmora::testing::wait_for_instance(data(), *row.running == '\0' ? 300 : 2000);
  EXPECT_EQ(instance.is_null() ? "" : instance.value("version", ""), row.running);
  // Only a program that never became safe to stop keeps running as it was.
  EXPECT_EQ(process_gone(old_pid), !row.never_safe);
}

// The row name becomes part of the test name, so it has to be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Rows, ApplyStagedRelease, ::testing::ValuesIn(kApplyRows),
                         [](const ::testing::TestParamInfo<ApplyRow>& info) { return std::string(info.param.name); });

TEST_F(ConnectorUpdateTest, AnActiveReleaseThatNoLongerVerifiesIsNotSwitchedAndItsFolderGoes) {
  auto state = installed_state("1.4.2");
  // Signed by another publisher: the listing's key no longer verifies it.
  const auto other = tesmora::testing::build_test_connector_release(kPohodaConnector, "1.4.2",
                                                                    tesmora::testing::rfc8032_key_2());
  // Connector and version are the same as before and only the signing key differs, so what follows
  // depends on the signature alone.
  state.active = *SignedEnvelope::deserialize(other.envelope.dump());
  state.staged = envelope("1.5.0");
  state.highest = "1.5.0";
  prepare("1.5.0");
  write_state(state);
  feed_.offer("1.5.0");
  ASSERT_THAT(check_connector_update(connector_, /*force=*/true), Succeeds());
  const auto saved = saved_state();
  EXPECT_EQ(slot(saved.staged), "1.5.0");
  // With no verified active release there is nothing to switch from: 1.5.0 stays staged even under
  // force, and no connector program is called.
  EXPECT_EQ(slot(saved.active), "none");
  // Clean-up keeps the folders of verified releases only, so the folder of 1.4.2 goes although the
  // state still holds its envelope.
  EXPECT_FALSE(fs::exists(connector_->path("1.4.2")));
  EXPECT_TRUE(fs::is_directory(connector_->path("1.5.0")));
  EXPECT_THAT(calls(), IsEmpty());
}

TEST_F(ConnectorUpdateTest, AnIntactVersionFolderIsReusedAndATamperedOneFetchedAgain) {
  struct Case {
    const char* why;
    bool tamper;
    std::size_t downloads;
  };
  const Case cases[] = {{"intact", false, 0}, {"a changed file", true, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    prepare("1.5.0");
    // The folder and all file names stay in place, so only a look at the contents can tell that it
    // must be fetched again.
    if (c.tamper) write_file(connector_->path("1.5.0") / "fake_connector.py", "print('changed')\n");
    feed_.clear_log();
    ASSERT_THAT(install_connector_release(connector_, *connector_->listing(), manifest("1.5.0")), Succeeds());
    EXPECT_EQ(feed_.package_requests(), c.downloads);
    // In the second case this proves that the changed file was replaced, not just that a download
    // took place.
    EXPECT_EQ(read_file(connector_->path("1.5.0") / "fake_connector.py"),
              tesmora::testing::test_connector_files("1.5.0")["fake_connector.py"]);
    EXPECT_THAT(entries_starting_with("staging-"), IsEmpty());
  }
}

// Sets the immutable attribute of a file for the life of the object, so that
// even root cannot remove it.
class ImmutableFile {
 public:
  // Reading and setting these attributes works on a descriptor opened for reading. If the open or
  // either ioctl fails, set_ stays false and the test can skip itself.
  explicit ImmutableFile(const fs::path& file) : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
    int flags = 0;
    if (fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      // Adds one bit to the flags just read, so that the other attributes of the file are kept.
      flags |= FS_IMMUTABLE_FL;
      set_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
    }
  }
  // The attribute has to go before the temporary folder is deleted, or the file would stay behind.
  // This object is local to the test body, so it is destroyed before the fixture and its folder.
  ~ImmutableFile() {
    int flags = 0;
    if (set_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      (void)::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would clear the attribute too early and close the same descriptor twice.
  ImmutableFile(const ImmutableFile&) = delete;
  ImmutableFile& operator=(const ImmutableFile&) = delete;
  bool set() const { return set_; }

 private:
  int fd_;
  bool set_ = false;
};

TEST_F(ConnectorUpdateTest, ATamperedFolderThatCannotBeRemovedFailsTheCheckWithIoError) {
  auto state = installed_state("1.4.2");
  write_state(state);
  prepare("1.5.0");
  write_file(connector_->path("1.5.0") / "fake_connector.py", "print('changed')\n");
  // Pins a file other than the changed one: a single file that can't be deleted is enough to keep
  // the whole folder from being removed.
  const ImmutableFile pinned(connector_->path("1.5.0") / "release.json");
  if (!pinned.set()) GTEST_SKIP() << "this file system or user cannot make a file immutable";
  feed_.offer("1.5.0");
  const auto checked = check_connector_update(connector_, /*force=*/false);
  ASSERT_THAT(checked, FailsWith("io_error"));
  EXPECT_EQ(saved_state().last_error_code, "io_error");
  // The check fails before any download, so highest is not raised and 1.5.0 can still be staged by
  // a later check.
  EXPECT_EQ(saved_state().highest, "1.4.2");
  EXPECT_EQ(feed_.package_requests(), 0u);
  EXPECT_THAT(receipt_actions(), ElementsAre("check_failed"));
}

TEST_F(ConnectorUpdateTest, AWrongPackageLeavesNeitherAVersionNorAStagingFolder) {
  struct Case {
    const char* why;
    bool shorten;
  };
  // The short package has the wrong length. The flipped bit keeps the length, so only a check of
  // the contents can notice it.
  const Case cases[] = {{"one byte short", true}, {"one byte flipped", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto state = installed_state("1.4.2");
    write_state(state);
    clear_receipts();
    auto package = feed_.publish("1.5.0").package;
    if (c.shorten) {
      package.pop_back();
    } else {
      package[package.size() / 2] ^= 0x01;
    }
    // Only the bytes served for the download change; the release published above stays as it was,
    // so the two no longer match.
    feed_.serve_package("1.5.0", package);
    feed_.offer("1.5.0");
    const auto checked = check_connector_update(connector_, /*force=*/false);
    ASSERT_THAT(checked, FailsWith("connector_not_genuine"));
    EXPECT_EQ(checked.error().message, kNotGenuine);
    EXPECT_FALSE(fs::exists(connector_->path("1.5.0")));
    EXPECT_THAT(entries_starting_with("staging-"), IsEmpty());
    const auto saved = saved_state();
    EXPECT_EQ(saved.highest, "1.4.2");
    EXPECT_EQ(slot(saved.staged), "none");
    EXPECT_THAT(receipt_actions(), ElementsAre("check_failed"));
  }
}

// The state names 1.4.2 and 1.4.1, so 1.3.0 goes, as do both real staging folders, even the one
// with nothing after the prefix. "1.4" lacks a third number and "backup" is no version, so both
// stay, like the plain file 2.0.0.
TEST_F(ConnectorUpdateTest, RemoveUnusedVersionsKeepsNamedReleasesOtherNamesAndLinks) {
  auto state = installed_state("1.4.2");
  state.previous = envelope("1.4.1");
  prepare("1.4.1");
  prepare("1.3.0");
  fs::create_directories(connector_->path("staging-0123456789abcdef") / "runtime");
  fs::create_directories(connector_->path("staging-"));
  fs::create_directories(connector_->path("backup"));
  fs::create_directories(connector_->path("1.4"));
  write_file(connector_->path("2.0.0"), "a file named like a version");
  const auto target = dir_.path() / "elsewhere";
  // Shows that the clean-up did not go through one of the links and empty the folder behind it.
  fs::create_directories(target / "kept");
  fs::create_directory_symlink(target, connector_->path("9.9.9"));
  fs::create_directory_symlink(target, connector_->path("staging-link"));

  remove_unused_versions(*connector_, state);
  EXPECT_THAT(tesmora::testing::list_names(connector_->folder()),
              ElementsAre("1.4", "1.4.1", "1.4.2", "2.0.0", "9.9.9", "backup", "staging-link"));
  EXPECT_TRUE(fs::is_directory(target / "kept"));
}

TEST_F(ConnectorUpdateTest, ChangedPermissionsStopTheProgramAndSkipTheCheck) {
  auto state = installed_state("1.4.2");
  // The saved permissions are replaced before the start, and this alone makes both calls below
  // turn away from the update.
  state.permissions = {"run-at-sign-in", "run-pohoda-xml"};
  write_state(state);
  const long pid = start("1.4.2");
  ASSERT_GT(pid, 0);
  feed_.offer("1.5.0");
  const auto before = state_text();

  // The automatic run stops the program and turns its startup entry off, but it asks the feed
  // nothing and writes neither state nor receipt.
  auto_update_connector(connector_);
  EXPECT_TRUE(process_gone(pid));
  EXPECT_EQ(read_file(data() / "startup-entry"), "off");
  EXPECT_THAT(feed_.requested_paths(), IsEmpty());
  EXPECT_EQ(state_text(), before);
  EXPECT_THAT(receipt_actions(), IsEmpty());

  // Force does not get past this either: the caller is told to install the connector again, and
  // the state stays byte for byte the same.
  const auto checked = check_connector_update(connector_, /*force=*/true);
  ASSERT_THAT(checked, FailsWith("connector_review"));
  EXPECT_EQ(checked.error().message,
            "The Pohoda connector on this computer belongs to an older Tesmora. Install it again from Pohoda Varnex.");
  EXPECT_EQ(state_text(), before);
  EXPECT_THAT(feed_.requested_paths(), IsEmpty());
}

// Writes past 1 MiB fail with EFBIG (the signal ignored) instead of killing.
void refuse_large_writes() {
  // Unlike in kill_on_large_write, the process lives on after the failed write, so the check's own
  // error handling and clean-up run.
  const rlimit limit{1 << 20, 1 << 20};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  ::signal(SIGXFSZ, SIG_IGN);
}

TEST_F(ConnectorUpdateTest, AWriteFailureWhileUnpackingRemovesTheStagingFolder) {
  write_state(installed_state("1.4.2"));
  // The extra file has 2 << 20 = 2097152 bytes, twice the limit, so writing it fails partway.
  feed_.publish("1.5.0", {.extra_files = {{"blob.bin", std::string(2 << 20, 'x')}}});
  feed_.offer("1.5.0");
  const int status = check_in_child(refuse_large_writes, nullptr);
  // Status 0 means only that the check ran to its end, since check_in_child drops its result.
  // Whether it failed is read from the saved state below.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  const auto saved = saved_state();
  EXPECT_EQ(saved.last_error_code, "connector_install_failed");
  EXPECT_EQ(saved.last_error, "Tesmora couldn\u2019t write the connector\u2019s files. Nothing was changed.");
  EXPECT_EQ(saved.highest, "1.4.2");
  EXPECT_EQ(slot(saved.staged), "none");
  EXPECT_THAT(entries_starting_with("staging-"), IsEmpty());
  EXPECT_FALSE(fs::exists(connector_->path("1.5.0")));
  EXPECT_THAT(receipt_actions(), ElementsAre("check_failed"));
}

// One moment at which an update is killed, with what must be left on disk and running, and how
// many downloads the next check then needs.
struct CrashCase {
  const char* name;
  bool during_unpacking;           // killed on the large write of the unpacking
  KillingLauncher::StepRule kill_after;  // or after this step
  bool version_folder_left;
  const char* running_after_kill;  // nullptr: nothing of the connector runs
  // 0 where the version folder was already complete and can be used again, 1 where only a staging
  // folder was left.
  std::size_t rerun_downloads;
};

const CrashCase kCrashCases[] = {
    {"DuringUnpacking", true, nullptr, false, "1.4.2", 1},
    {"AfterTheRename",
     false,
     [](const fs::path& folder, const std::vector<std::string>&, const Result<nlohmann::json>&) {
       // The folder passed in is that of the program whose step just ran, so its parent holds the
       // versions. The rule fires after the first step that finds 1.5.0 there under its final
       // name.
       return fs::exists(folder.parent_path() / "1.5.0");
     },
     true, "1.4.2", 0},
    {"AfterTheNewStart",
     false,
     [](const fs::path& folder, const std::vector<std::string>& arguments, const Result<nlohmann::json>& answer) {
       // An answer with a port shows that the new program is up. The kill comes before the state
       // names 1.5.0 as active, and by then the old program has been stopped.
       return folder.filename() == "1.5.0" && arguments == std::vector<std::string>{"--session"} && answer &&
              answer->is_object() && answer->contains("port");
     },
     true, nullptr, 0},
};

void PrintTo(const CrashCase& crash, std::ostream* out) { *out << crash.name; }

class CrashedUpdate : public ConnectorUpdateTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(CrashedUpdate, TheNextCheckFinishesTheUpdate) {
  const auto& crash = GetParam();
  write_state(installed_state("1.4.2"));
  const long old_pid = start("1.4.2");
  ASSERT_GT(old_pid, 0);
  feed_.publish("1.5.0", {.extra_files = {{"blob.bin", std::string(2 << 20, 'x')}}});
  feed_.offer("1.5.0");
  // Kept as text to show that the killed check did not change the saved state at all.
  const auto before = state_text();

  const int status = check_in_child(crash.during_unpacking ? kill_on_large_write : nullptr, crash.kill_after);
  // A child that finished the check or was refused the policy would have exited normally, with 0
  // or 3; this proves that the kill took place.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
  EXPECT_EQ(state_text(), before);
  EXPECT_THAT(receipt_actions(), IsEmpty());
  // Unpacking goes into a staging folder that gets its final name only when complete, so a kill
  // halfway leaves that folder and no 1.5.0.
  EXPECT_EQ(entries_starting_with("staging-").size(), crash.during_unpacking ? 1u : 0u);
  EXPECT_EQ(fs::exists(connector_->path("1.5.0")), crash.version_folder_left);
  if (crash.running_after_kill != nullptr) {
    EXPECT_EQ(tesmora::testing::wait_for_instance(data(), 2000).value("version", ""), crash.running_after_kill);
  } else {
    // The instance the killed check started ended with it.
    EXPECT_TRUE(tesmora::testing::wait_for_no_test_connector_processes(data()));
  }

  // Drops the requests made by the killed child, so that only those of the second check are
  // counted.
  feed_.clear_log();
  ASSERT_THAT(check_connector_update(connector_, /*force=*/false), Succeeds());
  EXPECT_EQ(feed_.package_requests(), crash.rerun_downloads);
  const auto saved = saved_state();
  EXPECT_EQ(slot(saved.active), "1.5.0");
  // The second check makes the switch as if for the first time, so 1.4.2 becomes the previous
  // release even where its program was already stopped.
  EXPECT_EQ(slot(saved.previous), "1.4.2");
  EXPECT_EQ(saved.highest, "1.5.0");
  // The staging folder left by the kill during unpacking is removed by this check.
  EXPECT_THAT(entries_starting_with("staging-"), IsEmpty());
  EXPECT_THAT(receipt_actions(), ElementsAre("checked"));
  EXPECT_EQ(tesmora::testing::wait_for_instance(data(), 2000).value("version", ""), "1.5.0");
}

INSTANTIATE_TEST_SUITE_P(Points, CrashedUpdate, ::testing::ValuesIn(kCrashCases),
                         [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tesmora::workspace
