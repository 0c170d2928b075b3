// Running a view recipe from the desktop editor: the runtime description the
// editor opens with, and one run of a recipe against a ready room file (or
// none) in the isolated runner. A run stores nothing and posts nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace {
class Workspace;
}

namespace tesmora::views {

// The largest room file a run reads, in bytes (equal accepted).
inline constexpr std::int64_t kMaxViewFileBytes = 10485760;

// The largest recipe (its Python source) and the largest compact JSON text
// of the parameters a view may have, in bytes (equal accepted). Runs,
// publishing and generated recipes keep to the same bounds.
inline constexpr std::size_t kMaxViewRecipeBytes = 24000;
inline constexpr std::size_t kMaxViewParameterBytes = 8000;

struct ViewRunnerOptions;

// The runner's options for views of `workspace`: its program search path,
// its label (the first 32 hexadecimal digits of the SHA-256 of its absolute
// folder) and its seccomp profile file "view-seccomp.json" in its folder.
ViewRunnerOptions view_runner_options(const workspace::Workspace& workspace);

// The built-in example recipe: example_recipe.py beside this header,
// compiled into the library byte for byte. Standard library only; it runs
// on Python 3.11 and 3.12.
std::string_view example_recipe_source();

// {"example_code", "image": "python:3.12-alpine", "max_file_bytes",
// "timeout_seconds": 10}.
nlohmann::json room_view_runtime();

// Runs data {"code", "params", "file_id"} for `room_id` (a room the caller
// has checked) on the calling thread, which it blocks for the whole run,
// container clean-up included, while it holds the room compute permit.
// Answers {"computed_at", "output": the validated ViewOutput, "runtime":
// "isolated-python"}. Without a file_id the recipe gets an empty file named
// "Room material". Errors, in the order checked: `compute_disabled`,
// `invalid_code` (recipe empty or over 24,000 bytes; params missing, not an
// object or over 8,000 bytes of compact JSON), those of
// rooms::read_room_file_for_analysis (`forbidden`, `preview_limit`, ...),
// `busy` while the compute permit is held, then the runner's errors, and
// `runtime_error` "Python worker stopped." when the runner throws.
[[nodiscard]] Result<nlohmann::json> run_room_view(workspace::Workspace& workspace, std::string_view room_id,
                                                   const nlohmann::json& data);

}  // namespace tesmora::views
