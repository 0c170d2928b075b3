/*
 * Checks that calls admitted before the gate opens wait unanswered, and that opening routes them
 * in the order they came. The routing function notes each call and resolves its reply with the
 * number routed so far, so both the notes and the replies show the order.
 */
#include "startup/start_gate.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shared/recording_sink.hpp"

namespace tesmora::desktop {
namespace {

// The sink is shared with the invocation's reply, so the test can still read the answer after the
// invocation has been moved into the gate.
struct Sent {
  std::shared_ptr<testing::RecordingSink> sink = std::make_shared<testing::RecordingSink>();
};

shell::Invocation invocation(const std::string& command, const Sent& sent) {
  return shell::Invocation{command, "main", "main", "tesmora://localhost/index.html", shell::Reply(sent.sink)};
}

TEST(StartGate, HoldsCallsUnansweredUntilOpenThenRoutesThemInOrder) {
  std::vector<std::string> routed;
  StartGate gate([&routed](shell::Invocation&& call, nlohmann::json&& args) {
    routed.push_back(call.command + ":" + args.dump());
    call.reply.resolve(routed.size());
  });
  // Three are held; the fourth is kept for the call made after opening.
  std::vector<Sent> sent(4);
  for (int i = 0; i < 3; ++i) gate.admit(invocation("held_" + std::to_string(i), sent[i]), nlohmann::json{{"n", i}});

  EXPECT_FALSE(gate.is_open());
  EXPECT_TRUE(routed.empty());
  for (const auto& item : sent) EXPECT_FALSE(item.sink->ok.has_value());  // nothing answered, nothing refused

  gate.open();
  EXPECT_EQ(routed, (std::vector<std::string>{R"(held_0:{"n":0})", R"(held_1:{"n":1})", R"(held_2:{"n":2})"}));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(sent[i].sink->ok, true);
    EXPECT_EQ(sent[i].sink->value, i + 1);
  }

  // After the start, calls go straight through; a second open replays nothing.
  gate.admit(invocation("later", sent[3]), nlohmann::json::object());
  gate.open();
  EXPECT_EQ(routed.size(), 4u);
  EXPECT_EQ(routed.back(), "later:{}");
  EXPECT_EQ(sent[3].sink->ok, true);
}

}  // namespace
}  // namespace tesmora::desktop
