// The handle of one built-in connector: its folders, the launcher that runs
// its program, its two HTTP clients and the little state its tasks share;
// and the requests the dispatcher sends to it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/fair_mutex.hpp"
#include "workspace/connectors/connector_launcher.hpp"
#include "workspace/connectors/package_records.hpp"
#include "workspace/store/request.hpp"

namespace tesmora::http {
class HttpClient;
}

namespace tesmora::workspace {

struct BuiltinConnector;

// Where a connector lives on this computer.
struct ConnectorPaths {
  std::filesystem::path install_root;  // the connectors folder; the connector's folder is <it>/<id>
  std::filesystem::path data_dir;      // its program's own data folder
  std::optional<std::filesystem::path> older_program_dir;  // an older program's install, if any
};

// The session of a running connector instance: its loopback port (at least
// 1024) and its 64-digit lowercase hexadecimal nonce.
struct ConnectorSession {
  std::uint16_t port = 0;
  std::string nonce;
  bool operator==(const ConnectorSession&) const = default;
};

// The shared handle of one built-in connector, made once by create_connector
// and kept for the life of the process.
//
// Constant after construction, read without a lock: the definition, the
// folders, the launcher and the two HTTP clients (which are thread-safe).
// Each of reserved folders, listing, session and session read time has its
// own short mutex; none is held while another is taken or across a wait. A
// writer sets the session first and its read time second.
// `operation_lock` is the one lock held across waits: an operation that
// changes the connector (stop, restart, update, install, removal) holds it
// throughout, taking it before the writer lock; the supervisor only tries it.
class Connector {
  // Only create_connector makes handles.
  struct Key {
    explicit Key() = default;
  };
  friend Result<std::shared_ptr<Connector>> create_connector(const BuiltinConnector& entry, ConnectorPaths paths,
                                                             std::shared_ptr<ConnectorLauncher> launcher);

 public:
  using SteadyTime = std::chrono::steady_clock::time_point;

  // Use create_connector.
  Connector(Key, const BuiltinConnector& entry, ConnectorPaths paths, std::filesystem::path folder,
            std::shared_ptr<ConnectorLauncher> launcher, std::unique_ptr<http::HttpClient> local_client,
            std::unique_ptr<http::HttpClient> download_client);
  ~Connector();
  Connector(const Connector&) = delete;
  Connector& operator=(const Connector&) = delete;

  std::string_view id() const;
  const BuiltinConnector& entry() const { return entry_; }
  const std::filesystem::path& data_dir() const { return paths_.data_dir; }
  const ConnectorPaths& paths() const { return paths_; }
  // The connector folder: "writer.lock", "state.json", receipts and one
  // folder per prepared release version.
  const std::filesystem::path& folder() const { return folder_; }
  // The connector folder joined with `relative` (a version or a file name);
  // touches no disk.
  std::filesystem::path path(const std::filesystem::path& relative) const { return folder_ / relative; }
  const std::shared_ptr<ConnectorLauncher>& launcher() const { return launcher_; }
  // For the loopback protocol only: no proxy, no redirects, 10 s.
  http::HttpClient& local_client() const { return *local_client_; }
  // For feeds and packages: the environment's proxy, no redirects, 15 s.
  http::HttpClient& download_client() const { return *download_client_; }

  // The program's own folders, which the connector refuses as the user's
  // folders. Replaced whole; any thread.
  void set_reserved_folders(std::vector<std::filesystem::path> folders);
  std::vector<std::filesystem::path> reserved_folders() const;

  // Applies the text of connectors.json: the connector's listing is then
  // the policy's (or none when the policy has none for it). A refused
  // policy leaves the listing as it was. Error: "connector_policy".
  [[nodiscard]] Result<void> apply_policy(std::string_view policy_text);
  // A copy of the applied listing, if any.
  std::optional<Listing> listing() const;

  std::optional<ConnectorSession> session() const;
  void set_session(std::optional<ConnectorSession> session);
  // When the session was last read (found or not), on the steady clock.
  std::optional<SteadyTime> session_read_at() const;
  void set_session_read_at(std::optional<SteadyTime> when);

