#include "workspace/views/view_runner.hpp"

#include <charconv>
#include <cstdint>
#include <mutex>
#include <semaphore>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/split.hpp"
#include "json/compact_writer.hpp"
#include "json/members.hpp"
#include "json/strict_reader.hpp"
#include "platform/atomic_file.hpp"
#include "platform/files.hpp"
#include "platform/piped_process.hpp"
#include "platform/process.hpp"
#include "platform/random.hpp"
#include "workspace/views/room_view_errors.hpp"
#include "workspace/views/view_worker.hpp"

namespace tesmora::views {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(25);
constexpr auto kExitPollInterval = std::chrono::milliseconds(1);
// How long after the runner's time limit the worker ends its container by
// itself: the runner normally removes it first, but not once killed.
constexpr auto kWallClockGrace = std::chrono::seconds(2);

// How a bounded client call ended: its status, nothing when it was killed
// at its limit, and up to the asked bytes of its output.
struct ClientCall {
  std::optional<int> status;
  std::string output;
};

// Runs "docker" with `args` and waits at most options.clean_up_limit for
// it; a client still running then is killed (a daemon that does not answer
// leaves it waiting for ever). With `max_output` 0 its output goes to
// /dev/null. Nothing when no client could be started.
std::optional<ClientCall> call_client(const std::vector<std::string>& args, const ViewRunnerOptions& options,
                                      std::size_t max_output) {
  constexpr auto kClientPoll = std::chrono::milliseconds(10);
  auto client = platform::PipedProcess::start(
      "docker", args, options.search_path,
      max_output > 0 ? platform::ChildStreams::piped : platform::ChildStreams::null_device);
  if (!client) return std::nullopt;
  client->input().close();
  ClientCall call;
  platform::PipeStop stop;
  std::thread reader;
  if (max_output > 0) {
    try {
      reader = std::thread([&call, &stop, max_output, fd = std::move(client->output())]() mutable {
        call.output = platform::read_up_to(fd.get(), max_output, stop);
        fd.close();
      });
    } catch (const std::system_error&) {
      return std::nullopt;  // the client is killed and reaped with its handle
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + options.clean_up_limit;
  for (;;) {
    const auto state = client->poll();
    if (state.kind == platform::ChildState::Kind::exited) {
      call.status = state.status;
      break;
    }
    if (state.kind == platform::ChildState::Kind::unknown || std::chrono::steady_clock::now() > deadline) {
      client->kill();
      client->wait();
      stop.stop();
      break;
    }
    std::this_thread::sleep_for(kClientPoll);
  }
  if (reader.joinable()) reader.join();
  return call;
}

// Removes the container `name` after its client was killed; the engine
// would otherwise keep it running. True when the client answered within its
// limit, whatever it answered; false when the daemon left it waiting (or no
// client started).
bool remove_container(const std::string& name, const ViewRunnerOptions& options) {
  const auto call = call_client({"rm", "-f", name}, options, 0);
  return call && call->status.has_value();
}

// A shell that waits for the end of its standard input and then removes
// the container `name` (through "docker" on the runner's search path, for
// at most 10 s). Only this process holds the other end of that pipe, so the
// end comes when this process dies, however it dies; a run that ends in
// the usual way kills the watcher first (its handle's destructor), and the
// removal never runs. The watcher is not a child that dies with us: it
// outlives this process exactly to do this.
std::optional<platform::PipedProcess> start_removal_watcher(const std::string& name,
                                                            const ViewRunnerOptions& options) {
  auto watcher = platform::PipedProcess::start(
      "/bin/sh",
      {"-c",
       "read -r _; if [ -n \"$1\" ]; then set -- env PATH=\"$1\"; else set --; fi; "
       "exec timeout 10 \"$@\" docker rm -f \"$0\" >/dev/null 2>&1",
       name, options.search_path.value_or("")});
  if (watcher) watcher->output().close();
  return watcher;
}

// The file holding the container's seccomp profile, written afresh: the one
// the options name, or one in a private folder of this process made at the
// first run. Error: runtime_error.
Result<std::filesystem::path> seccomp_profile_file(const ViewRunnerOptions& options) {
  if (!options.seccomp_profile.empty()) {
    if (!replace_file_atomically(options.seccomp_profile, view_seccomp_profile())) return fail(view_worker_stopped());
    return options.seccomp_profile;
  }
  static std::mutex mu;
  static std::optional<std::filesystem::path> own;  // guarded by mu
  std::lock_guard lock(mu);
  if (own) return *own;
  const auto id = random_id();
  if (!id) return fail(view_worker_stopped());
  std::error_code ec;
  const auto folder = std::filesystem::temp_directory_path(ec) / ("tesmora-view-" + id->substr(0, 20));
  if (ec || !platform::make_private_folder(folder)) return fail(view_worker_stopped());
  if (!replace_file_atomically(folder / "seccomp.json", view_seccomp_profile())) return fail(view_worker_stopped());
  own = folder / "seccomp.json";
  return *own;
}

// The decimal number `text`, wholly; nothing otherwise.
std::optional<std::uint64_t> decimal(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// True when the instance label `label` names a process that still runs.
bool instance_alive(std::string_view label) {
  const auto dash = label.find('-');
  if (dash == std::string_view::npos) return false;
  const auto pid = decimal(label.substr(0, dash));
  const auto start = decimal(label.substr(dash + 1));
  if (!pid || !start) return false;
  const auto started = platform::process_start_time(*pid);
  return started && *started == *start;
}

// How the client ended, and what it wrote.
struct RunRecord {
  bool timed_out = false;
  // The removal after a time-out got no answer either: the daemon, not the
  // recipe, held the run.
  bool daemon_silent = false;
  std::optional<int> status;
  std::string output;
};

Result<ViewOutput> decide(const RunRecord& run) {
  if (run.timed_out && run.daemon_silent) return fail(view_not_returned());
  if (run.timed_out) {
    return fail(view_timeout());
  }
  if (run.output.size() > kMaxViewOutputBytes) {
    return fail(view_output_too_large());
  }
  if (run.status == 137 || run.status == 152) {
    return fail(view_resource_limit());
  }
  // The depth cap keeps a hostile output from exhausting the stack of any
  // recursive walk later on (writing it included).
  auto output = json::parse_strict(run.output, kMaxViewDepth);
  if (!output) return fail(view_not_returned());
  const nlohmann::json* error = find_json_member(*output, "error");
  const bool has_error_text = error != nullptr && error->is_string();
  if (run.status == 0 && !has_error_text) return validate_view_output(*output);
  if (has_error_text) return fail("python_error", error->get<std::string>());
  return fail(view_not_produced());
}

}  // namespace

std::string view_instance_label() {
  static const std::string label = [] {
    const auto pid = platform::current_process_id();
    return std::to_string(pid) + "-" + std::to_string(platform::process_start_time(pid).value_or(0));
  }();
  return label;
}

std::vector<std::string> view_container_arguments(const std::string& name, std::chrono::milliseconds time_limit,
                                                  std::chrono::seconds cpu_limit, const std::string& workspace_label,
                                                  const std::filesystem::path& seccomp_profile) {
  const auto wall_clock = std::chrono::ceil<std::chrono::seconds>(time_limit) + kWallClockGrace;
  std::vector<std::string> args = {"run",
                                   "--rm",
                                   "--pull=never",
                                   "--name",
                                   name,
                                   "--log-driver=none",
                                   "--network=none",
                                   "--read-only",
                                   "--cap-drop=ALL",
                                   "--security-opt=no-new-privileges",
                                   "--security-opt=seccomp=" + seccomp_profile.string(),
                                   "--pids-limit=32",
                                   "--memory=256m",
                                   "--memory-swap=256m",
                                   "--cpus=1",
                                   "--user=65534:65534",
                                   "--tmpfs=/tmp:rw,noexec,nosuid,size=16m",
                                   "--ulimit=nofile=64:64",
                                   fmt::format("--ulimit=cpu={0}:{0}", cpu_limit.count())};
  if (!workspace_label.empty()) args.push_back(fmt::format("--label={}={}", kWorkspaceLabel, workspace_label));
  args.push_back(fmt::format("--label={}={}", kInstanceLabel, view_instance_label()));
  for (auto tail : {"-i", "python:3.12-alpine", "python3", "-I", "-c"}) args.emplace_back(tail);
  args.emplace_back(view_worker_source());
  args.push_back(std::to_string(wall_clock.count()));
  return args;
}

// Steps of one run:
//   1. start the client; from here on `client` kills and reaps it on every
//      early return;
//   2. a writer thread sends the whole input and closes the client's
//      standard input; a reader thread keeps at most 180,001 bytes of its
//      standard output;
//   3. poll every 25 ms (every 1 ms once its output has ended) until the
//      client ends or the time limit passes; on
//      time-out kill the client, remove its container and stop both threads
//      (a descendant of the client may still hold the pipes);
//   4. reap the client, join both threads, remove the container when its
//      output was cut off, then decide on what was seen.
Result<ViewOutput> run_room_view_container(const nlohmann::json& input, const ViewRunnerOptions& options) {
  const auto id = random_id();
  if (!id) return fail(id.error());
  const std::string name = std::string(kViewContainerPrefix) + id->substr(0, 20);
  const auto profile = seccomp_profile_file(options);
  if (!profile) return fail(profile.error());

  auto client = platform::PipedProcess::start(
      "docker",
      view_container_arguments(name, options.time_limit, options.cpu_limit, options.workspace_label, *profile),
      options.search_path);
  if (!client) return fail(view_runtime_unavailable());
  // Should this process die mid-run, nothing here would remove the
  // container; the watcher does. Started only now, so it never removes a
  // container of another run.
  const auto watcher = start_removal_watcher(name, options);
  // The file's Base64 text is referenced, not copied: `input` outlives the
  // writer thread.
  const json::CompactJsonPieces request(input);

  platform::PipeStop stop;
  platform::UniqueFd to_client = std::move(client->input());
  platform::UniqueFd from_client = std::move(client->output());
  RunRecord run;
  // Released by the reader when the output has ended: the client is then
  // about to exit, so the polling loop looks again at once instead of
  // finishing its 25 ms sleep.
  std::binary_semaphore output_ended(0);
  bool output_seen_ended = false;
  std::thread writer, reader;
  try {
    writer = std::thread([&stop, &request, fd = std::move(to_client)]() mutable {
      for (const auto piece : request.pieces()) {
        if (!platform::write_all_to_pipe(fd.get(), piece, stop)) break;  // failures are ignored
      }
      fd.close();
    });
    reader = std::thread([&stop, &run, &output_ended, fd = std::move(from_client)]() mutable {
      run.output = platform::read_up_to(fd.get(), kMaxViewOutputBytes + 1, stop);
      fd.close();
      output_ended.release();
    });
  } catch (const std::system_error&) {
    client->kill();
    client->wait();
    stop.stop();
    if (writer.joinable()) writer.join();
    return fail(view_worker_stopped());
  }

  const auto deadline = std::chrono::steady_clock::now() + options.time_limit;
  for (;;) {
    const auto state = client->poll();
    if (state.kind == platform::ChildState::Kind::exited) {
      run.status = state.status;
      break;
    }
    if (state.kind == platform::ChildState::Kind::unknown || std::chrono::steady_clock::now() > deadline) {
      run.timed_out = true;
      client->kill();
      run.daemon_silent = !remove_container(name, options);
      break;
    }
    if (output_seen_ended) {
      std::this_thread::sleep_for(kExitPollInterval);
    } else {
      output_seen_ended = output_ended.try_acquire_for(kPollInterval);
    }
  }
  if (!run.status) client->wait();
  if (run.timed_out) stop.stop();
  writer.join();
  reader.join();
  // The client ends when its output is cut off, but the container would
  // keep writing until its own time runs out.
  if (!run.timed_out && run.output.size() > kMaxViewOutputBytes) (void)remove_container(name, options);
  return decide(run);
}

void remove_leftover_view_containers(const ViewRunnerOptions& options) {
  constexpr std::size_t kMaxListing = 1 << 20;
  if (options.workspace_label.empty()) return;
  const auto listing = call_client({"ps", "--all", "--filter",
                                    fmt::format("label={}={}", kWorkspaceLabel, options.workspace_label), "--format",
                                    fmt::format("{{{{.Names}}}} {{{{.Label \"{}\"}}}}", kInstanceLabel)},
                                   options, kMaxListing);
  if (!listing || listing->status != 0) return;
  // The filter already holds the workspace; the name and the instance
  // decide the rest.
  std::vector<std::string> args = {"rm", "-f"};
  for (const auto line : split_text(listing->output, '\n')) {
    const auto space = line.find(' ');
    const auto name = line.substr(0, space);
    const auto instance = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    if (name.starts_with(kViewContainerPrefix) && !instance_alive(instance)) args.emplace_back(name);
  }
  if (args.size() == 2) return;
  (void)call_client(args, options, 0);
}

}  // namespace tesmora::views
