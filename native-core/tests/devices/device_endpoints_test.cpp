// The device interface's routes behind the security layer, served on
// 127.0.0.1 over HTTPS, driven as a phone drives them.
#include <map>
#include <atomic>
#include <regex>
#include <thread>

#include <fmt/core.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "devices/https_fixture.hpp"
#include "fakes/memory_credential_store.hpp"
#include "support/gunzip.hpp"
#include "support/h2_client.hpp"
#include "support/matchers.hpp"
#include "support/phone_client.hpp"
#include "workspace/devices/device_security.hpp"
#include "workspace/devices/device_server.hpp"
#include "workspace/devices/device_server_state.hpp"
#include "workspace/devices/phone_app_files.hpp"
#include "workspace/notes/note_input.hpp"
#include "workspace/notes/notes.hpp"
#include "workspace/paired_devices/device_rows.hpp"
#include "workspace/store/spaces.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_fixture.hpp"
#include "workspace/workspace_options.hpp"

namespace tesmora::workspace::testing {
namespace {

using namespace std::chrono_literals;
using tesmora::testing::H2Client;
using tesmora::testing::PhoneAnswer;
using tesmora::testing::PhoneClient;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Serves a real workspace through the security layer and the router, and gives the tests two ways
// in: phone_ for whole answers and raw probes for streams that do not end by themselves. Time is
// now_, shared by the workspace's settings and the rate limiter, so it stands still until a test
// moves it.
class DeviceEndpointsTest : public HttpsServerTest {
 protected:
  // The handler holds the state by shared pointer, so the origin and certificate filled in after
  // serve() are still seen by every request; they must be set before the first one is sent.
  void SetUp() override {
    auto settings = std::make_shared<DeviceServerSettings>();
    settings->unix_clock = [this] { return now_.load(); };
    auto opened = Workspace::open(dir_ / "ws", {.credentials = std::make_shared<tesmora::testing::MemoryCredentialStore>(),
                                                .devices = settings});
    ASSERT_THAT(opened, Succeeds());
    ws_ = *opened;
    auto state = std::make_shared<DeviceApiState>();
    // Keeps the same stream registry the handler uses, so that a test can watch open_count() from
    // outside.
    streams_ = state->streams;
    state->workspace = ws_;
    state->limiter = std::make_shared<DeviceRateLimiter>([this] { return now_.load(); });
    // The security layer runs first and gets the router as a callback, so a request it refuses
    // itself never has to reach a route.
    serve([state](HttpRequest& request) {
      return device_security_layer(*state, request, [&state](HttpRequest& inner) { return device_api_router(*state, inner); });
    });
    state->origin = "https://" + host();
    state->certificate = certificate();
    {
      // The fixture serves by its own means, so the record of a running server is written by hand,
      // with a null server and under the mutex that guards it.
      std::lock_guard lock(ws_->devices().running_mu);
      ws_->devices().running = RunningDeviceServer{.origin = state->origin, .fingerprint = "f", .certificate = "", .server = nullptr};
    }
    phone_ = std::make_unique<PhoneClient>(state->origin, certificate());
    // Two spaces, so that a phone can be approved for personal_ while other_ exists but stays out
    // of its reach.
    auto personal = create_space(ws_->store(), "Personale");
    auto other = create_space(ws_->store(), "Lavoro");
    ASSERT_THAT(personal, Succeeds());
    ASSERT_THAT(other, Succeeds());
    personal_ = (*personal)["id"];
    other_ = (*other)["id"];
  }
  void TearDown() override {
    // The bump comes before the base class tears the server down, so that streams are already told
    // to end when that begins.
    ws_->devices().generation++;  // ends open streams
    HttpsServerTest::TearDown();
  }

  PhoneClient::Extra bearer(const std::string& key) { return {.headers = {{"Authorization", "Bearer " + key}}}; }
  // An empty key sends no Authorization header at all, which is how the tests make an
  // unauthenticated request.
  PhoneAnswer post(const std::string& path, const nlohmann::json& body, const std::string& key = "") {
    return phone_->post(path, body.dump(), "application/json", key.empty() ? PhoneClient::Extra{} : bearer(key));
  }
  static nlohmann::json body_of(const PhoneAnswer& answer) { return nlohmann::json::parse(answer.body); }

