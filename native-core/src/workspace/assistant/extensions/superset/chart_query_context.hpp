// Rebuilding the data request of a Superset chart that was never saved with
// a query context, from the chart's saved settings. Only the simplest kind
// of chart qualifies (a single big number, "big_number_total"), and only
// when every setting is one understood here; anything else is refused, so
// no setting the rebuild does not know can change what the query asks.
// Pure: sends nothing; any thread may call it.
#pragma once

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace::assistant::extensions::superset {

// The chart-data request body for the chart `chart_id` whose record (the
// "result" member of Superset's GET api/v1/chart/<id>, null when absent) is
// `chart`: an object, keys ascending,
//   {"datasource": {"id": n, "type": "table"}, "force": false,
//    "form_data": the settings with "slice_id" = chart_id,
//    "queries": [{"columns": [], "extras": {"having": "", "where": ""},
//                 "filters": [{"col", "op", "val"}…], "granularity"?,
//                 "metrics": [metric], "order_desc": true,
//                 "row_limit": min(settings' row_limit, 200), "time_range"?}],
//    "result_format": "json", "result_type": "full"}
// where the settings are the chart's "params" text parsed as a JSON object.
// Error: chart_query_not_saved "This chart needs a saved query context. ..."
// for any chart or setting outside the allow-lists (exact case throughout).
[[nodiscard]] Result<nlohmann::json> build_chart_query_context(const nlohmann::json& chart, std::uint64_t chart_id);

}  // namespace tesmora::workspace::assistant::extensions::superset
