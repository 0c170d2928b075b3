// A fake relay service on 127.0.0.1: fake_relay.py run by python3, serving HTTPS with a
// certificate of the shared test CA. Tests steer it through its /__fake/
// switches and read what it received. The process is killed when the object
// goes away.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/http_client.hpp"
#include "fakes/python_fake.hpp"

namespace tesmora::testing {

class FakeRelay {
 public:
  // Starts the fake and waits for its port. Throws when it cannot start.
  FakeRelay();
  FakeRelay(const FakeRelay&) = delete;
  FakeRelay& operator=(const FakeRelay&) = delete;

  // "https://127.0.0.1:<port>"
  std::string url() const;
  // The CA file that the fake's certificate chains to.
  static const std::filesystem::path& ca_file();

  // Adds a plan (see fake_relay.py): {"step", "count"?, and one behaviour}.
  void plan(const nlohmann::json& plan);
  void clear_plans();
  // Puts `message` into the mailbox of `to` ("desktop" or "phone").
  void inject(std::string_view channel, std::string_view to, const nlohmann::json& message);
  // Every relay request so far: {"method", "path", "headers", "body", "side"}.
  std::vector<nlohmann::json> log() const;
  // The relay requests of `method` whose path ends in `path_suffix`.
  std::vector<nlohmann::json> requests(std::string_view method, std::string_view path_suffix = {}) const;
  // {"channels": {id: {"desktop_hash", "phone_hash"}}, "mailboxes": {"<channel>/<side>": [...]}}
  nlohmann::json state() const;
  // The messages waiting for `side` on `channel`.
  nlohmann::json mailbox(std::string_view channel, std::string_view side) const;

 private:
  nlohmann::json control(http::Method method, std::string_view path, const nlohmann::json& body) const;
  PythonFake fake_;
  std::unique_ptr<http::HttpClient> client_;
};

}  // namespace tesmora::testing
