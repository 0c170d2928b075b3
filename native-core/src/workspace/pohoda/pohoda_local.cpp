// Configure runs in this order, stopping at the first failure:
//   1. read the existing config (it only supplies defaults);
//   2-3. choose the folder (choose_exchange_folder): the default one or
//      data["root"], absolute, no link, an existing folder whose canonical
//      path, the new root, is text;
//   4-6. the IČO (trimmed; "" clears) and year (0 clears; 2000 to 2200);
//   7. a configured watch fixes root, IČO and year;
//   8. prepared batches fix them too;
//   9. the three subfolders are created where nothing stands;
//   10. the folder check;
//   11. the row is saved (the only store write);
//   12. START-HERE.txt is created exclusively where nothing stands;
//   13. the state document.
// A failure keeps what earlier steps created (folders), never a cut
// START-HERE.txt: a failed write removes the file it created.
#include "workspace/pohoda/pohoda_local.hpp"

#include <chrono>
#include <limits>
#include <system_error>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "json/members.hpp"
#include "json/value_equal.hpp"
#include "sqlite/statement.hpp"
#include "workspace/pohoda/pohoda_actions.hpp"
#include "workspace/pohoda/pohoda_files.hpp"
#include "workspace/pohoda/pohoda_local_errors.hpp"
#include "workspace/pohoda/pohoda_xml_files.hpp"
#include "workspace/store/errors.hpp"
#include "workspace/store/store.hpp"
#include "workspace/sync_room/exchange_folder.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

