/*
 * Exercises the phone connection actions of a workspace and checks their answers together with
 * what they leave behind: the stored login, queued background tasks and requests seen by a test
 * relay. The actions work only once a room with its settings row exists, so most tests begin with
 * make_room() and keep its id in room_id_. A login then goes in through configure, or directly
 * with put_login(), and invite uses it to register a channel. The Flow tests at the end also play
 * the phone: they pair through the invite link and read the desktop's replies through the relay.
 */
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "pohoda_mobile/pohoda_mobile_fixture.hpp"
#include "support/mock_credential_store.hpp"
#include "workspace/relay/relay.hpp"
#include "workspace/workspace_options.hpp"

namespace tesmora::workspace {
namespace {

using testing::files_in;
using testing::phone;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// 64 hexadecimal characters in mixed case. The key cases below derive their bad values from it:
// cut to 63, lengthened to 65, or with the last character replaced by g.
const std::string kKey = "0123456789abcdefABCDEF0123456789abcdef0123456789ABCDEF0123456789";
// Text for a login that can be loaded but not understood. It shares the code credential_store with
// the next text, so tests have to compare messages to tell the two apart.
const std::string kUnreadable = "The saved phone connection needs to be configured again.";
// Text for a credential store that refuses to load or save.
const std::string kLockedStore =
    "Unlock your operating system credential store and try again. Your password was not saved to a file.";

class PohodaMobile : public testing::PohodaMobileTest {};

// The room is checked before the action name and before the data. That is why unknown actions such
// as inject and the empty one also answer room_required here, and why a login that would otherwise
// be accepted is refused.
TEST_F(PohodaMobile, WithoutTheRoomEveryPathAnswersRoomRequired) {
  const nlohmann::json login{{"owner_token", kKey}, {"url", "https://relay.example.com"}};
  const std::pair<const char*, nlohmann::json> requests[] = {
      {"state", nlohmann::json::object()}, {"configure", login},  {"invite", nlohmann::json::object()},
      {"approve", nlohmann::json::object()}, {"reject", nlohmann::json::object()}, {"allow", nlohmann::json::object()},
      {"remove", nlohmann::json::object()}, {"inject", nlohmann::json::object()}, {"", nlohmann::json::object()},
  };
  // Runs the whole table again for each incomplete state of the room. A failed ASSERT leaves just
  // this lambda, so the test goes on with its next step.
  const auto check_all = [&](const char* why) {
    SCOPED_TRACE(why);
    for (const auto& [action, data] : requests) {
      SCOPED_TRACE(action);
      auto answer = call(action, data);
      ASSERT_THAT(answer, FailsWith("room_required"));
      EXPECT_EQ(answer.error().message, "Create your Pohoda Room first.");
    }
  };
  check_all("no room at all");
  // The space and a room of it are not enough: the room needs its settings row.
  testing::exec(ws_->store(),
                "INSERT INTO spaces VALUES('tavrimeno-sync','Tavrimeno sync');"
                "INSERT INTO rooms VALUES('r1','tavrimeno-sync','tavrimeno-sync','2026-01-01T00:00:00.000Z')");
  check_all("a room without its settings row");
  // A valid configure request was sent in both rounds, so this shows that the refusal comes before
  // anything is saved.
  EXPECT_EQ(saved_login(), std::nullopt);
  EXPECT_EQ(queued_tasks(), 0u);

  // The settings row completes the room, and now the action name is what gets refused.
  testing::exec(ws_->store(), "INSERT INTO tavrimeno_rooms(room_id) VALUES('r1')");
  // Names must match exactly: "state/" fails because of its trailing slash and "Allow" because of
  // its capital letter.
  for (const char* action : {"inject", "", "state/", "Allow"}) {
    SCOPED_TRACE(action);
    auto answer = call(action);
    ASSERT_THAT(answer, FailsWith("invalid_action"));
    EXPECT_EQ(answer.error().message, "Phone connection action unavailable.");
  }
  // Rejecting a request id that does not exist succeeds, so a repeated or late reject is not an
  // error.
  EXPECT_EQ(call_ok("reject", {{"request_id", "nobody"}}), (nlohmann::json{{"rejected", true}}));
}

// Two texts share the code invalid_url. The first is for input that is not a usable address: no
// scheme, a space, a backslash, a control character or a byte that is not valid UTF-8. The second
// is for an address of the wrong kind: another scheme, user information, a query or a fragment.
TEST_F(PohodaMobile, ConfigureChecksTheAddressAndTheKeyAndStoresTheLoginAsTyped) {
  room_id_ = make_room();
  const std::string first = "Use your relay's HTTPS address.";
  const std::string second = "Use HTTPS without embedded credentials, a query or a fragment.";
  const std::string bad_key = "Enter the 64-character connection setup key from your administrator.";
  struct Case {
    std::string url;
    std::string key;
    std::string code;  // empty: saved
    std::string message;
    std::string stored_url;
  };
  const Case cases[] = {
      {"https://relay.example.com", kKey, "", "", "https://relay.example.com"},
      {"https://relay.example.com/base///", kKey, "", "", "https://relay.example.com/base"},
      {"HTTPS://Relay.Example.com:8443/", kKey, "", "", "HTTPS://Relay.Example.com:8443"},
      {"relay", kKey, "invalid_url", first, ""},
      {"", kKey, "invalid_url", first, ""},
      {"https://relay.example.com/a b", kKey, "invalid_url", first, ""},
      {"https://relay.example.com\\x", kKey, "invalid_url", first, ""},
      {"https://relay.example.com/\t", kKey, "invalid_url", first, ""},
      {"https://relay.example.com/\xff", kKey, "invalid_url", first, ""},
      {"https://relay.example.com/?x=1", kKey, "invalid_url", second, ""},
      {"https://relay.example.com?", kKey, "invalid_url", second, ""},
      {"https://relay.example.com/#top", kKey, "invalid_url", second, ""},
      {"https://user@relay.example.com", kKey, "invalid_url", second, ""},
      {"https://:secret@relay.example.com", kKey, "invalid_url", second, ""},
      {"http://relay.example.com", kKey, "invalid_url", second, ""},
      {"ftp://relay.example.com", kKey, "invalid_url", second, ""},
      {"https://relay.example.com", kKey.substr(0, 63), "invalid_key", bad_key, ""},
      {"https://relay.example.com", kKey + "0", "invalid_key", bad_key, ""},
      {"https://relay.example.com", kKey.substr(0, 63) + "g", "invalid_key", bad_key, ""},
      {"https://relay.example.com", "", "invalid_key", bad_key, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " / " + c.key);
    // Gives each case a known earlier value. A refused login must leave it in place and an
    // accepted one must replace it, even though this text is not a readable login.
    put_login("earlier");
    auto answer = call("configure", {{"owner_token", c.key}, {"url", c.url}});
    if (c.code.empty()) {
      ASSERT_THAT(answer, Succeeds());
      EXPECT_EQ(*answer, (nlohmann::json{{"saved", true}}));
      // Compared as text, not as parsed JSON, so the member order (url before owner_token) and the
      // letter case of the key are part of the stored format.
      EXPECT_EQ(saved_login(), R"({"url":")" + c.stored_url + R"(","owner_token":")" + c.key + R"("})");
    } else {
      ASSERT_THAT(answer, FailsWith(c.code));
      EXPECT_EQ(answer.error().message, c.message);
      EXPECT_EQ(saved_login(), "earlier");
    }
  }
  // Members that are missing or not text read as "".
  EXPECT_THAT(call("configure", {{"url", 7}, {"owner_token", kKey}}), FailsWith("invalid_url"));
  // The address is acceptable here, so the missing key is what gets reported.
  EXPECT_THAT(call("configure", {{"url", "https://relay.example.com"}}), FailsWith("invalid_key"));
  // Saving a login creates no channel and starts nothing.
  EXPECT_EQ(queued_tasks(), 0u);
  // Channels are created by invite, so the file that lists them must not exist yet.
  EXPECT_FALSE(std::filesystem::exists(ws_->data_dir() / "relay-channels.json"));
  EXPECT_THAT(relay_.requests("POST"), IsEmpty());
}

// A locked store stops configure and invite with an error, but state still succeeds and carries
// the same text in credential_warning, so the page can be shown.
TEST_F(PohodaMobile, ALockedCredentialStoreIsReportedByConfigureStateAndInvite) {
  room_id_ = make_room();
  credentials_->set_available(false);
  auto configured = call("configure", {{"owner_token", kKey}, {"url", relay_.url()}});
  ASSERT_THAT(configured, FailsWith("credential_store"));
  EXPECT_EQ(configured.error().message, kLockedStore);

  const nlohmann::json state = call_ok("state");
  EXPECT_EQ(state["relay_configured"], false);
  // With no login to read, state falls back to the default address instead of the one just sent to
  // configure.
  EXPECT_EQ(state["relay_url"], "https://relay.tesmora.cz");
  EXPECT_EQ(state["credential_warning"], kLockedStore);

  auto invited = call("invite");
  ASSERT_THAT(invited, FailsWith("credential_store"));
  EXPECT_EQ(invited.error().message, kLockedStore);
  // The store is opened again before looking, so that an empty result means nothing was saved and
  // not that nothing could be read.
  credentials_->set_available(true);
  EXPECT_EQ(saved_login(), std::nullopt);
}

// Counts the calls to save, which the stored value alone cannot show: a refused login must not
// even be offered to the store.
TEST_F(PohodaMobile, RefusedLoginsNeverReachTheCredentialStore) {
  using ::testing::_;
  using ::testing::HasSubstr;
  // The mock forwards load and save to this memory store, so the workspace can keep its other
  // secrets as usual while the calls are watched.
  auto memory = std::make_shared<tesmora::testing::MemoryCredentialStore>();
  auto mock = std::make_shared<::testing::NiceMock<tesmora::testing::MockCredentialStore>>();
  ON_CALL(*mock, load(_, _)).WillByDefault([memory](std::string_view service, std::string_view account) {
    return memory->load(service, account);
  });
  ON_CALL(*mock, save(_, _, _))
      .WillByDefault([memory](std::string_view service, std::string_view account, std::string_view value) {
        return memory->save(service, account, value);
      });
  WorkspaceOptions options;
  options.credentials = mock;
  // Drops background tasks, so nothing runs beside the calls being counted.
  options.launcher = [](BackgroundTask) {};
  auto ws = Workspace::open(dir_ / "mocked", std::move(options));
  ASSERT_THAT(ws, Succeeds());
  // Builds the request by hand because this test uses its own workspace with the mocked store, not
  // the one from the fixture.
  const auto configure = [&](nlohmann::json data) {
    return handle_pohoda_mobile_request(*ws, {"pohoda/mobile/configure", {}, std::move(data), false, "personal"});
  };
  const nlohmann::json good{{"owner_token", kKey}, {"url", "https://relay.example.com"}};

  // Covers everything up to the verification below: the refusals for a missing room, a bad address
  // and a bad key, and also the creation of the room in between.
  EXPECT_CALL(*mock, save(_, _, _)).Times(0);
  EXPECT_THAT(configure(good), FailsWith("room_required"));
  ASSERT_THAT(create_sync_room(**ws), Succeeds());
  EXPECT_THAT(configure({{"owner_token", kKey}, {"url", "http://relay.example.com"}}), FailsWith("invalid_url"));
  EXPECT_THAT(configure({{"owner_token", "k"}, {"url", "https://relay.example.com"}}), FailsWith("invalid_key"));
  ::testing::Mock::VerifyAndClearExpectations(mock.get());

  // Clearing the expectations kept the forwarding set with ON_CALL. This expectation replaces it
  // for one save: the call must come exactly once, for an entry whose name contains the given
  // text, and it fails without reaching the memory store.
  EXPECT_CALL(*mock, save(_, HasSubstr(":phone-relay-v1"), _))
      .WillOnce([](auto, auto, auto) -> Result<void> { return fail(platform::credential_store_error()); });
  auto refused = configure(good);
  ASSERT_THAT(refused, FailsWith("credential_store"));
  EXPECT_EQ(refused.error().message, kLockedStore);
  // Looks into the memory store directly, past the mock, under the entry name the workspace
  // derives for the login.
  EXPECT_EQ(memory->peek(platform::kConnectionSecretsService, (*ws)->secrets()->connection_secret_entry(testing::kLoginEntry)),
            std::nullopt);
}

// The whole answer is compared, so a member that is added, renamed or dropped fails here. Having
// no login at all is a normal state and gives no warning.
TEST_F(PohodaMobile, StateWithoutALoginShowsTheDefaultRelay) {
  room_id_ = make_room();
  EXPECT_EQ(call_ok("state"), (nlohmann::json{{"connected", false},
                                              {"credential_warning", ""},
                                              {"devices", nlohmann::json::array()},
                                              {"pending", nlohmann::json::array()},
                                              {"policy", "off"},
                                              {"relay_configured", false},
                                              {"relay_message", ""},
                                              {"relay_url", "https://relay.tesmora.cz"},
                                              {"running", false}}));
  // A login that was never entered has its own code, different from the credential_store error for
  // one that cannot be read.
  auto invited = call("invite");
  ASSERT_THAT(invited, FailsWith("phone_setup_required"));
  EXPECT_EQ(invited.error().message, "Configure the phone connection first.");
  EXPECT_EQ(queued_tasks(), 0u);
}

// The stored texts fail in four ways: not JSON, no key, a key that is a number, and an array in
// place of an object. State treats them as if no login were configured but adds the warning, while
// invite stops with the same text.
TEST_F(PohodaMobile, AnUnreadableSavedLoginIsAWarningInStateAndTheErrorOfInvite) {
  room_id_ = make_room();
  for (const char* stored : {"not json", R"({"url":"https://relay.example.com"})",
                             R"({"url":"https://relay.example.com","owner_token":7})", "[]"}) {
    SCOPED_TRACE(stored);
    put_login(stored);
    const nlohmann::json state = call_ok("state");
    EXPECT_EQ(state["relay_configured"], false);
    EXPECT_EQ(state["relay_url"], "https://relay.tesmora.cz");
    EXPECT_EQ(state["credential_warning"], kUnreadable);
    auto invited = call("invite");
    ASSERT_THAT(invited, FailsWith("credential_store"));
    EXPECT_EQ(invited.error().message, kUnreadable);
  }
  // Invite gave up before contacting the relay.
  EXPECT_THAT(relay_.requests("POST"), IsEmpty());
}

// The loop is started by the first state request after a restart if saved channels exist.
// Configuring a login alone does not start it.
TEST_F(PohodaMobile, StateStartsTheRelayLoopOnceWhenChannelsExist) {
  configure();  // a channel, saved by an earlier run
  // The workspace has to be released and its tasks finished before the same folder is opened
  // again, otherwise two instances would work on the same files.
  ws_.reset();
  join_tasks();
  ws_ = open_workspace(dir_ / "ws");
  room_id_ = make_room();
  // Replaces the login with one whose address differs from the test relay, so the address in state
  // must come from the credential store.
  put_login(R"({"url":"https://relay.example.com/x","owner_token":")" + kKey + R"("})");

  const nlohmann::json state = call_ok("state");
  EXPECT_EQ(queued_tasks(), 1u);
  // Reported as running while the task is still in the queue, which is also what keeps the second
  // state request from queueing another.
  EXPECT_EQ(state["running"], true);
  EXPECT_EQ(state["relay_configured"], true);
  EXPECT_EQ(state["relay_url"], "https://relay.example.com/x");
  EXPECT_EQ(state["credential_warning"], "");
  call_ok("state");
  EXPECT_EQ(queued_tasks(), 1u);
}

// Each row tests one rule of the list. A revoked device and a laptop are left out, a device
// without a kind is kept, and being outside the room does not hide a phone but sets in_room to
// false. Of the pending requests, just the one of kind phone remains.
TEST_F(PohodaMobile, StateListsOnlyCurrentPhonesAndPhoneRequests) {
  room_id_ = make_room();
  pair("in-room", R"(["personal","tavrimeno-sync"])", "phone", false, "2026-01-01T00:00:01.000Z");
  pair("outside", R"(["personal"])", "phone", false, "2026-01-01T00:00:02.000Z");
  pair("no-activity", R"([])", std::nullopt, false, "2026-01-01T00:00:03.000Z");
  pair("revoked", R"(["tavrimeno-sync"])", "phone", true, "2026-01-01T00:00:04.000Z");
  pair("laptop", R"(["tavrimeno-sync"])", "laptop", false, "2026-01-01T00:00:05.000Z");
  // Gives one phone a last_seen value; the other two listed phones must show null.
  testing::exec(ws_->store(), "UPDATE device_activity SET last_seen='2026-02-02T00:00:00.000Z' WHERE device_id='outside'");
  add_pending("p-phone", "phone", "k1");
  add_pending("p-laptop", "laptop", "k2");
  add_pending("p-server", "server", "k3");

  const nlohmann::json state = call_ok("state");
  // The order is part of the check: the latest pairing comes first, so the phone paired at second
  // 3 stands before those of seconds 2 and 1.
  EXPECT_EQ(state["devices"],
            (nlohmann::json{{{"id", "no-activity"}, {"in_room", false}, {"last_seen", nullptr}, {"name", "Phone no-activity"}},
                            {{"id", "outside"}, {"in_room", false}, {"last_seen", "2026-02-02T00:00:00.000Z"},
                             {"name", "Phone outside"}},
                  {{"id", "in-room"}, {"in_room", true}, {"last_seen", nullptr}, {"name", "Phone in-room"}}}));
  ASSERT_THAT(state["pending"], SizeIs(1));
  const nlohmann::json& pending = state["pending"][0];
  EXPECT_EQ(pending["id"], "p-phone");
  EXPECT_EQ(pending["kind"], "phone");
  EXPECT_EQ(pending["name"], "Pending p-phone");
  // The code is the first six hexadecimal digits of the SHA-256 of the device key, here of "k1".
  EXPECT_EQ(pending["verification"], sha256_hex("k1").substr(0, 6));
  EXPECT_TRUE(pending["expires_at"].is_number_unsigned());
}

// Every file below `folder` that contains `text`.
std::vector<std::filesystem::path> files_containing(const std::filesystem::path& folder, const std::string& text) {
  std::vector<std::filesystem::path> found;
  for (const auto& path : files_in(folder)) {
    // The listing may contain folders, which cannot be read as files.
    if (!std::filesystem::is_regular_file(path)) continue;
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    // An empty file inserts nothing and sets the fail bit of the stream. The text is then empty
    // and the file does not match.
    bytes << in.rdbuf();
    if (bytes.str().find(text) != std::string::npos) found.push_back(path);
  }
  return found;
}

// Adds the phone's side of the conversation. desk() acts as the desktop user, while send() and
// exchange() act as the phone through the relay, using the invite link and the relay's own
// certificate file.
class PohodaMobileFlow : public testing::PohodaMobileTest {
 protected:
  // Posts one request and returns the id under which its reply can be fetched. The key stays empty
  // until the phone has a device key to show.
  std::string send(const std::string& link, const std::string& path, const nlohmann::json& data, const std::string& key = "") {
    nlohmann::json input = {{"op", "send"}, {"link", link}, {"ca", relay_.ca_file().string()}, {"path", path}, {"key", key}};
    // Null means a request without a data member, as used by sync.
    if (!data.is_null()) input["data"] = data;
    const nlohmann::json sent = phone(input);
    EXPECT_EQ(sent["status"], 201);
    return sent["id"];
  }
  // The relayed request's answer {"ok", "result"} from the desktop.
  nlohmann::json exchange(const std::string& link, const std::string& path, const nlohmann::json& data, const std::string& key = "") {
    const std::string id = send(link, path, data, key);
    // Waits up to ten seconds for the reply, since the desktop answers from a background task. A
    // result with the member "missing" means that no reply came in that time.
    const nlohmann::json got = phone({{"op", "receive"}, {"link", link}, {"ca", relay_.ca_file().string()}, {"id", id},
                                      {"wait_ms", 10'000}});
    EXPECT_FALSE(got.contains("missing")) << got.dump();
    answers_.push_back(got["reply"]);
    return got["reply"];
  }
  // Like call_ok(), but also keeps the answer for the search for the setup key at the end of the
  // pairing test.
  nlohmann::json desk(std::string_view action, nlohmann::json data = nlohmann::json::object()) {
    nlohmann::json answer = call_ok(action, std::move(data));
    answers_.push_back(answer);
    return answer;
  }
  // The ids of the spaces in the phone's snapshot.
  nlohmann::json snapshot_spaces(const std::string& link, const std::string& key) {
    const nlohmann::json reply = exchange(link, "sync", nullptr, key);
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    nlohmann::json ids = nlohmann::json::array();
    for (const auto& space : reply["result"]["spaces"]) ids.push_back(space["id"]);
    return ids;
  }

  // The answers gathered by exchange() and desk(), in the order they arrived.
  std::vector<nlohmann::json> answers_;
};

// Follows one phone through its whole life: invite, pair, approve, poll, sync, remove and allow.
// The steps build on each other, and the request id from pairing serves as the device id after
// approval.
TEST_F(PohodaMobileFlow, APhoneInvitedByQrCodeIsApprovedIntoTheRoomOnlyAndCanBeTakenOutAndBack) {
  room_id_ = make_room();
  // The phone's requests are answered by the desktop's relay loop, so background tasks have to run
  // in this test instead of staying in the queue.
  run_tasks();
  // The added slash must be gone again in relay_url further down.
  desk("configure", {{"owner_token", kKey}, {"url", relay_.url() + "/"}});
  const nlohmann::json invite = desk("invite");
  ASSERT_TRUE(invite["url"].is_string());
  EXPECT_TRUE(invite["expires_at"].is_number_unsigned());
  EXPECT_TRUE(invite["qr_svg"].get<std::string>().starts_with("<svg"));
  const std::string link = invite["url"];
  // The relay saw the setup key as the bearer of the channel registration.
  const auto registrations = relay_.requests("POST", "/v1/channels");
  // One invite makes one registration, and configure made none.
  ASSERT_THAT(registrations, SizeIs(1));
  EXPECT_EQ(registrations[0]["headers"]["authorization"], "Bearer " + kKey);

  // Chosen by the phone and sent with the pairing request. From then on it identifies the phone in
  // poll and sync.
  const std::string device_key(64, 'c');
  // Takes the link apart to get the invite value that the pairing request has to repeat.
  const nlohmann::json link_object = phone({{"op", "link"}, {"link", link}});
  const nlohmann::json paired =
      exchange(link, "pair", {{"device_key", device_key}, {"invite", link_object["invite"]}, {"name", "Pixel"}});
  ASSERT_EQ(paired["result"]["status"], "pending") << paired.dump();
  const std::string request_id = paired["result"]["request_id"];

  const nlohmann::json waiting = desk("state");
  ASSERT_THAT(waiting["pending"], SizeIs(1));
  EXPECT_EQ(waiting["pending"][0]["id"], request_id);
  EXPECT_EQ(waiting["pending"][0]["name"], "Pixel");
  EXPECT_EQ(waiting["pending"][0]["verification"], sha256_hex(device_key).substr(0, 6));
  EXPECT_EQ(waiting["relay_configured"], true);
  EXPECT_EQ(waiting["relay_url"], relay_.url());
  EXPECT_EQ(waiting["running"], true);

  EXPECT_EQ(desk("approve", {{"request_id", request_id}}), (nlohmann::json{{"approved", true}}));
  // Approving a phone also sets the room's policy to "all"; before that it is "off".
  EXPECT_EQ(policy(), "all");
  const nlohmann::json polled = exchange(link, "poll", {{"request_id", request_id}}, device_key);
  ASSERT_EQ(polled["result"]["status"], "approved") << polled.dump();
  // The phone gets the room's space and no other, although the workspace has more than this one to
  // offer.
  EXPECT_EQ(polled["result"]["device"]["spaces"], nlohmann::json::array({"tavrimeno-sync"}));
  EXPECT_EQ(snapshot_spaces(link, device_key), nlohmann::json::array({"tavrimeno-sync"}));
  const nlohmann::json approved = desk("state");
  EXPECT_THAT(approved["pending"], IsEmpty());
  ASSERT_THAT(approved["devices"], SizeIs(1));
  EXPECT_EQ(approved["devices"][0]["id"], request_id);
  EXPECT_EQ(approved["devices"][0]["in_room"], true);

  // Remove takes the room's space from the phone but does not revoke the device. Its next sync
  // still succeeds with an empty list, it stays listed with in_room false, and the policy is
  // unchanged.
  EXPECT_EQ(desk("remove", {{"device_id", request_id}}), (nlohmann::json{{"saved", true}}));
  EXPECT_EQ(snapshot_spaces(link, device_key), nlohmann::json::array());
  EXPECT_EQ(desk("state")["devices"][0]["in_room"], false);
  EXPECT_EQ(policy(), "all");

  // Allow gives the space back and sets the policy in the same request, so the phone does not have
  // to pair again.
  EXPECT_EQ(desk("allow", {{"device_id", request_id}, {"policy", "errors"}}), (nlohmann::json{{"saved", true}}));
  EXPECT_EQ(snapshot_spaces(link, device_key), nlohmann::json::array({"tavrimeno-sync"}));
  EXPECT_EQ(desk("state")["policy"], "errors");

  // The setup key went to the credential store and the relay only.
  for (const auto& answer : answers_) EXPECT_EQ(answer.dump().find(kKey), std::string::npos) << answer.dump();
  EXPECT_THAT(files_containing(ws_->data_dir(), kKey), IsEmpty());
}

// Invites do not reuse a channel, so the list grows by one each time until it holds
// kMaxRelayChannels.
TEST_F(PohodaMobileFlow, EachInviteRegistersANewChannelUpToTheRelayLimit) {
  room_id_ = make_room();
  desk("configure", {{"owner_token", kKey}, {"url", relay_.url()}});
  for (std::size_t i = 0; i < kMaxRelayChannels; ++i) desk("invite");
  EXPECT_THAT(read_relay_channels(*ws_).value(), SizeIs(kMaxRelayChannels));
  auto eleventh = call("invite");
  ASSERT_THAT(eleventh, FailsWith("channel_limit"));
  EXPECT_EQ(eleventh.error().message, "Sono gi\u00e0 configurati dieci collegamenti.");
  // The refused invite sent nothing: the limit is checked before a channel is registered at the
  // relay.
  EXPECT_THAT(relay_.requests("POST", "/v1/channels"), SizeIs(kMaxRelayChannels));
}

}  // namespace
}  // namespace tesmora::workspace
