/*
 * Checks how the assistant's credentials are kept in an encrypted file whose key lives in the
 * credential store: first save, caching, refusals, locking, and a process killed while saving. An
 * assistant answers reads from its cache once that is loaded, so tests that must see the file
 * itself use reopen, which gives a new assistant with an empty cache on the same folder and store.
 * Calling write_assistant_credentials directly takes only the vault and goes past the cache, while
 * save follows the full order of read, copy, change, write and replace.
 */
#include "workspace/assistant/vault.hpp"

#include <random>
#include <thread>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "assistant/assistant_fixture.hpp"
#include "core/sha256.hpp"
#include "platform/file_lock.hpp"
#include "support/matchers.hpp"

namespace tesmora::workspace::assistant {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using tesmora::testing::AssistantWorkspace;
using tesmora::testing::list_names;
using tesmora::testing::read_file;
using tesmora::testing::write_file;

// Must equal the service name the vault uses for its key, or key() would find nothing and the
// deletion case would remove nothing.
constexpr std::string_view kKeyService = "cz.tesmora.desktop.assistant";

// Everything but the token is fixed, so two records made with the same token compare equal and
// whole records can be checked at once.
AssistantCredentials record(std::string_view token) {
  AssistantCredentials credentials;
  credentials.hf_token = SecretString(token);
  credentials.selected = "app_1";
  credentials.accounts.push_back(Account{"app_1", "sub", "a@example.com", SecretString("access"),
                                         SecretString("refresh"), SecretString("id"), 1700000000, "openid"});
  credentials.connections.emplace("personal:plane", SecretString(R"({"token":"t"})"));
  return credentials;
}

// The change order every caller follows: read, copy, change, write, then
// replace the cache.
Result<void> save(Assistant& assistant, std::string_view token) {
  auto held = read_assistant_credentials(assistant);
  if (!held) return fail(held.error());
  // The change is made on a copy, so the cached record is still the old one if the write fails.
  AssistantCredentials next = held->credentials().clone();
  next.hf_token = SecretString(token);
  // Returning here skips the replace, so the cache never holds a record that did not reach the
  // file. The error is passed on unchanged for the tests to match.
  if (auto written = write_assistant_credentials(assistant.vault(), next); !written) return written;
  held->replace(std::move(next));
  return {};
}

// Reads the way callers do, so it may answer from the cache. The token is copied into a string
// because `held` ends with this function.
Result<std::string> read_token(Assistant& assistant) {
  auto held = read_assistant_credentials(assistant);
  if (!held) return fail(held.error());
  return std::string(held->credentials().hf_token.view());
}

class AssistantVaultTest : public ::testing::Test {
 protected:
  fs::path vault_file() const { return ws.vault_folder() / kVaultFileName; }
  // Looks at the store directly, without going through the vault, and gives nullopt when there is
  // no entry.
  std::optional<std::string> key() const {
    return ws.credentials->peek(kKeyService, ws.assistant().vault().key_entry);
  }

