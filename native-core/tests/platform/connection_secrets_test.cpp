/*
 * Checks how secrets belonging to a folder are kept in a credential store: under a key hashed from
 * the folder's path, with a size limit on values. The key tests compare against hashes worked out
 * here, then the storage tests run on an in-memory store, a strict mock and the real Secret
 * Service in turn. The failure cases need a broken or locked session for the whole process, so
 * they run as death tests whose child reports through its exit code.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/sha256.hpp"
#include "fakes/memory_credential_store.hpp"
#include "platform/connection_secrets.hpp"
#include "platform/credential_store.hpp"
#include "platform/random.hpp"
#include "support/child_checks.hpp"
#include "support/credential_matchers.hpp"
#include "support/matchers.hpp"
#include "support/mock_credential_store.hpp"
#include "support/private_keyring.hpp"
#include "support/temp_dir.hpp"

namespace tesmora::platform {
namespace {

namespace fs = std::filesystem;
using ::tesmora::testing::ChildChecks;
using ::tesmora::testing::MemoryCredentialStore;
using ::tesmora::testing::TempDir;

// The child scenarios compare whole errors with this one, so get, set and delete must all fail
// alike.
const Error kStoreError = testing::expected_credential_store_error();

// `size` bytes with NUL bytes spread through them.
std::string bytes_with_nuls(std::size_t size) {
  // NULs land on offsets 0, 97, 194 and so on. The very first byte is one, so code that treats the
  // value as a C string would lose all of it.
  std::string bytes(size, 'v');
  for (std::size_t i = 0; i < size; i += 97) bytes[i] = '\0';
  return bytes;
}

TEST(ConnectionSecretsKey, SpellingsOfOneFolderShareTheKeyOfItsCanonicalPath) {
  TempDir root;
  fs::create_directory(root / "dir");
  fs::create_directory(root / "other");
  fs::create_directory_symlink(root / "dir", root / "link");
  // Resolved at run time because the temporary folder itself may be reached through a link.
  const auto canonical_key = sha256_hex(fs::canonical(root / "dir").string());

  // `other` has to exist for the last spelling: resolving "other/../dir" walks through it, and a
  // path that cannot be resolved is hashed as given.
  const fs::path spellings[] = {root / "dir", root.path() / "dir/./", root / "link", root.path() / "link/",
                                root.path() / "other/../dir"};
  for (const auto& spelling : spellings) {
    SCOPED_TRACE(spelling);
    EXPECT_EQ(connection_secrets_key(spelling), canonical_key);
  }
  // Without this, a key that ignored its argument would pass the loop.
  EXPECT_NE(connection_secrets_key(root / "other"), canonical_key);
}

TEST(ConnectionSecretsKey, UnresolvablePathIsHashedAsGiven) {
  TempDir root;
  // The "/./" stays in the hashed text as long as nothing exists at this path.
  const fs::path given = root.path() / "later/./";
  EXPECT_EQ(connection_secrets_key(given), sha256_hex(given.string()));

  // Once the folder exists its canonical path counts, which is another text.
  fs::create_directory(root / "later");
  EXPECT_EQ(connection_secrets_key(given), sha256_hex(fs::canonical(root / "later").string()));
  EXPECT_NE(connection_secrets_key(given), sha256_hex(given.string()));

  // Bytes that are not UTF-8 are hashed as U+FFFD.
  const std::string missing = (root / "missing-").string();
  EXPECT_EQ(connection_secrets_key(missing + "\xff"), sha256_hex(missing + "\xEF\xBF\xBD"));
}

TEST(ConnectionSecrets, EntriesAreStoredUnderTheFolderKey) {
  TempDir root;
  fs::create_directory(root / "dir");
  fs::create_directory(root / "other");
  fs::create_directory_symlink(root / "dir", root / "link");
  auto credentials = std::make_shared<MemoryCredentialStore>();
  // Each secret store made below shares this one credential store, so only the folder key can keep
  // their entries apart.
  auto secrets = secret_store_for(credentials, root / "dir");

  ASSERT_THAT(secrets->set_connection_secret("tavrimeno-login-v1", "login"), Succeeds());
  // Service name and account format are spelled out here because changing either would leave
  // entries saved earlier out of reach.
  EXPECT_EQ(credentials->peek("cz.tesmora.desktop.connections", secrets->store_key() + ":tavrimeno-login-v1"),
            "login");
  EXPECT_EQ(credentials->size(), 1u);

  // The link resolves to the same folder, hence the same key and the same entry.
  EXPECT_THAT(secret_store_for(credentials, root / "link")->get_connection_secret("tavrimeno-login-v1"),
              HoldsBytes(std::string("login")));
  // Another folder has another key, and the entry is reported as absent, not as an error.
  EXPECT_THAT(secret_store_for(credentials, root / "other")->get_connection_secret("tavrimeno-login-v1"),
              IsNone());
  EXPECT_THAT(secrets->get_connection_secret("phone-relay-v1"), IsNone());
}

TEST(ConnectionSecrets, OversizedValueIsRefusedBeforeTheStoreIsCalled) {
  // A strict mock with no expectations fails the test on any call, so the refusal has to come
  // before the store is reached. 65537 is one byte over the limit.
  auto credentials = std::make_shared<::testing::StrictMock<testing::MockCredentialStore>>();
  TempDir root;
  auto secrets = secret_store_for(credentials, root.path());
  EXPECT_THAT(secrets->set_connection_secret("tavrimeno-login-v1", std::string(65537, 'x')),
              FailsWithStoreError());
}

// Against the Secret Service of scripts/test-session.
TEST(ConnectionSecrets, SecretServiceKeepsValuesUpToTheLimit) {
  TempDir root;
  auto credentials = platform::make_secret_service_store();
  auto secrets = secret_store_for(credentials, root.path());
  // The service is shared with whatever else runs in the session, so the entry gets a name that
  // nothing else uses.
  const std::string entry = "entry-" + random_id().value();

  EXPECT_THAT(secrets->get_connection_secret(entry), IsNone());
  // Deleting what is not there counts as success.
  EXPECT_THAT(secrets->delete_connection_secret(entry), Succeeds());

  // 65536 bytes is the largest accepted value. Its NULs also show that the whole value makes the
  // round trip, not just the part before the first NUL.
  const auto largest = bytes_with_nuls(65536);
  ASSERT_THAT(secrets->set_connection_secret(entry, largest), Succeeds());
  EXPECT_THAT(secrets->get_connection_secret(entry), HoldsBytes(largest));

  // Refused for its size: the stored value stays.
  EXPECT_THAT(secrets->set_connection_secret(entry, bytes_with_nuls(65537)), FailsWithStoreError());
  EXPECT_THAT(secrets->get_connection_secret(entry), HoldsBytes(largest));

  // A value over the limit that reached the store some other way is not
  // handed out.
  ASSERT_THAT(credentials->save(kConnectionSecretsService, secrets->store_key() + ":" + entry,
                                bytes_with_nuls(65537)),
              Succeeds());
  EXPECT_THAT(secrets->get_connection_secret(entry), FailsWithStoreError());

  EXPECT_THAT(secrets->delete_connection_secret(entry), Succeeds());
  EXPECT_THAT(secrets->get_connection_secret(entry), IsNone());
  // The secrets live in the service, so the folder they belong to stays empty.
  EXPECT_TRUE(testing::list_names(root.path()).empty());
}

// Child process scenarios: every operation fails with the exact error and
// leaves no file in the workspace folder.
void expect_every_operation_fails(ChildChecks& checks, const fs::path& folder) {
  auto secrets = secret_store_for(platform::make_secret_service_store(), folder);
  // Each check tests for failure before it reads error(), which must not be touched on a success.
  // An absent entry would be a success too, so "not found" does not pass for a broken store.
  auto got = secrets->get_connection_secret("tavrimeno-login-v1");
  checks.expect(!got && got.error() == kStoreError, "get fails with the store error");
  auto set = secrets->set_connection_secret("tavrimeno-login-v1", "login");
  checks.expect(!set && set.error() == kStoreError, "set fails with the store error");
  auto deleted = secrets->delete_connection_secret("tavrimeno-login-v1");
  checks.expect(!deleted && deleted.error() == kStoreError, "delete fails with the store error");
  checks.expect(testing::list_names(folder).empty(), "no file in the workspace folder");
}

void missing_bus_scenario() {
  ChildChecks checks;
  // The temporary folder lives inside the lambda so that it is removed before finish(), which has
  // to end the process: a death test whose statement returns is a failure.
  checks.run([&] {
    TempDir workspace;
    // The bus address is switched before the store is made, so the store never meets the real
    // session bus.
    testing::use_session_bus(testing::missing_bus_address(workspace));
    expect_every_operation_fails(checks, workspace.path());
  });
  checks.finish();
}

// Runs on the private keyring of the test (KeyringForChild).
void locked_collection_scenario() {
  ChildChecks checks;
  checks.run([&] {
    TempDir workspace;
    auto secrets = secret_store_for(platform::make_secret_service_store(), workspace.path());
    // Storing once first proves that the keyring works, so the later failures come from the lock.
    // It also means that the entry exists, and get has to fail rather than report nothing found.
    checks.expect(secrets->set_connection_secret("tavrimeno-login-v1", "login").has_value(),
                  "set while unlocked");
    testing::lock_login_collection();
    expect_every_operation_fails(checks, workspace.path());
  });
  checks.finish();
}

TEST(ConnectionSecretsDeathTest, WithoutSessionBusEveryOperationFails) {
  // The threadsafe style starts the test binary afresh for the child instead of carrying on from a
  // bare fork, which would copy locks but not the threads holding them.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(missing_bus_scenario(), ::testing::ExitedWithCode(0), "");
}

TEST(ConnectionSecretsDeathTest, LockedCollectionFailsEveryOperation) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Has to outlive EXPECT_EXIT. The threadsafe child runs the test body again from the top, so
  // this line is reached there as well.
  testing::KeyringForChild keyring;
  EXPECT_EXIT(locked_collection_scenario(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tesmora::platform
