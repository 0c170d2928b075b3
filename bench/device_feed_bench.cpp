// Device feed timings: GET /api/device/sync (the paired phone's snapshot)
// with 100 and 1,000 notes in the device's space, against GET of a static
// body of the same bytes served by the same server, security layer and TLS,
// over one and eight keep-alive connections, each speaking HTTP/1.1 (second
// argument 1) or HTTP/2 (2). The interface runs on
// 127.0.0.1 with a certificate set made at start; the rate limiter's clock
// moves a whole window on every reading, so it never refuses.
//
// Compare BM_Snapshot with BM_Static of the same arguments: the difference is
// the snapshot itself (key check and the `last_seen` visit, the notes read,
// the JSON written), the rest is serving, TLS and the client.
//
// BM_WireBytes is no timing: with 1,000 notes of 5 KB of words it counts the
// bytes one phone cycle moves on its kept TLS connection (TCP payload both
// ways, read from the socket's TCP_INFO), as the phone app asks: gzip
// accepted and the last snapshot's tag as If-None-Match. Counters:
// `snapshot_bytes` (the snapshot's text), `first_cycle` (no tag held),
// `idle_cycle` (nothing changed: 304), `changed_cycle` (one note changed
// since the tag) and `changed_share` (changed_cycle / snapshot_bytes).
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <strings.h>
#include <linux/tcp.h>
#include <sys/socket.h>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "platform/random.hpp"
#include "workspace/devices/device_security.hpp"
#include "workspace/devices/device_server.hpp"
#include "workspace/devices/device_server_state.hpp"
#include "workspace/devices/device_sync.hpp"
#include "workspace/devices/device_tls.hpp"
#include "workspace/devices/https_server.hpp"
#include "workspace/devices/pairing.hpp"
#include "workspace/notes/note_input.hpp"
#include "workspace/notes/note_json.hpp"
#include "workspace/notes/notes.hpp"
#include "workspace/workspace.hpp"

namespace {

namespace ws = tesmora::workspace;
using nlohmann::json;

constexpr const char* kStaticPath = "/static-feed";

json must(tesmora::Result<json> result, const char* what) {
  if (!result) throw std::runtime_error(std::string(what) + ": " + result.error().code);
  return std::move(*result);
}

// The notes' bodies: 400 random letters with spaces, or about 5 KB of words
// drawn from a vocabulary of 500, as people write.
enum class NoteText { letters, words };

std::string note_body(NoteText text, std::mt19937& random) {
  std::uniform_int_distribution<int> letter('a', 'z');
  std::string body;
  if (text == NoteText::letters) {
    for (int c = 0; c < 400; ++c) body += c % 9 == 8 ? ' ' : static_cast<char>(letter(random));
    return body;
  }
  static const std::vector<std::string> vocabulary = [] {
    std::mt19937 made(5);
    std::uniform_int_distribution<int> length(2, 9);
    std::uniform_int_distribution<int> pick('a', 'z');
    std::vector<std::string> words(500);
    for (auto& word : words)
      for (int n = length(made); n > 0; --n) word += static_cast<char>(pick(made));
    return words;
  }();
  std::uniform_int_distribution<std::size_t> word(0, vocabulary.size() - 1);
  while (body.size() < 5000) body += vocabulary[word(random)] + (body.size() % 11 == 3 ? ".\n" : " ");
  return body;
}

// One workspace with `notes` notes in "personal", a device paired to it and
// the interface serving it; built once per note count and text, removed at exit.
class Feed {
 public:
  explicit Feed(int notes, NoteText text = NoteText::letters) {
    folder_ = std::filesystem::temp_directory_path() / ("tesmora-feed-bench-" + tesmora::random_id().value());
    auto opened = ws::Workspace::open(folder_);
    if (!opened) throw std::runtime_error("workspace: " + opened.error().code);
    workspace_ = *opened;
    std::mt19937 random(20261216);
    for (int i = 0; i < notes; ++i) {
      const std::string body = note_body(text, random);
      auto saved = ws::save_note_request(workspace_->store(), ws::NoteInput{.space_id = "personal",
                                                                            .title = "Nota " + std::to_string(i),
                                                                            .body = body,
                                                                            .label = i % 3 == 0 ? "lavoro" : ""});
      if (!saved) throw std::runtime_error("note: " + saved.error().code);
    }
    key_ = tesmora::sha256_hex("bench device");
    const json token = must(ws::issue_pairing_token(workspace_->devices()), "token");
    const json pending = must(ws::pair_device(*workspace_, json{{"device_key", key_},
                                                                 {"invite", token["token"]},
                                                                 {"name", "Banco"}}),
                              "pair");
    must(ws::approve_pairing_request(*workspace_, pending["request_id"].get<std::string>(), json::array({"personal"})),
         "approve");

    auto set = ws::create_device_tls("127.0.0.1", [] { return std::chrono::system_clock::now(); });
    if (!set) throw std::runtime_error("certificate set");
    certificate_ = (*set)["certificate"].get<std::string>();
    state_ = std::make_shared<ws::DeviceApiState>();
    state_->workspace = workspace_;
    state_->limiter = std::make_shared<ws::DeviceRateLimiter>([this] { return clock_ += 60; });
    state_->certificate = certificate_;
    // The baseline answers the snapshot's bytes as they are at start.
    auto snapshot = ws::device_sync_snapshot_text(workspace_->store(), key_);
    if (!snapshot) throw std::runtime_error("snapshot: " + snapshot.error().code);
    static_body_ = std::move(*snapshot);
    auto created = ws::HttpsServer::create(
        "127.0.0.1", 0, (*set)["chain"].get<std::string>(), (*set)["key"].get<std::string>(), {},
        [state = state_, body = static_body_](ws::HttpRequest& request) {
          return ws::device_security_layer(*state, request, [&](ws::HttpRequest& inner) {
            if (inner.path == kStaticPath) {
              ws::HttpResponse response;
              response.body = body;
              response.set_header("Content-Type", "application/json");
              return response;
            }
            return ws::device_api_router(*state, inner);
          });
        });
    if (!created) throw std::runtime_error("server");
    server_ = *created;
    state_->origin = "https://127.0.0.1:" + std::to_string(server_->port());
    server_->start();
  }

