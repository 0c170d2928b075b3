// The device interface through the workspace dispatcher, on the addresses of
// a private network that the test process makes for itself.
#include "workspace/devices/device_server.hpp"

#include <curl/curl.h>
#include <malloc.h>
#include <openssl/pem.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <mutex>
#include <regex>
#include <thread>

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "fakes/memory_credential_store.hpp"
#include "platform/network_adapters.hpp"
#include "platform/sockets.hpp"
#include "support/h2_client.hpp"
#include "support/matchers.hpp"
#include "support/phone_client.hpp"
#include "support/private_network.hpp"
#include "support/publisher_fixtures.hpp"
#include "support/qr_decode.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_probe.hpp"
#include "workspace/devices/device_address.hpp"
#include "workspace/devices/device_security.hpp"
#include "workspace/devices/device_server_state.hpp"
#include "workspace/devices/device_tls.hpp"
#include "workspace/dispatcher.hpp"
#include "workspace/store/spaces.hpp"
#include "workspace/vexo_rooms/vexo_room_workspace.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_fixture.hpp"
#include "workspace/workspace_options.hpp"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count of heap bytes in use (its header comes with
// clang, not with g++).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace tesmora::workspace {
namespace {

using namespace std::chrono_literals;
using tesmora::testing::alpn_wire;
using tesmora::testing::H2Client;
using tesmora::testing::read_file;
using tesmora::testing::TlsProbe;
using tesmora::testing::write_file;
using ::testing::ElementsAreArray;

// Registering from a static initialiser gets the environment in place before the tests run.
// GoogleTest takes ownership of the object, so nothing here deletes it; the constant exists to
// make the call happen.
const auto* const kPrivateNetwork =
    ::testing::AddGlobalTestEnvironment(new tesmora::testing::PrivateNetworkEnvironment);

// The test network gives this address to two adapters, tsm0 and tsm1, so the address list shows it
// twice.
constexpr const char* kLan = "192.168.1.5";
// Expected for text that is not a dotted IPv4 address, including a missing address, a leading zero
// or a leading space.
const std::string kNotDotted = "Scegli un indirizzo IPv4 del laptop.";
// Expected for a well-formed address that is outside the accepted private ranges or not on this
// machine, and also when the adapters cannot be listed.
const std::string kNotOwnPrivate = "Usa un indirizzo Wi-Fi o VPN privata assegnato al laptop.";

// Finds out by trying to bind, so a listener held by anyone makes it false. The address must be
// valid dotted IPv4, because the parse result is dereferenced directly.
bool port_free(const char* address, std::uint16_t port) {
  return platform::bind_tcp_listener(*parse_dotted_ipv4(address), port).valid();
}

// Computes the fingerprint independently of the server: the SHA-256 of the certificate's DER
// bytes, not of its PEM text. With several certificates in the text the first one counts;
// unreadable text gives "".
std::string der_sha256(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (cert == nullptr) return "";
  // Must be null on entry: i2d_X509 then allocates the buffer itself, which is why OPENSSL_free
  // releases it below.
  unsigned char* der = nullptr;
  const int length = i2d_X509(cert, &der);
  std::string digest = sha256_hex(std::string_view(reinterpret_cast<char*>(der), length));
  OPENSSL_free(der);
  X509_free(cert);
  return digest;
}

// One request as `curl --http2` or `curl --http1.1` sends it, trusting only
// `ca`: the answer's status, body and the protocol used. A body that never
// ends (an event stream) is read up to its first blank line.
struct CurlAnswer {
  // Stays 0 when no response arrived, so a failed connection cannot be taken for a served request.
  long status = 0;
  long version = 0;  // CURL_HTTP_VERSION_2_0 or CURL_HTTP_VERSION_1_1
  std::string body;
  CURLcode result = CURLE_OK;
};

// Returning less than it was given makes libcurl abort the transfer, which is how an endless event
// stream is left. The test looks at what earlier chunks brought, so the chunk that completes the
// blank line is kept and the one after it ends the transfer. If none follows, the time limit of
// the request does. An ordinary body without a blank line is collected whole.
std::size_t collect_until_blank_line(char* data, std::size_t size, std::size_t count, void* out) {
  auto& body = *static_cast<std::string*>(out);
  if (body.find("\n\n") != std::string::npos) return 0;
  body.append(data, size * count);
  return size * count;
}

CurlAnswer curl_request(long version, const std::string& url, const std::string& ca,
                        const std::vector<std::string>& headers, const std::optional<std::string>& post = std::nullopt) {
  CURL* handle = curl_easy_init();
  curl_slist* list = nullptr;
  for (const auto& header : headers) list = curl_slist_append(list, header.c_str());
  // The const_cast is there because curl_blob has a non-const pointer; with the copy flag libcurl
  // takes its own copy of the certificate.
  curl_blob trusted{const_cast<char*>(ca.data()), ca.size(), CURL_BLOB_COPY};
  CurlAnswer answer;
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &trusted);
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, version);
  // Bounds the whole transfer in seconds, connection included, so a poll that gets no answer costs
  // at most about 10 s.
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collect_until_blank_line);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer.body);
  // Setting the fields also turns the request into a POST; without a body it stays a GET.
  if (post) curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, post->c_str());
  answer.result = curl_easy_perform(handle);
  // Read whatever the result was: an event stream cut off on purpose ends with an error, yet its
  // status and protocol are still wanted.
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_easy_getinfo(handle, CURLINFO_HTTP_VERSION, &answer.version);
  // The handle refers to the header list without copying it, so the list can be freed only after
  // the transfer.
  curl_slist_free_all(list);
  curl_easy_cleanup(handle);
  return answer;
}

// What the attacker threads of a flood share: when to stop, and how many
// connections they have opened.
struct Flood {
  // Several threads read this flag without a lock, so it has to be atomic.
  std::atomic<bool> done{false};
  std::atomic<int> opened{0};
  std::atomic<int> lost{0};  // attacker connections the server closed, and one more at the end
  // Counts connections over the whole flood, not those open now, so the number only grows and
  // waiting for a minimum cannot miss it.
  void count_opened() {
    ++opened;
    opened.notify_all();
  }
  // Waits until the attackers have opened `count` connections.
  void wait_opened(int count) {
    // A wake-up says that the count has changed, not that it is high enough, so the loop loads it
    // again. Waiting on the value last seen closes the gap between the test and the wait.
    for (int seen = opened.load(); seen < count; seen = opened.load()) opened.wait(seen);
  }
  // Wakes all the waiting threads, as room for one connection may be taken by whichever of them is
  // first.
  void count_lost() {
    ++lost;
    lost.notify_all();
  }
  // A refused attacker waits for room: until the server has closed another
  // attacker connection since `seen` (a `lost` count), or the flood ends.
  void wait_for_room(int seen) {
    while (!done && lost.load() == seen) lost.wait(seen);
  }
  // Ends the flood and wakes the attackers waiting for room.
  void stop() {
    // The order matters. Threads in wait_for_room sleep on the lost count, not on this flag, so
    // the flag must be set before the count changes; a woken thread then sees it and leaves.
    done = true;
    count_lost();
  }
};

// The time within which `percent` % of `times` passed (not empty).
std::chrono::milliseconds percentile(std::vector<std::chrono::milliseconds> times, int percent) {
  // Sorts its own copy, as the vector is passed by value; the caller's order stays.
  std::ranges::sort(times);
  // Nearest rank, rounded up. For 20 times and 95 %: (1900 + 99) / 100 is 19, so index 18, the
  // second slowest. For 100 % it is index 19, the slowest. An empty vector would underflow the
  // index.
  return times[(times.size() * percent + 99) / 100 - 1];
}

// The paired phone's polls of its sync during a flood, each on a new
// connection, HTTP/2 and HTTP/1.1 in turn.
struct PhonePolls {
  std::string origin;
  std::string ca;
  std::string key;
  int polls = 0;
  int served = 0;
  std::string missed;  // protocol, status and error of each poll not served
  std::vector<std::chrono::milliseconds> times;

