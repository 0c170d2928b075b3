// States of one DeviceServerState: closed (no `running`) and running.
//   closed -> running: a start that passes every step; it stores the server
//     only while the generation still holds the value it set and no server
//     runs, both checked under running_mu, so of overlapping starts and stops
//     at most one start wins and a stop during a start cancels it.
//   running -> closed: stop_device_server, the workspace's end, or the
//     serving task ending by itself while its start's generation is still
//     the current one (so the status never reads running with no server).
#include "workspace/devices/device_server.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/time_text.hpp"
#include "json/members.hpp"
#include "workspace/devices/device_address.hpp"
#include "workspace/devices/device_interface_errors.hpp"
#include "workspace/devices/device_security.hpp"
#include "workspace/devices/device_server_state.hpp"
#include "workspace/paired_devices/device_rows.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

namespace {

// The adapters' addresses in the accepted ranges, in the kernel's order.
nlohmann::json private_addresses(const DeviceServerState& state) {
  auto listed = state.settings.adapters ? state.settings.adapters() : std::nullopt;
  nlohmann::json out = nlohmann::json::array();
  if (!listed) return out;
  for (const auto& entry : *listed)
    if (is_accepted_private(entry.octets)) out.push_back({{"address", dotted(entry.octets)}, {"name", entry.name}});
  return out;
}

bool held_by_an_adapter(const DeviceServerState& state, const Ipv4& address) {
  auto listed = state.settings.adapters ? state.settings.adapters() : std::nullopt;
  if (!listed) return false;
  for (const auto& entry : *listed)
    if (entry.octets == address) return true;
  return false;
}

// Ends the serving task of `running`, if any, outside every lock.
void shut_down(std::optional<RunningDeviceServer> running) {
  if (running && running->server) running->server->stop();
}

DeviceServerSettings with_defaults(DeviceServerSettings settings) {
  if (!settings.unix_clock) settings.unix_clock = [] { return unix_now(); };
  if (!settings.system_clock) settings.system_clock = std::chrono::system_clock::now;
  return settings;
}

}  // namespace

DeviceServerState::DeviceServerState(DeviceServerSettings settings) : settings(with_defaults(std::move(settings))) {}

DeviceServerState::~DeviceServerState() {
  std::optional<RunningDeviceServer> taken;
  {
    std::lock_guard lock(running_mu);
    taken.swap(running);
  }
  if (!taken || !taken->server) return;
  taken->server->stop();
  // A thread of the server may be the one releasing the workspace; it must
  // not wait for itself.
  if (!taken->server->on_own_thread())
    (void)taken->server->wait_stopped(settings.limits.grace + std::chrono::seconds(5));
}

Result<nlohmann::json> device_server_status(Workspace& workspace) {
  DeviceServerState& state = workspace.devices();
  std::lock_guard running_lock(state.running_mu);
  nlohmann::json status = nlohmann::json::object();
  status["addresses"] = private_addresses(state);
  {
    std::lock_guard pending_lock(state.pending_mu);
    const std::uint64_t now = state.now();
    nlohmann::json pending = nlohmann::json::array();
    for (const auto& request : state.pending) {
      if (request.closed || request.expires_at <= now) continue;
      pending.push_back({{"expires_at", request.expires_at},
                         {"id", request.request_id},
                         {"kind", request.device_kind},
                         {"name", request.name},
                         {"verification", request.token_hash.substr(0, 6)}});
    }
    status["pending"] = std::move(pending);
  }
  const auto& running = state.running;
  status["running"] = running.has_value();
  status["origin"] = running ? nlohmann::json(running->origin) : nlohmann::json(nullptr);
  status["fingerprint"] = running ? nlohmann::json(running->fingerprint) : nlohmann::json(nullptr);
  status["certificate"] = running ? nlohmann::json(running->certificate) : nlohmann::json(nullptr);
  status["certificate_notice"] = running && running->new_authority ? nlohmann::json(kNewAuthorityNotice)
                                                                   : nlohmann::json(nullptr);
  auto devices = list_devices(workspace.store());
  if (!devices) return fail(devices.error());
  status["devices"] = std::move(*devices);
  return status;
}

