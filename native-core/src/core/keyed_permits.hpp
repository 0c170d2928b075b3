// A few permits per key that work takes without waiting: a taker over the
// key's limit, or over the limit of all keys together, is refused at once
// instead of queueing, so work for one key (one outside service) never
// holds more than `limit` threads, and all of it never more than `total`.
//
// Any thread may call it; mu_ guards the counts. The `KeyedPermits` must
// outlive every `Held` taken from it.
#pragma once

#include <cstddef>
#include <expected>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace tesmora {

class KeyedPermits {
 public:
  // A taken permit; given back when this object ends.
  class Held {
   public:
    Held(Held&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), key_(std::move(other.key_)) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Held& operator=(Held&&) = delete;
    ~Held() {
      if (owner_) owner_->give_back(key_);
    }

   private:
    friend class KeyedPermits;
    Held(KeyedPermits* owner, std::string key) : owner_(owner), key_(std::move(key)) {}
    KeyedPermits* owner_;
    std::string key_;
  };

  // Why a permit was refused.
  enum class Refusal {
    key_full,    // `limit` permits of this key are taken
    total_full,  // `total` permits of all keys together are taken
  };

  explicit KeyedPermits(std::size_t limit, std::size_t total = std::numeric_limits<std::size_t>::max())
      : limit_(limit), total_(total) {}
  KeyedPermits(const KeyedPermits&) = delete;
  KeyedPermits& operator=(const KeyedPermits&) = delete;

  // A permit for `key`, or the refusal: key_full when `limit` are taken for
  // it already (checked first), total_full when `total` are taken in all.
  std::expected<Held, Refusal> try_take(std::string_view key) {
    std::lock_guard lock(mu_);
    auto found = taken_.find(key);
    if (found != taken_.end() && found->second >= limit_) return std::unexpected(Refusal::key_full);
    if (taken_total_ >= total_) return std::unexpected(Refusal::total_full);
    if (found == taken_.end()) found = taken_.emplace(std::string(key), 0).first;
    ++found->second;
    ++taken_total_;
    return Held(this, std::string(key));
  }

 private:
  void give_back(const std::string& key) {
    std::lock_guard lock(mu_);
    auto found = taken_.find(key);
    if (found == taken_.end()) return;
    --taken_total_;
    if (--found->second == 0) taken_.erase(found);
  }

  const std::size_t limit_;
  const std::size_t total_;
  std::mutex mu_;  // guards the members below
  std::map<std::string, std::size_t, std::less<>> taken_;
  std::size_t taken_total_ = 0;
};

}  // namespace tesmora