  void poll() {
    const auto started = std::chrono::steady_clock::now();
    // Even polls ask for HTTP/2 and odd ones for HTTP/1.1, starting with HTTP/2. A new curl handle
    // for each request means a new connection and handshake each time.
    const long version = polls % 2 == 0 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1;
    const auto answer = curl_request(version, origin + "/api/device/sync", ca,
                                     {"X-Tesmora-Device: 1", "Origin: " + origin, "Authorization: Bearer " + key});
    ++polls;
    if (answer.status == 200) ++served;
    else missed += fmt::format(" {}:{}:{}", version == CURL_HTTP_VERSION_1_1 ? "h1" : "h2", answer.status,
                               curl_easy_strerror(answer.result));
    // Missed polls are timed as well. One that runs into curl's limit adds about 10 s, so it
    // weighs on the percentiles as well as on the served count.
    times.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started));
  }
};

// What the flood tests watch of this process (the server runs in it): the
// heap in use (under ASan its allocator's count, since its quarantine and
// shadow keep the resident size high whatever the program frees), the
// resident size for the record, and the threads.
struct ProcessFigures {
  long heap_mb = 0;
  long resident_mb = 0;
  int threads = 0;
};

ProcessFigures process_figures() {
  ProcessFigures figures;
#if defined(__SANITIZE_ADDRESS__)
  // Shifting by 20 turns bytes into units of 1024 * 1024.
  figures.heap_mb = static_cast<long>(__sanitizer_get_current_allocated_bytes() >> 20);
#else
  const struct mallinfo2 heap = mallinfo2();
  // Adds the blocks malloc mapped separately to those in use in its arenas; large buffers would be
  // missed without them.
  figures.heap_mb = static_cast<long>((heap.uordblks + heap.hblkhd) >> 20);
#endif
  std::ifstream status("/proc/self/status");
  std::string name;
  // Reads the first word of each line as the name. Lines of no interest fall through to the ignore
  // below.
  while (status >> name) {
    if (name == "VmRSS:") {
      long kb = 0;
      status >> kb;
      // The kernel gives VmRSS in kB, so 204800 becomes 200.
      figures.resident_mb = kb / 1024;
    } else if (name == "Threads:") {
      status >> figures.threads;
    }
    // Drops the rest of the line. Without it the units and values would be read as names on the
    // next round.
    status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return figures;
}

class DeviceServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before any setup, since the tests below bind and connect to addresses that exist only
    // in the private network.
    TESMORA_REQUIRE_PRIVATE_NETWORK();
    auto settings = std::make_shared<DeviceServerSettings>();
    // Short enough that an attack of a few seconds outlasts it many times.
    settings->limits.stall_timeout = kStall;
    // Looks at the flag on every call, so a test can make the adapter listing fail after the
    // workspace has been opened.
    settings->adapters = [this]() -> std::optional<std::vector<platform::AdapterAddress>> {
      if (adapters_fail_) return std::nullopt;
      return platform::list_ipv4_addresses();
    };
    // Runs within a start, once the certificate is ready and before the listener exists. The inner
    // function is looked up when the hook is called, so a test may set it after SetUp; while it is
    // empty the hook does nothing.
    settings->test_after_certificate = [this] {
      if (after_certificate_) after_certificate_();
    };
    auto opened = Workspace::open(dir_ / "ws", {.credentials = credentials_, .devices = settings});
    ASSERT_THAT(opened, Succeeds());
    ws_ = *opened;
  }

  Result<nlohmann::json> dispatch(std::string_view path, RequestData data = std::nullopt) {
    return workspace_dispatch(ws_, path, data);
  }
  // Goes through the dispatcher like the other commands, so the tests cover the same route the
  // app's commands take.
  Result<nlohmann::json> stop() { return dispatch("devices/stop", nlohmann::json::object()); }
  Result<nlohmann::json> start(const std::string& address, nlohmann::json port = 1444) {
    return dispatch("devices/start", nlohmann::json{{"address", address}, {"port", port}});
  }

  // Pairs a phone through the invite and the user's approval; its key.
  std::string pair_phone(const std::string& certificate) {
    // The interface must already be running, and the certificate must be the one from its status.
    // The steps then follow a real pairing: invite, pair request from the phone, approval by the
    // user. An empty string stands for a failure at any step, so callers just check that the key
    // is not empty.
    auto space = create_space(ws_->store(), "Personale");
    auto invite = dispatch("devices/invite", nlohmann::json::object());
    if (!space || !invite) return "";
    // The URL has the form origin/#pair=code. The part before "/#pair=" is the origin, and
    // skipping the 6 characters of "#pair=" leaves the code.
    const std::string url = (*invite)["url"];
    tesmora::testing::PhoneClient phone(url.substr(0, url.find("/#pair=")), certificate);
    // A fixed text hashed to 64 hex digits gives a key of the right form that is the same in each
    // run.
    const std::string key = sha256_hex("flooded phone");
    const auto paired = phone.post_json(
        "/api/device/pair",
        nlohmann::json{{"device_key", key}, {"invite", url.substr(url.find("#pair=") + 6)}, {"name", "Telefono"}}.dump());
    if (paired.status != 200) return "";
    const auto request_id = nlohmann::json::parse(paired.body)["request_id"];
    // The inner braces make a JSON array with one space id, the list of spaces the phone is
    // allowed.
    if (!dispatch("devices/approve", nlohmann::json{{"request_id", request_id}, {"spaces", {(*space)["id"]}}})) return "";
    return key;
  }

  static constexpr auto kStall = std::chrono::milliseconds(1000);
  tesmora::testing::TempDir dir_;
  std::shared_ptr<tesmora::testing::MemoryCredentialStore> credentials_ =
      std::make_shared<tesmora::testing::MemoryCredentialStore>();
  // Atomic because the adapter callback may run on a thread other than the one that sets the flag.
  std::atomic<bool> adapters_fail_{false};
  std::function<void()> after_certificate_;
  // Declared last so that it is destroyed first: the workspace's settings call back into this
  // fixture, and its files lie in dir_.
  std::shared_ptr<Workspace> ws_;
};

