/*
 * Exercises the checks a sync workflow passes before it is stored and again before it runs. Pure
 * rules come first: field limits, dates, folder overlap and canonical paths, tested without a
 * service. The fixture then signs in to the fake service, opens a store in a temporary directory
 * and pushes workflows through save_workflow, which consults the company list and importer
 * readiness before it writes. Refusals go through one helper that compares the stored file and the
 * in-memory state with what they were beforehand. The last test repeats the access and folder
 * checks on a workflow that is already stored.
 */
#include "tavrimeno/sync_workflow_check.hpp"

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "tavrimeno/service_fixture.hpp"
#include "tavrimeno/sync_fixtures.hpp"

namespace tesmora::tavrimeno {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using tesmora::testing::read_file;
using tesmora::testing::TempDir;
using tesmora::testing::write_file;

// The fake's default company list contains this id, so a workflow has to carry it to get past the
// company check in save_workflow.
constexpr const char* kCompanyId = tesmora::testing::TavrimenoFake::SyncData::kCompanyId;

// kRequiredWorkflowMembers holds JSON members without the enclosing braces. It must parse as a
// complete workflow by itself, because the result is dereferenced here directly and a missing
// member would break the tests built on it.
Workflow base_workflow() {
  auto workflow = read_workflow_json("{" + testing::kRequiredWorkflowMembers + "}");
  return *workflow;
}

TEST(WorkflowFields, RuleTable) {
  using Change = std::function<void(Workflow&)>;
  struct Case {
    const char* why;
    Change change;
    bool valid;
  };
  // The name limit counts bytes, not letters: 60 letters of two bytes make exactly 120 bytes and
  // pass, while one more makes 122 and fails.
  const std::string two_byte_letters = [] {
    std::string text;
    for (int i = 0; i < 60; ++i) text += "\xc5\xbe";  // ž
    return text;
  }();
  // Each case changes a valid base workflow that has imports on and exports off. That is why
  // clearing import_enabled alone turns both directions off, and why setting automatic_export
  // alone asks for automatic export without exports. Numeric limits are tested on both sides: 2000
  // and 2200 pass as years, 1999 and 2201 do not; intervals run from 1 to 1440 minutes.
  const Case cases[] = {
      {"the base", [](Workflow&) {}, true},
      {"upper-case company id", [](Workflow& w) { w.company_id = "0F8FAD5B-D9CB-469F-A165-70867728950E"; }, true},
      {"company id without dashes", [](Workflow& w) { w.company_id = "0f8fad5bd9cb469fa16570867728950e"; }, false},
      {"name of 120 bytes", [](Workflow& w) { w.name = std::string(120, 'n'); }, true},
      {"name of 121 bytes", [](Workflow& w) { w.name = std::string(121, 'n'); }, false},
      {"60 two-byte letters", [&](Workflow& w) { w.name = two_byte_letters; }, true},
      {"61 two-byte letters", [&](Workflow& w) { w.name = two_byte_letters + "\xc5\xbe"; }, false},
      {"blank name", [](Workflow& w) { w.name = " \t\xe2\x80\x83 "; }, false},
      {"query of 200 bytes", [](Workflow& w) { w.query = std::string(200, 'q'); }, true},
      {"query of 201 bytes", [](Workflow& w) { w.query = std::string(201, 'q'); }, false},
      {"year 2000", [](Workflow& w) { w.accounting_year = 2000; }, true},
      {"year 2200", [](Workflow& w) { w.accounting_year = 2200; }, true},
      {"year 1999", [](Workflow& w) { w.accounting_year = 1999; }, false},
      {"year 2201", [](Workflow& w) { w.accounting_year = 2201; }, false},
      {"interval 1", [](Workflow& w) { w.interval_minutes = 1; }, true},
      {"interval 1440", [](Workflow& w) { w.interval_minutes = 1440; }, true},
      {"interval 0", [](Workflow& w) { w.interval_minutes = 0; }, false},
      {"interval 1441", [](Workflow& w) { w.interval_minutes = 1441; }, false},
      {"both directions off", [](Workflow& w) { w.import_enabled = false; }, false},
      {"export only with automatic import",
       [](Workflow& w) {
         // Exports are on here, so at least one direction is active; what makes the workflow
         // invalid is automatic import without imports enabled.
         w.import_enabled = false;
         w.export_enabled = true;
         w.automatic_import = true;
       },
       false},
      {"import only with automatic export", [](Workflow& w) { w.automatic_export = true; }, false},
      {"import with automatic import", [](Workflow& w) { w.automatic_import = true; }, true},
      {"arrival pending_approval", [](Workflow& w) { w.arrival_status = "pending_approval"; }, true},
      {"arrival other", [](Workflow& w) { w.arrival_status = "approved"; }, false},
      {"all directions", [](Workflow& w) { w.direction = ""; }, true},
      {"capitalised direction", [](Workflow& w) { w.direction = "Received"; }, false},
      {"exports off, no formats and no folder",
       [](Workflow& w) {
         // While exports are off, their formats and folder are not checked, so even an empty list
         // and a folder consisting of one control byte pass.
         w.export_formats.clear();
         w.export_folder = "\x01";
       },
       true},
      {"exports with repeated formats",
       [](Workflow& w) {
         w.export_enabled = true;
         // A repeated format is accepted by the field check, and the order of the list does not
         // matter to it.
         w.export_formats = {"xml", "pdf", "csv", "xml"};
       },
       true},
      {"exports without formats",
       [](Workflow& w) {
         w.export_enabled = true;
         w.export_formats.clear();
       },
       false},
      {"exports in capitals",
       [](Workflow& w) {
         w.export_enabled = true;
         // Format names are compared case-sensitively, like the direction "Received" above.
         w.export_formats = {"XML"};
       },
       false},
      {"to date equal to from date", [](Workflow& w) { w.to_date = w.from_date; }, true},
      {"to date a day earlier",
       [](Workflow& w) {
         // February 2026 has 28 days, so these dates are one day apart. Crossing a month boundary
         // shows that the whole date is compared: the day number 28 is larger than 01, yet the
         // range is refused.
         w.from_date = "2026-03-01";
         w.to_date = "2026-02-28";
       },
       false},
      {"no to date", [](Workflow& w) { w.to_date = ""; }, true},
      {"bad from date", [](Workflow& w) { w.from_date = "2023-02-29"; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Starts from a fresh copy so that one case's change cannot carry over into the next.
    Workflow w = base_workflow();
    c.change(w);
    if (c.valid) {
      EXPECT_THAT(validate_workflow_fields(w), Succeeds());
    } else {
      // Field errors share one code and one message, whichever field is wrong. The result is kept
      // so that its message can be read once the failure is confirmed.
      auto checked = validate_workflow_fields(w);
      ASSERT_THAT(checked, FailsWith("sync_invalid"));
      EXPECT_EQ(checked.error().message,
                "Check the client, folders, formats, dates and schedule before saving this workflow.");
    }
  }
}

TEST(WorkflowFields, SyncDates) {
  // A date needs ten characters, a year from 2000 to 2200 and a day that exists: 2000 is a leap
  // year, 2100 is not. A leading plus sign counts towards the ten, so "+2026-1-05" and
  // "2026-+1-+5" pass while the eight characters of "2026-1-5" do not. Minus signs inside a part
  // are refused even at the right length.
  const std::pair<const char*, bool> cases[] = {
      {"2024-02-29", true}, {"2000-02-29", true},  {"2023-02-29", false}, {"2100-02-29", false},
      {"2026-04-30", true}, {"2026-04-31", false}, {"2026-12-31", true},  {"2026-13-01", false},
      {"2026-00-10", false}, {"2026-01-00", false}, {"1999-12-31", false}, {"2200-12-31", true},
      {"2201-01-01", false}, {"+2026-1-05", true}, {"2026-+1-+5", true},  {"2026-1-5", false},
      {"2026-01-001", false}, {"2026/01/01", false}, {"2026-01-0a", false}, {"2026--1-01", false},
      {"+-2026-1-5", false}, {"2026-01-01-", false}, {"", false},
  };
  for (const auto& [text, valid] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(is_valid_sync_date(text), valid);
  }
}

TEST(WorkflowFolders, OverlapComparesWholeComponents) {
  // Two folders overlap when they are equal or one contains the other, whichever is given first.
  // Sync and Sync2 share leading text but are different components, so a plain prefix comparison
  // would give the wrong answer. A trailing slash makes no difference, and the root contains
  // /data.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"/data/Sync", "/data/Sync", true},      {"/data/Sync", "/data/Sync/in", true},
      {"/data/Sync/in", "/data/Sync", true},   {"/data/Sync", "/data/Sync2", false},
      {"/data/Invoices", "/data/Invoices2", false}, {"/data/Sync/", "/data/Sync", true},
      {"/data/a", "/data/b", false},           {"/", "/data", true},
  };
  for (const auto& [a, b, overlap] : cases) {
    SCOPED_TRACE(std::string(a) + " " + b);
    EXPECT_EQ(folders_overlap(a, b), overlap);
  }
}

TEST(WorkflowFolders, CanonicalFormResolvesLinksAndRelativeParts) {
  TempDir dir;
  // The temporary directory may itself be reached through a link. Resolving it first lets the
  // expected paths below be compared as plain text.
  const fs::path real = fs::canonical(dir.path());
  fs::create_directories(real / "in" / "sub");
  fs::create_directory_symlink(real / "in", real / "link");
  write_file(real / "file", "x");
  EXPECT_EQ(*canonical_folder((real / "link").string()), (real / "in").string());
  // Going into "sub" and back out again must give the same text as naming "in" directly, since
  // stored folders are compared in this form.
  EXPECT_EQ(*canonical_folder((real / "in" / "sub" / ".." / ".").string()), (real / "in").string());
  // Something that exists but is not a folder is invalid input, whereas a path that cannot be
  // resolved is an access problem. The two cases keep separate codes.
  EXPECT_THAT(canonical_folder((real / "file").string()), FailsWith("sync_invalid"));
  EXPECT_THAT(canonical_folder((real / "missing").string()), FailsWith("sync_folder_access"));
  EXPECT_THAT(canonical_folder(""), FailsWith("sync_folder_access"));
  // The explicit length of 2 keeps the zero byte in the string. Without it the text would end
  // there and leave the existing folder "in", which would succeed.
  EXPECT_THAT(canonical_folder(std::string((real / "in").string()) + std::string("\0x", 2)),
              FailsWith("sync_folder_access"));
}

// A signed-in connection to the fake and an open store of its account, with
// folders to point workflows at.
class SaveWorkflowTest : public ServiceTest {
 protected:
  // The order matters: the account context needs the signed-in connection, and the store is opened
  // for that account. The log is cleared last so that a test sees just the requests it caused
  // itself.
  void SetUp() override {
    sign_in_with_code(*connection_);
    root_ = fs::canonical(dir_.path());
    // Invoices and Invoices2 are siblings whose names share a prefix, which FolderRules uses to
    // show that such neighbours do not overlap.
    for (const char* name : {"in", "out", "other-in", "other-out", "Invoices", "Invoices2"}) {
      fs::create_directory(root_ / name);
    }
    auto account = signed_in_account_context(*connection_);
    ASSERT_THAT(account, Succeeds());
    auto store = open_sync_store(root_ / "base", *account);
    ASSERT_THAT(store, Succeeds());
    store_.emplace(std::move(*store));
    fake_.clear_log();
  }

  // An import workflow of the fake's company reading `in`.
  Workflow import_workflow(const std::string& in = "in") {
    // The result is ready to be saved: imports on, exports off, and the folder given as a path
    // below root_. An empty `in` stands for root_ itself, which contains the other folders.
    Workflow w = base_workflow();
    w.company_id = kCompanyId;
    w.import_folder = (root_ / in).string();
    w.export_folder = "";
    return w;
  }

  // Takes the workflow by value, so the caller's own copy keeps its export settings.
  Workflow with_export(Workflow w, const std::string& out) {
    w.export_enabled = true;
    w.export_folder = (root_ / out).string();
    return w;
  }

  std::string sync_json() { return read_file(store_->folder() / "sync.json"); }

  // Saves `w` and expects `code`, with the store's file and state unchanged.
  void expect_refused(const Workflow& w, const char* code, const char* message = nullptr) {
    // File and state are compared with their own earlier values, not with one another.
    // CompanyRoleAndImporterChecks depends on this, because it empties the state in memory while
    // sync.json still holds an earlier save.
    const std::string before = sync_json();
    const std::string state_before = sync_state_to_json(store_->state);
    auto saved = save_workflow(w, *store_, *connection_);
    // A failed ASSERT leaves this helper but not the calling test, so the caller goes on to its
    // next step.
    ASSERT_THAT(saved, FailsWith(code));
    if (message) {
      EXPECT_EQ(saved.error().message, message);
    }
    EXPECT_EQ(sync_json(), before);
    EXPECT_EQ(sync_state_to_json(store_->state), state_before);
  }

  TempDir dir_;
  // Holds the canonical path, so folders built from it can be compared directly with what
  // save_workflow stores.
  fs::path root_;
  // Optional because a store can be opened only once SetUp has the signed-in account; tests may
  // dereference it after SetUp has succeeded.
  std::optional<SyncStore> store_;
};

TEST_F(SaveWorkflowTest, NewWorkflowIsCompletedAndStored) {
  Workflow w = import_workflow();
  // The detour through ".." must disappear on saving. The values set below belong to the service
  // side of a workflow, and a new one must not keep them: revision 9 becomes 1, the last run
  // becomes 0 and the old error is dropped.
  w.import_folder = (root_ / "in" / ".." / "in").string();
  w.last_error = "old";
  w.last_run_at = 55;
  w.revision = 9;
  auto saved = save_workflow(w, *store_, *connection_);
  ASSERT_THAT(saved, Succeeds());
  ASSERT_EQ(saved->workflows.size(), 1u);
  const Workflow& stored = saved->workflows[0];
  EXPECT_EQ(stored.id.size(), 64u);
  EXPECT_EQ(stored.revision, 1u);
  EXPECT_EQ(stored.company_name, "Client A");
  EXPECT_EQ(stored.import_folder, (root_ / "in").string());
  EXPECT_FALSE(stored.last_error.has_value());
  EXPECT_EQ(stored.last_run_at, 0u);
  // The returned state and the file must match byte for byte, so a caller can go on with the
  // result without reading the file again.
  EXPECT_EQ(sync_json(), sync_state_to_json(*saved));
  // The company is looked up before its formats, with one request for each. ElementsAre also fails
  // on an extra or repeated request.
  EXPECT_THAT(fake_.call_lines(), ElementsAre("GET /workspaces/w-7/companies",
                                              std::string("GET /companies/") + kCompanyId + "/sync/formats"));
}

TEST_F(SaveWorkflowTest, CompanyRoleAndImporterChecks) {
  const std::string other = R"({"id":"11111111-2222-3333-4444-555555555555","is_active":true,"role":"admin"})";
  struct Case {
    const char* why;
    std::string companies;
    std::string readiness;  // "" keeps the fake's ready 3 of 3
    bool exports_only;
    const char* code;  // nullptr: saved
    const char* message;
    const char* company_name;
  };
  const std::string id = kCompanyId;
  // An active entry counts even after an inactive one with the same id, and a missing name becomes
  // "Client". The role matters for imports, so a viewer may still save an export-only workflow. An
  // importer is ready when both counts are integers, equal and above zero: 4 of 4 passes, 0 of 0
  // and 3.0 of 3 do not.
  const Case cases[] = {
      {"inactive, then active: the active one counts",
       R"([{"id":")" + id + R"(","name":"Old","is_active":false,"role":"admin"},{"id":")" + id +
           R"(","name":"New","is_active":true,"role":"admin"}])",
       "", false, nullptr, nullptr, "New"},
      {"no name", R"([{"id":")" + id + R"(","is_active":true,"role":"admin"}])", "", false, nullptr, nullptr,
       "Client"},
      {"only inactive", R"([{"id":")" + id + R"(","is_active":false,"role":"admin"}])", "", false,
       "sync_client_access", "Select an active client you are authorised to access.", nullptr},
      {"not listed", "[" + other + "]", "", false, "sync_client_access", nullptr, nullptr},
      {"is_active as a text", R"([{"id":")" + id + R"(","is_active":"true","role":"admin"}])", "", false,
       "sync_client_access", nullptr, nullptr},
      {"viewer imports", R"([{"id":")" + id + R"(","is_active":true,"role":"viewer"}])", "", false, "forbidden",
       "An accountant or administrator role is required for imports.", nullptr},
      {"viewer exports only", R"([{"id":")" + id + R"(","is_active":true,"role":"viewer"}])", "", true, nullptr,
       nullptr, "Client"},
      {"importer 2 of 3", "", R"({"ready":2,"total":3})", false, "sync_format_unavailable",
       "The chosen importer is not ready for this client. Configure it in Tavrimeno first.", nullptr},
      {"importer 0 of 0", "", R"({"ready":0,"total":0})", false, "sync_format_unavailable", nullptr, nullptr},
      {"importer 3.0 of 3", "", R"({"ready":3.0,"total":3})", false, "sync_format_unavailable", nullptr, nullptr},
      {"importer 3 of 3.0", "", R"({"ready":3,"total":3.0})", false, "sync_format_unavailable", nullptr, nullptr},
      {"importer 4 of 4", "", R"({"ready":4,"total":4})", false, nullptr, nullptr, "Client A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    fake_.configure_sync([&](auto& sync) {
      // Goes back to the fake's defaults first, so an override from the previous case does not
      // stay in force.
      sync = {};
      if (!c.companies.empty()) sync.companies = c.companies;
      if (!c.readiness.empty()) {
        // The readiness object is inserted as raw text, which keeps 3.0 written as a decimal
        // number in the answer.
        sync.formats[kCompanyId] = R"({"items":[{"id":"money-s3-xml","readiness":)" + c.readiness + "}]}";
      }
    });
    // Successful cases reuse the folder "in". Without an empty state the workflow saved by an
    // earlier case would cause an overlap instead of the result under test.
    store_->state = {};
    Workflow w = c.exports_only ? with_export(import_workflow(), "out") : import_workflow();
    // Exports were switched on by with_export beforehand, so one direction remains and the field
    // check still passes.
    if (c.exports_only) w.import_enabled = false;
    if (c.code) {
      expect_refused(w, c.code, c.message);
      continue;
    }
    auto saved = save_workflow(w, *store_, *connection_);
    ASSERT_THAT(saved, Succeeds());
    EXPECT_EQ(saved->workflows.back().company_name, c.company_name);
  }
}