  // Pairs `key` with the spaces and answers the device id.
  std::string pair(const std::string& key, const nlohmann::json& spaces) {
    // Goes through the whole exchange: the laptop side makes an invite, the phone side redeems it
    // with its key, and the laptop side approves the request. The request id answered to the phone
    // is also the id of the later device. Failures use EXPECT, since the ASSERT macros return
    // without a value and cannot stand in a function that returns one.
    auto invite = create_pairing_invite(*ws_);
    EXPECT_THAT(invite, Succeeds());
    // The invite travels in the URL's fragment; the 6 added to the position skips the six
    // characters of "#pair=", leaving just the token.
    const std::string url = (*invite)["url"];
    const auto paired = post("/api/device/pair", {{"device_key", key}, {"invite", url.substr(url.find("#pair=") + 6)},
                                                   {"name", "Il mio telefono"}});
    EXPECT_EQ(paired.status, 200) << paired.body;
    const std::string id = body_of(paired)["request_id"];
    EXPECT_THAT(approve_pairing_request(*ws_, id, spaces), Succeeds());
    return id;
  }

  // An event stream's raw bytes from `after`.
  std::unique_ptr<tesmora::testing::TlsProbe> open_stream(const std::string& key, const std::string& query = "") {
    // A raw probe is used because an event stream stays open, and a client that waits for the
    // whole answer would not return. The device header is written out here since the probe adds
    // none. Null means the connection failed, so callers check the pointer before reading.
    auto client = probe();
    if (!client) return nullptr;
    client->send("GET /api/device/events" + query + " HTTP/1.1\r\nHost: " + host() +
                 "\r\nX-Tesmora-Device: 1\r\nAuthorization: Bearer " + key + "\r\n\r\n");
    return client;
  }

