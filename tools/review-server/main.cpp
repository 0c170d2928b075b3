// tesmora-review-server --workspace DIR [--port P] [--frontend DIR] [--module-pages DIR]
//                       [--assistant-settings FILE] [--relay-ca FILE] [--connector-policy FILE]
//                       [--tavrimeno-base URL] [--hardware FILE]
// Opens a workspace on DIR and serves its requests and the built front end
// on 127.0.0.1 for reviewing the screens in a browser, and module pages from
// DIR/<module>/<digest>/index.html under /ui-modules/. The assistant talks to
// the parties FILE names (the JSON form of assistant_settings_json.hpp), so
// it can be reviewed against loopback fakes. --relay-ca trusts a further
// certificate authority in the relay's clients, so the relay can be tried
// against the test suite's fake relay. With a connector policy (a
// connectors.json), the three built-in connectors are registered with
// folders below DIR ("connectors", "connector-data/<id>") and that policy,
// so the connector pages reach real handles. --tavrimeno-base sends the
// workspace's Tavrimeno requests of both environments to URL (the browser
// tests name an address where nothing listens, so no test reaches the
// service). --hardware answers the machine probe with the JSON object in
// FILE in place of this machine's processor, memory and disk, so what the
// screens allow (a download needs free disk) does not depend on where they
// are reviewed. A development tool.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "review_server.hpp"
#include <nlohmann/json.hpp>

#include "platform/allocator.hpp"
#include "workspace/assistant/assistant_settings_json.hpp"
#include "workspace/connectors/builtin_connectors.hpp"
#include "workspace/connectors/connector.hpp"
#include "workspace/connectors/connector_steps.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_options.hpp"

namespace {

// Registers the built-in connectors with `policy` applied; a handle that
// cannot be made is left out, a policy that does not apply leaves it
// without a listing.
void register_connectors(tesmora::workspace::Workspace& ws, const std::filesystem::path& base,
                         const std::string& policy) {
  using namespace tesmora::workspace;
  for (const auto* entry : {&kPohodaConnector, &kFolderSyncConnector, &kDazeRaDuduConnector}) {
    ConnectorPaths paths{base / "connectors", base / "connector-data" / std::string(entry->id), std::nullopt};
    auto connector = create_connector(*entry, std::move(paths), make_process_launcher(*entry));
    if (!connector) continue;
    (void)(*connector)->apply_policy(policy);
    ws.register_connector(std::move(*connector));
  }
}

// The JSON value of the file at `path`: discarded when it is no JSON, none
// when it cannot be read.
std::optional<nlohmann::json> read_json_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in) return std::nullopt;
  return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts (see allocator.hpp).
  (void)tesmora::platform::tune_allocator();
  std::string workspace_dir;
  int port = 0;
  std::optional<std::filesystem::path> frontend;
  std::optional<std::filesystem::path> module_pages;
  std::optional<std::filesystem::path> assistant_settings;
  std::optional<std::filesystem::path> relay_ca;
  std::optional<std::filesystem::path> connector_policy;
  std::optional<std::string> tavrimeno_base;
  std::optional<std::filesystem::path> hardware;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--workspace") workspace_dir = argv[i + 1];
    else if (flag == "--port") port = std::atoi(argv[i + 1]);
    else if (flag == "--frontend") frontend = argv[i + 1];
    else if (flag == "--module-pages") module_pages = argv[i + 1];
    else if (flag == "--assistant-settings") assistant_settings = argv[i + 1];
    else if (flag == "--relay-ca") relay_ca = std::filesystem::path(argv[i + 1]);
    else if (flag == "--connector-policy") connector_policy = argv[i + 1];
    else if (flag == "--tavrimeno-base") tavrimeno_base = argv[i + 1];
    else if (flag == "--hardware") hardware = argv[i + 1];
  }
  if (workspace_dir.empty()) {
    std::fprintf(stderr, "usage: tesmora-review-server --workspace DIR [--port P] [--frontend DIR] "
                 "[--module-pages DIR] [--assistant-settings FILE] [--relay-ca FILE] "
                 "[--connector-policy FILE] [--tavrimeno-base URL] [--hardware FILE]\n");
    return 2;
  }
  // Connector programs run in folders of their own: every path the
  // workspace hands on must hold from anywhere.
  std::error_code absolute_ec;
  workspace_dir = std::filesystem::absolute(workspace_dir, absolute_ec).lexically_normal().string();
  if (absolute_ec) {
    std::fprintf(stderr, "The workspace folder cannot be found from the current folder.\n");
    return 2;
  }
  tesmora::workspace::WorkspaceOptions options;
  options.relay.extra_ca_file = relay_ca;
  if (tavrimeno_base) {
    options.service.sandbox_base = *tavrimeno_base;
    options.service.production_base = *tavrimeno_base;
  }
  if (hardware) {
    auto value = read_json_file(*hardware);
    if (!value || !value->is_object()) {
      std::fprintf(stderr, "The hardware file cannot be read as a JSON object.\n");
      return 2;
    }
    options.hardware = [value = std::move(*value)] { return value; };
  }
  if (assistant_settings) {
    const auto value = read_json_file(*assistant_settings);
    auto settings = tesmora::workspace::assistant::read_assistant_settings_json(value.value_or(nullptr));
    if (!value || !settings) {
      std::fprintf(stderr, "The assistant settings file cannot be read as assistant settings.\n");
      return 2;
    }
    options.assistant = std::move(*settings);
  }
  auto ws = tesmora::workspace::Workspace::open(workspace_dir, std::move(options));
  if (!ws) {
    std::fprintf(stderr, "%s\n", ws.error().message.c_str());
    return 1;
  }
  if (connector_policy) {
    std::ifstream in(*connector_policy, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) {
      std::fprintf(stderr, "cannot read the connector policy\n");
      return 1;
    }
    register_connectors(**ws, workspace_dir, text.str());
  }
  auto server = tesmora::review::ReviewServer::start({*ws, port, frontend, module_pages});
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().message.c_str());
    return 1;
  }
  std::printf("http://127.0.0.1:%d/\n", (*server)->port());
  std::fflush(stdout);
  (*server)->wait();
  return 0;
}
