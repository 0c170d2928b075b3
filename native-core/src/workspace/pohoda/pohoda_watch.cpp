// Watch state, the JSON every path answers (keys in byte order):
//   with a row:  accounting_year, company_ico, company_id, company_name,
//                configured true, last_checked, last_error, mode
//                "local_xml", root, watching (enabled != 0);
//   without one: configured false, mode "local_xml", watching false.
//
// Room events, all of connector "pohoda" with detail.source
// "local_xml_monitor":
//   "pohoda-watch-start:" + random id    info, "Connection"
//   "pohoda-watch-pause:" + random id    info, "Connection"
//   "pohoda-watch-health:" + random id   error (a problem) / info (recovery)
//   "pohoda-watch-file:" + sha256_hex(name) + ":" + the file's sha256
//                                        error / info, document the name
// Start, pause and health events are new every time; a file event is keyed
// by the file's name and content, so each returned file posts once.
#include "platform/random.hpp"
#include "workspace/pohoda/pohoda_watch.hpp"

#include <limits>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "core/text.hpp"
#include "core/time_text.hpp"
#include "json/members.hpp"
#include "json/value_equal.hpp"
#include "sqlite/database.hpp"
#include "sqlite/statement.hpp"
#include "workspace/pohoda/pohoda_actions.hpp"
#include "workspace/pohoda/pohoda_batches.hpp"
#include "workspace/pohoda/pohoda_local.hpp"
#include "workspace/pohoda/pohoda_local_errors.hpp"
#include "workspace/pohoda/pohoda_watch_checks.hpp"
#include "workspace/store/store.hpp"
#include "workspace/sync_room/room_events.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

