// What a workspace is opened with besides its folder: the settings of its
// parts by value. Only the program's start-up, the tests and the root's own
// workspace.cpp read this header; the parts get what they need from the
// `Workspace` object.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tavrimeno/service_connection.hpp"
#include "workspace/assistant/assistant_settings.hpp"
#include "workspace/ollama/engine_status.hpp"
#include "workspace/relay/relay_state.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::platform {
class CredentialStore;  // platform/credential_store.hpp
}

namespace tesmora::workspace {

struct DeviceServerSettings;  // workspace/devices/device_server_state.hpp

// The shipped program uses the defaults; tests pass a fake service's
// addresses and CA, an in-memory credential store, a fixed machine probe and
// a launcher whose threads they can join.
struct WorkspaceOptions {
  std::optional<std::filesystem::path> legacy_dir;  // a legacy database to migrate once
  std::shared_ptr<platform::CredentialStore> credentials;  // none: the Secret Service
  tavrimeno::ServiceSettings service;
  assistant::AssistantSettings assistant;
  HardwareProbe hardware;  // none: probe_hardware() of the data folder
  TaskLauncher launcher;   // none: each task on a detached thread of its own
  // Trusted besides the system's roots by the interface modules' publisher
  // clients and the provider store's catalogue client (a test CA; the
  // shipped program sets none).
  std::optional<std::filesystem::path> interface_module_ca;
  std::shared_ptr<const DeviceServerSettings> devices;  // none: the machine's adapters and clocks
  // Folders searched for outside programs such as the container client,
  // PATH-style; none: the environment's PATH. Tests name a stand-in here.
  std::optional<std::string> program_search_path;
  // The relay clients' extra CA and time-out, and the relay loop's pause.
  RelaySettings relay;
  ActivitySyncSettings activity_sync;
  BackgroundLoopSettings background;
  // How long a model download may hear nothing from the engine before it is
  // given up (tests shorten it).
  std::chrono::milliseconds pull_idle_limit{60'000};
};

}  // namespace tesmora::workspace
