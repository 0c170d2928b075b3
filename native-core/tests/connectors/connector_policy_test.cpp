// Applying connectors.json to the three built-in connectors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "support/matchers.hpp"
#include "support/temp_dir.hpp"
#include "support/test_connector.hpp"
#include "workspace/connectors/builtin_connectors.hpp"
#include "workspace/connectors/connector.hpp"

namespace tesmora::workspace {
namespace {

using nlohmann::ordered_json;
using tesmora::testing::builtin_listing_json;
using tesmora::testing::policy_json;
using tesmora::testing::TempDir;

// The message shared by malformed JSON, bad structure, and a wrong key, platform or permission
// set. An unsupported schema, an oversized text and a bad feed address each have a message of
// their own, so the tests compare messages as well as the error code.
constexpr std::string_view kNotValid = "The connector policy is not valid.";

// Holds one handle per built-in connector, all over the same temporary folder. Position is the
// link between the parts: 0 is pohoda, 1 folder sync and 2 daze-ra-dudu, in `handles_`, in
// `all_listings()` and in what `apply` returns. Changing the order in one place breaks the tests
// that index by number.
class ConnectorPolicyTest : public ::testing::Test {
 protected:
  ConnectorPolicyTest() {
    for (const auto* entry : {&kPohodaConnector, &kFolderSyncConnector, &kDazeRaDuduConnector}) {
      handles_.push_back(tesmora::testing::make_test_connector(*entry, dir_.path()));
    }
  }

  // The three listings, each as it applies.
  static std::vector<ordered_json> all_listings() {
    return {builtin_listing_json(kPohodaConnector), builtin_listing_json(kFolderSyncConnector),
            builtin_listing_json(kDazeRaDuduConnector)};
  }

  // apply_policy's result for each of the three handles, in table order.
  std::vector<Result<void>> apply(std::string_view text) {
    // Each handle gets the same text, and a refusal does not stop the loop, so a test can see one
    // connector refuse while its neighbours accept.
    std::vector<Result<void>> results;
    for (auto& handle : handles_) results.push_back(handle->apply_policy(text));
    return results;
  }