namespace {

constexpr std::string_view kConnector = "pohoda";
constexpr std::string_view kSource = "local_xml_monitor";
constexpr std::string_view kConnection = "Connection";
constexpr std::uint64_t kCheckIntervalSeconds = 10;

constexpr std::string_view kPauseText =
    "I've paused automatic folder checks. Your files and recorded invoice results stay here.";
constexpr std::string_view kRecoveredText =
    "I can read the results folder again. I'll post matched invoice results here.";
constexpr std::string_view kTruncatedText =
    "The results folder exceeds one bounded check. Archive older receipts to make room for new results.";

std::string start_text(std::string_view company_name, std::string_view ico, std::uint32_t year) {
  return "I'm watching returned XML results for " + std::string(company_name) + " \u00b7 I\u010cO " +
         std::string(ico) + " \u00b7 " + std::to_string(year) +
         ". I'll post invoice results here when Pohoda returns them. Review and prepare your XML in Connection "
         "settings, then process it in Pohoda. No accounting import has started.";
}

// The watch state of `room_id` read on a held connection.
Result<nlohmann::json> read_watch_state(sqlite::Database& db, std::string_view room_id) {
  auto row = sqlite::query_row(db,
                               "SELECT company_id,company_name,company_ico,accounting_year,root,enabled,last_checked,"
                               "last_error FROM pohoda_local_watch WHERE room_id=?",
                               room_id);
  if (!row) return fail(row.error());
  if (!*row) return nlohmann::json{{"configured", false}, {"mode", "local_xml"}, {"watching", false}};
  const sqlite::Statement& r = **row;
  auto company_id = r.text(0);
  auto company_name = r.text(1);
  auto company_ico = r.text(2);
  auto year = r.integer(3);
  auto root = r.text(4);
  auto enabled = r.integer(5);
  auto last_checked = r.integer(6);
  auto last_error = r.text(7);
  if (!company_id || !company_name || !company_ico || !year || !root || !enabled || !last_checked || !last_error) {
    return fail(storage_error());
  }
  if (*year < 0 || *year > std::numeric_limits<std::uint32_t>::max() || *last_checked < 0) {
    return fail(storage_error());
  }
  return nlohmann::json{{"accounting_year", static_cast<std::uint32_t>(*year)},
                        {"company_ico", std::move(*company_ico)},
                        {"company_id", std::move(*company_id)},
                        {"company_name", std::move(*company_name)},
                        {"configured", true},
                        {"last_checked", static_cast<std::uint64_t>(*last_checked)},
                        {"last_error", std::move(*last_error)},
                        {"mode", "local_xml"},
                        {"root", std::move(*root)},
                        {"watching", *enabled != 0}};
}

// An event whose key ends in a fresh random id, so it is recorded every time.
Result<void> record_new_event(RoomEventRecorder& recorder, std::string_view room_id, std::string_view key_prefix,
                              std::string_view level, std::string_view body, const nlohmann::json& detail) {
  auto id = random_id();
  if (!id) return fail(id.error());
  return recorder.record(room_id, std::string(key_prefix) + *id, kConnector, level, kConnection, body, detail);
}

// The file event of one element of a scan's `files`, when it needs one.
Result<void> record_file_event(RoomEventRecorder& recorder, std::string_view room_id, const nlohmann::json& file) {
  const nlohmann::json& sha = member_or_null(file, "sha256");
  if (!sha.is_string() || sha.get_ref<const std::string&>().empty()) return {};
  const std::string_view reconciliation = json_str(file, "reconciliation");
  const std::string_view name = json_str(file, "name");
  const nlohmann::json& ready = member_or_null(file, "ready");
  std::string body;
  std::string_view level = "info";
  if (ready.is_boolean() && !ready.get<bool>()) {
    body = "I couldn't read " + std::string(name) + ": " + std::string(json_str(file, "message"));
    level = "error";
  } else {
    if (reconciliation.empty() || reconciliation.starts_with("Matched to") ||
        reconciliation == kPohodaResponseAlreadyRecorded) {
      return {};
    }
    body = std::string(name) + ": " + std::string(reconciliation);
    if (reconciliation.find("still waiting") != std::string_view::npos ||
        reconciliation.find("conflicting") != std::string_view::npos) {
      level = "error";
    }
  }
  const std::string key =
      "pohoda-watch-file:" + sha256_hex(name) + ":" + sha.get_ref<const std::string&>();
  const nlohmann::json detail{{"accounting_import_confirmed", false}, {"response_sha256", sha}, {"source", kSource}};
  return recorder.record(room_id, key, kConnector, level, name, body, detail);
}

bool same_context(const nlohmann::json& watch, std::string_view company_id, std::uint32_t year, std::string_view ico) {
  const nlohmann::json& stored_id = member_or_null(watch, "company_id");
  const nlohmann::json& stored_year = member_or_null(watch, "accounting_year");
  const nlohmann::json& stored_ico = member_or_null(watch, "company_ico");
  const bool year_matches = stored_year.is_number_integer() &&
                            (stored_year.is_number_unsigned() || stored_year.get<std::int64_t>() >= 0) &&
                            stored_year.get<std::uint64_t>() == year;
  return stored_id.is_string() && stored_id.get_ref<const std::string&>() == company_id && year_matches &&
         stored_ico.is_string() && stored_ico.get_ref<const std::string&>() == ico;
}

// One room's check: its local state must still be the watch's context, then
// the results folder is scanned.
Result<nlohmann::json> check_watched_room(Workspace& workspace, std::string_view room_id, const nlohmann::json& watch) {
  auto local = pohoda_local_state(workspace, room_id);
  if (!local) return fail(local.error());
  for (std::string_view name : {"root", "company_ico", "accounting_year"}) {
    if (!tesmora::json::json_equal(member_or_null(*local, name), member_or_null(watch, name))) {
      return fail(pohoda_watch_context_changed());
    }
  }
  return handle_pohoda_local_action(workspace, room_id, "tavrimeno/pohoda/local/scan",
                                    nlohmann::json{{"results_only", true}});
}

std::string last_error_of(const Result<nlohmann::json>& outcome) {
  if (!outcome) return outcome.error().message;
  return member_is_true(*outcome, "truncated") ? std::string(kTruncatedText) : std::string();
}

}  // namespace

Result<nlohmann::json> load_pohoda_watch_state(WorkspaceStore& store, std::string_view room_id) {
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  return read_watch_state(lock->connection(), room_id);
}

