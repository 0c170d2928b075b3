/*
 * Keeps secrets in a map keyed by the pair of service and account. The three store operations test
 * available_ under the same lock that covers their map access, so a switch of availability falls
 * wholly before or after an operation. The fixture methods skip that test and so can look at or
 * prepare entries while the store is unavailable.
 */
#include "fakes/memory_credential_store.hpp"

namespace tesmora::testing {

Result<std::optional<SecretString>> MemoryCredentialStore::load(std::string_view service,
                                                                std::string_view account) {
  std::lock_guard lock(mu_);
  if (!available_) return fail(platform::credential_store_error());
  auto it = entries_.find(Key(service, account));
  if (it == entries_.end()) return std::optional<SecretString>();
  // The clone leaves the stored secret in place for later loads.
  return std::optional<SecretString>(it->second.clone());
}

Result<void> MemoryCredentialStore::save(std::string_view service, std::string_view account,
                                         std::string_view value) {
  std::lock_guard lock(mu_);
  if (!available_) return fail(platform::credential_store_error());
  // A second save under the same key replaces the value.
  entries_.insert_or_assign(Key(service, account), SecretString(value));
  return {};
}

Result<void> MemoryCredentialStore::remove(std::string_view service, std::string_view account) {
  std::lock_guard lock(mu_);
  if (!available_) return fail(platform::credential_store_error());
  // Erasing by key does nothing when the key is absent, hence success.
  entries_.erase(Key(service, account));
  return {};
}

void MemoryCredentialStore::set_available(bool available) {
  std::lock_guard lock(mu_);
  available_ = available;
}

std::optional<std::string> MemoryCredentialStore::peek(std::string_view service,
                                                       std::string_view account) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(Key(service, account));
  if (it == entries_.end()) return std::nullopt;
  // Copied into a string of its own, so the result stays valid after the lock is released.
  return std::string(it->second.view());
}

void MemoryCredentialStore::put(std::string_view service, std::string_view account,
                                std::string_view value) {
  std::lock_guard lock(mu_);
  entries_.insert_or_assign(Key(service, account), SecretString(value));
}

std::size_t MemoryCredentialStore::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace tesmora::testing
