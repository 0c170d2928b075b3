// The bounded reads of the extension services (Plane, Umami, Superset) of a
// space, behind "assistant/read". Any worker thread may call it.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace::assistant {
class Assistant;
}

namespace tesmora::workspace::assistant::extensions {

// The read that `data` asks of the saved connection of the space `space_id`
// for the service "connection" ("superset", "umami" or "plane"), with the
// "resource" and selection members each service reads. The credentials lock
// is held only to copy the saved connection; every read then signs in anew
// (password connections) before the resource is looked at.
//
// Success: {"config": the connection's public summary (no token, no
// password), "connection": the service id, "content": "data" written as
// indented JSON text, "data": {"pagination", "period", "query_source",
// "resource", "rows", "selection": {"chart_id", "project_id",
// "website_id"}, "selection_limited", "service", "source"}, "read_at",
// "truncated"}. The rows are bounded: at most 20 examined (200 for Superset
// chart data), none over 20,000 bytes of compact JSON, and "data" within
// 28,000 bytes.
// Errors: service_busy, at once, while kServiceReadsAtOnce reads of the same
// space and service, or kServiceReadsInAll reads in all, are in flight; those
// of the credentials vault;
// connection_not_configured when
// the space has no saved connection of the service, or its saved text is not
// JSON; invalid_connection for another service id; then those of the
// sign-in and of the service's read (service_reads.hpp). Nothing is kept.
[[nodiscard]] Result<nlohmann::json> read_extension_service(Assistant& assistant, std::string_view space_id,
                                                            const nlohmann::json& data);

}  // namespace tesmora::workspace::assistant::extensions
