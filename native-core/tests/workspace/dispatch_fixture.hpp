// A whole workspace opened on a temporary folder, for tests that go through
// the request dispatcher as the page does.
#pragma once

#include <memory>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/matchers.hpp"
#include "support/temp_dir.hpp"
#include "workspace/dispatcher.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace::testing {

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Workspace::open(dir_.path() / "ws");
    ASSERT_THAT(opened, Succeeds());
    ws_ = *opened;
  }
  Result<nlohmann::json> dispatch(std::string_view path, RequestData data = std::nullopt) {
    return workspace_dispatch(ws_, path, data);
  }

  tesmora::testing::TempDir dir_;
  std::shared_ptr<Workspace> ws_;
};

}  // namespace tesmora::workspace::testing