TEST_F(DeviceServerTest, StartServesTheAddressWithItsOwnAuthorityAndStopClosesIt) {
  auto status = start(kLan);
  ASSERT_THAT(status, Succeeds());
  EXPECT_EQ((*status)["running"], true);
  EXPECT_EQ((*status)["origin"], "https://192.168.1.5:1444");
  EXPECT_EQ((*status)["pending"], nlohmann::json::array());
  EXPECT_EQ((*status)["devices"], nlohmann::json::array());

  // Every private address once per adapter holding it, in the kernel's order.
  nlohmann::json expected = nlohmann::json::array();
  const auto adapters = platform::list_ipv4_addresses();
  ASSERT_TRUE(adapters);
  for (const auto& entry : *adapters)
    if (is_accepted_private(entry.octets)) expected.push_back({{"address", dotted(entry.octets)}, {"name", entry.name}});
  EXPECT_EQ((*status)["addresses"], expected);
  std::multiset<std::string> listed;
  for (const auto& entry : expected) listed.insert(entry["name"].get<std::string>() + " " + entry["address"].get<std::string>());
  EXPECT_THAT(listed, ::testing::UnorderedElementsAre("tsm0 192.168.1.5", "tsm0 10.20.30.40", "tsm1 192.168.1.5",
                                                      "tsm1 100.64.0.1", "tsm1 100.127.255.254"));

  const std::string certificate = (*status)["certificate"];
  // The reported fingerprint has to belong to the certificate in the same answer, since that is
  // what a user would compare.
  EXPECT_EQ((*status)["fingerprint"], der_sha256(certificate));
  // Trusts nothing but the certificate from the status and expects the address itself in the
  // server's certificate, so the check below covers the chain and the name together.
  auto client = TlsProbe::connect(kLan, 1444,
                                  {.trusted_pem = certificate, .expected_ip = kLan,
                                   .alpn_wire = alpn_wire({"h2", "http/1.1"})});
  ASSERT_TRUE(client);
  EXPECT_EQ(client->verify_result(), X509_V_OK);
  EXPECT_EQ(client->alpn(), "h2");
  // A client that can go no higher than TLS 1.1 must not get a connection.
  EXPECT_FALSE(TlsProbe::connect(kLan, 1444, {.max_version = TLS1_1_VERSION}));

  // The phone reaches the routes through the layer.
  tesmora::testing::PhoneClient phone("https://192.168.1.5:1444", certificate);
  const auto answer = phone.get("/api/device/sync");
  // Without a key the sync route answers 401; that status shows the request got past the
  // connection layer to the routes.
  EXPECT_EQ(answer.status, 401);
  EXPECT_TRUE(answer.has_header("content-security-policy"));
  // The connection is the same, but the Host header names another origin, and that alone must lead
  // to a refusal.
  EXPECT_EQ(phone.get("/", {.headers = {{"Host", "localhost:1444"}}}).status, 403);

  // The answer to a start and a later status query must be the same JSON.
  EXPECT_EQ(dispatch("devices"), status);
  ASSERT_THAT(stop(), Succeeds());
  // Checked right after the stop has answered, without a wait, because a stop may not leave the
  // closing of the port for later.
  EXPECT_TRUE(port_free(kLan, 1444)) << "the listener is closed when stop answers";
  bool closed = false;
  // This connection was opened before the stop and has sent no request; the stop must end it as
  // well.
  client->read_until_close(3s, &closed);
  EXPECT_TRUE(closed);
  auto stopped = dispatch("devices");
  ASSERT_THAT(stopped, Succeeds());
  EXPECT_EQ((*stopped)["running"], false);
  for (const char* name : {"origin", "fingerprint", "certificate"}) EXPECT_TRUE((*stopped)[name].is_null()) << name;
  EXPECT_EQ((*stopped)["addresses"], expected);

  // The set is kept: a new start presents the same authority.
  auto again = start(kLan, 1500);
  ASSERT_THAT(again, Succeeds());
  EXPECT_EQ((*again)["fingerprint"], (*status)["fingerprint"]);
  EXPECT_EQ((*again)["origin"], "https://192.168.1.5:1500");
}

TEST_F(DeviceServerTest, APhoneOnTheNetworkPairsThroughTheInvite) {
  ASSERT_THAT(start(kLan), Succeeds());
  auto space = create_space(ws_->store(), "Personale");
  ASSERT_THAT(space, Succeeds());
  const std::string space_id = (*space)["id"];
  auto invite = dispatch("devices/invite", nlohmann::json::object());
  ASSERT_THAT(invite, Succeeds());
  const std::string url = (*invite)["url"];
  // Pins the form of the URL: the origin, then 64 hex digits in the fragment, a part that browsers
  // do not send to the server.
  ASSERT_THAT(url, ::testing::MatchesRegex("https://192\\.168\\.1\\.5:1444/#pair=[0-9a-f]{64}"));
  EXPECT_EQ(tesmora::testing::decode_qr_svg((*invite)["qr_svg"].get<std::string>()), url) << "the QR code carries the URL";
  const auto status = dispatch("devices");
  tesmora::testing::PhoneClient phone("https://192.168.1.5:1444", (*status)["certificate"]);
  const std::string key = sha256_hex("lan phone");
  const auto paired = phone.post_json(
      "/api/device/pair",
      nlohmann::json{{"device_key", key}, {"invite", url.substr(url.find("#pair=") + 6)}, {"name", "Il mio telefono"}}
          .dump());
  ASSERT_EQ(paired.status, 200) << paired.body;
  const auto pending = nlohmann::json::parse(paired.body);
  // The short code is the first six hex digits of the hash of the phone's key. Phone and laptop
  // both show it, so the user can compare them without seeing the key.
  EXPECT_EQ(pending["verification"], sha256_hex(key).substr(0, 6));
  auto listed = dispatch("devices");
  ASSERT_THAT(listed, Succeeds());
  ASSERT_EQ((*listed)["pending"].size(), 1u);
  EXPECT_EQ((*listed)["pending"][0]["verification"], pending["verification"]);

  // Approval comes from the laptop's side. The phone learns of it by polling with its key, and the
  // same key then opens the sync route.
  ASSERT_THAT(dispatch("devices/approve", nlohmann::json{{"request_id", pending["request_id"]}, {"spaces", {space_id}}}),
              Succeeds());
  const auto polled = phone.post("/api/device/poll", nlohmann::json{{"request_id", pending["request_id"]}}.dump(),
                                 "application/json", {.headers = {{"Authorization", "Bearer " + key}}});
  ASSERT_EQ(polled.status, 200);
  EXPECT_EQ(nlohmann::json::parse(polled.body)["status"], "approved");
  EXPECT_EQ(phone.get("/api/device/sync", {.headers = {{"Authorization", "Bearer " + key}}}).status, 200);
}

TEST_F(DeviceServerTest, PortsAndAddressesFollowTheRules) {
  struct Case {
    const char* why;
    nlohmann::json data;
    std::string code;
    std::string message;  // "" when the start succeeds
  };
  // Wrong ports fail with the port's own message, while values that are not whole numbers from
  // zero up fall back to 1444. The rows with ports 1024 and 65535 carry a bad address on purpose:
  // an address error proves that the port check came first and let them through.
  const Case cases[] = {
      {"port 1023", {{"address", kLan}, {"port", 1023}}, "invalid_port", "Porta Wi-Fi non valida."},
      {"port 65536", {{"address", kLan}, {"port", 65536}}, "invalid_port", "Porta Wi-Fi non valida."},
      // A bad address after a good port: the port check passed.
      {"port 1024 passes", {{"address", "192.168.1"}, {"port", 1024}}, "invalid_address", kNotDotted},
      {"port 65535 passes", {{"address", "192.168.1"}, {"port", 65535}}, "invalid_address", kNotDotted},
      {"leading zero", {{"address", "192.168.001.5"}}, "invalid_address", kNotDotted},
      {"leading space", {{"address", " 192.168.1.5"}}, "invalid_address", kNotDotted},
      {"three parts", {{"address", "192.168.1"}}, "invalid_address", kNotDotted},
      {"no address", {{"port", 1444}}, "invalid_address", kNotDotted},
      {"loopback", {{"address", "127.0.0.1"}}, "invalid_address", kNotOwnPrivate},
      {"link-local", {{"address", "169.254.1.1"}}, "invalid_address", kNotOwnPrivate},
      {"172.32 is public", {{"address", "172.32.0.1"}}, "invalid_address", kNotOwnPrivate},
      {"100.128 is public", {{"address", "100.128.0.1"}}, "invalid_address", kNotOwnPrivate},
      {"not this machine's", {{"address", "192.168.1.6"}}, "invalid_address", kNotOwnPrivate},
      {"VPN low end", {{"address", "100.64.0.1"}}, "", ""},
      {"VPN high end", {{"address", "100.127.255.254"}}, "", ""},
      {"port as a string means 1444", {{"address", kLan}, {"port", "8080"}}, "", ""},
      {"negative port means 1444", {{"address", kLan}, {"port", -1}}, "", ""},
      {"fractional port means 1444", {{"address", kLan}, {"port", 2000.5}}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto answer = dispatch("devices/start", c.data);
    // An empty code marks a row whose start must succeed.
    if (c.code.empty()) {
      ASSERT_THAT(answer, Succeeds());
      const std::string origin = (*answer)["origin"];
      // The rows that succeed all end up on port 1444, either because no port is given or because
      // the given one is not usable as a number.
      EXPECT_EQ(origin, "https://" + c.data["address"].get<std::string>() + ":" +
                            "1444");
      // Needed between rows: a server left running would turn the next answer into
      // already_running.
      ASSERT_THAT(stop(), Succeeds());
    } else {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), Error::make(c.code, c.message));
    }
  }

  // When adapters cannot be listed, no address counts as the machine's own, so the start fails.
  // The status still succeeds, with an empty list.
  adapters_fail_ = true;
  EXPECT_EQ(start(kLan).error(), Error::make("invalid_address", kNotOwnPrivate));
  auto status = dispatch("devices");
  ASSERT_THAT(status, Succeeds());
  EXPECT_EQ((*status)["addresses"], nlohmann::json::array());
}

