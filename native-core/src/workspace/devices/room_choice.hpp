// Which connection makes room when HttpsServer's table is full (internal to
// it): every client address has a small score of the connections it wasted,
// and the connection pushed out is the one of the address that wasted the
// most, so a client that never did keeps its connections longest, and one
// whose connections keep being pushed out cannot push out anyone who
// wasted less.
//
// Threads: neither keeps a lock; the server calls them under its own.
// Nothing here fails.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tesmora::workspace {

// Points per client address: one for each of its connections pushed out to
// make room or ended without a single answer sent in full (a deadline of
// the handshake or first request, an answer that stalled, a client that
// left at once). Points halve every `kHalfLife`, so an address that stops
// is forgiven within minutes. At most `kMaxAddresses` are kept: a new one
// past that drops the address scored longest ago.
class AddressScores {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kHalfLife = std::chrono::seconds(30);
  static constexpr std::size_t kMaxAddresses = 4096;

  // One more point for `address` at `now`.
  void add(const std::string& address, Clock::time_point now);
  // The points of `address` at `now` (0 for one never scored or dropped).
  std::uint32_t score(const std::string& address, Clock::time_point now) const;
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::uint32_t points = 0;
    Clock::time_point scored;  // of the last point; halvings count from it
  };
  std::unordered_map<std::string, Entry> entries_;
};

// A connection in the server's table, as the choice sees it.
struct RoomCandidate {
  std::string_view address;
  std::uint32_t score = 0;  // of its address
  bool evictable = false;   // untrusted, and no handler at work for it
};

// The connection (an index of `oldest_first`) to push out for a newcomer
// whose address scores `newcomer_score`: among the evictable ones, the
// highest score, then the address holding the most evictable connections,
// then the oldest. None when no connection is evictable, or when the
// newcomer's address scores higher than that connection's (the newcomer is
// then refused instead).
std::optional<std::size_t> choose_room(std::span<const RoomCandidate> oldest_first, std::uint32_t newcomer_score);

}  // namespace tesmora::workspace
