/*
 * Turns the files of a room's exchange folder into JSON items for the page, and takes one
 * previewed inbox file on to a prepared batch. The add, scan and prepare calls each load the
 * room's POHODA configuration first and build their paths from its root. A scan runs in stages:
 * collect gathers names and metadata, the candidates are sorted oldest first, and only then are
 * files read, previewed and, for responses, reconciled. The SHA-256 in an item links the calls,
 * since preparing a file requires the digest of the bytes that are on disk at that moment.
 */
#include "workspace/pohoda/pohoda_xml_files.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "json/members.hpp"
#include "workspace/pohoda/pohoda_batches.hpp"
#include "workspace/pohoda/pohoda_files.hpp"
#include "workspace/pohoda/pohoda_local.hpp"
#include "workspace/pohoda/pohoda_local_errors.hpp"
#include "workspace/pohoda/pohoda_preview.hpp"
#include "workspace/sync_room/exchange_folder.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxAddBytes = 1'048'576;
constexpr std::size_t kMaxEntriesPerFolder = 200;
// Holds for both folders together because collect appends to one shared vector.
constexpr std::size_t kMaxCandidates = 40;
// Settling items and items with an unusable name take a place here too, not only files that were
// read.
constexpr std::size_t kMaxFiles = 20;
constexpr std::uint64_t kMaxScanBytes = 26'214'399;  // reading stops once more than this was read
constexpr auto kSettleTime = std::chrono::seconds(5);
constexpr std::string_view kSettling = "The file is still settling. Refresh after it has finished writing.";
// An inbox original is prepared by its name, which the page sends back as
// text: a name that is not UTF-8 could not name the file again.

// An item without its preview yet, and the preview when the file has one:
// a response is reconciled from the preview before the preview's texts are
// moved into the item (finish_item).
struct BuiltItem {
  nlohmann::json item;
  std::optional<PohodaPreview> preview;
};

// The digest and size are set whether or not the preview succeeds. A preview error becomes the
// item's message with ready false instead of failing the call, so one bad file does not end a
// scan.
BuiltItem build_item(std::string_view name, std::string_view folder, std::string_view bytes) {
  BuiltItem built;
  built.item =
      nlohmann::json{{"folder", folder}, {"name", name}, {"sha256", sha256_hex(bytes)}, {"size", bytes.size()}};
  auto preview = preview_pohoda_xml(bytes);
  if (preview) {
    built.preview = std::move(*preview);
  } else {
    built.item["message"] = preview.error().message;
    built.item["ready"] = false;
  }
  return built;
}

nlohmann::json finish_item(BuiltItem&& built) {
  // Without a preview, build_item has already set message and ready false, and the item passes
  // through unchanged.
  if (built.preview) {
    built.item["preview"] = pohoda_preview_to_json(std::move(*built.preview));
    built.item["ready"] = true;
  }
  return std::move(built.item);
}

// What the listing saw of one file, kept so that the later read can be compared with it. `path`
// holds the raw name and can open the file even when `name` had to be altered to become text.
struct Candidate {
  fs::path path;
  std::string_view folder;
  std::string name;  // as text
  // The exact time serves the settling test; the milliseconds below serve the sort.
  std::chrono::system_clock::time_point modified;
  std::int64_t modified_ms = 0;
  platform::EntryStatus status;  // as listed
  bool name_is_text = true;       // the raw name is valid UTF-8
};

