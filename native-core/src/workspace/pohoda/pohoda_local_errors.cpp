#include "workspace/pohoda/pohoda_local_errors.hpp"

namespace tesmora::workspace {

Error pohoda_folder_not_plain() {
  return Error::make("pohoda_folder_changed", "Choose a local Pohoda folder without moved directories or links.");
}
Error pohoda_folder_moved() {
  return Error::make("pohoda_folder_changed", "Choose the local Pohoda folder again; it has moved or changed.");
}
Error pohoda_default_folder_link() {
  return Error::make("pohoda_folder_changed", "Choose a workspace without links.");
}
Error pohoda_folder_required() {
  return Error::make("pohoda_folder_required", "Create your local Pohoda workspace first.");
}
Error pohoda_choose_folder() { return Error::make("folder_required", "Choose an existing folder on this laptop."); }
Error pohoda_file_refused() {
  return Error::make("pohoda_file", "Choose a completed XML file up to 5 MiB without links.");
}
Error pohoda_source_changed() {
  return Error::make("source_changed", "This original changed while reading. Refresh and preview it again.");
}
Error pohoda_file_conflict() {
  return Error::make("pohoda_file_conflict",
                     "A different original already uses this filename. Keep both files with distinct names.");
}
Error pohoda_batch_conflict() {
  return Error::make("pohoda_batch_conflict",
                     "This batch ID already belongs to a different original. Reconcile it before preparing new XML.");
}
Error pohoda_context_locked_by_batches() {
  return Error::make("pohoda_context_locked",
                     "Keep this company, year and folder with its prepared batches. Use a separate workspace for "
                     "another context.");
}
Error pohoda_context_locked_by_watch() {
  return Error::make("pohoda_context_locked", "Keep the monitored folder with its selected company and year.");
}
Error pohoda_year_out_of_range() {
  return Error::make("pohoda_context", "Choose an accounting year from 2000 to 2200.");
}
Error pohoda_context_invalid() {
  return Error::make("pohoda_context", "Use an eight-digit company IČO and an accounting year from 2000 to 2200.");
}
Error pohoda_local_action_unknown() {
  return Error::make("pohoda_local_action",
                     "Create a workspace, preview XML, prepare a batch, or check returned results.");
}

}  // namespace tesmora::workspace
