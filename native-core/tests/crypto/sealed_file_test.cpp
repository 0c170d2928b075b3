/*
 * Checks the files that keep a secret record encrypted on disk while their key lives in the
 * credential store. SealedFixture ties together a temporary folder, an in-memory store and a file
 * description; save seals a text and writes the bytes, open reads them back through the same
 * description. The tests then change one part at a time (file content, label, size, stored key or
 * store availability) and check both the error and that file and key were left alone. Two
 * descriptions are used, for the BI connection and for the assistant credentials, which differ in
 * limits, errors and strictness.
 */
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crypto/encrypted_envelope.hpp"
#include "crypto/sealed_file.hpp"
#include "fakes/memory_credential_store.hpp"
#include "support/matchers.hpp"
#include "support/temp_dir.hpp"

namespace tesmora::crypto {
namespace {

namespace fs = std::filesystem;
using ::tesmora::testing::MemoryCredentialStore;
using ::tesmora::testing::read_file;
using ::tesmora::testing::TempDir;
using ::tesmora::testing::write_file;

const std::string kRecord = R"({"dashboard_url":"https://bi.example/d/1","username":"ana","password":"p4ss"})";

// The opened value has two layers: the outer one fails on an error, the inner one is empty when no
// file exists. Both must hold a value before the text is compared.
MATCHER_P(Opens, plaintext, "opens to the record") {
  return arg.has_value() && arg->has_value() && (*arg)->view() == plaintext;
}

// One sealed file in a temporary folder with its key in memory.
struct SealedFixture {
  // The path is built from dir, so dir must stay declared before path: members are initialised in
  // declaration order, whatever the order in this list.
  explicit SealedFixture(SealedFile file_in, std::string name = "connection.v1.enc")
      : file(std::move(file_in)), path(dir / name) {}

  // Seals `plaintext` and writes the file, as an owner does.
  void save(std::string_view plaintext) {
    // Sealing returns the bytes without writing them, hence the separate write. It is also given
    // the path, because whether a file already exists there decides if a new key may be made.
    auto bytes = seal_file(credentials, file, path, plaintext);
    ASSERT_THAT(bytes, Succeeds());
    write_file(path, *bytes);
  }
  Result<std::optional<SecretString>> open() { return open_file(credentials, file, path); }
  // Looks at the stored key directly, so a test can tell a missing key from a wrong one without
  // going through open_file.
  std::optional<std::string> key() const { return credentials.peek(file.key_service, file.key_account); }

