#include "e2e/main_thread_lateness.hpp"

#include <cstdio>

#include <glib.h>

namespace tesmora::desktop {
namespace {

constexpr guint kIntervalMs = 10;
constexpr gint64 kNotedFromUs = 2000;

struct LatenessLog {
  std::FILE* file = nullptr;
  gint64 due = 0;  // µs of g_get_monotonic_time
};

gboolean note_lateness(gpointer data) {
  auto* log = static_cast<LatenessLog*>(data);
  const gint64 now = g_get_monotonic_time();
  if (const gint64 late = now - log->due; late >= kNotedFromUs) {
    std::fprintf(log->file, "%lld %lld\n", static_cast<long long>(now), static_cast<long long>(late));
    std::fflush(log->file);
  }
  // GLib counts the next interval from the time this run's loop iteration began.
  log->due = g_source_get_time(g_main_current_source()) + kIntervalMs * 1000;
  return G_SOURCE_CONTINUE;
}

}  // namespace

void start_main_thread_lateness_log(const std::filesystem::path& log) {
  std::FILE* file = std::fopen(log.c_str(), "a");
  if (!file) return;
  // Lives as long as the process: the timeout runs until the program ends.
  auto* state = new LatenessLog{file, g_get_monotonic_time() + kIntervalMs * 1000};
  g_timeout_add(kIntervalMs, note_lateness, state);
}

}  // namespace tesmora::desktop
