// The capability check between a provider page and the workspace: a page's
// bridge request is let through only as far as its installed Definition
// grants, and what passes is rewritten into a forwarded request that the
// caller dispatches again from the start of its own stage.
#pragma once

#include <optional>
#include <string_view>

#include "workspace/provider_store/provider_records.hpp"

namespace tesmora::workspace::provider_store {

// The built-in connector a Definition's capabilities grant to its page.
struct GrantedConnector {
  std::string_view page_prefix;   // what the page writes: "pohoda", "sync", "sapi"
  std::string_view connector_id;  // where the request goes
  bool operator==(const GrantedConnector&) const = default;
};

// pohoda.collect, else folder.sync, else sapi.sync, whatever the list order.
std::optional<GrantedConnector> granted_builtin_connector(const Definition& definition);

}  // namespace tesmora::workspace::provider_store
