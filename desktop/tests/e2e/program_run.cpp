/*
 * Starts a program as a child process and collects what it printed, how it ended and what it left
 * on disk. run_program builds the child's environment with merged_environment, sends both output
 * streams to temporary files and polls until the child exits or its time is up. The other
 * functions read an environment variable, search a folder for a text and split a log into lines.
 */
#include "program_run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.hpp"

extern char** environ;

namespace tesmora::testing {

namespace fs = std::filesystem;

std::string required_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) throw std::runtime_error(std::string(name) + " is not set");
  return value;
}

std::vector<std::string> merged_environment(const std::map<std::string, std::string>& changes) {
  std::vector<std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // The name is what precedes the first '=', so a value may contain more of them.
    std::string text(*entry);
    if (!changes.contains(text.substr(0, text.find('=')))) merged.push_back(text);
  }
  for (const auto& [name, value] : changes) merged.push_back(name + "=" + value);
  return merged;
}

ProgramRun run_program(const std::string& binary, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& environment, std::chrono::seconds limit) {
  // Files instead of pipes: the child cannot stall on a full pipe while this side only polls. The
  // folder lasts as long as this object, so the streams are read before returning.
  TempDir streams;
  const std::string out_file = (streams / "out").string();
  const std::string err_file = (streams / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

  std::vector<std::string> argv_text{binary};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into argv_text, which must not grow or change from here until the spawn.
  for (auto& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);
  auto env_text = merged_environment(environment);
  std::vector<char*> envp;
  for (auto& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // The path is used as given, without a search of PATH.
  const int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("could not start " + binary);

  ProgramRun run;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      // The blocking wait reaps the child. Its status then says "killed by a signal", so
      // exit_status keeps its -1.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  run.out = read_file(out_file);
  run.err = read_file(err_file);
  return run;
}

std::vector<std::string> files_holding(const fs::path& folder, const std::string& text) {
  std::vector<std::string> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    // is_regular_file follows links, hence the separate test for them. Entries that cannot be
    // examined or read are passed over.
    if (error || !it->is_regular_file(error) || it->is_symlink(error)) continue;
    std::string bytes;
    try {
      bytes = read_file(it->path());
    } catch (...) {
      continue;
    }
    if (bytes.find(text) != std::string::npos) found.push_back(it->path().string());
  }
  return found;
}

std::vector<std::string> log_lines(const fs::path& log) {
  std::vector<std::string> lines;
  if (!fs::exists(log)) return lines;
  std::istringstream in(read_file(log));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace tesmora::testing
