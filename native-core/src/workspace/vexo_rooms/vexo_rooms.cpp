// Saved Vexo rooms: the rows of vexo_rooms, creation with request-id
// idempotency, the rooms' own workspaces and the "vexos/" router.
#include "platform/random.hpp"
#include "workspace/vexo_rooms/vexo_rooms.hpp"

#include <algorithm>
#include <limits>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/hex.hpp"
#include "core/text.hpp"
#include "core/time_text.hpp"
#include "json/members.hpp"
#include "sqlite/statement.hpp"
#include "sqlite/transaction.hpp"
#include "workspace/provider_store/provider_store.hpp"
#include "workspace/store/store.hpp"
#include "workspace/vexo_rooms/vexo_room_errors.hpp"
#include "workspace/vexo_rooms/vexo_room_requests.hpp"
#include "workspace/vexo_rooms/vexo_room_workspace.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

namespace {

// vexo_room_from_row reads these columns by position, so a change of order or number here must be
// made there too. Callers append their clause directly, which is why each clause starts with a
// space.
constexpr std::string_view kSelectRoom =
    "SELECT id,name,provider,layers,created_at,definition_version FROM vexo_rooms";

// The JSON form of the row the statement is on; unparsable layers read as null.
Result<nlohmann::json> vexo_room_from_row(const sqlite::Statement& stmt) {
  // Columns 0 to 4 are the text columns of kSelectRoom in order, and the structured binding below
  // names them in that same order.
  std::string texts[5];
  for (int column = 0; column < 5; ++column) {
    auto text = stmt.text(column);
    if (!text) return fail(text.error());
    texts[column] = std::move(*text);
  }
  auto& [id, name, provider, layers, created_at] = texts;
  auto version = stmt.integer(5);
  if (!version) return fail(version.error());
  // SQLite integers are 64-bit and signed, so the range is checked before the cast to 32 bits.
  // Without it a stored 4294967297 would silently read as version 1.
  if (*version < 0 || *version > std::numeric_limits<std::uint32_t>::max()) {
    return fail(storage_error());
  }
  // With exceptions turned off, a parse failure gives a discarded value. Turning it into null lets
  // a listing still show the room, while open_vexo_room_workspace refuses to open it for the first
  // time.
  auto layer_list = nlohmann::json::parse(layers, nullptr, false);
  if (layer_list.is_discarded()) layer_list = nullptr;
  return nlohmann::json{{"created_at", std::move(created_at)},
                        {"definition_version", static_cast<std::uint32_t>(*version)},
                        {"id", std::move(id)},
                        {"layers", std::move(layer_list)},
                        {"name", std::move(name)},
                        {"provider", std::move(provider)}};
}

// Reads at most one room. The clause in `where` holds one placeholder, which `value` fills. No
// match is an empty optional and not an error, so load_vexo_room can report a missing room while
// create_vexo_room takes it as a free request id. The store lock is held until the row has been
// turned into JSON.
Result<std::optional<nlohmann::json>> query_one(WorkspaceStore& store, std::string_view where, std::string_view value) {
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  auto row = sqlite::query_row(lock->connection(), std::string(kSelectRoom) + std::string(where), value);
  if (!row) return fail(row.error());
  if (!*row) return std::optional<nlohmann::json>();
  auto room = vexo_room_from_row(**row);
  if (!room) return fail(room.error());
  return std::optional<nlohmann::json>(std::move(*room));
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Trimmed; 1-80 scalar values; no control character (C0, DEL, C1).
Result<std::string> room_name(std::string_view raw) {
  // Trimming comes first, so a name of spaces alone counts as 0 and is refused, and the saved name
  // is the trimmed one.
  const auto name = trim_unicode_whitespace(raw);
  const auto count = count_scalar_values(name);
  bool control = false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x80) {
      control = control || is_control(byte);
    } else if (byte == 0xC2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      control = control || (next >= 0x80 && next <= 0x9F);
    }
  }
  // The limit is on scalar values and not bytes: 80 letters "č" take 160 bytes and still pass.
  if (count < 1 || count > 80 || control) {
    return fail(invalid_vexo_room_name());
  }
  return std::string(name);
}

