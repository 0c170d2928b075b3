/*
 * Checks next_value_with_new_id, which returns the fresh values whose id does not occur among the
 * existing ones, in their original order. Each case is written as JSON text and parsed just before
 * the call.
 */
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "workspace/store/new_id_values.hpp"

namespace tesmora::workspace {
namespace {

TEST(NextValueWithNewId, KeepsValuesWhoseIdIsNotTaken) {
  struct Case {
    const char* why;
    const char* fresh;
    const char* existing;
    const char* expected;
  };
  // Fresh values are compared with the existing ones and not with each other, so the first case
  // keeps both values with id 1. In the null case, {"y":2} has no id and so takes the null id:
  // {"x":1} and {"id":null} are dropped, while 0 stays.
  const Case cases[] = {
      {"no existing values", R"([{"id":1},{"id":1},{}])", "[]", R"([{"id":1},{"id":1},{}])"},
      {"taken ids dropped, order kept", R"([{"id":"a"},{"id":"b"},{"id":"c"}])", R"([{"id":"b"}])",
       R"([{"id":"a"},{"id":"c"}])"},
      {"integer never equals float", R"([{"id":1},{"id":1.0}])", R"([{"id":1}])", R"([{"id":1.0}])"},
      {"negative and unsigned integers compare by value", R"([{"id":5},{"id":-5}])", R"([{"id":-5}])",
       R"([{"id":5}])"},
      {"missing id is null", R"([{"x":1},{"id":null},{"id":0}])", R"([{"y":2}])", R"([{"id":0}])"},
      {"a value that is not an object has a null id", R"([3,{"id":3}])", R"([{"id":null}])", R"([{"id":3}])"},
      {"texts byte for byte", R"([{"id":"é"},{"id":"e\u0301"}])", R"([{"id":"é"}])", R"([{"id":"e\u0301"}])"},
      {"arrays and objects member by member", R"([{"id":[1,{"a":1}]},{"id":[1,{"a":1.0}]}])",
       R"([{"id":[1,{"a":1}]}])", R"([{"id":[1,{"a":1.0}]}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto fresh = nlohmann::json::parse(c.fresh).get<std::vector<nlohmann::json>>();
    const auto existing = nlohmann::json::parse(c.existing).get<std::vector<nlohmann::json>>();
    const auto kept = next_value_with_new_id(fresh, existing);
    // Compared as text so that 1 and 1.0 stay apart.
    EXPECT_EQ(nlohmann::json(kept).dump(), nlohmann::json::parse(c.expected).dump());
  }
}

}  // namespace
}  // namespace tesmora::workspace
