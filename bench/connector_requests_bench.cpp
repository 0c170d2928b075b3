// A Vexo's "pohoda-varnex/act" "select" with 2,000 client names of 256
// characters, through workspace_dispatch (member checks, the saved state
// and its signature, the health probe, the forwarded POST), against a bare
// client POST of the same body to the same local instance, in the same run.
// Compare BM_DispatchSelect with BM_BareSelectPost; the first should stay
// within 1.3 times the second.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <unistd.h>

#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "http/http_client.hpp"
#include "workspace/connectors/builtin_connectors.hpp"
#include "workspace/connectors/connector.hpp"
#include "workspace/connectors/connector_session.hpp"
#include "workspace/connectors/connector_state.hpp"
#include "workspace/dispatcher.hpp"
#include "workspace/workspace.hpp"

namespace {

using namespace tesmora;
using nlohmann::json;

// The session value that all sides must share: the server's handlers compare the request header
// with it, the fixture puts it in the connector's session, and the bare POST sends it itself.
const std::string kNonce(64, 'a');

// Runs no program: the instance below is the bench's own server, its
// session cached on the handle.
class NoProgram final : public workspace::ConnectorLauncher {
 public:
  bool supported() const override { return true; }
  Result<json> run_step(const std::filesystem::path&, const std::filesystem::path&, const std::vector<std::string>&,
                        std::chrono::seconds) override {
    // An attempt to start a program ends in an error instead of a process, so a benchmark cannot
    // quietly include a start in its time.
    return fail("connector_start_failed", "no program");
  }
  Result<void> start_background(const std::filesystem::path&, const std::filesystem::path&) override {
    return fail("connector_start_failed", "no program");
  }
  workspace::ConnectorProcessesEnded end_processes(const std::filesystem::path&, std::chrono::milliseconds,
                                                   std::chrono::milliseconds) override {
    return {};
  }
};

// A publisher key made for this run, and a release of it that verifies.
struct Publisher {
  // The 32 raw bytes of the key, not text; listing() encodes them as base64.
  std::string public_key;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};

  // Generates an Ed25519 pair and copies out its public half. Any OpenSSL failure aborts, as
  // nothing could be measured without a valid signature.
  Publisher() {
    EVP_PKEY* made = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &made) != 1) std::abort();
    // Takes ownership of the raw pointer right after generation, so the key is freed with this
    // object.
    key.reset(made);
    // In and out parameter: OpenSSL reads it as the size of the buffer and writes back the bytes
    // used. A raw Ed25519 public key has 32.
    std::size_t length = 32;
    public_key.resize(length);
    if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(public_key.data()), &length) != 1) {
      std::abort();
    }
  }

  // Returns the raw 64-byte signature of the message. Ed25519 takes the whole message in one
  // EVP_DigestSign call and hashes internally, which is why the digest argument is null and there
  // is no update step.
  std::string sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
      std::abort();
    }
    return signature;
  }

  // The policy entry for the connector. Its permissions are copied from the built-in definition,
  // so the two cannot drift apart, and used_by names "pohoda-varnex", the app that the timed
  // dispatch addresses.
  json listing() const {
    json permissions = json::array();
    for (auto permission : workspace::kPohodaConnector.permissions) permissions.push_back(permission);
    return {{"id", "pohoda"},
            {"name", "Pohoda connector"},
            {"publisher", "Varnex"},
            {"platform", "windows-x86_64"},
            {"feed_url", "https://feeds.example/pohoda/latest.json"},
            {"public_key", base64_encode(public_key)},
            {"used_by", {{{"app", "pohoda-varnex"}, {"layer", "pohoda"}}}},
            {"permissions", permissions}};
  }

  // Makes the signed envelope of version 1.4.2. The payload is dumped once, and that same string
  // is both signed and encoded: a signature covers exact bytes, so a second dump with other
  // spacing or key order would not match it. The two hashes are filler of the right length.
  json release() const {
    const std::string payload = json{{"schema", 1},
                                     {"connector", "pohoda"},
                                     {"version", "1.4.2"},
                                     {"platform", "windows-x86_64"},
                                     {"min_tesmora", "0.1.0"},
                                     {"api", 3},
                                     {"data_version", 1},
                                     {"url", "pohoda-1.4.2.zip"},
                                     {"sha256", std::string(64, 'a')},
                                     {"size", 1000},
                                     {"files_sha256", std::string(64, 'b')},
                                     {"notes", ""}}
                                    .dump();
    return {{"payload", base64_encode(payload)}, {"signature", base64_encode(sign(payload))}};
  }
};