// Accepts 16 to 100 ASCII letters, digits and hyphens. A UUID in its usual 36-character form
// passes.
bool valid_request_id(std::string_view id) {
  return id.size() >= 16 && id.size() <= 100 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
         });
}

// The requested layers kept in the allowed order.
Result<std::vector<std::string>> requested_layers(const nlohmann::json& data, const std::vector<std::string>& allowed) {
  nlohmann::json entries(nlohmann::json::value_t::array);
  // Leaving `layers` out asks for all the allowed layers. An explicit null is not the same: it is
  // not an array and fails the next check.
  if (const auto it = data.find("layers"); it != data.end()) {
    entries = *it;
  } else {
    for (const auto& id : allowed) entries.push_back(id);
  }
  // The size is compared before the entries are looked at, so with four allowed layers a list of
  // five gets this error even if the fifth is a repeat.
  if (!entries.is_array() || entries.empty() || entries.size() > allowed.size()) {
    return fail(no_room_layers());
  }
  for (const auto& entry : entries) {
    if (!entry.is_string() || std::find(allowed.begin(), allowed.end(), entry.get<std::string>()) == allowed.end()) {
      return fail(foreign_room_layer());
    }
  }
  // Walking `allowed` instead of the request gives one fixed order, whatever order was sent:
  // ["bridge","pohoda"] becomes ["pohoda","bridge"]. create_vexo_room relies on this when it
  // compares a repeated request with the saved room.
  std::vector<std::string> kept;
  for (const auto& id : allowed) {
    if (std::find(entries.begin(), entries.end(), nlohmann::json(id)) != entries.end()) kept.push_back(id);
  }
  // Each entry is known by now, so a shorter result can only mean a repeat: ["pohoda","pohoda"]
  // keeps 1 of 2.
  if (kept.size() < entries.size()) return fail(repeated_room_layer());
  return kept;
}

// The id becomes a folder name as it stands. Callers pass either a fresh random_id or an id that
// find_vexo_room has accepted as 64 lowercase hexadecimal digits, so text from a request cannot
// steer the path.
std::filesystem::path room_folder(const Workspace& workspace, std::string_view id) {
  return workspace.data_dir() / kVexoRoomsFolder / std::string(id);
}

// Opens a room's own workspace, scoped to its provider and layers.
Result<std::shared_ptr<Workspace>> open_room_folder(Workspace& workspace, std::string_view id,
                                                    std::string_view provider, std::vector<std::string> layers) {
  // The scope and the layers are set before the workspace is handed back, so callers never put one
  // without them into the shared map. The scope carries the data folder of the creating workspace,
  // not the room's own.
  auto room = workspace.open_room_workspace(room_folder(workspace, id));
  if (!room) return fail(room.error());
  (*room)->set_room_scope(RoomScope{workspace.data_dir(), std::string(provider)});
  (*room)->set_room_layers(std::move(layers));
  return room;
}

Result<void> insert_vexo_room(WorkspaceStore& store, std::string_view id, std::string_view name,
                              std::string_view provider, const std::vector<std::string>& layers,
                              std::string_view request_id, std::uint32_t definition_version) {
  // The layers are stored as one JSON text, such as ["tavrimeno","pohoda"], which
  // vexo_room_from_row parses again.
  const std::string layer_text = nlohmann::json(layers).dump();
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  auto stmt = lock->connection().prepare(
      "INSERT INTO vexo_rooms(id,name,provider,layers,created_at,request_id,definition_version) "
      "VALUES(?,?,?,?,?,?,?)");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(id, name, provider, layer_text, now_rfc3339(), request_id,
                                  static_cast<std::int64_t>(definition_version));
      !bound) {
    return fail(bound.error());
  }
  return stmt->run();
}

