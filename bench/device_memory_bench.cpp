// The device interface's memory across attacks: the resident size of this
// process (the server runs in it) at the start, after each of three
// different attacks in a row once the server has closed what they opened,
// and at the end. Each attack runs `--attack_seconds` (default 8) from four
// loopback addresses, 16 connections each (the server's share per address,
// 64 in all), reopening what the server closes:
//   body hold   - HTTP/2, 16 streams a connection each sending 1,999,999
//                 body bytes and never ending them;
//   slow read   - HTTP/1.1, an answer of 1.7 MB (the size of a large
//                 snapshot) that the client never reads;
//   zero window - HTTP/2, 16 streams a connection asking for the app page
//                 and never taking the answer;
// then a churn of short requests on new connections. The interface runs on
// 127.0.0.1 as device_feed_bench runs it. The allocator is tuned as the
// programs tune it (platform/allocator.hpp) unless TESMORA_BENCH_DEFAULT_MALLOC
// is set, which shows what the tuning saves.
//
// Counters (MB): rss_start, rss_after_body_hold, rss_after_slow_read,
// rss_after_zero_window, rss_end, rss_peak, and rss_growth = rss_end -
// rss_start, which should stay under 64.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "platform/allocator.hpp"
#include "platform/random.hpp"
#include "workspace/devices/device_security.hpp"
#include "workspace/devices/device_server.hpp"
#include "workspace/devices/device_server_state.hpp"
#include "workspace/devices/device_tls.hpp"
#include "workspace/devices/https_server.hpp"
#include "workspace/workspace.hpp"

namespace {

namespace ws = tesmora::workspace;
using namespace std::chrono_literals;

constexpr const char* kLargePath = "/large-answer";
constexpr std::size_t kLargeBytes = 1700000;
constexpr int kPerAddress = 16;
constexpr const char* kSources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};

int attack_seconds = 8;

struct Figures {
  long resident_mb = 0;
  int threads = 0;
};

Figures figures() {
  Figures now;
  std::ifstream status("/proc/self/status");
  std::string name;
  while (status >> name) {
    if (name == "VmRSS:") {
      long kb = 0;
      status >> kb;
      now.resident_mb = kb / 1024;
    } else if (name == "Threads:") {
      status >> now.threads;
    }
    status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return now;
}

// A workspace and its interface on 127.0.0.1; `kLargePath` answers
// kLargeBytes, everything else goes to the device routes.
class Interface {
 public:
  Interface() {
    folder_ = std::filesystem::temp_directory_path() / ("tesmora-memory-bench-" + tesmora::random_id().value());
    auto opened = ws::Workspace::open(folder_);
    if (!opened) throw std::runtime_error("workspace: " + opened.error().code);
    workspace_ = *opened;
    auto set = ws::create_device_tls("127.0.0.1", [] { return std::chrono::system_clock::now(); });
    if (!set) throw std::runtime_error("certificate set");
    certificate_ = (*set)["certificate"].get<std::string>();
    state_ = std::make_shared<ws::DeviceApiState>();
    state_->workspace = workspace_;
    state_->limiter = std::make_shared<ws::DeviceRateLimiter>([this] { return clock_ += 60; });
    state_->certificate = certificate_;
    auto created = ws::HttpsServer::create(
        "127.0.0.1", 0, (*set)["chain"].get<std::string>(), (*set)["key"].get<std::string>(), {},
        [state = state_](ws::HttpRequest& request) {
          return ws::device_security_layer(*state, request, [&](ws::HttpRequest& inner) {
            if (inner.path == kLargePath) return ws::HttpResponse::text(200, std::string(kLargeBytes, 'l'));
            return ws::device_api_router(*state, inner);
          });
        });
    if (!created) throw std::runtime_error("server");
    server_ = *created;
    state_->origin = "https://127.0.0.1:" + std::to_string(server_->port());
    server_->start();
  }
  ~Interface() {
    server_->stop();
    (void)server_->wait_stopped(10s);
    server_.reset();
    workspace_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  const std::string& origin() const { return state_->origin; }
  const std::string& certificate() const { return certificate_; }

 private:
  std::filesystem::path folder_;
  std::shared_ptr<ws::Workspace> workspace_;
  std::shared_ptr<ws::DeviceApiState> state_;
  std::shared_ptr<ws::HttpsServer> server_;
  std::atomic<std::uint64_t> clock_{1'700'000'000};
  std::string certificate_;
};

enum class Attack { body_hold, slow_read, zero_window };

// One attacking connection: a multi handle (its own connection pool) with
// the transfers that share its connection. A transfer that ends (the server
// closed or refused it) starts again.
class Attacker {
 public:
  Attacker(const Interface& face, Attack attack, const char* source) : multi_(curl_multi_init()) {
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    headers_ = curl_slist_append(headers_, "X-Tesmora-Device: 1");
    headers_ = curl_slist_append(headers_, ("Origin: " + face.origin()).c_str());
    headers_ = curl_slist_append(headers_, "Content-Type: application/json");
    const int streams = attack == Attack::slow_read ? 1 : kPerAddress;
    const std::string url =
        face.origin() + (attack == Attack::body_hold ? "/api/device/sync" : attack == Attack::slow_read ? kLargePath : "/");
    for (int i = 0; i < streams; ++i) {
      CURL* easy = curl_easy_init();
      curl_blob ca{const_cast<char*>(face.certificate().data()), face.certificate().size(), CURL_BLOB_COPY};
      curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
      curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &ca);
      curl_easy_setopt(easy, CURLOPT_INTERFACE, (std::string("host!") + source).c_str());
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers_);
      curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
      curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                       attack == Attack::slow_read ? CURL_HTTP_VERSION_1_1 : CURL_HTTP_VERSION_2TLS);
      // Takes nothing of any answer.
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t, std::size_t, void*) -> std::size_t {
        return CURL_WRITEFUNC_PAUSE;
      });
      if (attack == Attack::body_hold) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(1999999));
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Attacker::hold_body);
        sent_.push_back(std::make_unique<std::size_t>(0));
        curl_easy_setopt(easy, CURLOPT_READDATA, sent_.back().get());
      }
      curl_multi_add_handle(multi_, easy);
      easies_.push_back(easy);
    }
  }
  ~Attacker() {
    for (CURL* easy : easies_) {
      curl_multi_remove_handle(multi_, easy);
      curl_easy_cleanup(easy);
    }
    curl_multi_cleanup(multi_);
    curl_slist_free_all(headers_);
  }
  Attacker(const Attacker&) = delete;
  Attacker& operator=(const Attacker&) = delete;

  // Moves the transfers on; restarts the ended ones.
  void step() {
    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      curl_multi_remove_handle(multi_, easy);
      for (std::size_t i = 0; i < easies_.size(); ++i)
        if (easies_[i] == easy && i < sent_.size()) *sent_[i] = 0;
      curl_multi_add_handle(multi_, easy);
    }
  }

 private:
  // Sends 'x' up to one byte short of the declared length, then holds.
  static std::size_t hold_body(char* buffer, std::size_t size, std::size_t count, void* data) {
    auto& sent = *static_cast<std::size_t*>(data);
    const std::size_t room = std::min<std::size_t>(size * count, 1999998 - std::min<std::size_t>(sent, 1999998));
    if (room == 0) return CURL_READFUNC_PAUSE;
    std::fill_n(buffer, room, 'x');
    sent += room;
    return room;
  }

  CURLM* multi_;
  curl_slist* headers_ = nullptr;
  std::vector<CURL*> easies_;
  std::vector<std::unique_ptr<std::size_t>> sent_;
};

