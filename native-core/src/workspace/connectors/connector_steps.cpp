/*
 * Runs a connector's programs: short steps whose JSON output is read back, and a background
 * instance that is started and left running. run_connector_step picks the release folder, bounds
 * the time-out and hands over to the launcher, which builds the command, names its process unit
 * and turns the outcome into JSON or an Error. Starting and ending meet only in the unit name, so
 * both sides must derive it from the same connector folder.
 */
#include "workspace/connectors/connector_steps.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "json/lenient_reader.hpp"
#include "json/members.hpp"
#include "json/strict_reader.hpp"
#include "workspace/connectors/builtin_connectors.hpp"
#include "workspace/connectors/connector.hpp"
#include "workspace/connectors/connector_errors.hpp"
#include "workspace/connectors/connector_messages.hpp"

namespace tesmora::workspace {
namespace {

// Returns a view into `text`, so the text must outlive it. For "  {}\n" first is 2 and last is 3,
// giving the 2 characters "{}"; text of white space alone gives an empty view.
std::string_view trim_white_space(std::string_view text) {
  constexpr std::string_view kWhite = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kWhite);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kWhite);
  return text.substr(first, last - first + 1);
}

class ProcessLauncher final : public ConnectorLauncher {
 public:
  explicit ProcessLauncher(const BuiltinConnector& entry) : entry_(entry) {}

  bool supported() const override { return true; }

  Result<nlohmann::json> run_step(const std::filesystem::path& version_folder,
                                  const std::filesystem::path& data_folder, const std::vector<std::string>& arguments,
                                  std::chrono::seconds timeout) override {
    auto command = connector_command(entry_, version_folder, data_folder, /*background=*/false);
    // The step's own arguments follow the fixed ones, so Python passes them to the module and does
    // not read them as its own options.
    command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
    // The parent of the release folder must be the connector folder that end_processes is given,
    // or the step could not be found by its unit. The counter gives each step of this launcher its
    // own name, starting with "/step-1".
    command.unit = connector_unit(version_folder.parent_path()) + "/step-" + std::to_string(++steps_);
    const auto run = platform::run_short(command, timeout, kMaxStepOutputBytes, kStepPoll);
    if (!run) return fail(spawn_error(run.error(), entry_));
    // A step that did not exit by itself gets the general step error, and whatever it printed is
    // dropped.
    if (run->outcome != platform::ShortRunResult::Outcome::exited) return fail(step_error());
    return read_step_answer(run->exit_code, run->output);
  }

  Result<void> start_background(const std::filesystem::path& version_folder,
                                const std::filesystem::path& data_folder) override {
    auto command = connector_command(entry_, version_folder, data_folder, /*background=*/true);
    command.unit = connector_instance_unit(version_folder.parent_path());
    const auto started = platform::start_detached(command);
    if (!started) return fail(spawn_error(started.error(), entry_));
    // Success means only that the process was started; whether it answers is for the caller to
    // find out by polling.
    return {};
  }

  // Names the connector's own unit, the common stem of the "/step-N" and "/background" names.
  ConnectorProcessesEnded end_processes(const std::filesystem::path& connector_folder,
                                        std::chrono::milliseconds grace, std::chrono::milliseconds settle) override {
    const auto ended = platform::end_unit(connector_unit(connector_folder), grace, settle);
    return {ended.found, ended.killed, ended.remaining};
  }

  // Names the "/background" unit alone, so a step running at the same time is not touched.
  ConnectorProcessesEnded end_instances(const std::filesystem::path& connector_folder,
                                        std::chrono::milliseconds grace, std::chrono::milliseconds settle) override {
    const auto ended = platform::end_unit(connector_instance_unit(connector_folder), grace, settle);
    return {ended.found, ended.killed, ended.remaining};
  }

 private:
  // Held by reference: the entry must outlive the launcher and every shared pointer to it.
  const BuiltinConnector& entry_;
  std::atomic<std::uint64_t> steps_{0};  // numbers the steps' units
};

}  // namespace

