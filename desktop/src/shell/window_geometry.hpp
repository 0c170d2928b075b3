// Where a new window goes on the screen: never larger than the work area of
// the monitor it opens on; the first one centred in it, a later one stepped
// down and right from the window opened before it, so both can be seen.
// Pure rules, no window system.
#pragma once

namespace tesmora::shell {

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// A window asking for `width` x `height` in the work area `area`: each side
// at most the area's (an area side of 0 or less leaves it as asked), the
// window centred in the area.
ScreenRect place_in_work_area(int width, int height, const ScreenRect& area);

// How far a cascaded window steps from the one before it, in pixels.
inline constexpr int kCascadeStep = 32;

// A window asking for `width` x `height` opened while the window at
// (`from_x`, `from_y`) is open: sized as place_in_work_area does, placed
// kCascadeStep right of and below that window, moved back left or up only
// as far as it must to stay inside the area (where the area is too small
// for both, the two may then overlap). An area side of 0 or less sets no
// bound on that side.
ScreenRect cascade_in_work_area(int from_x, int from_y, int width, int height, const ScreenRect& area);

}  // namespace tesmora::shell