TEST_F(DeviceServerTest, OneInterfaceAtATimeAndABusyPortIsAListenerError) {
  // Stays bound until the test ends, so port 1600 is truly taken when the start tries it.
  auto busy = platform::bind_tcp_listener(*parse_dotted_ipv4(kLan), 1600);
  ASSERT_TRUE(busy.valid());
  EXPECT_EQ(start(kLan, 1600).error(),
            Error::make("listener_error", "Impossibile aprire la porta Wi-Fi. Prova un\u2019altra porta."));

  // Succeeding here also shows that the failed start on port 1600 did not leave the interface
  // marked as running.
  ASSERT_THAT(start(kLan), Succeeds());
  const Error already = Error::make("already_running", "La connessione Wi-Fi è già attiva.");
  EXPECT_EQ(start(kLan).error(), already);
  // Another address and a free port make no difference; one workspace runs one interface.
  EXPECT_EQ(start("10.20.30.40", 1700).error(), already);
  ASSERT_THAT(stop(), Succeeds());
  // By now nothing is running. Stopping again is no error and gives the usual answer.
  EXPECT_EQ(stop(), nlohmann::json({{"stopped", true}}));
}

TEST_F(DeviceServerTest, AStopDuringAStartCancelsItWithoutAListener) {
  std::mutex mu;
  std::condition_variable cv;
  bool reached = false;
  bool release = false;
  // Runs on the starting thread and holds the start between certificate and listener. It first
  // reports that it got there, then sleeps until the test lets it go, which makes the order of
  // start and stop certain instead of a matter of timing.
  after_certificate_ = [&] {
    std::unique_lock lock(mu);
    reached = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  Result<nlohmann::json> answer;
  std::thread starter([&] { answer = start(kLan); });
  {
    std::unique_lock lock(mu);
    // The limit keeps a start that fails before the hook from blocking the test for ever.
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return reached; }));
  }
  // The stop must answer while the start is still held, and so cannot wait for it to finish.
  ASSERT_THAT(stop(), Succeeds());
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  starter.join();
  // Written by the starting thread and read after the join, so it needs no lock of its own.
  EXPECT_EQ(answer.error(), Error::make("cancelled", "Avvio della connessione annullato."));
  EXPECT_TRUE(port_free(kLan, 1444));
  EXPECT_EQ((*dispatch("devices"))["running"], false);
}

