/*
 * Feeds call texts from a page to read_bridge_message and checks which become JSON and which yield
 * no value. One helper builds messages of a chosen depth, so the nesting limit can be tried on
 * both sides. The other cases need an integer id, a string command, no repeated key and nothing
 * after the object.
 */
#include "shell/bridge_message.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tesmora::shell {
namespace {

// A call whose "args" are `levels` arrays inside one another; the whole
// message is one level deeper.
std::string call_with_nested_args(std::size_t levels) {
  return R"({"id":7,"command":"workspace_request","args":)" + std::string(levels, '[') +
         std::string(levels, ']') + "}";
}

TEST(BridgeMessage, ReadsAnOrdinaryCall) {
  const auto message =
      read_bridge_message(R"({"id":3,"command":"workspace_request","args":{"path":"notes/save","data":{"a":[1]}}})");
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ((*message)["id"], 3);
  EXPECT_EQ((*message)["command"], "workspace_request");
  EXPECT_EQ((*message)["args"]["data"], (nlohmann::json{{"a", {1}}}));
}

TEST(BridgeMessage, NestingUpTo127LevelsIsReadAndDeeperIsRefused) {
  // 126 arrays plus the enclosing object make exactly 127 levels, the deepest message that is
  // read.
  const auto at_cap = read_bridge_message(call_with_nested_args(126));
  ASSERT_TRUE(at_cap.has_value());
  const nlohmann::json* inner = &(*at_cap)["args"];
  std::size_t levels = 0;
  while (inner->is_array()) {
    ++levels;
    // The innermost array is empty and has already been counted; calling front() on it would be
    // undefined.
    if (inner->empty()) break;
    inner = &inner->front();
  }
  EXPECT_EQ(levels, 126u);

  // One array more makes 128 levels, the first depth refused.
  EXPECT_FALSE(read_bridge_message(call_with_nested_args(127)).has_value());
  EXPECT_FALSE(read_bridge_message(call_with_nested_args(200'000)).has_value());
  EXPECT_FALSE(read_bridge_message(std::string(200'000, '[') + std::string(200'000, ']')).has_value());
}

TEST(BridgeMessage, RefusesTextThatIsNotACall) {
  const char* const refused[] = {
      "",
      "not json",
      R"([1,2])",
      R"({"id":"1","command":"x"})",
      R"({"id":1.5,"command":"x"})",
      R"({"id":1})",
      R"({"command":"x"})",
      R"({"id":1,"command":7})",
      R"({"id":1,"command":"x","id":2})",
      R"({"id":1,"command":"x"} {})",
  };
  for (const char* text : refused) EXPECT_FALSE(read_bridge_message(text).has_value()) << text;
}

}  // namespace
}  // namespace tesmora::shell
