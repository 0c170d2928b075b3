// Matchers for results of credential-store reads and the store's error.
#pragma once

#include <gmock/gmock.h>

#include "core/error.hpp"

namespace tesmora::testing {

// The credential-store error, spelled out so a changed text fails the tests.
inline Error expected_credential_store_error() {
  return Error::make("credential_store",
                     "Unlock your operating system credential store and try again. Your password was not "
                     "saved to a file.");
}

}  // namespace tesmora::testing

// A Result<std::optional<SecretString>> that succeeded with nothing stored.
MATCHER(IsNone, "is none") { return arg.has_value() && !arg->has_value(); }

// A Result<std::optional<SecretString>> holding exactly `bytes`.
MATCHER_P(HoldsBytes, bytes, "holds the expected bytes") {
  return arg.has_value() && arg->has_value() && (*arg)->view() == bytes;
}

// A result that failed with exactly the credential-store error.
MATCHER(FailsWithStoreError, "fails with the credential-store error") {
  return !arg.has_value() && arg.error() == ::tesmora::testing::expected_credential_store_error();
}
