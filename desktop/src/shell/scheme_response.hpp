// What a custom-scheme handler answers: a status, the response headers in
// order and the body. Plain data; any thread may build one.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tesmora::shell {

struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// A request on one of the shell's custom schemes: the full address and the
// name of the window whose page made it (empty when unknown).
struct SchemeRequest {
  std::string uri;
};

}  // namespace tesmora::shell