// Rounds down to whole milliseconds, and a time before 1970 becomes 0: 1.9 ms after the epoch
// gives 1, half a millisecond before it gives -1 and then 0.
std::int64_t ms_since_1970(std::chrono::system_clock::time_point instant) {
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(instant.time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

// A candidate not read in this scan: still being written, or changed
// since it was listed.
nlohmann::json settling_item(const Candidate& candidate) {
  return nlohmann::json{{"folder", candidate.folder}, {"message", kSettling}, {"name", candidate.name}, {"ready", false}};
}

// Lists the candidates of one folder into `out`. Error: `io_error`.
Result<void> collect(platform::LocalFiles& files, const fs::path& folder, std::string_view folder_name,
                     std::vector<Candidate>& out, bool& truncated) {
  // One name past the bound tells whether the folder holds more.
  const auto names = files.list_folder_first(folder, kMaxEntriesPerFolder + 1);
  if (!names) return fail(io_error());
  std::size_t taken = 0;
  for (const std::string& raw : *names) {
    // Tested before the entry is looked at. With 201 names the last one finds `taken` at 200 and
    // sets `truncated`; with exactly 200 the loop ends without it. Once 40 candidates are held,
    // one more name sets it, even a name that would have been skipped.
    if (taken >= kMaxEntriesPerFolder || out.size() >= kMaxCandidates) {
      truncated = true;
      break;
    }
    // Counts skipped entries as well, so the bound limits the status calls and not just the
    // results.
    ++taken;
    const fs::path path = folder / raw;
    // The status is that of the entry itself, so a link is not taken for the file it points to and
    // fails the regular-file test below.
    const auto status = files.status_no_follow(path);
    // Removed since the folder was listed (POHODA writes and moves files
    // here while we look): not there, so not listed.
    if (!status) continue;
    std::string name = to_utf8_lossy(raw);
    if (!is_pohoda_xml_name(name) || status->kind != platform::EntryKind::regular || status->size == 0 ||
        status->size > kMaxPohodaOriginalBytes) {
      continue;
    }
    out.push_back(Candidate{path, folder_name, std::move(name), status->modified, ms_since_1970(status->modified),
                            *status, is_valid_utf8(raw)});
  }
  return {};
}

}  // namespace

// Both steps in one, for a caller that does not need the preview itself afterwards.
nlohmann::json pohoda_file_item(std::string_view name, std::string_view folder, std::string_view bytes) {
  return finish_item(build_item(name, folder, bytes));
}

Result<nlohmann::json> add_pohoda_file(Workspace& workspace, platform::LocalFiles& files, std::string_view room_id,
                                       const nlohmann::json& data) {
  auto config = load_pohoda_workspace(workspace.store(), files, room_id);
  if (!config) return fail(config.error());
  const std::string name(json_str(data, "name"));
  const std::string_view folder = json_str(data, "folder");
  if (!is_pohoda_xml_name(name) || (folder != kPohodaInbox && folder != kPohodaIncoming)) {
    return fail(pohoda_add_bad_target());
  }
  const auto bytes = base64_decode(json_str(data, "bytes"));
  if (!bytes) return fail(pohoda_add_unreadable());
  // Applies to the decoded bytes, not the Base64 text: 1,048,576 bytes pass, one more is refused.
  if (bytes->size() > kMaxAddBytes) return fail(pohoda_add_too_large());
  auto preview = preview_pohoda_xml(*bytes);
  if (!preview) return fail(preview.error());
  const bool to_inbox = folder == kPohodaInbox;
  // Both sides are true or both false for an accepted file: a request belongs in the inbox and any
  // other pack in the incoming folder. The test stands before the store step, so a file for the
  // wrong folder is never written.
  if ((preview->kind == PohodaPackKind::request) != to_inbox) return fail(pohoda_wrong_direction());
  const fs::path path = config->root / folder / name;
  if (auto stored = store_pohoda_original(files, path, *bytes); !stored) return fail(stored.error());
  // This previews the bytes a second time for the item; `preview` stays whole for the
  // reconciliation below.
  nlohmann::json item = pohoda_file_item(name, folder, *bytes);
  if (!to_inbox) {
    // Read back because the reconciliation needs the modification time of the file as it now lies
    // in the folder. An error from here on is returned with the file already stored.
    auto original = read_pohoda_original(files, path);
    if (!original) return fail(original.error());
    auto outcome = reconcile_pohoda_response(workspace.store(), room_id, *preview, json_str(item, "sha256"),
                                             original->modified_ms);
    if (!outcome) return fail(outcome.error());
    item["reconciliation"] = std::move(*outcome);
  }
  return item;
}

Result<nlohmann::json> scan_pohoda_files(Workspace& workspace, platform::LocalFiles& files, std::string_view room_id,
                                         const nlohmann::json& data, std::chrono::system_clock::time_point now) {
  auto config = load_pohoda_workspace(workspace.store(), files, room_id);
  if (!config) return fail(config.error());
  std::vector<std::string_view> folders;
  // The inbox is listed first, so its files take their candidate places before those of the
  // incoming folder.
  if (!member_is_true(data, "results_only")) folders.push_back(kPohodaInbox);
  folders.push_back(kPohodaIncoming);

  bool truncated = false;
  std::vector<Candidate> candidates;
  for (std::string_view folder : folders) {
    if (auto listed = collect(files, config->root / folder, folder, candidates, truncated); !listed) {
      return fail(listed.error());
    }
  }
  // Oldest first, so when the reply is cut short the newest files are the ones left out. Equal
  // times fall back to the name, and the stable sort keeps an inbox file ahead of an incoming one
  // with the same time and name.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.modified_ms != b.modified_ms) return a.modified_ms < b.modified_ms;
    return a.name < b.name;
  });

  nlohmann::json listed = nlohmann::json::array();
  std::uint64_t bytes_read = 0;
  for (const Candidate& candidate : candidates) {
    // The byte total is tested before a file is read, so the last file may carry it past the
    // bound. A total of 26,214,399 still allows one more read; 26,214,400 does not.
    if (listed.size() >= kMaxFiles || bytes_read > kMaxScanBytes) {
      truncated = true;
      break;
    }
    // Only inbox files are refused for their name. An incoming file is never prepared by name, and
    // its raw path is enough to read it.
    if (candidate.folder == kPohodaInbox && !candidate.name_is_text) {
      listed.push_back(nlohmann::json{
          {"folder", candidate.folder}, {"message", kFileNameNotText}, {"name", candidate.name}, {"ready", false}});
      continue;
    }
    // The first test catches a modification time in the future. A file written 4.9 seconds ago is
    // still settling; at exactly 5 seconds it is read.
    if (now < candidate.modified || now - candidate.modified < kSettleTime) {
      listed.push_back(settling_item(candidate));
      continue;
    }
    auto original = read_pohoda_original(files, candidate.path);
    // An entry replaced, rewritten or removed since it was listed is shown
    // as still settling and read by the next scan; only a failure on an
    // entry that stayed as listed ends the scan.
    const bool changed = original ? !original->status.same_version(candidate.status)
                                  : original.error().code == "source_changed" ||
                                        platform::entry_changed(files, candidate.path, candidate.status);
    if (changed) {
      listed.push_back(settling_item(candidate));
      continue;
    }
    if (!original) return fail(original.error());
    BuiltItem built = build_item(candidate.name, candidate.folder, original->bytes);
    // Must come before finish_item, which moves the preview out of `built`.
    if (candidate.folder == kPohodaIncoming && built.preview && built.preview->kind == PohodaPackKind::response) {
      auto outcome = reconcile_pohoda_response(workspace.store(), room_id, *built.preview,
                                               json_str(built.item, "sha256"), original->modified_ms);
      if (!outcome) return fail(outcome.error());
      built.item["reconciliation"] = std::move(*outcome);
    }
    bytes_read += original->size;
    listed.push_back(finish_item(std::move(built)));
  }
  // Taken after the loop, so the state is loaded once the reconciliations of this scan are done.
  auto state = pohoda_local_state_with(workspace, files, room_id);
  if (!state) return fail(state.error());
  return nlohmann::json{{"files", std::move(listed)}, {"state", std::move(*state)}, {"truncated", truncated}};
}

