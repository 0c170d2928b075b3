// A signed-in connection to the fake service, an open sync store of its
// account and import and export folders, for the tests of previews, runs and
// the transfer pass.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "tavrimeno/service_fixture.hpp"
#include "tavrimeno/sync_local_files.hpp"
#include "tavrimeno/sync_store.hpp"
#include "tavrimeno/sync_workflow_check.hpp"

namespace tesmora::tavrimeno {

inline constexpr const char* kCompanyId = tesmora::testing::TavrimenoFake::SyncData::kCompanyId;

class SyncRunTest : public ServiceTest {
 protected:
  void SetUp() override {
    sign_in_with_code(*connection_);
    root_ = std::filesystem::canonical(dir_.path());
    std::filesystem::create_directory(root_ / "in");
    std::filesystem::create_directory(root_ / "out");
    auto account = signed_in_account_context(*connection_);
    ASSERT_TRUE(account.has_value());
    auto store = open_sync_store(root_ / "base", *account);
    ASSERT_TRUE(store.has_value());
    store_.emplace(std::move(*store));
  }

  // A valid workflow of the fake's company: imports from in/ with the
  // importer the fake has ready, exports (xml) into out/.
  Workflow workflow(bool imports = true, bool exports = true) const {
    Workflow w;
    w.name = "Client A";
    w.company_id = kCompanyId;
    w.accounting_year = 2026;
    w.import_enabled = imports;
    w.export_enabled = exports;
    w.import_folder = (root_ / "in").string();
    w.export_folder = (root_ / "out").string();
    w.importer = "money-s3-xml";
    w.export_formats = {"xml"};
    w.arrival_status = "draft";
    w.from_date = "2026-01-01";
    w.interval_minutes = 5;
    return w;
  }

  // Saves `w` through the service checks and answers the stored copy; the
  // fake's log is cleared afterwards.
  Workflow save(const Workflow& w) {
    auto state = save_workflow(w, *store_, *connection_);
    EXPECT_TRUE(state.has_value());
    fake_.clear_log();
    return state ? state->workflows.back() : Workflow{};
  }

  // A source file in in/ that changed a minute ago (so the scan offers it).
  void add_source(const std::string& name, const std::string& content) {
    const auto path = root_ / "in" / name;
    tesmora::testing::write_file(path, content);
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
  }

  // Documents of the fake's company, ids ...0001, ...0002 and so on.
  static std::string document_id(int n) {
    char id[37];
    std::snprintf(id, sizeof id, "aaaaaaaa-bbbb-4ccc-8ddd-%012d", n);
    return id;
  }
  void set_documents(const std::vector<std::string>& documents) {
    fake_.configure_sync([&](auto& sync) { sync.documents[kCompanyId] = documents; });
  }

  std::string sync_json() const { return tesmora::testing::read_file(store_->folder() / "sync.json"); }
  std::vector<std::string> payload_names() const { return tesmora::testing::list_names(store_->folder() / "payloads"); }

  // The company's path below the API base, for set_answer().
  static std::string company_path(const std::string& rest) { return std::string("/companies/") + kCompanyId + rest; }

  tesmora::testing::TempDir dir_;
  std::filesystem::path root_;
  std::optional<SyncStore> store_;
};

}  // namespace tesmora::tavrimeno
