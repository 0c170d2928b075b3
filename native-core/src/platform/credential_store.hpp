// Small secrets kept by the desktop's credential store under a pair
// (service, account). Values are binary: any bytes, NUL bytes included.
//
// The real store talks to the Secret Service (see make_secret_service_store).
// There is no file fallback of any kind: when the credential store cannot be
// used, every operation fails with credential_store_error() and nothing is
// written anywhere else.
//
// Thread rule: an implementation holds no state shared between operations
// beyond what it was built with, so any thread may call any operation. The
// credential store itself orders operations on the same entry.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/credential_store_errors.hpp"
#include "core/secret.hpp"

namespace tesmora::platform {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The value stored under (service, account); empty when there is none.
  // Error: credential_store_error() when the store is missing, locked or
  // fails.
  [[nodiscard]] virtual Result<std::optional<SecretString>> load(std::string_view service,
                                                                 std::string_view account) = 0;

  // Stores `value` under (service, account), replacing any earlier value.
  // Error: credential_store_error(); the earlier value is then unchanged.
  [[nodiscard]] virtual Result<void> save(std::string_view service, std::string_view account,
                                          std::string_view value) = 0;

  // Removes the value under (service, account). Removing an entry that does
  // not exist succeeds. Error: credential_store_error().
  [[nodiscard]] virtual Result<void> remove(std::string_view service, std::string_view account) = 0;
};

// The credential store of the desktop session: the Secret Service (for
// example gnome-keyring) on the session bus of this process's environment.
//
// Items are written to the collection behind the "default" alias and only
// while it is unlocked. A missing bus, a missing Secret Service, a missing
// default collection or a locked one fails at once with the error: the store
// never asks the Secret Service to unlock anything, so no password prompt is
// ever shown and no operation waits for a user. An operation that still gets
// no answer is abandoned after kCredentialStoreTimeout.
inline constexpr std::chrono::seconds kCredentialStoreTimeout{10};
[[nodiscard]] std::shared_ptr<CredentialStore> make_secret_service_store();

}  // namespace tesmora::platform
