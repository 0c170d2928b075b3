// The schema of the workspace database "workspace.sqlite3", for every
// subsystem that keeps rows in it.
//
// There is no schema version: every table, index and trigger is created
// with IF NOT EXISTS, so running the steps on an existing database adds what
// is missing and leaves every existing object (columns included) unchanged.
// The steps hold no transaction statements; the store opening runs them
// inside one immediate transaction.
#pragma once

#include <array>
#include <string_view>

namespace tesmora::workspace {

// The five batches of fixed SQL, in the order they run:
//   1. spaces, Vexo rooms, notes with versions, vectors, models, devices,
//      the full-text index `notes_fts` and its triggers, share receipts,
//      note events and their triggers, and the seeded space 'personal';
//   2. rooms, room messages with the indexes of conversation reads, room
//      operations;
//   3. room files and their chunks;
//   4. room views (working surfaces);
//   5. Tavrimeno rooms and POHODA tables.
// Together: 27 tables, `notes_fts`, 5 triggers, 5 indexes, 1 seeded row.
const std::array<std::string_view, 5>& schema_steps();

// The SQL expression, over a row of room_messages, naming the connection
// ("files", "pohoda", "money_s3") whose alias the message's body begins
// with, or NULL. It is the key of the index room_message_mentioned (a
// partial index of the rows where substr(trim(body),1,1)='@'); a query uses
// that index by repeating the expression and the condition word for word.
std::string_view room_message_mention_expression();

// The function the search triggers call on every text they index: its name
// in SQL, to be defined on the connection before any note is written.
inline constexpr const char* kSearchTextFunction = "nfc";

// Removes the three triggers that keep `notes_fts` in step with `notes`, so
// the steps above create them anew (an older database has triggers that
// index the texts as saved, not in NFC).
std::string_view search_index_trigger_drops();

// Empties `notes_fts` and indexes every note again, in the form the
// triggers index it.
std::string_view search_index_rebuild();

}  // namespace tesmora::workspace
