// GoogleTest matchers for Result<T>.
#pragma once

#include <gmock/gmock.h>

// The result failed with exactly this error code.
MATCHER_P(FailsWith, code, "fails with " + ::testing::PrintToString(std::string(code))) {
  if (arg.has_value()) {
    *result_listener << "which succeeded";
    return false;
  }
  *result_listener << "which failed with " << arg.error().code << " (" << arg.error().message << ")";
  return arg.error().code == code;
}

// The result failed with exactly this error code and message.
MATCHER_P2(FailsAs, code, message, "fails with " + std::string(code) + " \"" + std::string(message) + "\"") {
  if (arg.has_value()) {
    *result_listener << "which succeeded";
    return false;
  }
  *result_listener << "which failed with " << arg.error().code << " \"" << arg.error().message << "\"";
  return arg.error().code == code && arg.error().message == message;
}

// The result succeeded.
MATCHER(Succeeds, "succeeds") {
  if (!arg.has_value()) {
    *result_listener << "which failed with " << arg.error().code << " (" << arg.error().message << ")";
    return false;
  }
  return true;
}
