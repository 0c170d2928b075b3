/*
 * Builds the errors that the feed, download, check and unpack steps return, so one kind of fault
 * reads the same wherever it arises. Most are fixed texts; two insert a value from the caller, and
 * install_io_error picks between two results by looking at the system's error code.
 */
#include "workspace/connectors/package_errors.hpp"

#include <cerrno>

#include <fmt/format.h>

namespace tesmora::workspace {

Error not_genuine_error() {
  return Error::make("connector_not_genuine",
                     "This download isn\u2019t a genuine Tesmora connector, so it wasn\u2019t installed. "
                     "Nothing was changed.");
}

// Shares its code with not_genuine_error, so a caller that branches on the code treats both alike
// and only the message tells them apart.
Error invalid_version_error() {
  return Error::make("connector_not_genuine", "The connector release has an invalid version.");
}

Error needs_newer_tesmora_error() {
  return Error::make("connector_needs_tesmora",
                     "This connector version needs a newer Tesmora. Update Tesmora, then try again.");
}

Error feed_policy_error() {
  return Error::make("connector_policy", "The connector feed in this Tesmora is not valid.");
}

// `title` is placed right after "the", so it has to be a noun phrase without an article of its
// own.
Error download_failed_error(std::string_view title) {
  return Error::make("connector_download_failed",
                     fmt::format("Couldn\u2019t download the {}. Check the internet connection and try "
                                 "again. Nothing was changed.",
                                 title));
}

Error connector_changed_error() {
  return Error::make("connector_changed",
                     "The connector\u2019s files changed on this computer, so Tesmora didn\u2019t start it. "
                     "Remove the connector and install it again. Your setup is kept.");
}

Error install_io_error(std::error_code fault) {
  // The Windows codes 39 and 112 (disk full) have no meaning here: on Linux
  // 39 is ENOTEMPTY and 112 EHOSTDOWN. ENOSPC and EDQUOT are this system's
  // "no room left" answers.
  const bool os_error =
      fault.category() == std::generic_category() || fault.category() == std::system_category();
  // The category is tested first because a bare number means nothing without it: another category
  // may use the value of ENOSPC for something else. A full disk gives the disk space error, while
  // EACCES falls through to the general one.
  if (os_error && (fault.value() == ENOSPC || fault.value() == EDQUOT)) {
    return Error::make("connector_disk_space",
                       "There isn\u2019t enough disk space to install the connector. Nothing was changed.");
  }
  return install_failed_error();
}

Error install_failed_error() {
  return Error::make("connector_install_failed",
                     "Tesmora couldn\u2019t write the connector\u2019s files. Nothing was changed.");
}

// `ran` goes into the text as given, so "1.4.0" shows as "(1.4.0)".
Error newer_version_ran_error(std::string_view ran) {
  return Error::make("connector_newer_version_ran",
                     fmt::format("A newer version ({}) of this connector already ran on this computer, so "
                                 "Tesmora didn\u2019t install this older release. Nothing was changed.",
                                 ran));
}

}  // namespace tesmora::workspace
