/*
 * Decides whether a sync workflow may be stored or run, and stores it. The field rules need
 * neither disk nor network; the company and importer checks search listings fetched through the
 * connection, and the folder checks resolve paths on disk. Saving goes through fields, company and
 * role, importer, folders, overlaps and edit rules, and touches the store only after the last of
 * them has passed. A preview or run asks for the company listing first, then repeats the field
 * rules and compares each enabled folder with its stored canonical text.
 */
#include "tavrimeno/sync_workflow_check.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "core/text.hpp"
#include "json/members.hpp"
#include "tavrimeno/sync_errors.hpp"
#include "tavrimeno/sync_lifecycle.hpp"
#include "tavrimeno/sync_service.hpp"
#include "tavrimeno/sync_text.hpp"

namespace tesmora::tavrimeno {

namespace {

constexpr std::size_t kMaxNameBytes = 120;
constexpr std::size_t kMaxQueryBytes = 200;
constexpr std::uint32_t kFirstYear = 2000;
constexpr std::uint32_t kLastYear = 2200;
constexpr std::uint32_t kMaxIntervalMinutes = 1440;
constexpr std::string_view kDefaultCompanyName = "Client";

// An unsigned decimal number: digits, optionally after one "+".
std::optional<std::uint64_t> unsigned_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // An empty piece, as between the dashes of "2024--0101", or a lone "+" is no number, rather than
  // zero.
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // There is no overflow test because the caller passes pieces of a 10-byte text, whose digits
    // stay far below the 64-bit limit. For "29" the value goes 0, 2, 29.
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// Within the accepted years, 2000 and 2004 are leap years, while 2100 and 2200 are not: they
// divide by 100 but not by 400.
bool is_leap_year(std::uint64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must already be known to be 1 to 12, since it indexes the table directly;
// is_valid_sync_date tests that first.
std::uint64_t days_in_month(std::uint64_t year, std::uint64_t month) {
  static constexpr std::array<std::uint64_t, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap_year(year)) return 29;
  return kDays[month - 1];
}

// Gives a bare yes or no, so every broken rule ends up as the same sync_invalid and the caller
// cannot tell which one failed.
bool fields_hold(const Workflow& w) {
  if (!is_uuid_text(w.company_id)) return false;
  if (w.name.size() > kMaxNameBytes || trim_unicode_whitespace(w.name).empty()) return false;
  if (w.query.size() > kMaxQueryBytes) return false;
  if (w.accounting_year < kFirstYear || w.accounting_year > kLastYear) return false;
  if (w.interval_minutes < 1 || w.interval_minutes > kMaxIntervalMinutes) return false;
  if (!w.import_enabled && !w.export_enabled) return false;
  if (w.automatic_import && !w.import_enabled) return false;
  if (w.automatic_export && !w.export_enabled) return false;
  if (w.arrival_status != "pending_approval" && w.arrival_status != "draft") return false;
  if (w.direction != "sent" && w.direction != "issued" && w.direction != "received" && !w.direction.empty()) {
    return false;
  }
  if (w.export_enabled && (w.export_formats.empty() || find_unsupported_export_format(w.export_formats))) {
    return false;
  }
  if (!is_valid_sync_date(w.from_date)) return false;
  // The from_date has passed its own check by now, so two valid dates are compared. Equal dates
  // pass, which allows a range of one day; an empty to_date skips the comparison.
  if (!w.to_date.empty() && (!is_valid_sync_date(w.to_date) || w.to_date < w.from_date)) return false;
  return true;
}

// The path's components, empty ones (a trailing "/") left out.
std::vector<std::string> components_of(std::string_view text) {
  std::vector<std::string> parts;
  for (const auto& part : std::filesystem::path(text)) {
    if (!part.empty()) parts.push_back(part.string());
  }
  return parts;
}

// Comparing components makes "/data/Sync" and "/data/Sync/" the same folder, as both give "/",
// "data", "Sync".
bool same_folder(std::string_view a, std::string_view b) { return components_of(a) == components_of(b); }

// The first company record of the listing with this id that is active.
const nlohmann::json* find_active_company(const nlohmann::json& listing, std::string_view company_id) {
  // The result points into the listing, so the caller must keep the listing alive while using it;
  // both callers hold it in a local variable.
  const nlohmann::json* data = find_json_member(listing, "data");
  if (data == nullptr || !data->is_array()) return nullptr;
  for (const auto& record : *data) {
    const nlohmann::json* id = find_json_member(record, "id");
    if (id == nullptr || !id->is_string() || id->get_ref<const std::string&>() != company_id) continue;
    // An inactive record does not end the search: a later record with the same id can still match.
    if (member_is_true(record, "is_active")) return &record;
  }
  return nullptr;
}

// "accountant" and "admin" may import.
bool may_import(const nlohmann::json& company) {
  const auto role = company.find("role");
  // A missing role, or one that is not a text, counts as no permission.
  if (role == company.end() || !role->is_string()) return false;
  const auto& text = role->get_ref<const std::string&>();
  return text == "accountant" || text == "admin";
}

// A positive JSON integer (never a fraction such as 3.0).
std::optional<std::uint64_t> positive_integer(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    return n > 0 ? std::optional(n) : std::nullopt;
  }
  return std::nullopt;  // signed integers here are negative or zero, floats are fractions
}

// The importer is listed with every readiness step done: "ready" a
// positive integer and "total" the same integer.
bool importer_ready(const nlohmann::json& listing, std::string_view importer) {
  const nlohmann::json* items = find_json_member(listing, "items");
  if (items == nullptr || !items->is_array()) return false;
  for (const auto& record : *items) {
    const nlohmann::json* id = find_json_member(record, "id");
    if (id == nullptr || !id->is_string() || id->get_ref<const std::string&>() != importer) continue;
    const nlohmann::json* readiness = find_json_member(record, "readiness");
    // An incomplete record is passed over rather than failing the search, so another record with
    // the same id may still show the importer as ready.
    if (readiness == nullptr) continue;
    const nlohmann::json* ready = find_json_member(*readiness, "ready");
    const nlohmann::json* total = find_json_member(*readiness, "total");
    if (ready == nullptr || total == nullptr) continue;
    const auto ready_count = positive_integer(*ready);
    const auto total_count = positive_integer(*total);
    // Ready 4 of total 4 passes and 3 of 4 does not. 0 of 0 does not pass either, because
    // positive_integer gives nothing for zero.
    if (ready_count && total_count && *ready_count == *total_count) return true;
  }
  return false;
}

// The folders of `workflow` whose direction is on.
std::vector<std::string_view> enabled_folders(const Workflow& workflow) {
  // These are views into the workflow's own strings, so the workflow must outlive them and its
  // folders must not be reassigned meanwhile.
  std::vector<std::string_view> folders;
  if (workflow.import_enabled) folders.push_back(workflow.import_folder);
  if (workflow.export_enabled) folders.push_back(workflow.export_folder);
  return folders;
}

}  // namespace

