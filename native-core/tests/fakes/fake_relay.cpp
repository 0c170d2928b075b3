/*
 * Steers a fake relay running as a separate Python process, through HTTPS requests to its control
 * paths. Plans and injected messages go out as POSTs, the log and state come back from GETs, and
 * one helper carries them all, throwing unless the reply is a 200 with valid JSON. Nothing is
 * cached here: each query fetches a fresh snapshot, so two calls can differ.
 */
#include "fakes/fake_relay.hpp"

#include <stdexcept>

#include "support/test_tls.hpp"

namespace tesmora::testing {

namespace {

// Issued on first use and kept until the process ends, so later fakes in the same test run reuse
// it.
const ServerCertificate& relay_certificate() {
  static const ServerCertificate certificate = shared_test_ca().issue_server("relay", {"localhost"});
  return certificate;
}

std::vector<std::string> certificate_args() {
  const auto& certificate = relay_certificate();
  return {certificate.certificate_file.string(), certificate.key_file.string()};
}

}  // namespace

FakeRelay::FakeRelay() : fake_("fake_relay.py", certificate_args()) {
  auto client = http::HttpClient::create({.https_only = true, .extra_ca_file = ca_file(), .no_proxy = true});
  if (!client) throw std::runtime_error("no client for the fake relay");
  client_ = std::move(*client);
}

std::string FakeRelay::url() const { return "https://127.0.0.1:" + std::to_string(fake_.port()); }

const std::filesystem::path& FakeRelay::ca_file() { return shared_test_ca().ca_file(); }

nlohmann::json FakeRelay::control(http::Method method, std::string_view path, const nlohmann::json& body) const {
  const std::string text = body.dump();
  http::Request request{.method = method, .url = url() + std::string(path)};
  // Only a POST carries `body`; what the GET callers pass for it is dropped.
  if (method == http::Method::post) {
    request.body = text;
    request.content_type = "application/json";
  }
  auto answer = client_->fetch(request, 256u << 20);
  if (!answer || answer->head.status != 200) throw std::runtime_error("fake relay control failed");
  return nlohmann::json::parse(answer->body.view());
}

void FakeRelay::plan(const nlohmann::json& plan) { control(http::Method::post, "/__fake/plan", plan); }
void FakeRelay::clear_plans() { control(http::Method::post, "/__fake/clear", nlohmann::json::object()); }

void FakeRelay::inject(std::string_view channel, std::string_view to, const nlohmann::json& message) {
  control(http::Method::post, "/__fake/inject", {{"channel", channel}, {"message", message}, {"to", to}});
}

std::vector<nlohmann::json> FakeRelay::log() const {
  return control(http::Method::get, "/__fake/log", nullptr).get<std::vector<nlohmann::json>>();
}

std::vector<nlohmann::json> FakeRelay::requests(std::string_view method, std::string_view path_suffix) const {
  std::vector<nlohmann::json> out;
  for (auto& entry : log()) {
    const std::string path = entry["path"];
    // An empty suffix matches every path. Matches can be moved out because log() built this vector
    // for this call alone.
    if (entry["method"] == method && path.ends_with(path_suffix)) out.push_back(std::move(entry));
  }
  return out;
}

nlohmann::json FakeRelay::state() const { return control(http::Method::get, "/__fake/state", nullptr); }

nlohmann::json FakeRelay::mailbox(std::string_view channel, std::string_view side) const {
  // Copied, since a reference into the temporary that state() returns would dangle. A mailbox
  // missing from the state reads as an empty array.
  const auto boxes = state()["mailboxes"];
  const auto found = boxes.find(std::string(channel) + "/" + std::string(side));
  return found == boxes.end() ? nlohmann::json::array() : *found;
}

}  // namespace tesmora::testing
