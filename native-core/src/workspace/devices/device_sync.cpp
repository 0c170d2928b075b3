#include "workspace/devices/device_sync.hpp"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "core/time_text.hpp"
#include "json/compact_writer.hpp"
#include "json/record.hpp"
#include "json/strict_reader.hpp"
#include "sqlite/statement.hpp"
#include "sqlite/transaction.hpp"
#include "workspace/notes/note_json.hpp"
#include "workspace/notes/notes.hpp"
#include "workspace/paired_devices/device_errors.hpp"
#include "workspace/paired_devices/device_rows.hpp"
#include "workspace/store/note_file.hpp"
#include "workspace/store/store.hpp"
#include "workspace/store/store_queries.hpp"

namespace tesmora::workspace {
namespace {
// The request data of a write, as received; read_device_note_write reads
// its note.
struct WriteRequest {
  json::OrAbsent<std::string> operation_id;
  nlohmann::json note;  // null when absent
};
}  // namespace
}  // namespace tesmora::workspace

template <>
struct tesmora::json::RecordOf<tesmora::workspace::WriteRequest> {
  using WriteRequest = tesmora::workspace::WriteRequest;
  static constexpr auto schema = json::schema<WriteRequest>(
      {.description = "struct WriteRequest", .unknown_members = UnknownMembers::skip, .array_form = false},
      json::defaulted("operation_id", &WriteRequest::operation_id), json::defaulted("note", &WriteRequest::note));
};