  TempDir dir;
  MemoryCredentialStore credentials;
  SealedFile file;
  fs::path path;
};

TEST(SealedFile, EachSealDrawsANewNonceAndBothOpen) {
  SealedFixture bi(bi_connection_file());
  bi.save(kRecord);
  const auto first = read_file(bi.path);
  EXPECT_THAT(bi.open(), Opens(kRecord));
  bi.save(kRecord);
  const auto second = read_file(bi.path);
  EXPECT_THAT(bi.open(), Opens(kRecord));

  auto one = read_encrypted_envelope(first, json::UnknownMembers::refuse).value();
  auto two = read_encrypted_envelope(second, json::UnknownMembers::refuse).value();
  EXPECT_EQ(one.version, 1);
  // The same record under the same key must still give another nonce, since GCM loses its
  // protection when a nonce is used twice with one key.
  EXPECT_NE(one.nonce, two.nonce);
  EXPECT_NE(one.ciphertext, two.ciphertext);
  // Ciphertext and tag share one array: the length of the record plus the 16 bytes of the tag.
  EXPECT_EQ(one.ciphertext.size(), kRecord.size() + 16);
  // Compact JSON, members in order, bytes as plain numbers.
  EXPECT_EQ(first.rfind("{\"version\":1,\"nonce\":[", 0), 0u);
  EXPECT_EQ(first.find_first_of(" \n"), std::string::npos);
  // The key is 32 bytes in the credential store and nowhere in the folder.
  ASSERT_TRUE(bi.key().has_value());
  EXPECT_EQ(bi.key()->size(), 32u);
  // One name in the folder means that neither a key file nor a temporary file was left beside the
  // sealed one.
  EXPECT_EQ(testing::list_names(bi.dir.path()), std::vector<std::string>{"connection.v1.enc"});
}

TEST(SealedFile, DamagedFilesGiveTheOpenErrorAndStayAsTheyWere) {
  SealedFixture bi(bi_connection_file());
  bi.save(kRecord);
  const auto good = read_file(bi.path);
  auto envelope = read_encrypted_envelope(good, json::UnknownMembers::refuse).value();
  // Works on a copy, so each case starts from the good envelope and carries a single change. It
  // suits changes the envelope type can hold; a nonce of another length or an element of 256 needs
  // the text built by hand below.
  auto with = [&](auto change) {
    auto copy = envelope;
    change(copy);
    return write_encrypted_envelope(copy);
  };
  const std::string nonce_list = nlohmann::json(envelope.nonce).dump();
  const std::string ciphertext_list = nlohmann::json(envelope.ciphertext).dump();
  auto text = [&](std::string_view version, std::string_view nonce) {
    return "{\"version\":" + std::string(version) + ",\"nonce\":" + std::string(nonce) +
           ",\"ciphertext\":" + ciphertext_list + "}";
  };
  // Widened to int because the later variants need 256 and -1, which do not fit in a byte.
  std::string nonce_11 = nlohmann::json(std::vector<int>(envelope.nonce.begin(), envelope.nonce.end() - 1)).dump();
  auto nonce_13_values = std::vector<int>(envelope.nonce.begin(), envelope.nonce.end());
  nonce_13_values.push_back(0);
  auto nonce_256 = std::vector<int>(envelope.nonce.begin(), envelope.nonce.end());
  nonce_256[0] = 256;
  // Copied from the variant with 256, but index 0 is overwritten, so the remaining eleven values
  // are still the good ones.
  auto nonce_minus_1 = nonce_256;
  nonce_minus_1[0] = -1;

  struct Case {
    const char* why;
    std::string content;
  };
  const Case cases[] = {
      {"a flipped ciphertext byte", with([](EncryptedEnvelope& e) { e.ciphertext[3] ^= 0x01; })},
      {"a flipped tag byte", with([](EncryptedEnvelope& e) { e.ciphertext.back() ^= 0x80; })},
      {"a flipped nonce byte", with([](EncryptedEnvelope& e) { e.nonce[0] ^= 0x01; })},
      {"a ciphertext shorter than a tag", with([](EncryptedEnvelope& e) { e.ciphertext.resize(15); })},
      {"version 2", with([](EncryptedEnvelope& e) { e.version = 2; })},
      {"version 0", with([](EncryptedEnvelope& e) { e.version = 0; })},
      {"a nonce of 11 elements", text("1", nonce_11)},
      {"a nonce of 13 elements", text("1", nlohmann::json(nonce_13_values).dump())},
      {"a nonce element of 256", text("1", nlohmann::json(nonce_256).dump())},
      {"a nonce element of -1", text("1", nlohmann::json(nonce_minus_1).dump())},
      {"a fourth member", good.substr(0, good.size() - 1) + ",\"extra\":1}"},
      {"not an envelope", "{}"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The cases share one fixture and one key. Every round overwrites the file completely, so no
    // damage carries over from the case before.
    write_file(bi.path, c.content);
    EXPECT_THAT(bi.open(), FailsWith("bi_vault_invalid"));
    // A failed open must not repair, truncate or delete the file; its content has to match byte
    // for byte.
    EXPECT_EQ(read_file(bi.path), c.content);
  }
  EXPECT_EQ(text("1", nonce_list), good);  // the hand-made texts differ from the good one only where meant
}

TEST(SealedFile, TheLabelBindsTheFileToItsOwner) {
  SealedFixture bi(bi_connection_file());
  bi.save(kRecord);
  // Key, path and content stay the same and only the label changes, so the failure can come from
  // nothing but the label.
  auto relabelled = bi.file;
  relabelled.label = "cz.tesmora.desktop.bi.connection.v2";
  EXPECT_THAT(open_file(bi.credentials, relabelled, bi.path), FailsWith("bi_vault_invalid"));
  // Fixed labels: a file sealed under one opens only under the same one.
  EXPECT_EQ(bi_connection_file().label, "cz.tesmora.desktop.bi.connection.v1");
  EXPECT_EQ(assistant_credentials_file("k").label, "cz.tesmora.assistant.credentials.v1");
}

TEST(SealedFile, FourthMemberIsRefusedByTheBiFileAndSkippedByTheAssistantFile) {
  SealedFixture assistant(assistant_credentials_file("vault-key"), "credentials.v1.enc");
  assistant.save(kRecord);
  const auto good = read_file(assistant.path);
  // Cutting the final brace and appending one more member keeps the text valid JSON. The encrypted
  // content is untouched, so the strictness of each file's description decides the outcome.
  write_file(assistant.path, good.substr(0, good.size() - 1) + ",\"extra\":[1,2]}");
  EXPECT_THAT(assistant.open(), Opens(kRecord));

  SealedFixture bi(bi_connection_file());
  bi.save(kRecord);
  const auto bi_good = read_file(bi.path);
  write_file(bi.path, bi_good.substr(0, bi_good.size() - 1) + ",\"extra\":[1,2]}");
  EXPECT_THAT(bi.open(), FailsWith("bi_vault_invalid"));
}

TEST(SealedFile, SizeCapsApplyBeforeParsing) {
  // White space after the object keeps a file valid, so only the size can
  // refuse it.
  struct Case {
    const char* why;
    SealedFile file;
    std::size_t size;
    bool opens;
  };
  // The limits are inclusive: 65536 bytes (64 * 1024) and 262144 bytes (256 * 1024) still open,
  // one byte more does not.
  const Case cases[] = {
      {"BI file at its limit", bi_connection_file(), 65536, true},
      {"BI file one byte over", bi_connection_file(), 65537, false},
      {"assistant file at its limit", assistant_credentials_file("vault-key"), 262144, true},
      {"assistant file one byte over", assistant_credentials_file("vault-key"), 262145, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    SealedFixture fixture(c.file);
    fixture.save(kRecord);
    auto padded = read_file(fixture.path);
    // The sealed record is far shorter than either limit, so resize adds spaces at the end and
    // cuts nothing.
    padded.resize(c.size, ' ');
    write_file(fixture.path, padded);
    if (c.opens) {
      EXPECT_THAT(fixture.open(), Opens(kRecord));
    } else {
      EXPECT_THAT(fixture.open(), FailsWith(c.file.open_error.code));
    }
  }
}

TEST(SealedFile, MissingFileIsNothingSavedAndCreatesNoKey) {
  SealedFixture bi(bi_connection_file());
  auto opened = bi.open();
  // A missing file is a success with an empty inner value, which keeps "nothing saved yet" apart
  // from "cannot be opened".
  ASSERT_THAT(opened, Succeeds());
  EXPECT_FALSE(opened->has_value());
  // Opening must not create a key as a side effect.
  EXPECT_EQ(bi.credentials.size(), 0u);
}

TEST(SealedFile, KeyIsCreatedOnlyWhenTheFileDoesNotExist) {
  SealedFixture bi(bi_connection_file());
  bi.save(kRecord);
  const auto content = read_file(bi.path);
  // Removing the key behind the file's back produces the state under test: a file without the key
  // that sealed it.
  ASSERT_THAT(bi.credentials.remove(bi.file.key_service, bi.file.key_account), Succeeds());

  // The file stays; its key is gone: it cannot be opened, and saving must
  // not put it under a new key.
  EXPECT_THAT(bi.open(), FailsWith("bi_vault_invalid"));
  EXPECT_THAT(seal_file(bi.credentials, bi.file, bi.path, kRecord), FailsWith("bi_vault_invalid"));
  // The refused save must not leave a new key behind either, or a later open would try the old
  // file with the wrong key.
  EXPECT_FALSE(bi.key().has_value());
  EXPECT_EQ(read_file(bi.path), content);

  // Once the file is gone as well, saving makes a new key.
  fs::remove(bi.path);
  bi.save(kRecord);
  EXPECT_TRUE(bi.key().has_value());
  EXPECT_THAT(bi.open(), Opens(kRecord));
}

TEST(SealedFile, StoredKeyOfAnotherLengthFailsBothWays) {
  // One byte below and one above the required 32.
  for (std::size_t length : {31u, 33u}) {
    SCOPED_TRACE(length);
    for (auto file : {bi_connection_file(), assistant_credentials_file("vault-key")}) {
      SealedFixture fixture(file);
      fixture.save(kRecord);
      const auto content = read_file(fixture.path);
      // Replaces the good key that save created, so the sealed file stays in place with a key of
      // the wrong length.
      fixture.credentials.put(file.key_service, file.key_account, std::string(length, 'k'));
      EXPECT_THAT(fixture.open(), FailsWith(file.open_error.code));
      EXPECT_THAT(seal_file(fixture.credentials, file, fixture.path, kRecord), FailsWith(file.open_error.code));
      // Without a file, sealing may create a key, but here one is already stored. It must be
      // reported as unusable and not replaced, as the last check of this loop confirms.
      fs::remove(fixture.path);
      EXPECT_THAT(seal_file(fixture.credentials, file, fixture.path, kRecord), FailsWith(file.open_error.code));
      EXPECT_EQ(fixture.key(), std::string(length, 'k'));
    }
  }
}

TEST(SealedFile, UnusableCredentialStoreGivesTheStoreError) {
  for (auto file : {bi_connection_file(), assistant_credentials_file("vault-key")}) {
    SCOPED_TRACE(file.label);
    SealedFixture fixture(file);
    fixture.save(kRecord);
    const auto content = read_file(fixture.path);
    fixture.credentials.set_available(false);
    // Compares the whole error, code and message, where FailsWith takes the code alone.
    EXPECT_EQ(fixture.open().error(), file.store_error);
    EXPECT_EQ(seal_file(fixture.credentials, file, fixture.path, kRecord).error(), file.store_error);
    EXPECT_EQ(read_file(fixture.path), content);
  }
  EXPECT_EQ(bi_connection_file().store_error,
            Error::make("bi_vault_locked",
                        "Unlock your operating system credential store and try again. A local encrypted store "
                        "is required."));
  EXPECT_EQ(assistant_credentials_file("k").open_error,
            Error::make("assistant_vault",
                        "Unlock your operating system credential store to use saved cloud connections. "
                        "Credentials have no plaintext fallback."));
}

TEST(SealedFile, FileThatCannotBeReadGivesTheFileError) {
  SealedFixture bi(bi_connection_file());
  fs::create_directory(bi.path);  // a folder where the file should be
  EXPECT_THAT(bi.open(), FailsWith("bi_store_error"));
  fs::remove(bi.path);
  // The link's target does not exist. Following it would lead to a missing file, so the file error
  // expected here differs from the "nothing saved" answer of a path that is simply absent.
  fs::create_symlink(bi.dir / "elsewhere", bi.path);  // links are not followed
  EXPECT_THAT(bi.open(), FailsWith("bi_store_error"));
}

}  // namespace
}  // namespace tesmora::crypto
