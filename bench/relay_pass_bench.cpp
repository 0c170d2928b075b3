// One pass of the relay loop over 100 queued note writes at the fake relay
// (native-core/tests/fakes/fake_relay.py on 127.0.0.1, HTTPS with a
// self-signed certificate made by the openssl command for this run), against
// the same 100 opened requests answered by handle_relayed_request directly,
// in the same run. A pass adds per message: opening and sealing, the reply
// file (written and synced, removed after the relay's confirmation), a post
// and a remove request; both sides write each note in its own transaction.
// Target: the pass at most 4 times the direct handling (measured here on a
// loaded 8-core machine: about 2.3 times, 42 against 95 messages per
// second). Messages per second
// are reported as items_per_second.
//
// Setup (not timed): a workspace with one space and a paired device, a
// channel registered at the fake and written as a plain channel list, and
// before each pass 100 sealed requests injected into the fake's mailbox.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "http/http_client.hpp"
#include "platform/atomic_file.hpp"
#include "platform/piped_process.hpp"
#include "platform/random.hpp"
#include "workspace/devices/device_server_state.hpp"
#include "workspace/devices/pairing.hpp"
#include "workspace/relay/relay.hpp"
#include "workspace/relay/relay_channel.hpp"
#include "workspace/relay/relay_envelope.hpp"
#include "workspace/relay/relay_loop.hpp"
#include "workspace/store/spaces.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_options.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using namespace tesmora;
using namespace tesmora::workspace;

constexpr int kMessages = 100;

fs::path source_dir() {
  if (const char* source = std::getenv("TESMORA_SOURCE_DIR")) return source;
  return fs::absolute(fs::path(__FILE__)).parent_path().parent_path();
}

fs::path fresh_folder() {
  auto folder = fs::temp_directory_path() / ("tesmora-bench-relay-" + random_id().value().substr(0, 12));
  fs::create_directories(folder);
  return folder;
}

std::string first_line(int fd) {
  std::string line;
  for (int waited = 0; waited < 100;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) {
      ++waited;
      continue;
    }
    char c = 0;
    if (::read(fd, &c, 1) <= 0) break;
    if (c == '\n') return line;
    line += c;
  }
  throw std::runtime_error("the fake relay did not start");
}

// The fake relay and a workspace with one channel at it.
struct Fixture {
  fs::path folder = fresh_folder();
  std::optional<platform::PipedProcess> relay;
  std::string url;
  std::unique_ptr<http::HttpClient> control;
  std::shared_ptr<Workspace> ws;
  Channel channel;
  std::string device_key = std::string(64, 'd');
  std::string space;
  int next_operation = 0;

  Fixture() {
    const std::string key = (folder / "key.pem").string();
    const std::string cert = (folder / "cert.pem").string();
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 "
                                "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                key + "' -out '" + cert + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
    auto started = platform::PipedProcess::start(
        "python3", {(source_dir() / "native-core/tests/fakes/fake_relay.py").string(), cert, key});
    if (!started) throw std::runtime_error("python3 could not start");
    relay.emplace(std::move(*started));
    url = "https://127.0.0.1:" + first_line(relay->output().get());
    control = http::HttpClient::create({.https_only = true, .extra_ca_file = fs::path(cert), .no_proxy = true})
                  .value();

    WorkspaceOptions options;
    options.relay.extra_ca_file = fs::path(cert);
    ws = Workspace::open(folder / "ws", std::move(options)).value();
    space = create_space(ws->store(), "Bench").value()["id"];
    PairingRequest request{.request_id = std::string(64, '9'), .name = "Bench", .device_kind = "phone",
                           .token_hash = sha256_hex(device_key), .expires_at = 0, .closed = false};
    if (!insert_paired_device(ws->store(), request, {space})) throw std::runtime_error("pairing failed");

    channel = Channel{.url = url, .channel = random_id().value(), .desktop_token = random_id().value(),
                      .phone_token = random_id().value(), .send_key = random_id().value(),
                      .receive_key = random_id().value()};
    post("/v1/channels", json{{"desktop_hash", sha256_hex(channel.desktop_token)},
                              {"id", channel.channel},
                              {"phone_hash", sha256_hex(channel.phone_token)}});
    // A plain list: read as is, no credential store needed.
    if (!replace_file_atomically(ws->data_dir() / "relay-channels.json", write_channel_list({channel})))
      throw std::runtime_error("list failed");
  }

  ~Fixture() {
    ws.reset();
    if (relay) {
      relay->kill();
      relay->wait();
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  void post(const std::string& path, const json& body) {
    const std::string text = body.dump();
    auto answer = control->fetch({.method = http::Method::post, .url = url + path, .body = text,
                                  .content_type = "application/json"},
                                 1 << 20);
    if (!answer || answer->head.status / 100 != 2) throw std::runtime_error("fake relay refused " + path);
  }

  // 100 new note writes, each with its own operation id.
  std::vector<json> requests() {
    std::vector<json> out;
    for (int i = 0; i < kMessages; ++i) {
      const std::string n = std::to_string(next_operation++);
      out.push_back({{"data", {{"note", {{"body", "text " + n}, {"space_id", space}, {"title", "Note " + n}}},
                               {"operation_id", "op-" + n}}},
                     {"key", device_key},
                     {"path", "sync"}});
    }
    return out;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_RelayPass(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    for (const auto& request : f.requests()) {
      const auto envelope = seal_relay_message(f.channel.receive_key, f.channel.channel, kRelayPhoneSender,
                                               random_id().value(), request)
                                .value();
      f.post("/__fake/inject", {{"channel", f.channel.channel}, {"message", envelope}, {"to", "desktop"}});
    }
    state.ResumeTiming();
    if (!run_relay_pass(f.ws)) state.SkipWithError("the pass failed");
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_RelayPass)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DirectRequests(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    const auto requests = f.requests();
    state.ResumeTiming();
    for (const auto& request : requests) {
      auto answer = handle_relayed_request(f.ws, request);
      if (!answer) state.SkipWithError("a request failed");
      benchmark::DoNotOptimize(answer);
    }
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_DirectRequests)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
