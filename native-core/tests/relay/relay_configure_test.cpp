/*
 * Checks how a phone connection through a relay is set up, from the address typed in to the saved
 * channel and the link shown as a QR code. Most tests run configure_checked against a fake relay
 * that logs requests and can be told to stall, drop or refuse, then compare the answer, that log
 * and relay-channels.json. A refusal that can be decided locally must leave no new request in the
 * log. A failed attempt must not change the saved list. The last test follows the invitation in
 * the link into device pairing.
 */
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "core/base64.hpp"
#include "core/sha256.hpp"
#include "platform/connection_secrets.hpp"
#include "relay/relay_fixture.hpp"
#include "support/programs.hpp"
#include "workspace/devices/device_server.hpp"
#include "workspace/devices/device_server_state.hpp"
#include "workspace/devices/pairing.hpp"
#include "workspace/relay/relay.hpp"
#include "workspace/relay/relay_channel.hpp"
#include "workspace/relay/relay_state.hpp"

namespace tesmora::workspace {
namespace {

using tesmora::testing::read_file;
using tesmora::testing::write_file;
using testing::phone;
using testing::RelayTest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

// For text that does not parse as an absolute URL with a host, and for text with blanks, control
// characters or backslashes.
const Error kNotHttps = Error::make("invalid_url", "Usa un indirizzo HTTPS per il relay.");
// For text that does parse as a URL but has another scheme, or carries credentials, a query or a
// fragment.
const Error kNotPlain = Error::make("invalid_url", "Usa un indirizzo HTTPS senza credenziali, query o frammenti.");

// Only slashes at the end are removed. Upper case, the port and percent escapes come back as
// typed, so the result is not a normalised URL.
TEST(RelayAddress, KeepsTheTextAsEnteredAndRefusesWhatIsNotPlainHttps) {
  struct Case {
    std::string text;
    Result<std::string> expected;
  };
  // A bare ? or # is refused although nothing follows it: the delimiter counts, not its content.
  // Blanks at either end are refused, not trimmed.
  const std::vector<Case> cases = {
      {"https://relay.example", "https://relay.example"},
      {"https://relay.example///", "https://relay.example"},
      {"https://relay.example/base/path/", "https://relay.example/base/path"},
      {"HTTPS://Relay.Example:8443", "HTTPS://Relay.Example:8443"},
      {"https://relay.example/%7Efolder", "https://relay.example/%7Efolder"},
      {"http://relay.example", fail(kNotPlain)},
      {"https://user@relay.example", fail(kNotPlain)},
      {"https://:secret@relay.example", fail(kNotPlain)},
      {"https://relay.example/?", fail(kNotPlain)},
      {"https://relay.example?a=1", fail(kNotPlain)},
      {"https://relay.example#", fail(kNotPlain)},
      {"https://relay.example/#x", fail(kNotPlain)},
      {"mailto:relay@example.com", fail(kNotPlain)},
      {"ftp://relay.example", fail(kNotPlain)},
      {"", fail(kNotHttps)},
      {"/", fail(kNotHttps)},
      {"relay.example", fail(kNotHttps)},
      {"https://", fail(kNotHttps)},
      {"https://relay example", fail(kNotHttps)},
      {" https://relay.example", fail(kNotHttps)},
      {"https://relay.example\t", fail(kNotHttps)},
      {"https://re\tlay.example", fail(kNotHttps)},
      {"https:\\\\relay.example", fail(kNotHttps)},
      {"https://relay.example\x7f", fail(kNotHttps)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(check_relay_address(c.text), c.expected);
  }
}

// Every file below `folder`, as (path, bytes).
std::vector<std::pair<std::filesystem::path, std::string>> files_below(const std::filesystem::path& folder) {
  std::vector<std::pair<std::filesystem::path, std::string>> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) out.emplace_back(entry.path(), read_file(entry.path()));
  }
  return out;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. If the payload
// does not decode, the fallback text parses to a JSON null, so the caller's comparison fails
// instead of the parser throwing.
nlohmann::json decode_link(const std::string& link) {
  const std::string prefix = "tesmora://pair#";
  EXPECT_EQ(link.substr(0, prefix.size()), prefix);
  auto text = base64url_decode(link.substr(prefix.size()));
  EXPECT_TRUE(text.has_value());
  return nlohmann::json::parse(text.value_or("null"));
}

// The text of the QR code in `svg`, read back by zbarimg.
std::string read_qr(const std::filesystem::path& folder, const std::string& svg) {
  // zbarimg reads bitmaps, so the SVG is first drawn to a PNG. The option --raw leaves out the
  // symbol type before the text, and the line break the program adds is stripped below, so the
  // result can be compared with the link as it stands.
  write_file(folder / "qr.svg", svg);
  auto drawn = tesmora::testing::run_program(
      "rsvg-convert", {"-o", (folder / "qr.png").string(), (folder / "qr.svg").string()});
  EXPECT_EQ(drawn.status, 0) << "rsvg-convert (librsvg2-bin)";
  auto read = tesmora::testing::run_program("zbarimg", {"--raw", "-q", (folder / "qr.png").string()});
  EXPECT_EQ(read.status, 0) << "zbarimg (zbar-tools)";
  while (!read.output.empty() && read.output.back() == '\n') read.output.pop_back();
  return read.output;
}

// Follows one successful configuration through all its outputs: the saved channel, the request to
// the relay, the link with its QR code, and the status.
TEST_F(RelayTest, ConfigureRegistersDigestsAndHandsTheKeysCrossedToThePhone) {
  // 6 + 58 = 64 characters. The upper-case digits show that they are accepted and reach the
  // Authorization header unchanged.
  const std::string owner = "ABCDEF" + std::string(58, '0');
  const std::uint64_t before = ws_->devices().now();
  // The two extra slashes must be gone from the saved URL, or the request path checked below would
  // not be /v1/channels.
  auto answer = configure_checked(relay_.url() + "//", owner);
  const std::uint64_t after = ws_->devices().now();
  ASSERT_THAT(answer, Succeeds());

  auto channels = read_relay_channels(*ws_);
  ASSERT_THAT(channels, Succeeds());
  ASSERT_THAT(*channels, SizeIs(1));
  const Channel& channel = channels->front();
  EXPECT_EQ(channel.url, relay_.url());
  for (const auto* value : {&channel.channel, &channel.desktop_token, &channel.phone_token, &channel.send_key,
                            &channel.receive_key})
    EXPECT_THAT(*value, ::testing::MatchesRegex("[0-9a-f]{64}"));

  // The registration: digests of the two token texts and the id, nothing more.
  const auto registered = relay_.requests("POST", "/v1/channels");
  ASSERT_THAT(registered, SizeIs(1));
  EXPECT_EQ(registered[0]["path"], "/v1/channels");
  EXPECT_EQ(registered[0]["headers"]["authorization"], "Bearer " + owner);
  EXPECT_EQ(registered[0]["headers"]["content-type"], "application/json");
  // The body is compared as text. nlohmann::json writes object keys in sorted order without
  // spaces, so the request has to have that same compact form.
  EXPECT_EQ(registered[0]["body"], nlohmann::json({{"desktop_hash", sha256_hex(channel.desktop_token)},
                                                   {"id", channel.channel},
                                                   {"phone_hash", sha256_hex(channel.phone_token)}})
                                       .dump());

  // The link and its QR code.
  const std::string link = (*answer)["url"];
  const nlohmann::json object = decode_link(link);
  // The keys are crossed because each side sends with what the other receives with: the phone's
  // receive_key is the desktop's send_key and the other way round. The invite is compared with
  // itself here, since its value is not known beforehand; its form is checked on its own below.
  EXPECT_EQ(object, nlohmann::json({{"channel", channel.channel},
                                    {"expires", (*answer)["expires_at"]},
                                    {"invite", object["invite"]},
                                    {"receive_key", channel.send_key},
                                    {"relay", channel.url},
                                    {"send_key", channel.receive_key},
                                    {"token", channel.phone_token},
                                    {"v", 1}}));
  EXPECT_THAT(object["invite"].get<std::string>(), ::testing::MatchesRegex("[0-9a-f]{64}"));
  EXPECT_EQ(phone({{"op", "link"}, {"link", link}}), object) << "the phone reads the same link";
  EXPECT_EQ(read_qr(dir_.path(), (*answer)["qr_svg"]), link);
  // The expiry lies kPairingSeconds after a moment between the two clock readings, so both bounds
  // are needed to allow for the clock moving on during the call.
  EXPECT_GE((*answer)["expires_at"].get<std::uint64_t>(), before + kPairingSeconds);
  EXPECT_LE((*answer)["expires_at"].get<std::uint64_t>(), after + kPairingSeconds);

  // The secrets appear nowhere but in the link: not in the answer's other
  // members, the status or any plain file of the workspace.
  nlohmann::json rest = *answer;
  // These two members carry the link and so the secrets on purpose. Everything else in the answer
  // has to be free of them.
  rest.erase("url");
  rest.erase("qr_svg");
  auto status = relay_status(*ws_);
  ASSERT_THAT(status, Succeeds());
  EXPECT_EQ(*status, nlohmann::json({{"channels", {{{"id", channel.channel}, {"url", relay_.url()}}}},
                                     {"connected", false},
                                     {"message", ""},
                                     {"running", true}}));
  const auto files = files_below(ws_->data_dir());
  // The channel id is not in this list: it identifies the channel, and the status shows it openly.
  for (const auto* secret : {&channel.desktop_token, &channel.phone_token, &channel.send_key, &channel.receive_key}) {
    EXPECT_THAT(rest.dump(), Not(HasSubstr(*secret)));
    EXPECT_THAT(status->dump(), Not(HasSubstr(*secret)));
    for (const auto& [path, bytes] : files) EXPECT_THAT(bytes, Not(HasSubstr(*secret))) << path;
  }
  EXPECT_EQ(queued_tasks(), 1u) << "the loop was started once";
}

// A null plan leaves the relay's normal answer in place and a null code means success. The field
// sent tells whether the registration may reach the relay at all: an owner token that is not 64
// hex digits is refused before that.
TEST_F(RelayTest, RelayAnswersAndOwnerTokensDecideTheOutcome) {
  struct Case {
    const char* why;
    nlohmann::json plan;  // for the registration
    std::string owner;
    const char* code;
    bool sent;
  };
  const std::vector<Case> cases = {
      {"201", nullptr, std::string(64, 'f'), nullptr, true},
      {"301", {{"status", 301}}, std::string(64, 'f'), "relay_rejected", true},
      {"302 not followed", {{"redirect", relay_.url() + "/v1/channels"}}, std::string(64, 'f'), "relay_rejected", true},
      {"500", {{"status", 500}}, std::string(64, 'f'), "relay_rejected", true},
      {"no answer in time", {{"stall", 3}}, std::string(64, 'f'), "network_error", true},
      {"connection dropped", {{"drop", true}}, std::string(64, 'f'), "network_error", true},
      {"63 characters", nullptr, std::string(63, 'f'), "invalid_key", false},
      {"65 characters", nullptr, std::string(65, 'f'), "invalid_key", false},
      {"a g", nullptr, std::string(63, 'f') + "g", "invalid_key", false},
  };
  // A running total, because the relay's log is not cleared between cases. A case that sends adds
  // exactly one; a refused token must leave the total as it was.
  std::size_t registrations = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Without this a plan from an earlier case could still decide the answer to this one.
    relay_.clear_plans();
    if (!c.plan.is_null()) {
      nlohmann::json plan = c.plan;
      plan["step"] = "register";
      relay_.plan(plan);
    }
    auto answer = configure_checked(relay_.url(), c.owner);
    if (c.code == nullptr) {
      EXPECT_THAT(answer, Succeeds());
    } else {
      EXPECT_THAT(answer, FailsWith(c.code));
    }
    if (c.sent) ++registrations;
    EXPECT_THAT(relay_.requests("POST", "/v1/channels"), SizeIs(registrations));
  }
  // 64 digits and one more make 65, so this token is refused for its length alone. The calls from
  // here on check the message texts, which the table leaves out.
  EXPECT_EQ(configure_checked(relay_.url(), std::string(64, 'f') + "0").error().message,
            "Inserisci la chiave di configurazione del relay.");
  // A count of 1 spends the plan on a single registration, so the plan set up next is the one that
  // meets the next call.
  relay_.plan({{"step", "register"}, {"stall", 3}, {"count", 1}});
  EXPECT_EQ(configure_checked(relay_.url()).error().message,
            "Relay non raggiungibile. Controlla l\u2019indirizzo e riprova.");
  relay_.plan({{"step", "register"}, {"status", 302}, {"count", 1}});
  EXPECT_EQ(configure_checked(relay_.url()).error().message,
            "Il relay non ha accettato la configurazione. Verifica la chiave e lo spazio disponibile.");
  EXPECT_THAT(*read_relay_channels(*ws_), SizeIs(1)) << "only the 201 was saved";
}

TEST_F(RelayTest, TenChannelsAreTheMost) {
  for (int i = 0; i < 9; ++i) configure();
  EXPECT_THAT(configure_checked(relay_.url()), Succeeds()) << "the tenth";
  // Taken after the tenth channel, so the comparison below shows that the limit is checked before
  // the relay is contacted. Otherwise the relay would register a channel that is then not saved.
  const auto sent = relay_.requests("POST", "/v1/channels").size();
  EXPECT_EQ(configure_checked(relay_.url()).error(),
            Error::make("channel_limit", "Sono gi\u00e0 configurati dieci collegamenti."));
  EXPECT_EQ(relay_.requests("POST", "/v1/channels").size(), sent) << "no request for the eleventh";
  EXPECT_THAT(*read_relay_channels(*ws_), SizeIs(10));
}

TEST_F(RelayTest, ASecondConfigurationDuringAStalledOneIsBusyAtOnce) {
  // Holds the first configuration open long enough for a second one to run into it.
  relay_.plan({{"step", "register"}, {"stall", 1}, {"count", 1}});
  std::atomic<bool> started{false};
  auto first = std::async(std::launch::async, [&] {
    started = true;
    return configure_checked(relay_.url());
  });
  while (relay_.requests("POST", "/v1/channels").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(configure_checked(relay_.url()).error(),
            Error::make("relay_busy", "Another window is creating a phone connection. Try again shortly."));
  // Well below the stall of one second, so the second call was turned away at once instead of
  // waiting for the first to finish.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
  EXPECT_THAT(first.get(), Succeeds());
  EXPECT_THAT(configure_checked(relay_.url()), Succeeds()) << "free again";
}

TEST_F(RelayTest, ALinkedLockFileIsRefusedAndItsTargetUntouched) {
  const auto target = dir_ / "elsewhere.txt";
  write_file(target, "keep");
  // Takes the place of the lock file before the first configuration. Following the link would
  // open, and perhaps change, a file outside the workspace's control.
  std::filesystem::create_symlink(target, ws_->data_dir() / "relay-configuration.lock");
  EXPECT_EQ(configure_checked(relay_.url()).error(),
            Error::make("relay_busy", "The phone connection lock needs review."));
  EXPECT_EQ(read_file(target), "keep");
  // The link now points to nothing. An open that follows links and creates missing files would
  // make the target, so its absence is checked afterwards.
  std::filesystem::remove(target);
  EXPECT_EQ(configure_checked(relay_.url()).error().code, "relay_busy") << "a dangling link is not created";
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_THAT(relay_.log(), IsEmpty());
}

TEST_F(RelayTest, AnUnreadableListStopsBeforeAnyRequestAndStaysAsItWas) {
  const auto list = ws_->data_dir() / "relay-channels.json";
  // In order: cut-off JSON, an object that is no list, a record with missing members, the array
  // form with five values where six are needed, a repeated member name, and a sealed list whose
  // ciphertext does not open.
  const std::vector<std::string> damaged = {
      "{", "{}", R"([{"url":"u"}])", R"([["a","b","c","d","e"]])", R"([{"url":"a","url":"b","channel":"c",
      "desktop_token":"d","phone_token":"e","send_key":"f","receive_key":"g"}])",
      R"({"version":1,"nonce":[0,0,0,0,0,0,0,0,0,0,0,0],"ciphertext":[1,2,3]})"};
  for (const auto& text : damaged) {
    SCOPED_TRACE(text);
    write_file(list, text);
    EXPECT_EQ(configure_checked(relay_.url()).error(), invalid_data());
    // Reading the status and starting the loop refuse the list too, so damage is not mistaken for
    // having no channels.
    EXPECT_EQ(relay_status(*ws_).error(), invalid_data());
    EXPECT_EQ(ensure_relay_running(ws_).error(), invalid_data());
    EXPECT_EQ(read_file(list), text);
  }
  // A list that cannot be examined is no empty list: it is never replaced.
  std::filesystem::remove(list);
  // A directory under the list's name makes the read itself fail, which is reported as an I/O
  // error and not as damaged data.
  std::filesystem::create_directory(list);
  EXPECT_EQ(configure_checked(relay_.url()).error(), io_error());
  EXPECT_THAT(relay_.log(), IsEmpty());
}

