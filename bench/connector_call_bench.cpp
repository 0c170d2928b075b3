// A loopback request to a running connector with its session cached,
// against a bare client GET of the same address with the same header, on
// the same local server in the same run: what call_connector_api adds
// (session copy, JSON parse of the reply) over the HTTP exchange itself.
// Compare BM_CallConnectorApi with BM_BareClientGet; the first should stay
// within 1.2 times the second.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "http/http_client.hpp"
#include "workspace/connectors/builtin_connectors.hpp"
#include "workspace/connectors/connector.hpp"
#include "workspace/connectors/connector_session.hpp"

namespace {

using namespace tesmora;

const std::string kNonce(64, 'a');

// Runs no program: every session of this bench is cached.
class NoProgram final : public workspace::ConnectorLauncher {
 public:
  bool supported() const override { return true; }
  Result<nlohmann::json> run_step(const std::filesystem::path&, const std::filesystem::path&,
                                  const std::vector<std::string>&, std::chrono::seconds) override {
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

struct Fixture {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::filesystem::path folder;
  std::shared_ptr<workspace::Connector> connector;

  Fixture() {
    server.Get("/api/health", [](const httplib::Request& request, httplib::Response& response) {
      if (request.get_header_value("X-Tesmora-Session") != kNonce) {
        response.status = 403;
        return;
      }
      response.set_content(R"({"version":"1.4.2","busy":false})", "application/json");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    folder = std::filesystem::temp_directory_path() / ("connector_call_bench_" + std::to_string(::getpid()));
    auto made = workspace::create_connector(workspace::kPohodaConnector, {folder / "connectors", folder / "data", {}},
                                            std::make_shared<NoProgram>());
    if (!made) std::abort();
    connector = std::move(*made);
    connector->set_session(workspace::ConnectorSession{static_cast<std::uint16_t>(port), kNonce});
  }
  ~Fixture() {
    server.stop();
    thread.join();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_CallConnectorApi(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto reply = workspace::call_connector_api(f.connector, "1.4.2", "health", std::nullopt);
    if (!reply) state.SkipWithError("request failed");
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_CallConnectorApi);

void BM_BareClientGet(benchmark::State& state) {
  auto& f = fixture();
  const std::string url = "http://127.0.0.1:" + std::to_string(f.port) + "/api/health";
  for (auto _ : state) {
    auto reply = f.connector->local_client().fetch(
        {.url = url, .headers = {{"X-Tesmora-Session", kNonce}}}, workspace::kMaxConnectorReplyBytes);
    if (!reply || reply->head.status != 200) state.SkipWithError("request failed");
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_BareClientGet);

}  // namespace

BENCHMARK_MAIN();
