/*
 * Reads what /proc says of a process and turns a wait status into an exit code. read_process_stat
 * fetches the stat line and hands it to parse_process_stat, which takes it apart with next_field
 * and number_of; process_start_time and process_stopped_or_traced judge the result. Nothing is
 * cached, so two calls with one pid may see different states, or another process if the id was
 * reused in between.
 */
#include "platform/process.hpp"

#include <algorithm>
#include <charconv>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/files.hpp"

namespace tesmora::platform {

namespace {

// A stat line is a few hundred bytes; this bounds a read gone wrong.
constexpr std::size_t kMaxStatLine = 4096;

// The next space-separated field of `rest`, taken off its front.
std::string_view next_field(std::string_view& rest) {
  const auto start = rest.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  // A newline ends a field too and stays at the front of `rest`. Only spaces are skipped above, so
  // calls after the last field return an empty one.
  const auto end = rest.find_first_of(" \n");
  const auto field = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  return field;
}

std::optional<std::uint64_t> number_of(std::string_view field) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  // from_chars stops at the first non-digit without an error, so "12x" would pass as 12 if the end
  // were not compared. A value too large for 64 bits sets `error`.
  if (field.empty() || error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

}  // namespace

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::getpid()); }

std::optional<ProcessStat> parse_process_stat(std::string_view text) {
  // With "7 (a) b) S 1 ..." the last ')' leaves " S 1 ...", so the first field taken is the state.
  const auto close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(close + 1);
  ProcessStat stat;
  const auto state = next_field(rest);  // field 3
  if (state.size() != 1) return std::nullopt;
  stat.state = state.front();
  const auto parent = number_of(next_field(rest));  // field 4
  if (!parent) return std::nullopt;
  stat.parent = *parent;
  // Steps over fields 5 to 21, so the next one taken is field 22. An empty field here means that
  // the line ended early.
  for (int field = 5; field < 22; ++field) {
    if (next_field(rest).empty()) return std::nullopt;
  }
  const auto start = number_of(next_field(rest));  // field 22
  if (!start) return std::nullopt;
  stat.start_time = *start;
  return stat;
}

std::optional<ProcessStat> read_process_stat(std::uint64_t pid) {
  UniqueFd file(::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::nullopt;
  const auto text = read_up_to(file.get(), kMaxStatLine);
  if (!text) return std::nullopt;
  return parse_process_stat(*text);
}

std::optional<std::uint64_t> process_start_time(std::uint64_t pid) {
  const auto stat = read_process_stat(pid);
  // A zombie keeps its stat line until its parent reaps it, so a readable line alone does not
  // prove that the process still runs.
  if (!stat || stat->state == 'Z' || stat->state == 'X') return std::nullopt;
  return stat->start_time;
}

bool process_stopped_or_traced(std::uint64_t pid) {
  constexpr std::size_t kMaxStatus = 8192;
  // The leading newline ties the match to the start of a line.
  constexpr std::string_view kTracer = "\nTracerPid:";
  const auto stat = read_process_stat(pid);
  if (!stat) return false;
  if (stat->state == 'T' || stat->state == 't') return true;
  UniqueFd file(::open(("/proc/" + std::to_string(pid) + "/status").c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return false;
  const auto text = read_up_to(file.get(), kMaxStatus);
  if (!text) return false;
  const auto at = text->find(kTracer);
  if (at == std::string::npos) return false;
  std::string_view rest = std::string_view(*text).substr(at + kTracer.size());
  // When only blanks follow, the search gives npos; min cuts that to the remaining size, since
  // removing more than the view holds is undefined.
  rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(" \t")));
  const auto tracer = number_of(rest.substr(0, rest.find('\n')));
  return tracer && *tracer != 0;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 128;
}

}  // namespace tesmora::platform
