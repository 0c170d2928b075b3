// The shape of one workspace request as the dispatcher hands it to the
// handler that owns its path. JSON is only declared here: a file that reads
// or builds request data includes <nlohmann/json.hpp> itself.
#pragma once

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tesmora::workspace {

// Request data: absent when the page sent no data member or sent null.
using RequestData = std::optional<nlohmann::json>;

// The request data as a value: JSON null when it is absent.
nlohmann::json data_or_null(const RequestData& data);

// A request after the dispatcher's normalised stage.
struct NormalisedRequest {
  std::string path;                          // normalised, no leading "/"
  std::map<std::string, std::string> query;  // form-decoded; the last of a repeated name wins
  // The request data, or an empty object when absent; the caller's value,
  // not a copy, so it lives only as long as the call that carries it.
  const nlohmann::json& data;
  bool no_data = false;                      // true when the request carried no data
  std::string space;                         // `request_space`, or "personal"
};

}  // namespace tesmora::workspace