  // GoogleTest builds a new fixture object for each test, so each one starts with its own
  // workspace and an empty cache.
  AssistantWorkspace ws;
};

TEST_F(AssistantVaultTest, WithoutAFileReadsEmptyAndCreatesNoKey) {
  auto held = read_assistant_credentials(ws.assistant());
  ASSERT_THAT(held, Succeeds());
  EXPECT_EQ(held->credentials(), AssistantCredentials{});
  // A read alone must leave no trace; the key is made by the first save.
  EXPECT_EQ(ws.credentials->size(), 0u);
  EXPECT_FALSE(fs::exists(vault_file()));
  // The entry name is the SHA-256 of the assistant folder's path, so workspaces in different
  // folders do not share a key.
  EXPECT_EQ(ws.assistant().vault().key_entry, sha256_hex((ws.dir / "ws" / "assistant").string()));
}

TEST_F(AssistantVaultTest, FirstSaveMakesKeyAndFileThatAnotherWorkspaceReads) {
  ASSERT_THAT(write_assistant_credentials(ws.assistant().vault(), record("hf_one")), Succeeds());
  ASSERT_TRUE(key().has_value());
  EXPECT_EQ(key()->size(), 32u);
  const std::string first = read_file(vault_file());
  // Checks the start of the envelope as text: the version comes first, and the nonce is an array
  // of numbers.
  EXPECT_TRUE(first.starts_with(R"({"version":1,"nonce":[)")) << first.substr(0, 40);
  // The token must not be readable anywhere in the file.
  EXPECT_EQ(first.find("hf_one"), std::string::npos);

  // Safe form: the folder is the owner's only, every file too.
  struct stat info {};
  ASSERT_EQ(::stat(ws.vault_folder().c_str(), &info), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  for (const char* name : {kVaultFileName, kVaultLockName}) {
    ASSERT_EQ(::stat((ws.vault_folder() / name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }

  {
    // The new assistant has nothing cached, so an equal record shows that the file and the stored
    // key are enough to recover it.
    auto other = ws.reopen();
    auto held = read_assistant_credentials(*other->assistant());
    ASSERT_THAT(held, Succeeds());
    EXPECT_EQ(held->credentials(), record("hf_one"));
  }

  // A second save of the same record: a fresh nonce, the same record, the
  // same key.
  const std::string key_before = *key();
  ASSERT_THAT(write_assistant_credentials(ws.assistant().vault(), record("hf_one")), Succeeds());
  const std::string second = read_file(vault_file());
  EXPECT_NE(second, first);
  EXPECT_EQ(*key(), key_before);
  // Only these two names may remain, so a temporary file left behind by either save would fail
  // here.
  EXPECT_THAT(list_names(ws.vault_folder()), ElementsAre(kVaultLockName, kVaultFileName));
  auto again = ws.reopen();
  EXPECT_EQ(read_assistant_credentials(*again->assistant())->credentials(), record("hf_one"));
}

TEST_F(AssistantVaultTest, CacheIsLoadedOnceAndReplacedOnlyAfterASave) {
  ASSERT_THAT(save(ws.assistant(), "hf_first"), Succeeds());
  EXPECT_EQ(read_token(ws.assistant()), "hf_first");
  // Deleting the file does not change what this process reads.
  fs::remove(vault_file());
  EXPECT_EQ(read_token(ws.assistant()), "hf_first");
  // Saving again after the file went away reuses the key.
  const std::string key_before = *key();
  ASSERT_THAT(save(ws.assistant(), "hf_second"), Succeeds());
  EXPECT_EQ(*key(), key_before);
  // A reopened assistant has to read the file, which shows that the second save wrote it again and
  // did not only change the cache.
  EXPECT_EQ(read_token(*ws.reopen()->assistant()), "hf_second");
}

TEST_F(AssistantVaultTest, DamagedFileOrLostKeyIsRefusedAndNothingIsLost) {
  ASSERT_THAT(write_assistant_credentials(ws.assistant().vault(), record("hf_kept")), Succeeds());
  const std::string good = read_file(vault_file());
  const auto envelope = nlohmann::json::parse(good);

  // Exactly the size limit still opens (white space after the envelope is allowed).
  std::string at_limit = good + std::string(262144 - good.size(), ' ');
  // The spaces bring the file to 262144 bytes. The first case below adds one more and must be
  // refused, so the two together fix the limit exactly.
  write_file(vault_file(), at_limit);
  EXPECT_EQ(read_token(*ws.reopen()->assistant()), "hf_kept");

  // Changes one member of the good envelope and keeps the rest, so a refusal can only come from
  // that member.
  auto with = [&](const char* member, nlohmann::json value) {
    auto changed = envelope;
    changed[member] = std::move(value);
    return changed.dump();
  };
  auto nonce11 = envelope["nonce"];
  nonce11.erase(nonce11.size() - 1);
  auto flipped = envelope["ciphertext"];
  // Adding one modulo 256 keeps the number a valid byte, 255 becoming 0. The envelope still
  // parses, so the refusal has to come from the decryption and not from a range check.
  flipped[3] = (flipped[3].get<int>() + 1) % 256;
  // Put back at the end of each round, so a case that deletes the key does not affect a later one.
  const std::string key_before = *key();

  struct Case {
    const char* why;
    std::string content;
    bool delete_key;
  };
  const Case cases[] = {
      {"one byte over the limit", good + std::string(262145 - good.size(), ' '), false},
      {"version 2", with("version", 2), false},
      {"eleven nonce numbers", with("nonce", nonce11), false},
      {"one ciphertext byte changed", with("ciphertext", flipped), false},
      {"cut in half", good.substr(0, good.size() / 2), false},
      {"key entry deleted", good, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    write_file(vault_file(), c.content);
    if (c.delete_key) { ASSERT_THAT(ws.credentials->remove(kKeyService, ws.assistant().vault().key_entry), Succeeds()); }
    // An assistant that had already loaded the record would answer from its cache and never see
    // the damage.
    auto fresh = ws.reopen();
    EXPECT_THAT(read_assistant_credentials(*fresh->assistant()), FailsWith("assistant_vault"));
    // A save begins with a read, so it stops there and the damaged file is not replaced by a
    // record holding only the new token.
    EXPECT_THAT(save(*fresh->assistant(), "hf_new"), FailsWith("assistant_vault"));
    if (c.delete_key) {
      // Even a direct write never puts a new key beside an existing file.
      EXPECT_THAT(write_assistant_credentials(fresh->assistant()->vault(), record("hf_new")),
                  FailsWith("assistant_vault"));
      EXPECT_EQ(key(), std::nullopt);
    }
    // The refused file stays as it was, byte for byte. In the deleted key case this means it can
    // be opened again once the old key is back.
    EXPECT_EQ(read_file(vault_file()), c.content);
    EXPECT_THAT(list_names(ws.vault_folder()), ElementsAre(kVaultLockName, kVaultFileName));
    ws.credentials->put(kKeyService, ws.assistant().vault().key_entry, key_before);
  }
}

TEST_F(AssistantVaultTest, UnavailableCredentialStoreIsTheVaultError) {
  ws.credentials->set_available(false);
  EXPECT_THAT(save(ws.assistant(), "hf_x"), FailsWith("assistant_vault"));
  // Without the store there is no key, and then no file may be written either.
  EXPECT_FALSE(fs::exists(vault_file()));
  ws.credentials->set_available(true);
  ASSERT_THAT(save(ws.assistant(), "hf_x"), Succeeds());
  ws.credentials->set_available(false);
  // The first assistant has the record cached from the save above, so only a new one needs the
  // store again.
  auto refused = read_assistant_credentials(*ws.reopen()->assistant());
  ASSERT_THAT(refused, FailsWith("assistant_vault"));
  EXPECT_EQ(refused.error().message,
            "Unlock your operating system credential store to use saved cloud connections. Credentials have "
            "no plaintext fallback.");
}

TEST_F(AssistantVaultTest, LinkedFolderLockOrFileIsRefusedAndNothingIsCreatedInTheTarget) {
  // This folder shows whether a link was followed: anything created through one would appear here,
  // so it must stay empty throughout.
  const fs::path target = ws.dir / "target";
  fs::create_directory(target);

  // The assistant folder itself is a link.
  fs::create_directory_symlink(target, ws.vault_folder());
  EXPECT_THAT(read_assistant_credentials(ws.assistant()), FailsWith("assistant_vault"));
  EXPECT_THAT(write_assistant_credentials(ws.assistant().vault(), record("hf_x")), FailsWith("assistant_vault"));
  EXPECT_TRUE(list_names(target).empty());
  // fs::remove deletes the link itself and not the folder it points to, so the target can be used
  // for the next step.
  fs::remove(ws.vault_folder());

  // The lock file is a link to a file that does not exist yet.
  fs::create_directory(ws.vault_folder());
  // Opening a dangling link with permission to create would make the file at the far end, which a
  // check for existing files alone would miss.
  fs::create_symlink(target / "lock", ws.vault_folder() / kVaultLockName);
  EXPECT_THAT(read_assistant_credentials(ws.assistant()), FailsWith("assistant_vault"));
  EXPECT_THAT(write_assistant_credentials(ws.assistant().vault(), record("hf_x")), FailsWith("assistant_vault"));
  EXPECT_TRUE(list_names(target).empty());
  fs::remove(ws.vault_folder() / kVaultLockName);

  // The vault file is a link to a file that does not exist yet.
  fs::create_symlink(target / "vault", vault_file());
  EXPECT_THAT(read_assistant_credentials(ws.assistant()), FailsWith("assistant_vault"));
  EXPECT_THAT(write_assistant_credentials(ws.assistant().vault(), record("hf_x")), FailsWith("assistant_vault"));
  EXPECT_TRUE(list_names(target).empty());
  // The refused writes must not have left a key in the store either.
  EXPECT_EQ(ws.credentials->size(), 0u);
}

TEST_F(AssistantVaultTest, HeldLockFileAnswersBusyAtOnce) {
  ASSERT_THAT(save(ws.assistant(), "hf_before"), Succeeds());
  // Its cache is still empty, so its read has to go to the file and meets the lock. The first
  // assistant would answer from its cache, but its vault can still be used for the write, which
  // needs the lock as well.
  auto other = ws.reopen();
  {
    // The lock is held until the end of this block, so the read after it can succeed.
    auto held = platform::try_lock_file(ws.vault_folder() / kVaultLockName);
    ASSERT_TRUE(held.has_value());
    const auto started = std::chrono::steady_clock::now();
    auto busy = read_assistant_credentials(*other->assistant());
    ASSERT_THAT(busy, FailsWith("assistant_busy"));
    EXPECT_EQ(busy.error().message, "Another Tesmora process is updating assistant credentials.");
    EXPECT_THAT(write_assistant_credentials(ws.assistant().vault(), record("hf_x")), FailsWith("assistant_busy"));
    // The bound covers both refusals and tells an immediate answer from one that waits for the
    // lock.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  }
  // The failed read left the cache empty: the next read tries the file again.
  EXPECT_EQ(read_token(*other->assistant()), "hf_before");
}

TEST_F(AssistantVaultTest, FailedMoveKeepsOldFileOldCacheAndNoTemporary) {
  ASSERT_THAT(save(ws.assistant(), "hf_old"), Succeeds());
  // A non-empty folder in place of the vault file: the rename over it fails
  // after the temporary file was written.
  fs::remove(vault_file());
  fs::create_directory(vault_file());
  write_file(vault_file() / "inside", "old");
  // The read inside save is answered from the cache, so the failure comes from the write, and the
  // code is "io_error" and not "assistant_vault".
  EXPECT_THAT(save(ws.assistant(), "hf_new"), FailsWith("io_error"));
  // The cache was filled before the file was removed, and the failed save must not have replaced
  // it.
  EXPECT_EQ(read_token(ws.assistant()), "hf_old");
  EXPECT_EQ(read_file(vault_file() / "inside"), "old");
  EXPECT_THAT(list_names(ws.vault_folder()), ElementsAre(kVaultLockName, kVaultFileName));
}

TEST_F(AssistantVaultTest, KilledSaverLeavesTheOldOrTheNewRecord) {
  ASSERT_THAT(write_assistant_credentials(ws.assistant().vault(), record("hf_a")), Succeeds());
  // The child and the checks below use the vault directly, without the assistant's cache, so each
  // load shows what is really on disk.
  const AssistantVault vault = ws.assistant().vault();
  // A fixed seed gives the same delays on every run, although the point where the kill lands still
  // depends on scheduling.
  std::mt19937 random(20261216);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Saves the two records in turn until killed.
      for (unsigned i = 0;; ++i) (void)store_assistant_vault(vault, record(i % 2 == 0 ? "hf_b" : "hf_a"));
    }
    // Waits between 0 and 19999 microseconds, so that over the rounds the kill falls at different
    // stages of a save.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    ::kill(child, SIGKILL);
    int status = 0;
    // Makes sure the child is gone before the load. The load must then succeed, so a lock the
    // child held may not outlive it.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    auto loaded = load_assistant_vault(vault);
    ASSERT_THAT(loaded, Succeeds());
    // Either record is right, since the kill may come before or after the move. A mixed or cut
    // file would fail to load, and the accounts are the same in both records.
    EXPECT_THAT(std::string(loaded->hf_token.view()), ::testing::AnyOf("hf_a", "hf_b"));
    EXPECT_EQ(loaded->accounts, record("hf_a").accounts);
  }
}

}  // namespace
}  // namespace tesmora::workspace::assistant