ConnectResult<void> validate_workflow_fields(const Workflow& workflow) {
  if (!fields_hold(workflow)) return std::unexpected(errors::sync_invalid());
  return {};
}

bool is_valid_sync_date(std::string_view text) {
  if (text.size() != 10) return false;
  // Each piece lands in its slot as a number or as nothing, and the tests after the loop refuse
  // any empty slot. "2024-02-29" gives 2024, 2, 29 and passes as a leap day; "2023-02-29" fails
  // because that February has 28 days.
  std::array<std::optional<std::uint64_t>, 3> parts;
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dash = text.find('-', start);
    const std::string_view part = text.substr(start, dash == std::string_view::npos ? text.npos : dash - start);
    // A fourth piece is refused before it is stored, which keeps the write below inside the three
    // slots.
    if (count == parts.size()) return false;
    parts[count++] = unsigned_number(part);
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (count != 3 || !parts[0] || !parts[1] || !parts[2]) return false;
  const std::uint64_t year = *parts[0], month = *parts[1], day = *parts[2];
  // The month range has to be settled before days_in_month uses the month as an index.
  if (year < kFirstYear || year > kLastYear || month < 1 || month > 12) return false;
  return day >= 1 && day <= days_in_month(year, month);
}

ConnectResult<std::string> canonical_folder(std::string_view folder) {
  // A NUL byte would end the path early in the system call.
  if (folder.find('\0') != std::string_view::npos) return std::unexpected(errors::sync_folder_access());
  std::error_code error;
  // The error_code form reports a missing or unreachable path as a value instead of throwing. A
  // relative path is resolved against the process's current directory.
  const std::filesystem::path resolved = std::filesystem::canonical(std::filesystem::path(folder), error);
  if (error) return std::unexpected(errors::sync_folder_access());
  if (!std::filesystem::is_directory(resolved, error) || error) return std::unexpected(errors::sync_invalid());
  return to_utf8_lossy(resolved.native());
}

ConnectResult<void> check_stored_folder(std::string_view stored) {
  auto resolved = canonical_folder(stored);
  if (!resolved) return std::unexpected(resolved.error());
  if (!same_folder(*resolved, stored)) return std::unexpected(errors::sync_invalid());
  return {};
}

bool folders_overlap(std::string_view a, std::string_view b) {
  const auto first = components_of(a);
  const auto second = components_of(b);
  const std::size_t shared = std::min(first.size(), second.size());
  // Only the length of the shorter path is compared, so the test works whichever folder is the
  // outer one. "/data/Sync" and "/data/Sync/in" agree on three components and overlap;
  // "/data/Sync2" differs in the third.
  return std::equal(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(shared), second.begin());
}