  // Atomic because the server's threads read it while the test thread moves it.
  std::atomic<std::uint64_t> now_{1'700'000'000};
  std::shared_ptr<Workspace> ws_;
  std::shared_ptr<DeviceStreams> streams_;
  std::unique_ptr<PhoneClient> phone_;
  std::string personal_;
  std::string other_;
};

TEST_F(DeviceEndpointsTest, APhonePairsReadsWritesAndFollowsItsNotes) {
  // One phone's whole life in order: pairing, polling, approval, snapshot, writes, events,
  // revocation. The steps build on each other: id comes from pairing, cursor from the snapshot,
  // and saved from the first write.
  const std::string key = sha256_hex("phone key");
  auto invite = create_pairing_invite(*ws_);
  ASSERT_THAT(invite, Succeeds());
  const std::string url = (*invite)["url"];
  const auto paired = post("/api/device/pair", {{"device_key", key}, {"invite", url.substr(url.find("#pair=") + 6)},
                                                 {"name", "Il mio telefono"}});
  ASSERT_EQ(paired.status, 200) << paired.body;
  const std::string id = body_of(paired)["request_id"];
  // The verification code is the first six hex digits of the hash of the key, so the test can work
  // it out from the key alone and compare.
  EXPECT_EQ(body_of(paired)["verification"], sha256_hex(key).substr(0, 6));
  auto status = device_server_status(*ws_);
  ASSERT_THAT(status, Succeeds());
  EXPECT_EQ((*status)["pending"][0]["id"], id);
  EXPECT_EQ((*status)["pending"][0]["kind"], "phone");

  // Knowing the request id is not enough: the poll must also carry the key that was paired, or it
  // answers 401 as for a stranger.
  const auto no_key = post("/api/device/poll", {{"request_id", id}});
  EXPECT_EQ(no_key.status, 401);
  EXPECT_EQ(no_key.body, R"({"code":"unauthorized","error":"Associa prima il dispositivo."})");
  EXPECT_EQ(body_of(post("/api/device/poll", {{"request_id", id}}, key)), nlohmann::json({{"status", "pending"}}));
  ASSERT_THAT(approve_pairing_request(*ws_, id, nlohmann::json::array({personal_})), Succeeds());
  EXPECT_EQ(body_of(post("/api/device/poll", {{"request_id", id}}, key))["status"], "approved");

  const auto snapshot = phone_->get("/api/device/sync", bearer(key));
  ASSERT_EQ(snapshot.status, 200);
  // Only the approved space is listed, although the workspace holds two.
  EXPECT_EQ(body_of(snapshot)["spaces"], nlohmann::json::array({{{"id", personal_}, {"name", "Personale"}}}));
  // Taken before any write, so that the first change afterwards must carry the sequence cursor +
  // 1.
  const std::int64_t cursor = body_of(snapshot)["cursor"];

  // Writes: once per operation id.
  const nlohmann::json note = {{"space_id", personal_}, {"title", "Spesa"}, {"body", "latte"}, {"label", ""}};
  const auto written = post("/api/device/sync", {{"note", note}, {"operation_id", "op-1"}}, key);
  ASSERT_EQ(written.status, 200) << written.body;
  const nlohmann::json saved = body_of(written)["note"];
  // Sending the same operation again, as after a lost answer, returns the note already saved
  // instead of making a second one.
  EXPECT_EQ(body_of(post("/api/device/sync", {{"note", note}, {"operation_id", "op-1"}}, key))["note"], saved);
  nlohmann::json changed = note;
  changed["body"] = "pane";
  // The same operation id with other content is a conflict: the id stands for one exact write, not
  // for whatever arrives under it.
  EXPECT_EQ(post("/api/device/sync", {{"note", changed}, {"operation_id", "op-1"}}, key).status, 409);
  // The saved note is at revision 1, so an edit based on revision 0 is out of date. It uses a
  // fresh operation id, which makes the revision the reason for the 409 and not a repeated id.
  nlohmann::json stale = saved;
  stale["revision"] = 0;
  stale["body"] = "vecchio";
  EXPECT_EQ(post("/api/device/sync", {{"note", stale}, {"operation_id", "op-2"}}, key).status, 409);
  EXPECT_EQ(post("/api/device/sync", {{"note", note}}, key).body,
            R"({"code":"invalid_input","error":"Identità operazione non valida."})");
  // other_ is a real space, so the 403 comes from the phone's grant and not from an unknown id.
  EXPECT_EQ(post("/api/device/sync", {{"note", nlohmann::json{{"space_id", other_}, {"title", "x"}, {"body", ""}, {"label", ""}}},
                                      {"operation_id", "op-3"}},
                 key)
                .status,
            403);

  // Events from the snapshot's cursor: the phone's own write first.
  auto stream = open_stream(key, "?after=" + std::to_string(cursor));
  ASSERT_TRUE(stream);
  std::string seen;
  const std::int64_t sequence = cursor + 1;
  // The text is compared whole. Its events array holds exactly one entry and its cursor equals
  // that entry's sequence, so the repeated write and the refused ones must have added no event.
  // Comparing text works because nlohmann::json dumps object keys in sorted order, whatever order
  // they are written in here.
  const std::string expected_event =
      "event: changes\nid: " + std::to_string(sequence) + "\ndata: " +
      nlohmann::json{{"cursor", sequence},
                     {"events", nlohmann::json::array({{{"note_id", saved["id"]}, {"revision", 1}, {"sequence", sequence},
                                                        {"space_id", personal_}, {"type", "note.changed"}}})}}
          .dump() +
      "\n\n";
  ASSERT_TRUE(stream->read_until(expected_event, 3s, &seen)) << seen;
  EXPECT_THAT(seen, HasSubstr("Content-Type: text/event-stream"));
  ASSERT_TRUE(stream->read_until(": keep-alive\n\n", 3s));

  // Revoked: one "closed" event, then the stream ends.
  ASSERT_THAT(revoke_device(ws_->store(), id), Succeeds());
  ASSERT_TRUE(stream->read_until("event: closed\ndata: {\"code\":\"unauthorized\"}\n\n", 3s, &seen)) << seen;
  bool closed = false;
  stream->read_until_close(3s, &closed);
  (void)closed;
  EXPECT_EQ(phone_->get("/api/device/sync", bearer(key)).status, 401);
}

TEST_F(DeviceEndpointsTest, AKeyRevokesOnlyItsOwnDevice) {
  // Two phones with the same space, so that only the key tells them apart; the request body is
  // empty and names no device.
  const std::string old_key = sha256_hex("old key");
  const std::string new_key = sha256_hex("new key");
  const std::string old_id = pair(old_key, nlohmann::json::array({personal_}));
  const std::string new_id = pair(new_key, nlohmann::json::array({personal_}));

  EXPECT_EQ(post("/api/device/revoke", nlohmann::json::object()).status, 401);
  const auto revoked = post("/api/device/revoke", nlohmann::json::object(), old_key);
  ASSERT_EQ(revoked.status, 200) << revoked.body;
  EXPECT_EQ(body_of(revoked), nlohmann::json({{"revoked", true}}));
  EXPECT_EQ(phone_->get("/api/device/sync", bearer(old_key)).status, 401);
  // A revoked key is refused before it can revoke again, so the second call is a 401 and not
  // another success.
  EXPECT_EQ(post("/api/device/revoke", nlohmann::json::object(), old_key).status, 401);
  EXPECT_EQ(phone_->get("/api/device/sync", bearer(new_key)).status, 200);
  // A GET must not revoke: it answers 405, and the status below still shows the new device as not
  // revoked.
  EXPECT_EQ(phone_->get("/api/device/revoke", bearer(new_key)).status, 405);

  auto status = device_server_status(*ws_);
  ASSERT_THAT(status, Succeeds());
  // Collected by id, so the check does not depend on the order in which the devices are listed.
  std::map<std::string, bool> revoked_by_id;
  for (const auto& device : (*status)["devices"]) revoked_by_id[device["id"]] = device["revoked"];
  EXPECT_EQ(revoked_by_id, (std::map<std::string, bool>{{old_id, true}, {new_id, false}}));
}

TEST_F(DeviceEndpointsTest, StoppingTheServerEndsStreamsWithoutAClosedEvent) {
  const std::string key = sha256_hex("k");
  pair(key, nlohmann::json::array({personal_}));
  auto stream = open_stream(key);
  ASSERT_TRUE(stream);
  // Waiting for a keep-alive makes sure the stream is past its head and in its cycles before the
  // server is stopped.
  ASSERT_TRUE(stream->read_until(": keep-alive\n\n", 3s));
  stop_device_server(*ws_);
  std::string rest;
  // "0\r\n\r\n" is the empty chunk that ends a chunked HTTP/1.1 body, so the stream is finished
  // properly and not just cut off.
  ASSERT_TRUE(stream->read_until("0\r\n\r\n", 3s, &rest)) << "the stream ends within a cycle";
  // A closed event carries the code "unauthorized" when a device is revoked. This phone is still
  // paired, so stopping must not send it one.
  EXPECT_THAT(rest, ::testing::Not(HasSubstr("closed")));
}

TEST_F(DeviceEndpointsTest, CursorsAreCheckedAndStreamsPerDeviceAreCapped) {
  const std::string key = sha256_hex("k");
  pair(key, nlohmann::json::array({personal_}));
  // 9223372036854775808 is 2^63, one more than a signed 64-bit cursor can hold. The empty string
  // gives "?after=", which is refused, while leaving the parameter out altogether is allowed.
  for (const char* bad : {"-1", "word", "", "9223372036854775808", "1.5"}) {
    SCOPED_TRACE(bad);
    const auto answer = phone_->get(std::string("/api/device/events?after=") + bad, bearer(key));
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, R"({"code":"invalid_input","error":"Cursore non valido."})");
  }
  // Holds the probes so that their connections stay open; letting one go would allow its slot to
  // be freed before the fifth request.
  std::vector<std::unique_ptr<tesmora::testing::TlsProbe>> streams;
  for (int i = 0; i < 4; ++i) {
    // "%2B5" decodes to "+5": a leading plus is accepted where a minus is not. Waiting for the 200
    // makes sure that each stream has its slot before the next is asked for.
    streams.push_back(open_stream(key, "?after=%2B5"));
    ASSERT_TRUE(streams.back());
    ASSERT_TRUE(streams.back()->read_until("200 OK", 3s));
  }
  const auto fifth = phone_->get("/api/device/events", bearer(key));
  EXPECT_EQ(fifth.status, 429);
  EXPECT_EQ(fifth.body,
            "{\"code\":\"too_many_device_streams\",\"error\":\"Troppi aggiornamenti aperti su questo telefono. "
            "Chiudi un\u2019altra vista per liberarne uno.\"}");
  // The cap counts open streams only, so a phone that has reached it can still fetch its snapshot.
  EXPECT_EQ(phone_->get("/api/device/sync", bearer(key)).status, 200) << "sync is still served";
}

TEST_F(DeviceEndpointsTest, StreamsResetRightAfterTheRequestLeaveEverySlotFree) {
  const std::string key = sha256_hex("k");
  pair(key, nlohmann::json::array({personal_}));
  // Fifty rounds are far more than one device's slots, so slots that were not given back would
  // soon run out. The answer is not read, since the reset is meant to meet the server at whatever
  // point it has reached.
  for (int i = 0; i < 50; ++i) {
    auto stream = open_stream(key);
    ASSERT_TRUE(stream);
    stream->reset();
  }
  // A stream finds its client gone at its head or its first cycle at the latest.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (streams_->open_count() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(streams_->open_count(), 0);
  std::vector<std::unique_ptr<tesmora::testing::TlsProbe>> streams;
  // A total of zero does not yet show that the device's own allowance is back; opening its full
  // number of streams does.
  for (int i = 0; i < DeviceStreams::kMaxStreamsPerDevice; ++i) {
    streams.push_back(open_stream(key));
    ASSERT_TRUE(streams.back());
    EXPECT_TRUE(streams.back()->read_until("200 OK", 3s)) << i;
  }
}

TEST_F(DeviceEndpointsTest, TheLastSlotOfAStreamGoesWithItsAnswerEvenWhenNeverRun) {
  // A state of its own with its own stream registry, and the router called directly, so no server
  // thread runs the answer's stream. This leaves the lifetime of the response as the one thing
  // that can release the slot.
  auto state = std::make_shared<DeviceApiState>();
  state->workspace = ws_;
  state->limiter = std::make_shared<DeviceRateLimiter>([this] { return now_.load(); });
  const std::string key = sha256_hex("k");
  pair(key, nlohmann::json::array({personal_}));
  // Twice the cap: if a dropped answer kept its slot, the round numbered kMaxStreamsPerDevice
  // would be refused instead of answering 200.
  for (int round = 0; round < 2 * DeviceStreams::kMaxStreamsPerDevice; ++round) {
    HttpRequest request{.method = "GET", .path = "/api/device/events",
                        .headers = {{"Authorization", "Bearer " + key}}};
    const HttpResponse answer = device_api_router(*state, request);
    ASSERT_EQ(answer.status, 200) << round;
    // Exactly one, because the answer of the round before was destroyed at the end of its scope
    // and this one still holds its slot.
    EXPECT_EQ(state->streams->open_count(), 1);
  }
  EXPECT_EQ(state->streams->open_count(), 0);
}

TEST_F(DeviceEndpointsTest, APairedPhoneIsServedFromTheHundredAndSecondAddressOfAMinute) {
  const std::string key = sha256_hex("k");
  pair(key, nlohmann::json::array({personal_}));  // 127.0.0.1 is the first address
  // Sends from a chosen loopback address, so that one machine can pose as many clients.
  // "Connection: close" lets exchange() read up to the end of the connection.
  const auto sync_from = [&](const std::string& source, const std::string& bearer_key) {
    return exchange("GET /api/device/sync HTTP/1.1\r\nHost: " + host() + "\r\nX-Tesmora-Device: 1\r\n"
                    "Authorization: Bearer " + bearer_key + "\r\nConnection: close\r\n\r\n",
                    {.source = source});
  };
  for (int i = 2; i <= 101; ++i)
    ASSERT_THAT(sync_from(fmt::format("127.0.0.{}", i), sha256_hex("stranger")), StartsWith("HTTP/1.1 401")) << i;
  // The 102nd address is refused for an unknown key before its one request could count as too
  // many, so the limit here is on the number of addresses.
  EXPECT_THAT(sync_from("127.0.0.102", sha256_hex("stranger")),
              AllOf(StartsWith("HTTP/1.1 429"), HasSubstr("Attendi prima di riprovare.")));
  EXPECT_THAT(sync_from("127.0.0.102", key), StartsWith("HTTP/1.1 200"));
  EXPECT_THAT(sync_from("127.0.0.103", key), StartsWith("HTTP/1.1 200"));
}

TEST_F(DeviceEndpointsTest, UnknownKeysAreRefusedAndLimitedAndLargeWritesRefused) {
  const std::string key = sha256_hex("k");
  pair(key, nlohmann::json::array({personal_}));
  now_ += 60;  // a new window: pairing counted one request
  // Every request carries a different unknown key from the same address, so the count cannot be
  // per key: 600 answer 401, and the next one answers 429.
  for (int i = 0; i < 600; ++i) {
    const auto answer = phone_->get("/api/device/sync", bearer(sha256_hex(std::to_string(i))));
    ASSERT_EQ(answer.status, 401) << i;
  }
  EXPECT_EQ(phone_->get("/api/device/sync", bearer(sha256_hex("x"))).status, 429);
  // The refused keys left no rows behind; the one device is the phone paired above.
  EXPECT_EQ(testing::scalar(ws_->store(), "SELECT COUNT(*) FROM devices"), 1);

  // Another new window, or the large write would meet the 429 of the used-up one instead of the
  // size check.
  now_ += 60;
  // The note's body alone is kMaxDeviceBodyBytes long, so the JSON around it takes the request
  // over the limit. The key is valid, which leaves the size as the reason for the 413.
  const std::string big = nlohmann::json{{"note", {{"space_id", personal_}, {"title", "t"}, {"body", std::string(kMaxDeviceBodyBytes, 'x')}, {"label", ""}}},
                                         {"operation_id", "big"}}
                              .dump();
  EXPECT_EQ(phone_->post("/api/device/sync", big, "application/json", bearer(key)).status, 413);
  EXPECT_EQ(testing::scalar(ws_->store(), "SELECT COUNT(*) FROM notes"), 0);
}

TEST_F(DeviceEndpointsTest, AppFilesAndTheCertificate) {
  // Without the device and origin headers, as a browser loads a page or a file before any script
  // of the app runs.
  const PhoneClient::Extra plain{.device_header = false, .origin_header = false};
  // The doubled slash is deliberate: the path still finds the manifest.
  const auto manifest = phone_->get("//manifest.webmanifest", plain);
  EXPECT_EQ(manifest.status, 200);
  EXPECT_EQ(nlohmann::json::parse(manifest.body)["short_name"], "Tesmora");
  for (const auto& [name, value] : manifest.headers)
    if (name == "content-type") { EXPECT_EQ(value, "application/manifest+json"); }
  struct Case {
    const char* path;
    long status;
  };
  for (const Case& c : {Case{"/assets", 404}, Case{"/api/device/nope", 404}, Case{"/nothing.js", 404}}) {
    SCOPED_TRACE(c.path);
    const auto answer = phone_->get(c.path);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, "");
  }
  EXPECT_EQ(phone_->get("/api/device/pair").status, 405);