TEST_F(SaveWorkflowTest, FolderRules) {
  // Stored: an import-and-export workflow that is paused, and one whose
  // export is switched off (its folder does not count).
  Workflow first = with_export(import_workflow("other-in"), "other-out");
  first.export_formats = {"xml"};
  ASSERT_THAT(save_workflow(first, *store_, *connection_), Succeeds());
  // Pausing must not release the folders: the first case below is refused because of this paused
  // workflow.
  ASSERT_THAT(set_workflow_paused(*store_, store_->state.workflows[0].id, true), Succeeds());
  Workflow second = import_workflow("Invoices");
  // The folder is filled in while exports stay off, so "out" is recorded but not claimed. The end
  // of the test relies on that.
  second.export_folder = (root_ / "out").string();
  ASSERT_THAT(save_workflow(second, *store_, *connection_), Succeeds());

  fs::create_directory(root_ / "other-out" / "nested");
  fs::create_directory_symlink(root_ / "Invoices", root_ / "link-to-invoices");
  // The two messages tell a clash with another stored workflow from a clash between the two
  // folders of one workflow.
  const std::string between = "Use separate non-overlapping folders for every client workflow.";
  const std::string within = "Import and export folders must be separate and must not contain each other.";
  struct Case {
    const char* why;
    Workflow workflow;
    const char* code;
    std::string message;
  };
  // The table holds paths as text; they are resolved when a case is saved. The link to Invoices
  // therefore counts as Invoices, and file.xml may be created after the table but before the loop.
  const Case cases[] = {
      {"import inside a paused workflow's export folder", import_workflow("other-out/nested"),
       "sync_folder_overlap", between},
      {"the same folder through a link", import_workflow("link-to-invoices"), "sync_folder_overlap", between},
      {"import above another's import", import_workflow(""), "sync_folder_overlap", between},
      {"own export inside own import", with_export(import_workflow("in"), "in"), "sync_folder_overlap", within},
      {"missing folder", import_workflow("missing"), "sync_folder_access", ""},
      {"a file for a folder", import_workflow("in/file.xml"), "sync_invalid", ""},
  };
  write_file(root_ / "in" / "file.xml", "x");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    expect_refused(c.workflow, c.code, c.message.empty() ? nullptr : c.message.c_str());
  }
  // Beside one another is fine, and a switched-off export folder is ignored.
  EXPECT_THAT(save_workflow(import_workflow("Invoices2"), *store_, *connection_), Succeeds());
  // "in" is still free because the refused saves above stored nothing, and "out" is named only by
  // the workflow whose exports are off.
  Workflow exports_into_unused = with_export(import_workflow("in"), "out");
  EXPECT_THAT(save_workflow(exports_into_unused, *store_, *connection_), Succeeds());
}

