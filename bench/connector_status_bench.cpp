// The status report of an installed, running connector whose state holds
// three release envelopes, against a bare GET "health" of the same local
// server in the same run: what connector_status adds (the state read, up to
// four signature checks, the report) over its one loopback request.
// Compare BM_ConnectorStatus with BM_BareHealthGet; the first should stay
// within 1.5 times the second.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <filesystem>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "http/http_client.hpp"
#include "workspace/connectors/builtin_connectors.hpp"
#include "workspace/connectors/connector.hpp"
#include "workspace/connectors/connector_session.hpp"
#include "workspace/connectors/connector_state.hpp"
#include "workspace/connectors/connector_status.hpp"

namespace {

using namespace tesmora;

// Shared by the server's check, the connector's cached session and the header of the bare GET. If
// one of them used another value, the server would answer 403.
const std::string kNonce(64, 'a');

// Runs no program: the session of this bench is cached.
class NoProgram final : public workspace::ConnectorLauncher {
 public:
  bool supported() const override { return true; }
  Result<nlohmann::json> run_step(const std::filesystem::path&, const std::filesystem::path&,
                                  const std::vector<std::string>&, std::chrono::seconds) override {
    // Turns any attempt to start a program into an error, so a missing session shows up as a
    // failure and not as a longer time.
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

// A fresh Ed25519 key pair for this run: signs manifests, gives its public
// key for the listing.
struct SigningKey {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};

  // Creates the pair and hands the raw pointer to the owning member at once. A failure in OpenSSL
  // ends the process, since no manifest could be signed without the key.
  SigningKey() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
    EVP_PKEY* made = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &made) != 1) {
      std::abort();
    }
    key.reset(made);
  }
  // Returns the 32 raw bytes, which the listing encodes as base64. The length goes in as the
  // buffer size and comes back as the number of bytes written.
  std::string public_key() const {
    std::string bytes(32, '\0');
    std::size_t length = bytes.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(bytes.data()), &length) != 1) {
      std::abort();
    }
    return bytes;
  }
  // Signs in a single call, as Ed25519 requires: it has no separate digest, so that argument stays
  // null, and the result is 64 raw bytes.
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
};

struct Fixture {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::filesystem::path folder;
  std::shared_ptr<workspace::Connector> connector;

  // Sets up in a fixed order: the running server gives the port for the session, the policy brings
  // the public key, then the state with three signed manifests is saved and one report is checked.
  Fixture() {
    server.Get("/api/health", [](const httplib::Request& request, httplib::Response& response) {
      // A request without the right session gets 403 and no body, so the status check in the bare
      // GET also proves that the header arrived.
      if (request.get_header_value("X-Tesmora-Session") != kNonce) {
        response.status = 403;
        return;
      }
      response.set_content(R"({"version":"1.4.2","busy":false})", "application/json");
    });
    // The system picks a free port, and binding before the thread starts means it is known here.
    // The thread then runs the blocking accept loop, and the wait below holds the set-up until the
    // server is running.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    folder = std::filesystem::temp_directory_path() / ("connector_status_bench_" + std::to_string(::getpid()));
    auto made = workspace::create_connector(workspace::kPohodaConnector, {folder / "connectors", folder / "data", {}},
                                            std::make_shared<NoProgram>());
    if (!made) std::abort();
    connector = std::move(*made);
    // Stands in for a start of the connector: the session points at the server above, so the
    // report finds a running instance.
    connector->set_session(workspace::ConnectorSession{static_cast<std::uint16_t>(port), kNonce});

    const SigningKey key;
    std::vector<std::string> permissions;
    for (auto permission : workspace::kPohodaConnector.permissions) permissions.emplace_back(permission);
    // An ordered_json keeps the keys in the order written here. The permissions come from the
    // built-in definition and are reused for the saved state, so listed and stored ones are equal.
    const nlohmann::ordered_json listing = {
        {"id", "pohoda"}, {"name", "Pohoda connector"}, {"publisher", "Varnex"},
        {"platform", "windows-x86_64"}, {"feed_url", "https://feeds.example/pohoda/latest.json"},
        {"public_key", base64_encode(key.public_key())}, {"used_by", nlohmann::json::array()},
        {"permissions", permissions}};
    const nlohmann::ordered_json policy = {{"schema", 1}, {"connectors", {listing}}};
    if (!connector->apply_policy(policy.dump())) std::abort();

    workspace::ConnectorState state;
    state.installed = true;
    state.permissions = permissions;
    // Each pair holds a pointer to a field of state, so although the pairs are copied, writing
    // through slot fills state itself. The result is 1.4.2 as active, 1.4.1 as previous and 1.4.3
    // as staged. The three manifests differ in version and url alone, for example
    // "pohoda-1.4.1.zip" for the previous one.
    for (auto [slot, version] : {std::pair{&state.active, "1.4.2"}, std::pair{&state.previous, "1.4.1"},
                                 std::pair{&state.staged, "1.4.3"}}) {
      const nlohmann::ordered_json manifest = {
          {"schema", 1}, {"connector", "pohoda"}, {"version", version}, {"platform", "windows-x86_64"},
          {"min_tesmora", "0.16.0"}, {"api", 3}, {"data_version", 1},
          {"url", std::string("pohoda-") + version + ".zip"}, {"sha256", std::string(64, 'a')},
          {"size", 1000}, {"files_sha256", std::string(64, 'b')}, {"notes", "Fixes."}};
      // Dumped once, because the signature has to cover exactly the bytes that are encoded into
      // the envelope.
      const auto payload = manifest.dump();
      *slot = workspace::SignedEnvelope{base64_encode(payload), base64_encode(key.sign(payload))};
    }
    if (!workspace::save_connector_state(*connector, state, "installed")) std::abort();
    // An untimed trial report, possible only after the state has been saved. It must show the
    // connector as running, with 1.4.3 staged; otherwise the process aborts, because a report that
    // left out the probe or a release would be cheaper and make the comparison meaningless.
    auto report = workspace::connector_status(connector);
    if (!report || (*report)["running"] != true || (*report)["staged"] != "1.4.3") std::abort();
  }
  // The stop ends the blocking listen call so that the thread can be joined; only then is the
  // folder deleted, with errors ignored so that nothing is thrown from here.
  ~Fixture() {
    server.stop();
    thread.join();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

// Made at the first call, outside the timed loops, and used by both benchmarks, so they share one
// server and one saved state.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ConnectorStatus(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    // Does the complete work in each iteration, including one health request to the server; the
    // bare GET below times that request on its own.
    auto report = workspace::connector_status(f.connector);
    if (!report) state.SkipWithError("report failed");
    benchmark::DoNotOptimize(report);
  }
}
BENCHMARK(BM_ConnectorStatus);

void BM_BareHealthGet(benchmark::State& state) {
  auto& f = fixture();
  const std::string url = "http://127.0.0.1:" + std::to_string(f.port) + "/api/health";
  for (auto _ : state) {
    // Uses the connector's own client and the same reply limit constant as its API, so the
    // difference between the two times is the work around the request and not the HTTP client.
    auto reply = f.connector->local_client().fetch(
        {.url = url, .headers = {{"X-Tesmora-Session", kNonce}}}, workspace::kMaxConnectorReplyBytes);
    if (!reply || reply->head.status != 200) state.SkipWithError("request failed");
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_BareHealthGet);

}  // namespace

BENCHMARK_MAIN();