  const auto pem = phone_->get("/certificate.pem", plain);
  EXPECT_EQ(pem.status, 200);
  EXPECT_EQ(pem.body, certificate());
  // Set inside the loop and checked after it, so that a missing header fails as well as a wrong
  // one.
  bool disposition = false;
  for (const auto& [name, value] : pem.headers) {
    if (name == "content-disposition") disposition = value == "attachment; filename=tesmora-laptop.pem";
    if (name == "content-type") { EXPECT_EQ(value, "application/x-pem-file"); }
  }
  EXPECT_TRUE(disposition);
}

// The snapshot's entity tag names the bytes sent: the same bytes answer 304
// with no body, a change answers them anew; a large snapshot goes gzip to a
// client that accepts it, under a tag of its own. Over HTTP/2 the 304 names
// no length.
TEST_F(DeviceEndpointsTest, TheSnapshotIsTaggedAnswered304WhenUnchangedAndCompressedWhenAccepted) {
  const std::string key = sha256_hex("tag phone");
  pair(key, {personal_});
  // Twenty bodies of 400 equal characters give at least 8,000 bytes, a large snapshot that also
  // packs very well, as the check for less than a quarter of the size needs.
  for (int i = 0; i < 20; ++i) {
    ASSERT_THAT(save_note_request(ws_->store(), read_note_input({{"space_id", personal_}, {"title", "Nota " + std::to_string(i)},
                                                 {"body", std::string(400, static_cast<char>('a' + i))}, {"label", ""}})),
                Succeeds());
  }
  // Gives an empty string when the header is missing. Names are compared exactly, so they are
  // asked for in lower case.
  const auto header = [](const PhoneAnswer& answer, std::string_view name) {
    for (const auto& [field, value] : answer.headers)
      if (field == name) return value;
    return std::string();
  };
  const auto get = [&](std::vector<std::pair<std::string, std::string>> headers) {
    headers.emplace_back("Authorization", "Bearer " + key);
    return phone_->get("/api/device/sync", {.headers = std::move(headers)});
  };

  const auto plain = get({});
  ASSERT_EQ(plain.status, 200);
  const std::string tag = header(plain, "etag");
  EXPECT_THAT(tag, ::testing::MatchesRegex("\"[0-9a-f]{32}\""));
  EXPECT_FALSE(plain.has_header("content-encoding"));
  // Sent with the uncompressed answer too, since a cache must know that this address has more than
  // one form.
  EXPECT_EQ(header(plain, "vary"), "Accept-Encoding");

  struct Case {
    std::string if_none_match;
    long status;
  };
  // The "W/" prefix of a weak tag is ignored in the comparison, and "*" matches whatever is there.
  const Case cases[] = {{tag, 304}, {"W/" + tag, 304}, {"*", 304}, {"\"other\"", 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.if_none_match);
    // A tag that does not match is put first, so each case also shows that the whole list is
    // searched and not just its first entry.
    const auto answer = get({{"If-None-Match", "\"x\", " + c.if_none_match}});
    EXPECT_EQ(answer.status, c.status);
    if (c.status == 304) {
      EXPECT_EQ(answer.body, "");
      EXPECT_EQ(header(answer, "etag"), tag);
    }
  }

  // A weight below 1 still accepts gzip; only "q=0", tried further down, refuses it.
  const auto packed = get({{"Accept-Encoding", "br, gzip;q=0.8"}});
  ASSERT_EQ(packed.status, 200);
  EXPECT_EQ(header(packed, "content-encoding"), "gzip");
  EXPECT_EQ(tesmora::testing::gunzip(packed.body), plain.body);
  EXPECT_LT(packed.body.size(), plain.body.size() / 4);
  const std::string packed_tag = header(packed, "etag");
  EXPECT_NE(packed_tag, tag);
  // Each form has its own tag: the packed tag matches when gzip is accepted, while the plain tag
  // does not, because the bytes to be sent would differ from those it names.
  EXPECT_EQ(get({{"Accept-Encoding", "gzip"}, {"If-None-Match", packed_tag}}).status, 304);
  EXPECT_EQ(get({{"Accept-Encoding", "gzip"}, {"If-None-Match", tag}}).status, 200);
  EXPECT_FALSE(get({{"Accept-Encoding", "gzip;q=0, br"}}).has_header("content-encoding"));

  const H2Client::Fields h2_fields = {{"x-tesmora-device", "1"}, {"authorization", "Bearer " + key},
                                      {"if-none-match", tag}};
  auto h2 = H2Client::connect("127.0.0.1", port(), {.trusted_pem = certificate()});
  ASSERT_TRUE(h2);
  const auto& not_modified = h2->await(h2->submit("GET", host(), "/api/device/sync", h2_fields));
  EXPECT_EQ(not_modified.status, 304);
  EXPECT_EQ(not_modified.body, "");
  for (const auto& [name, value] : not_modified.headers) EXPECT_NE(name, "content-length");

  // A change makes the old tag stale.
  ASSERT_THAT(save_note_request(ws_->store(), read_note_input({{"space_id", personal_}, {"title", "Nuova"}, {"body", "b"}, {"label", ""}})),
              Succeeds());
  const auto changed = get({{"If-None-Match", tag}});
  EXPECT_EQ(changed.status, 200);
  EXPECT_NE(header(changed, "etag"), tag);
}

// HEAD answers every path GET answers with GET's head and no body, over
// HTTP/1.1 and HTTP/2 alike (event streams included: none is started).
TEST_F(DeviceEndpointsTest, HeadAnswersEveryGetPathWithItsHeadAndNoBody) {
  const std::string key = sha256_hex("head phone");
  pair(key, {personal_});
  // The same fields serve HEAD and GET, so that any difference between the heads comes from the
  // method.
  const std::string fields = "Host: " + host() + "\r\nX-Tesmora-Device: 1\r\nAuthorization: Bearer " + key +
                             "\r\nConnection: close\r\n\r\n";
  const H2Client::Fields h2_fields = {{"x-tesmora-device", "1"}, {"authorization", "Bearer " + key}};
  for (const std::string path : {"/", "/certificate.pem", "/api/device/sync", "/api/device/events"}) {
    SCOPED_TRACE(path);
    const std::string head = exchange("HEAD " + path + " HTTP/1.1\r\n" + fields);
    // The GET is read just to the blank line, because the events path would go on sending. The
    // head is then cut out with its four closing characters and compared byte for byte with the
    // whole HEAD answer.
    auto get = probe();
    ASSERT_TRUE(get && get->send("GET " + path + " HTTP/1.1\r\n" + fields));
    std::string got;
    ASSERT_TRUE(get->read_until("\r\n\r\n", 5s, &got));
    EXPECT_THAT(head, StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(head, got.substr(0, got.find("\r\n\r\n") + 4));

    auto h2 = H2Client::connect("127.0.0.1", port(), {.trusted_pem = certificate()});
    ASSERT_TRUE(h2);
    const auto& head2 = h2->await(h2->submit("HEAD", host(), path, h2_fields));
    const auto get_id = h2->submit("GET", host(), path, h2_fields);
    // Waits for the status and not for the end of the answer, since the GET on the events path
    // stays open. The HEAD stream, in contrast, must be closed for every path.
    ASSERT_TRUE(h2->run_until([&] { return h2->answer(get_id).status != 0; }, 5s));
    EXPECT_EQ(head2.status, 200);
    EXPECT_TRUE(head2.closed);
    EXPECT_EQ(head2.body, "");
    EXPECT_EQ(head2.headers, h2->answer(get_id).headers);
  }
}

// The page and the service worker name the same content-hashed assets, and
// each is served from memory with the type of its ending.
TEST_F(DeviceEndpointsTest, ThePageAndTheWorkerNameTheHashedAssets) {
  const PhoneClient::Extra plain{.device_header = false, .origin_header = false};
  const auto content_type = [](const PhoneAnswer& answer) {
    for (const auto& [name, value] : answer.headers)
      if (name == "content-type") return value;
    return std::string();
  };
  const auto root = phone_->get("/", plain);
  ASSERT_EQ(root.status, 200);
  EXPECT_EQ(content_type(root), "text/html; charset=utf-8");
  EXPECT_EQ(phone_->get("/index.html", plain).body, root.body);
  for (const char* part : {R"(<html lang="it">)", "<title>Tesmora \u00b7 Il mio laptop</title>", R"(content="#f3f6ef")",
                           R"(href="/manifest.webmanifest")", R"(<div id="root"></div>)"})
    EXPECT_THAT(root.body, HasSubstr(part));

  // The query does not take part in finding the file.
  const auto worker = phone_->get("/sw.js?x=1", plain);
  ASSERT_EQ(worker.status, 200);
  EXPECT_EQ(content_type(worker), "text/javascript; charset=utf-8");

  struct Asset {
    const char* stem;
    const char* ending;
    const char* type;
  };
  for (const Asset& asset : {Asset{"main", ".js", "text/javascript; charset=utf-8"},
                             Asset{"device", ".css", "text/css; charset=utf-8"},
                             Asset{"tesmora-logo", ".png", "image/png"}}) {
    SCOPED_TRACE(std::string(asset.stem) + asset.ending);
    // The "\\" in front of the ending escapes its dot, so ".js" matches a literal dot. Group 0 is
    // the path to fetch and group 1 its eight hex digits.
    const std::regex named("/assets/" + std::string(asset.stem) + "-([0-9a-f]{8})\\" + asset.ending);
    std::smatch in_page;
    ASSERT_TRUE(std::regex_search(root.body, in_page, named));
    EXPECT_TRUE(std::regex_search(worker.body, named)) << "the worker caches the file the page loads";
    const auto file = phone_->get(in_page.str(0), plain);
    ASSERT_EQ(file.status, 200);
    EXPECT_EQ(content_type(file), asset.type);
    // The name holds the first eight hex digits of the SHA-256 of the served bytes, so changed
    // content gets a new name and a cached copy under the old one is not mistaken for it.
    EXPECT_EQ(sha256_hex(file.body).substr(0, 8), in_page.str(1)) << "the name carries the content's hash";
  }
  EXPECT_THAT(root.body, Not(HasSubstr("/assets/main.js")));
  EXPECT_THAT(worker.body, Not(HasSubstr("/assets/main.js")));

  // The script modules import each other by the hashed names beside their
  // own, never by the plain ones; each imported module is served and cached
  // by the worker.
  const std::regex imported(R"re("\./([a-z]+-([0-9a-f]{8})\.js)")re");
  const std::regex plain_import(R"re("\./[a-z]+\.js")re");
  int imports = 0;
  for (const auto& file : phone_app_files()) {
    // Paths in the table have no leading slash, which is why one is added for the request.
    if (!file.path.starts_with("assets/") || !file.path.ends_with(".js")) continue;
    // A named copy, because the regex iterators point into the string and need it to live through
    // the loop.
    const std::string text(file.bytes);
    EXPECT_FALSE(std::regex_search(text, plain_import)) << file.path;
    for (auto match = std::sregex_iterator(text.begin(), text.end(), imported); match != std::sregex_iterator(); ++match) {
      const std::string path = "/assets/" + (*match)[1].str();
      SCOPED_TRACE(std::string(file.path) + " imports " + path);
      const auto module = phone_->get(path, plain);
      ASSERT_EQ(module.status, 200);
      EXPECT_EQ(content_type(module), "text/javascript; charset=utf-8");
      EXPECT_EQ(sha256_hex(module.body).substr(0, 8), (*match)[2].str());
      EXPECT_THAT(worker.body, HasSubstr(path));
      ++imports;
    }
  }
  // A lower bound, so that a pattern which no longer matches anything fails here instead of
  // passing with an empty loop.
  EXPECT_GE(imports, 7);  // the entry imports the page, which imports the rest

  // Whatever a text file of the app names under /assets/ is served: the
  // script's logo and the manifest's icons too.
  const std::regex any_asset("/assets/[A-Za-z0-9._-]+");
  int named = 0;
  for (const auto& file : phone_app_files()) {
    // Images are binary, and a chance match in their bytes would name no real file.
    if (file.path.ends_with(".png")) continue;
    const std::string text(file.bytes);
    for (auto match = std::sregex_iterator(text.begin(), text.end(), any_asset); match != std::sregex_iterator(); ++match) {
      SCOPED_TRACE(std::string(file.path) + " names " + match->str());
      EXPECT_EQ(phone_->get(match->str(), plain).status, 200);
      ++named;
    }
  }
  EXPECT_GE(named, 15);  // the page 3, the worker 9, the manifest 2, the page module 1
}

}  // namespace
}  // namespace tesmora::workspace::testing