void run_attack(const Interface& face, Attack attack) {
  std::vector<std::thread> threads;
  const auto ends = std::chrono::steady_clock::now() + std::chrono::seconds(attack_seconds);
  for (const char* source : kSources) {
    threads.emplace_back([&, source] {
      std::vector<std::unique_ptr<Attacker>> connections;
      for (int i = 0; i < kPerAddress; ++i) connections.push_back(std::make_unique<Attacker>(face, attack, source));
      while (std::chrono::steady_clock::now() < ends) {
        for (auto& connection : connections) connection->step();
        std::this_thread::sleep_for(5ms);
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

// Short requests, each on a new connection, eight at a time.
void run_churn(const Interface& face) {
  std::vector<std::thread> threads;
  const auto ends = std::chrono::steady_clock::now() + std::chrono::seconds(attack_seconds);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      curl_blob ca{const_cast<char*>(face.certificate().data()), face.certificate().size(), CURL_BLOB_COPY};
      while (std::chrono::steady_clock::now() < ends) {
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, (face.origin() + "/").c_str());
        curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &ca);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t size, std::size_t count, void*) {
          return size * count;
        });
        curl_easy_perform(easy);
        curl_easy_cleanup(easy);
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

// Waits (at most 30 s) until the server's threads are back to `threads`.
Figures settled(int threads) {
  Figures now = figures();
  for (int i = 0; i < 300 && now.threads > threads; ++i) {
    std::this_thread::sleep_for(100ms);
    now = figures();
  }
  return now;
}

void BM_AttacksInARow(benchmark::State& state) {
  for (auto _ : state) {
    Interface face;
    const Figures start = figures();
    long peak = start.resident_mb;  // the sampler's until it is joined
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
      while (sampling) {
        peak = std::max(peak, figures().resident_mb);
        std::this_thread::sleep_for(50ms);
      }
    });
    state.counters["rss_start"] = static_cast<double>(start.resident_mb);
    for (const auto& [name, attack] : {std::pair{"rss_after_body_hold", Attack::body_hold},
                                       std::pair{"rss_after_slow_read", Attack::slow_read},
                                       std::pair{"rss_after_zero_window", Attack::zero_window}}) {
      run_attack(face, attack);
      state.counters[name] = static_cast<double>(settled(start.threads + 1).resident_mb);
    }
    run_churn(face);
    const Figures end = settled(start.threads + 1);  // and the sampler
    sampling = false;
    sampler.join();
    state.counters["rss_end"] = static_cast<double>(end.resident_mb);
    state.counters["rss_peak"] = static_cast<double>(peak);
    state.counters["rss_growth"] = static_cast<double>(end.resident_mb - start.resident_mb);
    state.counters["threads_left"] = static_cast<double>(end.threads - start.threads);
    const struct mallinfo2 heap = mallinfo2();
    state.counters["heap_in_use"] = static_cast<double>((heap.uordblks + heap.hblkhd) >> 20);

  }
}
BENCHMARK(BM_AttacksInARow)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("TESMORA_BENCH_DEFAULT_MALLOC") == nullptr) tesmora::platform::tune_allocator();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg.starts_with("--attack_seconds=")) attack_seconds = std::atoi(argv[i] + 17);
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  curl_global_cleanup();
  return 0;
}
