// A workspace with its sync room, reached through the request dispatcher as
// the page reaches it, and POHODA packs built in memory: POHODA itself is
// the previews it would give for its XML files.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/local_files.hpp"
#include "support/matchers.hpp"
#include "support/temp_dir.hpp"
#include "workspace/dispatcher.hpp"
#include "workspace/pohoda/pohoda_preview.hpp"
#include "workspace/store/store.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_fixture.hpp"

namespace tesmora::workspace::testing {

// A request pack `batch_id` of `count` invoices: item ids "1".."count",
// numbers "FV-<id>".
inline PohodaPreview request_preview(std::string_view batch_id, int count, std::string_view ico = "12345678") {
  PohodaPreview preview;
  preview.kind = PohodaPackKind::request;
  preview.batch_id = std::string(batch_id);
  preview.company_ico = std::string(ico);
  for (int i = 1; i <= count; ++i) {
    PohodaPreviewItem item;
    item.id = std::to_string(i);
    item.document = "FV-" + item.id;
    item.status = "preview";
    item.date = "2026-01-15";
    preview.items.push_back(std::move(item));
  }
  return preview;
}

// A response pack to `batch_id` answering each id with "ok" unless
// `statuses` names another status for it (by position).
inline PohodaPreview response_preview(std::string_view batch_id, const std::vector<std::string>& ids,
                                      std::string_view ico = "12345678",
                                      const std::vector<std::string>& statuses = {}) {
  PohodaPreview preview;
  preview.kind = PohodaPackKind::response;
  preview.batch_id = std::string(batch_id);
  preview.company_ico = std::string(ico);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    PohodaPreviewItem item;
    item.id = ids[i];
    item.document = ids[i];
    item.status = i < statuses.size() ? statuses[i] : "ok";
    item.message = item.status == "ok" ? "" : "Chyba " + ids[i];
    preview.items.push_back(std::move(item));
  }
  return preview;
}

// "1".."count".
inline std::vector<std::string> ids_up_to(int count) {
  std::vector<std::string> ids;
  for (int i = 1; i <= count; ++i) ids.push_back(std::to_string(i));
  return ids;
}

// Sets the last write of `path` (itself, not a link's target) to `when`
// with utimensat, to the nanosecond: no test waits for a file to settle.
inline void set_modified(const std::filesystem::path& path, std::chrono::system_clock::time_point when) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  const timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// The last write of `path` set to `age` before now.
inline void set_age(const std::filesystem::path& path, std::chrono::system_clock::duration age) {
  set_modified(path, std::chrono::system_clock::now() - age);
}

class PohodaLocalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Workspace::open(dir_.path() / "ws");
    ASSERT_THAT(opened, Succeeds());
    ws_ = *opened;
    auto room = dispatch("tavrimeno/setup");
    ASSERT_THAT(room, Succeeds());
    room_ = (*room)["room_id"].get<std::string>();
  }

  Result<nlohmann::json> dispatch(std::string_view path, RequestData data = std::nullopt) {
    return workspace_dispatch(ws_, path, data);
  }
  Result<nlohmann::json> configure(nlohmann::json data) { return dispatch("tavrimeno/pohoda/local/configure", std::move(data)); }

  // Configures the default folder with a confirmed context; answers its root.
  std::filesystem::path configure_default() {
    auto state = configure(nlohmann::json{{"use_default", true}, {"company_ico", "12345678"}, {"accounting_year", 2026}});
    EXPECT_THAT(state, Succeeds());
    return state ? std::filesystem::path((*state)["root"].get<std::string>()) : std::filesystem::path();
  }

  std::int64_t count(std::string_view sql) { return scalar(ws_->store(), sql); }
  std::string text(std::string_view sql) {
    auto lock = ws_->store().lock();
    if (!lock) throw std::runtime_error("store locked");
    auto row = sqlite::query_row(lock->connection(), sql);
    if (!row || !*row) throw std::runtime_error("fixture query failed");
    return (*row)->text(0).value();
  }

  tesmora::testing::TempDir dir_;
  std::shared_ptr<Workspace> ws_;
  std::string room_;
};

}  // namespace tesmora::workspace::testing
