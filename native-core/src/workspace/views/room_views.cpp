/*
 * Stores, lists and reads the saved views of a room. Publishing validates the request, then writes
 * the view row and its room message in one transaction, so neither exists without the other.
 * Reading and publishing take the store lock themselves, while listing works on a connection its
 * caller supplies. Output and parameters are kept as compact JSON text, which publishing compares
 * to recognise a repeated request and reading parses back into values.
 */
#include "workspace/views/room_views.hpp"

#include <nlohmann/json.hpp>

#include "core/time_text.hpp"
#include "json/compact_writer.hpp"
#include "json/members.hpp"
#include "sqlite/statement.hpp"
#include "sqlite/transaction.hpp"
#include "workspace/rooms/room.hpp"
#include "workspace/rooms/room_store.hpp"
#include "workspace/store/store.hpp"
#include "workspace/views/room_view_errors.hpp"
#include "workspace/views/room_view_run.hpp"
#include "workspace/views/view_output.hpp"

namespace tesmora::views {
namespace {

nlohmann::json optional_text_value(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// The file id a publication stores: NULL unless the request names a file.
std::optional<std::string> stored_file_id(const nlohmann::json& data) {
  // A missing file_id and an empty one both become NULL, so check_view_file is skipped for either.
  const auto id = json_str(data, "file_id");
  return id.empty() ? std::nullopt : std::optional<std::string>(id);
}

// The ready file `file_id` must belong to `room_id`.
Result<void> check_view_file(sqlite::Database& db, const std::string& file_id, std::string_view room_id) {
  // A file that does not exist and one that is not ready both give no row, and so the same refusal
  // as a file of another room.
  auto row = sqlite::query_row(db, "SELECT room_id FROM room_files WHERE id=? AND status='ready'", file_id);
  if (!row) return fail(row.error());
  if (!*row) return fail(view_file_refused());
  auto owner = (*row)->optional_text(0);
  if (!owner) return fail(owner.error());
  if (!*owner || **owner != room_id) return fail(view_file_refused());
  return {};
}

// Everything that must match for a repeated publication to count as the same view. The creation
// time is left out, since a retry comes later than the first attempt.
struct ViewContent {
  std::string output;  // compact JSON text
  std::string code;
  std::string parameters;  // compact JSON text
  std::optional<std::string> file_id;
  std::string room_id;
  bool operator==(const ViewContent&) const = default;
};

// The stored content of `view_id`, none when no such view exists.
Result<std::optional<ViewContent>> stored_view(sqlite::Database& db, const std::string& view_id) {
  auto row = sqlite::query_row(db, "SELECT output,code,parameters,file_id,room_id FROM room_views WHERE id=?",
                               view_id);
  if (!row) return fail(row.error());
  if (!*row) return std::optional<ViewContent>();
  auto& stmt = **row;
  auto output = stmt.text(0);
  auto code = stmt.text(1);
  auto parameters = stmt.text(2);
  auto file_id = stmt.optional_text(3);
  auto room_id = stmt.text(4);
  // The outer test on file_id catches a failed column read; a NULL column is a successful read
  // holding no value, and passes.
  if (!output || !code || !parameters || !file_id || !room_id) return fail(storage_error());
  return ViewContent{std::move(*output), std::move(*code), std::move(*parameters), std::move(*file_id),
                     std::move(*room_id)};
}

Result<std::int64_t> count_views(sqlite::Database& db, std::string_view room_id) {
  auto row = sqlite::query_row(db, "SELECT COUNT(*) FROM room_views WHERE room_id=?", room_id);
  if (!row) return fail(row.error());
  // COUNT(*) without grouping yields one row even for an empty room, so a missing row means a
  // storage failure, not zero views.
  if (!*row) return fail(storage_error());
  return (*row)->integer(0);
}

// Steps 2 to 9 of a publication, inside the caller's open transaction.
Result<nlohmann::json> publish_in_transaction(sqlite::Database& db, const nlohmann::json& data,
                                              std::string_view room_id) {
  // Runs before the identity checks, so a request with both a bad output and a bad view id is
  // answered with the output's error.
  auto output = validate_view_output(member_or_null(data, "output"));
  if (!output) return fail(std::move(output.error()));

  const std::string view_id(json_str(data, "view_id"));
  const std::string code(json_str(data, "code"));
  // The output is written out again from its validated form, so spacing in the request cannot make
  // two equal publications differ. The comparison with the stored row is on text: a change in how
  // the compact writer formats values would turn retries of older views into conflicts.
  ViewContent content{json::to_compact_json(view_output_to_value(*output)), code,
                      json::to_compact_json(member_or_null(data, "params")), stored_file_id(data),
                      std::string(room_id)};
  if (!workspace::rooms::is_client_id(view_id) || code.empty() || code.size() > kMaxViewRecipeBytes ||
      content.parameters.size() > kMaxViewParameterBytes) {
    return fail(invalid_view_identity());
  }
  if (content.file_id) {
    if (auto checked = check_view_file(db, *content.file_id, room_id); !checked) return fail(checked.error());
  }

  // Looked up before the quota is counted, so repeating a publication still succeeds in a room
  // that is already full.
  auto existing = stored_view(db, view_id);
  if (!existing) return fail(existing.error());
  if (*existing) {
    // An identical repeat inserts nothing and posts no second message; its reply has the id in
    // place of the "view" summary. Any difference, the room included, is a conflict.
    if (**existing != content) return fail(view_identity_conflict());
    return nlohmann::json{{"id", view_id}, {"saved", true}};
  }

  auto count = count_views(db, room_id);
  if (!count) return fail(count.error());
  // The count excludes the view being published: with a limit of fifty, 49 stored views let the
  // fiftieth in and 50 refuse the next.
  if (*count >= kMaxViewsPerRoom) return fail(view_quota());

  const std::string created_at = now_rfc3339();
  // No columns are named, so the eight values must be bound in the table's own column order, and
  // adding a column to the table breaks this statement.
  auto insert = db.prepare("INSERT INTO room_views VALUES(?,?,?,?,?,?,?,?)");
  if (!insert) return fail(insert.error());
  if (auto bound = insert->bind_all(view_id, content.room_id, content.file_id, output->title, content.code,
                                    content.parameters, content.output, created_at);
      !bound) {
    return fail(bound.error());
  }
  if (auto ran = insert->run(); !ran) return fail(ran.error());

  nlohmann::json view = room_view_summary_to_value({created_at, content.file_id, view_id, output->title});
  // Posted on the same connection, inside the open transaction; if it fails, the caller returns
  // without committing and the inserted row is rolled back too.
  auto posted = workspace::rooms::append_room_message(db, room_id, "laptop", "Your laptop", "view",
                                                      json::to_compact_json(view));
  if (!posted) return fail(std::move(posted.error()));
  return nlohmann::json{{"saved", true}, {"view", std::move(view)}};
}

}  // namespace

nlohmann::json room_view_summary_to_value(const RoomViewSummary& summary) {
  return {{"created_at", summary.created_at},
          {"file_id", optional_text_value(summary.file_id)},
          {"id", summary.id},
          {"title", summary.title}};
}

// Newest first and at most fifty rows. One unreadable row fails the whole list, so a caller never
// gets a partial one.
Result<std::vector<RoomViewSummary>> list_room_views(sqlite::Database& db, std::string_view room_id) {
  // rowid breaks ties of equal times: rows are only inserted, so a larger
  // rowid is a later insert.
  auto stmt = db.prepare(
      "SELECT id,title,file_id,created_at FROM room_views WHERE room_id=? "
      "ORDER BY created_at DESC, rowid DESC LIMIT 50");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(room_id); !bound) return fail(bound.error());
  std::vector<RoomViewSummary> views;
  auto read_rows = sqlite::for_each_row(*stmt, [&](const sqlite::Statement& row) -> Result<void> {
    auto id = row.text(0);
    auto title = row.text(1);
    auto file_id = row.optional_text(2);
    auto created_at = row.text(3);
    if (!id || !title || !file_id || !created_at) return fail(storage_error());
    views.push_back({std::move(*created_at), std::move(*file_id), std::move(*id), std::move(*title)});
    return {};
  });
  if (!read_rows) return fail(read_rows.error());
  return views;
}

Result<nlohmann::json> read_room_view(workspace::WorkspaceStore& store, const nlohmann::json& data,
                                      workspace::rooms::DeviceKey device_key) {
  auto lock = store.lock();
  if (!lock) return fail(std::move(lock.error()));
  auto& db = lock->connection();
  const std::string room_id(json_str(data, "room_id"));
  const std::string view_id(json_str(data, "view_id"));
  // Only success matters here, the sender itself is not used. Resolving it before the lookup means
  // a caller refused for the room learns nothing about whether the view exists.
  if (auto sender = workspace::rooms::resolve_room_sender(db, room_id, device_key); !sender) {
    return fail(std::move(sender.error()));
  }

  auto row = sqlite::query_row(
      db, "SELECT room_id,title,file_id,code,parameters,output,created_at FROM room_views WHERE id=?", view_id);
  if (!row) return fail(row.error());
  if (!*row) return fail(view_not_found());
  auto& stmt = **row;
  auto owner = stmt.text(0);
  if (!owner) return fail(owner.error());
  // The query selects by view id alone, which is what lets a view of another room be told apart
  // from a missing one.
  if (*owner != room_id) return fail(view_in_other_room());
  auto title = stmt.text(1);
  auto file_id = stmt.optional_text(2);
  auto code = stmt.text(3);
  auto parameters = stmt.text(4);
  auto output = stmt.text(5);
  auto created_at = stmt.text(6);
  if (!title || !file_id || !code || !parameters || !output || !created_at) return fail(storage_error());

  // With exceptions off, malformed text comes back as a discarded value, which the next test turns
  // into an error.
  auto params_value = nlohmann::json::parse(*parameters, nullptr, /*allow_exceptions=*/false);
  auto output_value = nlohmann::json::parse(*output, nullptr, /*allow_exceptions=*/false);
  if (params_value.is_discarded() || output_value.is_discarded()) return fail(invalid_data());
  // A request with a device key gets null for the recipe source, while the laptop, which passes no
  // key, gets the code. Title, parameters and output go to both.
  return nlohmann::json{{"code", device_key ? nlohmann::json(nullptr) : nlohmann::json(std::move(*code))},
                        {"created_at", std::move(*created_at)},
                        {"file_id", optional_text_value(*file_id)},
                        {"id", view_id},
                        {"output", std::move(output_value)},
                        {"params", std::move(params_value)},
                        {"title", std::move(*title)}};
}

Result<nlohmann::json> publish_room_view(workspace::WorkspaceStore& store, const nlohmann::json& data,
                                         std::string_view room_id) {
  auto lock = store.lock();
  if (!lock) return fail(std::move(lock.error()));
  auto& db = lock->connection();
  // Immediate mode takes SQLite's write lock at the start, so no other connection can add a view
  // between the duplicate and quota checks and the insert.
  auto transaction = sqlite::Transaction::begin(db, sqlite::Transaction::Mode::immediate);
  if (!transaction) return fail(transaction.error());
  // Every early return below ends `transaction` uncommitted, which rolls it
  // back before the store lock goes.
  auto reply = publish_in_transaction(db, data, room_id);
  if (!reply) return reply;
  // The reply already says "saved", so it may be returned only once the commit has succeeded.
  if (auto committed = transaction->commit(); !committed) return fail(committed.error());
  return reply;
}

}  // namespace tesmora::views
