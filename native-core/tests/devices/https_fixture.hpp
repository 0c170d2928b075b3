// An HTTPS server of the device interface's kind on 127.0.0.1 (a port the
// system chooses), with a certificate set made for 127.0.0.1, and the
// shorthands its tests use to reach it.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"
#include "support/tls_probe.hpp"
#include "workspace/devices/device_tls.hpp"
#include "workspace/devices/https_server.hpp"

namespace tesmora::workspace::testing {

class HttpsServerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (server_) {
      server_->stop();
      EXPECT_TRUE(server_->wait_stopped(std::chrono::seconds(10)));
    }
  }

  // Starts the server with `handler` and `limits`; the set is made once.
  void serve(HttpHandler handler, HttpsServerLimits limits = {}) {
    auto made = create_device_tls("127.0.0.1", [] { return std::chrono::system_clock::now(); });
    if (!made) throw std::runtime_error("set failed");
    set_ = std::move(*made);
    auto created = HttpsServer::create("127.0.0.1", 0, set_["chain"].get<std::string>(),
                                       set_["key"].get<std::string>(), limits, std::move(handler));
    if (!created) throw std::runtime_error("server failed");
    server_ = *created;
    server_->start();
  }

  int port() const { return server_->port(); }
  std::string certificate() const { return set_["certificate"]; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port()); }

  // A TLS connection trusting only the set's authority.
  std::unique_ptr<tesmora::testing::TlsProbe> probe(tesmora::testing::TlsProbeOptions options = {}) {
    if (options.trusted_pem.empty()) options.trusted_pem = certificate();
    return tesmora::testing::TlsProbe::connect("127.0.0.1", port(), options);
  }

  // Sends `request` on a new connection and answers everything received
  // until the server closes it (at most 5 s).
  std::string exchange(const std::string& request, tesmora::testing::TlsProbeOptions options = {}) {
    auto client = probe(std::move(options));
    if (!client || !client->send(request)) return "";
    return client->read_until_close(std::chrono::seconds(5));
  }

  tesmora::testing::TempDir dir_;
  nlohmann::json set_;
  std::shared_ptr<HttpsServer> server_;
};

}  // namespace tesmora::workspace::testing
