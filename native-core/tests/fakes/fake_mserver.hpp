// A fake POHODA mServer on 127.0.0.1: fake_mserver.py run by python3. The test scripts the next
// answers with answer() and reads what was asked with requests(). The
// process is killed when the object goes away.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/python_fake.hpp"
#include "support/temp_dir.hpp"

namespace tesmora::testing {

class FakeMserver {
 public:
  // Starts the fake and waits for its port. Throws when it cannot start.
  FakeMserver();
  FakeMserver(const FakeMserver&) = delete;
  FakeMserver& operator=(const FakeMserver&) = delete;

  std::uint16_t port() const { return fake_.port(); }
  // "http://127.0.0.1:<port>"
  std::string url() const;

  // Every later request gets this answer (the keys of fake_mserver.py:
  // status, headers, body, body_hex, pad_to, delay, cut_after).
  void answer(const nlohmann::json& script);

  // The requests received so far: {"method", "target", "headers": [[name,
  // value], ...]} each, in order.
  std::vector<nlohmann::json> requests() const;
  // The value of header `name` (compared without case) of `request`.
  static std::optional<std::string> header(const nlohmann::json& request, std::string_view name);

 private:
  TempDir dir_;
  PythonFake fake_;  // after dir_, which holds its script and log
};

// A minimal status document: <mserver> with `status`, `processing` when
// given, and `inner` (for example a companyDetail element) after them.
std::string mserver_status_xml(std::string_view status, std::string_view inner = {},
                               std::optional<std::string_view> processing = std::nullopt);

}  // namespace tesmora::testing
