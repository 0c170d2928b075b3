// The originals of the incoming folder: the settled read, the bounded scan
// and the read of the one original an import or preview names.
#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "core/text.hpp"
#include "json/members.hpp"
#include "workspace/money_s3/money_errors.hpp"
#include "workspace/money_s3/money_folders.hpp"
#include "workspace/store/store.hpp"
#include "workspace/sync_room/exchange_folder.hpp"
#include "workspace/sync_room/room_events.hpp"

namespace tesmora::workspace {

namespace {

namespace fs = std::filesystem;

// Scan bounds: entries looked at, originals listed, bytes read (the check
// runs before each entry, so one more original may still be read).
constexpr std::size_t kMaxScanEntries = 200;
constexpr std::size_t kMaxScanFiles = 20;
constexpr std::uint64_t kMaxOriginalScanBytes = 104'857'599;
constexpr auto kOriginalSettleTime = std::chrono::seconds(5);
constexpr std::size_t kMaxSourceNameBytes = 240;

bool has_xml_extension(std::string_view name) {
  if (name.size() < 4) return false;
  return ascii_lowercase(name.substr(name.size() - 4)) == ".xml";
}

bool is_settled(const platform::EntryStatus& status, std::chrono::system_clock::time_point now) {
  return status.modified <= now && now - status.modified >= kOriginalSettleTime;
}

}  // namespace

Result<SettledOriginal> read_settled_original(platform::LocalFiles& files, const fs::path& path,
                                              std::chrono::system_clock::time_point now) {
  const auto before = files.status_no_follow(path);
  if (!before) return fail(io_error());
  if (before->kind != platform::EntryKind::regular || before->size == 0 || before->size > kMaxMoneyOriginalBytes) {
    return fail(money_xml_not_original());
  }
  if (!is_settled(*before, now)) return fail(source_busy());
  auto read = files.read_regular_file(path, kMaxMoneyOriginalBytes + 1);
  if (!read) return fail(io_error());
  const auto after = files.status_no_follow(path);
  if (!after) return fail(io_error());
  // What was opened must be the file looked at, and still be it afterwards.
  if (!read->opened.same_file(*before) || !after->same_version(*before) || read->bytes.size() != before->size) {
    return fail(source_changed_while_reading());
  }
  return SettledOriginal{std::move(read->bytes), *before};
}

Result<nlohmann::json> scan_money_folder(WorkspaceStore& store, platform::LocalFiles& files, std::string_view room_id,
                                         std::chrono::system_clock::time_point now) {
  auto folder = load_money_folder(store, files, room_id);
  if (!folder) return fail(folder.error());
  if (!*folder) return fail(money_folder_required());
  const fs::path& incoming = (*folder)->incoming;
  // One name past the entry bound tells whether the scan stopped early.
  const auto names = files.list_folder_first(incoming, kMaxScanEntries + 1);
  if (!names) return fail(io_error());

  std::vector<std::pair<std::string, nlohmann::json>> listed;  // by name, for the byte-wise sort
  std::uint64_t bytes_read = 0;
  std::size_t examined = 0;
  bool truncated = false;
  for (const std::string& name : *names) {
    if (examined >= kMaxScanEntries || listed.size() >= kMaxScanFiles || bytes_read > kMaxOriginalScanBytes) {
      truncated = true;
      break;
    }
    ++examined;
    const fs::path path = incoming / name;
    const auto status = files.status_no_follow(path);
    // Removed since the folder was listed (Money S3 writes here while we
    // look): not there, so not listed.
    if (!status) continue;
    // Folders, links, FIFOs, sockets and devices are no originals.
    if (status->kind != platform::EntryKind::regular) continue;
    if (!has_xml_extension(name)) continue;
    if (status->size == 0 || status->size > kMaxMoneyOriginalBytes) continue;
    std::string text = to_utf8_lossy(name);
    // A name that is not text cannot be named back by the page (its text
    // names another file), so it is never offered as ready.
    if (!is_valid_utf8(name)) {
      listed.emplace_back(name, nlohmann::json{{"detail", kFileNameNotText},
                                               {"name", std::move(text)},
                                               {"ready", false},
                                               {"size", status->size}});
      continue;
    }
    auto original = read_settled_original(files, path, now);
    // An entry replaced, rewritten or removed since it was looked at is
    // listed as changing and read by the next scan; only a failure on an
    // entry that stayed as it was ends the scan.
    const bool changed = original ? !original->status.same_version(*status)
                                  : original.error().code != "source_busy" &&
                                        platform::entry_changed(files, path, *status);
    if (changed) {
      const Error changing = source_changed_while_reading();
      listed.emplace_back(
          name, nlohmann::json{{"detail", changing.message}, {"name", text}, {"ready", false}, {"size", status->size}});
      continue;
    }
    if (original) {
      bytes_read += original->bytes.size();
      listed.emplace_back(name, nlohmann::json{{"name", text},
                                               {"ready", true},
                                               {"sha256", sha256_hex(original->bytes)},
                                               {"size", original->bytes.size()}});
      continue;
    }
    if (original.error().code != "source_busy" && original.error().code != "source_changed") {
      return fail(original.error());
    }
    listed.emplace_back(
        name,
        nlohmann::json{{"detail", original.error().message}, {"name", text}, {"ready", false}, {"size", status->size}});
  }
  std::stable_sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  nlohmann::json entries = nlohmann::json::array();
  for (auto& [name, entry] : listed) entries.push_back(std::move(entry));
  if (auto recorded = record_money_files_found(store, room_id, entries); !recorded) return fail(recorded.error());
  return nlohmann::json{{"files", std::move(entries)},
                        {"incoming", to_utf8_lossy(incoming.native())},
                        {"transferred", false},
                        {"truncated", truncated}};
}

Result<void> record_money_files_found(WorkspaceStore& store, std::string_view room_id, const nlohmann::json& entries) {
  return record_events_in_one_transaction(store, [&](RoomEventRecorder& recorder) -> Result<void> {
    for (const auto& entry : entries) {
      if (!member_is_true(entry, "ready")) continue;
      const std::string name(json_str(entry, "name"));
      const std::string key = "money-folder-found:" + sha256_hex(name) + ":" + std::string(json_str(entry, "sha256"));
      const std::string body =
          "I found " + name + " in the laptop's incoming folder. Preview the XML before importing it into Tavrimeno.";
      if (auto recorded = recorder.record(room_id, key, "money_s3", "info", name, body, entry); !recorded) {
        return fail(recorded.error());
      }
    }
    return {};
  });
}

Result<SelectedMoneySource> read_selected_money_source(WorkspaceStore& store, platform::LocalFiles& files,
                                                       std::string_view room_id, const nlohmann::json& data,
                                                       std::chrono::system_clock::time_point now) {
  auto folder = load_money_folder(store, files, room_id);
  if (!folder) return fail(folder.error());
  if (!*folder) return fail(money_folder_required());
  const std::string name(json_str(data, "source_name"));
  // A NUL would cut the path where the system reads it, like a separator.
  if (name.empty() || name.size() > kMaxSourceNameBytes ||
      name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos || !has_xml_extension(name)) {
    return fail(money_xml_bad_name());
  }
  const fs::path path = (*folder)->incoming / name;
  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return fail(io_error());
  if (canonical.native() != path.native()) return fail(money_xml_outside());
  auto original = read_settled_original(files, path, now);
  if (!original) return fail(original.error());
  const std::string digest = sha256_hex(original->bytes);
  if (digest != json_str(data, "source_sha256")) return fail(source_changed_since_scan());
  const std::size_t size = original->bytes.size();
  return SelectedMoneySource{
      std::move(original->bytes),
      nlohmann::json{{"name", name}, {"sha256", digest}, {"size", size}, {"source", "laptop_folder"}},
      "money-preview:folder:" + sha256_hex(name)};
}

}  // namespace tesmora::workspace
