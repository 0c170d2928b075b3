// Reading a saved Vexo room: one row of vexo_rooms, whose `layers` column
// holds the JSON list of the room's layer ids.
#include <nlohmann/json.hpp>

#include "sqlite/statement.hpp"
#include "workspace/rooms/room_requests.hpp"
#include "workspace/store.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

// The first failure ends the load, so a caller gets either the whole room or an error, with
// `layers` nested as parsed JSON instead of a string.
Result<nlohmann::json> load_vexo_room(Workspace& workspace, std::string_view room_id) {
  // Declared before the row so it is released after it: the columns below are still read from this
  // connection.
  auto lock = workspace.store().lock();
  if (!lock) return fail(lock.error());
  auto row = sqlite::query_row(
      lock->connection(),
      "SELECT id,name,provider,layers,created_at,definition_version FROM vexo_rooms WHERE id=?",
      room_id);
  if (!row) return fail(row.error());
  // The outer result reports a failed query; the inner one is empty when no row has this id.
  if (!*row) return fail("room_missing", "This Vexo room is not saved on this device.");
  const auto& stmt = **row;
  std::string texts[5];
  for (int column = 0; column < 5; ++column) {
    auto text = stmt.text(column);
    if (!text) return fail(text.error());
    texts[column] = std::move(*text);
  }
  // These names follow the SELECT order of columns 0 to 4, so a reordered query must change them
  // too.
  auto& [id, name, provider, layers, created_at] = texts;
  auto version = stmt.integer(5);
  if (!version) return fail(version.error());
  // With exceptions off, malformed or empty text gives a discarded value instead of a throw.
  auto layer_list = nlohmann::json::parse(layers, nullptr, false);
  if (layer_list.is_discarded()) return fail(invalid_data());
  return nlohmann::json{{"id", std::move(id)},
                        {"name", std::move(name)},
                        {"provider", std::move(provider)},
                        {"layers", std::move(layer_list)},
                        {"created_at", std::move(created_at)},
                        {"definition_version", *version}};
}

}  // namespace tesmora::workspace
