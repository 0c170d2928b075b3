#include "shell/window_geometry.hpp"

#include <algorithm>

namespace tesmora::shell {

ScreenRect place_in_work_area(int width, int height, const ScreenRect& area) {
  ScreenRect placed;
  placed.width = area.width > 0 ? std::min(width, area.width) : width;
  placed.height = area.height > 0 ? std::min(height, area.height) : height;
  placed.x = area.x + std::max(0, (area.width - placed.width) / 2);
  placed.y = area.y + std::max(0, (area.height - placed.height) / 2);
  return placed;
}

}  // namespace tesmora::shell
