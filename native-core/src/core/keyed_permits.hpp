// A few permits per key that work takes without waiting: a taker over the
// key's limit is refused at once instead of queueing, so work for one key
// (one outside service) never holds more than `limit` threads.
//
// Any thread may call it; mu_ guards the counts. The `KeyedPermits` must
// outlive every `Held` taken from it.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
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

  explicit KeyedPermits(std::size_t limit) : limit_(limit) {}
  KeyedPermits(const KeyedPermits&) = delete;
  KeyedPermits& operator=(const KeyedPermits&) = delete;

  // A permit for `key`, or none when `limit` are taken for it already.
  std::optional<Held> try_take(std::string_view key) {
    std::lock_guard lock(mu_);
    auto found = taken_.find(key);
    if (found == taken_.end()) found = taken_.emplace(std::string(key), 0).first;
    if (found->second >= limit_) return std::nullopt;
    ++found->second;
    return Held(this, std::string(key));
  }

 private:
  void give_back(const std::string& key) {
    std::lock_guard lock(mu_);
    auto found = taken_.find(key);
    if (found != taken_.end() && --found->second == 0) taken_.erase(found);
  }

  const std::size_t limit_;
  std::mutex mu_;  // guards taken_
  std::map<std::string, std::size_t, std::less<>> taken_;
};

}  // namespace tesmora
