/*
 * Sends a phone's requests to the device interface and reduces each reply to a PhoneAnswer. The
 * constructor stores the authority certificate in a temporary folder and creates one client that
 * is reused; get and post differ only in the body they hand to send, which builds the headers and
 * URL.
 */
#include "support/phone_client.hpp"

#include <stdexcept>

namespace tesmora::testing {

bool PhoneAnswer::has_header(std::string_view lower_case_name) const {
  for (const auto& [name, value] : headers)
    if (name == lower_case_name) return true;
  return false;
}

PhoneClient::PhoneClient(std::string origin, const std::string& certificate_pem) : origin_(std::move(origin)) {
  // The file must exist before the client is given its path. dir_ is declared before client_, so
  // it is also destroyed after it.
  write_file(dir_ / "ca.pem", certificate_pem);
  auto client = http::HttpClient::create({.https_only = true,
                                          .connect_timeout = std::chrono::seconds(5),
                                          .total_timeout = std::chrono::seconds(10),
                                          .extra_ca_file = dir_ / "ca.pem",
                                          .no_proxy = true});
  if (!client) throw std::runtime_error("http client failed");
  client_ = std::move(*client);
}

PhoneAnswer PhoneClient::get(const std::string& path, const Extra& extra) {
  return send(http::Method::get, path, std::nullopt, "", extra);
}

PhoneAnswer PhoneClient::post(const std::string& path, const std::string& body, const std::string& content_type,
                              const Extra& extra) {
  return send(http::Method::post, path, body, content_type, extra);
}

PhoneAnswer PhoneClient::send(http::Method method, const std::string& path, std::optional<std::string> body,
                              const std::string& content_type, const Extra& extra) {
  std::vector<http::Header> headers;
  if (extra.device_header) headers.push_back({"X-Tesmora-Device", "1"});
  if (extra.origin_header) headers.push_back({"Origin", origin_});
  for (const auto& [name, value] : extra.headers) headers.push_back({name, value});
  // Plain joining: `path` has to begin with "/".
  http::Request request{.method = method, .url = origin_ + path, .headers = headers};
  // An empty string still counts as a body and sets the content type; only get passes none.
  if (body) {
    request.body = *body;
    request.content_type = content_type;
  }
  auto answer = client_->fetch(request, 4 << 20);
  // A failed fetch gives status 0 instead of throwing.
  if (!answer) return {};
  return PhoneAnswer{answer->head.status, answer->head.headers, std::string(answer->body.view())};
}

}  // namespace tesmora::testing
