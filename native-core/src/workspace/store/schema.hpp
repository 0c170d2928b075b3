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

}  // namespace tesmora::workspace
