// The native dialogs' answers of one window test. The program under test
// takes them, one per dialog and in order, from the file its e2e settings
// name as "dialog_answers" (desktop/src/e2e/dialog_answer_file.hpp). Tests
// only.
//
// An object belongs to one test and lives on its stack:
//
//   const ScriptedDialogs dialogs(dialog_file(), {"chosen " + folder.string()});
//   click(driver, "[name=\"choose-folder\"]");
//
// It starts the queue with the test's own answers, whatever an earlier test
// left; when the test ends, passed or failed, it reports the answers no
// dialog took as a failure of this test and empties the queue, so no test
// hands its answers to the next.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tesmora::testing {

class ScriptedDialogs {
 public:
  // `answers`: "chosen <path>", "cancel" or "none".
  ScriptedDialogs(std::filesystem::path file, const std::vector<std::string>& answers);
  ~ScriptedDialogs();
  ScriptedDialogs(const ScriptedDialogs&) = delete;
  ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

  // The answers no dialog has taken yet.
  std::vector<std::string> left() const;

 private:
  const std::filesystem::path file_;
};

}  // namespace tesmora::testing
