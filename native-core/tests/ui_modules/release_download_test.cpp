/*
 * Publishes good and broken releases on a fake publisher and runs the module's check action
 * against them. The fixture first brings release 1.0.1 into use; each failure case then changes
 * what the publisher answers and calls `expect_failed_check`, which compares state, packages and
 * receipts before and after. A failed check is still a successful action whose reply carries the
 * reason in `last_error`. Because the helper restores the saved state, many cases can run in one
 * test from the same starting point.
 */
#include <nlohmann/json.hpp>

#include "support/publisher_fixtures.hpp"
#include "ui_modules/module_actions_fixture.hpp"
#include "workspace/ui_modules/release_download.hpp"

namespace tesmora::workspace::ui_modules::testing {
namespace {

using tesmora::testing::PublisherAnswer;
using ::testing::ElementsAre;
namespace msg = messages;

// A module with release 1.0.1 active and confirmed, so every failing check
// can be seen to leave the active interface in use.
class ReleaseCheckTest : public ModuleActionsTest {
 protected:
  // The base SetUp opens the module that `must` uses, so it runs first. The feed and key have to
  // be configured before the check, and the confirmation names the digest of the release just
  // published.
  void SetUp() override {
    ModuleActionsTest::SetUp();
    must("configure", publisher_data());
    active_ = publisher_.publish_release("pohoda", "1.0.1");
    must("check");
    must("boot");
    must("confirm", {{"sha256", active_.sha256}});
  }

  // Runs a check that must fail with `message` and leave everything but
  // last_checked, last_error and one more receipt "check_failed" as it was;
  // then puts the saved state back for the next case.
  void expect_failed_check(std::string_view message) {
    // Kept as raw bytes so that the file can be put back exactly at the end.
    const std::string saved = state_bytes();
    const auto before = *read_interface_state(module());
    const auto packages = package_names();
    auto receipts = receipt_actions();
    // Moves the clock so that `last_checked` must change; without this, an old value could pass
    // for a new one.
    now_ += 10;
    const auto reply = must("check");
    EXPECT_EQ(reply["last_error"], message);
    auto after = *read_interface_state(module());
    EXPECT_EQ(after.staged, before.staged);
    EXPECT_EQ(after.highest, before.highest);
    EXPECT_EQ(after.active, before.active);
    EXPECT_EQ(after.last_checked, now_.load());
    EXPECT_EQ(package_names(), packages);
    // Receipts pile up across cases, since only the state file is restored. The expected list is
    // therefore the one read at the start plus one entry, sorted in the way `receipt_actions`
    // sorts.
    receipts.push_back("check_failed");
    std::sort(receipts.begin(), receipts.end());
    EXPECT_EQ(receipt_actions(), receipts);
    // Reads the page again by its digest, which proves that the active release can still be served
    // and is not merely named in the state.
    auto page = read_installed_interface_page(module(), active_.sha256);
    ASSERT_THAT(page, Succeeds());
    EXPECT_EQ(*page, active_.package);
    // Without this, the error and time of this check would carry over into the next case.
    tesmora::testing::write_file(folder() / "state.json", saved);
  }

