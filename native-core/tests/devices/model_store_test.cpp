/*
 * Saves, fetches and lists models kept per space, and settles what comes back for overlong or
 * empty names, unknown spaces and unusable kinds. The record returned by a save is the reference:
 * what get_model and list_models give is compared with it whole, so a field that changes between
 * writing and reading shows up.
 */
#include "workspace/model_store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "device_fixture.hpp"
#include "support/matchers.hpp"

namespace tesmora::workspace {
namespace {

using nlohmann::json;

class ModelStoreTest : public testing::DeviceStoreTest {};

TEST_F(ModelStoreTest, LongNameIsCutToOneHundredScalarValues) {
  // 150 characters of one, two, three and four bytes each.
  std::string name;
  // Four characters take 1 + 2 + 3 + 4 = 10 bytes, so the first 100 take 25 * 10 = 250. A cut
  // counted in bytes could split a character.
  for (int i = 0; i < 150; ++i) {
    static const char* const kChars[] = {"a", "\u00e8", "\u20ac", "\U0001F600"};
    name += kChars[i % 4];
  }
  const json payload{{"kind", "naive_bayes"}, {"classes", json::array()}};
  auto saved = save_model(store(), "personal", name, payload);
  ASSERT_THAT(saved, Succeeds());
  const std::string stored = (*saved)["name"];
  EXPECT_EQ(count_scalar_values(stored), 100u);
  EXPECT_EQ(stored, name.substr(0, stored.size()));
  EXPECT_TRUE(is_valid_utf8(stored));
  EXPECT_EQ((*saved)["kind"], "naive_bayes");

  auto found = get_model(store(), "personal", (*saved)["id"].get<std::string>());
  ASSERT_THAT(found, Succeeds());
  EXPECT_EQ(*found, *saved);
  EXPECT_THAT(save_model(store(), "personal", "", payload), Succeeds());
}

TEST_F(ModelStoreTest, UnknownSpacesModelsAndKinds) {
  const std::string work = make_space("Lavoro");
  auto saved = save_model(store(), work, "m", {{"kind", "ridge_regression"}});
  ASSERT_THAT(saved, Succeeds());
  const std::string id = (*saved)["id"];

  EXPECT_THAT(save_model(store(), "nowhere", "m", {{"kind", "naive_bayes"}}), FailsWith("invalid_space"));
  // The id exists, but in another space: a lookup has to match both.
  EXPECT_THAT(get_model(store(), "personal", id), FailsWith("invalid_model"));
  EXPECT_THAT(get_model(store(), work, "other"), FailsWith("invalid_model"));
  // A kind that is not a text is refused by the column.
  EXPECT_THAT(save_model(store(), work, "m", {{"kind", 3}}), FailsWith("storage_error"));
  EXPECT_THAT(save_model(store(), work, "m", json::object()), FailsWith("storage_error"));
  auto listed = list_models(store(), work);
  ASSERT_THAT(listed, Succeeds());
  // The refused saves left no row.
  EXPECT_EQ(*listed, json::array({*saved}));
  // Listing an unknown space gives an empty list, while saving to one is an error.
  EXPECT_EQ(list_models(store(), "nowhere").value(), json::array());
}

}  // namespace
}  // namespace tesmora::workspace
