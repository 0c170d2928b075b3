// A request a handler passes back to the dispatcher to be served as if the
// page had sent it (the bridges). It holds the request data by value, so
// this header includes the full JSON header; only the files that build or
// forward such requests include it, other headers declare the record.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "workspace/store/request.hpp"

namespace tesmora::workspace {

struct InnerRequest {
  std::string path;
  RequestData data;
};

}  // namespace tesmora::workspace
