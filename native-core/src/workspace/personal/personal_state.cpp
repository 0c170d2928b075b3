/*
 * Gathers everything the personal screens need into one JSON object, reading notes, spaces,
 * receipts, models and index figures from the store one after another. It keeps no state between
 * calls. The first of these reads to fail ends the request with its error, so the caller does not
 * get a partly filled state from them.
 */
#include "workspace/personal/personal_state.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "workspace/relay/relay.hpp"
#include "workspace/local_jobs/job_runner.hpp"
#include "workspace/ml/model_store.hpp"
#include "workspace/notes/note_json.hpp"
#include "workspace/notes/notes.hpp"
#include "workspace/ollama/model_catalogue.hpp"
#include "workspace/ollama/note_vectors.hpp"
#include "workspace/notes/share_receipts.hpp"
#include "workspace/store/spaces.hpp"
#include "workspace/store/store.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

Result<nlohmann::json> personal_state(const std::shared_ptr<Workspace>& workspace, std::string_view space) {
  (void)ensure_relay_running(workspace);  // the screen loads whether or not the relay starts
  auto& store = workspace->store();
  const bool every_space = space == "all";
  // The word all is not a stored space to look up, so it skips the check; another name has to pass
  // it before the notes are read.
  if (!every_space) {
    if (auto found = require_space(store, space); !found) return fail(std::move(found.error()));
  }
  // Loads the notes of all spaces even when one is asked for, because the counts need them; the
  // loop below picks out the notes of the requested space.
  auto all_notes = list_notes(store, std::nullopt, "", false);
  if (!all_notes) return fail(std::move(all_notes.error()));
  auto notes = nlohmann::json::array();
  auto counts = nlohmann::json::object();
  for (const auto& note : *all_notes) {
    if (every_space || note.space_id == space) notes.push_back(note_to_value(note));
    // Indexing a missing key inserts null, so the first note of a space stores 1 and later ones
    // add 1: three notes in one space and one in another give 3 and 1. A space without unarchived
    // notes gets no entry.
    auto& count = counts[note.space_id];
    count = count.is_null() ? 1 : count.get<std::int64_t>() + 1;
  }
  // Written after the loop, so the total is what stands under this key; in the example above it is
  // 4.
  counts["all"] = all_notes->size();

  const std::string model_space = every_space ? "personal" : std::string(space);
  auto spaces = list_spaces(store);
  if (!spaces) return fail(std::move(spaces.error()));
  auto receipts = list_share_receipts(store);
  if (!receipts) return fail(std::move(receipts.error()));
  auto models = list_model_summaries(store, model_space);
  if (!models) return fail(std::move(models.error()));
  auto hardware = workspace->hardware_probe()();
  auto catalog = ollama_model_catalogue();
  auto indexes = note_vector_stats(store, model_space);
  if (!indexes) return fail(std::move(indexes.error()));
  auto warnings = nlohmann::json::array();
  if (const auto& warning = store.note_files_warning()) warnings.push_back(*warning);
  return nlohmann::json{
      {"spaces", std::move(*spaces)},
      {"notes", std::move(notes)},
      {"counts", std::move(counts)},
      {"receipts", std::move(*receipts)},
      {"models", std::move(*models)},
      {"hardware", std::move(hardware)},
      {"catalog", std::move(catalog)},
      {"indexes", std::move(*indexes)},
      {"jobs", list_local_ai_jobs(*workspace, model_space)},
      {"warnings", std::move(warnings)},
  };
}

}  // namespace tesmora::workspace