Result<nlohmann::json> prepare_pohoda_file(Workspace& workspace, platform::LocalFiles& files, std::string_view room_id,
                                           const nlohmann::json& data) {
  auto config = load_pohoda_workspace(workspace.store(), files, room_id);
  if (!config) return fail(config.error());
  // An empty company number or a year of 0 means the context is not set, and the company and year
  // tests below would have nothing to compare with.
  if (config->company_ico.empty() || config->accounting_year == 0) return fail(pohoda_context_unconfirmed());
  const std::string name(json_str(data, "name"));
  if (!is_pohoda_xml_name(name)) return fail(pohoda_prepare_bad_name());
  auto original = read_pohoda_original(files, config->root / kPohodaInbox / name);
  if (!original) return fail(original.error());
  const std::string digest = sha256_hex(original->bytes);
  // Ties the batch to the bytes the caller names by digest: a file rewritten since its preview has
  // another digest. The preview and the batch below both use the bytes of this one read.
  if (digest != json_str(data, "sha256")) return fail(pohoda_changed_since_preview());
  auto preview = preview_pohoda_xml(original->bytes);
  if (!preview) return fail(preview.error());
  if (preview->kind != PohodaPackKind::request || preview->company_ico != config->company_ico) {
    return fail(pohoda_other_company());
  }
  // An item's ready true says only that the preview succeeded; a preview that lists issues is
  // stopped here.
  if (!preview->issues.empty()) return fail(pohoda_preview_issues());
  // The dash makes the whole year match: for 2024 the prefix is "2024-", so "2024-03-05" passes,
  // while "2023-12-31" and an empty date are refused.
  const std::string year_prefix = std::to_string(config->accounting_year) + "-";
  for (const auto& item : preview->items) {
    if (!item.date.starts_with(year_prefix)) return fail(pohoda_outside_year());
  }
  // The first 12 digest characters keep files of the same name but different content apart.
  const std::string prepared_name = digest.substr(0, 12) + "-" + name;
  auto stored = prepare_pohoda_batch(workspace.store(), files, room_id, *preview, digest, prepared_name, config->root,
                                     config->company_ico, config->accounting_year, original->bytes);
  if (!stored) return fail(stored.error());
  auto state = pohoda_local_state_with(workspace, files, room_id);
  if (!state) return fail(state.error());
  // The path is built from the name prepare_pohoda_batch returned, not from `prepared_name`.
  return nlohmann::json{{"executed", false},
                        {"prepared_path", to_utf8_lossy((config->root / kPohodaOutgoing / *stored).native())},
                        {"state", std::move(*state)}};
}

}  // namespace tesmora::workspace
