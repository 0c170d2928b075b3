/*
 * Turns absent request data into JSON null for handlers needing a value.
 */
#include "workspace/store/request.hpp"

#include <nlohmann/json.hpp>

namespace tesmora::workspace {

nlohmann::json data_or_null(const RequestData& data) { return data ? *data : nlohmann::json(nullptr); }

}  // namespace tesmora::workspace