TEST_F(RelayTest, APlainListIsReadAndSavedSealedWithTheNewChannel) {
  // Every field has its own digit, so two fields swapped while reading the positional form would
  // show up in the comparison.
  const Channel old{.url = "https://old.example",
                    .channel = std::string(64, '1'),
                    .desktop_token = std::string(64, '2'),
                    .phone_token = std::string(64, '3'),
                    .send_key = std::string(64, '4'),
                    .receive_key = std::string(64, '5')};
  const auto list = ws_->data_dir() / "relay-channels.json";
  // The array form of a record, and members of other names, are read too.
  write_file(list, R"([["https://old.example",")" + old.channel + R"(",")" + old.desktop_token + R"(",")" +
                       old.phone_token + R"(",")" + old.send_key + R"(",")" + old.receive_key + R"("]])");
  EXPECT_THAT(read_relay_channels(*ws_), ::testing::Optional(ElementsAre(old)));
  ASSERT_THAT(configure_checked(relay_.url()), Succeeds());
  const std::string saved = read_file(list);
  // Saving replaces the plain list with the sealed form: the nonce is visible and the old key's
  // text is gone, so the channels read earlier are protected along with the new one.
  EXPECT_THAT(saved, HasSubstr(R"("nonce":[)"));
  EXPECT_THAT(saved, Not(HasSubstr(old.send_key)));
  auto channels = read_relay_channels(*ws_);
  ASSERT_THAT(channels, Succeeds());
  ASSERT_THAT(*channels, SizeIs(2));
  // The existing channel keeps its place and its content; the new one is added after it.
  EXPECT_EQ(channels->front(), old);
  EXPECT_EQ(channels->back().url, relay_.url());

  // A locked credential store, then a lost key: the list does not open and
  // is kept as it is.
  credentials_->set_available(false);
  // An unavailable credential store has its own error, since the list may open again later. Both
  // reading and configuring stop there.
  EXPECT_THAT(read_relay_channels(*ws_), FailsWith("credential_store"));
  EXPECT_THAT(configure_checked(relay_.url()), FailsWith("credential_store"));
  credentials_->set_available(true);
  // With its key gone the sealed list can no longer be opened. Configuring must fail instead of
  // starting over with a new key, because saving would then overwrite the old channels.
  ASSERT_THAT(credentials_->remove(platform::kConnectionSecretsService,
                                   ws_->secrets()->connection_secret_entry("relay-channels-key-v1")),
              Succeeds());
  EXPECT_EQ(read_relay_channels(*ws_).error(), invalid_data());
  EXPECT_EQ(configure_checked(relay_.url()).error(), invalid_data());
  EXPECT_EQ(read_file(list), saved);
}

