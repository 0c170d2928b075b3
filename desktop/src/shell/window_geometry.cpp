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

ScreenRect cascade_in_work_area(int from_x, int from_y, int width, int height, const ScreenRect& area) {
  ScreenRect placed = place_in_work_area(width, height, area);
  placed.x = from_x + kCascadeStep;
  placed.y = from_y + kCascadeStep;
  if (area.width > 0) placed.x = std::clamp(placed.x, area.x, area.x + area.width - placed.width);
  if (area.height > 0) placed.y = std::clamp(placed.y, area.y, area.y + area.height - placed.height);
  return placed;
}

}  // namespace tesmora::shell
