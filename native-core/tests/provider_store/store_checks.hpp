// Checks shared by the store's tests: a matcher for Result<T> values and the
// receipts the store wrote.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "support/matchers.hpp"
#include "support/temp_dir.hpp"

namespace tesmora::workspace::provider_store {

// The actions of the receipts written below `data_dir` so far, sorted.
inline std::vector<std::string> receipt_actions(const std::filesystem::path& data_dir) {
  std::vector<std::string> actions;
  for (const auto& entry : std::filesystem::directory_iterator(data_dir / "provider-store")) {
    if (!entry.path().filename().string().starts_with("receipt-")) continue;
    actions.push_back(nlohmann::json::parse(tesmora::testing::read_file(entry.path())).at("action"));
  }
  std::sort(actions.begin(), actions.end());
  return actions;
}

}  // namespace tesmora::workspace::provider_store
