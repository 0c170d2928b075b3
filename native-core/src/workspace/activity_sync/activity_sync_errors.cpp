/*
 * Builds the two failures of activity paging; both carry the code activity_unavailable, so only
 * the message tells them apart.
 */
#include "workspace/activity_sync/activity_sync_errors.hpp"

namespace tesmora::workspace {

Error not_an_activity_page() {
  return Error::make("activity_unavailable", "This Tavrimeno server did not return an accounting activity page.");
}

Error invalid_activity_cursor() {
  return Error::make("activity_unavailable", "The accounting activity cursor is invalid.");
}

}  // namespace tesmora::workspace
