// The phone's side of the device interface for tests: an HTTPS client that
// trusts only the interface's own authority certificate and sends what the
// phone web app sends (the origin, the device header, a bearer key when it
// has one).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/http_client.hpp"
#include "support/temp_dir.hpp"

namespace tesmora::testing {

struct PhoneAnswer {
  long status = 0;  // 0 when no answer arrived
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  bool has_header(std::string_view lower_case_name) const;
};

class PhoneClient {
 public:
  // `origin` is "https://a.b.c.d:port"; `certificate_pem` the authority.
  PhoneClient(std::string origin, const std::string& certificate_pem);

  // Headers added to every request besides the phone's own.
  struct Extra {
    std::vector<std::pair<std::string, std::string>> headers;
    bool device_header = true;  // X-Tesmora-Device: 1
    bool origin_header = true;  // Origin: the interface's origin
  };

  PhoneAnswer get(const std::string& path, const Extra& extra);
  PhoneAnswer get(const std::string& path) { return get(path, Extra{}); }
  PhoneAnswer post(const std::string& path, const std::string& body, const std::string& content_type,
                   const Extra& extra);
  PhoneAnswer post_json(const std::string& path, const std::string& body) {
    return post(path, body, "application/json", Extra{});
  }

 private:
  PhoneAnswer send(http::Method method, const std::string& path, std::optional<std::string> body,
                   const std::string& content_type, const Extra& extra);
  TempDir dir_;
  std::string origin_;
  std::unique_ptr<http::HttpClient> client_;
};

}  // namespace tesmora::testing
