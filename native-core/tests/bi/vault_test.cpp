/*
 * Checks how the saved BI connection is stored: one sealed JSON file in a private folder, its key
 * in a credential store, and a lock file that guards load, save and delete. Most tests use the
 * fixture's in-memory credential store, so they can look at the key, replace it or make the store
 * unavailable between calls. Refusals are tested in two halves, the error code and then the bytes
 * on disk, which must be unchanged. Tests on failed renames, killed saves and locks held elsewhere
 * fork children, and the last two run against the real credential store in a process of their own.
 */
#include "bi/vault.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "bi/errors.hpp"
#include "crypto/sealed_file.hpp"
#include "fakes/memory_credential_store.hpp"
#include "platform/file_lock.hpp"
#include "support/child_checks.hpp"
#include "support/matchers.hpp"
#include "support/private_keyring.hpp"
#include "support/temp_dir.hpp"

namespace tesmora::bi {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::ChildChecks;
using testing::list_names;
using testing::MemoryCredentialStore;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The tests reach the key through this pair of names. They must equal the ones the vault itself
// uses, or key() would find nothing and the planted keys would have no effect.
constexpr std::string_view kService = "cz.tesmora.desktop.bi";
constexpr std::string_view kAccount = "connection-encryption-v1";

// A function and not a constant, so that its address can be given to LoadsRecord, which makes a
// new record for each comparison. The password ends in a two-byte UTF-8 letter, and record_b's
// holds quotes that need escaping in JSON.
BiCredentials record_a() {
  return {"https://bi.example.com/superset/dashboard/12/", "analyst", SecretString("first pass\xc3\xa9")};
}
BiCredentials record_b() {
  return {"https://bi.example.com/superset/dashboard/sales/", "manager", SecretString("second \"pass\"")};
}

// The loaded record equals what `make_expected` makes.
MATCHER_P(LoadsRecord, make_expected, "loads the expected record") {
  // Two things can be absent: the result may be an error, or a success that holds no record. Both
  // count as a mismatch, and the record is reached by two dereferences only after this line.
  if (!arg || !*arg) return false;
  const BiCredentials& got = **arg;
  const BiCredentials expected = make_expected();
  return got.dashboard_url == expected.dashboard_url && got.username == expected.username &&
         got.password == expected.password;
}
// Matches a successful load without a record. A failed load does not match, so "nothing saved" and
// "could not read" stay apart.
MATCHER(LoadsNothing, "loads nothing") { return arg && !*arg; }

// Runs `body` in a forked child and answers its exit status (0 when it
// returned true). The child leaves with _exit, so no test state is torn down.
template <class Body>
int in_child(Body body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body() ? 0 : 1);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives 128, which differs from the 0 and 1 that `body` can produce,
  // so a crash is not taken for an answer.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Makes every rename of this process fail with EIO (seccomp), for a child
// that shows what a failed rename does.
bool fail_renames() {
  // The jump counts are relative to the next instruction and all lead to the last one. From index
  // 1 a match skips 3 and lands on 5, from index 2 it skips 2, from index 3 it skips 1. Without a
  // match control falls through to ALLOW at index 4. Adding or removing a line means recounting
  // all three.
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rename, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
  };
  struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
  // The first call has to precede the second: without no_new_privs the kernel refuses a filter
  // from an unprivileged process. A filter cannot be taken off again, which is why this must run
  // in a child.
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Opens a store on a folder that does not exist yet, inside a temporary directory. The in-memory
// credential store is shared with store_, so what a test does to credentials_ is what the next
// vault call meets.
class BiVaultTest : public ::testing::Test {
 protected:
  BiVaultTest() : credentials_(std::make_shared<MemoryCredentialStore>()) {
    auto opened = open_bi_store(folder(), credentials_);
    // ASSERT macros return from the function and cannot be used in a constructor; GoogleTest
    // reports the exception as a failure of the test.
    if (!opened) throw std::runtime_error("open_bi_store failed");
    store_ = std::move(*opened);
  }
  fs::path folder() const { return dir_ / "roaming" / "bi"; }
  fs::path vault_file() const { return folder() / "connection.v1.enc"; }
  std::optional<std::string> key() const { return credentials_->peek(kService, kAccount); }