  FairMutex& operation_lock() { return operation_lock_; }

  // Pause between two polls of a starting or stopping program (500 ms).
  std::chrono::milliseconds poll_interval() const { return poll_interval_.load(); }
  // Upper bound of the stop's drain loop, counted from 0 inclusive (90).
  std::uint64_t drain_rounds() const { return drain_rounds_.load(); }
  // Health polls of a starting instance before its start counts as failed
  // (40), and session reads of a quitting one before its stop does (40).
  int start_polls() const { return start_polls_.load(); }
  int quit_checks() const { return quit_checks_.load(); }
  // Shorter waits for tests; the shipped program never calls these.
  void test_set_poll_interval(std::chrono::milliseconds interval) { poll_interval_.store(interval); }
  void test_set_drain_rounds(std::uint64_t rounds) { drain_rounds_.store(rounds); }
  void test_set_start_polls(int polls) { start_polls_.store(polls); }
  void test_set_quit_checks(int checks) { quit_checks_.store(checks); }

  // True while an update or install replaces the connector's files.
  bool updating() const { return updating_.load(); }
  // Sets the flag and returns its previous value.
  bool exchange_updating(bool value) { return updating_.exchange(value); }

 private:
  // Constant after construction.
  const BuiltinConnector& entry_;
  const ConnectorPaths paths_;
  const std::filesystem::path folder_;
  const std::shared_ptr<ConnectorLauncher> launcher_;
  const std::unique_ptr<http::HttpClient> local_client_;
  const std::unique_ptr<http::HttpClient> download_client_;

  mutable std::mutex reserved_mu_;  // guards reserved_folders_
  std::vector<std::filesystem::path> reserved_folders_;
  mutable std::mutex listing_mu_;  // guards listing_
  std::optional<Listing> listing_;
  mutable std::mutex session_mu_;  // guards session_
  std::optional<ConnectorSession> session_;
  mutable std::mutex session_read_at_mu_;  // guards session_read_at_
  std::optional<SteadyTime> session_read_at_;

  FairMutex operation_lock_;
  std::atomic<std::chrono::milliseconds> poll_interval_{std::chrono::milliseconds(500)};
  std::atomic<std::uint64_t> drain_rounds_{90};
  std::atomic<int> start_polls_{40};
  std::atomic<int> quit_checks_{40};
  std::atomic<bool> updating_{false};
};

// Makes the handle of the built-in connector `entry`. In order, the first
// failure ending it and nothing made before it:
//   1. the connectors folder and the data folder are made absolute (against
//      the current folder; io_error when that fails), and the connector
//      folder is <install_root>/<id>;
//   2. the connectors folder, then the connector folder, must not be a
//      symbolic link: "connector_policy";
//   3. the connector folder is created with missing parents (new folders
//      0700): io_error when that fails;
//   4. the two clients are built: "connector_policy" when one cannot be.
// The data folder and the older program's folder are neither tested nor
// created.
[[nodiscard]] Result<std::shared_ptr<Connector>> create_connector(const BuiltinConnector& entry,
                                                                  ConnectorPaths paths,
                                                                  std::shared_ptr<ConnectorLauncher> launcher);

// The ids of `listings` that name a built-in connector, in order, duplicates
// kept.
std::vector<std::string> builtin_connector_ids(const std::vector<Listing>& listings);

// Requests under "connectors/<id>/<action>"; `data` is the request data or
// null when absent.
[[nodiscard]] Result<nlohmann::json> handle_connector_request(
    const std::shared_ptr<Connector>& connector, std::string_view action, const nlohmann::json& data,
    const std::filesystem::path& workspace_dir);

// Requests "<package>/<action>" of a built-in connector (state, act, choose).
[[nodiscard]] Result<nlohmann::json> handle_vexo_connector_request(
    const RequestData& data, std::string_view action, const std::shared_ptr<Connector>& connector);

}  // namespace tesmora::workspace
