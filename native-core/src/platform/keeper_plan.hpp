// What passes between this process and tesmora-keeper, the small program
// that is the first process of every container child_process.cpp starts
// (native-core/keeper/keeper.cpp). Internal to platform/ and the keeper.
//
// The keeper is executed with an empty environment, "/" as its working
// folder, the command line `tesmora-keeper <unit>` (the program's path when
// the command names no unit) and exactly these descriptors:
//   0  /dev/null
//   1  the program's standard output (a pipe or /dev/null)
//   2  /dev/null
//   3  the plan: a memory file, read from its start (format below)
//   4  the lifeline: the read end of a pipe whose write end only the owner
//      holds; end of file ends the container
//   5  the start status: the errno of a failed start is written here, end
//      of file without one means the program was executed
//   6  the report: the program's wait status (an int) is written here once
//      it ended (/dev/null when the owner wants none)
//
// The plan is a run of NUL-terminated texts:
//   program, working folder, the number of arguments n (decimal), the n
//   arguments (the first is the program's own name), the number of
//   environment entries m (decimal), the m entries ("NAME=value").
#pragma once

#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesmora::platform::detail {

inline constexpr std::string_view kKeeperName = "tesmora-keeper";

inline constexpr int kKeeperPlanFd = 3;
inline constexpr int kKeeperLifelineFd = 4;
inline constexpr int kKeeperStatusFd = 5;
inline constexpr int kKeeperReportFd = 6;

// A plan larger than this is refused (arguments and environment are far
// smaller; exec itself refuses more than a few MiB).
inline constexpr std::size_t kMaxKeeperPlanBytes = 16u << 20;

struct KeeperPlan {
  std::string program;
  std::string working_folder;
  std::vector<std::string> arguments;    // argv, the program's name first
  std::vector<std::string> environment;  // envp entries
};

inline std::string write_keeper_plan(const KeeperPlan& plan) {
  std::string text;
  const auto put = [&text](std::string_view value) {
    text.append(value);
    text.push_back('\0');
  };
  put(plan.program);
  put(plan.working_folder);
  put(std::to_string(plan.arguments.size()));
  for (const auto& argument : plan.arguments) put(argument);
  put(std::to_string(plan.environment.size()));
  for (const auto& entry : plan.environment) put(entry);
  return text;
}

// The plan `text` holds; nothing when it does not follow the format above
// exactly (a missing text, a count that is no number, bytes left over).
inline std::optional<KeeperPlan> read_keeper_plan(std::string_view text) {
  const auto take = [&text]() -> std::optional<std::string_view> {
    const auto end = text.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    const auto value = text.substr(0, end);
    text.remove_prefix(end + 1);
    return value;
  };
  const auto take_list = [&take](std::vector<std::string>& list) {
    const auto count_text = take();
    if (!count_text) return false;
    std::size_t count = 0;
    const auto [end, error] = std::from_chars(count_text->data(), count_text->data() + count_text->size(), count);
    if (count_text->empty() || error != std::errc() || end != count_text->data() + count_text->size()) return false;
    for (std::size_t i = 0; i < count; ++i) {
      const auto value = take();
      if (!value) return false;
      list.emplace_back(*value);
    }
    return true;
  };
  KeeperPlan plan;
  const auto program = take();
  const auto folder = take();
  if (!program || !folder || program->empty()) return std::nullopt;
  plan.program = *program;
  plan.working_folder = *folder;
  if (!take_list(plan.arguments) || plan.arguments.empty() || !take_list(plan.environment) || !text.empty()) {
    return std::nullopt;
  }
  return plan;
}

}  // namespace tesmora::platform::detail