TEST_F(SaveWorkflowTest, EditRules) {
  auto first = save_workflow(import_workflow("in"), *store_, *connection_);
  ASSERT_THAT(first, Succeeds());
  // A second workflow is needed to see the order change: with one entry, first and last would be
  // the same place.
  ASSERT_THAT(save_workflow(import_workflow("Invoices"), *store_, *connection_), Succeeds());
  // This copy carries the stored id, which makes the saves below edits instead of new workflows.
  Workflow edited = first->workflows[0];

  // Unchanged: revision + 1, moved to the end.
  auto again = save_workflow(edited, *store_, *connection_);
  ASSERT_THAT(again, Succeeds());
  ASSERT_EQ(again->workflows.size(), 2u);
  EXPECT_EQ(again->workflows[1].id, edited.id);
  EXPECT_EQ(again->workflows[1].revision, 2u);
  // Continues from the stored copy at revision 2. The refused saves below must not count, so the
  // final successful one ends at 3.
  edited = again->workflows[1];

  Workflow unknown = edited;
  // An id that is not in the store is refused and does not create a workflow under that id.
  unknown.id = "no-such-workflow";
  unknown.import_folder = (root_ / "Invoices2").string();  // clear of the stored folders
  expect_refused(unknown, "sync_invalid");
  Workflow other_year = edited;
  other_year.accounting_year = 2027;
  expect_refused(other_year, "sync_scope_immutable",
                 "Create a new workflow to change its client or accounting year.");

  // In these states a transfer is unfinished or its outcome is open, so even an unchanged workflow
  // cannot be saved again.
  for (const char* status : {"retry", "queued", "transferring", "outcome_unknown", "waiting_for_server"}) {
    SCOPED_TRACE(status);
    Transfer pending = new_transfer(edited, "import", "a.xml", "money-s3-xml", "fp");
    pending.status = status;
    pending.configuration_revision = 1;  // an older revision still counts
    // Replaces the list, so the status being tested is the one thing that can block the save.
    store_->state.transfers = {pending};
    expect_refused(edited, "sync_pending", "Finish or review pending transfers before changing this workflow.");
  }
  Transfer finished = new_transfer(edited, "import", "a.xml", "money-s3-xml", "fp");
  // A transfer in this state has stopped and no longer blocks an edit.
  finished.status = "needs_attention";
  store_->state.transfers = {finished};
  auto saved = save_workflow(edited, *store_, *connection_);
  ASSERT_THAT(saved, Succeeds());
  EXPECT_EQ(saved->workflows.back().revision, 3u);
}

