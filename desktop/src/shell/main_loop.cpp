#include "shell/main_loop.hpp"

#include <glib.h>

#include <utility>

namespace tesmora::shell {

void post_to_main(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  // Idle sources of one priority run first in, first out.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace tesmora::shell