namespace {

namespace fs = std::filesystem;

// The bounds are inclusive; year 0 lies outside them on purpose and stands for "not confirmed".
constexpr std::uint32_t kFirstYear = 2000;
constexpr std::uint32_t kLastYear = 2200;

fs::path suggested_pohoda_root(const Workspace& workspace) { return workspace.data_dir() / kPohodaDefaultFolder; }

// True when nothing can be found at `path`, following links.
bool nothing_at(const fs::path& path) {
  // Every lookup failure counts as nothing, a link without a target included. A caller that then
  // creates something must do so exclusively, as create_pohoda_file does.
  std::error_code ec;
  (void)fs::status(path, ec);
  return static_cast<bool>(ec);
}

bool year_in_range(std::uint32_t year) { return year == 0 || (year >= kFirstYear && year <= kLastYear); }

// Anything but an object whose "status" is exactly the text "ok" is not ok, so a missing or
// mistyped status is counted for attention.
bool status_is_ok(const nlohmann::json& result) {
  if (!result.is_object()) return false;
  const auto it = result.find("status");
  return it != result.end() && it->is_string() && it->get_ref<const std::string&>() == "ok";
}

// Every item raises `total` and exactly one of the other three, so attention, ok and waiting
// always add up to `total`.
struct Summary {
  std::uint64_t attention = 0;
  std::uint64_t ok = 0;
  std::uint64_t total = 0;
  std::uint64_t waiting = 0;
};

// Adds one batch's items: each is answered by the first result of equal id.
// Text ids (the usual case) are looked up in an index of first results;
// other ids compare with every result.
void count_local_batch(const nlohmann::json& items, const nlohmann::json& results, Summary& summary) {
  // The keys are views of strings inside `results`, so the index is valid only while `results`
  // stays unchanged, which holds for this call.
  std::unordered_map<std::string_view, const nlohmann::json*> by_text_id;
  by_text_id.reserve(results.size());
  for (const nlohmann::json& result : results) {
    const nlohmann::json& id = member_or_null(result, "id");
    // emplace leaves an existing key alone, so of two results with the same id the first one
    // counts, as in the loop for other ids.
    if (id.is_string()) by_text_id.emplace(id.get_ref<const std::string&>(), &result);
  }
  for (const nlohmann::json& item : items) {
    ++summary.total;
    const nlohmann::json& id = member_or_null(item, "id");
    const nlohmann::json* answer = nullptr;
    if (id.is_string()) {
      const auto found = by_text_id.find(id.get_ref<const std::string&>());
      if (found != by_text_id.end()) answer = found->second;
    } else {
      for (const nlohmann::json& result : results) {
        if (tesmora::json::json_equal(member_or_null(result, "id"), id)) {
          answer = &result;
          break;
        }
      }
    }
    // With items "1", "2" and "3" and results "1" ok and "2" warning, total is 3 and ok, attention
    // and waiting are 1 each.
    if (answer == nullptr) {
      ++summary.waiting;
    } else if (status_is_ok(*answer)) {
      ++summary.ok;
    } else {
      ++summary.attention;
    }
  }
}

// The year the watch state carries, when it is an unsigned integer.
std::optional<std::uint64_t> watch_year(const nlohmann::json& watch) {
  const nlohmann::json* year = find_json_member(watch, "accounting_year");
  if (year == nullptr || !year->is_number_integer()) return std::nullopt;
  // A whole number may be held as signed or unsigned depending on how the JSON value was built, so
  // both forms are read; a negative one gives no year.
  if (year->is_number_unsigned()) return year->get<std::uint64_t>();
  const auto value = year->get<std::int64_t>();
  if (value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

// A missing or non-boolean "configured" counts as no watch.
bool watch_configured(const nlohmann::json& watch) {
  const nlohmann::json* configured = find_json_member(watch, "configured");
  return configured != nullptr && configured->is_boolean() && configured->get<bool>();
}

}  // namespace

// This tests the form only, eight ASCII digits; no check digit is computed, so a mistyped number
// of the right length passes.
bool is_pohoda_ico(std::string_view ico) {
  if (ico.size() != 8) return false;
  for (char c : ico) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string pohoda_instruction_text() {
  return std::string(
             "POHODA LOCAL WORKSPACE\n"
             "\n"
             "inbox: XML originals to preview in Tesmora.\n"
             "to-pohoda: reviewed copies ready for your manual Pohoda import.\n"
             "from-pohoda: save the native XML responses and exports here.\n"
             "\n"
             "In Pohoda, open the intended company and accounting year. Choose\n"
             "Soubor / Datova komunikace / XML import/export. Select ONE prepared\n"
             "XML file from to-pohoda, set the output to from-pohoda, enable duplicate\n"
             "batch checking, and keep the input original. Then return to Tesmora\n"
             "and check results. A prepared XML is not a confirmed accounting import.\n"
             "\n"
             "Official guide: ") +
         std::string(kPohodaXmlGuideUrl) + "\n";
}

Result<void> write_pohoda_instruction_file(const fs::path& root) {
  const fs::path path = root / kPohodaInstructionFile;
  // An existing file is left as it is, even with other text, so edits survive a repeated
  // configuration.
  if (!nothing_at(path)) return {};
  return create_pohoda_file(path, pohoda_instruction_text());
}

Result<std::optional<PohodaLocalConfig>> load_pohoda_local_config(WorkspaceStore& store, std::string_view room_id) {
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  auto row = sqlite::query_row(lock->connection(),
                               "SELECT root,company_ico,accounting_year FROM pohoda_local_config WHERE room_id=?",
                               room_id);
  if (!row) return fail(row.error());
  // An empty optional means the room was never configured; a failed read is an error, so callers
  // can tell the two apart.
  if (!*row) return std::optional<PohodaLocalConfig>();
  auto root = (*row)->text(0);
  auto ico = (*row)->text(1);
  auto year = (*row)->integer(2);
  if (!root || !ico || !year) return fail(storage_error());
  // The range is checked before the cast to 32 bits, which would otherwise turn an impossible
  // stored number into a plausible year.
  if (*year < 0 || *year > std::numeric_limits<std::uint32_t>::max()) return fail(storage_error());
  return std::optional<PohodaLocalConfig>(
      PohodaLocalConfig{fs::path(*root), std::move(*ico), static_cast<std::uint32_t>(*year)});
}

Result<void> save_pohoda_local_config(WorkspaceStore& store, std::string_view room_id,
                                      const PohodaLocalConfig& config) {
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  // The INSERT names no columns, so the order bound below, room, root, IČO, year, must be the
  // table's own column order. The conflict clause keeps one row per room and overwrites it.
  auto upsert = lock->connection().prepare(
      "INSERT INTO pohoda_local_config VALUES(?,?,?,?) ON CONFLICT(room_id) DO UPDATE SET root=excluded.root,"
      "company_ico=excluded.company_ico,accounting_year=excluded.accounting_year");
  if (!upsert) return fail(upsert.error());
  if (auto bound = upsert->bind_all(room_id, path_text(config.root), config.company_ico, config.accounting_year);
      !bound) {
    return fail(bound.error());
  }
  return upsert->run();
}

Result<PohodaLocalConfig> load_pohoda_workspace(WorkspaceStore& store, platform::LocalFiles& files,
                                                std::string_view room_id) {
  auto config = load_pohoda_local_config(store, room_id);
  if (!config) return fail(config.error());
  if (!*config) return fail(pohoda_folder_required());
  // The stored root is checked again on each load, because the folders can be moved or replaced by
  // links after they were configured.
  if (auto checked = check_pohoda_folders(files, (*config)->root); !checked) return fail(checked.error());
  return std::move(**config);
}

Result<std::vector<nlohmann::json>> load_pohoda_batches(WorkspaceStore& store, std::string_view room_id) {
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  // The query sorts by descending rowid, so the entries come newest batch first, and the state
  // keeps that order.
  auto list = lock->connection().prepare(kPohodaBatchListSql);
  if (!list) return fail(list.error());
  if (auto bound = list->bind_all(room_id); !bound) return fail(bound.error());
  std::vector<nlohmann::json> entries;
  // The first unreadable row ends the listing with its error; no partial list is returned.
  auto read_rows = sqlite::for_each_row(*list, [&](const sqlite::Statement& row) -> Result<void> {
    auto entry = pohoda_batch_entry(row);
    if (!entry) return fail(entry.error());
    entries.push_back(std::move(*entry));
    return {};
  });
  if (!read_rows) return fail(read_rows.error());
  return entries;
}

Result<nlohmann::json> pohoda_local_state_with(Workspace& workspace, platform::LocalFiles& files,
                                               std::string_view room_id) {
  // The batches and the config are read under separate locks, so the state is not one snapshot: a
  // change by another thread can fall between the two reads.
  auto batches = load_pohoda_batches(workspace.store(), room_id);
  if (!batches) return fail(batches.error());
  Summary summary;
  // The counting has to come before the batches are moved into the state. Indexing the constant
  // entries needs both members to exist, which pohoda_batch_entry guarantees.
  for (const nlohmann::json& entry : *batches) count_local_batch(entry["items"], entry["results"], summary);
  nlohmann::json state{
      {"batches", nlohmann::json(std::move(*batches))},
      {"summary",
       {{"attention", summary.attention}, {"ok", summary.ok}, {"total", summary.total}, {"waiting", summary.waiting}}},
      {"configured", false},
      {"suggested_root", path_text(suggested_pohoda_root(workspace))},
      {"cloud_required", false},
      {"execution", "manual_xml"},
      {"platform", "windows"}};
  auto config = load_pohoda_local_config(workspace.store(), room_id);
  if (!config) return fail(config.error());
  // Without a config the answer ends here: it has the batches, the summary and the suggested root,
  // but no folder paths and no "context_locked".
  if (!*config) return state;
  const PohodaLocalConfig& cfg = **config;
  // A configured folder that no longer passes the check fails the whole state, so paths are shown
  // only for folders just found in order.
  if (auto checked = check_pohoda_folders(files, cfg.root); !checked) return fail(checked.error());
  state["configured"] = true;
  state["root"] = path_text(cfg.root);
  state["inbox"] = path_text(cfg.root / kPohodaInbox);
  state["outgoing"] = path_text(cfg.root / kPohodaOutgoing);
  state["incoming"] = path_text(cfg.root / kPohodaIncoming);
  state["company_ico"] = cfg.company_ico;
  state["accounting_year"] = cfg.accounting_year;
  // One prepared item is enough to fix the context; the watch state is loaded only when there is
  // none.
  bool locked = summary.total > 0;
  if (!locked) {
    auto watch = load_pohoda_watch_state(workspace.store(), room_id);
    if (!watch) return fail(watch.error());
    locked = watch_configured(*watch);
  }
  state["context_locked"] = locked;
  return state;
}

Result<nlohmann::json> configure_pohoda_local(Workspace& workspace, platform::LocalFiles& files,
                                              std::string_view room_id, const nlohmann::json& data) {
  auto existing = load_pohoda_local_config(workspace.store(), room_id);
  if (!existing) return fail(existing.error());

  auto chosen = choose_exchange_folder(files, data, suggested_pohoda_root(workspace), pohoda_default_folder_link());
  if (!chosen) return fail(chosen.error());
  const fs::path& root = *chosen;

  std::string ico;
  // A text value always counts: blank text trims to "" and clears the number. A missing value or
  // one of another type keeps the stored number, or "" without a config.
  if (const nlohmann::json* given = find_json_member(data, "company_ico"); given != nullptr && given->is_string()) {
    ico = std::string(trim_unicode_whitespace(given->get_ref<const std::string&>()));
  } else if (*existing) {
    ico = (*existing)->company_ico;
  }
  std::uint32_t year = *existing ? (*existing)->accounting_year : 0;
  if (const nlohmann::json* given = find_json_member(data, "accounting_year");
      given != nullptr && given->is_number_integer()) {
    // The signed read is made only for numbers held as signed, since a very large unsigned one
    // could look negative. A negative year is ignored and the stored one kept.
    const bool negative = given->is_number_unsigned() ? false : given->get<std::int64_t>() < 0;
    if (!negative) {
      const std::uint64_t value = given->get<std::uint64_t>();
      // The comparison uses the full 64 bits, before narrowing: 4294969320 would become 2024 as a
      // 32-bit number and pass, but here it is refused like 1999.
      if (value != 0 && (value < kFirstYear || value > kLastYear)) return fail(pohoda_year_out_of_range());
      year = static_cast<std::uint32_t>(value);
    }
  }
  // The year is tested again because it may come from the stored row, whose loader checks only
  // that it fits 32 bits.
  if ((!ico.empty() && !is_pohoda_ico(ico)) || !year_in_range(year)) return fail(pohoda_context_invalid());

  auto watch = load_pohoda_watch_state(workspace.store(), room_id);
  if (!watch) return fail(watch.error());
  if (watch_configured(*watch)) {
    const nlohmann::json* watch_root = find_json_member(*watch, "root");
    const nlohmann::json* watch_ico = find_json_member(*watch, "company_ico");
    // The watch's root is compared as text, more strictly than the component comparison used for
    // batches. A missing or mistyped member counts as different, so an unreadable watch state
    // locks the context and does not open it.
    const bool same = watch_root != nullptr && watch_root->is_string() &&
                      watch_root->get_ref<const std::string&>() == path_text(root) && watch_ico != nullptr &&
                      watch_ico->is_string() && watch_ico->get_ref<const std::string&>() == ico &&
                      watch_year(*watch) == std::optional<std::uint64_t>(year);
    if (!same) return fail(pohoda_context_locked_by_watch());
  }
  if (auto allowed = check_pohoda_context_lock(workspace.store(), room_id, *existing, root, ico, year); !allowed) {
    return fail(allowed.error());
  }
  // Folders are created only after both locks have agreed, so a refused change of context leaves
  // nothing new on disk.
  for (std::string_view sub : {kPohodaInbox, kPohodaOutgoing, kPohodaIncoming}) {
    if (auto created = create_folder_when_missing(root / sub); !created) return fail(created.error());
  }
  // The check also covers folders that already existed, which creation leaves alone; only a root
  // that passes is saved.
  if (auto checked = check_pohoda_folders(files, root); !checked) return fail(checked.error());
  if (auto saved = save_pohoda_local_config(workspace.store(), room_id, PohodaLocalConfig{root, ico, year}); !saved) {
    return fail(saved.error());
  }
  // The config is already saved here, so a failure is reported although the room now counts as
  // configured. Running configure again is possible and writes the file if it is still absent.
  if (auto written = write_pohoda_instruction_file(root); !written) return fail(written.error());
  return pohoda_local_state_with(workspace, files, room_id);
}

Result<nlohmann::json> handle_pohoda_local_action(Workspace& workspace, std::string_view room_id, std::string_view path,
                                                  const nlohmann::json& data) {
  // The system's file access is chosen here and passed down, so the functions below work with any
  // LocalFiles they are given.
  auto& files = platform::system_local_files();
  if (path == "tavrimeno/pohoda/local/state") return pohoda_local_state_with(workspace, files, room_id);
  if (path == "tavrimeno/pohoda/local/configure") return configure_pohoda_local(workspace, files, room_id, data);
  if (path == "tavrimeno/pohoda/local/add") return add_pohoda_file(workspace, files, room_id, data);
  if (path == "tavrimeno/pohoda/local/scan") {
    // The clock is read once here and handed over, so the scan is given its notion of "now" by the
    // caller.
    return scan_pohoda_files(workspace, files, room_id, data, std::chrono::system_clock::now());
  }
  if (path == "tavrimeno/pohoda/local/prepare") return prepare_pohoda_file(workspace, files, room_id, data);
  return fail(pohoda_local_action_unknown());
}

Result<nlohmann::json> pohoda_local_state(Workspace& workspace, std::string_view room_id) {
  return pohoda_local_state_with(workspace, platform::system_local_files(), room_id);
}

}  // namespace tesmora::workspace
