// The command-line steps of a connector program and its background
// instance, and this platform's ConnectorLauncher that runs them.
//
// Command line (both): <version>/runtime/python.exe (a step) or
// pythonw.exe (the background instance), then "-B", "-m", the module,
// "--data-dir", the data folder, then the step's arguments or
// "--background". Working folder: the version folder. Environment: this
// process's, plus the process unit label (connector_unit below).
//
// Step answer: standard output, at most 262,144 bytes, valid UTF-8, white
// space cut from both ends, exactly one JSON value. Exit 0 and no "error"
// member (or an "installed" member as well) is success; otherwise the
// answer's "code" and "error" texts, when they are texts, are the error.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "platform/child_process.hpp"
#include "workspace/connectors/connector_launcher.hpp"

namespace tesmora::workspace {

struct BuiltinConnector;
class Connector;

inline constexpr std::size_t kMaxStepOutputBytes = 262'144;
inline constexpr std::chrono::milliseconds kStepPoll{50};

// Time-outs of the steps the connector operations run.
inline constexpr std::uint64_t kSessionStepSeconds = 30;
inline constexpr std::uint64_t kSelfCheckStepSeconds = 60;
inline constexpr std::uint64_t kStartupEntryStepSeconds = 20;
inline constexpr std::uint64_t kRetireStepSeconds = 240;

// The process unit (platform/child_process.hpp) of the connector whose
// folder is `connector_folder`: every step and background instance of it
// runs in a unit below this one, so ending this unit ends them all. Pure
// but for making the folder absolute.
std::string connector_unit(const std::filesystem::path& connector_folder);

// The unit below connector_unit in which the background instances run, and
// everything they start.
std::string connector_instance_unit(const std::filesystem::path& connector_folder);

// The command of a step (its own arguments still to be appended) or, with
// `background`, of the background instance ("--background" included).
// Pure.
platform::Command connector_command(const BuiltinConnector& entry, const std::filesystem::path& version_folder,
                                    const std::filesystem::path& data_folder, bool background);

// The error of a program that could not be started, from the errno of the
// failed start: EACCES or EPERM (a folder or program the system will not
// run) is "connector_blocked_by_policy", anything else "connector_start_failed"
// with did_not_start_message.
Error spawn_error(int error_number, const BuiltinConnector& entry);

// "connector_start_failed" / "The connector could not finish this step.".
Error step_error();

// The answer of a step that exited with `exit_code` and printed `output`
// (already cut to the limit), by the rules at the top of this file.
[[nodiscard]] Result<nlohmann::json> read_step_answer(int exit_code, std::string_view output);

// This platform's launcher for the connector `entry`: always supported;
// steps and the background instance run as platform/child_process.hpp
// describes, each in a container of processes of its own that nothing it
// starts can leave (the step's in a unit of its own, the background
// instance's in "<connector_unit>/background"); ending the connector's unit
// ends them all, and all of them end when this process exits.
std::shared_ptr<ConnectorLauncher> make_process_launcher(const BuiltinConnector& entry);

// Runs one step of the installed release `version` of `connector` with
// `arguments` and a time-out of `timeout_seconds`, on the calling thread
// (blocking; it is the caller's worker). An exception out of the launcher
// is "connector_start_failed" / "The connector step did not finish.".
[[nodiscard]] Result<nlohmann::json> run_connector_step(const std::shared_ptr<Connector>& connector,
                                                        std::string_view version,
                                                        const std::vector<std::string>& arguments,
                                                        std::uint64_t timeout_seconds);

}  // namespace tesmora::workspace
