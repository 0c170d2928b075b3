/*
 * Runs the interface store against real folders, links, locks and child processes. The fixture
 * opens one module in a temporary folder, and a save takes the module lock, writes state.json and
 * then adds a receipt. Readers go the other way: they load the state, check an envelope against
 * the trusted publisher key, and hand out the package named by its digest if the bytes still
 * match. A change holds two lock levels, first the module's in-process lock and then writer.lock,
 * which other processes respect too. Refusals are matched by their message, plain I/O failures by
 * the code io_error.
 */
#include "workspace/ui_modules/interface_store.hpp"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "support/child_lock_holder.hpp"
#include "support/crash_points.hpp"
#include "support/matchers.hpp"
#include "support/publisher_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "workspace/ui_modules/interface_errors.hpp"

namespace tesmora::workspace::ui_modules {
namespace {

namespace fs = std::filesystem;
using tesmora::testing::cache_release;
using tesmora::testing::ChildLockHolder;
using tesmora::testing::CachedRelease;
using tesmora::testing::list_names;
using tesmora::testing::publisher_trust;
using tesmora::testing::read_file;
using tesmora::testing::RefusedWith;
using tesmora::testing::rfc8032_key_1;
using tesmora::testing::rfc8032_key_2;
using tesmora::testing::TempDir;
using tesmora::testing::write_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace msg = messages;

// A short wait for writer.lock, so a held lock fails in milliseconds.
constexpr platform::LockRetry kShortRetry{.attempts = 4, .pause = std::chrono::milliseconds(2)};

// Gives each test a fresh folder with the module "pohoda" already open. Tests may open the same
// folder again, which yields a second module object over the same files, as another desktop would
// have.
class InterfaceStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { module_ = open("pohoda", 3); }

  std::shared_ptr<InterfaceModule> open(std::string_view id, std::uint32_t bridge,
                                        platform::LockRetry retry = kShortRetry) {
    auto module = open_interface_module(folder(), id, bridge, {.lock_retry = retry});
    // Throws because this function returns a value, and the fatal gtest assertions work only in
    // functions returning void.
    if (!module) throw std::runtime_error("open failed: " + module.error().message);
    return *module;
  }
  fs::path folder() const { return dir_ / "ui-modules"; }
  InterfaceModule& module() { return *module_; }

  // Writes `state` under the module lock, as an action would.
  void save(const InterfaceModuleState& state, std::string_view action = "checked") {
    // The write needs the lock as an argument, and the local releases it when save() returns, so
    // saves can follow one another. A failed ASSERT here leaves save() only, and the calling test
    // goes on.
    auto held = lock_interface_module(module());
    ASSERT_THAT(held, Succeeds());
    ASSERT_THAT(write_interface_state(*held, module(), state, action), Succeeds());
  }

  // Trust alone is the least a state needs before envelopes signed with the first test key can
  // verify.
  InterfaceModuleState trusted_state() {
    InterfaceModuleState state;
    state.trust = publisher_trust();
    return state;
  }
  // Puts a signed release into the cache without touching the state. The default key matches
  // publisher_trust(), so passing the second key gives a release that is present on disk but does
  // not verify.
  CachedRelease release(std::string_view version, const tesmora::testing::TestSigningKey& key = rfc8032_key_1()) {
    return cache_release(folder(), module().id(), version, 1, key);
  }
  // Matches by prefix alone, so a file such as receipt-notes.txt is counted as well. The test on
  // old receipts relies on that.
  std::vector<std::string> receipts() const {
    std::vector<std::string> names;
    for (const auto& name : list_names(folder()))
      if (name.starts_with("receipt-")) names.push_back(name);
    return names;
  }