// Null and an empty array mean different things here: null says there is no list of installed
// definitions, and list_rooms_reply then shows each room; an empty array says none is installed,
// and it shows no room.
Result<nlohmann::json> installed_provider_ids(Workspace& workspace) {
  auto installed = provider_store::list_installed_definitions(workspace.provider_store());
  if (!installed) return fail(installed.error());
  if (!*installed) return nlohmann::json(nullptr);
  nlohmann::json ids(nlohmann::json::value_t::array);
  for (const auto& definition : **installed) ids.push_back(definition.id);
  return ids;
}

Result<nlohmann::json> list_rooms_reply(Workspace& workspace) {
  auto installed = installed_provider_ids(workspace);
  if (!installed) return fail(installed.error());
  auto rooms = list_vexo_rooms(workspace.store());
  if (!rooms) return fail(rooms.error());
  nlohmann::json kept(nlohmann::json::value_t::array);
  // Rooms of a provider that is not installed are only left out of the reply; their rows and
  // folders stay. The order of list_vexo_rooms is kept.
  for (auto& room : *rooms) {
    const auto provider = room.find("provider");
    const bool listed = installed->is_null() || (provider != room.end() && provider->is_string() &&
                                                 std::find(installed->begin(), installed->end(), *provider) !=
                                                     installed->end());
    if (listed) kept.push_back(std::move(room));
  }
  return kept;
}

}  // namespace

nlohmann::json builtin_vexo_catalog() {
  struct BuiltinLayer {
    std::string_view id, name, description, color;
  };
  // The ids must stay equal to kBuiltinVexoLayers, in the same order, because create_vexo_room
  // checks requested layers against that array and not against this table.
  static constexpr BuiltinLayer kLayers[] = {
      {"tavrimeno", "Tavrimeno", "Your account and company", "#B7F76A"},
      {"pohoda", "Pohoda", "Accounting connection", "#8BB8EF"},
      {"data-sync", "Data sync", "Inbound and outbound folders", "#D0D7D2"},
      {"bridge", "Bridge", "Optional connected devices", "#EDB86D"},
  };
  nlohmann::json layers(nlohmann::json::value_t::array);
  for (const auto& layer : kLayers) {
    layers.push_back(
        {{"color", layer.color}, {"description", layer.description}, {"id", layer.id}, {"name", layer.name}});
  }
  // The version matches the 1 that create_vexo_room saves when the provider store has no registry.
  return nlohmann::json{{"definition_version", 1},     {"distribution", "bundled"}, {"id", "tavrimeno"},
                        {"layers", std::move(layers)}, {"name", "Tavrimeno"},       {"provider", "tavrimeno"}};
}

// Does not check the form of the id itself; an id that comes from a request goes through
// find_vexo_room.
Result<nlohmann::json> load_vexo_room(Workspace& workspace, std::string_view room_id) {
  auto room = query_one(workspace.store(), " WHERE id=?", room_id);
  if (!room) return fail(room.error());
  if (!*room) return fail(vexo_room_not_saved());
  return std::move(**room);
}

Result<nlohmann::json> find_vexo_room(Workspace& workspace, std::string_view room_id) {
  if (!is_lower_hex64(room_id)) return fail(choose_saved_vexo_room());
  return load_vexo_room(workspace, room_id);
}

// The record found does not hold the request id, since kSelectRoom does not read it.
Result<std::optional<nlohmann::json>> find_vexo_room_by_request(WorkspaceStore& store, std::string_view request_id) {
  return query_one(store, " WHERE request_id=?", request_id);
}

Result<std::vector<nlohmann::json>> list_vexo_rooms(WorkspaceStore& store) {
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  // The id breaks ties between rooms with the same creation time, so the order stays the same from
  // call to call.
  auto stmt = lock->connection().prepare(std::string(kSelectRoom) + " ORDER BY created_at,id");
  if (!stmt) return fail(stmt.error());
  std::vector<nlohmann::json> rooms;
  auto read_rows = sqlite::for_each_row(*stmt, [&](const sqlite::Statement& row) -> Result<void> {
    auto room = vexo_room_from_row(row);
    if (!room) return fail(room.error());
    rooms.push_back(std::move(*room));
    return {};
  });
  if (!read_rows) return fail(read_rows.error());
  return rooms;
}

