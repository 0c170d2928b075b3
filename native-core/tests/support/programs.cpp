/*
 * Runs outside programs for tests and brings back what they print. run_program talks to a child
 * over pipes, while run_node_json goes through files and a shell, finding node with find_on_path
 * first. Problems show differently: a status in ProgramRun, a failed test plus null JSON, or an
 * exception from source_path.
 */
#include "support/programs.hpp"

#include <cstdlib>
#include <fstream>
#include <ios>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/piped_process.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace tesmora::testing {

fs::path source_path(const fs::path& relative) {
  const char* source = std::getenv("TESMORA_SOURCE_DIR");
  if (source == nullptr) throw std::runtime_error("TESMORA_SOURCE_DIR is not set (run through ctest)");
  return fs::path(source) / relative;
}

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args, std::string_view input) {
  auto child = platform::PipedProcess::start(program, args);
  if (!child) return {};
  platform::PipeStop stop;
  // Writing on a second thread lets the output be drained meanwhile; otherwise both sides could
  // block on full pipes. Closing the input tells the child that no more comes.
  std::thread writer([&] {
    (void)platform::write_all_to_pipe(child->input().get(), input, stop);
    child->input().close();
  });
  ProgramRun run;
  run.output = platform::read_up_to(child->output().get(), std::string::npos, stop);
  // The writer uses `child`, `input` and `stop` by reference, so it must end before they do.
  writer.join();
  run.status = child->wait().value_or(-1);
  return run;
}

std::string read_proc_text(const std::filesystem::path& path) {
  try {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

std::optional<fs::path> find_on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    const auto colon = rest.find(':');
    // Without a colon, substr takes the whole rest, the last folder. An empty element, as in
    // "/bin::/opt", makes the candidate relative to the current folder.
    const fs::path dir(std::string(rest.substr(0, colon)));
    std::error_code ec;
    const auto candidate = dir / program;
    const auto status = fs::status(candidate, ec);
    // status follows symbolic links, and the execute bit for others is what counts: mode 0755
    // matches, 0750 does not.
    if (!ec && fs::is_regular_file(status) &&
        (status.permissions() & fs::perms::others_exec) != fs::perms::none) {
      return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

nlohmann::json run_node_json(std::string_view script, const nlohmann::json& input) {
  const auto node = find_on_path("node");
  if (!node) {
    // ADD_FAILURE does not leave the function, hence the explicit return.
    ADD_FAILURE() << "Node.js ('node') was not found on PATH (Debian package nodejs)";
    return nullptr;
  }
  TempDir dir;
  write_file(dir / "script.js", script);
  write_file(dir / "input.json", input.dump());
  // The quotes keep spaces in paths intact; a path must not contain a single quote.
  const auto command = fmt::format("'{}' '{}' '{}' > '{}'", node->string(), (dir / "script.js").string(),
                                   (dir / "input.json").string(), (dir / "output.json").string());
  if (std::system(command.c_str()) != 0) {
    ADD_FAILURE() << "node failed: " << command;
    return nullptr;
  }
  // parse throws when the output is not JSON.
  return nlohmann::json::parse(read_file(dir / "output.json"));
}

}  // namespace tesmora::testing