TEST_F(SaveWorkflowTest, FailedWriteKeepsStateAndFile) {
  ASSERT_THAT(save_workflow(import_workflow("in"), *store_, *connection_), Succeeds());
  // A state whose text is over the size cap makes every save fail.
  Transfer huge = new_transfer(store_->state.workflows[0], "export", "d", "xml", "fp");
  huge.status = "saved_locally";
  // The detail alone fills the cap, and the JSON around it takes the text over.
  huge.detail.assign(kMaxSyncJsonBytes, 'x');
  store_->state.transfers.push_back(huge);
  // "Invoices" is clear of the stored folder, so the workflow passes its checks and fails at the
  // write. The new workflow must then be absent from memory as well as from the file.
  expect_refused(import_workflow("Invoices"), "sync_storage");
}

TEST_F(SaveWorkflowTest, ClientAccessBeforeARun) {
  auto saved = save_workflow(with_export(import_workflow("in"), "out"), *store_, *connection_);
  ASSERT_THAT(saved, Succeeds());
  // Copied out so that the checks below keep comparing with the folders as they were when saved.
  const Workflow stored = saved->workflows[0];
  EXPECT_THAT(check_client_access(*connection_, stored), Succeeds());

  // The folder was replaced by a link to the same place: no longer the same.
  fs::rename(root_ / "out", root_ / "out-moved");
  // The path now resolves to "out-moved", which differs from the stored text although the contents
  // are the same.
  fs::create_directory_symlink(root_ / "out-moved", root_ / "out");
  EXPECT_THAT(check_client_access(*connection_, stored), FailsWith("sync_invalid"));
  // Removes just the link; the real folder stays under its other name and is moved back below.
  fs::remove(root_ / "out");
  EXPECT_THAT(check_client_access(*connection_, stored), FailsWith("sync_folder_access"));
  fs::rename(root_ / "out-moved", root_ / "out");
  EXPECT_THAT(check_client_access(*connection_, stored), Succeeds());

  const std::string id = kCompanyId;
  // Both refusals have their own wording here, different from the messages given on saving. The
  // stored workflow imports as well as exports, so the viewer role is not enough.
  const std::tuple<std::string, const char*, const char*> cases[] = {
      {R"([{"id":")" + id + R"(","is_active":false,"role":"admin"}])", "sync_client_access",
       "This client is inactive or your access was removed. Its transfers are paused."},
      {R"([{"id":")" + id + R"(","is_active":true,"role":"viewer"}])", "forbidden",
       "Your current client permissions do not allow these imports."},
  };
  for (const auto& [companies, code, message] : cases) {
    SCOPED_TRACE(companies);
    fake_.configure_sync([&](auto& sync) { sync.companies = companies; });
    auto checked = check_client_access(*connection_, stored);
    ASSERT_THAT(checked, FailsWith(code));
    EXPECT_EQ(checked.error().message, message);
  }
  // A server error must stay distinguishable from lost access, so it keeps its own code instead of
  // becoming sync_client_access.
  fake_.set_answer("GET", "/workspaces/w-7/companies", {.status = 500, .body = "{}"});
  EXPECT_THAT(check_client_access(*connection_, stored), FailsWith("server_error"));
}

}  // namespace
}  // namespace tesmora::tavrimeno