std::string connector_unit(const std::filesystem::path& connector_folder) {
  // Made absolute and normalized so that spellings of one folder agree: "/a/b/../c" and "/a/c"
  // both end in "/a/c". Links are not resolved and a trailing separator is kept, so such variants
  // give different names.
  return "tesmora-connector:" + std::filesystem::absolute(connector_folder).lexically_normal().string();
}

std::string connector_instance_unit(const std::filesystem::path& connector_folder) {
  return connector_unit(connector_folder) + "/background";
}

platform::Command connector_command(const BuiltinConnector& entry, const std::filesystem::path& version_folder,
                                    const std::filesystem::path& data_folder, bool background) {
  platform::Command command;
  // pythonw.exe is Python's interpreter without a console window, while steps need python.exe for
  // their printed answer.
  command.program = version_folder / "runtime" / (background ? "pythonw.exe" : "python.exe");
  // "-B" keeps Python from writing bytecode files beside the modules it imports. Everything after
  // the module name belongs to the module.
  command.arguments = {"-B", "-m", std::string(entry.module), "--data-dir", data_folder.string()};
  if (background) command.arguments.emplace_back("--background");
  command.working_folder = version_folder;
  return command;
}

Error spawn_error(int error_number, const BuiltinConnector& entry) {
  // These two codes mean that the system refused to run the program; others, such as ENOENT for a
  // missing file, become the general start failure.
  if (error_number == EACCES || error_number == EPERM) {
    return connector_blocked_by_policy();
  }
  return Error::make("connector_start_failed", did_not_start_message(entry));
}

Result<nlohmann::json> read_step_answer(int exit_code, std::string_view output) {
  // Output that is not valid UTF-8 is treated as empty, so it fails as a step error even with exit
  // code 0.
  if (!is_valid_utf8(output)) output = {};
  auto parsed = json::parse_lenient(trim_white_space(output), json::kMaxRecordDepth);
  if (!parsed) return fail(step_error());
  nlohmann::json& answer = *parsed;
  const bool has_error = find_json_member(answer, "error") != nullptr;
  const bool installed = find_json_member(answer, "installed") != nullptr;
  // Presence decides, not value: with exit code 0, {"error": "x", "installed": false} is returned
  // as an answer, while {"error": "x"} fails. Any other exit code fails whatever was printed.
  if (exit_code == 0 && (!has_error || installed)) return answer;

  // Starts from the general error and replaces code and message separately, so an answer with only
  // a "code" keeps the general message. Members that are not strings are ignored.
  Error error = step_error();
  if (answer.is_object()) {
    if (const auto code = answer.find("code"); code != answer.end() && code->is_string()) {
      error.code = code->get<std::string>();
    }
    if (const auto text = answer.find("error"); text != answer.end() && text->is_string()) {
      error.message = text->get<std::string>();
    }
  }
  return fail(std::move(error));
}

std::shared_ptr<ConnectorLauncher> make_process_launcher(const BuiltinConnector& entry) {
  return std::make_shared<ProcessLauncher>(entry);
}

Result<nlohmann::json> run_connector_step(const std::shared_ptr<Connector>& connector, std::string_view version,
                                          const std::vector<std::string>& arguments, std::uint64_t timeout_seconds) {
  const auto version_folder = connector->path(std::string(version));
  const auto launcher = connector->launcher();
  // Far beyond any step's time-out, and small enough to count in milliseconds.
  constexpr std::uint64_t kLongestSeconds = 1'000'000'000;
  // The cap has to come before the cast: the largest unsigned value would otherwise turn into -1
  // seconds.
  const std::chrono::seconds timeout(static_cast<std::int64_t>(std::min(timeout_seconds, kLongestSeconds)));
  // An error returned by run_step passes through unchanged; only an exception is replaced here.
  try {
    return launcher->run_step(version_folder, connector->data_dir(), arguments, timeout);
  } catch (...) {
    return fail(connector_step_threw());
  }
}

}  // namespace tesmora::workspace
