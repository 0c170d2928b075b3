// Where a new window goes on the screen: never larger than the work area of
// the monitor it opens on; the first one centred in it, a later one stepped
// down and right from the window opened before it, so all can be seen.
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

// A window asking for `width` x `height` (never less than `min_width` x
// `min_height`, or 320 pixels on a side without a minimum) opened while the window at (`from_x`, `from_y`) is open:
// placed kCascadeStep right of and below that window, and made smaller where
// the work area ends first, so the earlier window's top and left edges stay
// in sight and each window opened before it keeps a visible part. Only where
// the area has no room for even the smallest size beside the earlier window
// is it moved back left or up, and the two may then overlap. An area side of
// 0 or less sets no bound on that side.
ScreenRect cascade_in_work_area(int from_x, int from_y, int width, int height, const ScreenRect& area,
                                int min_width = 0, int min_height = 0);

}  // namespace tesmora::shell