  // Declared before module_ so that it is destroyed after it: the module goes first, then its
  // folder.
  TempDir dir_;
  std::shared_ptr<InterfaceModule> module_;
};

TEST_F(InterfaceStoreTest, WithoutStateFileAnswersTheDefaultStateAndCreatesNothing) {
  auto state = read_interface_state(module());
  ASSERT_THAT(state, Succeeds());
  EXPECT_EQ(*state, InterfaceModuleState{});
  // The reply spreads trust over configured, feed_url and public_key, and host_api is the bridge
  // number 3 given to open().
  EXPECT_EQ(interface_state_reply(module(), *state), nlohmann::json::parse(R"({
    "module":"pohoda","host_api":3,"builtin_version":"1.0.0","configured":false,"feed_url":null,
    "public_key":null,"active":null,"previous":null,"staged":null,"last_checked":0,"last_error":"",
    "awaiting_confirmation":false})"));
  // Neither opening nor reading may leave a state file, a lock file or a receipt behind.
  EXPECT_THAT(list_names(folder()), IsEmpty());
}

TEST_F(InterfaceStoreTest, WritesTheStateThenOneReceiptPerWrite) {
  const auto active = release("1.0.1");
  const auto staged = release("1.0.2");
  auto state = trusted_state();
  state.active = active.envelope;
  state.staged = staged.envelope;
  state.previous = release("1.0.0", rfc8032_key_2()).envelope;  // does not verify: shown as null
  // Any value but 0 means the active release still waits for confirmation, which the reply shows
  // as awaiting_confirmation.
  state.unconfirmed_at = 1'700'000'000;
  state.last_checked = 1'700'000'100;
  save(state, "opened");

  EXPECT_EQ(read_file(folder() / "state.json"), state.serialize());
  const auto names = receipts();
  ASSERT_EQ(names.size(), 1u);
  // The name is "receipt-", 64 characters and ".json", 8 + 64 + 5 = 77 in all.
  EXPECT_EQ(names[0].size(), std::string("receipt-.json").size() + 64);
  const auto receipt = nlohmann::ordered_json::parse(read_file(folder() / names[0]));
  // The time depends on the clock, so only its length and its last character are checked, and the
  // value itself is put into the expected receipt below.
  const std::string at = receipt["at"];
  EXPECT_EQ(at.size(), 24u);
  EXPECT_EQ(at.back(), 'Z');
  // Compared as text so that key order counts. The receipt names the active and staged releases by
  // version, digest and notes, and leaves out the previous one.
  EXPECT_EQ(receipt.dump(), nlohmann::ordered_json({
                                {"at", at},
                                {"action", "opened"},
                                {"active", {{"version", "1.0.1"}, {"sha256", active.sha256}, {"notes", "Release 1.0.1"}}},
                                {"staged", {{"version", "1.0.2"}, {"sha256", staged.sha256}, {"notes", "Release 1.0.2"}}},
                            }).dump());

  auto read = read_interface_state(module());
  ASSERT_THAT(read, Succeeds());
  // The stored state keeps the previous envelope that does not verify. Only the reply hides it.
  EXPECT_EQ(*read, state);
  const auto reply = interface_state_reply(module(), *read);
  EXPECT_EQ(reply["configured"], true);
  EXPECT_EQ(reply["feed_url"], tesmora::testing::kTestFeedUrl);
  EXPECT_EQ(reply["public_key"], state.trust->public_key);
  EXPECT_EQ(reply["active"]["sha256"], active.sha256);
  EXPECT_EQ(reply["staged"]["version"], "1.0.2");
  EXPECT_EQ(reply["previous"], nullptr);
  EXPECT_EQ(reply["awaiting_confirmation"], true);
  EXPECT_EQ(reply["last_checked"], 1'700'000'100u);

  // Going back to the default state is a write like the others, so it adds a second receipt and
  // leaves the first in place.
  save(InterfaceModuleState{}, "builtin_restored");
  EXPECT_EQ(receipts().size(), 2u);
}

TEST_F(InterfaceStoreTest, KeepsOnlyTheNewestReceipts) {
  // A folder as two thousand update checks leave it: the older half are
  // files of an hour ago, the newest are written by real saves.
  constexpr std::size_t kChecks = 2'000;
  constexpr std::size_t kSaves = 5;
  // File i is dated base plus i seconds. The last of the 1,995 planted files is i = 1,994, about
  // 33 minutes after base, so all of them are older than the receipts of the real saves.
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (std::size_t i = 0; i < kChecks - kSaves; ++i) {
    const auto path = folder() / ("receipt-old" + std::to_string(10'000 + i) + ".json");
    write_file(path, "{}");
    fs::last_write_time(path, base + std::chrono::seconds(i));
  }
  // Has the prefix but not the .json ending, so it must survive the clean-up and not use up a
  // place among the kept receipts.
  write_file(folder() / "receipt-notes.txt", "kept");
  for (std::size_t i = 0; i < kSaves; ++i) save(trusted_state());
  const auto kept = receipts();
  EXPECT_EQ(kept.size(), kKeptInterfaceReceipts + 1);  // the .txt file is not a receipt
  // Names without "receipt-old" are the 5 new receipts and the .txt file, 6 in all. Equal states
  // saved in a row therefore still get a receipt each.
  EXPECT_EQ(std::ranges::count_if(kept, [](const std::string& name) { return !name.starts_with("receipt-old"); }),
            static_cast<std::ptrdiff_t>(kSaves + 1));
  // The oldest planted file is gone, while the newest of them, number 10,000 + 2,000 - 5 - 1 =
  // 11,994, is still there. Age decides what is removed.
  EXPECT_FALSE(fs::exists(folder() / "receipt-old10000.json"));
  EXPECT_TRUE(fs::exists(folder() / ("receipt-old" + std::to_string(10'000 + kChecks - kSaves - 1) + ".json")));
}

TEST_F(InterfaceStoreTest, OpeningRemovesWhatAnInterruptedSaveLeftUnlessTheLockIsHeld) {
  save(trusted_state());
  // Three forms of temporary name, all of which the clean-up on opening has to recognise.
  const std::vector<std::string> leftovers = {".tesmora-0123456789abcdef.tmp", "state.0a1b.tmp", "receipt-2c3d.json.tmp"};
  for (const auto& name : leftovers) write_file(folder() / name, "half");
  const auto temporaries = [&] {
    std::vector<std::string> found;
    for (const auto& name : list_names(folder()))
      if (name.ends_with(".tmp")) found.push_back(name);
    return found;
  };
  {
    // Another desktop in the middle of a save: nothing is touched.
    ChildLockHolder holder(folder() / "writer.lock");
    (void)open("pohoda", 3);
    // Opening succeeds although the lock is taken. It just skips the clean-up, because a temporary
    // may belong to the save that holds the lock.
    EXPECT_EQ(temporaries().size(), leftovers.size());
  }
  (void)open("pohoda", 3);
  EXPECT_THAT(temporaries(), IsEmpty());
  EXPECT_THAT(read_interface_state(module()), Succeeds());
}

TEST_F(InterfaceStoreTest, AnUpdateLoopKilledMidSaveLeavesNoTemporaryAfterTheNextOpen) {
  struct Case {
    const char* why;
    unsigned skip;  // temporaries written before the one the kill comes at
  };
  // Each save writes the state's temporary, then the receipt's.
  const Case cases[] = {{"writing the state", 0}, {"writing a receipt", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The first ten saves leave a folder in normal use, then the kill is armed and the child saves
    // without end. The child can thus leave the loop only by being killed.
    const int status = tesmora::testing::run_in_child([&] {
      for (int check = 0; check < 10; ++check) save(trusted_state());
      // Fires when a temporary is modified. With skip 0 that is the state's file, with skip 1 the
      // receipt's, because a save writes them in that order.
      tesmora::testing::kill_at_folder_event(folder(), IN_MODIFY, ".tesmora-", ".tmp", c.skip);
      for (;;) save(trusted_state());
    });
    // An exit for another reason, such as an exception in the child, must not pass for the
    // intended kill.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
    const auto temporaries = [&] {
      return std::ranges::count_if(list_names(folder()), [](const std::string& name) { return name.ends_with(".tmp"); });
    };
    // Exactly one leftover proves that the kill came in the middle of a save. Without this the
    // count of 0 after opening would show nothing.
    ASSERT_EQ(temporaries(), 1);
    (void)open("pohoda", 3);
    EXPECT_EQ(temporaries(), 0);
    EXPECT_THAT(read_interface_state(module()), Succeeds());
  }
}

TEST_F(InterfaceStoreTest, ReadsAStateOfTheBoundAndRefusesOneByteMoreUntouched) {
  auto state = trusted_state();
  std::string text = state.serialize();
  // Trailing spaces are allowed after the object, so the file can be filled up to the bound
  // without changing the state it holds.
  text.resize(kMaxStateBytes, ' ');
  write_file(folder() / "state.json", text);
  auto read = read_interface_state(module());
  ASSERT_THAT(read, Succeeds());
  EXPECT_EQ(*read, state);

  // The text is still a valid state, so the refusal can come only from its size. The file must
  // stay as it was, to be looked at later.
  text.push_back(' ');
  write_file(folder() / "state.json", text);
  EXPECT_THAT(read_interface_state(module()), RefusedWith(msg::kStateNeedsReview));
  EXPECT_EQ(read_file(folder() / "state.json"), text);
}

TEST_F(InterfaceStoreTest, RefusesAStateFileThatIsNotAPlainFile) {
  // The link's target holds a valid state, so that row is refused for being a link and not for its
  // content.
  write_file(dir_ / "elsewhere.json", trusted_state().serialize());
  struct Case {
    const char* why;
    std::function<void(const fs::path&)> make;
  };
  // A dangling link must not count as a missing file, which would give the default state. Opening
  // a FIFO for reading normally blocks until a writer comes, so that row would hang if the reader
  // waited.
  const Case cases[] = {
      {"symbolic link", [&](const fs::path& p) { fs::create_symlink(dir_ / "elsewhere.json", p); }},
      {"dangling link", [&](const fs::path& p) { fs::create_symlink(dir_ / "missing.json", p); }},
      {"FIFO (not waited for)", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"not a state", [](const fs::path& p) { write_file(p, R"({"trust":null,"awaiting_confirmation":true})"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto path = folder() / "state.json";
    // Clears what the row before left. For a link this removes the link itself and not its target.
    fs::remove_all(path);
    c.make(path);
    EXPECT_THAT(read_interface_state(module()), RefusedWith(msg::kStateNeedsReview));
  }
}

TEST_F(InterfaceStoreTest, AStateThatCannotBeLookedAtIsAnErrorNotTheDefault) {
  // The cache folder replaced by a file: looking at state.json fails with
  // ENOTDIR, which must not read as "no settings yet".
  fs::remove_all(folder());
  write_file(folder(), "not a folder");
  EXPECT_THAT(read_interface_state(module()), FailsWith("io_error"));
}

TEST_F(InterfaceStoreTest, LinksInTheCacheAreRefused) {
  fs::create_directory(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "linked");
  EXPECT_THAT(open_interface_module(dir_ / "linked", "pohoda", 3), RefusedWith(msg::kCacheNotPrivate));

  // The target is an ordinary empty file, so the link alone is the reason for the refusal.
  write_file(dir_ / "other.lock", "");
  fs::create_symlink(dir_ / "other.lock", folder() / "writer.lock");
  EXPECT_THAT(lock_interface_module(module()), RefusedWith(msg::kLockNeedsReview));
  // Nothing stays held: the in-process lock is free again.
  EXPECT_TRUE(module().in_process_lock().try_lock());
  module().in_process_lock().unlock();
}

TEST_F(InterfaceStoreTest, ProviderIdsFollowTheRegisteredForm) {
  struct Case {
    std::string id;
    bool accepted;
  };
  // Accepted ids have 2 to 64 characters, start with a lower-case letter and go on with lower-case
  // letters, digits or hyphens. The rows with 1 and 65 characters sit just outside. The id becomes
  // a folder name, so "../x" would otherwise lead out of provider-apps.
  const Case cases[] = {
      {"a", false},
      {"ab", true},
      {"9lives", false},
      {"Acme", false},
      {"acme-2", true},
      {"acme_2", false},
      {"acme.x", false},
      {"-acme", false},
      {"../x", false},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto opened = open_provider_interface_module(dir_.path(), c.id);
    if (c.accepted) {
      ASSERT_THAT(opened, Succeeds());
      EXPECT_EQ((*opened)->id(), c.id);
      // The caller passes no bridge number for a provider module; the opening function sets 5
      // itself.
      EXPECT_EQ((*opened)->host_bridge(), 5u);
      EXPECT_EQ((*opened)->folder(), dir_ / "provider-apps" / c.id);
      EXPECT_TRUE(fs::is_directory((*opened)->folder()));
    } else {
      EXPECT_THAT(opened, RefusedWith(msg::kProviderInvalid));
    }
  }
}

TEST_F(InterfaceStoreTest, HandsOutAPageOnlyForAVerifiedStoredRelease) {
  const auto active = release("1.0.2");
  const auto previous = release("1.0.1");
  const auto staged = release("1.0.3");
  // Cached like the others but not named by the state, so having the file on disk is not enough to
  // get the page.
  const auto foreign = release("1.0.4", rfc8032_key_2());
  auto state = trusted_state();
  state.active = active.envelope;
  state.previous = previous.envelope;
  state.staged = staged.envelope;
  save(state);

  // All three slots give out their page, the staged release included, although it is not active
  // yet.
  for (const auto* r : {&active, &previous, &staged}) {
    auto page = read_installed_interface_page(module(), r->sha256);
    ASSERT_THAT(page, Succeeds());
    EXPECT_EQ(*page, r->package);
  }
  // Digests are compared by exact characters. The upper-case form counts as well formed but
  // matches no release, so the answer is "not installed" and not "invalid".
  std::string upper = active.sha256;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_THAT(read_installed_interface_page(module(), upper), RefusedWith(msg::kNotInstalled));
  EXPECT_THAT(read_installed_interface_page(module(), foreign.sha256), RefusedWith(msg::kNotInstalled));
  // One character short, one too many, a letter outside hex, and a path. The path has 3 + 61 = 64
  // characters, so a check of the length alone would let it through.
  for (const std::string& digest : {active.sha256.substr(1), active.sha256 + "0", std::string(63, 'a') + "g",
                                    std::string("../") + std::string(61, 'a')}) {
    SCOPED_TRACE(digest);
    EXPECT_THAT(read_installed_interface_page(module(), digest), RefusedWith(msg::kDigestInvalid));
  }

  // The active release signed by another publisher than the trusted one.
  state.active = foreign.envelope;
  save(state);
  EXPECT_EQ(interface_state_reply(module(), *read_interface_state(module()))["active"], nullptr);
  EXPECT_THAT(read_installed_interface_page(module(), foreign.sha256), RefusedWith(msg::kNotInstalled));
}

TEST_F(InterfaceStoreTest, APackageThatChangedIsRefused) {
  const auto active = release("1.0.1");
  auto state = trusted_state();
  state.active = active.envelope;
  save(state);
  const auto package = folder() / (active.sha256 + ".html");

  std::string swapped = active.package;
  // Picks a letter that differs from the one already there, so the content changes for sure while
  // the size stays the same.
  swapped[20] = swapped[20] == 'x' ? 'y' : 'x';
  struct Case {
    const char* why;
    std::function<void()> change;
  };
  // The link points to a copy with the right bytes, so it is refused for being a link. As with the
  // state file, a FIFO must be refused without waiting for a writer.
  const Case cases[] = {
      {"one byte more", [&] { write_file(package, active.package + " "); }},
      {"one byte less", [&] { write_file(package, active.package.substr(1)); }},
      {"same size, other bytes", [&] { write_file(package, swapped); }},
      {"symbolic link", [&] {
         write_file(dir_ / "copy.html", active.package);
         fs::create_symlink(dir_ / "copy.html", package);
       }},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(package.c_str(), 0600), 0); }},
      {"folder", [&] { fs::create_directory(package); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    fs::remove_all(package);
    c.change();
    // Both ways to a package are checked: by digest through the saved state, and by envelope with
    // a state handed in.
    EXPECT_THAT(read_installed_interface_page(module(), active.sha256), RefusedWith(msg::kPackageChanged));
    EXPECT_THAT(read_interface_package(module(), state, active.envelope), RefusedWith(msg::kPackageChanged));
  }
  // A missing package is an I/O failure, not a changed one. The file is still missing for the next
  // check, which answers "no trust", so trust is looked at before the file.
  fs::remove_all(package);
  EXPECT_THAT(read_interface_package(module(), state, active.envelope), FailsWith("io_error"));
  EXPECT_THAT(read_interface_package(module(), InterfaceModuleState{}, active.envelope),
              RefusedWith(msg::kNoTrust));
}

TEST_F(InterfaceStoreTest, APackageThatIsNotUtf8IsRefusedThoughItsDigestMatches) {
  // The bytes 0xff and 0xfe occur nowhere in valid UTF-8. The manifest below is made from these
  // same bytes and signed with a matching key, which leaves the encoding as the one reason to
  // refuse.
  const std::string bytes = "<html>\xff\xfe</html>";
  write_file(folder() / (sha256_hex(bytes) + ".html"), bytes);
  const auto envelope =
      tesmora::testing::sign_interface_manifest(tesmora::testing::interface_manifest("pohoda", "1.0.1", bytes));
  auto state = trusted_state();
  state.active = envelope;
  save(state);
  EXPECT_THAT(read_installed_interface_page(module(), sha256_hex(bytes)), RefusedWith(msg::kPackageChanged));
}

TEST_F(InterfaceStoreTest, RestoringThePreviousReleaseKeepsTheTwentyNewestBlockedDigests) {
  auto state = trusted_state();
  std::vector<std::string> digests;
  // With 21 rounds the list goes one past its limit of 20. Each round blocks the digest of the
  // release that was active and clears the previous and staged slots and the unconfirmed time.
  for (int i = 0; i < 21; ++i) {
    const auto r = release("1.0." + std::to_string(i));
    digests.push_back(r.sha256);
    state.previous = state.active;
    state.active = r.envelope;
    state.staged = r.envelope;
    state.unconfirmed_at = 5;
    restore_previous_interface(module(), state, true);
    EXPECT_EQ(state.unconfirmed_at, 0u);
    EXPECT_FALSE(state.previous.has_value());
    EXPECT_FALSE(state.staged.has_value());
  }
  ASSERT_EQ(state.blocked.size(), 20u);
  // The list is in order of blocking, oldest first. The digest of 1.0.0 has dropped out and those
  // of 1.0.1 to 1.0.20 remain.
  EXPECT_EQ(state.blocked, std::vector<std::string>(digests.begin() + 1, digests.end()));

  // Without `block`, or for a release that does not verify, nothing is added.
  const auto kept = state.blocked;
  const auto next = release("2.0.0");
  const auto before = release("1.9.0");
  state.active = next.envelope;
  state.previous = before.envelope;
  restore_previous_interface(module(), state, false);
  EXPECT_EQ(state.blocked, kept);
  EXPECT_EQ(state.active, before.envelope);
  // The restore before this one emptied the previous slot, so there is no release to go back to
  // and active ends up unset.
  state.active = release("2.0.1", rfc8032_key_2()).envelope;
  restore_previous_interface(module(), state, true);
  EXPECT_EQ(state.blocked, kept);
  EXPECT_FALSE(state.active.has_value());  // back to the built-in interface
}

TEST_F(InterfaceStoreTest, AnotherProcessHoldingTheLockPastTheBoundStopsTheChange) {
  ChildLockHolder holder(folder() / "writer.lock");
  auto held = lock_interface_module(module());
  EXPECT_THAT(held, RefusedWith(msg::kLockBusy));
  // Only the lock file is there: no state, no receipt and no temporary was written.
  EXPECT_THAT(list_names(folder()), ElementsAre("writer.lock"));
  // A failed wait on the file must give back the in-process level too, or the next change in this
  // process would wait forever.
  EXPECT_TRUE(module().in_process_lock().try_lock());
  module().in_process_lock().unlock();
}

TEST_F(InterfaceStoreTest, AHolderThatLetsGoWithinTheBoundLetsTheChangeProceed) {
  // Up to 2,000 attempts with 1 ms between them, about two seconds. The fixture's module with its
  // 4 attempts would give up before the holder lets go.
  auto patient = open("pohoda", 3, {.attempts = 2'000, .pause = std::chrono::milliseconds(1)});
  ChildLockHolder holder(folder() / "writer.lock");
  std::atomic<bool> done{false};
  std::thread change([&] {
    auto held = lock_interface_module(*patient);
    EXPECT_THAT(held, Succeeds());
    // EXPECT_THAT does not stop the thread, so the result is checked again before it is
    // dereferenced.
    if (held) {
      EXPECT_THAT(write_interface_state(*held, *patient, trusted_state(), "publisher_configured"), Succeeds());
    }
    done = true;
  });
  // The change holds the module's first lock level once it waits on the file.
  while (patient->in_process_lock().callers() == 0) std::this_thread::yield();
  EXPECT_FALSE(done);  // still waiting for the other process
  holder.release();
  change.join();
  // Read through the fixture's own module object, which sees the change because the state is taken
  // from the file.
  EXPECT_EQ(read_interface_state(module())->trust, publisher_trust());
  EXPECT_EQ(receipts().size(), 1u);
}

TEST_F(InterfaceStoreTest, ChangesOfOneModuleTakeTurnsWhileOtherModulesRunSideBySide) {
  auto tavrimeno = open_interface_module(dir_ / "ui-modules-tavrimeno", "tavrimeno", 4, {.lock_retry = kShortRetry});
  ASSERT_THAT(tavrimeno, Succeeds());
  {
    // One thread holds both locks at once, which works because each module has its own in-process
    // lock and its own folder with a writer.lock.
    auto pohoda_held = lock_interface_module(module());
    auto tavrimeno_held = lock_interface_module(**tavrimeno);
    EXPECT_THAT(pohoda_held, Succeeds());
    EXPECT_THAT(tavrimeno_held, Succeeds());
  }

  auto taken = lock_interface_module(module());
  ASSERT_THAT(taken, Succeeds());
  // Moved into an optional so that reset() can release the lock in the middle of the test, before
  // the end of the scope.
  std::optional<InterfaceModuleLock> first(std::move(*taken));
  std::atomic<bool> second_held{false};
  std::thread second([&] {
    auto held = lock_interface_module(module());
    EXPECT_THAT(held, Succeeds());
    second_held = true;
  });
  // The first holder and the second change queued behind it.
  while (module().in_process_lock().callers() < 2) std::this_thread::yield();
  EXPECT_FALSE(second_held);  // waits in process, not on the file
  first.reset();
  // Joined before the last check, so the second change has finished by then and the thread no
  // longer uses the locals it captured.
  second.join();
  EXPECT_TRUE(second_held);
}

}  // namespace
}  // namespace tesmora::workspace::ui_modules
