/*
 * Builds the error values for the local exchange folder, each a code paired with one fixed
 * sentence for the user. The functions take no input and keep no state, so the cause is told only
 * by which function the caller picks. Several share a code and differ only in the sentence, so
 * code that branches on `pohoda_file` or `pohoda_context_locked` treats quite different causes
 * alike.
 */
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
// The 5 MiB is plain text here, tied to no constant, and pohoda_add_too_large repeats it; a
// changed limit means editing both sentences.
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
// Unlike with pohoda_file_conflict, keeping both files under distinct names is no way out, since
// the clash is over the batch ID and not the filename.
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
// Names only the year, while pohoda_context_invalid covers IČO and year under the same code; both
// spell out the range 2000 to 2200 and have to agree.
Error pohoda_year_out_of_range() {
  return Error::make("pohoda_context", "Choose an accounting year from 2000 to 2200.");
}
Error pohoda_context_invalid() {
  return Error::make("pohoda_context", "Use an eight-digit company IČO and an accounting year from 2000 to 2200.");
}
Error pohoda_add_bad_target() {
  return Error::make("pohoda_file", "Choose an XML file and its intended direction.");
}
Error pohoda_add_unreadable() { return Error::make("pohoda_file", "The XML file could not be read."); }
Error pohoda_add_too_large() {
  return Error::make("pohoda_file",
                     "Add XML up to 1 MiB here; put larger originals into the folder directly (up to 5 MiB).");
}
Error pohoda_wrong_direction() {
  return Error::make("pohoda_direction",
                     "Use a dataPack for requests and a responsePack for returned results or exports.");
}
Error pohoda_context_unconfirmed() {
  return Error::make("pohoda_context", "Confirm your company IČO and accounting year before preparing a batch.");
}
Error pohoda_prepare_bad_name() {
  return Error::make("pohoda_file", "Choose an original listed in the local inbox.");
}
// Same code as pohoda_source_changed but a longer span: that one is a change during a single read,
// this one a change between preview and prepare.
Error pohoda_changed_since_preview() {
  return Error::make("source_changed", "The XML changed since preview. Refresh and review the current original.");
}
Error pohoda_other_company() {
  return Error::make("pohoda_company", "This XML does not match the confirmed company IČO.");
}
Error pohoda_preview_issues() {
  return Error::make("pohoda_review", "Resolve the XML preview issues before preparing this batch.");
}
Error pohoda_outside_year() {
  return Error::make("pohoda_year",
                     "An invoice date falls outside the selected accounting year. Keep each context separate.");
}
Error pohoda_watch_ico_required() {
  return Error::make("pohoda_company",
                     "This local Pohoda flow needs the company's eight-digit IČO. Check it with your accountant.");
}
Error pohoda_watch_ico_mismatch() {
  return Error::make("pohoda_company", "The IČO does not match the selected Tavrimeno company.");
}
Error pohoda_watch_context_locked() {
  return Error::make("pohoda_context_locked", "Keep this connection with its selected company and accounting year.");
}
// The code matches pohoda_watch_context_locked, yet here the folder's settings have moved away
// from the watch, so the sentence sends the user to Connection settings.
Error pohoda_watch_context_changed() {
  return Error::make("pohoda_context_locked",
                     "The monitored folder no longer matches your chosen company and year. Check Connection settings.");
}
Error pohoda_local_action_unknown() {
  return Error::make("pohoda_local_action",
                     "Create a workspace, preview XML, prepare a batch, or check returned results.");
}

}  // namespace tesmora::workspace
