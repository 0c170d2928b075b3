// Checks for a scenario that runs in a child process of the test: the
// statement of gtest's EXPECT_EXIT with the "threadsafe" death-test style,
// which starts the test program afresh. A scenario runs there when it changes
// what the whole process sees, for example which session bus it uses: GLib
// connects to the session bus once per process.
//
//   GTEST_FLAG_SET(death_test_style, "threadsafe");
//   EXPECT_EXIT(locked_store_scenario(), ::testing::ExitedWithCode(0), "");
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace tesmora::testing {

class ChildChecks {
 public:
  // Records `what` as a failure unless `ok`.
  void expect(bool ok, std::string_view what);

  // Runs `body`; an exception it throws (a fixture that could not be set
  // up) is recorded as a failure with its text.
  template <class Body>
  void run(Body&& body) {
    try {
      body();
    } catch (const std::exception& e) {
      expect(false, e.what());
    }
  }

  // Ends the child process: status 0 when every check held, otherwise the
  // failures go to standard error (the parent shows them) and the status is 1.
  // Exit handlers do not run: only the status counts.
  [[noreturn]] void finish() const;

 private:
  std::vector<std::string> failures_;
};

// True in the child process of a death test.
bool in_death_test_child();

// Points this process's session bus at `address`. Call it before anything in
// the process has used D-Bus.
void use_session_bus(const std::string& address);

}  // namespace tesmora::testing
