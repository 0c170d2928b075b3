// A workspace opened on a temporary folder with an in-memory credential
// store, for the assistant's tests.
#pragma once

#include <memory>

#include "fakes/memory_credential_store.hpp"
#include "support/temp_dir.hpp"
#include "workspace/assistant/assistant.hpp"
#include "workspace/store/store.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_options.hpp"

namespace tesmora::testing {

class AssistantWorkspace {
 public:
  explicit AssistantWorkspace(workspace::assistant::AssistantSettings settings = {})
      : credentials(std::make_shared<MemoryCredentialStore>()) {
    workspace = reopen(std::move(settings));
  }

  // A further Workspace on the same folder and credential store.
  std::shared_ptr<workspace::Workspace> reopen(workspace::assistant::AssistantSettings settings = {}) {
    workspace::WorkspaceOptions options;
    options.credentials = credentials;
    options.assistant = std::move(settings);
    return workspace::Workspace::open(dir / "ws", std::move(options)).value();
  }

  workspace::WorkspaceStore& store() const { return workspace->store(); }
  workspace::assistant::Assistant& assistant() const { return *workspace->assistant(); }
  std::filesystem::path vault_folder() const { return dir / "ws" / "assistant"; }

  TempDir dir;
  std::shared_ptr<MemoryCredentialStore> credentials;
  std::shared_ptr<workspace::Workspace> workspace;
};

}  // namespace tesmora::testing
