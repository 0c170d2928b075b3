// Finding, running and watching outside programs from tests (Node.js for
// differential tests against its URL implementation).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tesmora::testing {

// `relative` inside the source tree, which ctest names in TESMORA_SOURCE_DIR.
// Throws when that variable is not set.
std::filesystem::path source_path(const std::filesystem::path& relative);

// The first executable regular file named `program` in the folders of PATH.
std::optional<std::filesystem::path> find_on_path(std::string_view program);

// The whole text of a /proc file such as "/proc/<pid>/stat"; empty when it
// cannot be read, also when the process ends while it is read (libstdc++'s
// file buffer then throws rather than ending the text).
std::string read_proc_text(const std::filesystem::path& path);

// How a program run by run_program ended.
struct ProgramRun {
  int status = -1;  // exit code, 128 + N for signal N; -1 when it did not start
  std::string output;  // all of its standard output
};

// Runs `program` with `args`, writes `input` to its standard input and
// collects its standard output until it ends. Its standard error goes to
// /dev/null.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       std::string_view input = {});

// Runs `script` with node, giving it the path of a file holding `input` as
// its one argument, and parses what it prints as JSON. Fails the current test
// (and returns null) when node is missing or the script fails.
nlohmann::json run_node_json(std::string_view script, const nlohmann::json& input);

}  // namespace tesmora::testing