  // Declared first and so destroyed last, after the store that works in this directory.
  TempDir dir_;
  std::shared_ptr<MemoryCredentialStore> credentials_;
  BiStore store_;
};

TEST_F(BiVaultTest, SavesLoadsAndForgetsTheConnection) {
  struct stat status {};
  ASSERT_EQ(stat(folder().c_str(), &status), 0);
  // The mask drops the file type bits and leaves the permissions: the folder is open to its owner
  // alone.
  EXPECT_EQ(status.st_mode & 0777, 0700u);

  // Nothing saved: none, and nothing but the lock file and no key.
  EXPECT_THAT(load_bi_connection(store_), LoadsNothing());
  EXPECT_THAT(list_names(folder()), ElementsAre("connection.lock"));
  EXPECT_FALSE(key());

  ASSERT_THAT(save_bi_connection(store_, record_a()), Succeeds());
  EXPECT_THAT(list_names(folder()), ElementsAre("connection.lock", "connection.v1.enc"));
  ASSERT_EQ(stat(vault_file().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_TRUE(key());
  EXPECT_EQ(key()->size(), 32u);
  EXPECT_THAT(load_saved_bi_connection(store_), LoadsRecord(&record_a));

  // The format: compact, version 1, a 12-byte nonce, the ciphertext.
  const std::string first = read_file(vault_file());
  const auto envelope = nlohmann::ordered_json::parse(first);
  // ordered_json keeps the keys in the order of the file, so the dump equals the text only if the
  // file has no extra white space. The plain json type would sort the keys and hide their order.
  EXPECT_EQ(envelope.dump(), first);
  std::vector<std::string> keys;
  for (const auto& item : envelope.items()) keys.push_back(item.key());
  EXPECT_THAT(keys, ElementsAre("version", "nonce", "ciphertext"));
  EXPECT_EQ(envelope["version"], 1);
  EXPECT_EQ(envelope["nonce"].size(), 12u);

  // A second save of the same record: a fresh nonce, the same key.
  const std::string first_key = *key();
  ASSERT_THAT(save_bi_connection(store_, record_a()), Succeeds());
  // The record and the key are the same, so the file can differ only through the new nonce and the
  // ciphertext that depends on it.
  EXPECT_NE(read_file(vault_file()), first);
  EXPECT_EQ(*key(), first_key);
  EXPECT_THAT(load_bi_connection(store_), LoadsRecord(&record_a));
  ASSERT_THAT(save_bi_connection(store_, record_b()), Succeeds());
  EXPECT_THAT(load_bi_connection(store_), LoadsRecord(&record_b));

  // Nothing in the folder holds the account in clear.
  for (const auto& name : list_names(folder())) {
    const std::string bytes = read_file(folder() / name);
    for (const BiCredentials& record : {record_a(), record_b()}) {
      EXPECT_EQ(bytes.find(record.password.view()), std::string::npos) << name;
      EXPECT_EQ(bytes.find(record.username), std::string::npos) << name;
      EXPECT_EQ(bytes.find("bi.example.com"), std::string::npos) << name;
    }
  }

  // Forgetting removes the key as well as the file, unlike delete_bi_connection, which leaves the
  // key in place. The delete at the end shows that having nothing to remove is a success.
  ASSERT_THAT(forget_bi_connection(store_), Succeeds());
  EXPECT_THAT(list_names(folder()), ElementsAre("connection.lock"));
  EXPECT_FALSE(key());
  EXPECT_THAT(load_bi_connection(store_), LoadsNothing());
  EXPECT_THAT(delete_bi_connection(store_), Succeeds());
}

TEST_F(BiVaultTest, FileSizeLimitHoldsBothWays) {
  ASSERT_THAT(save_bi_connection(store_, record_a()), Succeeds());
  const std::string saved = read_file(vault_file());
  // Trailing white space is allowed after the record: exactly 65,536 bytes
  // are read, one more is refused.
  write_file(vault_file(), saved + std::string(65'536 - saved.size(), ' '));
  EXPECT_THAT(load_bi_connection(store_), LoadsRecord(&record_a));
  // One byte over the limit, with the same valid record in front. The file is refused for its size
  // and, as the last check shows, not cut or removed.
  const std::string too_large = saved + std::string(65'537 - saved.size(), ' ');
  write_file(vault_file(), too_large);
  EXPECT_THAT(load_bi_connection(store_), FailsWith("bi_vault_invalid"));
  EXPECT_EQ(read_file(vault_file()), too_large);

  // A record whose sealed file would pass the limit is refused before
  // anything is written (4,096 control characters grow sixfold as JSON).
  write_file(vault_file(), saved);
  BiCredentials large = record_b();
  large.password = SecretString(std::string(4096, '\x01'));
  // The account rules allow 4,096 bytes, so the refusal that follows comes from the size of the
  // sealed file and not from these rules.
  EXPECT_THAT(check_bi_credentials(large), Succeeds());
  EXPECT_THAT(save_bi_connection(store_, large), FailsWith("bi_store_error"));
  EXPECT_EQ(read_file(vault_file()), saved);
  EXPECT_THAT(list_names(folder()), ElementsAre("connection.lock", "connection.v1.enc"));
}

TEST_F(BiVaultTest, DamagedFilesAreInvalidAndKeptAsTheyAre) {
  ASSERT_THAT(save_bi_connection(store_, record_a()), Succeeds());
  const std::string saved = read_file(vault_file());
  const auto envelope = nlohmann::ordered_json::parse(saved);
  auto changed = [&](auto edit) {
    auto copy = envelope;
    edit(copy);
    return copy.dump();
  };
  std::string flipped = saved;
  // The file ends in a digit followed by ]}, so the third character from the end is the last digit
  // of the last ciphertext number. Making it 1 or 2, as in 250 to 251, keeps the JSON valid and
  // the number below 256. Only the unsealing can notice the change.
  flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == '1' ? '2' : '1';
  // The repeated key is spliced in as text, since a parsed object cannot hold a name twice. Its
  // value equals the first one, so the repetition itself must be what is refused.
  const std::pair<const char*, std::string> cases[] = {
      {"version 2", changed([](auto& e) { e["version"] = 2; })},
      {"nonce of 11", changed([](auto& e) { e["nonce"].erase(0); })},
      {"nonce of 13", changed([](auto& e) { e["nonce"].push_back(1); })},
      {"a value of 256", changed([](auto& e) { e["ciphertext"][0] = 256; })},
      {"an extra key", changed([](auto& e) { e["extra"] = 1; })},
      {"a repeated key", saved.substr(0, saved.size() - 1) + ",\"version\":1}"},
      {"a string for bytes", changed([](auto& e) { e["nonce"] = "AAAAAAAAAAAAAAAA"; })},
      {"truncated", saved.substr(0, saved.size() / 2)},
      {"a flipped ciphertext byte", flipped},
      {"not JSON", "connection"},
      {"empty", ""},
  };
  for (const auto& [why, bytes] : cases) {
    SCOPED_TRACE(why);
    write_file(vault_file(), bytes);
    EXPECT_THAT(load_bi_connection(store_), FailsWith("bi_vault_invalid"));
    EXPECT_EQ(read_file(vault_file()), bytes);
  }
  // With its key present, a save replaces a damaged file.
  ASSERT_THAT(save_bi_connection(store_, record_b()), Succeeds());
  EXPECT_THAT(load_bi_connection(store_), LoadsRecord(&record_b));
}

TEST_F(BiVaultTest, RecordsInsideTheSealAreCheckedToo) {
  // Seals any text with the vault's own key and file description, past the checks in
  // save_bi_connection. That is the way to get a file which opens correctly but holds a record
  // that a save would refuse.
  const auto seal = [&](std::string_view plaintext) {
    auto text = crypto::seal_file(*credentials_, crypto::bi_connection_file(), vault_file(), plaintext);
    ASSERT_TRUE(text.has_value());
    write_file(vault_file(), *text);
  };
  seal(R"({"dashboard_url":"http://bi.example.com/superset/dashboard/12/","username":"a","password":"p"})");
  // The seal is sound here, so the code comes from the address rule. A record that lacks a field,
  // as in the third case, is bi_vault_invalid instead: its shape is checked apart from its values.
  EXPECT_THAT(load_bi_connection(store_), FailsWith("bi_url_invalid"));
  seal(R"({"dashboard_url":"https://bi.example.com/superset/dashboard/12/","username":"a","password":""})");
  EXPECT_THAT(load_bi_connection(store_), FailsWith("bi_credentials_required"));
  seal(R"({"dashboard_url":"https://bi.example.com/superset/dashboard/12/","username":"a"})");
  EXPECT_THAT(load_bi_connection(store_), FailsWith("bi_vault_invalid"));
  // A record that fails the rules is refused before anything is touched.
  fs::remove_all(folder());
  fs::create_directories(folder());
  EXPECT_THAT(save_bi_connection(store_, {"https://bi.example.com/", "a", SecretString("p")}),
              FailsWith("bi_url_invalid"));
  // Not even the lock file is there, so the record is checked before the lock is taken.
  EXPECT_TRUE(list_names(folder()).empty());
}

TEST_F(BiVaultTest, KeyEntryStates) {
  // No file: delete succeeds and leaves a key in place.
  credentials_->put(kService, kAccount, std::string(32, 'k'));
  EXPECT_THAT(delete_bi_connection(store_), Succeeds());
  EXPECT_TRUE(key());

  // This save uses the 32-byte key planted above.
  ASSERT_THAT(save_bi_connection(store_, record_a()), Succeeds());
  const std::string saved = read_file(vault_file());

  // A key of 16 bytes: load and save are refused, nothing is written.
  credentials_->put(kService, kAccount, std::string(16, 'k'));
  EXPECT_THAT(load_bi_connection(store_), FailsWith("bi_vault_invalid"));
  // Reading cannot work with such a key, and saving must not replace it, since that would give up
  // the existing file for good.
  EXPECT_THAT(save_bi_connection(store_, record_b()), FailsWith("bi_vault_invalid"));
  EXPECT_EQ(read_file(vault_file()), saved);

  // The key removed: a file without its key is never overwritten, and no
  // key is made; delete removes the file.
  ASSERT_THAT(credentials_->remove(kService, kAccount), Succeeds());
  EXPECT_THAT(load_bi_connection(store_), FailsWith("bi_vault_invalid"));
  EXPECT_THAT(save_bi_connection(store_, record_b()), FailsWith("bi_vault_invalid"));
  EXPECT_EQ(read_file(vault_file()), saved);
  EXPECT_FALSE(key());
  // Deleting needs no decryption, so it works without the key and is the way out of this state.
  EXPECT_THAT(delete_bi_connection(store_), Succeeds());
  EXPECT_THAT(list_names(folder()), ElementsAre("connection.lock"));
}

TEST_F(BiVaultTest, UnavailableCredentialStoreIsLockedWithoutFallback) {
  credentials_->set_available(false);
  EXPECT_THAT(save_bi_connection(store_, record_a()), FailsWith("bi_vault_locked"));
  // The lock is taken before the key is asked for, so its file exists. Nothing else may appear:
  // there is no second way of storing the record when the credential store cannot be used.
  EXPECT_THAT(list_names(folder()), ElementsAre("connection.lock"));
  credentials_->set_available(true);
  ASSERT_THAT(save_bi_connection(store_, record_a()), Succeeds());
  const std::string saved = read_file(vault_file());
  credentials_->set_available(false);
  EXPECT_THAT(load_bi_connection(store_), FailsWith("bi_vault_locked"));
  EXPECT_THAT(save_bi_connection(store_, record_b()), FailsWith("bi_vault_locked"));
  // Deleting fails too while the store is unavailable, although an absent key does not stop it.
  EXPECT_THAT(delete_bi_connection(store_), FailsWith("bi_vault_locked"));
  EXPECT_EQ(read_file(vault_file()), saved);
  // Fixes the wording of the error, so a change to the text has to be made here as well.
  EXPECT_EQ(bi_vault_locked().message,
            "Unlock your operating system credential store and try again. A local encrypted store is required.");
}

TEST_F(BiVaultTest, LinksAreRefused) {
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directories(elsewhere);
  // The folder itself.
  fs::create_directory_symlink(elsewhere, dir_ / "linked");
  EXPECT_THAT(open_bi_store(dir_ / "linked", credentials_), FailsWith("bi_store_error"));
  // The lock file and the vault file.
  for (const char* name : {"connection.lock", "connection.v1.enc"}) {
    SCOPED_TRACE(name);
    // Clears the last round's link. remove_all deletes a link and not what it points to, so the
    // file in `elsewhere` survives.
    fs::remove_all(folder());
    fs::create_directories(folder());
    write_file(elsewhere / name, "target");
    fs::create_symlink(elsewhere / name, folder() / name);
    EXPECT_THAT(load_bi_connection(store_), FailsWith("bi_store_error"));
    EXPECT_THAT(save_bi_connection(store_, record_a()), FailsWith("bi_store_error"));
    EXPECT_THAT(delete_bi_connection(store_), FailsWith("bi_store_error"));
    // The target has to keep its content and, below, the link has to stay a link. symlink_status
    // looks at the link itself, where status would follow it.
    EXPECT_EQ(read_file(elsewhere / name), "target");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder() / name)));
  }
  // A file where the folder should be.
  write_file(dir_ / "plain", "x");
  EXPECT_THAT(open_bi_store(dir_ / "plain", credentials_), FailsWith("bi_store_error"));
}

TEST_F(BiVaultTest, FolderOfAnotherUserIsRefused) {
  // Changing a file's owner takes root. As root the test runs with user id 0, so the folder given
  // to 65534 belongs to somebody else.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";
  fs::create_directories(dir_ / "foreign");
  ASSERT_EQ(chown((dir_ / "foreign").c_str(), 65534, 65534), 0);
  EXPECT_THAT(open_bi_store(dir_ / "foreign", credentials_), FailsWith("bi_store_error"));
}

TEST_F(BiVaultTest, AHeldLockIsBusyAtOnce) {
  ASSERT_THAT(save_bi_connection(store_, record_a()), Succeeds());
  const std::string saved = read_file(vault_file());
  const auto expect_busy = [&] {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THAT(load_bi_connection(store_), FailsWith("bi_busy"));
    EXPECT_THAT(save_bi_connection(store_, record_b()), FailsWith("bi_busy"));
    EXPECT_THAT(delete_bi_connection(store_), FailsWith("bi_busy"));
    // One second covers all three calls, so none of them may wait for the lock to come free.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(read_file(vault_file()), saved);
  };
  {
    // A second open in this process.
    auto held = platform::try_lock_file(folder() / "connection.lock");
    ASSERT_TRUE(held.has_value());
    expect_busy();
  }
  // Another process holds it until told to stop.
  int ready[2], release[2];
  // `ready` carries the child's report to the parent and `release` the parent's signal to the
  // child.
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    auto held = platform::try_lock_file(folder() / "connection.lock");
    char byte = held ? 'y' : 'n';
    (void)!write(ready[1], &byte, 1);
    (void)!read(release[0], &byte, 1);
    // Leaves without running destructors, so the child does not clean up the parent's temporary
    // folder. The kernel closes its descriptors, and the lock goes with them.
    _exit(0);
  }
  char byte = 0;
  // Blocks until the child has tried to take the lock, so the busy checks cannot run too early;
  // 'n' would mean that it failed.
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  expect_busy();
  (void)!write(release[1], &byte, 1);
  // The child must be gone before the load below, which could otherwise still find the lock held
  // and answer bi_busy.
  waitpid(pid, nullptr, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
  EXPECT_THAT(load_bi_connection(store_), LoadsRecord(&record_a));
}

TEST_F(BiVaultTest, FailedRenameKeepsTheOldFileAndNoTemporary) {
  ASSERT_THAT(save_bi_connection(store_, record_a()), Succeeds());
  const std::string saved = read_file(vault_file());
  const int status = in_child([&] {
    // If the filter cannot be installed the child answers false, so the test fails instead of
    // passing with a rename that worked.
    if (!fail_renames()) return false;
    auto saved_again = save_bi_connection(store_, record_b());
    return !saved_again && saved_again.error().code == "bi_store_error";
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(vault_file()), saved);
  EXPECT_THAT(list_names(folder()), ElementsAre("connection.lock", "connection.v1.enc"));
  EXPECT_THAT(load_bi_connection(store_), LoadsRecord(&record_a));
}

// A save killed at any moment leaves the old file or the new one, whole.
TEST_F(BiVaultTest, SavesKilledAtRandomMomentsLeaveAWholeFile) {
  const auto first_save = std::chrono::steady_clock::now();
  // This save must come before the forks. It makes the key in memory, and each child inherits a
  // copy; a key first made in a child would be lost with it, and the parent could not open the
  // child's file.
  ASSERT_THAT(save_bi_connection(store_, record_a()), Succeeds());
  // Kills land within a few saves' time, however slow a save is on this
  // machine, so some rounds end after a whole save of `record_b`.
  const auto save_us = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now() - first_save).count();
  std::mt19937 random(12345);
  // The upper bound is 20 ms or four times the first save, whichever is longer: a save of 3 ms
  // gives 20 ms, one of 10 ms gives 40 ms. The seed is fixed, but where a kill lands still depends
  // on the machine.
  std::uniform_int_distribution<long> delay_us(200, std::max<long>(20'000, 4 * save_us));
  int saw_b = 0;
  for (int round = 0; round < 25; ++round) {
    const pid_t pid = fork();
    if (pid == 0) {
      // The child never leaves this loop, so it cannot run on into the test. It starts with
      // record_b, because i is 0, so one finished save is enough to change the file.
      for (int i = 0;; ++i) (void)save_bi_connection(store_, i % 2 ? record_a() : record_b());
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    kill(pid, SIGKILL);
    // Waits until the killed child is really gone, and its lock with it, before the load.
    waitpid(pid, nullptr, 0);
    auto loaded = load_bi_connection(store_);
    // The load must find a record: neither an error nor an empty result is acceptable after a
    // kill.
    ASSERT_TRUE(loaded && *loaded) << "round " << round;
    const bool is_a = (*loaded)->username == record_a().username;
    EXPECT_THAT(loaded, LoadsRecord(is_a ? &record_a : &record_b));
    saw_b += is_a ? 0 : 1;
  }
  // Temporary files of killed saves may stay behind; they never count.
  for (const auto& name : list_names(folder())) {
    if (name == "connection.lock" || name == "connection.v1.enc") continue;
    // The prefix takes 12 characters and the suffix 4, which leaves 24 for the part in between.
    EXPECT_TRUE(name.starts_with(".connection-") && name.ends_with(".tmp") && name.size() == 40) << name;
  }
  // Without this the test would also pass if every kill came before the first save had finished.
  EXPECT_GT(saw_b, 0);
}

// The real credential store: locked, or missing altogether.
void real_store_scenario(bool lock) {
  ChildChecks checks;
  checks.run([&] {
    TempDir dir;
    // Has to happen before the store is opened, so that the real credential store looks for its
    // service at an address where there is none.
    if (!lock) testing::use_session_bus(testing::missing_bus_address(dir));
    auto store = open_bi_store(dir / "bi");
    checks.expect(store.has_value(), "the store opens");
    if (lock) {
      // Saves while the store can still be used, so that load and delete meet an existing file
      // once it is locked.
      checks.expect(save_bi_connection(*store, record_a()).has_value(), "saves while unlocked");
      testing::lock_login_collection();
    }
    const auto locked = [](const auto& result) { return !result && result.error() == bi_vault_locked(); };
    // With the service missing no save ever succeeded and there is no file, so the results of load
    // and delete are not judged in that case. The save must be locked in both.
    checks.expect(locked(load_bi_connection(*store)) || !lock, "load is locked");
    checks.expect(locked(save_bi_connection(*store, record_b())), "save is locked");
    checks.expect(locked(delete_bi_connection(*store)) || !lock, "delete is locked");
    const auto names = list_names(dir / "bi");
    checks.expect(names == std::vector<std::string>(lock ? std::vector<std::string>{"connection.lock",
                                                                                    "connection.v1.enc"}
                                                         : std::vector<std::string>{"connection.lock"}),
                  "no other file is written");
  });
  checks.finish();
}

TEST(BiVaultDeathTest, LockedSecretServiceIsVaultLocked) {
  // In this style the child runs the test program anew instead of going on from a fork, so it does
  // not inherit the threads and state of earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::KeyringForChild keyring;
  EXPECT_EXIT(real_store_scenario(true), ::testing::ExitedWithCode(0), "");
}

TEST(BiVaultDeathTest, MissingSecretServiceIsVaultLocked) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(real_store_scenario(false), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tesmora::bi
