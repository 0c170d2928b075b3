// A room's local POHODA exchange folder: where it is, which company and year
// it serves, and its state document.
//
// Folder layout (the default root is "pohoda-local" in the workspace folder;
// any existing plain folder may be chosen instead):
//   inbox/           XML originals to preview and prepare
//   to-pohoda/       prepared copies for the user's import in POHODA
//   from-pohoda/     POHODA's responses and exports
//   START-HERE.txt   instructions, written once when the folder is configured
// Nothing here modifies, renames or deletes a file in the folder.
//
// Config row: `pohoda_local_config` (room_id, root as the text of its
// canonical path, company_ico '' or eight digits, accounting_year 0 or 2000
// to 2200). The triple (root, IČO, year) is locked once the room has a
// prepared batch or its folder watch is configured.
//
// The handler takes no lock of its own: each store step takes the store lock
// for its own statement, and files are kept consistent by exclusive creation
// and change checks. Any thread may call these; errors are values.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "platform/local_files.hpp"
#include "workspace/pohoda/pohoda_batches.hpp"

namespace tesmora::workspace {

class Workspace;
class WorkspaceStore;  // workspace/store/store.hpp

inline constexpr std::string_view kPohodaDefaultFolder = "pohoda-local";
inline constexpr std::string_view kPohodaInstructionFile = "START-HERE.txt";
// POHODA's online guide to its XML import and export, named on the last line
// of the instruction file.
inline constexpr std::string_view kPohodaXmlGuideUrl = "https://www.stormware.cz/pohoda/xml/";

// Eight ASCII digits 0-9: the form of a confirmed company IČO.
bool is_pohoda_ico(std::string_view ico);

// The instruction file's whole text.
std::string pohoda_instruction_text();

// Creates START-HERE.txt in `root` (exclusively, inside the opened folder)
// unless something stands there, which is left untouched. A failed write or
// flush removes the file again, so a later configure writes it whole.
// Error: `io_error`.
[[nodiscard]] Result<void> write_pohoda_instruction_file(const std::filesystem::path& root);

// The room's config row, or nothing. Errors: `store_locked`, `storage_error`
// (also a stored year outside 0 to 4294967295).
[[nodiscard]] Result<std::optional<PohodaLocalConfig>> load_pohoda_local_config(WorkspaceStore& store,
                                                                                std::string_view room_id);

// Inserts or replaces the room's config row. Errors: `store_locked`,
// `storage_error`.
[[nodiscard]] Result<void> save_pohoda_local_config(WorkspaceStore& store, std::string_view room_id,
                                                    const PohodaLocalConfig& config);

// The config the file paths start from, its folders checked. Errors:
// pohoda_folder_required (no row), check_pohoda_folders's, the store's.
[[nodiscard]] Result<PohodaLocalConfig> load_pohoda_workspace(WorkspaceStore& store, platform::LocalFiles& files,
                                                              std::string_view room_id);

// The room's batches, newest first, as batch entries. Errors: `store_locked`,
// `storage_error`.
[[nodiscard]] Result<std::vector<nlohmann::json>> load_pohoda_batches(WorkspaceStore& store, std::string_view room_id);

// The state document: batches, summary {attention, ok, total, waiting},
// configured, suggested_root, cloud_required false, execution "manual_xml",
// platform "windows"; when configured also root, inbox, outgoing, incoming,
// company_ico, accounting_year and context_locked. Errors: those of the
// loads, check_pohoda_folders's (a configured folder that moved or became
// a link), load_pohoda_watch_state's.
[[nodiscard]] Result<nlohmann::json> pohoda_local_state_with(Workspace& workspace, platform::LocalFiles& files,
                                                             std::string_view room_id);

// "tavrimeno/pohoda/local/configure" with data {use_default, root,
// company_ico, accounting_year}; answers the state document. Errors:
// pohoda_folder_changed, folder_required, pohoda_context,
// pohoda_context_locked, `io_error`, the store's.
[[nodiscard]] Result<nlohmann::json> configure_pohoda_local(Workspace& workspace, platform::LocalFiles& files,
                                                            std::string_view room_id, const nlohmann::json& data);

}  // namespace tesmora::workspace