namespace tesmora::workspace {

namespace {

constexpr std::string_view kSpaceName = "SELECT name FROM spaces WHERE id=?";
constexpr std::string_view kSpaceNotes =
    "SELECT id,space_id,title,body,label,revision,updated_at,archived FROM notes "
    "WHERE space_id=? ORDER BY updated_at DESC";
constexpr std::string_view kCursor = "SELECT COALESCE(MAX(sequence),0) FROM note_events";
constexpr std::string_view kEvents =
    "SELECT sequence,note_id,space_id,revision FROM note_events "
    "WHERE sequence>? AND space_id IN (SELECT value FROM json_each(?)) ORDER BY sequence LIMIT 100";

// A space that still exists among a device's spaces, with its notes.
struct DeviceSpace {
  std::string id;
  std::string name;
  std::vector<Note> notes;  // newest first
};

// The spaces that still exist among `ids`, with their notes.
Result<std::vector<DeviceSpace>> read_device_spaces(sqlite::Database& db, const std::vector<std::string>& ids) {
  auto name_stmt = db.prepare(kSpaceName);
  if (!name_stmt) return fail(name_stmt.error());
  auto notes_stmt = db.prepare(kSpaceNotes);
  if (!notes_stmt) return fail(notes_stmt.error());
  std::vector<DeviceSpace> spaces;
  for (const auto& id : ids) {
    if (auto reset = name_stmt->reset(); !reset) return fail(reset.error());
    if (auto bound = name_stmt->bind(1, id); !bound) return fail(bound.error());
    auto row = name_stmt->step();
    if (!row) return fail(row.error());
    if (!*row) continue;  // a space that no longer exists is left out
    auto name = name_stmt->text(0);
    if (!name) return fail(name.error());
    DeviceSpace& space = spaces.emplace_back(DeviceSpace{id, std::move(*name), {}});
    if (auto reset = notes_stmt->reset(); !reset) return fail(reset.error());
    if (auto bound = notes_stmt->bind(1, id); !bound) return fail(bound.error());
    auto read = read_notes(*notes_stmt, [&space](Note&& note) { space.notes.push_back(std::move(note)); });
    if (!read) return fail(read.error());
  }
  return spaces;
}

// Room for the snapshot's text: its texts, plus the member names, numbers
// and punctuation around each note and space, plus an eighth for escapes.
// The text runs to megabytes, and growing it step by step touches fresh
// memory at every step.
std::size_t snapshot_size_estimate(const std::vector<DeviceSpace>& spaces) {
  constexpr std::size_t kPerNote = 160;   // 8 names, 2 numbers, quotes and separators
  constexpr std::size_t kPerSpace = 32;
  std::size_t texts = 0;
  std::size_t overhead = 256;
  for (const auto& space : spaces) {
    texts += space.id.size() + space.name.size();
    overhead += kPerSpace;
    for (const auto& note : space.notes) {
      texts += note.id.size() + note.space_id.size() + note.title.size() + note.body.size() + note.label.size() +
               note.updated_at.size();
      overhead += kPerNote;
    }
  }
  return texts + texts / 8 + overhead;
}

Result<std::int64_t> latest_sequence(sqlite::Database& db) {
  auto row = sqlite::query_row(db, kCursor);
  if (!row) return fail(row.error());
  if (!*row) return fail(storage_error());
  return (*row)->integer(0);
}

// What a write answers, and the note whose Markdown file is written after
// the lock is released.
struct WriteOutcome {
  Note reply;
  std::optional<Note> current;
};

// The write's transaction: checks, then the remembered result or a new save.
Result<WriteOutcome> write_locked(sqlite::Database& db, std::string_view token, const DeviceNoteWrite& write) {
  auto tx = sqlite::Transaction::begin(db, sqlite::Transaction::Mode::immediate);
  if (!tx) return fail(tx.error());
  auto device = authenticate_device(db, token);
  if (!device) return fail(device.error());
  auto spaces = device_space_ids((*device)["spaces"]);
  if (!spaces) return fail(spaces.error());
  const std::string& device_id = (*device)["id"].get_ref<const std::string&>();

  const NoteInput& note = write.note;
  const std::string_view space_id = text_or(note.space_id, "");
  if (std::find(spaces->begin(), spaces->end(), space_id) == spaces->end()) {
    return fail(space_forbidden());
  }
  if (note.id) {
    auto stored = load_note(db, *note.id);
    if (!stored) return fail(stored.error());
    if (stored->space_id != space_id) return fail(note_outside_space());
  }

  auto remembered = find_device_write(db, device_id, write.operation_id);
  if (!remembered) return fail(remembered.error());
  if (*remembered) {
    if ((*remembered)->request_hash != write.request_hash) return fail(operation_reused());
    // A repeat: the transaction is rolled back as it goes away, so not even
    // the new last_seen is written. The reply is the note as saved then; the
    // file is rewritten from the note as stored now, since the laptop may
    // have saved it again since and the file must not fall back to old text.
    auto replayed = read_note_json((*remembered)->result);
    if (!replayed) return fail(replayed.error());
    auto current = load_note(db, replayed->id);
    return WriteOutcome{std::move(*replayed), current ? std::optional<Note>(std::move(*current)) : std::nullopt};
  }

  auto saved = save_note(db, note);
  if (!saved) return fail(saved.error());
  auto record = db.prepare("INSERT INTO device_writes VALUES(?,?,?,?)");
  if (!record) return fail(record.error());
  if (auto bound = record->bind_all(device_id, write.operation_id, write.request_hash, note_json_text(*saved));
      !bound) {
    return fail(bound.error());
  }
  if (auto done = record->run(); !done) return fail(done.error());
  if (auto committed = tx->commit(); !committed) return fail(committed.error());
  return WriteOutcome{*saved, *saved};
}

// What a snapshot reads, in one read transaction on a store reader.
struct SnapshotRows {
  nlohmann::json device;
  std::vector<DeviceSpace> spaces;
  std::int64_t cursor = 0;
  bool visit_due = false;  // the device's `last_seen` is still to be written
};

// Reads without the store lock, so snapshots run beside each other and
// beside writers; everything comes from one committed state of the database.
Result<SnapshotRows> read_snapshot_rows(WorkspaceStore& store, std::string_view token) {
  auto reader = store.read();
  if (!reader) return fail(reader.error());
  auto& db = reader->connection();
  auto tx = sqlite::Transaction::begin(db, sqlite::Transaction::Mode::deferred);
  if (!tx) return fail(tx.error());
  auto found = find_active_device(db, token);
  if (!found) return fail(found.error());
  const bool visit_due = device_visit_due(*found, now_rfc3339());
  auto device = active_device_value(std::move(*found));
  if (!device) return fail(device.error());
  auto ids = device_space_ids((*device)["spaces"]);
  if (!ids) return fail(ids.error());
  auto spaces = read_device_spaces(db, *ids);
  if (!spaces) return fail(spaces.error());
  auto cursor = latest_sequence(db);
  if (!cursor) return fail(cursor.error());
  if (auto committed = tx->commit(); !committed) return fail(committed.error());
  return SnapshotRows{std::move(*device), std::move(*spaces), *cursor, visit_due};
}

}  // namespace

Result<std::string> device_sync_snapshot_text(WorkspaceStore& store, std::string_view token) {
  auto rows = read_snapshot_rows(store, token);
  if (!rows) return fail(rows.error());
  // The visit is written only once the rows are read, so a failed snapshot
  // leaves `last_seen` as it was. It takes the store lock, but at most once a
  // second per device; authenticate_device checks the token again there, so
  // a device revoked since the read gets no snapshot.
  if (rows->visit_due) {
    if (auto seen = authenticate_device_locked(store, token); !seen) return fail(seen.error());
  }
  const auto& spaces = rows->spaces;

  // The value's members in key order: cursor, device, notes, spaces.
  std::string text;
  text.reserve(snapshot_size_estimate(spaces));
  text += "{\"cursor\":";
  json::append_decimal(text, rows->cursor);
  text += ",\"device\":";
  json::append_json_value(text, rows->device);
  text += ",\"notes\":[";
  char separator = 0;
  for (const auto& space : spaces) {
    for (const auto& note : space.notes) {
      if (separator) text += separator;
      separator = ',';
      append_note_value_text(text, note);
    }
  }
  text += "],\"spaces\":[";
  separator = 0;
  for (const auto& space : spaces) {
    if (separator) text += separator;
    separator = ',';
    text += "{\"id\":";
    json::append_json_string(text, space.id);
    text += ",\"name\":";
    json::append_json_string(text, space.name);
    text += '}';
  }
  text += "]}";
  return text;
}

Result<nlohmann::json> device_sync_snapshot(WorkspaceStore& store, std::string_view token) {
  auto text = device_sync_snapshot_text(store, token);
  if (!text) return fail(text.error());
  auto value = json::parse_strict(*text, json::kMaxRecordDepth);
  if (!value) return fail(storage_error());
  return std::move(*value);
}

Result<nlohmann::json> device_note_events(WorkspaceStore& store, std::string_view token, std::int64_t cursor) {
  if (cursor < 0) return fail(invalid_cursor());
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  auto& db = lock->connection();
  auto device = authenticate_device(db, token);
  if (!device) return fail(device.error());
  const auto& spaces = (*device)["spaces"];
  if (auto ids = device_space_ids(spaces); !ids) return fail(ids.error());

  auto stmt = db.prepare(kEvents);
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(cursor, json::to_compact_json(spaces)); !bound) return fail(bound.error());
  auto events = nlohmann::json::array();
  auto read_rows = sqlite::for_each_row(*stmt, [&](const sqlite::Statement& row) -> Result<void> {
    auto sequence = row.integer(0);
    auto note_id = row.text(1);
    auto space_id = row.text(2);
    auto revision = row.integer(3);
    if (!sequence || !note_id || !space_id || !revision) return fail(storage_error());
    events.push_back({{"note_id", std::move(*note_id)},
                      {"revision", *revision},
                      {"sequence", *sequence},
                      {"space_id", std::move(*space_id)},
                      {"type", "note.changed"}});
    return {};
  });
  if (!read_rows) return fail(read_rows.error());
  return events;
}

DeviceNoteWrite read_device_note_write(const nlohmann::json& data) {
  auto request = json::read_value<WriteRequest>(data);
  if (!request) request = WriteRequest{};  // data that is not an object
  // nlohmann keeps object members in name order, so the digest ignores the
  // order and spacing of the received text but not any member's value.
  return DeviceNoteWrite{.operation_id = std::move(request->operation_id).value_or(""),
                         .note = read_note_input(request->note),
                         .request_hash = sha256_hex(json::to_compact_json(request->note))};
}

Result<Note> device_write_note(WorkspaceStore& store, std::string_view token, const DeviceNoteWrite& write) {
  if (write.operation_id.empty() || write.operation_id.size() > kMaxOperationId) {
    return fail(invalid_operation_id());
  }
  Result<WriteOutcome> written = fail(storage_error());
  {
    auto lock = store.lock();
    if (!lock) return fail(lock.error());
    written = write_locked(lock->connection(), token, write);
  }  // the lock is released before the file is written
  if (!written) return fail(written.error());
  // A failed file is ignored: the next save or open rewrites it.
  if (written->current) (void)export_note_markdown(store, *written->current);
  return std::move(written->reply);
}

}  // namespace tesmora::workspace
