/*
 * Collects failed checks in memory and turns them into the exit status of a child process, with
 * helpers to recognise a death-test child and to set its session bus address.
 */
#include "support/child_checks.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

namespace tesmora::testing {

void ChildChecks::expect(bool ok, std::string_view what) {
  if (!ok) failures_.emplace_back(what);
}

void ChildChecks::finish() const {
  for (const auto& failure : failures_) std::fprintf(stderr, "check failed: %s\n", failure.c_str());
  // _exit does not flush stdio buffers, so the messages are flushed before it.
  std::fflush(stderr);
  ::_exit(failures_.empty() ? 0 : 1);
}

// gtest sets this internal flag for the child it starts; in the parent it is empty.
bool in_death_test_child() { return !GTEST_FLAG_GET(internal_run_death_test).empty(); }

void use_session_bus(const std::string& address) { ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1); }

}  // namespace tesmora::testing
