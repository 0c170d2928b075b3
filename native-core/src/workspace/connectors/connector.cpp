/*
 * Builds the handle of a built-in connector and gives locked access to the state its tasks share.
 * create_connector settles the folders first and the HTTP clients second, then hands everything to
 * the constructor, which only moves it into constant members. Each accessor holds one mutex for
 * one copy or one assignment, so callers get a snapshot that later writes do not touch. Session
 * and read time sit behind separate mutexes, so a reader may see a new session with the old read
 * time.
 */
#include "workspace/connectors/connector.hpp"

#include <system_error>

#include "http/http_client.hpp"
#include "platform/files.hpp"
#include "workspace/connectors/builtin_connectors.hpp"
#include "workspace/connectors/connector_errors.hpp"

namespace tesmora::workspace {
namespace {

constexpr std::chrono::seconds kLocalTimeout{10};
constexpr std::chrono::seconds kDownloadClientTimeout{15};

// Both clients allow http (loopback peers, loopback feeds) and never follow
// a redirect (the client never does). Only the local one ignores proxies.
Result<std::unique_ptr<http::HttpClient>> make_client(bool no_proxy, std::chrono::milliseconds timeout) {
  http::ClientSettings settings;
  settings.https_only = false;
  settings.no_proxy = no_proxy;
  settings.total_timeout = timeout;
  // Caps the connect limit at the total: with a total of 10 s, a connect limit of 30 s would drop
  // to 10 s and one of 5 s would stay.
  settings.connect_timeout = std::min<std::chrono::milliseconds>(settings.connect_timeout, timeout);
  auto client = http::HttpClient::create(std::move(settings));
  // The client's own error is dropped; callers see the same connector error whatever the cause.
  if (!client) return fail(connector_client_failed());
  return std::move(*client);
}

}  // namespace

// Public so that make_shared can call it, yet closed to other code because Key is private. `entry`
// is kept as a reference, so the definition must outlive the handle.
Connector::Connector(Key, const BuiltinConnector& entry, ConnectorPaths paths, std::filesystem::path folder,
                     std::shared_ptr<ConnectorLauncher> launcher, std::unique_ptr<http::HttpClient> local_client,
                     std::unique_ptr<http::HttpClient> download_client)
    : entry_(entry),
      paths_(std::move(paths)),
      folder_(std::move(folder)),
      launcher_(std::move(launcher)),
      local_client_(std::move(local_client)),
      download_client_(std::move(download_client)) {}

// Defined here because the header only declares HttpClient, and unique_ptr needs the complete type
// to delete it.
Connector::~Connector() = default;

std::string_view Connector::id() const { return entry_.id; }

void Connector::set_reserved_folders(std::vector<std::filesystem::path> folders) {
  std::lock_guard lock(reserved_mu_);
  reserved_folders_ = std::move(folders);
}

std::vector<std::filesystem::path> Connector::reserved_folders() const {
  std::lock_guard lock(reserved_mu_);
  return reserved_folders_;
}

std::optional<Listing> Connector::listing() const {
  std::lock_guard lock(listing_mu_);
  return listing_;
}

std::optional<ConnectorSession> Connector::session() const {
  std::lock_guard lock(session_mu_);
  return session_;
}

// An empty optional clears the session.
void Connector::set_session(std::optional<ConnectorSession> session) {
  std::lock_guard lock(session_mu_);
  session_ = std::move(session);
}

std::optional<Connector::SteadyTime> Connector::session_read_at() const {
  std::lock_guard lock(session_read_at_mu_);
  return session_read_at_;
}

void Connector::set_session_read_at(std::optional<SteadyTime> when) {
  std::lock_guard lock(session_read_at_mu_);
  session_read_at_ = when;
}

Result<std::shared_ptr<Connector>> create_connector(const BuiltinConnector& entry, ConnectorPaths paths,
                                                    std::shared_ptr<ConnectorLauncher> launcher) {
  // The programs run with their version folder as working folder: a
  // relative path handed to them would name something else.
  std::error_code ec;
  // lexically_normal works on the text alone, so /a/b/../c becomes /a/c and a link stays visible
  // to the test below.
  paths.install_root = std::filesystem::absolute(paths.install_root, ec).lexically_normal();
  if (ec) return fail(io_error());
  paths.data_dir = std::filesystem::absolute(paths.data_dir, ec).lexically_normal();
  if (ec) return fail(io_error());
  auto folder = paths.install_root / std::string(entry.id);
  // Tested before anything is created, so no folder is made through a link at either place.
  if (platform::is_link(paths.install_root) || platform::is_link(folder)) return fail(connector_folder_not_private());
  if (!platform::create_private_folders(folder)) return fail(io_error());
  auto local = make_client(/*no_proxy=*/true, kLocalTimeout);
  if (!local) return fail(local.error());
  auto download = make_client(/*no_proxy=*/false, kDownloadClientTimeout);
  if (!download) return fail(download.error());
  // `folder` is a path of its own, so moving `paths` in the same call does not disturb it.
  return std::make_shared<Connector>(Connector::Key{}, entry, std::move(paths), std::move(folder),
                                     std::move(launcher), std::move(*local), std::move(*download));
}

}  // namespace tesmora::workspace