Result<void> seed_vexo_room_store(Workspace& room_workspace, std::string_view name) {
  auto lock = room_workspace.store().lock();
  if (!lock) return fail(lock.error());
  auto& db = lock->connection();
  // Immediate mode takes SQLite's write lock at the start, not at the first insert. Each early
  // return below leaves before the commit, so the space, the room and its Tavrimeno row are kept
  // together or not at all.
  auto tx = sqlite::Transaction::begin(db, sqlite::Transaction::Mode::immediate);
  if (!tx) return fail(tx.error());
  auto space = db.prepare("INSERT INTO spaces VALUES('tavrimeno-sync',?)");
  if (!space) return fail(space.error());
  if (auto bound = space->bind_all(name); !bound) return fail(bound.error());
  if (auto ran = space->run(); !ran) return fail(ran.error());
  // This id names the room row inside the room's own store. It is drawn separately from the Vexo
  // room id, which names the folder and the row in vexo_rooms.
  auto room_id = random_id();
  if (!room_id) return fail(room_id.error());
  auto room = db.prepare("INSERT INTO rooms VALUES(?,'tavrimeno-sync',?,?)");
  if (!room) return fail(room.error());
  if (auto bound = room->bind_all(*room_id, name, now_rfc3339()); !bound) return fail(bound.error());
  if (auto ran = room->run(); !ran) return fail(ran.error());
  // Takes the room id from the row just written, and so needs the rooms insert to have run. It
  // adds a row for each room of the space, which is one in a newly seeded store.
  auto sync = db.prepare("INSERT INTO tavrimeno_rooms(room_id) SELECT id FROM rooms WHERE space_id='tavrimeno-sync'");
  if (!sync) return fail(sync.error());
  if (auto ran = sync->run(); !ran) return fail(ran.error());
  return tx->commit();
}

// Works in two parts: the whole request is checked first without the room lock, then the lock is
// held from the search for the request id to the caching of the new workspace.
Result<nlohmann::json> create_vexo_room(const std::shared_ptr<Workspace>& workspace, const nlohmann::json& data) {
  auto name = room_name(json_str(data, "name"));
  if (!name) return fail(name.error());
  const std::string provider(json_str(data, "provider"));
  auto state = provider_store::load_provider_store_state(workspace->provider_store());
  if (!state) return fail(state.error());
  std::vector<std::string> allowed;
  std::uint32_t definition_version = 1;
  // With a registry the layers and version come from the installed definition; without one the
  // built-in Tavrimeno Vexo is the one provider accepted.
  if (state->registry) {
    auto definition = provider_store::find_installed_definition(workspace->provider_store(), provider);
    if (!definition) return fail(definition.error());
    for (const auto& layer : definition->layers) allowed.push_back(layer.id);
    definition_version = definition->definition_version;
  } else {
    if (provider != provider_store::kTavrimenoVexoId) {
      return fail(unknown_vexo_provider());
    }
    allowed.assign(kBuiltinVexoLayers.begin(), kBuiltinVexoLayers.end());
  }
  auto layers = requested_layers(data, allowed);
  if (!layers) return fail(layers.error());
  const std::string request_id(json_str(data, "request_id"));
  if (!valid_request_id(request_id)) {
    return fail(invalid_room_request_id());
  }

  // Held until the function returns. Were it released between the search and the insert, two
  // simultaneous calls with one request id could both find nothing and create two rooms. The store
  // locks are taken inside it, as the lock order requires.
  std::unique_lock lock(workspace->vexo_room_lock());
  auto existing = find_vexo_room_by_request(workspace->store(), request_id);
  if (!existing) return fail(existing.error());
  if (*existing) {
    const auto& room = **existing;
    // The definition version is left out of the comparison, so a retry after the provider's
    // definition gained a new version can still get its room back.
    if (room["name"] == *name && room["provider"] == provider && room["layers"] == nlohmann::json(*layers)) {
      return std::move(**existing);
    }
    return fail(room_request_reused());
  }
  auto id = random_id();
  if (!id) return fail(id.error());
  // The row is inserted last, after the room's store is open and seeded, so a failure before that
  // leaves no saved room pointing at an unfinished store. A retry finds no row for its request id
  // and starts again with a new room id.
  auto room_workspace = open_room_folder(*workspace, *id, provider, *layers);
  if (!room_workspace) return fail(room_workspace.error());
  if (auto seeded = seed_vexo_room_store(**room_workspace, *name); !seeded) return fail(seeded.error());
  if (auto inserted =
          insert_vexo_room(workspace->store(), *id, *name, provider, *layers, request_id, definition_version);
      !inserted) {
    return fail(inserted.error());
  }
  // Caching under the same lock lets the next open_vexo_room_workspace reuse this workspace
  // instead of opening the folder a second time.
  workspace->vexo_room_workspaces(lock).emplace(*id, std::move(*room_workspace));
  // Reads the row back so that a new room and a repeated request give a reply of the same form,
  // with the creation time as stored.
  return find_vexo_room(*workspace, *id);
}