Result<void> enable_pohoda_watch(WorkspaceStore& store, std::string_view room_id, std::string_view company_id,
                                 std::string_view company_name, std::string_view company_ico,
                                 std::uint32_t accounting_year, std::string_view root, const nlohmann::json& previous) {
  return in_one_transaction(store, [&](sqlite::Database& db) -> Result<void> {
    auto upsert = db.prepare(
        "INSERT INTO pohoda_local_watch(room_id,company_id,company_name,company_ico,accounting_year,root,enabled) "
        "VALUES(?,?,?,?,?,?,1) ON CONFLICT(room_id) DO UPDATE SET enabled=1,last_checked=0,last_error=''");
    if (!upsert) return fail(upsert.error());
    if (auto bound = upsert->bind_all(room_id, company_id, company_name, company_ico, accounting_year, root);
        !bound) {
      return fail(bound.error());
    }
    if (auto ran = upsert->run(); !ran) return fail(ran.error());
    if (member_is_true(previous, "watching")) return {};
    RoomEventRecorder recorder(db);
    const nlohmann::json detail{{"accounting_import_confirmed", false}, {"source", kSource}, {"watching", true}};
    return record_new_event(recorder, room_id, "pohoda-watch-start:", "info",
                            start_text(company_name, company_ico, accounting_year), detail);
  });
}

Result<void> pause_pohoda_watch(WorkspaceStore& store, std::string_view room_id) {
  return in_one_transaction(store, [&](sqlite::Database& db) -> Result<void> {
    // The row is checked and changed inside one immediate transaction, so
    // nothing changes it in between.
    {
      auto watching =
          sqlite::query_row(db, "SELECT 1 FROM pohoda_local_watch WHERE room_id=? AND enabled=1", room_id);
      if (!watching) return fail(watching.error());
      if (!*watching) return {};
    }
    auto update = db.prepare("UPDATE pohoda_local_watch SET enabled=0 WHERE room_id=? AND enabled=1");
    if (!update) return fail(update.error());
    if (auto bound = update->bind_all(room_id); !bound) return fail(bound.error());
    if (auto ran = update->run(); !ran) return fail(ran.error());
    RoomEventRecorder recorder(db);
    return record_new_event(recorder, room_id, "pohoda-watch-pause:", "info", kPauseText,
                            nlohmann::json{{"source", kSource}, {"watching", false}});
  });
}

Result<std::vector<std::string>> due_pohoda_watch_rooms(WorkspaceStore& store,
                                                        std::chrono::system_clock::time_point now) {
  const std::uint64_t seconds = unix_seconds(now);
  const std::uint64_t threshold = seconds > kCheckIntervalSeconds ? seconds - kCheckIntervalSeconds : 0;
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  auto select =
      lock->connection().prepare("SELECT room_id FROM pohoda_local_watch WHERE enabled=1 AND last_checked<=?");
  if (!select) return fail(select.error());
  if (auto bound = select->bind_all(threshold); !bound) return fail(bound.error());
  std::vector<std::string> rooms;
  auto read_rows = sqlite::for_each_row(*select, [&](const sqlite::Statement& row) -> Result<void> {
    auto room = row.text(0);
    if (!room) return fail(room.error());
    rooms.push_back(std::move(*room));
    return {};
  });
  if (!read_rows) return fail(read_rows.error());
  return rooms;
}

Result<void> record_pohoda_watch_check(WorkspaceStore& store, std::string_view room_id,
                                       const Result<nlohmann::json>& outcome, std::string_view last_error,
                                       const nlohmann::json& watch, std::chrono::system_clock::time_point now) {
  return in_one_transaction(store, [&](sqlite::Database& db) -> Result<void> {
    RoomEventRecorder recorder(db);
    if (outcome) {
      const nlohmann::json& files = member_or_null(*outcome, "files");
      if (files.is_array()) {
        for (const nlohmann::json& file : files) {
          if (auto recorded = record_file_event(recorder, room_id, file); !recorded) return fail(recorded.error());
        }
      }
    }
    if (last_error != json_str(watch, "last_error")) {
      const nlohmann::json detail{{"last_error", last_error}, {"source", kSource}};
      auto recorded =
          record_new_event(recorder, room_id, "pohoda-watch-health:", last_error.empty() ? "info" : "error",
                           last_error.empty() ? kRecoveredText : last_error, detail);
      if (!recorded) return fail(recorded.error());
    }
    auto update = db.prepare("UPDATE pohoda_local_watch SET last_checked=?,last_error=? WHERE room_id=?");
    if (!update) return fail(update.error());
    if (auto bound = update->bind_all(unix_seconds(now), last_error, room_id); !bound) return fail(bound.error());
    return update->run();
  });
}

