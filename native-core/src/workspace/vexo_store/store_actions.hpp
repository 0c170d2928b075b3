// The operations behind the store page's requests that other parts of the
// Vexo store share: one action on a provider's interface module, the
// store-state answer the page shows, and the catalogue lookup by id.
//
// Any worker thread may call them. None takes the store's writer lock; each
// module action takes its module's own lock (interface_module.hpp). Errors
// are returned as values.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "workspace/provider_store/provider_records.hpp"

namespace tesmora::workspace::provider_store {

class ProviderStore;

// Runs "modules/<provider_id>/<action>" with `data` on the provider's
// interface module and answers the module's reply. Errors: those of
// provider_interface_module and of the module action, unchanged.
[[nodiscard]] Result<nlohmann::json> run_provider_module_action(const ProviderStore& store,
                                                                std::string_view provider_id,
                                                                std::string_view action, const nlohmann::json& data);

// {"apps", "configured", "last_error", "revision"}: the catalogue's entries
// in order, then installed Vexos the catalogue lacks in ascending id order;
// each {"auto_update", "definition", "installed", "update"} where `update`
// is the module's state reply of an installed Vexo (null otherwise).
// Errors: the state load's, and the first failing module state action's.
[[nodiscard]] Result<nlohmann::json> provider_store_state_view(const ProviderStore& store);

// The first entry of `catalog`'s apps whose id is `id`, byte for byte;
// none without a catalogue or such an entry.
std::optional<Definition> find_catalog_definition(const std::optional<Catalog>& catalog, std::string_view id);

}  // namespace tesmora::workspace::provider_store
