#include "workspace/views/view_runner.hpp"

#include <semaphore>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/helpers.hpp"
#include "core/split.hpp"
#include "json/compact_writer.hpp"
#include "json/strict_reader.hpp"
#include "platform/piped_process.hpp"
#include "workspace/views/view_worker.hpp"

namespace tesmora::views {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(25);
constexpr auto kExitPollInterval = std::chrono::milliseconds(1);
// How long after the runner's time limit the worker ends its container by
// itself: the runner normally removes it first, but not once killed.
constexpr auto kWallClockGrace = std::chrono::seconds(2);

Error no_client() {
  return Error::make("runtime_unavailable", "Start Docker and prepare python:3.12-alpine to run this view.");
}
Error no_view() {
  return Error::make("runtime_unavailable",
                     "The isolated Python worker did not return a view. Check Docker and python:3.12-alpine.");
}

// Removes the container `name` after its client was killed; the engine
// would otherwise keep it running. Output and failure are of no interest.
void remove_container(const std::string& name, const ViewRunnerOptions& options) {
  auto rm = platform::PipedProcess::start("docker", {"rm", "-f", name}, options.search_path,
                                          platform::ChildStreams::null_device);
  if (rm) rm->wait();
}

// How the client ended, and what it wrote.
struct RunRecord {
  bool timed_out = false;
  std::optional<int> status;
  std::string output;
};

Result<ViewOutput> decide(const RunRecord& run) {
  if (run.timed_out) {
    return fail("view_timeout", "The view exceeded its ten-second time limit. Choose less data or simpler code.");
  }
  if (run.output.size() > kMaxViewOutputBytes) {
    return fail("view_too_large", "The generated view exceeded its output limit.");
  }
  if (run.status == 137 || run.status == 152) {
    return fail("view_limit", "Python reached its resource limit. Choose less data or simpler code.");
  }
  // The depth cap keeps a hostile output from exhausting the stack of any
  // recursive walk later on (writing it included).
  auto output = json::parse_strict(run.output, kMaxViewDepth);
  if (!output) return fail(no_view());
  const auto error = output->is_object() ? output->find("error") : output->end();
  const bool has_error_text = output->is_object() && error != output->end() && error->is_string();
  if (run.status == 0 && !has_error_text) return validate_view_output(*output);
  if (has_error_text) return fail("python_error", error->get<std::string>());
  return fail("python_error", "Python did not produce a view.");
}

}  // namespace

std::vector<std::string> view_container_arguments(const std::string& name, std::chrono::milliseconds time_limit) {
  const auto wall_clock = std::chrono::ceil<std::chrono::seconds>(time_limit) + kWallClockGrace;
  return {"run",
          "--rm",
          "--pull=never",
          "--name",
          name,
          "--log-driver=none",
          "--network=none",
          "--read-only",
          "--cap-drop=ALL",
          "--security-opt=no-new-privileges",
          "--pids-limit=32",
          "--memory=256m",
          "--memory-swap=256m",
          "--cpus=1",
          "--user=65534:65534",
          "--tmpfs=/tmp:rw,noexec,nosuid,size=16m",
          "--ulimit=nofile=64:64",
          "--ulimit=cpu=6:6",
          "-i",
          "python:3.12-alpine",
          "python3",
          "-I",
          "-c",
          std::string(view_worker_source()),
          std::to_string(wall_clock.count())};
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

  auto client = platform::PipedProcess::start("docker", view_container_arguments(name, options.time_limit), options.search_path);
  if (!client) return fail(no_client());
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
    return fail("runtime_error", "Python worker stopped.");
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
      remove_container(name, options);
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
  if (!run.timed_out && run.output.size() > kMaxViewOutputBytes) remove_container(name, options);
  return decide(run);
}

void remove_leftover_view_containers(const std::optional<std::string>& search_path) {
  constexpr std::size_t kMaxListing = 1 << 20;
  auto list = platform::PipedProcess::start(
      "docker", {"ps", "--all", "--filter", "name=" + std::string(kViewContainerPrefix), "--format", "{{.Names}}"},
      search_path);
  if (!list) return;
  list->input().close();
  const platform::PipeStop stop;
  const auto listing = platform::read_up_to(list->output().get(), kMaxListing, stop);
  if (list->wait() != 0) return;
  // The filter matches anywhere in a name; only names of ours are removed.
  std::vector<std::string> args = {"rm", "-f"};
  for (const auto name : split_text(listing, '\n')) {
    if (name.starts_with(kViewContainerPrefix)) args.emplace_back(name);
  }
  if (args.size() == 2) return;
  auto rm = platform::PipedProcess::start("docker", args, search_path, platform::ChildStreams::null_device);
  if (rm) rm->wait();
}

}  // namespace tesmora::views
