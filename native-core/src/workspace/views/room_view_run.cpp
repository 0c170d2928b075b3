/*
 * Takes a recipe request from the desktop through its checks, reads the optional room file, and
 * runs the recipe in a container while holding the room compute permit. The cheap checks and the
 * file read come before the permit, so a refused request never occupies it. Failures travel back
 * as Result values, and an exception derived from std::exception thrown during the run is turned
 * into one as well.
 */
#include "workspace/views/room_view_run.hpp"

#include <exception>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "core/sha256.hpp"
#include "core/time_text.hpp"
#include "json/compact_writer.hpp"
#include "json/members.hpp"
#include "workspace/rooms/room_compute.hpp"
#include "workspace/rooms/room_file_analysis.hpp"
#include "workspace/views/room_view_errors.hpp"
#include "workspace/views/view_runner.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::views {
namespace {

// The recipe, or invalid_code when it or the parameters are out of bounds.
Result<void> check_run_input(const nlohmann::json& data) {
  const auto code = json_str(data, "code");
  if (code.empty() || code.size() > kMaxViewRecipeBytes) return fail(invalid_run_input());
  const nlohmann::json* params = find_json_member(data, "params");
  // The null test must come first, as the later tests dereference the pointer. The size is that of
  // the compact text, so spacing in the request does not count: {"n": 1} measures 7 bytes.
  if (params == nullptr || !params->is_object() || json::to_compact_json(*params).size() > kMaxViewParameterBytes) {
    return fail(invalid_run_input());
  }
  return {};
}

// The worker's `file`: the room file as Base64, or an empty "Room material".
Result<nlohmann::json> view_file(workspace::Workspace& workspace, std::string_view room_id,
                                 std::string_view file_id) {
  if (file_id.empty()) return nlohmann::json{{"bytes", ""}, {"name", "Room material"}};
  auto content = workspace::rooms::read_room_file_for_analysis(workspace.store(), room_id, file_id,
                                                               kMaxViewFileBytes);
  if (!content) return fail(std::move(content.error()));
  return nlohmann::json{{"bytes", base64_encode(content->bytes)}, {"name", content->file.name}};
}

}  // namespace

ViewRunnerOptions view_runner_options(const workspace::Workspace& workspace) {
  std::error_code ec;
  // Normalising gives one folder one label however its path is spelled: /data/./ws and /data/ws
  // hash alike. The error_code overload reports a failure through ec and does not throw.
  const auto folder = std::filesystem::absolute(workspace.data_dir(), ec).lexically_normal();
  return {.search_path = workspace.program_search_path(),
          .workspace_label = sha256_hex(folder.string()).substr(0, 32),
          .seccomp_profile = workspace.data_dir() / "view-seccomp.json"};
}

nlohmann::json room_view_runtime() {
  return {{"example_code", example_recipe_source()},
          {"image", "python:3.12-alpine"},
          {"max_file_bytes", kMaxViewFileBytes},
          {"timeout_seconds", 10}};
}

Result<nlohmann::json> run_room_view(workspace::Workspace& workspace, std::string_view room_id,
                                     const nlohmann::json& data) {
  auto& compute = workspace.room_compute();
  if (!compute.enabled(room_id)) return fail(view_compute_disabled());
  if (auto checked = check_run_input(data); !checked) return fail(checked.error());
  auto file = view_file(workspace, room_id, json_str(data, "file_id"));
  if (!file) return fail(std::move(file.error()));

  // Taking the permit does not wait: while another run holds it, this one is answered with busy at
  // once.
  auto permit = compute.try_take_permit();
  if (!permit) return fail(view_compute_busy());
  // The permit stays held until the runner has returned, which is after the
  // container has ended and been removed.
  Result<ViewOutput> output = fail(view_worker_stopped());
  try {
    // Indexing a const json object with a missing key is undefined, so this relies on
    // check_run_input having found both "code" and "params".
    const nlohmann::json input = {{"code", data["code"]}, {"file", std::move(*file)}, {"params", data["params"]}};
    output = run_room_view_container(input, view_runner_options(workspace));
  } catch (const std::exception&) {
    output = fail(view_worker_stopped());
  }
  // Frees the permit before the reply is built, so converting the output does not keep other runs
  // out.
  permit.reset();
  if (!output) return fail(std::move(output.error()));
  return nlohmann::json{
      {"computed_at", now_rfc3339()}, {"output", view_output_to_value(*output)}, {"runtime", "isolated-python"}};
}

}  // namespace tesmora::views