Result<void> run_pohoda_watch_checks(Workspace& workspace, const PohodaWatchClock& clock) {
  if (!workspace.has_layer("pohoda")) return {};
  // Only tried: a start or pause in progress (or a pass of another cycle)
  // means this cycle is skipped, and the next one checks the rooms.
  std::unique_lock watcher(workspace.pohoda_local_lock(), std::try_to_lock);
  if (!watcher.owns_lock()) return {};
  auto due = due_pohoda_watch_rooms(workspace.store(), clock());
  if (!due) return fail(due.error());
  for (const std::string& room_id : *due) {
    auto watch = load_pohoda_watch_state(workspace.store(), room_id);
    if (!watch) return fail(watch.error());
    const Result<nlohmann::json> outcome = check_watched_room(workspace, room_id, *watch);
    auto recorded =
        record_pohoda_watch_check(workspace.store(), room_id, outcome, last_error_of(outcome), *watch, clock());
    if (!recorded) return fail(recorded.error());
  }
  return {};
}

Result<void> run_pohoda_watch_checks(Workspace& workspace) {
  // The background task's own clock when the workspace was given one, so a
  // test that steps the task steps the due rule with it.
  const auto& task_clock = workspace.activity_sync_settings().clock;
  if (task_clock) {
    return run_pohoda_watch_checks(workspace, [&task_clock] {
      return std::chrono::system_clock::time_point(std::chrono::seconds(static_cast<std::int64_t>(task_clock())));
    });
  }
  return run_pohoda_watch_checks(workspace, [] { return std::chrono::system_clock::now(); });
}

Result<nlohmann::json> handle_pohoda_watch_action(Workspace& workspace, std::string_view room_id,
                                                  std::string_view path) {
  if (path.size() >= 6 && path.ends_with("/pause")) {
    std::lock_guard watcher(workspace.pohoda_local_lock());
    if (auto paused = pause_pohoda_watch(workspace.store(), room_id); !paused) return fail(paused.error());
  }
  return load_pohoda_watch_state(workspace.store(), room_id);
}

Result<nlohmann::json> start_pohoda_watch(Workspace& workspace, std::string_view room_id, std::string_view company_id,
                                          std::uint32_t accounting_year, const nlohmann::json& company,
                                          const nlohmann::json& data) {
  std::lock_guard watcher(workspace.pohoda_local_lock());
  const std::string company_ico(trim_unicode_whitespace(json_str(company, "ico")));
  const std::string data_ico(trim_unicode_whitespace(json_str(data, "company_ico")));
  const std::string ico = company_ico.empty() ? data_ico : company_ico;
  if (!is_pohoda_ico(ico)) return fail(pohoda_watch_ico_required());
  if (!data_ico.empty() && data_ico != ico) return fail(pohoda_watch_ico_mismatch());

  auto previous = load_pohoda_watch_state(workspace.store(), room_id);
  if (!previous) return fail(previous.error());
  if (member_is_true(*previous, "configured") && !same_context(*previous, company_id, accounting_year, ico)) {
    return fail(pohoda_watch_context_locked());
  }
  const nlohmann::json configure{{"accounting_year", accounting_year},
                                 {"company_ico", ico},
                                 {"root", member_or_null(data, "root")},
                                 {"use_default", member_is_true(data, "use_default")}};
  auto configured = handle_pohoda_local_action(workspace, room_id, "tavrimeno/pohoda/local/configure", configure);
  if (!configured) return fail(configured.error());
  if (auto enabled = enable_pohoda_watch(workspace.store(), room_id, company_id, json_str(company, "name"), ico,
                                         accounting_year, json_str(*configured, "root"), *previous);
      !enabled) {
    return fail(enabled.error());
  }
  return load_pohoda_watch_state(workspace.store(), room_id);
}

}  // namespace tesmora::workspace
