// A gMock credential store: for tests that must show which calls reach the
// store, or that none does (StrictMock fails on any call not expected).
#pragma once

#include <gmock/gmock.h>

#include "platform/credential_store.hpp"

namespace tesmora::testing {

class MockCredentialStore : public platform::CredentialStore {
 public:
  MOCK_METHOD((Result<std::optional<SecretString>>), load, (std::string_view, std::string_view), (override));
  MOCK_METHOD((Result<void>), save, (std::string_view, std::string_view, std::string_view), (override));
  MOCK_METHOD((Result<void>), remove, (std::string_view, std::string_view), (override));
};

}  // namespace tesmora::testing
