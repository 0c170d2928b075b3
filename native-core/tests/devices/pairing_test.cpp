/*
 * Drives pairing from invite to approved device: a one-use token is issued, a phone trades it with
 * its key for a pending request and polls that request, and an approval naming the spaces turns it
 * into a device row. The invite and the pending requests live in DeviceServerState, each behind
 * its own mutex, while devices are rows in the store. Tests step out of this order to fix which
 * error wins. Time comes from now_, so expiry is reached by moving the clock.
 */
#include "workspace/devices/pairing.hpp"

#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "fakes/memory_credential_store.hpp"
#include "support/matchers.hpp"
#include "support/qr_decode.hpp"
#include "support/temp_dir.hpp"
#include "workspace/devices/device_server.hpp"
#include "workspace/devices/device_server_state.hpp"
#include "workspace/devices/https_server.hpp"
#include "workspace/paired_devices/device_rows.hpp"
#include "workspace/store/spaces.hpp"
#include "workspace/store/store.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_fixture.hpp"
#include "workspace/workspace_options.hpp"

namespace tesmora::workspace {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

constexpr std::uint64_t kT = 1'700'000'000;

// Gives a valid key only for a hex digit, since a key is 64 hex digits; a different character
// stands for a different device.
std::string key_of(char c) { return std::string(64, c); }

// A workspace whose interface reads as running (no listener is needed to
// pair), on a clock the test moves.
class PairingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto settings = std::make_shared<DeviceServerSettings>();
    settings->unix_clock = [this] { return now_.load(); };
    auto opened = Workspace::open(dir_ / "ws", {.credentials = std::make_shared<tesmora::testing::MemoryCredentialStore>(),
                                                .devices = settings});
    ASSERT_THAT(opened, Succeeds());
    ws_ = *opened;
    // The server state is filled in by hand under its mutex. The origin ends up in the invite URL
    // and the fingerprint in the invite answer.
    std::lock_guard lock(state().running_mu);
    state().running = RunningDeviceServer{.origin = "https://192.168.1.5:1444", .fingerprint = "ab12", .certificate = "", .server = nullptr};
  }
  DeviceServerState& state() { return ws_->devices(); }

  // A new invite's token.
  std::string invite() {
    auto answer = create_pairing_invite(*ws_);
    EXPECT_THAT(answer, Succeeds());
    const std::string url = (*answer)["url"];
    // Skips the 6 characters of #pair= and keeps the rest, the 64-digit token.
    return url.substr(url.find("#pair=") + 6);
  }
  nlohmann::json request(const std::string& invite, const std::string& key, const std::string& name = "Telefono",
                         std::optional<std::string> request_id = std::nullopt) {
    nlohmann::json body = {{"device_key", key}, {"invite", invite}, {"name", name}};
    // Without an id the field is left out, not sent as null, and the answer then carries an id
    // made for the request.
    if (request_id) body["request_id"] = *request_id;
    return body;
  }
  std::string space(std::string_view name) {
    auto made = create_space(ws_->store(), name);
    EXPECT_THAT(made, Succeeds());
    return (*made)["id"];
  }
  std::int64_t count(std::string_view table) {
    return testing::scalar(ws_->store(), "SELECT COUNT(*) FROM " + std::string(table));
  }

  tesmora::testing::TempDir dir_;
  std::atomic<std::uint64_t> now_{kT};
  // Declared after the clock and the directory, so this reference is released before they are
  // destroyed.
  std::shared_ptr<Workspace> ws_;
};