TEST_F(DeviceServerTest, RacingStartsAndStopsLeaveAtMostOneServerAndTheStatusAgrees) {
  ASSERT_THAT(start(kLan), Succeeds());  // the set exists: the race is about the server
  ASSERT_THAT(stop(), Succeeds());
  std::vector<std::thread> threads;
  std::atomic<int> started{0};
  // Even numbers start and odd ones stop, 25 of each, in whatever order the threads get to run.
  for (int i = 0; i < 50; ++i) {
    threads.emplace_back([&, i] {
      if (i % 2 == 0) {
        if (start(kLan)) ++started;
      } else {
        (void)stop();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  auto status = dispatch("devices");
  ASSERT_THAT(status, Succeeds());
  // The status is read after all threads have ended, so it describes a settled state that can be
  // compared with the port itself.
  const bool running = (*status)["running"];
  // Running exactly when a listener holds the port.
  EXPECT_EQ(port_free(kLan, 1444), !running);
  if (running) { EXPECT_TRUE(TlsProbe::connect(kLan, 1444, {})); }
  // A running server needs at least one start that reported success; if none is running, no such
  // claim can be made.
  EXPECT_GE(started.load(), running ? 1 : 0);
  ASSERT_THAT(stop(), Succeeds());
  // One stop must free the port. A second listener left by a losing start would still hold it.
  EXPECT_TRUE(port_free(kLan, 1444)) << "no start that lost kept a listener";
}

TEST_F(DeviceServerTest, TheStateSaysWhenPhonesMustTrustANewAuthority) {
  auto first = start(kLan);
  ASSERT_THAT(first, Succeeds());
  EXPECT_TRUE((*first)["certificate_notice"].is_null());
  ASSERT_THAT(stop(), Succeeds());

  // An expired set written before the authority's key was kept.
  auto old_set = create_device_tls(kLan, [] { return std::chrono::system_clock::now() - std::chrono::days(400); });
  ASSERT_THAT(old_set, Succeeds());
  // Without the authority's signing key a new server certificate cannot be issued under the old
  // authority, which leaves a new authority as the way to start.
  old_set->erase("signing_key");
  // Overwrites the set that the first start saved for this address.
  write_file(device_tls_path(ws_->data_dir(), kLan), old_set->dump());
  auto replaced = start(kLan);
  ASSERT_THAT(replaced, Succeeds());
  EXPECT_EQ((*replaced)["certificate_notice"], kNewAuthorityNotice);
  EXPECT_NE((*replaced)["fingerprint"], (*old_set)["fingerprint"]);
  ASSERT_THAT(stop(), Succeeds());
  // The notice goes with the running interface and must be gone once it stops.
  EXPECT_TRUE((*dispatch("devices"))["certificate_notice"].is_null());

  // The set from the previous start is now valid and stored, so it is used as it is: the same
  // fingerprint and no notice.
  auto again = start(kLan);
  ASSERT_THAT(again, Succeeds());
  EXPECT_TRUE((*again)["certificate_notice"].is_null());
  EXPECT_EQ((*again)["fingerprint"], (*replaced)["fingerprint"]);
  ASSERT_THAT(stop(), Succeeds());
}

TEST_F(DeviceServerTest, DamagedOrUnkeepableSetsFailTheStartAndStayAsTheyWere) {
  const auto file = device_tls_path(ws_->data_dir(), kLan);
  const Error unusable = Error::make("tls_error", "Configurazione HTTPS locale non valida.");
  // Valid JSON with none of the needed parts, which is a different failure from text that is not
  // JSON at all further down.
  write_file(file, "{}");
  EXPECT_EQ(start(kLan).error(), unusable);
  // A set that cannot be used is not replaced silently; the file must keep its content after the
  // failed start.
  EXPECT_EQ(read_file(file), "{}");

  auto made = create_device_tls(kLan, [] { return std::chrono::system_clock::now(); });
  ASSERT_THAT(made, Succeeds());
  nlohmann::json two_keys = *made;
  // Two private keys in one text. Each is fine alone, but the pair has to be refused rather than
  // the first one taken.
  two_keys["key"] = (*made)["key"].get<std::string>() + (*made)["key"].get<std::string>();
  write_file(file, two_keys.dump());
  EXPECT_EQ(start(kLan).error(), unusable);
  EXPECT_EQ(read_file(file), two_keys.dump());

  write_file(file, "not json");
  EXPECT_THAT(start(kLan), FailsWith("invalid_data"));
  EXPECT_EQ(read_file(file), "not json");

  // Without fingerprint and certificate the start succeeds with empty texts.
  nlohmann::json bare = {{"chain", (*made)["chain"]}, {"key", (*made)["key"]}};
  // Chain and key are enough to serve TLS. The two missing members are only reported in the
  // status, so they come back as empty text.
  write_file(file, bare.dump());
  auto status = start(kLan);
  ASSERT_THAT(status, Succeeds());
  EXPECT_EQ((*status)["fingerprint"], "");
  EXPECT_EQ((*status)["certificate"], "");
  ASSERT_THAT(stop(), Succeeds());

  credentials_->set_available(false);
  // Uses an address that has no set yet, so one would have to be made and kept. With the
  // credential store unavailable the start must fail before it writes a file or opens a port.
  EXPECT_THAT(start("10.20.30.40"), FailsWith("credential_store"));
  EXPECT_FALSE(std::filesystem::exists(device_tls_path(ws_->data_dir(), "10.20.30.40")));
  EXPECT_TRUE(port_free("10.20.30.40", 1444));
}

TEST_F(DeviceServerTest, ReleasingTheWorkspaceStopsItsInterface) {
  auto status = start(kLan);
  ASSERT_THAT(status, Succeeds());
  // An open connection during the release: it must neither keep the workspace alive nor stay open
  // itself.
  auto idle = TlsProbe::connect(kLan, 1444, {});
  ASSERT_TRUE(idle);
  // Drops the fixture's reference. No stop is sent, so closing the port has to come from the
  // workspace's own teardown.
  ws_.reset();
  EXPECT_TRUE(port_free(kLan, 1444));
  bool closed = false;
  idle->read_until_close(3s, &closed);
  EXPECT_TRUE(closed);
}

TEST_F(DeviceServerTest, RemovingAVexoStopsTheInterfaceOfItsOpenRooms) {
  tesmora::testing::write_vexo_store(ws_->data_dir(), {"notes-vexo", "tasks-vexo"});
  // Room ids of 64 equal letters, easy to tell apart, with one room belonging to each provider.
  const std::string notes_room(64, 'a');
  const std::string tasks_room(64, 'b');
  for (const auto& [room, provider] : {std::pair{notes_room, "notes-vexo"}, std::pair{tasks_room, "tasks-vexo"}}) {
    // Puts the room into the table directly instead of going through an invitation. The shortened
    // id keeps the two rows distinct: r-aaaa and r-bbbb.
    testing::exec(ws_->store(), "INSERT INTO vexo_rooms VALUES('" + room + "','Room','" + provider +
                                    "','[]','2026-01-02T03:04:05.000Z','r-" + room.substr(0, 4) + "',1)");
  }
  auto notes = open_vexo_room_workspace(ws_, notes_room);
  auto tasks = open_vexo_room_workspace(ws_, tasks_room);
  ASSERT_THAT(notes, Succeeds());
  ASSERT_THAT(tasks, Succeeds());
  ASSERT_THAT(start_device_server(*notes, kLan, 1444), Succeeds());
  // Both rooms serve the same address, so they need different ports to run side by side.
  ASSERT_THAT(start_device_server(*tasks, kLan, 1445), Succeeds());

  ASSERT_THAT(dispatch("provider-store/uninstall", nlohmann::json{{"provider", "notes-vexo"}, {"confirmed", true}}),
              Succeeds());
  // Only the room of the removed provider loses its interface; the other one must not notice.
  EXPECT_EQ((*device_server_status(**notes))["running"], false);
  EXPECT_EQ((*device_server_status(**tasks))["running"], true);
  // The second room was meant to survive the removal, so the test stops it itself.
  stop_device_server(**tasks);
}

// Four other addresses of this computer each keep 16 idle TCP connections and
// 16 TLS connections trickling a head open (reopening what the server
// closes), while the paired phone polls on a new connection every time.
TEST_F(DeviceServerTest, APairedPhoneIsServedWhileFourAddressesFloodTheInterface) {
  auto status = start(kLan);
  ASSERT_THAT(status, Succeeds());
  const std::string certificate = (*status)["certificate"];
  const std::string key = pair_phone(certificate);
  ASSERT_FALSE(key.empty());

  constexpr int kHeld = 16;
  Flood flood;
  std::vector<std::thread> attackers;
  for (const char* source : {"10.20.30.40", "172.32.0.1", "100.64.0.1", "169.254.1.1"}) {
    // The source is copied into the thread, since the loop variable has moved on by the time the
    // thread reads it.
    attackers.emplace_back([&, source = std::string(source)] {
      // A value of -1 marks a place without a connection; the loop below fills such places again.
      std::vector<int> idle(kHeld, -1);
      std::vector<std::unique_ptr<TlsProbe>> slow(kHeld);
      // The closing blank line is left out on purpose. Together with the long header this gives a
      // request head that does not come to an end during the test.
      const std::string head = "GET / HTTP/1.1\r\nHost: 192.168.1.5:1444\r\nX-Slow: " + std::string(4096, 's');
      std::size_t sent = 0;
      while (!flood.done) {
        for (int& fd : idle) {
          if (fd >= 0 && tesmora::testing::closed_within(fd, 1ms)) {
            ::close(fd);
            fd = -1;
          }
          // A failed connect leaves a negative value in the place, so the next round tries again.
          if (fd < 0 && (fd = tesmora::testing::tcp_connect(kLan, 1444, source)) >= 0) flood.count_opened();
        }
        for (auto& probe : slow) {
          // Sends one byte per round, so about ten a second at most. A failed send means that the
          // server has closed the connection; dropping the probe lets the next line open another.
          if (probe && !probe->send(head.substr(sent % head.size(), 1))) probe.reset();
          if (!probe && (probe = TlsProbe::connect(kLan, 1444, {.source = source}))) flood.count_opened();
        }
        ++sent;
        std::this_thread::sleep_for(100ms);
      }
      for (const int fd : idle)
        if (fd >= 0) ::close(fd);
    });
  }

  // The attackers fill the table before the phone starts (they reconnect
  // whatever the server does, so the count keeps growing).
  flood.wait_opened(4 * kHeld);
  const std::string origin = (*status)["origin"];
  constexpr int kPolls = 20;
  int served = 0;
  std::vector<std::chrono::milliseconds> times;
  for (int i = 0; i < kPolls; ++i) {
    const auto started = std::chrono::steady_clock::now();
    tesmora::testing::PhoneClient phone(origin, certificate);  // a new connection for every poll
    if (phone.get("/api/device/sync", {.headers = {{"Authorization", "Bearer " + key}}}).status == 200) ++served;
    // The time covers the handshake as well as the request, since getting a new connection
    // accepted is the hard part during a flood.
    times.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started));
    std::this_thread::sleep_for(50ms);
  }
  // The flooding threads loop until this is set, so it has to come before the joins.
  flood.stop();
  for (auto& attacker : attackers) attacker.join();

  const auto p95 = percentile(times, 95);
  std::cout << "flooded polls: " << served << " of " << kPolls << " served, median " << percentile(times, 50).count()
            << " ms, p95 " << p95.count() << " ms; attacker connections opened: " << flood.opened << "\n";
  // The idle connections alone fill the table of 64; on a quiet machine most
  // slow TLS connections are then refused before their handshake completes.
  EXPECT_GE(flood.opened, 4 * kHeld);
  // Whole numbers instead of a fraction: with 20 polls, 19 served give 1900, which just meets 20 *
  // 95.
  EXPECT_GE(served * 100, kPolls * 95);
  // A generous bound (under sanitizers, on a shared machine): what fails
  // without room being made is the poll itself, or its wait for a deadline.
  EXPECT_LT(p95, 5s);
}

// 64 other addresses (as many as the table holds) each keep one connection
// open, reopening it at once whenever the server closes it: idle TCP, an
// HTTP/2 request whose answer gets no window, or the same kept busy with a
// connection-level grant of one byte or an empty SETTINGS every 2 s. The
// paired phone polls on a new connection every time, HTTP/2 and HTTP/1.1 in
// turn.
TEST_F(DeviceServerTest, APairedPhoneIsServedWhileSixtyFourAddressesHoldAConnectionEach) {
  auto status = start(kLan);
  ASSERT_THAT(status, Succeeds());
  const std::string certificate = (*status)["certificate"];
  const std::string origin = (*status)["origin"];
  const std::string key = pair_phone(certificate);
  ASSERT_FALSE(key.empty());

  constexpr int kAddresses = 64;
  constexpr int kPolls = 20;
  // The first kind sends nothing after connecting. The second asks for a page but leaves no room
  // for its body. The third does the same and sends small frames from time to time, so it looks
  // active without taking the answer.
  enum class Attack { idle_tcp, zero_window, kept_alive_zero_window };
  struct Case {
    const char* name;
    Attack attack;
  };
  for (const auto& [name, attack] : {Case{"idle TCP", Attack::idle_tcp},
                                     Case{"HTTP/2 zero window", Attack::zero_window},
                                     Case{"HTTP/2 zero window kept alive", Attack::kept_alive_zero_window}}) {
    SCOPED_TRACE(name);
    Flood flood;
    std::vector<std::thread> attackers;
    for (int a = 1; a <= kAddresses; ++a) {
      attackers.emplace_back([&, source = fmt::format("198.18.0.{}", a)] {
        // A connection lost reopens at once; one refused, once the server
        // has closed some other attacker connection.
        while (!flood.done) {
          // Read before connecting. A connection that closes between the refusal and the wait then
          // already differs from this value, and the wake-up is not missed.
          const int seen = flood.lost.load();
          if (attack == Attack::idle_tcp) {
            const int fd = tesmora::testing::tcp_connect(kLan, 1444, source);
            if (fd < 0) continue;
            // TCP may accept a connection that the server then drops. A close within 20 ms is
            // taken as a refusal and not counted as opened.
            if (tesmora::testing::closed_within(fd, 20ms)) {
              ::close(fd);
              flood.wait_for_room(seen);
              continue;
            }
            flood.count_opened();
            // The waiting happens in the condition, in steps of 50 ms, so the thread notices the
            // end of the flood soon.
            while (!flood.done && !tesmora::testing::closed_within(fd, 50ms)) {
            }
            // Tells the refused threads that there is room. At the end of the flood this is left
            // out, because stop wakes them itself.
            if (!flood.done) flood.count_lost();
            ::close(fd);
            continue;
          }
          auto client = H2Client::connect(kLan, 1444, {.source = source, .trusted_pem = certificate});
          if (!client) {
            flood.wait_for_room(seen);
            continue;
          }
          flood.count_opened();
          // HTTP/2 flow control covers body data and not headers, so the server can answer with a
          // status but cannot send any of the page.
          client->initial_window(0);
          client->submit("GET", "192.168.1.5:1444", "/");
          auto nudged = std::chrono::steady_clock::now();
          bool grant = true;
          // Runs until the server ends the connection. Each call gives the client 50 ms to handle
          // frames and then returns so that the other conditions can be checked.
          while (!flood.done && !client->run_until([&] { return client->ended(); }, 50ms)) {
            if (attack != Attack::kept_alive_zero_window || std::chrono::steady_clock::now() - nudged < 2s) continue;
            // Stream 0 stands for the whole connection. The extra byte there does not help the
            // request, whose own window stays at zero, so the answer makes no progress either way.
            grant ? client->grant(0, 1) : client->settings();
            grant = !grant;
            nudged = std::chrono::steady_clock::now();
          }
          if (!flood.done) flood.count_lost();
        }
      });
    }
    // The attackers fill the table before the phone starts.
    flood.wait_opened(kAddresses);
    PhonePolls phone{.origin = origin, .ca = certificate, .key = key};
    while (phone.polls < kPolls) {
      const auto started = std::chrono::steady_clock::now();
      phone.poll();
      // Measured from the start of the poll. A fast poll is followed by a pause; one that took
      // longer than 100 ms is followed by the next at once.
      std::this_thread::sleep_until(started + 100ms);  // the phone's polling pace
    }
    flood.stop();
    for (auto& attacker : attackers) attacker.join();

    const auto p95 = percentile(phone.times, 95);
    std::cout << name << ": phone served " << phone.served << " of " << phone.polls << " (missed:" << phone.missed
              << "), median " << percentile(phone.times, 50).count() << " ms, p95 " << p95.count()
              << " ms; attacker connections " << flood.opened << "\n";
    EXPECT_GE(phone.served * 100, phone.polls * 95);
    EXPECT_LT(p95, 5s);
  }
}

// Four other addresses each hold 16 connections that never take an answer
// (HTTP/2 granting no flow-control window; HTTP/1.1 pipelining 200 requests
// and reading nothing) or that hold request bodies open (HTTP/2, 16 streams
// each sending 1,999,999 bytes and never ending), reopening what they lose,
// while the paired phone polls on a new connection every time, HTTP/2 and
// HTTP/1.1 in turn. Each attack runs `kAttack`; the process's memory and
// threads must stay bounded during it and come back after it.
TEST_F(DeviceServerTest, APairedPhoneIsServedWhileSlowReadersAndHeldBodiesFloodTheInterface) {
  // A fixed duration instead of a number of polls, so memory is watched equally long for each kind
  // of flood.
  constexpr auto kAttack = std::chrono::seconds(5);
  constexpr int kHeld = 16;
  auto status = start(kLan);
  ASSERT_THAT(status, Succeeds());
  const std::string certificate = (*status)["certificate"];
  const std::string origin = (*status)["origin"];
  const std::string key = pair_phone(certificate);
  ASSERT_FALSE(key.empty());
  const std::string authority = "192.168.1.5:1444";
  const H2Client::Fields api = {
      {"x-tesmora-device", "1"}, {"origin", origin}, {"content-type", "application/json"}};
  // The app's largest script, the page's views, by the content-hashed name
  // the entry module imports it under.
  std::smatch entry;
  std::smatch script;
  tesmora::testing::PhoneClient phone(origin, certificate);
  // Asset names contain a content hash, so the test follows them as a browser would, from page to
  // entry module to script, and keeps working when the assets change.
  const std::string page = phone.get("/").body;
  ASSERT_TRUE(std::regex_search(page, entry, std::regex("/assets/main-[0-9a-f]+\\.js")));
  const std::string entry_module = phone.get(entry.str()).body;
  ASSERT_TRUE(std::regex_search(entry_module, script, std::regex("views-[0-9a-f]+\\.js")));
  std::string pipelined;
  // Two hundred complete requests in one text, all alike. The length of one is therefore the total
  // divided by 200, which the loop below uses to send a single request.
  for (int i = 0; i < 200; ++i) pipelined += "GET /assets/" + script.str() + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";

  enum class Attack { zero_window, slow_read, body_hold };
  struct Case {
    const char* name;
    Attack attack;
  };
  for (const auto& [name, attack] : {Case{"HTTP/2 zero window", Attack::zero_window},
                                     Case{"HTTP/1.1 slow read", Attack::slow_read},
                                     Case{"HTTP/2 body hold", Attack::body_hold}}) {
    SCOPED_TRACE(name);
    // Taken before the flooding threads exist, as the level that the process must return to.
    const ProcessFigures before = process_figures();
    Flood flood;
    std::vector<std::thread> attackers;
    for (const char* source : {"10.20.30.40", "172.32.0.1", "100.64.0.1", "169.254.1.1"}) {
      attackers.emplace_back([&, source = std::string(source)] {
        std::vector<std::unique_ptr<H2Client>> h2(kHeld);
        std::vector<std::unique_ptr<TlsProbe>> h1(kHeld);
        // The time of each connection's last turn; it spaces out the extra requests of the slow
        // readers.
        std::vector<std::chrono::steady_clock::time_point> since(kHeld);
        while (!flood.done) {
          for (int i = 0; i < kHeld && !flood.done; ++i) {
            if (attack == Attack::slow_read) {
              // Never reads. One more request now and then finds out whether
              // the server has closed the connection, which is then reopened.
              const auto now = std::chrono::steady_clock::now();
              if (h1[i] && now - since[i] < 250ms) continue;
              since[i] = now;
              // A send that succeeds means the connection still stands and is kept. One that
              // fails, because the connection closed or its buffers stayed full, leads to a new
              // connection.
              if (h1[i] && h1[i]->send(pipelined.substr(0, pipelined.size() / 200))) continue;
              h1[i] = TlsProbe::connect(kLan, 1444, {.source = source, .alpn_wire = alpn_wire({"http/1.1"})});
              if (!h1[i]) continue;
              // Zero seconds and 100000 microseconds, so 0.1 s. Once the server stops reading, a
              // send without a limit would block and keep the thread from seeing the end of the
              // flood.
              const timeval send_limit{0, 100000};
              ::setsockopt(h1[i]->fd(), SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
              if (h1[i]->send(pipelined)) flood.count_opened();
              continue;
            }
            auto& client = h2[i];
            if (client && !client->ended()) {
              // Gives each live connection 2 ms in turn, enough to handle frames and notice a
              // close while one thread looks after 16 of them.
              client->run_until([&] { return client->ended(); }, std::chrono::milliseconds(2));
              continue;
            }
            client = H2Client::connect(kLan, 1444, {.source = source, .trusted_pem = certificate});
            if (!client) continue;
            flood.count_opened();
            if (attack == Attack::zero_window) client->initial_window(0);
            // Held bodies add up to 4 addresses * 16 connections * 16 streams * 1,999,999 bytes,
            // about 2 GB on offer. The memory limit below can hold only if the server bounds what
            // it buffers.
            for (int s = 0; s < kHeld; ++s) {
              if (attack == Attack::zero_window) client->submit("GET", authority, "/");
              else client->submit("POST", authority, "/api/device/sync", api, H2Client::Body{.filler = 1999999, .open = true});
            }
            client->flush();
          }
        }
      });
    }
    // The attackers fill the table before the phone starts (they reconnect
    // whatever the server does, so the count keeps growing).
    flood.wait_opened(4 * kHeld);

    ProcessFigures peak = before;
    // Keeps the highest value of each figure on its own; the three peaks need not fall in the same
    // moment.
    const auto sample = [&] {
      const ProcessFigures now = process_figures();
      peak.heap_mb = std::max(peak.heap_mb, now.heap_mb);
      peak.resident_mb = std::max(peak.resident_mb, now.resident_mb);
      peak.threads = std::max(peak.threads, now.threads);
    };
    PhonePolls phone{.origin = origin, .ca = certificate, .key = key};
    const auto ends = std::chrono::steady_clock::now() + kAttack;
    // At one poll in 250 ms this allows at most about 20 polls in the 5 seconds.
    while (std::chrono::steady_clock::now() < ends) {
      const auto started = std::chrono::steady_clock::now();
      phone.poll();
      sample();
      std::this_thread::sleep_until(started + 250ms);  // the phone's polling pace
      // A second sample after the pause catches growth that happens while no poll is running.
      sample();
    }
    flood.stop();
    for (auto& attacker : attackers) attacker.join();

    // Everything the attack made is given back: wait until it is.
    ProcessFigures after = process_figures();
    // Waits up to 300 * 50 ms, 15 s in all, and stops as soon as the figures are back. Connections
    // are torn down after the clients have gone, so a single look right after the joins would be
    // too early.
    for (int i = 0; i < 300 && (after.threads > before.threads || after.heap_mb > before.heap_mb + 50); ++i) {
      std::this_thread::sleep_for(50ms);
      after = process_figures();
    }
    std::cout << name << ": phone served " << phone.served << " of " << phone.polls << " (missed:" << phone.missed
              << "), slowest " << percentile(phone.times, 100).count() << " ms; attacker connections " << flood.opened
              << "; heap " << before.heap_mb << " -> peak " << peak.heap_mb << " -> " << after.heap_mb << " MB; resident " << before.resident_mb << " -> peak " << peak.resident_mb
              << " -> " << after.resident_mb << " MB; threads " << before.threads << " -> peak " << peak.threads
              << " -> " << after.threads << "\n";
    EXPECT_GE(flood.opened, 4 * kHeld);
    EXPECT_GE(phone.served * 100, phone.polls * 95);
    // The bodies the server may buffer (32 MB) and what 64 connections need
    // besides; far below the 512 MB a flood must never reach.
    EXPECT_LT(peak.heap_mb, 160);
    // Leaves room for the test's own threads as well, since clients and server share this process.
    EXPECT_LT(peak.threads, 200);
    // Allocators and caches keep a little, so 50 MB are allowed on top; threads get no such
    // margin.
    EXPECT_LE(after.heap_mb, before.heap_mb + 50);
    EXPECT_LE(after.threads, before.threads);
  }
}

TEST_F(DeviceServerTest, CurlRunsThePhoneFlowOverHttp2AndHttp11) {
  auto status = start(kLan);
  ASSERT_THAT(status, Succeeds());
  const std::string certificate = (*status)["certificate"];
  const std::string origin = (*status)["origin"];
  auto space = create_space(ws_->store(), "Personale");
  ASSERT_THAT(space, Succeeds());
  // What curl is told to offer and what it must report afterwards. They differ for HTTP/2, where
  // the constant for "HTTP/2 over TLS" is a request and the answer names the plain version.
  struct Protocol {
    long asked;
    long used;
  };
  for (const auto& [asked, used] : {Protocol{CURL_HTTP_VERSION_2TLS, CURL_HTTP_VERSION_2_0},
                                    Protocol{CURL_HTTP_VERSION_1_1, CURL_HTTP_VERSION_1_1}}) {
    SCOPED_TRACE(used);
    // Adds the headers that the device routes expect, and the content type when there is a body.
    // It also checks the protocol on each call, so a silent fall back to HTTP/1.1 is caught at the
    // request where it happens.
    const auto request = [&](const std::string& path, const std::vector<std::string>& extra,
                             const std::optional<nlohmann::json>& body = std::nullopt) {
      std::vector<std::string> headers = {"X-Tesmora-Device: 1", "Origin: " + origin};
      if (body) headers.emplace_back("Content-Type: application/json");
      headers.insert(headers.end(), extra.begin(), extra.end());
      auto answer = curl_request(asked, origin + path, certificate, headers,
                                 body ? std::optional<std::string>(body->dump()) : std::nullopt);
      EXPECT_EQ(answer.version, used) << path;
      return answer;
    };
    auto invite = dispatch("devices/invite", nlohmann::json::object());
    ASSERT_THAT(invite, Succeeds());
    const std::string url = (*invite)["url"];
    // The protocol goes into the key, so the second round pairs as a new phone and not as the one
    // approved in the first.
    const std::string key = sha256_hex("curl phone " + std::to_string(used));
    const auto paired = request("/api/device/pair", {},
                                nlohmann::json{{"device_key", key},
                                               {"invite", url.substr(url.find("#pair=") + 6)},
                                               {"name", "Telefono"}});
    ASSERT_EQ(paired.status, 200) << paired.body;
    const auto request_id = nlohmann::json::parse(paired.body)["request_id"];
    ASSERT_THAT(dispatch("devices/approve", nlohmann::json{{"request_id", request_id}, {"spaces", {(*space)["id"]}}}),
                Succeeds());
    const std::string bearer = "Authorization: Bearer " + key;
    const auto polled = request("/api/device/poll", {bearer}, nlohmann::json{{"request_id", request_id}});
    ASSERT_EQ(polled.status, 200);
    EXPECT_EQ(nlohmann::json::parse(polled.body)["status"], "approved");
    const auto synced = request("/api/device/sync", {bearer});
    ASSERT_EQ(synced.status, 200);
    const nlohmann::json note = {{"space_id", (*space)["id"]}, {"title", "Spesa"}, {"body", "latte"}, {"label", ""}};
    // The operation id differs by protocol too, so the second note is a new operation and not a
    // repeat of the first.
    const auto written = request("/api/device/sync", {bearer},
                                 nlohmann::json{{"note", note}, {"operation_id", "op-" + std::to_string(used)}});
    ASSERT_EQ(written.status, 200) << written.body;
    EXPECT_EQ(nlohmann::json::parse(written.body)["note"]["title"], "Spesa");
    // The cursor was read before the note was written. The stream therefore has a change to report
    // at once, and the request need not wait for a later one.
    const auto events = request("/api/device/events?after=" + nlohmann::json::parse(synced.body)["cursor"].dump(),
                                {bearer});
    EXPECT_EQ(events.status, 200);
    EXPECT_THAT(events.body, ::testing::StartsWith("event: changes\n")) << "the note written above";
  }
}

// The per-key cap of event streams counts HTTP/2 streams, not connections,
// and a stream the phone resets gives its place back.
TEST_F(DeviceServerTest, EventStreamsOnOneHttp2ConnectionAreCountedPerStream) {
  auto status = start(kLan);
  ASSERT_THAT(status, Succeeds());
  const std::string certificate = (*status)["certificate"];
  const std::string key = pair_phone(certificate);
  ASSERT_FALSE(key.empty());
  auto phone = H2Client::connect(kLan, 1444, {.trusted_pem = certificate});
  ASSERT_TRUE(phone);
  const H2Client::Fields headers = {
      {"x-tesmora-device", "1"}, {"authorization", "Bearer " + key}, {"origin", (*status)["origin"]}};
  // Opens one more event stream on the same connection and returns its id without waiting for the
  // answer.
  const auto open = [&] { return phone->submit("GET", "192.168.1.5:1444", "/api/device/events", headers); };
  std::vector<std::int32_t> streams;
  // One more than the limit, so that exactly one has to be turned away.
  for (int i = 0; i < DeviceStreams::kMaxStreamsPerDevice + 1; ++i) streams.push_back(open());
  // An event stream does not end, so the test waits for the status of each and not for a complete
  // answer.
  ASSERT_TRUE(phone->run_until(
      [&] { return std::ranges::all_of(streams, [&](auto id) { return phone->answer(id).status != 0; }); }, 5s));
  std::vector<std::int32_t> running;
  int refused = 0;
  for (const auto id : streams) {
    // Any other status is counted in neither group, and one of the two checks below then fails.
    if (phone->answer(id).status == 200) running.push_back(id);
    else if (phone->answer(id).status == 429) ++refused;
  }
  EXPECT_EQ(running.size(), std::size_t(DeviceStreams::kMaxStreamsPerDevice));
  EXPECT_EQ(refused, 1);

  for (const auto id : running) phone->reset(id);
  int reopened = 0;
  // The server learns of the resets in its own time, so a few refusals are allowed at first: up to
  // 50 tries with 100 ms between them.
  for (int attempt = 0; attempt < 50 && reopened != 200; ++attempt) {
    const auto id = open();
    ASSERT_TRUE(phone->run_until([&] { return phone->answer(id).status != 0; }, 5s));
    reopened = phone->answer(id).status;
    if (reopened != 200) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(reopened, 200) << "reset streams are no longer counted";
  // Neither the refused stream nor the resets may cost the phone its connection.
  EXPECT_FALSE(phone->ended());
}

// From another address of this computer: 200 streams opened and reset at
// once, a 1 MB header block in CONTINUATION frames, PING and SETTINGS
// floods, each on a connection of its own, while the paired phone polls on
// its own connection.
TEST_F(DeviceServerTest, Http2FloodsEndOnlyTheOffendingConnection) {
  auto status = start(kLan);
  ASSERT_THAT(status, Succeeds());
  const std::string certificate = (*status)["certificate"];
  const std::string origin = (*status)["origin"];
  const std::string key = pair_phone(certificate);
  ASSERT_FALSE(key.empty());

  std::atomic<bool> done{false};
  std::atomic<int> polls{0};
  std::atomic<int> failed{0};
  std::thread poller([&] {
    // Made once, outside the loop, so the polls share a client for the whole test while the floods
    // come and go beside it.
    tesmora::testing::PhoneClient phone(origin, certificate);
    while (!done) {
      const auto answer = phone.get("/api/device/sync", {.headers = {{"Authorization", "Bearer " + key}}});
      ++polls;
      if (answer.status != 200) ++failed;
      std::this_thread::sleep_for(50ms);
    }
  });
  const auto attacker = [&] {
    return H2Client::connect(kLan, 1444, {.source = "10.20.30.40", .trusted_pem = certificate});
  };
  const std::string authority = "192.168.1.5:1444";
  const H2Client::Fields api = {{"x-tesmora-device", "1"}, {"origin", origin}};
  // After each flood the phone polls again before the next one begins.
  const auto after_a_poll = [&] {
    // Waits until the poll count moves, for at most 500 * 10 ms, 5 s. This places at least one
    // finished poll behind each flood, which the final count relies on.
    const int seen = polls;
    for (int i = 0; i < 500 && polls == seen; ++i) std::this_thread::sleep_for(10ms);
  };

  {
    SCOPED_TRACE("200 streams reset at once");
    auto flood = attacker();
    ASSERT_TRUE(flood);
    std::vector<std::int32_t> streams;
    for (int i = 0; i < 200; ++i) streams.push_back(flood->submit("GET", authority, "/api/device/sync", api));
    // The requests are sent before the resets are queued, so the server sees 200 real requests and
    // not streams that were withdrawn before they left.
    flood->flush();
    for (const auto id : streams) flood->reset(id);
    flood->flush();
    EXPECT_TRUE(flood->run_until([&] { return flood->ended(); }, 5s));
    const auto answered =
        std::ranges::count_if(streams, [&](auto id) { return flood->answer(id).status != 0; });
    // A status other than 0 means that the server answered that stream; the rest must have been
    // refused before reaching a route.
    EXPECT_LE(answered, 16) << "past the concurrent streams, every one was refused";
    after_a_poll();
  }
  {
    SCOPED_TRACE("1 MB header block");
    auto flood = attacker();
    ASSERT_TRUE(flood);
    H2Client::Fields padding;
    // 256 fields of 4096 bytes give 1,048,576 bytes of values, far more than fits in one frame.
    for (int i = 0; i < 256; ++i) padding.emplace_back("x-pad-" + std::to_string(i), std::string(4096, 'p'));
    const auto id = flood->submit("GET", authority, "/", padding);
    ASSERT_GT(id, 0);
    flood->flush();
    EXPECT_TRUE(flood->run_until([&] { return flood->ended(); }, 5s));
    // The connection must end without an answer, so the oversized headers were not handled as a
    // request.
    EXPECT_EQ(flood->answer(id).status, 0);
    after_a_poll();
  }
  for (const bool pings : {true, false}) {
    SCOPED_TRACE(pings ? "PING flood" : "SETTINGS flood");
    auto flood = attacker();
    ASSERT_TRUE(flood);
    // Queued first and then flushed, so the 1000 frames reach the server in a burst.
    for (int i = 0; i < 1000; ++i) pings ? flood->ping() : flood->settings();
    flood->flush();
    EXPECT_TRUE(flood->run_until([&] { return flood->ended(); }, 5s));
    after_a_poll();
  }
  // The attacker's address is still served on a well-behaved connection.
  auto polite = attacker();
  ASSERT_TRUE(polite);
  // A 401 is the normal answer for a request without a key. It shows that the address was not shut
  // out because of its earlier connections.
  EXPECT_EQ(polite->await(polite->submit("GET", authority, "/api/device/sync", api)).status, 401);

  done = true;
  poller.join();
  // Four floods ran, the last two being PING and SETTINGS, and each was followed by a wait for
  // another poll.
  EXPECT_GE(polls, 4);
  // Not one poll may fail, so the floods must have had no effect on a connection that behaves
  // well.
  EXPECT_EQ(failed, 0);
}

}  // namespace
}  // namespace tesmora::workspace