  ~Feed() {
    server_->stop();
    (void)server_->wait_stopped(std::chrono::seconds(10));
    server_.reset();
    workspace_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  ws::Workspace& workspace() { return *workspace_; }
  const std::string& origin() const { return state_->origin; }
  const std::string& certificate() const { return certificate_; }
  const std::string& key() const { return key_; }
  std::size_t body_bytes() const { return static_body_.size(); }

 private:
  std::filesystem::path folder_;
  std::shared_ptr<ws::Workspace> workspace_;
  std::shared_ptr<ws::DeviceApiState> state_;
  std::shared_ptr<ws::HttpsServer> server_;
  std::atomic<std::uint64_t> clock_{1'700'000'000};
  std::string key_;
  std::string certificate_;
  std::string static_body_;
};

Feed& feed(int notes, NoteText text = NoteText::letters) {
  static std::mutex mu;
  static std::map<std::pair<int, NoteText>, std::unique_ptr<Feed>> feeds;
  std::lock_guard lock(mu);
  auto& slot = feeds[{notes, text}];
  if (!slot) slot = std::make_unique<Feed>(notes, text);
  return *slot;
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One keep-alive connection of a phone: the same curl handle for every
// request, trusting only the interface's authority, speaking HTTP/`major`.
class Phone {
 public:
  Phone(const Feed& feed, const std::string& path, std::int64_t major) : url_(feed.origin() + path) {
    handle_ = curl_easy_init();
    headers_ = curl_slist_append(headers_, "X-Tesmora-Device: 1");
    headers_ = curl_slist_append(headers_, ("Authorization: Bearer " + feed.key()).c_str());
    curl_blob ca{const_cast<char*>(feed.certificate().data()), feed.certificate().size(), CURL_BLOB_COPY};
    curl_easy_setopt(handle_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(handle_, CURLOPT_CAINFO_BLOB, &ca);
    curl_easy_setopt(handle_, CURLOPT_HTTP_VERSION, major == 2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
    expected_ = major == 2 ? CURL_HTTP_VERSION_2_0 : CURL_HTTP_VERSION_1_1;
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &body_);
  }
  ~Phone() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(handle_);
  }
  Phone(const Phone&) = delete;
  Phone& operator=(const Phone&) = delete;

  // Asks for gzip (curl decodes it) and captures the answer's ETag.
  void accept_gzip() {
    curl_easy_setopt(handle_, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &Phone::take_header);
    curl_easy_setopt(handle_, CURLOPT_HEADERDATA, &tag_);
  }

  struct Cycle {
    long status = 0;
    std::uint64_t wire_bytes = 0;  // TCP payload sent and received
  };
  // One snapshot request as the phone app makes it: If-None-Match names the
  // tag of the last 200, when there is one.
  Cycle cycle() {
    curl_slist* headers = nullptr;
    for (const curl_slist* at = headers_; at != nullptr; at = at->next) headers = curl_slist_append(headers, at->data);
    if (!held_tag_.empty()) headers = curl_slist_append(headers, ("If-None-Match: " + held_tag_).c_str());
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers);
    const auto before = socket_bytes();
    body_.clear();
    tag_.clear();
    const CURLcode done = curl_easy_perform(handle_);
    const auto after = socket_bytes();
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers_);
    curl_slist_free_all(headers);
    Cycle out;
    if (done != CURLE_OK || curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &out.status) != CURLE_OK)
      throw std::runtime_error("request failed");
    if (out.status == 200) held_tag_ = tag_;
    out.wire_bytes = after - before;
    return out;
  }