  tesmora::testing::PublishedRelease active_;
};

TEST_F(ReleaseCheckTest, FeedAnswersThatAreNotBoundedFailBeforeTheirBody) {
  const std::string feed = publisher_.feed_path();
  struct Case {
    const char* why;
    PublisherAnswer answer;
    std::string_view message;
  };
  // A redirect is refused even though it leads back to the feed. A body one byte over the limit
  // fails in two ways: with its length announced it is refused as not bounded, while a chunked
  // body announces no length and is stopped as too large. The dropped connection sends 2,000 of
  // 5,000 bytes. The last row is valid JSON but has a member beyond the payload and signature.
  const Case cases[] = {
      {"redirect to the feed", {.status = 302, .location = publisher_.feed_url()}, msg::kAnswerNotBounded},
      {"not found", {.body = "missing", .status = 404}, msg::kAnswerNotBounded},
      {"announced length over the limit", {.body = std::string(kMaxFeedBytes + 1, ' ')}, msg::kAnswerNotBounded},
      {"chunked body over the limit", {.body = std::string(kMaxFeedBytes + 1, ' '), .chunked = true},
       msg::kDownloadTooLarge},
      {"connection dropped mid-body", {.body = std::string(5'000, ' '), .drop_after = 2'000}, msg::kDownloadStopped},
      {"not an envelope", {.body = R"({"payload":"cA==","signature":"cw==","extra":1})"}, msg::kNotSignedManifest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    publisher_.answer(feed, c.answer);
    expect_failed_check(c.message);
  }
}

TEST_F(ReleaseCheckTest, AFeedOfExactlyTheLimitIsRead) {
  const auto next = publisher_.publish_release("pohoda", "1.0.2");
  const nlohmann::json envelope = {{"payload", next.envelope.payload}, {"signature", next.envelope.signature}};
  std::string padded = envelope.dump();
  // Trailing spaces are valid after JSON, so the envelope still parses at exactly the largest size
  // allowed.
  padded.resize(kMaxFeedBytes, ' ');
  // Both forms are run because an announced length and a chunked body are held to the limit in
  // different ways.
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked);
    must("builtin");
    must("configure", publisher_data());  // same key: highest stays
    publisher_.answer(publisher_.feed_path(), {.body = padded, .chunked = chunked});
    // The first pass stages 1.0.2; the second finds it not newer.
    const auto reply = must("check");
    EXPECT_EQ(reply["last_error"], "");
    EXPECT_EQ(read_interface_state(module())->highest, "1.0.2");
  }
}

TEST_F(ReleaseCheckTest, PackagesThatFailTheirDownloadOrIntegrityAreNotKept) {
  struct Case {
    const char* why;
    // Run inside the loop, not while the table is built, so each case sets up the publisher just
    // before its own check. Every case can reuse version 1.0.2 because the state restored after
    // the previous one still has 1.0.1 as its highest.
    std::function<void()> publish;
    std::string_view message;
  };
  // The byte C3 opens a two-byte UTF-8 sequence, but 28 is a plain "(" and not a continuation
  // byte, so the text is invalid.
  const std::string not_utf8 = "<html>\xc3\x28</html>";
  const Case cases[] = {
      {"package short by one",
       [&] {
         auto r = publisher_.publish_release("pohoda", "1.0.2");
         publisher_.answer(r.package_path, {.body = r.package.substr(1)});
       },
       msg::kIntegrityFailed},
      {"package of other bytes, same size",
       [&] {
         auto r = publisher_.publish_release("pohoda", "1.0.2");
         std::string other = r.package;
         // The length still agrees with the manifest, so only the digest can reveal the change.
         other[0] = '#';
         publisher_.answer(r.package_path, {.body = other});
       },
       msg::kIntegrityFailed},
      {"package not UTF-8",
       [&] {
         // The manifest is made from these same bytes, so size and digest agree and the encoding
         // alone is at fault.
         publisher_.publish(tesmora::testing::interface_manifest("pohoda", "1.0.2", not_utf8, 1, "p.html"), not_utf8);
       },
       msg::kIntegrityFailed},
      {"manifest digest in capitals",
       [&] {
         const std::string page = tesmora::testing::html_package("caps");
         auto manifest = tesmora::testing::interface_manifest("pohoda", "1.0.2", page, 1, "p.html");
         std::string upper = manifest["sha256"];
         // The cast to unsigned char is needed because std::toupper is undefined for negative
         // values. A manifest with a capital digest passes verification, so this case fails later,
         // when the downloaded package is checked.
         for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         manifest["sha256"] = upper;
         publisher_.publish(manifest, page);
       },
       msg::kIntegrityFailed},
      {"package announced over its size",
       [&] {
         auto r = publisher_.publish_release("pohoda", "1.0.2");
         // The limit for a package is the size in its signed manifest, so one extra byte is
         // enough; here the announced length gives it away.
         publisher_.answer(r.package_path, {.body = r.package + "x"});
       },
       msg::kAnswerNotBounded},
      {"package chunked over its size",
       [&] {
         auto r = publisher_.publish_release("pohoda", "1.0.2");
         // The same extra byte without an announced length, so it is noticed while the body
         // arrives.
         publisher_.answer(r.package_path, {.body = r.package + "x", .chunked = true});
       },
       msg::kDownloadTooLarge},
      {"package connection dropped",
       [&] {
         auto r = publisher_.publish_release("pohoda", "1.0.2");
         publisher_.answer(r.package_path, {.body = r.package, .drop_after = 20});
       },
       msg::kDownloadStopped},
      {"package missing", [&] {
         auto r = publisher_.publish_release("pohoda", "1.0.2");
         publisher_.answer(r.package_path, {.body = "", .status = 404});
       },
       msg::kAnswerNotBounded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    c.publish();
    expect_failed_check(c.message);
  }
}

TEST_F(ReleaseCheckTest, APackageOnAnotherOriginIsRefusedBeforeItIsRequested) {
  // The package bytes and the signature are good; the address on another host and port is the sole
  // fault.
  publisher_.publish(tesmora::testing::interface_manifest("pohoda", "1.0.2", active_.package, 1,
                                                          "https://localhost:1/p.html"),
                     active_.package);
  // Forgets the requests made by SetUp, so the list below holds those of this check alone.
  publisher_.clear_log();
  const auto reply = must("check");
  EXPECT_EQ(reply["last_error"], msg::kPackageOrigin);
  EXPECT_THAT(publisher_.requested_paths(), ElementsAre(publisher_.feed_path()));
}

TEST_F(ReleaseCheckTest, AnUnreachablePublisherLeavesTheActiveInterface) {
  auto feed = publisher_data();
  // Nothing is expected to listen on port 1 of the loopback address, so the connection itself
  // fails and no answer arrives.
  feed["feed_url"] = "https://127.0.0.1:1/feed.json";
  must("configure", feed);
  expect_failed_check(msg::kPublisherUnavailable);
}

TEST_F(ReleaseCheckTest, ANewerReleaseReplacesTheStagedOneAndKeepsItsFile) {
  const auto second = publisher_.publish_release("pohoda", "1.0.2");
  must("check");
  const auto third = publisher_.publish_release("pohoda", "1.0.3");
  const auto reply = must("check");
  EXPECT_EQ(reply["staged"]["sha256"], third.sha256);
  // The active 1.0.1, the replaced 1.0.2 and the staged 1.0.3 each keep a file.
  EXPECT_EQ(package_names().size(), 3u);
  EXPECT_TRUE(std::filesystem::exists(folder() / (second.sha256 + ".html")));
}

TEST_F(ReleaseCheckTest, TheShippedRequestLimitIsFifteenSeconds) {
  // Reads the default from a fresh options object, so a shorter limit set by a test cannot affect
  // it.
  EXPECT_EQ(InterfaceModuleOptions{}.request_timeout, std::chrono::seconds(15));
}

// The module opened again with a short limit, which the stalled feed outlasts.
TEST_F(ReleaseCheckTest, AFeedThatStallsPastTheRequestLimitStops) {
  // Has to be set before `open`, which copies it into the module's options. Opening the same
  // folder again keeps the active release that SetUp stored there.
  request_timeout_ = std::chrono::milliseconds(700);
  module_ = open("pohoda", 3, folder());
  // The stall of 20 seconds outlasts both the 700 ms limit and the shipped 15 seconds, so the
  // check cannot finish by simply waiting for the body.
  publisher_.answer(publisher_.feed_path(), {.body = std::string(1'000, ' '), .stall = std::chrono::seconds(20)});
  // Real time, not the fixture's `now_`, which does not advance by itself. The 10-second bound
  // below lies between 0.7 and 15, so it tells the short limit from the default.
  const auto start = std::chrono::steady_clock::now();
  expect_failed_check(msg::kDownloadStopped);
  // Stopped by the module's limit, well before the shipped fifteen seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace tesmora::workspace::ui_modules::testing
