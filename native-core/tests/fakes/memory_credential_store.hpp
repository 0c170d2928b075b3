// A credential store kept in memory, for the tests of code that keeps its
// secrets through platform::CredentialStore. It behaves like the real store:
// a missing entry loads as none, removing a missing entry succeeds, values
// are any bytes. While unavailable (set_available(false)) every operation
// fails with credential_store_error() and changes nothing, as a locked or
// missing Secret Service does.
//
// Thread-safe: one mutex guards the entries.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/credential_store.hpp"

namespace tesmora::testing {

class MemoryCredentialStore final : public platform::CredentialStore {
 public:
  [[nodiscard]] Result<std::optional<SecretString>> load(std::string_view service,
                                                         std::string_view account) override;
  [[nodiscard]] Result<void> save(std::string_view service, std::string_view account,
                                  std::string_view value) override;
  [[nodiscard]] Result<void> remove(std::string_view service, std::string_view account) override;

  void set_available(bool available);

  // What is stored under (service, account), read past availability: for a
  // test's assertions and fixtures.
  std::optional<std::string> peek(std::string_view service, std::string_view account) const;
  // Stores a value past availability and size rules: a fixture step.
  void put(std::string_view service, std::string_view account, std::string_view value);
  // The number of entries stored.
  std::size_t size() const;

 private:
  using Key = std::pair<std::string, std::string>;
  mutable std::mutex mu_;  // guards the members below
  std::map<Key, SecretString> entries_;
  bool available_ = true;
};

}  // namespace tesmora::testing