  // One GET; the body's size, or throws when the answer is not 200 or came
  // over another protocol than asked for.
  std::size_t get() {
    body_.clear();
    long status = 0;
    long version = 0;
    if (curl_easy_perform(handle_) != CURLE_OK ||
        curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
      throw std::runtime_error("request failed with status " + std::to_string(status));
    }
    if (curl_easy_getinfo(handle_, CURLINFO_HTTP_VERSION, &version) != CURLE_OK || version != expected_)
      throw std::runtime_error("answered over another protocol");
    return body_.size();
  }

 private:
  static std::size_t take_header(char* data, std::size_t size, std::size_t count, void* out) {
    std::string_view line(data, size * count);
    constexpr std::string_view kName = "etag:";
    if (line.size() > kName.size() && strncasecmp(line.data(), kName.data(), kName.size()) == 0) {
      line.remove_prefix(kName.size());
      while (!line.empty() && (line.front() == ' ' || line.back() == '\n' || line.back() == '\r')) {
        if (line.front() == ' ') line.remove_prefix(1);
        else line.remove_suffix(1);
      }
      *static_cast<std::string*>(out) = std::string(line);
    }
    return size * count;
  }

  // Bytes the connection's socket has sent (and had acknowledged) and
  // received so far; 0 before it is open.
  std::uint64_t socket_bytes() const {
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(handle_, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD) return 0;
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return 0;
    return info.tcpi_bytes_acked + info.tcpi_bytes_received;
  }

  std::string url_;
  long expected_ = 0;
  CURL* handle_ = nullptr;
  curl_slist* headers_ = nullptr;
  std::string body_;
  std::string tag_;
  std::string held_tag_;
};

void run(benchmark::State& state, const char* path) {
  Feed& served = feed(static_cast<int>(state.range(0)));
  Phone phone(served, path, state.range(1));
  std::size_t bytes = 0;
  try {
    phone.get();  // the connection and its TLS session are made outside the timing
    for (auto _ : state) bytes += phone.get();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["body_bytes"] = static_cast<double>(served.body_bytes());
}

void BM_Snapshot(benchmark::State& state) { run(state, "/api/device/sync"); }
void BM_Static(benchmark::State& state) { run(state, kStaticPath); }

// The snapshot alone, without serving: the key check with its `last_seen`
// visit, the notes read and the text the interface answers.
void BM_SnapshotInProcess(benchmark::State& state) {
  Feed& served = feed(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto snapshot = ws::device_sync_snapshot_text(served.workspace().store(), served.key());
    if (!snapshot) {
      state.SkipWithError("snapshot failed");
      return;
    }
    benchmark::DoNotOptimize(snapshot->data());
  }
}

void BM_WireBytes(benchmark::State& state) {
  Feed& served = feed(1000, NoteText::words);
  Phone phone(served, "/api/device/sync", state.range(0));
  phone.accept_gzip();
  double first = 0;
  double idle = 0;
  double changed = 0;
  try {
    for (auto _ : state) {
      phone.get();  // the connection and its TLS session, outside the counts
      const auto opening = phone.cycle();
      const auto unchanged = phone.cycle();
      if (opening.status != 200 || unchanged.status != 304) throw std::runtime_error("unexpected status");
      auto notes = ws::list_notes(served.workspace().store(), std::string_view("personal"), "", false);
      if (!notes || notes->empty()) throw std::runtime_error("notes");
      json note = ws::note_to_value(notes->front());
      note["body"] = note["body"].get<std::string>() + " cambiata";
      if (!ws::save_note_request(served.workspace().store(), ws::read_note_input(note))) {
        throw std::runtime_error("change");
      }
      const auto after_change = phone.cycle();
      if (after_change.status != 200) throw std::runtime_error("no new snapshot");
      first = static_cast<double>(opening.wire_bytes);
      idle = static_cast<double>(unchanged.wire_bytes);
      changed = static_cast<double>(after_change.wire_bytes);
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  const auto snapshot = ws::device_sync_snapshot_text(served.workspace().store(), served.key());
  const double snapshot_bytes = snapshot ? static_cast<double>(snapshot->size()) : 0;
  state.counters["snapshot_bytes"] = snapshot_bytes;
  state.counters["first_cycle"] = first;
  state.counters["idle_cycle"] = idle;
  state.counters["changed_cycle"] = changed;
  state.counters["changed_share"] = snapshot_bytes > 0 ? changed / snapshot_bytes : 0;
}

void note_counts(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"notes", "http"})
      ->ArgsProduct({{100, 1000}, {1, 2}})
      ->Threads(1)
      ->Threads(8)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_Snapshot)->Apply(note_counts);
BENCHMARK(BM_Static)->Apply(note_counts);
BENCHMARK(BM_SnapshotInProcess)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WireBytes)->ArgName("http")->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  curl_global_cleanup();
  return 0;
}