// The names alone come to 2,000 x 256 = 512,000 characters; quotes and commas bring the array to
// about 518 kB of JSON. The bare POST takes its "data" from here too, so both benchmarks send the
// same names.
json select_request() {
  return {{"action", "select"},
          {"data", {{"clients", std::vector<std::string>(2000, std::string(256, 'n'))}, {"on", true}}}};
}

struct Fixture {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::filesystem::path folder;
  std::shared_ptr<workspace::Workspace> ws;
  std::shared_ptr<workspace::Connector> connector;

  // The order matters: the server is bound first because its port goes into the session, the
  // policy with the public key is applied before the state with the signed release is saved, and
  // the connector is registered once it is complete.
  Fixture() {
    const auto authorised = [](const httplib::Request& request, httplib::Response& response) {
      if (request.get_header_value("X-Tesmora-Session") == kNonce) return true;
      response.status = 403;
      return false;
    };
    server.Get("/api/health", [&](const httplib::Request& request, httplib::Response& response) {
      if (authorised(request, response)) response.set_content(R"({"version":"1.4.2","busy":false})", "application/json");
    });
    server.Post("/api/select", [&](const httplib::Request& request, httplib::Response& response) {
      if (authorised(request, response)) response.set_content(R"({"selected":2000})", "application/json");
    });
    // Without it Nagle holds back the reply's body for a delayed ACK, which
    // costs every exchange the same ~30 ms and hides what the dispatch adds.
    server.set_tcp_nodelay(true);
    // Binding comes before the thread starts, so the port is known here. listen_after_bind blocks
    // until the server is stopped and therefore needs a thread of its own; the wait below keeps
    // requests back until it is running.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    folder = std::filesystem::temp_directory_path() / ("connector_requests_bench_" + std::to_string(::getpid()));
    auto opened = workspace::Workspace::open(folder / "ws");
    if (!opened) std::abort();
    ws = *opened;
    auto made = workspace::create_connector(workspace::kPohodaConnector,
                                            {folder / "connectors", folder / "data", {}}, std::make_shared<NoProgram>());
    if (!made) std::abort();
    connector = *made;
    const Publisher publisher;
    // Kept in a variable because it serves twice: as the policy's single connector and as the
    // source of the permissions in the saved state, which thus equal the listed ones.
    const auto listing = publisher.listing();
    if (!connector->apply_policy(json{{"schema", 1}, {"connectors", {listing}}}.dump())) std::abort();
    workspace::ConnectorState state;
    state.installed = true;
    for (const auto& permission : listing["permissions"]) state.permissions.push_back(permission.get<std::string>());
    state.active = *workspace::SignedEnvelope::deserialize(publisher.release().dump());
    // The same version stands in the signed release and in the server's health reply; change all
    // three together.
    state.highest = "1.4.2";
    if (!workspace::save_connector_state(*connector, state, "installed")) std::abort();
    // With the session cached, requests go straight to the server above and no program has to be
    // started.
    connector->set_session(workspace::ConnectorSession{static_cast<std::uint16_t>(port), kNonce});
    ws->register_connector(connector);
  }
  // Stopping the server makes the blocking listen call return, so that join can finish; destroying
  // a thread that is still joinable would terminate the process. The workspace is let go before
  // its folder is deleted, and a failed deletion is ignored.
  ~Fixture() {
    server.stop();
    thread.join();
    ws.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

// Built at the first call and shared, so both benchmarks talk to the same server and connector.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_DispatchSelect(benchmark::State& state) {
  auto& f = fixture();
  // Built outside the loop, so that making the 2,000 names is not part of the measured time.
  const workspace::RequestData request = select_request();
  for (auto _ : state) {
    auto reply = workspace::workspace_dispatch(f.ws, "pohoda-varnex/act", request);
    if (!reply) state.SkipWithError("dispatch failed");
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_DispatchSelect)->Unit(benchmark::kMillisecond);

void BM_BareSelectPost(benchmark::State& state) {
  auto& f = fixture();
  const std::string url = "http://127.0.0.1:" + std::to_string(f.port) + "/api/select";
  // Carries just the "data" member: the action is already in the address. It is serialised once,
  // before the timed loop.
  const std::string body = json{{"data", select_request()["data"]}}.dump();
  for (auto _ : state) {
    // Goes through the connector's own HTTP client, with the session header set by hand, so that
    // the two benchmarks do not differ by client library or settings.
    auto reply = f.connector->local_client().fetch({.method = http::Method::post,
                                                     .url = url,
                                                     .headers = {{"X-Tesmora-Session", kNonce}},
                                                     .body = body,
                                                     .content_type = "application/json"},
                                                    workspace::kMaxConnectorReplyBytes);
    if (!reply || reply->head.status != 200) state.SkipWithError("request failed");
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_BareSelectPost)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
