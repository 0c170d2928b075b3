// A whole command table for tests that hold the bodies of one feature: every
// command the test adds no body for gets a stand-in, by default one that
// fails the test when it runs. Bodies run at once on the calling thread
// unless the test sets `run`.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "commands/command_table.hpp"

namespace tesmora::testing {

// A body for a command the test does not expect to run.
inline desktop::CommandBody unexpected_body(std::string_view name) {
  return [name](const desktop::CallingWindow&, const nlohmann::json&) -> Result<std::string> {
    ADD_FAILURE() << "the command " << name << " ran, but the test gave it no body";
    return fail("test_unexpected_command", "This command has no body in the test.");
  };
}

inline desktop::CommandTable test_command_table(
    desktop::CommandBodies bodies,
    const std::function<desktop::CommandBody(std::string_view name)>& stand_in = unexpected_body) {
  for (auto name : desktop::command_names()) {
    if (!bodies.bodies.contains(name)) bodies.bodies.emplace(std::string(name), stand_in(name));
  }
  if (!bodies.run) bodies.run = [](desktop::Lane, std::function<void()> work) { work(); };
  auto table = desktop::CommandTable::make(std::move(bodies));
  EXPECT_TRUE(table.has_value()) << table.error().message;
  return std::move(table).value();
}

}  // namespace tesmora::testing
