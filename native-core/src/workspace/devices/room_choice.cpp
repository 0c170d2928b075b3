/*
 * Keeps a decaying score per address and picks which connection gives way to a newcomer. Points
 * are stored with the time of the last one and decayed when read or added to, so no timer is
 * needed. choose_room uses only the scores already placed in its candidates.
 */
#include "workspace/devices/room_choice.hpp"

#include <algorithm>
#include <map>

namespace tesmora::workspace {

namespace {

// Past it a point more changes nothing that matters (and never overflows).
constexpr std::uint32_t kMaxPoints = 1u << 20;

// Counts whole half-lives: 5 points after 65 seconds shift by 2 and leave 1. Shifting 32 bits by
// 32 or more is undefined, hence the zero.
std::uint32_t decayed(std::uint32_t points, AddressScores::Clock::duration since) {
  const auto halvings = since / AddressScores::kHalfLife;
  return halvings >= 32 ? 0 : points >> halvings;
}

}  // namespace

void AddressScores::add(const std::string& address, Clock::time_point now) {
  auto found = entries_.find(address);
  if (found == entries_.end()) {
    if (entries_.size() >= kMaxAddresses)
      entries_.erase(std::ranges::min_element(entries_, {}, [](const auto& entry) { return entry.second.scored; }));
    found = entries_.emplace(address, Entry{}).first;
  }
  Entry& entry = found->second;
  // Old points decay before the new one is added: 4 points one half-life old become 2, then 3.
  entry.points = std::min(decayed(entry.points, now - entry.scored) + 1, kMaxPoints);
  entry.scored = now;
}

std::uint32_t AddressScores::score(const std::string& address, Clock::time_point now) const {
  const auto found = entries_.find(address);
  return found == entries_.end() ? 0 : decayed(found->second.points, now - found->second.scored);
}

std::optional<std::size_t> choose_room(std::span<const RoomCandidate> oldest_first, std::uint32_t newcomer_score) {
  std::map<std::string_view, std::size_t> held;
  for (const auto& candidate : oldest_first)
    if (candidate.evictable) ++held[candidate.address];
  std::optional<std::size_t> victim;
  for (std::size_t i = 0; i < oldest_first.size(); ++i) {
    const RoomCandidate& candidate = oldest_first[i];
    if (!candidate.evictable) continue;
    if (victim) {
      const RoomCandidate& best = oldest_first[*victim];
      // Strictly better only: of equals, the older stays the choice.
      if (candidate.score < best.score ||
          (candidate.score == best.score && held[candidate.address] <= held[best.address]))
        continue;
    }
    victim = i;
  }
  // An equal score still lets the newcomer in; only a strictly higher one is refused.
  if (victim && newcomer_score > oldest_first[*victim].score) return std::nullopt;
  return victim;
}

}  // namespace tesmora::workspace
