// The channel list file, the relay client, the loop's start and the status
// answer. The list is read without a lock: it is always replaced whole, so a
// reader sees the previous or the new complete list.
#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.hpp"
#include "crypto/encrypted_envelope.hpp"
#include "crypto/sealed_file.hpp"
#include "platform/credential_store.hpp"
#include "platform/connection_secrets.hpp"
#include "workspace/relay/relay.hpp"
#include "workspace/relay/relay_errors.hpp"
#include "workspace/relay/relay_loop.hpp"
#include "workspace/relay/relay_state.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

namespace {

constexpr std::string_view kChannelsFile = "relay-channels.json";
// The connection-secrets entry of the list key, and the associated data.
constexpr std::string_view kListKeyEntry = "relay-channels-key-v1";
constexpr std::string_view kListLabel = "cz.tesmora.desktop.relay.channels.v1";

crypto::SealedFile list_file(const ConnectionSecrets& secrets) {
  return crypto::SealedFile{
      .key_service = std::string(platform::kConnectionSecretsService),
      .key_account = secrets.connection_secret_entry(kListKeyEntry),
      .label = std::string(kListLabel),
      // The list file has no size limit of its own.
      .max_file_bytes = static_cast<std::size_t>(-1),
      .other_members = json::UnknownMembers::refuse,
      .open_error = invalid_data(),
      .store_error = platform::credential_store_error(),
      .file_error = io_error(),
  };
}

std::filesystem::path list_path(const Workspace& workspace) { return workspace.data_dir() / kChannelsFile; }

// What the list file holds: nothing, a sealed list or a plain one.
enum class ListForm { none, sealed, plain };

struct LoadedList {
  ListForm form = ListForm::none;
  std::vector<Channel> channels;
};

Result<LoadedList> load_list(Workspace& workspace) {
  const auto path = list_path(workspace);
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) return LoadedList{};
  // Any other failure to look at the file is a read failure, so a save never
  // replaces a list it could not read.
  if (error || status.type() != std::filesystem::file_type::regular) return fail(io_error());
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(io_error());
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(io_error());

  LoadedList loaded;
  SecretString plain_text;
  std::string_view text;
  if (crypto::read_encrypted_envelope(content, json::UnknownMembers::refuse)) {
    auto opened = crypto::open_content(workspace.secrets()->credential_store(), list_file(*workspace.secrets()),
                                       content);
    if (!opened) return fail(opened.error());
    plain_text = std::move(*opened);
    text = plain_text.view();
    loaded.form = ListForm::sealed;
  } else {
    text = content;
    loaded.form = ListForm::plain;
  }
  auto channels = read_channel_list(text);
  if (!channels) return fail(invalid_data());
  loaded.channels = std::move(*channels);
  return loaded;
}

}  // namespace

Result<std::vector<Channel>> read_relay_channels(Workspace& workspace) {
  auto loaded = load_list(workspace);
  if (!loaded) return fail(loaded.error());
  return std::move(loaded->channels);
}

Result<void> save_relay_channels(Workspace& workspace, const std::vector<Channel>& channels) {
  // Whether a missing key may be made depends on what the file holds now:
  // a plain list (or none) loses nothing, a sealed list would be lost.
  std::error_code error;
  const auto path = list_path(workspace);
  bool may_create_key = std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::not_found;
  if (!may_create_key) {
    auto loaded = load_list(workspace);
    may_create_key = loaded && loaded->form == ListForm::plain;
  }
  const std::string text = write_channel_list(channels);
  auto sealed = crypto::seal_file_with_key_rule(workspace.secrets()->credential_store(),
                                                list_file(*workspace.secrets()), may_create_key, text);
  if (!sealed) return fail(sealed.error());
  return replace_file_atomically(path, *sealed);
}

Result<std::unique_ptr<http::HttpClient>> relay_http_client(const RelaySettings& settings) {
  auto client = http::HttpClient::create({
      .https_only = true,
      // No connect time-out of its own: the total one covers the connection.
      .connect_timeout = settings.request_timeout,
      .total_timeout = settings.request_timeout,
      .user_agent = {},
      .cookies = false,
      .extra_ca_file = settings.extra_ca_file,
      .resolve = {},
      .no_proxy = false,
  });
  if (!client) return fail(relay_client_unavailable());
  return std::move(*client);
}

Result<void> ensure_relay_running(const std::shared_ptr<Workspace>& workspace) {
  auto channels = read_relay_channels(*workspace);
  if (!channels) return fail(channels.error());
  if (channels->empty()) return {};
  RelayState& state = workspace->relay();
  if (state.running.exchange(true)) return {};
  auto launched = workspace->try_launch([weak = std::weak_ptr<Workspace>(workspace), wakeup = state.wakeup] {
    relay_loop(weak, wakeup);
  });
  if (!launched) {
    state.running.store(false);  // a later call tries again
    return fail(std::move(launched.error()));
  }
  return {};
}

Result<nlohmann::json> relay_status(Workspace& workspace) {
  const RelayState& state = workspace.relay();
  std::string message = state.message_copy();
  const bool connected = state.connected.load();
  const bool running = state.running.load();
  auto channels = read_relay_channels(workspace);
  if (!channels) return fail(channels.error());
  nlohmann::json list = nlohmann::json::array();
  for (const auto& channel : *channels) list.push_back({{"id", channel.channel}, {"url", channel.url}});
  return nlohmann::json{
      {"channels", std::move(list)}, {"connected", connected}, {"message", std::move(message)}, {"running", running}};
}

}  // namespace tesmora::workspace
