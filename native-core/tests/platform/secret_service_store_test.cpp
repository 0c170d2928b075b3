// The Secret Service store against a real gnome-keyring: the shared session
// of scripts/test-session for the ordinary paths; private keyrings, in child
// processes, for a locked collection and a missing bus or service.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/credential_store.hpp"
#include "platform/random.hpp"
#include "support/child_checks.hpp"
#include "support/credential_matchers.hpp"
#include "support/matchers.hpp"
#include "support/private_keyring.hpp"

namespace tesmora::platform {
namespace {

using ::tesmora::testing::ChildChecks;
using ::tesmora::testing::KeyringForChild;
using ::tesmora::testing::PrivateKeyring;
using ::tesmora::testing::TempDir;

const Error kServiceStoreError = testing::expected_credential_store_error();

constexpr std::string_view kService = "cz.tesmora.desktop.test";

// An account name no other test (running in parallel on the same keyring)
// uses.
std::string fresh_account() { return "account-" + random_id().value(); }

// Every byte value, repeated to `size` bytes: NUL bytes and bytes that are
// not UTF-8 included.
std::string all_byte_values(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 256);
  return bytes;
}

TEST(SecretServiceStore, MissingEntryLoadsAsNoneAndRemovesCleanly) {
  auto store = make_secret_service_store();
  const auto account = fresh_account();
  EXPECT_THAT(store->load(kService, account), IsNone());
  EXPECT_THAT(store->remove(kService, account), Succeeds());
  EXPECT_THAT(store->load(kService, account), IsNone());
}

TEST(SecretServiceStore, BinaryValuesRoundTripAndReplace) {
  auto store = make_secret_service_store();
  const auto account = fresh_account();
  struct Case {
    const char* why;
    std::string value;
  };
  const Case cases[] = {
      {"one byte", "x"},
      {"NUL bytes inside and at the ends", std::string("\0a\0b\0", 5)},
      {"bytes that are not UTF-8", "\xff\xfe\x80\xc3"},
      {"64 KiB of every byte value", all_byte_values(65536)},
      {"a short value replacing a long one", "short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_THAT(store->save(kService, account, c.value), Succeeds());
    EXPECT_THAT(store->load(kService, account), HoldsBytes(c.value));
  }
  ASSERT_THAT(store->remove(kService, account), Succeeds());
  EXPECT_THAT(store->load(kService, account), IsNone());
}

TEST(SecretServiceStore, EntriesAreKeptApartByServiceAndAccount) {
  auto store = make_secret_service_store();
  const auto account = fresh_account();
  const auto other_account = fresh_account();
  const std::string other_service = "cz.tesmora.desktop.test.other";
  ASSERT_THAT(store->save(kService, account, "first"), Succeeds());
  ASSERT_THAT(store->save(kService, other_account, "second"), Succeeds());
  ASSERT_THAT(store->save(other_service, account, "third"), Succeeds());

  EXPECT_THAT(store->load(kService, account), HoldsBytes(std::string("first")));
  EXPECT_THAT(store->load(kService, other_account), HoldsBytes(std::string("second")));
  EXPECT_THAT(store->load(other_service, account), HoldsBytes(std::string("third")));

  ASSERT_THAT(store->remove(kService, account), Succeeds());
  EXPECT_THAT(store->load(kService, account), IsNone());
  EXPECT_THAT(store->load(kService, other_account), HoldsBytes(std::string("second")));
  EXPECT_THAT(store->load(other_service, account), HoldsBytes(std::string("third")));
  EXPECT_THAT(store->remove(kService, other_account), Succeeds());
  EXPECT_THAT(store->remove(other_service, account), Succeeds());
}

TEST(SecretServiceStore, NamesTheSecretServiceCannotCarryAreRefused) {
  auto store = make_secret_service_store();
  const std::string names[] = {std::string("nul\0inside", 10), "not \xff UTF-8"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    EXPECT_THAT(store->load(kService, name), FailsWithStoreError());
    EXPECT_THAT(store->save(name, "account", "value"), FailsWithStoreError());
    EXPECT_THAT(store->remove(kService, name), FailsWithStoreError());
  }
}

// Child process scenarios. Each checks every operation on an entry that
// exists (or would) and on one that does not.
void expect_every_store_operation_fails(ChildChecks& checks, CredentialStore& store, std::string_view account) {
  const auto missing = fresh_account();
  for (std::string_view name : {account, std::string_view(missing)}) {
    const std::string which = name == account ? " (stored entry)" : " (missing entry)";
    auto loaded = store.load(kService, name);
    checks.expect(!loaded && loaded.error() == kServiceStoreError, "load fails with the store error" + which);
    auto saved = store.save(kService, name, "new value");
    checks.expect(!saved && saved.error() == kServiceStoreError, "save fails with the store error" + which);
    auto removed = store.remove(kService, name);
    checks.expect(!removed && removed.error() == kServiceStoreError, "remove fails with the store error" + which);
  }
}

// Runs on the private keyring of the test (KeyringForChild).
void service_locked_collection_scenario() {
  ChildChecks checks;
  checks.run([&] {
    auto store = make_secret_service_store();
    const auto account = fresh_account();
    checks.expect(store->save(kService, account, "kept").has_value(), "save while unlocked");
    testing::lock_login_collection();
    expect_every_store_operation_fails(checks, *store, account);
  });
  checks.finish();
}

void service_missing_bus_scenario() {
  ChildChecks checks;
  checks.run([&] {
    TempDir dir;
    testing::use_session_bus(testing::missing_bus_address(dir));
    expect_every_store_operation_fails(checks, *make_secret_service_store(), "any-account");
  });
  checks.finish();
}

// Runs on a private bus without a keyring (KeyringForChild).
void missing_service_scenario() {
  ChildChecks checks;
  checks.run([&] { expect_every_store_operation_fails(checks, *make_secret_service_store(), "any-account"); });
  checks.finish();
}

TEST(SecretServiceStoreDeathTest, LockedCollectionFailsEveryOperationWithoutPrompting) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  KeyringForChild keyring;
  EXPECT_EXIT(service_locked_collection_scenario(), ::testing::ExitedWithCode(0), "");
}

TEST(SecretServiceStoreDeathTest, MissingSessionBusFailsEveryOperation) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(service_missing_bus_scenario(), ::testing::ExitedWithCode(0), "");
}

TEST(SecretServiceStoreDeathTest, MissingSecretServiceFailsEveryOperation) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  KeyringForChild bus_without_keyring(PrivateKeyring::With::bus_only);
  EXPECT_EXIT(missing_service_scenario(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tesmora::platform
