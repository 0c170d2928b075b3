/*
 * Holds the SQL text that builds the workspace's SQLite database, and the texts that maintain its
 * search index; nothing here runs any of it. schema_steps gives the creating texts in order, with
 * referenced tables ahead of the tables that refer to them. Each step can be run again on an
 * existing database: what exists is kept, and only what is absent is added. For the same reason,
 * editing a column, trigger or index here does not change a database that already has it under
 * that name. The mention expression is shared between an index and the queries that use it.
 */
#include "workspace/store/schema.hpp"

namespace tesmora::workspace {

namespace {

// Writes to notes drive both the search index and the event feed through triggers, so a connection
// that writes notes must have nfc() registered or the write fails. The update triggers fire for
// every updated row, even if its values stay the same. Moving a note from space A to B at revision
// 5 adds the events (B, 5) and (A, 5); deleting a note adds none. The versions table has no
// reference to notes, so snapshots may outlive their note. The last insert ignores an existing
// 'personal' row, so a changed name survives another run.
constexpr std::string_view kCore = R"sql(
CREATE TABLE IF NOT EXISTS spaces(
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS vexo_rooms(
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  provider TEXT NOT NULL,
  layers TEXT NOT NULL,
  created_at TEXT NOT NULL,
  request_id TEXT NOT NULL UNIQUE,
  definition_version INTEGER NOT NULL DEFAULT 1);
CREATE TABLE IF NOT EXISTS notes(
  id TEXT PRIMARY KEY,
  space_id TEXT NOT NULL REFERENCES spaces(id),
  title TEXT NOT NULL,
  body TEXT NOT NULL,
  label TEXT NOT NULL DEFAULT '',
  revision INTEGER NOT NULL DEFAULT 1,
  updated_at TEXT NOT NULL,
  archived INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS versions(
  note_id TEXT NOT NULL,
  revision INTEGER NOT NULL,
  snapshot TEXT NOT NULL,
  PRIMARY KEY(note_id, revision));
CREATE TABLE IF NOT EXISTS vectors(
  note_id TEXT NOT NULL REFERENCES notes(id),
  model TEXT NOT NULL,
  chunk INTEGER NOT NULL,
  hash TEXT NOT NULL,
  content TEXT NOT NULL,
  vector TEXT NOT NULL,
  PRIMARY KEY(note_id, model, chunk));
CREATE TABLE IF NOT EXISTS models(
  id TEXT PRIMARY KEY,
  space_id TEXT NOT NULL REFERENCES spaces(id),
  name TEXT NOT NULL,
  kind TEXT NOT NULL,
  payload TEXT NOT NULL,
  created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS devices(
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  token_hash TEXT NOT NULL UNIQUE,
  spaces TEXT NOT NULL,
  created_at TEXT NOT NULL,
  revoked INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS device_activity(
  device_id TEXT PRIMARY KEY REFERENCES devices(id),
  kind TEXT NOT NULL DEFAULT 'phone',
  last_seen TEXT);
CREATE TABLE IF NOT EXISTS device_writes(
  device_id TEXT NOT NULL,
  operation_id TEXT NOT NULL,
  request_hash TEXT NOT NULL,
  result TEXT NOT NULL,
  PRIMARY KEY(device_id, operation_id));
-- The index stores only its terms and reads the texts from the notes row of
-- the same rowid; the triggers below keep it in step with the table.
CREATE VIRTUAL TABLE IF NOT EXISTS notes_fts USING fts5(
  title, body, label,
  content='notes', content_rowid='rowid',
  tokenize='unicode61 remove_diacritics 2',
  prefix='2 3 4');
-- The index is given the NFC form of each text (the connection's function
-- nfc(), see store.cpp) while the row keeps the text as saved: the tokenizer
-- folds Latin diacritics written either way, but not Cyrillic, Greek or
-- Hangul ones, nor does a letter followed by a combining mark always make the
-- same term as the composed letter. A 'delete' must name exactly the terms
-- once indexed, so it normalises the old row the same way.
CREATE TRIGGER IF NOT EXISTS notes_search_insert AFTER INSERT ON notes BEGIN
  INSERT INTO notes_fts(rowid, title, body, label)
    VALUES(new.rowid, nfc(new.title), nfc(new.body), nfc(new.label));
END;
CREATE TRIGGER IF NOT EXISTS notes_search_delete AFTER DELETE ON notes BEGIN
  INSERT INTO notes_fts(notes_fts, rowid, title, body, label)
    VALUES('delete', old.rowid, nfc(old.title), nfc(old.body), nfc(old.label));
END;
CREATE TRIGGER IF NOT EXISTS notes_search_update AFTER UPDATE ON notes BEGIN
  INSERT INTO notes_fts(notes_fts, rowid, title, body, label)
    VALUES('delete', old.rowid, nfc(old.title), nfc(old.body), nfc(old.label));
  INSERT INTO notes_fts(rowid, title, body, label)
    VALUES(new.rowid, nfc(new.title), nfc(new.body), nfc(new.label));
END;
CREATE TABLE IF NOT EXISTS share_receipts(
  id TEXT PRIMARY KEY,
  note_id TEXT NOT NULL REFERENCES notes(id),
  destination TEXT NOT NULL,
  scope TEXT NOT NULL,
  words INTEGER NOT NULL,
  created_at TEXT NOT NULL);
-- AUTOINCREMENT: a sequence number is never given out twice, even after
-- rows are deleted, so readers of the feed can resume after the last one seen.
CREATE TABLE IF NOT EXISTS note_events(
  sequence INTEGER PRIMARY KEY AUTOINCREMENT,
  note_id TEXT NOT NULL,
  space_id TEXT NOT NULL,
  revision INTEGER NOT NULL);
CREATE TRIGGER IF NOT EXISTS note_insert_event AFTER INSERT ON notes BEGIN
  INSERT INTO note_events(note_id, space_id, revision)
    VALUES(new.id, new.space_id, new.revision);
END;
-- A note moved to another space yields two events with the new revision:
-- first for its new space, then for the old one.
CREATE TRIGGER IF NOT EXISTS note_update_event AFTER UPDATE ON notes BEGIN
  INSERT INTO note_events(note_id, space_id, revision)
    VALUES(new.id, new.space_id, new.revision);
  INSERT INTO note_events(note_id, space_id, revision)
    SELECT old.id, old.space_id, new.revision WHERE old.space_id IS NOT new.space_id;
END;
INSERT OR IGNORE INTO spaces VALUES('personal','Personale');
)sql";

// The connection a room message mentions: "files", "pohoda" or "money_s3"
// when its body, trimmed of spaces and ASCII lower-cased, is one of the
// connection's aliases, or an alias followed by a space, colon, tab, carriage
// return or line feed and anything after; NULL for any other message.
//   files     @files
//   pohoda    @pohoda
//   money_s3  @moneys3, @money_s3, @money-s3, @money s3
// One text for the index and for the queries that must repeat it to use it.
#define TESMORA_MENTION(alias) \
  "lower(trim(body))='" alias "' OR lower(trim(body)) GLOB '" alias "[ :'||char(9,13,10)||']*'"
// Lower-casing comes first because GLOB is case-sensitive, and GLOB suits these aliases because
// "_" is an ordinary character in it, unlike in LIKE. "@Files: report" becomes "@files: report",
// where ":" is in the bracketed set, so the result is 'files'. "@filesystem" has "s" after the
// alias and gives NULL, as does "@money" alone. trim() removes only spaces, so a message that
// starts with a tab does not match.
#define TESMORA_MENTIONED_CONNECTION                                                       \
  "CASE WHEN " TESMORA_MENTION("@files") " THEN 'files' WHEN " TESMORA_MENTION("@pohoda") \
  " THEN 'pohoda' WHEN " TESMORA_MENTION("@moneys3") " OR " TESMORA_MENTION("@money_s3")  \
  " OR " TESMORA_MENTION("@money-s3") " OR " TESMORA_MENTION("@money s3") " THEN 'money_s3' END"

// Each space has at most one room. The sender index needs no sequence column: sequence is the
// rowid, which SQLite appends to each index entry, so one sender's messages already come in order.
// The mention index is partial, so a query must repeat its WHERE condition as well as the
// expression to use it. After a change to the aliases, an existing index keeps the old expression
// until it is dropped or given a new name. Operation ids are unique per room and sender, so two
// senders may use the same one.
constexpr std::string_view kRooms = R"sql(
CREATE TABLE IF NOT EXISTS rooms(
  id TEXT PRIMARY KEY,
  space_id TEXT NOT NULL UNIQUE REFERENCES spaces(id),
  name TEXT NOT NULL,
  created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS room_messages(
  sequence INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  room_id TEXT NOT NULL REFERENCES rooms(id),
  sender_id TEXT NOT NULL,
  sender_name TEXT NOT NULL,
  kind TEXT NOT NULL,
  body TEXT NOT NULL,
  created_at TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS room_message_order ON room_messages(room_id, sequence);
-- A conversation with a connector: its persona's messages, and the people's
-- messages that mention it, each read in order from an index of its own, so a
-- conversation reads only its own messages (one that nobody mentions reads
-- none). The index of every message starting with "@" that came before made
-- a read test each such message of the room; it is replaced.
CREATE INDEX IF NOT EXISTS room_message_senders ON room_messages(room_id, sender_id);
DROP INDEX IF EXISTS room_message_mentions;
CREATE INDEX IF NOT EXISTS room_message_mentioned ON room_messages(room_id, ()sql" TESMORA_MENTIONED_CONNECTION R"sql(), sequence)
  WHERE substr(trim(body),1,1)='@';
CREATE TABLE IF NOT EXISTS room_operations(
  room_id TEXT NOT NULL REFERENCES rooms(id),
  sender_id TEXT NOT NULL,
  operation_id TEXT NOT NULL,
  request_hash TEXT NOT NULL,
  result TEXT NOT NULL,
  PRIMARY KEY(room_id, sender_id, operation_id));
)sql";

// A file's row comes before its chunks and starts as 'uploading', yet name, size and sha256 must
// be given at once because they are NOT NULL. Only message may be filled in later. The chunk key
// allows one blob per position in a file, so a plain second insert at the same position fails. The
// index serves lookups of a room's files by status.
constexpr std::string_view kRoomFiles = R"sql(
CREATE TABLE IF NOT EXISTS room_files(
  id TEXT PRIMARY KEY,
  room_id TEXT NOT NULL REFERENCES rooms(id),
  sender_id TEXT NOT NULL,
  sender_name TEXT NOT NULL,
  name TEXT NOT NULL,
  mime TEXT NOT NULL,
  size INTEGER NOT NULL,
  sha256 TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'uploading',
  created_at TEXT NOT NULL,
  message TEXT);
CREATE TABLE IF NOT EXISTS room_file_chunks(
  file_id TEXT NOT NULL REFERENCES room_files(id),
  position INTEGER NOT NULL,
  bytes BLOB NOT NULL,
  PRIMARY KEY(file_id, position));
CREATE INDEX IF NOT EXISTS room_file_scope ON room_files(room_id, status);
)sql";

// file_id may be NULL and has no reference to room_files, so a view can exist without a file and
// the database does not check the id.
constexpr std::string_view kRoomViews = R"sql(
CREATE TABLE IF NOT EXISTS room_views(
  id TEXT PRIMARY KEY,
  room_id TEXT NOT NULL REFERENCES rooms(id),
  file_id TEXT,
  title TEXT NOT NULL,
  code TEXT NOT NULL,
  parameters TEXT NOT NULL,
  output TEXT NOT NULL,
  created_at TEXT NOT NULL);
)sql";

// Most settings tables here are keyed by room_id alone, so a room has one row in each.
// UNIQUE(room_id, event_key) stops the same event being stored twice in a room, while another room
// may use the same key. The index on room_id alone is enough for newest-first reads, since SQLite
// orders equal keys by rowid. Operations, activity cursors and activity checks do not refer to
// rooms, so their rows can exist without one. Batch results and receipt columns have empty
// defaults, so a batch can be stored before its outcome is known. A watch is off unless enabled is
// set.
constexpr std::string_view kTavrimenoAndPohoda = R"sql(
CREATE TABLE IF NOT EXISTS tavrimeno_rooms(
  room_id TEXT PRIMARY KEY REFERENCES rooms(id),
  scope TEXT NOT NULL DEFAULT '',
  company_id TEXT NOT NULL DEFAULT '',
  accounting_year INTEGER NOT NULL DEFAULT 2026,
  phone_updates TEXT NOT NULL DEFAULT 'off');
CREATE TABLE IF NOT EXISTS tavrimeno_room_events(
  id TEXT PRIMARY KEY,
  room_id TEXT NOT NULL REFERENCES rooms(id),
  event_key TEXT NOT NULL,
  connector TEXT NOT NULL,
  level TEXT NOT NULL,
  document TEXT NOT NULL,
  body TEXT NOT NULL,
  detail TEXT NOT NULL,
  message_id TEXT NOT NULL UNIQUE,
  mobile INTEGER NOT NULL,
  created_at TEXT NOT NULL,
  UNIQUE(room_id, event_key));
-- A room's newest events by rowid, without sorting all of them.
CREATE INDEX IF NOT EXISTS tavrimeno_room_event_order ON tavrimeno_room_events(room_id);
CREATE TABLE IF NOT EXISTS tavrimeno_room_operations(
  room_id TEXT NOT NULL,
  operation_id TEXT NOT NULL,
  fingerprint TEXT NOT NULL,
  status TEXT NOT NULL,
  result TEXT NOT NULL,
  PRIMARY KEY(room_id, operation_id));
CREATE TABLE IF NOT EXISTS tavrimeno_activity_cursors(
  room_id TEXT NOT NULL,
  connector TEXT NOT NULL,
  cursor TEXT NOT NULL,
  PRIMARY KEY(room_id, connector));
CREATE TABLE IF NOT EXISTS tavrimeno_activity_check(
  room_id TEXT PRIMARY KEY,
  last_checked INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS pohoda_mserver_checks(
  room_id TEXT PRIMARY KEY REFERENCES rooms(id),
  url TEXT NOT NULL,
  result TEXT NOT NULL,
  checked_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS pohoda_local_config(
  room_id TEXT PRIMARY KEY REFERENCES rooms(id),
  root TEXT NOT NULL,
  company_ico TEXT NOT NULL DEFAULT '',
  accounting_year INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS pohoda_local_watch(
  room_id TEXT PRIMARY KEY REFERENCES rooms(id),
  company_id TEXT NOT NULL,
  company_name TEXT NOT NULL,
  company_ico TEXT NOT NULL,
  accounting_year INTEGER NOT NULL,
  root TEXT NOT NULL,
  enabled INTEGER NOT NULL DEFAULT 0,
  last_checked INTEGER NOT NULL DEFAULT 0,
  last_error TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS pohoda_local_batches(
  room_id TEXT NOT NULL REFERENCES rooms(id),
  batch_id TEXT NOT NULL,
  sha256 TEXT NOT NULL,
  filename TEXT NOT NULL,
  company_ico TEXT NOT NULL,
  accounting_year INTEGER NOT NULL,
  items TEXT NOT NULL,
  results TEXT NOT NULL DEFAULT '[]',
  receipt_hash TEXT NOT NULL DEFAULT '',
  receipt_modified INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  PRIMARY KEY(room_id, batch_id));
CREATE TABLE IF NOT EXISTS tavrimeno_money_folders(
  room_id TEXT PRIMARY KEY REFERENCES rooms(id),
  root TEXT NOT NULL);
)sql";

}  // namespace

// The same literal the index is built from, so the two cannot drift apart. It names the column as
// plain body, so joining another table with a body column, such as tavrimeno_room_events, makes it
// ambiguous.
std::string_view room_message_mention_expression() { return TESMORA_MENTIONED_CONNECTION; }

// Needed before changed search triggers can take effect, because CREATE TRIGGER IF NOT EXISTS
// keeps an old one. Until the first schema step runs again, writes to notes do not reach the
// index. The event triggers are left alone. The text holds several statements, so the caller must
// run them all, not just the first.
std::string_view search_index_trigger_drops() {
  return "DROP TRIGGER IF EXISTS notes_search_insert;"
         "DROP TRIGGER IF EXISTS notes_search_delete;"
         "DROP TRIGGER IF EXISTS notes_search_update;";
}

// Clearing comes first, since inserting over existing entries would index their terms twice. The
// columns are normalised exactly as in the triggers, so a later 'delete' names the terms stored
// here. If only the first statement takes effect, searches find nothing until the second has run.
std::string_view search_index_rebuild() {
  // 'rebuild' would read the rows as saved; the index wants their NFC form.
  return "INSERT INTO notes_fts(notes_fts) VALUES('delete-all');"
         "INSERT INTO notes_fts(rowid, title, body, label) SELECT rowid, nfc(title), nfc(body), nfc(label) FROM notes;";
}

// The order matters: kCore creates spaces and notes, kRooms creates rooms, and the three later
// steps refer to rooms. A new step must follow the tables it refers to, and the array size changes
// here and in the declaration too.
const std::array<std::string_view, 5>& schema_steps() {
  // Static storage keeps the returned reference valid after the call.
  static constexpr std::array<std::string_view, 5> kSteps = {kCore, kRooms, kRoomFiles, kRoomViews,
                                                             kTavrimenoAndPohoda};
  return kSteps;
}

}  // namespace tesmora::workspace
