#include "workspace/money_s3/money_errors.hpp"

namespace tesmora::workspace {

Error money_folder_action_unknown() {
  return Error::make("money_action", "Choose a folder, scan XML originals, or review a transfer.");
}

Error folder_required() { return Error::make("folder_required", "Choose an existing folder on this laptop."); }

Error money_folder_link() { return Error::make("money_folder_changed", "Choose a Money S3 folder without links."); }

Error money_folder_changed() {
  return Error::make("money_folder_changed", "The selected Money S3 folder has moved or changed. Choose it again.");
}

Error money_folder_required() {
  return Error::make("money_folder_required", "Choose the Money S3 folder on this laptop first.");
}

Error money_xml_not_original() {
  return Error::make("money_xml_required", "Choose a completed XML original up to 20 MiB inside from-money-s3.");
}

Error money_xml_bad_name() {
  return Error::make("money_xml_required", "Choose an XML original listed inside from-money-s3.");
}

Error money_xml_outside() {
  return Error::make("money_xml_required", "The XML original must stay inside the selected folder without links.");
}

Error source_busy() {
  return Error::make("source_busy", "This XML file is still settling. Scan again after it has finished writing.");
}

Error source_changed_while_reading() {
  return Error::make("source_changed", "The XML original changed while reading. Scan and preview it again.");
}

Error source_changed_since_scan() {
  return Error::make("source_changed", "The XML original changed since the folder scan. Scan and preview it again.");
}

Error source_changed_since_preview() {
  return Error::make("source_changed", "Preview the current original before importing.");
}

Error preview_required() {
  return Error::make("preview_required", "Preview this original Money S3 file before importing.");
}

Error operation_conflict() { return Error::make("operation_conflict", "This operation belongs to another selection."); }

Error operation_outcome_unknown() {
  return Error::make("outcome_unknown",
                     "This operation needs reconciliation in Tavrimeno. It will not be submitted again automatically.");
}

Error import_outcome_unknown() {
  return Error::make("outcome_unknown",
                     "This original has an uncertain import. Reconcile its recorded result in Tavrimeno before "
                     "creating another operation.");
}

}  // namespace tesmora::workspace
