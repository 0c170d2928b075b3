// Shared set-up of the engine client tests: a fake engine and a client whose
// port points at it.
#pragma once

#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_ollama.hpp"
#include "workspace/ollama/engine_status.hpp"
#include "workspace/ollama/local_model_client.hpp"

namespace tesmora::workspace {

// A new engine client whose port is that of `engine`; throws on failure.
inline std::unique_ptr<LocalModelClient> client_for(const tesmora::testing::FakeOllama& engine) {
  auto made = local_model_client();
  if (!made || !set_ollama_port(**made, static_cast<std::uint64_t>(engine.port())))
    throw std::runtime_error("engine client set-up failed");
  return std::move(*made);
}

class OllamaTest : public ::testing::Test {
 protected:
  void SetUp() override { client_ = client_for(engine_); }

  // A probe that reports `ram_gb` of free memory and `disk_gb` of free disk.
  static HardwareProbe machine(nlohmann::json ram_gb, nlohmann::json disk_gb = 500.0) {
    return [ram_gb, disk_gb] {
      return nlohmann::json{{"ram_available_gb", ram_gb}, {"disk_free_gb", disk_gb}};
    };
  }

  tesmora::testing::FakeOllama engine_;
  std::unique_ptr<LocalModelClient> client_;
};

// A port on 127.0.0.1 where nothing listens: that of a fake just stopped.
inline int closed_port() {
  auto gone = std::make_unique<tesmora::testing::FakeOllama>();
  const int port = gone->port();
  gone.reset();
  return port;
}

}  // namespace tesmora::workspace
