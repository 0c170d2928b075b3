/*
 * Binds a room to one exchange folder and checks that folder again whenever it is loaded. The
 * database keeps just the root as text; verify_money_folder rebuilds the two subfolder paths from
 * it, and both saving and loading pass through that check. A save request picks the root, creates
 * missing subfolders, verifies the result, stores the row with its event in one transaction and
 * then answers by loading the state afresh.
 */
#include "workspace/money_s3/money_folders.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "core/text.hpp"
#include "sqlite/statement.hpp"
#include "sqlite/transaction.hpp"
#include "workspace/money_s3/money_actions.hpp"
#include "workspace/money_s3/money_errors.hpp"
#include "workspace/store/errors.hpp"
#include "workspace/store/store.hpp"
#include "workspace/sync_room/exchange_folder.hpp"
#include "workspace/sync_room/room_events.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

namespace {

namespace fs = std::filesystem;

// The subfolder names are spelled out in this text, so it has to follow kMoneyIncoming and
// kMoneyOutgoing when they change.
constexpr std::string_view kFolderReadyBody =
    "My laptop folder is ready. Put Money S3 XML in from-money-s3; reviewed exports go into to-money-s3. No Money "
    "S3 device pairing is needed.";

// True when both paths have the same components, each compared as bytes.
bool same_components(const fs::path& a, const fs::path& b) {
  // Repeated separators make no difference, but a trailing one does: "/a/b/" ends with an extra
  // empty component and so differs from "/a/b".
  auto ai = a.begin();
  auto bi = b.begin();
  for (; ai != a.end() && bi != b.end(); ++ai, ++bi) {
    if (ai->native() != bi->native()) return false;
  }
  // Both must end together; otherwise "/a/b" would match "/a/b/c", which passes the loop.
  return ai == a.end() && bi == b.end();
}

// A folder that is not a link and whose canonical form is itself.
bool is_canonical_folder(platform::LocalFiles& files, const fs::path& path) {
  const auto status = files.status_no_follow(path);
  if (!status || status->kind != platform::EntryKind::folder) return false;
  std::error_code ec;
  // The status above looks at the last component alone. Comparing with the canonical form also
  // catches a link or a ".." higher up in the path.
  const fs::path canonical = fs::canonical(path, ec);
  return !ec && same_components(canonical, path);
}

// Serves both the state document and the save request, so the folder suggested to the user is the
// one the default stands for. Nothing is created here.
fs::path suggested_root(const Workspace& workspace) { return workspace.data_dir() / kMoneyDefaultFolder; }

}  // namespace

Result<MoneyExchangeFolder> verify_money_folder(platform::LocalFiles& files, const fs::path& root) {
  std::error_code ec;
  // canonical fails on a path that does not exist, so a deleted root is reported as changed.
  const fs::path canonical = fs::canonical(root, ec);
  if (ec) return fail(money_folder_changed());
  if (platform::is_link(files, root) || !fs::is_directory(canonical, ec) || ec) return fail(money_folder_changed());
  // Catches what the link test on the root itself cannot: a link among its parents, a relative
  // path or a trailing slash.
  if (!same_components(canonical, root)) return fail(money_folder_changed());
  MoneyExchangeFolder folder{canonical, canonical / kMoneyIncoming, canonical / kMoneyOutgoing};
  // The subfolders get their own check because a canonical root says nothing about a link placed
  // inside it.
  for (const fs::path* sub : {&folder.incoming, &folder.outgoing}) {
    if (!is_canonical_folder(files, *sub)) return fail(money_folder_changed());
  }
  return folder;
}

Result<std::optional<std::string>> read_money_folder_root(WorkspaceStore& store, std::string_view room_id) {
  // Released on return, so load_money_folder does its file checks without holding the store.
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  auto row = sqlite::query_row(lock->connection(), "SELECT root FROM tavrimeno_money_folders WHERE room_id=?", room_id);
  if (!row) return fail(row.error());
  // An empty optional stands for a room without a folder; failures travel in the outer Result.
  if (!*row) return std::optional<std::string>();
  auto root = (*row)->text(0);
  if (!root) return fail(root.error());
  return std::optional<std::string>(std::move(*root));
}

