/*
 * Checks the JSON text of the assistant's credentials record: which forms the reader accepts,
 * which it refuses, and the exact text the writer gives. Single accounts are tested by wrapping
 * their JSON in a minimal record and reading that, so one bad account shows up as a refusal of the
 * whole record. The last test covers picking and copying accounts from a list.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "workspace/assistant/account.hpp"
#include "workspace/assistant/credentials.hpp"

namespace tesmora::workspace::assistant {
namespace {

// The same account as sample_account, as text; the two must be changed together. The written form
// is compared with this byte for byte, so member order and the lack of spaces matter.
constexpr std::string_view kAccount =
    R"({"client_id":"app_1","subject":"user-1","email":"","access_token":"at","refresh_token":"",)"
    R"("id_token":"a.b.c","expires_at":0,"scopes":"openid chatgpt.tokens.use.direct"})";

Account sample_account() {
  return Account{"app_1", "user-1", "", SecretString("at"), SecretString(""), SecretString("a.b.c"), 0,
                 "openid chatgpt.tokens.use.direct"};
}

// The record text holding `account_json` as its only account.
std::string record_with(std::string_view account_json) {
  return std::string(R"({"accounts":[)") + std::string(account_json) + "]}";
}

// Gives nullopt when the reader refuses the record. The account is moved out of the record, which
// ends with this function.
std::optional<Account> read_account(std::string_view account_json) {
  auto record = read_assistant_credentials_json(record_with(account_json));
  if (!record) return std::nullopt;
  return std::move(record->accounts.at(0));
}

TEST(AssistantVaultRecord, AccountFormsAndWrittenKeyOrder) {
  SecretString written;
  sample_account().serialize(written);
  EXPECT_EQ(written.view(), kAccount);

  EXPECT_EQ(read_account(kAccount), sample_account());
  // Keys in another order, an extra key skipped, and the array form.
  EXPECT_EQ(read_account(R"({"scopes":"openid chatgpt.tokens.use.direct","expires_at":0,"id_token":"a.b.c",)"
                         R"("extra":[1],"refresh_token":"","access_token":"at","email":"","subject":"user-1",)"
                         R"("client_id":"app_1"})"),
            sample_account());
  // The array form has no names, so its elements must stand in the same order as the written keys.
  EXPECT_EQ(read_account(R"(["app_1","user-1","","at","","a.b.c",0,"openid chatgpt.tokens.use.direct"])"),
            sample_account());
  // The largest unsigned 64-bit number, 2^64 - 1, must come through exactly; a double or a signed
  // integer on the way could not hold it.
  auto far = read_account(R"(["c","s","e","a","r","i",18446744073709551615,"x"])");
  ASSERT_TRUE(far.has_value());
  EXPECT_EQ(far->expires_at, 18446744073709551615u);
}

TEST(AssistantVaultRecord, AccountRefusals) {
  // Each text breaks one rule. An unknown key is skipped, but a missing or repeated one is an
  // error, and the array form needs exactly eight elements. The expiry must be written as a plain
  // non-negative integer: 1e3 is refused though its value is whole, and 18446744073709551616 is
  // one more than 64 bits can hold.
  const std::string refused[] = {
      R"({"client_id":"app_1","subject":"user-1","email":"","access_token":"at","id_token":"a.b.c",)"
      R"("expires_at":0,"scopes":""})",                                            // no refresh_token
      R"({"client_id":"a","client_id":"b","subject":"s","email":"","access_token":"at","refresh_token":"",)"
      R"("id_token":"i","expires_at":0,"scopes":""})",                             // repeated key
      R"(["c","s","e","a","r","i",0])",                                             // seven elements
      R"(["c","s","e","a","r","i",0,"x","y"])",                                     // nine elements
      R"(["c","s","e","a","r","i",-1,"x"])",
      R"(["c","s","e","a","r","i",1.5,"x"])",
      R"(["c","s","e","a","r","i","5","x"])",
      R"(["c","s","e","a","r","i",1e3,"x"])",
      R"(["c","s","e","a","r","i",18446744073709551616,"x"])",
      R"(["c","s",null,"a","r","i",0,"x"])",
      R"("app_1")",
  };
  for (const auto& text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_assistant_credentials_json(record_with(text)).has_value());
  }
}

TEST(AssistantVaultRecord, CredentialsMembersDefaultsAndWrittenForm) {
  // Every member of the record may be left out and then takes its default. The writer still spells
  // all of them out, with null when no account is selected.
  auto empty = read_assistant_credentials_json("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, AssistantCredentials{});
  EXPECT_EQ(write_assistant_credentials_json(*empty).view(),
            R"({"accounts":[],"selected":null,"hf_token":"","connections":{}})");

  // A connection's value is a string that may itself hold JSON. Reading removes one level of
  // escaping, so the stored text is {"a":1}, and writing puts that level back.
  auto full = read_assistant_credentials_json(
      R"({"connections":{"work:umami":"{\"a\":1}","personal:plane":"p"},"other":{"x":[]},)"
      R"("hf_token":"hf_abc","selected":"app_1","accounts":[)" +
      std::string(kAccount) + "]}");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->selected, "app_1");
  EXPECT_EQ(full->hf_token.view(), "hf_abc");
  EXPECT_EQ(full->connections.at("work:umami").view(), R"({"a":1})");
  // Declared member order, connection keys sorted, the unknown member gone.
  EXPECT_EQ(write_assistant_credentials_json(*full).view(),
            R"({"accounts":[)" + std::string(kAccount) +
                R"(],"selected":"app_1","hf_token":"hf_abc","connections":{"personal:plane":"p",)"
                R"("work:umami":"{\"a\":1}"}})");

  // A deep copy that equals the original and shares no buffer with it.
  AssistantCredentials copy = full->clone();
  EXPECT_EQ(copy, *full);
  EXPECT_NE(copy.hf_token.data(), full->hf_token.data());
  EXPECT_NE(copy.accounts[0].access_token.data(), full->accounts[0].access_token.data());

  // A member may be absent, but one that is present must have the right type: null does not stand
  // for an empty token. A repeated key, a byte that is not UTF-8 and a second value after the
  // record are refused as well.
  const std::string refused[] = {
      R"([])",
      R"({"accounts":{}})",
      R"({"selected":1})",
      R"({"hf_token":null})",
      R"({"connections":{"a":1}})",
      R"({"connections":[]})",
      R"({"hf_token":"a","hf_token":"b"})",
      "{\"hf_token\":\"\xff\"}",
      R"({} {})",
  };
  for (const auto& text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_assistant_credentials_json(text).has_value());
  }
}

TEST(AssistantVaultRecord, SelectedAccountCopy) {
  std::vector<Account> accounts;
  accounts.push_back(sample_account());
  Account second = sample_account();
  // The two accounts differ only in id and email, so the email shows which one was picked.
  second.client_id = "app_2";
  second.email = "b@example.com";
  accounts.push_back(std::move(second));
  EXPECT_EQ(copy_optional_account(accounts, "app_2")->email, "b@example.com");
  // No selection, an id that is not in the list and an empty list all give nullopt; there is no
  // fallback to the first account.
  EXPECT_EQ(copy_optional_account(accounts, std::nullopt), std::nullopt);
  EXPECT_EQ(copy_optional_account(accounts, "app_3"), std::nullopt);
  EXPECT_EQ(copy_optional_account({}, "app_1"), std::nullopt);
  EXPECT_EQ(copy_accounts(accounts), accounts);
}

}  // namespace
}  // namespace tesmora::workspace::assistant
