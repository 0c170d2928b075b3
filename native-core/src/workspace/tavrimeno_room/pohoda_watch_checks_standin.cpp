// Stand-in until the POHODA results-folder watch is built: there is no
// watched folder, and the pass answers `unavailable`.
#include "workspace/tavrimeno_room/pohoda_watch_checks.hpp"
#include "workspace/unavailable.hpp"

namespace tesmora::workspace {

Result<void> run_pohoda_watch_checks(Workspace&) { return fail(feature_unavailable("The Tavrimeno room")); }

}  // namespace tesmora::workspace
