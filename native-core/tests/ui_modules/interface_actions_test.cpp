/*
 * Walks an updatable interface module through its life: a publisher is configured, a check stages
 * a newer release, a boot makes it active, and the page confirms it or the module falls back. The
 * tests run actions against a local publisher and a clock they set themselves, then compare the
 * reply, the saved state, the files in the module's folder and the receipts. At most three
 * releases matter at a time: staged, active and previous. Without an active release the built-in
 * interface is used. Refused or pointless actions are checked for leaving the saved state
 * untouched.
 */
#include <nlohmann/json.hpp>

#include "support/publisher_fixtures.hpp"
#include "ui_modules/module_actions_fixture.hpp"

namespace tesmora::workspace::ui_modules::testing {
namespace {

using tesmora::testing::rfc8032_key_1;
using tesmora::testing::rfc8032_key_2;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace msg = messages;

// Builds the short form in which a reply describes a release. For version 1.0.1 the notes read
// "Release 1.0.1", which has to agree with the text the publisher fixture puts into its releases.
nlohmann::json summary_of(const tesmora::testing::PublishedRelease& release, std::string_view version) {
  return {{"version", version}, {"sha256", release.sha256}, {"notes", "Release " + std::string(version)}};
}

// Asking for the state is a pure read. The folder stays empty, without even the writer.lock that a
// refused configure leaves behind.
TEST_F(ModuleActionsTest, StateOfAFreshModuleCreatesNothing) {
  const auto reply = must("state");
  EXPECT_EQ(reply, (nlohmann::json{{"module", "pohoda"},
                                   {"host_api", 3},
                                   {"builtin_version", "1.0.0"},
                                   {"configured", false},
                                   {"feed_url", nullptr},
                                   {"public_key", nullptr},
                                   {"active", nullptr},
                                   {"previous", nullptr},
                                   {"staged", nullptr},
                                   {"last_checked", 0},
                                   {"last_error", ""},
                                   {"awaiting_confirmation", false}}));
  EXPECT_THAT(tesmora::testing::list_names(folder()), IsEmpty());
}

TEST_F(ModuleActionsTest, ConfigureCheckBootConfirm) {
  publisher_.publish_release("pohoda", "1.0.0");
  auto reply = must("configure", publisher_data());
  EXPECT_EQ(reply["configured"], true);
  EXPECT_EQ(reply["feed_url"], publisher_.feed_url());

  // 1.0.0 is the built-in interface's own version: nothing newer.
  reply = must("check");
  EXPECT_EQ(reply["staged"], nullptr);
  // The time of the check is recorded even though it found nothing newer.
  EXPECT_EQ(reply["last_checked"], now_.load());
  EXPECT_EQ(reply["last_error"], "");

  const auto release = publisher_.publish_release("pohoda", "1.0.1");
  reply = must("check");
  EXPECT_EQ(reply["staged"], summary_of(release, "1.0.1"));
  EXPECT_EQ(reply["active"], nullptr);
  // The package is stored under its digest, so files of different releases cannot overwrite each
  // other.
  EXPECT_EQ(tesmora::testing::read_file(folder() / (release.sha256 + ".html")), release.package);
  EXPECT_EQ(publisher_.requested_paths().back(), "/channel/pkg/1.0.1.html");

  // The same offer again changes nothing.
  EXPECT_EQ(must("check")["staged"], summary_of(release, "1.0.1"));

  reply = must("boot");
  EXPECT_EQ(reply["active"], summary_of(release, "1.0.1"));
  EXPECT_EQ(reply["staged"], nullptr);
  // The release replaced the built-in interface, which is not a release, so there is no previous
  // one to return to.
  EXPECT_EQ(reply["previous"], nullptr);
  EXPECT_EQ(reply["awaiting_confirmation"], true);

  reply = must("confirm", {{"sha256", release.sha256}});
  EXPECT_EQ(reply["awaiting_confirmation"], false);
  EXPECT_EQ(reply["active"], summary_of(release, "1.0.1"));
  EXPECT_EQ(*read_installed_interface_page(module(), release.sha256), release.package);
  // A check leaves a receipt whether or not it found something, hence three. The names are
  // expected in alphabetical order, not by time: publisher_configured was the first to happen.
  EXPECT_THAT(receipt_actions(), ElementsAre("checked", "checked", "checked", "confirmed", "opened",
                                             "publisher_configured"));
}

// Version 0.0.1 is staged here although it is lower than the 1.0.0 that the pohoda module measures
// offers against. The actions are called with full paths, since must() works on the fixture's own
// module.
TEST_F(ModuleActionsTest, AProviderModuleStagesItsFirstRelease) {
  auto provider = open_provider_interface_module(dir_.path(), "acme",
                                                 {.extra_ca_file = publisher_.ca_file()});
  ASSERT_THAT(provider, Succeeds());
  const auto release = publisher_.publish_release("acme", "0.0.1", 5);
  ASSERT_THAT(run_interface_module_action(**provider, "modules/acme/configure", publisher_data()), Succeeds());
  auto reply = run_interface_module_action(**provider, "modules/acme/check", nullptr);
  ASSERT_THAT(reply, Succeeds());
  EXPECT_EQ((*reply)["staged"], summary_of(release, "0.0.1"));
  EXPECT_EQ((*reply)["host_api"], 5);
}

// The first release is confirmed so that the second has something to fall back to. The second is
// never confirmed, and the clock is then moved around the limit.
TEST_F(ModuleActionsTest, TheConfirmationWindowIsSixtySeconds) {
  must("configure", publisher_data());
  const auto first = publisher_.publish_release("pohoda", "1.0.1");
  must("check");
  must("boot");
  must("confirm", {{"sha256", first.sha256}});
  const auto second = publisher_.publish_release("pohoda", "1.0.2");
  must("check");
  // The clock stands still until the test sets it, so the time read here is also the activation
  // time of the boot that follows.
  const auto activated_at = now_.load();
  EXPECT_EQ(must("boot")["active"], summary_of(second, "1.0.2"));

  // A boot inside the window only records that the page opened.
  now_ = activated_at + 30;
  const std::string before = state_bytes();
  auto reply = must("boot");
  // The saved state stays the same byte for byte, so booting again does not restart the window.
  EXPECT_EQ(state_bytes(), before);
  EXPECT_EQ(reply["awaiting_confirmation"], true);
  // A clock that went back counts as no time at all.
  now_ = activated_at - 1'000;
  EXPECT_EQ(must("boot")["active"], summary_of(second, "1.0.2"));
  // Exactly 60 seconds still counts as inside the window; the fallback comes at 61.
  now_ = activated_at + 60;
  EXPECT_EQ(must("boot")["active"], summary_of(second, "1.0.2"));

  now_ = activated_at + 61;
  reply = must("boot");
  EXPECT_EQ(reply["active"], summary_of(first, "1.0.1"));
  // The previous release has moved back into the active place, which leaves its own place empty.
  EXPECT_EQ(reply["previous"], nullptr);
  EXPECT_EQ(reply["awaiting_confirmation"], false);
  EXPECT_EQ(reply["last_error"], msg::kUnconfirmedRestored);
  // Six boots give six opened receipts. The fallback after the time-out leaves no
  // automatic_rollback receipt, unlike a reported failure.
  EXPECT_THAT(receipt_actions(), ElementsAre("checked", "checked", "confirmed", "opened", "opened", "opened",
                                             "opened", "opened", "opened", "publisher_configured"));

  // The blocked package is not staged again, even under a higher version.
  publisher_.publish(tesmora::testing::interface_manifest("pohoda", "1.0.9", second.package, 1, "pkg/1.0.2.html"),
                     second.package);
  reply = must("check");
  EXPECT_EQ(reply["staged"], nullptr);
  // The offer of 1.0.9 points at the same package bytes and so has the blocked digest. Passing it
  // over is no error, and the check clears the earlier message.
  EXPECT_EQ(reply["last_error"], "");
}

// A confirm or fail has to name the active release. With another digest or none it succeeds
// without effect, so a late report from an older page cannot touch the release now running.
TEST_F(ModuleActionsTest, ConfirmAndFailWithAnotherDigestChangeNothing) {
  must("configure", publisher_data());
  const auto release = publisher_.publish_release("pohoda", "1.0.1");
  must("check");
  must("boot");
  const std::string before = state_bytes();
  const auto receipts = receipt_actions();
  for (const char* op : {"confirm", "fail"}) {
    for (const nlohmann::json& data : {nlohmann::json{{"sha256", std::string(64, 'a')}}, nlohmann::json::object(), nlohmann::json(nullptr),
                                       nlohmann::json{{"sha256", nullptr}}}) {
      SCOPED_TRACE(std::string(op) + " " + data.dump());
      EXPECT_EQ(must(op, data)["awaiting_confirmation"], true);
    }
  }
  EXPECT_EQ(state_bytes(), before);
  // Even the receipts are unchanged, so an ignored report leaves no trace.
  EXPECT_EQ(receipt_actions(), receipts);

  auto reply = must("fail", {{"sha256", release.sha256}});
  // With the right digest the failure counts. No release was active before this one, so the module
  // returns to the built-in interface.
  EXPECT_EQ(reply["active"], nullptr);
  EXPECT_EQ(reply["last_error"], msg::kCouldNotStart);
  EXPECT_EQ(reply["awaiting_confirmation"], false);
}

// The same empty data that is ignored while a release is active does take effect here: with
// nothing active, the staged release is dropped.
TEST_F(ModuleActionsTest, FailWithoutADigestWhileNothingIsActiveDropsTheStagedRelease) {
  must("configure", publisher_data());
  publisher_.publish_release("pohoda", "1.0.1");
  EXPECT_NE(must("check")["staged"], nullptr);
  const auto reply = must("fail", nlohmann::json::object());
  EXPECT_EQ(reply["staged"], nullptr);
  EXPECT_EQ(reply["last_error"], msg::kCouldNotStart);
  EXPECT_THAT(receipt_actions(), ElementsAre("automatic_rollback", "checked", "publisher_configured"));
}

// One previous release is kept, so the way back is 1.0.2, then 1.0.1, then the built-in interface.
// Rolling back also works while 1.0.2 still waits for its confirmation, and ends that wait.
TEST_F(ModuleActionsTest, RollbackTwiceEndsOnTheBuiltInInterface) {
  must("configure", publisher_data());
  const auto first = publisher_.publish_release("pohoda", "1.0.1");
  must("check");
  must("boot");
  must("confirm", {{"sha256", first.sha256}});
  publisher_.publish_release("pohoda", "1.0.2");
  must("check");
  must("boot");
  auto reply = must("rollback");
  EXPECT_EQ(reply["active"], summary_of(first, "1.0.1"));
  EXPECT_EQ(reply["previous"], nullptr);
  EXPECT_EQ(reply["awaiting_confirmation"], false);
  reply = must("rollback");
  EXPECT_EQ(reply["active"], nullptr);
  // The publisher stays configured after the last step. An empty last_error sets a requested
  // rollback apart from a failure.
  EXPECT_EQ(reply["configured"], true);
  EXPECT_EQ(reply["last_error"], "");
}

TEST_F(ModuleActionsTest, ANewKeyWhileActiveIsRefusedUntilBuiltin) {
  must("configure", publisher_data());
  const auto release = publisher_.publish_release("pohoda", "1.0.1");
  must("check");
  must("boot");

  // The same key with another feed address is fine while active.
  auto same_key = publisher_data();
  same_key["feed_url"] = publisher_.origin() + "/other/feed.json";
  EXPECT_EQ(must("configure", same_key)["active"], summary_of(release, "1.0.1"));

  const std::string before = state_bytes();
  EXPECT_THAT(act("configure", publisher_data(rfc8032_key_2())), RefusedWith(msg::kKeyChangeWhileActive));
  // The refused key leaves the whole saved state as it was, including the feed address changed
  // just before.
  EXPECT_EQ(state_bytes(), before);

  // Returning to the built-in interface leaves no active release signed under the old key, and
  // with that the key may be changed.
  must("builtin");
  auto reply = must("configure", publisher_data(rfc8032_key_2()));
  EXPECT_EQ(reply["public_key"], base64_encode(rfc8032_key_2().public_key));
  // The new publisher starts from the baseline again.
  publisher_.publish_release("pohoda", "1.0.1", 1, rfc8032_key_2());
  EXPECT_NE(must("check")["staged"], nullptr);
}

TEST_F(ModuleActionsTest, ConfigureChecksTheAddressAndTheKey) {
  const std::string key = base64_encode(rfc8032_key_1().public_key);
  struct Case {
    const char* why;
    nlohmann::json data;
    std::string_view message;
  };
  // The first row cuts one byte from a key of 32. Data that is not an object lacks both values and
  // gets the feed message, so the address is checked before the key.
  const Case cases[] = {
      {"key of 31 bytes", {{"feed_url", publisher_.feed_url()}, {"public_key", base64_encode(rfc8032_key_1().public_key.substr(1))}},
       msg::kPublicKeyInvalid},
      {"key not base64", {{"feed_url", publisher_.feed_url()}, {"public_key", "not a key"}}, msg::kPublicKeyInvalid},
      {"no key", {{"feed_url", publisher_.feed_url()}}, msg::kPublicKeyInvalid},
      {"feed on http", {{"feed_url", "http://publisher.example/feed.json"}, {"public_key", key}},
       msg::kAddressNotAllowed},
      {"no feed", {{"public_key", key}}, msg::kFeedAddressInvalid},
      {"data not an object", nlohmann::json::array({publisher_.feed_url(), key}), msg::kFeedAddressInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_THAT(act("configure", c.data), RefusedWith(c.message));
  }
  // The refusals saved no state; the lock file is all they left in the folder.
  EXPECT_THAT(tesmora::testing::list_names(folder()), ElementsAre("writer.lock"));

  // The address is stored as the parser writes it, the key trimmed.
  const std::string feed = publisher_.feed_url();
  // substr(5) cuts off "https", so the address starts with a space and a scheme in capitals. The
  // reply must show it in its normal form again.
  auto reply = must("configure", {{"feed_url", " HTTPS" + feed.substr(5)}, {"public_key", "  " + key + "\r\n"}});
  EXPECT_EQ(reply["public_key"], key);
  EXPECT_EQ(reply["feed_url"], publisher_.feed_url());
  // Pasted with no-break or other Unicode spaces around it, as pages copy it.
  reply = must("configure", {{"feed_url", feed}, {"public_key", "\u00a0" + key + "\u2003\u00a0"}});
  EXPECT_EQ(reply["public_key"], key);
}

// The second bootstrap brings another key and still succeeds, but the first key, the saved bytes
// and the single receipt stay.
TEST_F(ModuleActionsTest, BootstrapConfiguresOnlyAnUnconfiguredModule) {
  EXPECT_EQ(must("bootstrap", publisher_data())["configured"], true);
  const std::string before = state_bytes();
  auto reply = must("bootstrap", publisher_data(rfc8032_key_2()));
  EXPECT_EQ(reply["public_key"], base64_encode(rfc8032_key_1().public_key));
  EXPECT_EQ(state_bytes(), before);
  EXPECT_THAT(receipt_actions(), ElementsAre("publisher_configured"));
}

// A path of another module is refused with the channel message, while a bad action under this
// module's own name gets the unknown action message.
TEST_F(ModuleActionsTest, PathsOutsideTheModuleOrItsActionsAreRefused) {
  EXPECT_THAT(run_interface_module_action(module(), "modules/tavrimeno/boot", nlohmann::json::object()),
              RefusedWith(msg::kOtherChannel));
  EXPECT_EQ(std::string(msg::kOtherChannel), "Choose this publisher\u2019s update channel.");
  // A capital letter, a trailing slash, an empty action and an unknown name: actions have to match
  // exactly.
  for (const char* path : {"modules/pohoda/Boot", "modules/pohoda/boot/", "modules/pohoda/", "modules/pohoda/bridge"}) {
    SCOPED_TRACE(path);
    EXPECT_THAT(run_interface_module_action(module(), path, nlohmann::json::object()), RefusedWith(msg::kUnknownAction));
  }
  EXPECT_THAT(tesmora::testing::list_names(folder()), ElementsAre("writer.lock"));
}

// The action itself succeeds and reports the missing publisher in last_error. The attempt gets a
// time and a receipt, but no request goes out.
TEST_F(ModuleActionsTest, CheckWithoutAPublisherRecordsItsFailure) {
  const auto reply = must("check", nullptr);
  EXPECT_EQ(reply["last_error"], msg::kNoTrust);
  EXPECT_EQ(reply["last_checked"], now_.load());
  EXPECT_THAT(receipt_actions(), ElementsAre("check_failed"));
  EXPECT_THAT(publisher_.requested_paths(), IsEmpty());
}

// A package is verified again at boot, so a file changed on disk after its download is not used.
TEST_F(ModuleActionsTest, BootDropsAChangedStagedPackageAndRollsBackAChangedActiveOne) {
  must("configure", publisher_data());
  const auto first = publisher_.publish_release("pohoda", "1.0.1");
  must("check");
  must("boot");
  must("confirm", {{"sha256", first.sha256}});
  const auto second = publisher_.publish_release("pohoda", "1.0.2");
  must("check");

  // The file keeps its name while its content grows by one byte, so it no longer matches the
  // digest it is stored under. 1.0.1 stays active because the staged release is dropped before it
  // takes over.
  tesmora::testing::write_file(folder() / (second.sha256 + ".html"), second.package + "x");
  auto reply = must("boot");
  EXPECT_EQ(reply["staged"], nullptr);
  EXPECT_EQ(reply["active"], summary_of(first, "1.0.1"));
  EXPECT_EQ(reply["last_error"], msg::kStagedChanged);

  // Now the active package loses its first byte. 1.0.2 never became active and 1.0.1 has no
  // predecessor, so the built-in interface is what remains.
  tesmora::testing::write_file(folder() / (first.sha256 + ".html"), first.package.substr(1));
  reply = must("boot");
  EXPECT_EQ(reply["active"], nullptr);
  EXPECT_EQ(reply["last_error"], msg::kActiveFailedVerification);
}

// Runs the module actions against a publisher that serves over plain HTTP instead of TLS.
class PlainHttpModuleActionsTest : public ModuleActionsTest {
 protected:
  PlainHttpModuleActionsTest() : ModuleActionsTest({.plain_http = true}) {}
};

// The loopback address is the exception to the rule checked above, where a feed on http at another
// host is refused. The check must also fetch the package over HTTP for the release to be staged.
TEST_F(PlainHttpModuleActionsTest, ALoopbackPublisherMayServeOverHttp) {
  ASSERT_TRUE(publisher_.feed_url().starts_with("http://127.0.0.1:"));
  must("configure", publisher_data());
  const auto release = publisher_.publish_release("pohoda", "1.0.1");
  EXPECT_EQ(must("check")["staged"], summary_of(release, "1.0.1"));
}

}  // namespace
}  // namespace tesmora::workspace::ui_modules::testing
