// Where a new window goes on the screen: never larger than the work area of
// the monitor it opens on, and centred in it. Pure rules, no window system.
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

}  // namespace tesmora::shell