TEST_F(PairingTest, TheInviteCarriesTheOriginATokenAndItsQrCode) {
  {
    std::lock_guard lock(state().running_mu);
    state().running.reset();
  }
  EXPECT_EQ(create_pairing_invite(*ws_).error(), Error::make("not_running", "Attiva prima la connessione Wi-Fi."));
  // Opens the workspace again and puts the running server back. ws_ is replaced, so the calls
  // below use the new one.
  SetUp();
  auto answer = create_pairing_invite(*ws_);
  ASSERT_THAT(answer, Succeeds());
  EXPECT_EQ((*answer)["expires_at"], kT + 300);
  EXPECT_EQ((*answer)["fingerprint"], "ab12");
  EXPECT_THAT((*answer)["url"].get<std::string>(), MatchesRegex("https://192\\.168\\.1\\.5:1444/#pair=[0-9a-f]{64}"));
  const std::string svg = (*answer)["qr_svg"];
  EXPECT_THAT(svg, HasSubstr(R"(fill="#fff")"));
  EXPECT_THAT(svg, HasSubstr(R"(<path fill="#000")"));
  // The 95-byte URL needs version 6 at level M (41 modules; version 5
  // holds 84 bytes): side ceil(220 / (41 + 8)) = 5, picture 245.
  EXPECT_THAT(svg, HasSubstr(R"(width="245" height="245")"));
  // The quiet zone is 4 modules of 5 units, so the first dark module starts at 4 * 5 = 20.
  EXPECT_THAT(svg, HasSubstr("M20 20h5v5h-5z")) << "the finder pattern starts after the quiet zone";
  EXPECT_EQ(tesmora::testing::decode_qr_svg(svg), (*answer)["url"].get<std::string>());
}

TEST_F(PairingTest, AnInviteLastsThreeHundredSecondsAndANewerOneVoidsIt) {
  const std::string first = invite();
  now_ = kT + 299;
  EXPECT_THAT(pair_device(*ws_, request(first, key_of('a'))), Succeeds());

  // The clock goes back so that this invite ends at kT + 300. At exactly that second it is already
  // refused: the end is not part of its life.
  now_ = kT;
  const std::string lapsing = invite();
  now_ = kT + 300;
  const Error used = Error::make("invalid_invite", "Invito scaduto o gi\u00e0 usato. Genera un nuovo QR sul laptop.");
  EXPECT_EQ(pair_device(*ws_, request(lapsing, key_of('b'))).error(), used);

  const std::string older = invite();
  const std::string newer = invite();
  // Only the latest token counts: newer replaced older, and the token issued next replaces newer
  // in turn. That one is issued at kT + 300, hence its end at kT + 600.
  EXPECT_EQ(pair_device(*ws_, request(older, key_of('c'))).error(), used);
  auto token = issue_pairing_token(state());
  ASSERT_THAT(token, Succeeds());
  EXPECT_EQ((*token)["expires"], kT + 600);
  EXPECT_EQ(pair_device(*ws_, request(newer, key_of('c'))).error(), used);
  EXPECT_THAT(pair_device(*ws_, request((*token)["token"], key_of('c'))), Succeeds());
  // Used up by that request.
  EXPECT_EQ(pair_device(*ws_, request((*token)["token"], key_of('d'))).error(), used);
}

TEST_F(PairingTest, ConcurrentRequestsOnOneInvitePairOnlyOne) {
  const std::string token = invite();
  std::atomic<int> passed{0};
  std::vector<std::thread> phones;
  // Each thread sends its own key, so the shared token is the one thing they compete for. Checking
  // the invite and using it up must be a single step; otherwise two threads could both pass.
  for (int i = 0; i < 20; ++i) {
    phones.emplace_back([&, i] {
      if (pair_device(*ws_, request(token, sha256_hex(std::to_string(i))))) ++passed;
    });
  }
  for (auto& phone : phones) phone.join();
  EXPECT_EQ(passed, 1);
  std::lock_guard lock(state().pending_mu);
  EXPECT_EQ(state().pending.size(), 1u);
}

TEST_F(PairingTest, ARepeatedRequestGetsTheSameAnswerWithoutAnInvite) {
  const std::string id = sha256_hex("request");
  // The name is trimmed before it is stored, so the repeat below with the bare name counts as the
  // same request.
  auto first = pair_device(*ws_, request(invite(), key_of('a'), "  Telefono  ", id));
  ASSERT_THAT(first, Succeeds());
  // The verification code is the first 6 digits of the key's SHA-256, so it can be worked out from
  // the key alone.
  EXPECT_EQ(*first, nlohmann::json({{"request_id", id}, {"status", "pending"}, {"verification", sha256_hex(key_of('a')).substr(0, 6)}}));
  // The invite sent here is no valid token. The same id, key and name are answered from the stored
  // request before the invite matters, so a phone that lost the answer can ask again. With another
  // name it is a different request and needs a valid invite.
  EXPECT_EQ(pair_device(*ws_, request("used", key_of('a'), "Telefono", id)), first);
  EXPECT_THAT(pair_device(*ws_, request("used", key_of('a'), "Altro", id)), FailsWith("invalid_invite"));
  std::lock_guard lock(state().pending_mu);
  EXPECT_EQ(state().pending.size(), 1u);
  EXPECT_EQ(state().pending[0].name, "Telefono");
  EXPECT_EQ(state().pending[0].device_kind, "phone");
}

TEST_F(PairingTest, RequestFieldsAreChecked) {
  const Error bad = Error::make("invalid_input", "Nome o chiave del dispositivo non validi.");
  struct Case {
    const char* why;
    nlohmann::json change;
    std::optional<Error> error;
  };
  // Length is counted in characters after trimming: 80 of two bytes each pass, 81 of one byte do
  // not. Characters that steer the writing direction are refused, as they could make a name read
  // differently from its text. A kind or request id that is a number does not fail the request,
  // while an unusable text does. The bad request id comes with a bad invite and its own error
  // wins, so the id is checked first.
  const Case cases[] = {
      {"upper-case key", {{"device_key", key_of('A')}}, std::nullopt},
      {"63 digits", {{"device_key", std::string(63, 'a')}}, bad},
      {"65 digits", {{"device_key", std::string(65, 'a')}}, bad},
      {"a g", {{"device_key", std::string(63, 'a') + "g"}}, bad},
      {"key as number", {{"device_key", 5}}, bad},
      {"80 characters with spaces", {{"name", "  " + std::string(80, 'n') + " "}}, std::nullopt},
      {"80 two-byte characters", {{"name", [] { std::string s; for (int i = 0; i < 80; ++i) s += "\u00e8"; return s; }()}}, std::nullopt},
      {"81 characters", {{"name", std::string(81, 'n')}}, bad},
      {"a right-to-left override", {{"name", "Telefono di \u202Eanaira"}}, bad},
      {"a left-to-right mark", {{"name", "\u200ETelefono"}}, bad},
      {"only spaces", {{"name", "   "}}, bad},
      {"kind as number", {{"device_kind", 3}}, std::nullopt},
      {"kind laptop", {{"device_kind", "laptop"}}, std::nullopt},
      {"kind Phone", {{"device_kind", "Phone"}}, bad},
      {"request id abc", {{"request_id", "abc"}, {"invite", "none"}}, Error::make("invalid_request", "Identit\u00e0 richiesta non valida.")},
      {"request id as number", {{"request_id", 5}}, std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    nlohmann::json body = request(invite(), sha256_hex(std::to_string(n++)));
    body.update(c.change);
    auto answer = pair_device(*ws_, body);
    if (c.error) {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), *c.error);
    } else {
      ASSERT_THAT(answer, Succeeds());
      // None of the accepted cases sends a usable id, so this one was made while pairing.
      EXPECT_THAT((*answer)["request_id"].get<std::string>(), MatchesRegex("[0-9a-fA-F]{64}"));
    }
  }
}

TEST_F(PairingTest, TwentyStoredRequestsRefuseTheNextAndUseItsInviteUp) {
  for (int i = 0; i < 20; ++i) ASSERT_THAT(pair_device(*ws_, request(invite(), sha256_hex(std::to_string(i)))), Succeeds());
  // Rejecting an unknown id does nothing, so all twenty places stay taken.
  reject_pairing_request(*ws_, "anything");
  const std::string token = invite();
  EXPECT_EQ(pair_device(*ws_, request(token, key_of('a'))).error(),
            Error::make("too_many_requests", "Troppe richieste di associazione."));
  // The refused request above spent the token. The invite error comes back although the list is
  // still full, so the invite is checked before the room left.
  EXPECT_THAT(pair_device(*ws_, request(token, key_of('b'))), FailsWith("invalid_invite"));
  // The twenty requests were stored at kT and expire after 300 seconds, which makes room again.
  now_ = kT + 300;
  EXPECT_THAT(pair_device(*ws_, request(invite(), key_of('a'))), Succeeds());
}

TEST_F(PairingTest, PollApproveRejectAndStop) {
  const std::string personal = space("Personale");
  const std::string id = sha256_hex("phone");
  ASSERT_THAT(pair_device(*ws_, request(invite(), key_of('a'), "Telefono", id)), Succeeds());
  const Error not_found = Error::make("invalid_request", "Richiesta non trovata. Associa di nuovo il dispositivo.");
  // A wrong key gets the same answer as an unknown id, so the reply does not reveal that the
  // request exists.
  EXPECT_EQ(pairing_status(*ws_, id, key_of('b')).error(), not_found);
  EXPECT_EQ(pairing_status(*ws_, id, key_of('a')), nlohmann::json({{"status", "pending"}}));

  // The spaces are checked before the request is looked up.
  struct Case {
    nlohmann::json spaces;
    Error error;
  };
  const Case cases[] = {
      {nullptr, Error::make("invalid_input", "Scegli gli spazi da autorizzare.")},
      {nlohmann::json::array({personal, 5}), Error::make("invalid_space", "Spazio non valido.")},
      {nlohmann::json::array(), Error::make("invalid_space", "Autorizza almeno uno spazio.")},
      {nlohmann::json::array({personal, "nope"}), Error::make("invalid_space", "Spazio non trovato.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spaces.dump());
    EXPECT_EQ(approve_pairing_request(*ws_, "no such request", c.spaces).error(), c.error);
  }

  // The request id becomes the device id. A repeated space is not folded: the list is kept as
  // sent, as the poll below shows.
  EXPECT_EQ(approve_pairing_request(*ws_, id, nlohmann::json::array({personal, personal})),
            nlohmann::json({{"approved", true}, {"device_id", id}}));
  EXPECT_EQ(approve_pairing_request(*ws_, id, nlohmann::json::array({personal})).error(),
            Error::make("invalid_request", "Richiesta scaduta o rifiutata."));
  now_ = kT + 1000;  // approved devices poll as approved after the request expired
  auto polled = pairing_status(*ws_, id, key_of('a'));
  ASSERT_THAT(polled, Succeeds());
  EXPECT_EQ(*polled, nlohmann::json({{"device", {{"id", id}, {"name", "Telefono"}, {"spaces", {personal, personal}}}},
                                     {"status", "approved"}}));
  EXPECT_EQ(pair_device(*ws_, request("x", key_of('a'), "Telefono", id)),
            nlohmann::json({{"request_id", id}, {"status", "approved"}}));

  // A rejected request can no longer be approved.
  const std::string other = sha256_hex("other");
  ASSERT_THAT(pair_device(*ws_, request(invite(), key_of('c'), "Altro", other)), Succeeds());
  reject_pairing_request(*ws_, other);
  // A rejected request is still remembered at this point and gets its own message. Stopping the
  // server drops it, and the same poll then finds nothing.
  EXPECT_EQ(pairing_status(*ws_, other, key_of('c')).error(),
            Error::make("invalid_request", "Richiesta rifiutata o scaduta."));
  EXPECT_THAT(approve_pairing_request(*ws_, other, nlohmann::json::array({personal})), FailsWith("invalid_request"));

  stop_device_server(*ws_);
  EXPECT_EQ(pairing_status(*ws_, other, key_of('c')).error(), not_found);
  std::lock_guard lock(state().invite_mu);
  EXPECT_FALSE(state().invite);
}

TEST_F(PairingTest, AKeyADeviceAlreadyHoldsIsRefusedBeforeTheInviteIsUsed) {
  const std::string personal = space("Personale");
  const std::string paired = sha256_hex("paired");
  const std::string revoked = sha256_hex("revoked");
  for (const auto& [id, key] : {std::pair{paired, key_of('a')}, std::pair{revoked, key_of('b')}}) {
    ASSERT_THAT(pair_device(*ws_, request(invite(), key, "Telefono", id)), Succeeds());
    ASSERT_THAT(approve_pairing_request(*ws_, id, nlohmann::json::array({personal})), Succeeds());
  }
  ASSERT_THAT(revoke_device(ws_->store(), revoked), Succeeds());

  const Error used = Error::make("device_key_used",
                                 "Questa chiave appartiene a un dispositivo gi\u00e0 associato o revocato. Associa di "
                                 "nuovo il dispositivo dal telefono per usare una nuova chiave.");
  const std::string token = invite();
  for (const std::string& key : {key_of('a'), key_of('b')}) {
    SCOPED_TRACE(key.substr(0, 1));
    EXPECT_EQ(pair_device(*ws_, request(token, key, "Di nuovo", sha256_hex("again"))).error(), used);
  }
  {
    std::lock_guard lock(state().pending_mu);
    // Looks for the refused id instead of counting, so whatever the two approved requests left in
    // the list does not matter.
    for (const auto& request : state().pending) EXPECT_NE(request.request_id, sha256_hex("again"));
  }
  // The invite is still there for a new key, which pairs as usual.
  const std::string fresh = sha256_hex("fresh");
  ASSERT_THAT(pair_device(*ws_, request(token, key_of('c'), "Nuovo", fresh)), Succeeds());
  EXPECT_THAT(approve_pairing_request(*ws_, fresh, nlohmann::json::array({personal})), Succeeds());
}

TEST_F(PairingTest, AFailingActivityInsertLeavesNoDeviceRow) {
  const std::string personal = space("Personale");
  // The trigger makes the activity insert fail in the middle of an approval, which writes to
  // devices as well. Both writes have to stand or fall together.
  testing::exec(ws_->store(),
                "CREATE TRIGGER refuse BEFORE INSERT ON device_activity BEGIN SELECT RAISE(ABORT,'no'); END");
  const std::string id = sha256_hex("phone");
  ASSERT_THAT(pair_device(*ws_, request(invite(), key_of('a'), "Telefono", id)), Succeeds());
  EXPECT_THAT(approve_pairing_request(*ws_, id, nlohmann::json::array({personal})), FailsWith("storage_error"));
  EXPECT_EQ(count("devices"), 0);
  // The request is still pending after the failure, so a failed approval does not use it up.
  EXPECT_EQ(pairing_status(*ws_, id, key_of('a')), nlohmann::json({{"status", "pending"}}));
}

TEST(BearerDeviceKey, OnlyTheExactBearerForm) {
  const std::string key = key_of('a');
  struct Case {
    const char* why;
    std::vector<std::pair<std::string, std::string>> headers;
    bool accepted;
  };
  // The header name is matched without regard to case, the scheme exactly. Basic with two spaces
  // is 7 characters, as long as Bearer with one, so that value has the right length and only its
  // scheme is wrong. With two Authorization headers the first decides, even when the second is
  // valid.
  const Case cases[] = {
      {"exact", {{"Authorization", "Bearer " + key}}, true},
      {"header name case", {{"authorization", "Bearer " + key}}, true},
      {"no header", {}, false},
      {"lower-case scheme", {{"Authorization", "bearer " + key}}, false},
      {"two spaces", {{"Authorization", "Bearer  " + key}}, false},
      {"short key", {{"Authorization", "Bearer " + key.substr(1)}}, false},
      {"long key", {{"Authorization", "Bearer " + key + "a"}}, false},
      {"another scheme", {{"Authorization", "Basic  " + key}}, false},
      {"first header counts", {{"Authorization", "Basic x"}, {"Authorization", "Bearer " + key}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    HttpRequest request;
    request.headers = c.headers;
    auto taken = bearer_device_key(request);
    if (c.accepted) {
      EXPECT_EQ(taken, key);
    } else {
      EXPECT_EQ(taken.error(), Error::make("unauthorized", "Associa prima il dispositivo."));
    }
  }
}

TEST_F(PairingTest, DeviceSummariesListEveryDeviceOldestFirst) {
  const std::string personal = space("Personale");
  for (char c : {'a', 'b'}) {
    const std::string id = sha256_hex(std::string(1, c));
    ASSERT_THAT(pair_device(*ws_, request(invite(), key_of(c), std::string("Telefono ") + c, id)), Succeeds());
    ASSERT_THAT(approve_pairing_request(*ws_, id, nlohmann::json::array({personal})), Succeeds());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // distinct created_at
  }
  ASSERT_THAT(revoke_device(ws_->store(), sha256_hex("b")), Succeeds());
  // The summaries are read through the locked store's connection, so the lock has to live until
  // the read is done.
  auto lock = ws_->store().lock();
  ASSERT_THAT(lock, Succeeds());
  auto summaries = read_device_summaries(lock->connection());
  ASSERT_THAT(summaries, Succeeds());
  ASSERT_EQ(summaries->size(), 2u);
  // last_seen is null, as the device has made no request since pairing. The revoked device stays
  // in the list.
  EXPECT_EQ((*summaries)[0], nlohmann::json({{"id", sha256_hex("a")}, {"last_seen", nullptr}, {"name", "Telefono a"},
                                             {"revoked", false}, {"spaces", {personal}}}));
  EXPECT_EQ((*summaries)[1]["revoked"], true);
}

}  // namespace
}  // namespace tesmora::workspace
