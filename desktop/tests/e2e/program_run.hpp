// Running the program under test directly, without a WebDriver session, for
// runs that end by themselves (a failed start, the shutdown mode). Tests only.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tesmora::testing {

// The value of environment variable `name`; throws when it is unset.
std::string required_env(const char* name);

// This process's environment with `changes` set (replacing variables of the
// same name), as "NAME=value" texts.
std::vector<std::string> merged_environment(const std::map<std::string, std::string>& changes);

struct ProgramRun {
  int exit_status = -1;  // -1 when it did not exit normally (killed after `limit`)
  std::string out;       // standard output
  std::string err;       // standard error
};

// Runs `binary` with `args` and the environment changes until it exits, or
// kills it after `limit`.
ProgramRun run_program(const std::string& binary, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& environment,
                       std::chrono::seconds limit = std::chrono::seconds(60));

// Every regular file below `folder` (links not followed) whose bytes hold
// `text`: what a run left on disk that it must not have kept.
std::vector<std::string> files_holding(const std::filesystem::path& folder, const std::string& text);

// The lines of the text file `log`, or none while it does not exist.
std::vector<std::string> log_lines(const std::filesystem::path& log);

}  // namespace tesmora::testing
