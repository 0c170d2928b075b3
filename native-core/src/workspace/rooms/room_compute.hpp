// The laptop compute of a workspace's rooms, kept in memory only: the set of
// rooms whose compute is on (empty whenever the workspace opens, so every
// room's compute is off after a restart) and the one permit for a laptop
// computation, so at most one runs at a time in a workspace.
//
// Any thread may call it. Lock order: the store lock first, then the set's
// mutex, which is held only for one lookup, insert or removal. The permit is
// only ever tried, never waited for.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/single_permit.hpp"

namespace tesmora::workspace::rooms {

class RoomCompute {
 public:
  // The held compute permit; given back when this object ends.
  using Permit = SinglePermit::Held;

  RoomCompute() = default;
  RoomCompute(const RoomCompute&) = delete;
  RoomCompute& operator=(const RoomCompute&) = delete;

  bool enabled(std::string_view room_id) const {
    std::lock_guard lock(mu_);
    return rooms_.find(room_id) != rooms_.end();
  }
  // Adding a present room or removing an absent one changes nothing.
  void set_enabled(std::string_view room_id, bool on) {
    std::lock_guard lock(mu_);
    if (on) {
      rooms_.emplace(room_id);
    } else if (auto found = rooms_.find(room_id); found != rooms_.end()) {
      rooms_.erase(found);
    }
  }

  // The permit, or nothing at once when another computation holds it.
  std::optional<Permit> try_take_permit() { return permit_.try_take(); }

 private:
  mutable std::mutex mu_;  // guards rooms_
  std::set<std::string, std::less<>> rooms_;
  SinglePermit permit_;
};

}  // namespace tesmora::workspace::rooms
