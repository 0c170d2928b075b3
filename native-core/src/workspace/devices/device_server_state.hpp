// The per-workspace state of the device interface: the running server, the
// open pairing invitation, the pending pairing requests and the start
// generation. Created with its workspace; its destruction stops the
// interface first.
//
// Locks, taken in this order when more than one is held: running_mu,
// invite_mu, pending_mu, then the store lock. tls_mu is held alone, around
// loading or creating a certificate set, so overlapping starts share one set
// and never make two sealing keys.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/network_adapters.hpp"
#include "workspace/devices/device_security.hpp"
#include "workspace/devices/device_tls.hpp"
#include "workspace/devices/https_server.hpp"

namespace tesmora::workspace {

// The one open invitation; only the token's digest is kept.
struct PairingInvite {
  std::string token_hash;
  std::uint64_t expires_at = 0;  // Unix seconds
};

// A phone waiting for the user's answer.
struct PairingRequest {
  std::string request_id;
  std::string name;
  std::string device_kind;
  std::string token_hash;  // of the device key
  std::uint64_t expires_at = 0;  // Unix seconds
  bool closed = false;  // approved or rejected
};

struct RunningDeviceServer {
  std::string origin;
  std::string fingerprint;
  std::string certificate;
  // The start replaced the address's set with one of a new authority.
  bool new_authority = false;
  std::shared_ptr<HttpsServer> server;  // its stop() is the shutdown handle
};

// What the interface reads the machine through. The shipped program uses
// the defaults; tests pass fixed adapters, clocks, short limits and a hook.
struct DeviceServerSettings {
  platform::AdapterLister adapters = platform::list_ipv4_addresses;
  SystemClock system_clock = std::chrono::system_clock::now;
  UnixClock unix_clock;  // none: unix_now()
  HttpsServerLimits limits;
  // Runs in a start right after its certificate step (tests hold a start there).
  std::function<void()> test_after_certificate;
};

class DeviceServerState {
 public:
  explicit DeviceServerState(DeviceServerSettings settings);
  DeviceServerState(const DeviceServerState&) = delete;
  DeviceServerState& operator=(const DeviceServerState&) = delete;
  // Stops the interface; waits for its threads unless called on one of them.
  ~DeviceServerState();

  // Constant after construction.
  const DeviceServerSettings settings;
  std::uint64_t now() const { return settings.unix_clock(); }

  std::mutex running_mu;  // guards running
  std::optional<RunningDeviceServer> running;
  std::mutex invite_mu;  // guards invite
  std::optional<PairingInvite> invite;
  std::mutex pending_mu;  // guards pending
  std::vector<PairingRequest> pending;
  // Increased by every accepted start and by every stop; a start completes
  // only while it still holds the value it set.
  std::atomic<std::uint64_t> generation{0};
  std::mutex tls_mu;  // held around load_or_create_device_tls
};

}  // namespace tesmora::workspace
