// Stand-in until the extension reads are built: every read answers that
// they are not available.
#include "workspace/assistant/extensions/extension_reads.hpp"

namespace tesmora::workspace::assistant::extensions {

Result<nlohmann::json> read_extension_service(Assistant&, std::string_view, const nlohmann::json&) {
  return fail("unavailable", "Extension reads are not available in this version of Tesmora.");
}

}  // namespace tesmora::workspace::assistant::extensions