  // Declared before `handles_`, so it is destroyed after it: the fixture lets go of its handles
  // while their folder still exists.
  TempDir dir_;
  std::vector<std::shared_ptr<Connector>> handles_;
};

TEST_F(ConnectorPolicyTest, AppliesEachConnectorsOwnListing) {
  const auto text = policy_json(all_listings()).dump();
  for (const auto& result : apply(text)) EXPECT_THAT(result, Succeeds());
  for (std::size_t i = 0; i < handles_.size(); ++i) {
    const auto listing = handles_[i]->listing();
    ASSERT_TRUE(listing.has_value());
    EXPECT_EQ(listing->id, handles_[i]->id());
    // The id is part of the expected address, so a handle that took a neighbour's listing would
    // fail here.
    EXPECT_EQ(listing->feed_url, "https://feeds.example/" + std::string(handles_[i]->id()) + "/latest.json");
    ASSERT_EQ(listing->used_by.size(), 1u);
    EXPECT_EQ(listing->used_by[0].app, "tavrimeno");
  }
}

TEST_F(ConnectorPolicyTest, SizeLimitIsSixteenKibibytes) {
  auto text = policy_json({builtin_listing_json(kDazeRaDuduConnector)}).dump();
  // Fills the text to exactly 16,384 bytes, the largest size accepted. The policy must be shorter
  // than that beforehand, or the unsigned subtraction wraps to a huge count.
  text.append(16'384 - text.size(), ' ');  // JSON white space after the value
  EXPECT_THAT(handles_[2]->apply_policy(text), Succeeds());
  EXPECT_TRUE(handles_[2]->listing().has_value());
  // One more space makes 16,385 bytes of the same valid JSON. This handle has no listing in the
  // text, which by itself would succeed, so only the size can cause the refusal.
  const auto too_large = handles_[0]->apply_policy(text + " ");
  ASSERT_THAT(too_large, FailsWith("connector_policy"));
  EXPECT_EQ(too_large.error().message, "The connector policy is too large.");
}

// Faults of the whole text refuse it for every connector, each with its
// message.
TEST_F(ConnectorPolicyTest, RefusesTheWholeTextForAllThree) {
  auto wrong_id = all_listings();
  wrong_id[0]["id"] = "pohoda-varnex";
  auto twice = all_listings();
  // Replaces the daze-ra-dudu listing, leaving pohoda twice and folder sync once. Even the
  // connectors that are not duplicated must refuse.
  twice[2] = builtin_listing_json(kPohodaConnector);
  auto unknown_member = all_listings();
  unknown_member[1]["extra"] = true;
  auto missing_member = all_listings();
  missing_member[2].erase("used_by");
  struct Case {
    const char* why;
    std::string text;
    std::string_view message;
  };
  // Schema 2 is refused with or without good listings, so the version is what decides. A negative
  // schema counts as malformed, not as unsupported.
  const Case cases[] = {
      {"not JSON", "{\"schema\": 1,", kNotValid},
      {"schema 2", policy_json({}, 2).dump(), "This connector policy is not supported."},
      {"schema 2 with good listings", policy_json(all_listings(), 2).dump(), "This connector policy is not supported."},
      {"package id in place of the id", policy_json(wrong_id).dump(), kNotValid},
      {"pohoda twice", policy_json(twice).dump(), kNotValid},
      {"unknown member of a listing", policy_json(unknown_member).dump(), kNotValid},
      {"missing member of a listing", policy_json(missing_member).dump(), kNotValid},
      {"unknown member of the policy", R"({"schema":1,"connectors":[],"x":1})", kNotValid},
      {"negative schema", R"({"schema":-1,"connectors":[]})", kNotValid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    for (const auto& result : apply(c.text)) {
      ASSERT_THAT(result, FailsWith("connector_policy"));
      EXPECT_EQ(result.error().message, c.message);
    }
  }
}

TEST_F(ConnectorPolicyTest, AConnectorWithoutAListingIsClearedAndSucceeds) {
  // Only the first handle starts with a listing, so the next apply covers both a listing being
  // cleared (0) and one that was never there (1).
  ASSERT_THAT(handles_[0]->apply_policy(policy_json(all_listings()).dump()), Succeeds());
  for (const auto& result : apply(policy_json({builtin_listing_json(kDazeRaDuduConnector)}).dump())) {
    EXPECT_THAT(result, Succeeds());
  }
  EXPECT_FALSE(handles_[0]->listing().has_value());  // the earlier one is gone
  EXPECT_FALSE(handles_[1]->listing().has_value());
  EXPECT_TRUE(handles_[2]->listing().has_value());
  // An empty list is a valid policy: it succeeds and also clears the listing that handle 2 had
  // just kept.
  for (const auto& result : apply(policy_json({}).dump())) EXPECT_THAT(result, Succeeds());
  for (const auto& handle : handles_) EXPECT_FALSE(handle->listing().has_value());
}

// Faults of one listing refuse only that connector; the others apply.
TEST_F(ConnectorPolicyTest, RefusesOnlyTheConnectorWhoseListingIsWrong) {
  // Sizes of 31, 32 and 33 bytes all encode to 44 base64 characters, differing in padding, so
  // checking the length of the text alone would not catch the wrong sizes.
  const auto key_of_size = [](std::size_t bytes) { return base64_encode(std::string(bytes, 'k')); };
  auto unpadded = key_of_size(32);
  while (unpadded.ends_with('=')) unpadded.pop_back();
  struct Case {
    const char* why;
    const char* member;
    ordered_json value;
    std::string_view message;
  };
  // The last two permission cases keep the count at three, one with a repeat and one with a
  // foreign name, so counting entries is not enough to pass them.
  const Case cases[] = {
      {"plain http feed", "feed_url", "http://feeds.example/sync/latest.json",
       "The connector feed in this Tesmora is not valid."},
      {"feed not ending in latest.json", "feed_url", "https://feeds.example/sync/feed.json",
       "The connector feed in this Tesmora is not valid."},
      {"key without padding", "public_key", unpadded, kNotValid},
      {"31-byte key", "public_key", key_of_size(31), kNotValid},
      {"33-byte key", "public_key", key_of_size(33), kNotValid},
      {"platform in other case", "platform", "Windows-x86_64", kNotValid},
      {"four permissions", "permissions",
       {"run-at-sign-in", "move-in-folder", "send-to-tavrimeno", "send-to-provider"}, kNotValid},
      {"one repeated in place of another", "permissions",
       {"run-at-sign-in", "move-in-folder", "move-in-folder"}, kNotValid},
      {"another connector's permission", "permissions",
       {"run-at-sign-in", "move-in-folder", "send-to-provider"}, kNotValid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // A fresh set for each case, so one fault does not carry over into the next.
    auto listings = all_listings();
    listings[1][c.member] = c.value;
    const auto results = apply(policy_json(listings).dump());
    EXPECT_THAT(results[0], Succeeds());
    ASSERT_THAT(results[1], FailsWith("connector_policy"));
    EXPECT_EQ(results[1].error().message, c.message);
    EXPECT_THAT(results[2], Succeeds());
    EXPECT_FALSE(handles_[1]->listing().has_value());
  }
}

TEST_F(ConnectorPolicyTest, PermissionsInAnyOrderPass) {
  auto listings = all_listings();
  listings[0]["permissions"] = {"save-to-folder", "run-at-sign-in", "run-pohoda-xml"};
  EXPECT_THAT(handles_[0]->apply_policy(policy_json(listings).dump()), Succeeds());
  EXPECT_TRUE(handles_[0]->listing().has_value());
}

TEST_F(ConnectorPolicyTest, ARefusedApplyKeepsTheListingAppliedEarlier) {
  ASSERT_THAT(handles_[0]->apply_policy(policy_json(all_listings()).dump()), Succeeds());
  const auto before = handles_[0]->listing();
  auto listings = all_listings();
  listings[0]["platform"] = "linux-x86_64";
  EXPECT_THAT(handles_[0]->apply_policy(policy_json(listings).dump()), FailsWith("connector_policy"));
  // Under schema 1 an empty list would clear the listing; the refused schema must leave it in
  // place. Together with the platform fault above, this covers both a fault of one listing and a
  // fault of the whole text.
  EXPECT_THAT(handles_[0]->apply_policy(policy_json({}, 2).dump()), FailsWith("connector_policy"));
  EXPECT_EQ(handles_[0]->listing(), before);
}

TEST(BuiltinConnectorIds, KeepsOrderAndDuplicatesAndDropsOthers) {
  const auto listing = [](const char* id) {
    Listing l;
    l.id = id;
    return l;
  };
  // Six go in and four come out, in input order. "Pohoda" drops out for its capital and
  // "pohoda-varnex" because a shared beginning is not a match, while the second "daze-ra-dudu"
  // stays.
  EXPECT_EQ(builtin_connector_ids({listing("daze-ra-dudu"), listing("Pohoda"), listing("pohoda"),
                                   listing("pohoda-varnex"), listing("daze-ra-dudu"), listing("tavrimeno-folder-sync")}),
            (std::vector<std::string>{"daze-ra-dudu", "pohoda", "daze-ra-dudu", "tavrimeno-folder-sync"}));
}

}  // namespace
}  // namespace tesmora::workspace
