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

namespace {

// A cascaded window without a minimum size of its own is made no smaller
// than this on either side.
constexpr int kSmallestCascadedSide = 320;

// One side of a cascaded window: starts a step after `from` (not before the
// area's start) and ends with the area, never shorter than `least`; moved
// back only when even that does not fit.
void cascade_side(int from, int asked, int least, int area_start, int area_size, int& start, int& size) {
  start = from + kCascadeStep;
  size = asked;
  if (area_size <= 0) return;
  const int area_end = area_start + area_size;
  start = std::max(start, area_start);
  size = std::min(asked, area_size);
  const int room = area_end - start;
  if (size > room) size = std::max(room, std::min(std::max(least, kSmallestCascadedSide), size));
  if (start + size > area_end) start = std::max(area_start, area_end - size);
}

}  // namespace

ScreenRect cascade_in_work_area(int from_x, int from_y, int width, int height, const ScreenRect& area, int min_width,
                                int min_height) {
  ScreenRect placed;
  cascade_side(from_x, width, min_width, area.x, area.width, placed.x, placed.width);
  cascade_side(from_y, height, min_height, area.y, area.height, placed.y, placed.height);
  return placed;
}

}  // namespace tesmora::shell