Result<std::optional<MoneyExchangeFolder>> load_money_folder(WorkspaceStore& store, platform::LocalFiles& files,
                                                             std::string_view room_id) {
  auto root = read_money_folder_root(store, room_id);
  if (!root) return fail(root.error());
  if (!*root) return std::optional<MoneyExchangeFolder>();
  auto folder = verify_money_folder(files, fs::path(**root));
  if (!folder) return fail(folder.error());
  return std::optional<MoneyExchangeFolder>(std::move(*folder));
}

Result<void> save_money_folder(WorkspaceStore& store, std::string_view room_id, std::string_view root) {
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  auto& db = lock->connection();
  // Immediate mode takes SQLite's write lock at the start, so the transaction does not have to
  // upgrade from reading to writing halfway.
  auto tx = sqlite::Transaction::begin(db, sqlite::Transaction::Mode::immediate);
  if (!tx) return fail(tx.error());
  {
    // A room has one row, so choosing another folder overwrites the root. The statement goes out
    // of scope before the commit.
    auto upsert = db.prepare(
        "INSERT INTO tavrimeno_money_folders VALUES(?,?) ON CONFLICT(room_id) DO UPDATE SET root=excluded.root");
    if (!upsert) return fail(upsert.error());
    if (auto bound = upsert->bind_all(room_id, root); !bound) return fail(bound.error());
    if (auto ran = upsert->run(); !ran) return fail(ran.error());
  }
  const nlohmann::json detail{{"accounting_import_confirmed", false}, {"device_required", false}, {"root", root}};
  // The key contains the digest of the root, so saving the same folder again repeats the key while
  // another folder gets its own. Passing db keeps the event inside the open transaction.
  if (auto recorded = record_room_event(db, room_id, "money-folder:" + sha256_hex(root), "money_s3", "info",
                                        "Folder exchange", kFolderReadyBody, detail);
      !recorded) {
    return fail(recorded.error());
  }
  return tx->commit();
}

Result<nlohmann::json> money_folder_state(Workspace& workspace, platform::LocalFiles& files, std::string_view room_id) {
  nlohmann::json state{
      {"configured", false}, {"device_required", false}, {"suggested_root", path_text(suggested_root(workspace))}};
  auto folder = load_money_folder(workspace.store(), files, room_id);
  if (!folder) return fail(folder.error());
  // Having no folder is a normal answer here. A saved folder that no longer verifies has already
  // returned its error above and is not shown as unconfigured.
  if (!*folder) return state;
  state["configured"] = true;
  state["incoming"] = path_text((*folder)->incoming);
  state["outgoing"] = path_text((*folder)->outgoing);
  state["root"] = path_text((*folder)->root);
  return state;
}

Result<nlohmann::json> save_money_folder_request(Workspace& workspace, platform::LocalFiles& files,
                                                 std::string_view room_id, const nlohmann::json& data) {
  auto root = choose_exchange_folder(files, data, suggested_root(workspace), money_folder_link());
  if (!root) return fail(root.error());
  // Must come before the verification, which demands that both subfolders exist.
  for (std::string_view sub : {kMoneyIncoming, kMoneyOutgoing}) {
    if (auto created = create_folder_when_missing(*root / sub); !created) return fail(created.error());
  }
  auto folder = verify_money_folder(files, *root);
  if (!folder) return fail(folder.error());
  // The verified root is stored, since loading later compares the stored text with its canonical
  // form.
  if (auto saved = save_money_folder(workspace.store(), room_id, path_text(folder->root)); !saved) {
    return fail(saved.error());
  }
  return money_folder_state(workspace, files, room_id);
}

Result<nlohmann::json> handle_money_folder_action(Workspace& workspace, std::string_view room_id, std::string_view path,
                                                  const nlohmann::json& data) {
  auto& files = platform::system_local_files();
  if (path == "tavrimeno/money/folders") return money_folder_state(workspace, files, room_id);
  if (path == "tavrimeno/money/folders/save") return save_money_folder_request(workspace, files, room_id, data);
  // The clock is read here and handed on, so the scan judges file ages against one fixed moment.
  if (path == "tavrimeno/money/folders/scan") {
    return scan_money_folder(workspace.store(), files, room_id, std::chrono::system_clock::now());
  }
  return fail(money_folder_action_unknown());
}

}  // namespace tesmora::workspace
