#include "workspace/ml/model_store.hpp"

#include <nlohmann/json.hpp>

#include "core/helpers.hpp"
#include "core/text.hpp"
#include "json/compact_writer.hpp"
#include "json/strict_reader.hpp"
#include "sqlite/statement.hpp"
#include "workspace/store/errors.hpp"
#include "workspace/store/spaces.hpp"
#include "workspace/store/store.hpp"

namespace tesmora::workspace {

namespace {
// Payloads are a few levels deep (classifier counts are the deepest, 3).
constexpr std::size_t kMaxPayloadDepth = 64;
}  // namespace

Result<nlohmann::json> save_model(WorkspaceStore& store, std::string_view space_id, std::string_view name,
                                  const nlohmann::json& payload) {
  if (auto space = require_space(store, space_id); !space) return fail(space.error());
  auto id = random_id();
  if (!id) return fail(id.error());

  // The record and the payload text are made before the lock is taken.
  const nlohmann::json* kind = nullptr;
  if (payload.is_object()) {
    const auto found = payload.find("kind");
    if (found != payload.end()) kind = &*found;
  }
  nlohmann::json record{
      {"created_at", now_rfc3339()},
      {"id", *id},
      {"kind", kind != nullptr ? *kind : nlohmann::json(nullptr)},
      {"name", std::string(truncate_scalar_values(name, kMaxModelName))},
      {"payload", payload},
      {"space_id", std::string(space_id)},
  };
  const std::string text = json::to_compact_json(payload);
  // A kind that is not a text is bound as NULL, which the NOT NULL column
  // refuses: such a payload fails as a storage fault.
  std::optional<std::string> kind_text;
  if (kind != nullptr && kind->is_string()) kind_text = kind->get<std::string>();

  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  auto insert = lock->connection().prepare("INSERT INTO models VALUES(?,?,?,?,?,?)");
  if (!insert) return fail(insert.error());
  if (auto bound = insert->bind_all(*id, space_id, record["name"].get_ref<const std::string&>(), kind_text, text,
                                    record["created_at"].get_ref<const std::string&>());
      !bound) {
    return fail(bound.error());
  }
  if (auto done = insert->run(); !done) return fail(done.error());
  return record;
}

Result<nlohmann::json> list_models(WorkspaceStore& store, std::string_view space_id) {
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  auto stmt = lock->connection().prepare(
      // rowid breaks ties between models saved within the same millisecond.
      "SELECT id,name,kind,payload,created_at FROM models WHERE space_id=? ORDER BY created_at DESC,rowid DESC");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(space_id); !bound) return fail(bound.error());
  auto models = nlohmann::json::array();
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto id = stmt->text(0);
    auto name = stmt->text(1);
    auto kind = stmt->text(2);
    auto payload_text = stmt->text(3);
    auto created_at = stmt->text(4);
    if (!id || !name || !kind || !payload_text || !created_at) return fail(storage_error());
    auto payload = json::parse_strict(*payload_text, kMaxPayloadDepth);
    if (!payload) return fail(invalid_data());
    models.push_back({
        {"created_at", std::move(*created_at)},
        {"id", std::move(*id)},
        {"kind", std::move(*kind)},
        {"name", std::move(*name)},
        {"payload", std::move(*payload)},
        {"space_id", std::string(space_id)},
    });
  }
  return models;
}

Result<nlohmann::json> get_model(WorkspaceStore& store, std::string_view space_id, std::string_view model_id) {
  auto models = list_models(store, space_id);
  if (!models) return fail(models.error());
  for (auto& model : *models) {
    if (model["id"].get_ref<const std::string&>() == model_id) return std::move(model);
  }
  return fail(model_not_found());
}

}  // namespace tesmora::workspace