bool path_within(std::string_view path, std::string_view folder) {
  const auto inner = components_of(path);
  const auto outer = components_of(folder);
  // The size test must come first: std::equal reads as many components from the inner path as the
  // outer one has, and would run past the end of a shorter path.
  return inner.size() >= outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

ConnectResult<void> check_client_access(TavrimenoConnection& connection, const Workflow& workflow) {
  auto denial = client_access_denial(connection, workflow);
  if (!denial) return std::unexpected(denial.error());
  // The first star reaches the optional denial, the second the error inside it; here both kinds of
  // failure become the same kind of error.
  if (*denial) return std::unexpected(**denial);
  return {};
}

ConnectResult<std::optional<ConnectError>> client_access_denial(TavrimenoConnection& connection,
                                                                const Workflow& workflow) {
  auto listing = list_companies(connection);
  if (!listing) return std::unexpected(listing.error());
  const nlohmann::json* company = find_active_company(*listing, workflow.company_id);
  // From here on a refusal is returned as the value, not as unexpected, so the caller can tell it
  // from a listing that could not be fetched.
  if (!company) return errors::sync_client_access_on_run();
  if (workflow.import_enabled && !may_import(*company)) return errors::import_role_on_run();
  if (auto fields = validate_workflow_fields(workflow); !fields) return fields.error();
  if (workflow.import_enabled) {
    if (auto folder = check_stored_folder(workflow.import_folder); !folder) return folder.error();
  }
  if (workflow.export_enabled) {
    if (auto folder = check_stored_folder(workflow.export_folder); !folder) return folder.error();
  }
  return std::nullopt;
}

ConnectResult<SyncState> save_workflow(Workflow workflow, SyncStore& store, TavrimenoConnection& connection) {
  // The fields are checked before any request is sent, so a malformed workflow costs no service
  // call.
  if (auto fields = validate_workflow_fields(workflow); !fields) return std::unexpected(fields.error());

  auto listing = list_companies(connection);
  if (!listing) return std::unexpected(listing.error());
  const nlohmann::json* company = find_active_company(*listing, workflow.company_id);
  if (!company) return std::unexpected(errors::sync_client_access_on_save());
  if (workflow.import_enabled && !may_import(*company)) return std::unexpected(errors::import_role_on_save());
  // The listing's name replaces whatever company name came in with the workflow.
  const auto name = company->find("name");
  workflow.company_name =
      name != company->end() && name->is_string() ? name->get<std::string>() : std::string(kDefaultCompanyName);

  if (workflow.import_enabled) {
    auto formats = list_export_formats(connection, workflow.company_id);
    if (!formats) return std::unexpected(formats.error());
    if (!importer_ready(*formats, workflow.importer)) return std::unexpected(errors::sync_format_unavailable());
    auto folder = canonical_folder(workflow.import_folder);
    if (!folder) return std::unexpected(folder.error());
    // The canonical text replaces the given path before the overlap checks, so two spellings or
    // links leading to one folder are compared as the same path.
    workflow.import_folder = std::move(*folder);
  }
  if (workflow.export_enabled) {
    auto folder = canonical_folder(workflow.export_folder);
    if (!folder) return std::unexpected(folder.error());
    workflow.export_folder = std::move(*folder);
  }

  // The views are taken only after both folders have their final text; taken earlier, they would
  // refer to strings that are then overwritten.
  const auto own_folders = enabled_folders(workflow);
  for (const Workflow& other : store.state.workflows) {
    // An edited workflow is not compared with its own stored version, or keeping its folders would
    // count as an overlap.
    if (other.id == workflow.id) continue;
    for (const auto mine : own_folders) {
      for (const auto theirs : enabled_folders(other)) {
        if (folders_overlap(mine, theirs)) return std::unexpected(errors::sync_folder_overlap_workflows());
      }
    }
  }
  if (workflow.import_enabled && workflow.export_enabled &&
      folders_overlap(workflow.import_folder, workflow.export_folder)) {
    return std::unexpected(errors::sync_folder_overlap_directions());
  }

  if (!workflow.id.empty()) {
    auto stored = find_workflow(store, workflow.id);
    if (!stored) return std::unexpected(stored.error());
    if (stored->company_id != workflow.company_id || stored->accounting_year != workflow.accounting_year) {
      return std::unexpected(errors::sync_scope_immutable());
    }
    // The number builds on the stored revision and ignores the one passed in: stored 4 becomes 5,
    // whatever the page sent.
    workflow.revision = stored->revision + 1;
    if (has_pending_transfers(store.state.transfers, workflow.id)) return std::unexpected(errors::sync_pending());
  } else {
    workflow.id = unique_token();
    workflow.revision = 1;
  }
  workflow.last_error.reset();
  workflow.last_run_at = 0;

  // This copy is what makes a failed save harmless to the state in memory: the list is changed in
  // place below and put back from the copy if the file cannot be written.
  SyncState kept = clone_sync_state(store.state);
  auto& workflows = store.state.workflows;
  // The erase compares against workflow.id, so it has to run before the workflow is moved into the
  // list.
  std::erase_if(workflows, [&](const Workflow& stored) { return stored.id == workflow.id; });
  workflows.push_back(std::move(workflow));
  if (auto saved = save_sync_store(store); !saved) {
    store.state = std::move(kept);
    return std::unexpected(saved.error());
  }
  return clone_sync_state(store.state);
}

}  // namespace tesmora::tavrimeno
