/*
 * Lists, checks and creates the rows of the `spaces` table, passing failures of the lock, the
 * statements and the id generator on unchanged. The existence check goes through list_spaces, so
 * the store lock is already released when it compares ids. Creation does its checks and draws the
 * id before it waits for that lock.
 */
#include "workspace/store/spaces.hpp"

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "platform/random.hpp"
#include "sqlite/statement.hpp"
#include "workspace/store/errors.hpp"
#include "workspace/store/store.hpp"

namespace tesmora::workspace {

namespace {
constexpr std::size_t kMaxSpaceName = 80;
}  // namespace

Result<nlohmann::json> list_spaces(WorkspaceStore& store) {
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  // Declared after `lock`, so the statement is destroyed while the lock is still held.
  auto stmt = lock->connection().prepare("SELECT id,name FROM spaces ORDER BY rowid");
  if (!stmt) return fail(stmt.error());
  auto spaces = nlohmann::json::array();
  auto read_rows = sqlite::for_each_row(*stmt, [&](const sqlite::Statement& row) -> Result<void> {
    auto id = row.text(0);
    if (!id) return fail(id.error());
    auto name = row.text(1);
    if (!name) return fail(name.error());
    spaces.push_back({{"id", std::move(*id)}, {"name", std::move(*name)}});
    return {};
  });
  if (!read_rows) return fail(read_rows.error());
  return spaces;
}

Result<void> require_space(WorkspaceStore& store, std::string_view space_id) {
  auto spaces = list_spaces(store);
  if (!spaces) return fail(spaces.error());
  for (const auto& space : *spaces) {
    if (space["id"].get_ref<const std::string&>() == space_id) return {};
  }
  return fail(space_not_found());
}

Result<nlohmann::json> create_space(WorkspaceStore& store, std::string_view name) {
  const auto trimmed = trim_unicode_whitespace(name);
  // The limit counts scalar values, not bytes: 80 times "è" is 160 bytes of UTF-8 and passes,
  // while a name of blanks trims to empty and is refused.
  if (trimmed.empty() || count_scalar_values(trimmed) > kMaxSpaceName) return fail(invalid_space_name());
  auto id = random_id();
  if (!id) return fail(id.error());

  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  // Without a column list the values bind by position, id then name; a third column in the table
  // would make this insert fail.
  auto insert = lock->connection().prepare("INSERT INTO spaces VALUES(?,?)");
  if (!insert) return fail(insert.error());
  if (auto bound = insert->bind_all(*id, trimmed); !bound) return fail(bound.error());
  if (auto done = insert->run(); !done) return fail(done.error());
  return nlohmann::json{{"id", std::move(*id)}, {"name", std::string(trimmed)}};
}

}  // namespace tesmora::workspace
