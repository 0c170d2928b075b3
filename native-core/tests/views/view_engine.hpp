// The private Docker Engine of the view tests: ctest starts it
// (scripts/view-engine, the fixture "view_engine") and names its socket in
// DOCKER_HOST. A test reaches it through a "docker" of its own folder that
// records each container's name and runs the real client.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "support/programs.hpp"
#include "support/temp_dir.hpp"

namespace tesmora::views::testing {

// Why the engine cannot be used here; empty when it can. Only a run outside
// ctest lacks it: under ctest a stopped daemon fails the tests instead.
inline std::string view_engine_missing() {
  if (std::getenv("DOCKER_HOST") == nullptr) return "DOCKER_HOST is not set (ctest starts the view engine)";
  if (!tesmora::testing::find_on_path("docker")) return "docker is not installed (scripts/deps/views.txt)";
  return {};
}

// Writes `folder`/docker: appends the name of every container it runs to
// `folder`/names and runs the real client after `setup` (shell lines).
inline void write_recording_docker(const std::filesystem::path& folder, const std::string& setup = {}) {
  const auto real = tesmora::testing::find_on_path("docker");
  std::filesystem::create_directories(folder);
  tesmora::testing::write_file(folder / "docker", fmt::format(R"(#!/bin/sh
[ "$1" = run ] && echo "$5" >> '{}'
{}
exec '{}' "$@"
)",
                                                              (folder / "names").string(), setup,
                                                              real ? real->string() : "docker"));
  std::filesystem::permissions(folder / "docker", std::filesystem::perms::owner_all);
}

}  // namespace tesmora::views::testing