Result<nlohmann::json> start_device_server(const std::shared_ptr<Workspace>& workspace, std::string_view address,
                                           std::uint64_t port) {
  DeviceServerState& state = workspace->devices();
  // 1-3. Port, address form, an adapter of this machine holding a private address.
  if (port < 1024 || port > 65535) return fail(invalid_device_port());
  const auto octets = parse_dotted_ipv4(address);
  if (!octets) return fail(not_dotted_address());
  if (!is_accepted_private(*octets) || !held_by_an_adapter(state, *octets)) return fail(not_own_private_address());
  // 4. One interface per workspace.
  {
    std::lock_guard lock(state.running_mu);
    if (state.running) return fail(device_server_running());
  }
  // 5. This attempt's generation.
  const std::uint64_t generation = ++state.generation;
  // 6. The certificate set of the address.
  const std::string dotted_address = dotted(*octets);
  bool new_authority = false;
  Result<nlohmann::json> set = [&] {
    std::lock_guard lock(state.tls_mu);
    return load_or_create_device_tls(workspace->data_dir(), dotted_address, *workspace->secrets(),
                                     state.settings.system_clock, &new_authority);
  }();
  if (!set) return fail(set.error());
  if (state.settings.test_after_certificate) state.settings.test_after_certificate();

  // 7-10. TLS configuration, listener, origin, the request state and routes.
  const std::string origin = fmt::format("https://{}:{}", dotted_address, port);
  auto api = std::make_shared<DeviceApiState>(DeviceApiState{
      .origin = origin,
      .certificate = std::string(json_str(*set, "certificate")),
      .workspace = workspace,
      .limiter = std::make_shared<DeviceRateLimiter>(state.settings.unix_clock),
  });
  auto server = HttpsServer::create(dotted_address, static_cast<std::uint16_t>(port), json_str(*set, "chain"),
                                    json_str(*set, "key"), state.settings.limits, [api](HttpRequest& request) {
                                      return device_security_layer(*api, request, [&api](HttpRequest& inner) {
                                        return device_api_router(*api, inner);
                                      });
                                    });
  if (!server) {
    if (server.error() == HttpsServer::Failure::tls)
      return fail(device_tls_refused());
    return fail(device_listener_failed());
  }

  // 11. Store it only while this start is still the current one.
  {
    std::lock_guard lock(state.running_mu);
    if (state.generation.load() != generation || state.running) {
      (*server)->stop();
      return fail(device_start_cancelled());
    }
    state.running = RunningDeviceServer{.origin = origin,
                                        .fingerprint = std::string(json_str(*set, "fingerprint")),
                                        .certificate = std::string(json_str(*set, "certificate")),
                                        .new_authority = new_authority,
                                        .server = *server};
  }

  // 12. Serve. An end that no stop asked for closes the state as well.
  std::weak_ptr<Workspace> weak = workspace;
  const HttpsServer* serving = server->get();
  (*server)->start([weak, generation, serving](bool stopped) {
    if (stopped) return;
    auto owner = weak.lock();
    if (!owner) return;
    std::optional<RunningDeviceServer> ended;
    {
      DeviceServerState& current = owner->devices();
      std::lock_guard lock(current.running_mu);
      if (current.generation.load() == generation && current.running && current.running->server.get() == serving)
        ended.swap(current.running);
    }
    ended.reset();
    owner.reset();
  });
  return device_server_status(*workspace);
}

void stop_device_server(Workspace& workspace) {
  DeviceServerState& state = workspace.devices();
  ++state.generation;
  std::optional<RunningDeviceServer> taken;
  {
    std::lock_guard lock(state.running_mu);
    taken.swap(state.running);
  }
  shut_down(std::move(taken));
  {
    std::lock_guard lock(state.invite_mu);
    state.invite.reset();
  }
  std::lock_guard lock(state.pending_mu);
  state.pending.clear();
}

}  // namespace tesmora::workspace
