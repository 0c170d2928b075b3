/*
 * Checks how spaces are created, listed and looked up in a workspace store. A new store already
 * holds the "personal" space, which therefore comes first in the list and adds one to the counts.
 * Names are trimmed and measured on creation, while lookups by id take the text exactly as given.
 */
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/matchers.hpp"
#include "workspace/store/spaces.hpp"
#include "workspace_fixture.hpp"

namespace tesmora::workspace {
namespace {

using testing::StoreTest;

TEST_F(StoreTest, SpacesAreListedInCreationOrderWithTrimmedNames) {
  auto first = create_space(store(), "  Lavoro \t");
  auto second = create_space(store(), "Lavoro");  // names need not be unique
  ASSERT_THAT(first, Succeeds());
  ASSERT_THAT(second, Succeeds());
  EXPECT_EQ((*first)["name"], "Lavoro");
  EXPECT_EQ((*first)["id"].get<std::string>().size(), 64u);
  EXPECT_NE((*first)["id"], (*second)["id"]);

  auto spaces = list_spaces(store());
  ASSERT_THAT(spaces, Succeeds());
  EXPECT_EQ(*spaces, nlohmann::json::array({{{"id", "personal"}, {"name", "Personale"}}, *first, *second}));

  EXPECT_THAT(require_space(store(), (*first)["id"].get<std::string>()), Succeeds());
  EXPECT_THAT(require_space(store(), "personal"), Succeeds());
  // Ids are matched without folding case or trimming, and "all" is no space of its own.
  for (const char* missing : {"Personal", "personal ", "", "all"}) {
    SCOPED_TRACE(missing);
    auto refused = require_space(store(), missing);
    ASSERT_THAT(refused, FailsWith("invalid_space"));
    EXPECT_EQ(refused.error().message, "Spazio non trovato.");
  }
}

TEST_F(StoreTest, SpaceNameMustHold1To80CharactersAfterTrimming) {
  struct Case {
    const char* why;
    std::string name;
    bool ok;
  };
  std::string eighty;
  // Each "ž" takes two bytes in UTF-8, so this name is 160 bytes long and passes only if
  // characters are counted.
  for (int i = 0; i < 80; ++i) eighty += "ž";
  const Case cases[] = {
      {"80 characters with surrounding spaces", "  " + eighty + "  ", true},
      {"one character", "x", true},
      {"81 characters", eighty + "z", false},
      {"empty", "", false},
      {"white space only", " \t\n\u00a0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto space = create_space(store(), c.name);
    if (c.ok) {
      EXPECT_THAT(space, Succeeds());
    } else {
      ASSERT_THAT(space, FailsWith("invalid_input"));
      EXPECT_EQ(space.error().message, "Nome spazio non valido.");
    }
  }
  // The seeded space plus the two accepted names; refused names leave no row.
  EXPECT_EQ(list_spaces(store())->size(), 3u);
}

}  // namespace
}  // namespace tesmora::workspace