Result<std::shared_ptr<Workspace>> open_vexo_room_workspace(const std::shared_ptr<Workspace>& workspace,
                                                            std::string_view room_id) {
  auto room = find_vexo_room(*workspace, room_id);
  if (!room) return fail(room.error());
  auto state = provider_store::load_provider_store_state(workspace->provider_store());
  if (!state) return fail(state.error());
  const std::string provider((*room)["provider"].is_string() ? (*room)["provider"].get<std::string>() : "");
  // Runs before the map is consulted, so a room whose provider can no longer be found in the
  // registry is refused even when its workspace is already open.
  if (state->registry) {
    if (auto definition = provider_store::find_installed_definition(workspace->provider_store(), provider);
        !definition) {
      return fail(definition.error());
    }
  }
  // Held over the search, the opening and the insert, so that two callers cannot both open the
  // same room folder.
  std::unique_lock lock(workspace->vexo_room_lock());
  auto& open = workspace->vexo_room_workspaces(lock);
  // A cached workspace keeps the scope and layers it was given when it was opened; the record read
  // above does not update them.
  if (const auto it = open.find(room_id); it != open.end()) return it->second;
  const auto& stored = (*room)["layers"];
  // Layers that could not be parsed arrive here as null and end as invalid data. The check also
  // guards the conversion to a vector of strings below, which throws on other types.
  if (!stored.is_array() ||
      !std::all_of(stored.begin(), stored.end(), [](const nlohmann::json& v) { return v.is_string(); })) {
    return fail(invalid_data());
  }
  // The room gets the layers saved with it, not those its provider's definition lists now.
  auto room_workspace = open_room_folder(*workspace, room_id, provider, stored.get<std::vector<std::string>>());
  if (!room_workspace) return fail(room_workspace.error());
  open.emplace(std::string(room_id), *room_workspace);
  return std::move(*room_workspace);
}

// A record with missing or null layers has no layer, so the answer is false and not an error.
bool room_has_layer(const nlohmann::json& room, std::string_view layer) {
  const nlohmann::json* it = find_json_member(room, "layers");
  if (it == nullptr || !it->is_array()) return false;
  return std::any_of(it->begin(), it->end(), [&](const nlohmann::json& v) { return v.is_string() && v == layer; });
}

Result<nlohmann::json> handle_vexo_request(const std::shared_ptr<Workspace>& workspace, std::string_view path,
                                           const RequestData& data, const PohodaRoomBinding& binding) {
  // Whether data is present is part of the route: "vexos/rooms" with data and "vexos/room" without
  // it both end as an unavailable action. Paths are compared whole, so an added query string does
  // not match either.
  if (data) {
    if (path == "vexos/room") return find_vexo_room(*workspace, json_str(*data, "room_id"));
    if (path == "vexos/rooms/create") return create_vexo_room(workspace, *data);
    if (path == "vexos/room/request") return run_vexo_room_request(workspace, *data, binding);
  } else {
    if (path == "vexos/rooms") return list_rooms_reply(*workspace);
    if (path == "vexos/catalog") return builtin_vexo_catalog();
  }
  return fail(vexo_action_unavailable());
}

}  // namespace tesmora::workspace