TEST_F(RelayTest, WithoutAListTheStatusIsEmptyAndNothingStarts) {
  // Read before ensure_relay_running is called. A missing list is a normal state here, unlike an
  // unreadable one: both calls succeed, no task is queued and no empty list file is written.
  auto status = relay_status(*ws_);
  ASSERT_THAT(ensure_relay_running(ws_), Succeeds());
  EXPECT_EQ(*status, nlohmann::json({{"channels", nlohmann::json::array()}, {"connected", false}, {"message", ""}, {"running", false}}));
  EXPECT_EQ(queued_tasks(), 0u);
  EXPECT_FALSE(std::filesystem::exists(ws_->data_dir() / "relay-channels.json"));
}

TEST_F(RelayTest, ALaterConfigurationOrInviteVoidsTheInvitation) {
  const nlohmann::json device = {{"device_key", std::string(64, 'd')}, {"name", "Telefono"}};
  // Pairs the same device with the invite taken from an answer's link, so the outcome depends on
  // the invite alone.
  auto pair_with = [&](const nlohmann::json& answer) {
    nlohmann::json body = device;
    body["invite"] = decode_link(answer["url"])["invite"];
    return pair_device(*ws_, body);
  };
  const nlohmann::json first = configure();
  // Issues a new invitation, which replaces the one in the first link although that one has not
  // been used.
  const nlohmann::json second = configure();
  EXPECT_THAT(pair_with(first), FailsWith("invalid_invite"));
  EXPECT_THAT(pair_with(second), Succeeds());
  const nlohmann::json third = configure();
  ASSERT_THAT(issue_pairing_token(ws_->devices()), Succeeds());  // what devices/invite does
  EXPECT_THAT(pair_with(third), FailsWith("invalid_invite"));
  // Voiding an invitation only ends the chance to pair with that link. All three registered
  // channels remain in the list.
  EXPECT_THAT(*read_relay_channels(*ws_), SizeIs(3)) << "the channels stay";
}

}  // namespace
}  // namespace tesmora::workspace
