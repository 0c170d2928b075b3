#include "workspace/ml/model_store.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "core/time_text.hpp"
#include "json/compact_writer.hpp"
#include "json/strict_reader.hpp"
#include "platform/local_files.hpp"
#include "platform/random.hpp"
#include "sqlite/statement.hpp"
#include "workspace/ml/model_records.hpp"
#include "workspace/store/errors.hpp"
#include "workspace/store/spaces.hpp"
#include "workspace/store/store.hpp"

namespace tesmora::workspace {

namespace {
// Payloads are a few levels deep (classifier counts are the deepest, 3).
constexpr std::size_t kMaxPayloadDepth = 64;

// The summaries made so far, for every store of the process. A summary is
// filed under the database file it came from (device and inode, so another
// database put in the same place is never answered from the old one's
// summaries) and the model's id; models are never changed once stored, so a
// filed summary stays right. Beyond kMaxSummaries the cache starts afresh.
constexpr std::size_t kMaxSummaries = 4096;
using SummaryKey = std::tuple<std::uint64_t, std::uint64_t, std::string>;

// What a list shows of one model besides the columns before its payload.
// created_at is kept here too: the models table stores it after the payload,
// so reading it from the row means walking the payload's overflow pages
// (some megabytes for a large classifier).
struct ModelSummary {
  std::string created_at;
  nlohmann::json payload;
};

struct SummaryCache {
  std::mutex mu;  // guards summaries
  std::map<SummaryKey, ModelSummary, std::less<>> summaries;
};

SummaryCache& summary_cache() {
  static SummaryCache cache;
  return cache;
}

// The identity of the store's database file, or none when it cannot be read
// (nothing is then cached).
std::optional<std::pair<std::uint64_t, std::uint64_t>> database_identity(const WorkspaceStore& store) {
  auto status = platform::system_local_files().status_no_follow(store.folder() / kDatabaseFileName);
  if (!status) return std::nullopt;
  return std::pair(status->device, status->inode);
}

// The part of `payload` the state shows: all of it but a classifier's
// "counts" and "vocabulary".
nlohmann::json payload_summary(const nlohmann::json& payload) {
  if (!payload.is_object()) return payload;
  const auto kind = payload.find("kind");
  if (kind == payload.end() || *kind != "naive_bayes") return payload;
  nlohmann::json summary = nlohmann::json::object();
  for (const auto& [name, value] : payload.items()) {
    if (name != "counts" && name != "vocabulary") summary[name] = value;
  }
  return summary;
}

void file_summary(const std::optional<std::pair<std::uint64_t, std::uint64_t>>& database, const std::string& id,
                  ModelSummary summary) {
  if (!database) return;
  auto& cache = summary_cache();
  std::lock_guard lock(cache.mu);
  if (cache.summaries.size() >= kMaxSummaries) cache.summaries.clear();
  cache.summaries.insert_or_assign(SummaryKey(database->first, database->second, id), std::move(summary));
}

std::optional<ModelSummary> filed_summary(const std::optional<std::pair<std::uint64_t, std::uint64_t>>& database,
                                          const std::string& id) {
  if (!database) return std::nullopt;
  auto& cache = summary_cache();
  std::lock_guard lock(cache.mu);
  const auto found = cache.summaries.find(SummaryKey(database->first, database->second, id));
  if (found == cache.summaries.end()) return std::nullopt;
  return found->second;
}

nlohmann::json model_record(std::string id, std::string name, std::string kind, std::string created_at,
                            nlohmann::json payload, std::string_view space_id) {
  return {
      {"created_at", std::move(created_at)},
      {"id", std::move(id)},
      {"kind", std::move(kind)},
      {"name", std::move(name)},
      {"payload", std::move(payload)},
      {"space_id", std::string(space_id)},
  };
}

// The stored payload of model `id`, read as JSON. Errors: `storage_error`
// (also for no such row), `invalid_data`.
Result<nlohmann::json> read_payload(sqlite::Database& db, std::string_view id) {
  auto row = sqlite::query_row(db, "SELECT payload FROM models WHERE id=?", id);
  if (!row) return fail(row.error());
  if (!*row) return fail(storage_error());
  auto text = (*row)->text(0);
  if (!text) return fail(text.error());
  auto payload = json::parse_strict(*text, kMaxPayloadDepth);
  if (!payload) return fail(invalid_data());
  return std::move(*payload);
}

// The classifiers read for classifying, the latest kMaxParsedClassifiers,
// filed like the summaries. A classifier of a large vocabulary takes seconds
// to read and a great deal of memory, so only a few are kept.
constexpr std::size_t kMaxParsedClassifiers = 2;

struct ParsedClassifiers {
  std::mutex mu;  // guards latest
  std::vector<std::pair<SummaryKey, std::shared_ptr<const ml::Classifier>>> latest;  // newest last
};

ParsedClassifiers& parsed_classifiers() {
  static ParsedClassifiers cache;
  return cache;
}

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
  file_summary(database_identity(store), *id,
               {record["created_at"].get<std::string>(), payload_summary(payload)});
  return record;
}

Result<nlohmann::json> list_model_summaries(WorkspaceStore& store, std::string_view space_id) {
  const auto database = database_identity(store);
  struct Listed {
    std::int64_t rowid;
    std::string id, name, kind;
    ModelSummary summary;
  };
  std::vector<Listed> listed;
  {
    auto lock = store.lock();
    if (!lock) return fail(lock.error());
    auto& db = lock->connection();
    // Only the columns stored before the payload: the rest comes from the
    // summaries, so no payload is read for a model already summed up.
    auto stmt = db.prepare("SELECT rowid,id,name,kind FROM models WHERE space_id=?");
    if (!stmt) return fail(stmt.error());
    if (auto bound = stmt->bind_all(space_id); !bound) return fail(bound.error());
    auto read_rows = sqlite::for_each_row(*stmt, [&](const sqlite::Statement& row) -> Result<void> {
      auto rowid = row.integer(0);
      auto id = row.text(1);
      auto name = row.text(2);
      auto kind = row.text(3);
      if (!rowid || !id || !name || !kind) return fail(storage_error());
      auto summary = filed_summary(database, *id);
      if (!summary) {
        // Read once: a model not yet summed up in this process.
        auto row_rest = sqlite::query_row(db, "SELECT created_at FROM models WHERE rowid=?", *rowid);
        if (!row_rest) return fail(row_rest.error());
        if (!*row_rest) return fail(storage_error());
        auto created_at = (*row_rest)->text(0);
        if (!created_at) return fail(created_at.error());
        auto payload = read_payload(db, *id);
        if (!payload) return fail(payload.error());
        summary = ModelSummary{std::move(*created_at), payload_summary(*payload)};
        file_summary(database, *id, *summary);
      }
      listed.push_back({*rowid, std::move(*id), std::move(*name), std::move(*kind), std::move(*summary)});
      return {};
    });
    if (!read_rows) return fail(read_rows.error());
  }
  // Newest first, as list_models orders them; rowid breaks ties between
  // models saved within the same millisecond.
  std::ranges::sort(listed, [](const Listed& a, const Listed& b) {
    return a.summary.created_at != b.summary.created_at ? a.summary.created_at > b.summary.created_at
                                                        : a.rowid > b.rowid;
  });
  auto models = nlohmann::json::array();
  for (auto& model : listed) {
    models.push_back(model_record(std::move(model.id), std::move(model.name), std::move(model.kind),
                                  std::move(model.summary.created_at), std::move(model.summary.payload), space_id));
  }
  return models;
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
  auto read_rows = sqlite::for_each_row(*stmt, [&](const sqlite::Statement& row) -> Result<void> {
    auto id = row.text(0);
    auto name = row.text(1);
    auto kind = row.text(2);
    auto payload_text = row.text(3);
    auto created_at = row.text(4);
    if (!id || !name || !kind || !payload_text || !created_at) return fail(storage_error());
    auto payload = json::parse_strict(*payload_text, kMaxPayloadDepth);
    if (!payload) return fail(invalid_data());
    models.push_back(model_record(std::move(*id), std::move(*name), std::move(*kind), std::move(*created_at),
                                  std::move(*payload), space_id));
    return {};
  });
  if (!read_rows) return fail(read_rows.error());
  return models;
}

Result<nlohmann::json> get_model(WorkspaceStore& store, std::string_view space_id, std::string_view model_id) {
  auto models = list_model_summaries(store, space_id);
  if (!models) return fail(models.error());
  for (auto& model : *models) {
    if (model["id"].get_ref<const std::string&>() != model_id) continue;
    auto lock = store.lock();
    if (!lock) return fail(lock.error());
    auto payload = read_payload(lock->connection(), model_id);
    if (!payload) return fail(payload.error());
    model["payload"] = std::move(*payload);
    return std::move(model);
  }
  return fail(model_not_found());
}

Result<std::shared_ptr<const ml::Classifier>> load_classifier(WorkspaceStore& store, std::string_view space_id,
                                                              std::string_view model_id) {
  auto models = list_model_summaries(store, space_id);
  if (!models) return fail(models.error());
  const bool listed = std::ranges::any_of(
      *models, [&](const nlohmann::json& model) { return model["id"].get_ref<const std::string&>() == model_id; });
  if (!listed) return fail(model_not_found());

  const auto database = database_identity(store);
  auto& cache = parsed_classifiers();
  std::optional<SummaryKey> key;
  if (database) key.emplace(database->first, database->second, std::string(model_id));
  if (key) {
    std::lock_guard lock(cache.mu);
    for (const auto& [filed, classifier] : cache.latest) {
      if (filed == *key) return classifier;
    }
  }
  Result<nlohmann::json> payload;
  {
    auto lock = store.lock();
    if (!lock) return fail(lock.error());
    payload = read_payload(lock->connection(), model_id);
  }  // the lock is released before the long read below
  if (!payload) return fail(payload.error());
  auto read = ml::classifier_from_json(*payload);
  if (!read || !ml::classifier_is_consistent(*read)) return fail(invalid_data());
  auto classifier = std::make_shared<const ml::Classifier>(std::move(*read));
  if (key) {
    std::lock_guard lock(cache.mu);
    std::erase_if(cache.latest, [&](const auto& entry) { return entry.first == *key; });
    if (cache.latest.size() >= kMaxParsedClassifiers) cache.latest.erase(cache.latest.begin());
    cache.latest.emplace_back(*key, classifier);
  }
  return classifier;
}

}  // namespace tesmora::workspace
