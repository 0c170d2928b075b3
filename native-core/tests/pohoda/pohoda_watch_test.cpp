/*
 * Runs the Pohoda results-folder watch from start to pause and checks what it leaves behind. The
 * fixture starts a watch through dispatched actions, then each test drives single passes by hand
 * with a chosen clock instead of a background task. Outcomes are read back by SQL from two places:
 * the pohoda_local_watch row, which holds the last check and last error, and
 * tavrimeno_room_events, where a key per start, pause, health change or file keeps repeats from
 * posting. A watch must be started before a pass has anything to check, and 10 seconds must lie
 * between checks. The last test opens its own workspace to show where the pass takes its clock
 * from by default.
 */
#include "core/sha256.hpp"
#include "core/time_text.hpp"
#include "workspace/pohoda/pohoda_watch.hpp"

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "pohoda/pohoda_fixtures.hpp"
#include "pohoda/pohoda_local_fixture.hpp"
#include "tavrimeno_room/room_fixture.hpp"
#include "workspace/pohoda/pohoda_actions.hpp"
#include "workspace/pohoda/pohoda_watch_checks.hpp"
#include "workspace/sync_room/sync_room.hpp"
#include "workspace/workspace_options.hpp"

namespace tesmora::workspace::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;
using tesmora::testing::write_file;

constexpr const char* kStartBody =
    "I'm watching returned XML results for Client A \u00b7 I\u010cO 12345678 \u00b7 2026. I'll post invoice results "
    "here when Pohoda returns them. Review and prepare your XML in Connection settings, then process it in "
    "Pohoda. No accounting import has started.";
constexpr const char* kPauseBody =
    "I've paused automatic folder checks. Your files and recorded invoice results stay here.";
constexpr const char* kRecoveredBody = "I can read the results folder again. I'll post matched invoice results here.";
constexpr const char* kTruncated =
    "The results folder exceeds one bounded check. Archive older receipts to make room for new results.";
// Expected both as the row's last_error and as the body of the health event, so the two have to
// stay the same text.
constexpr const char* kContextChanged =
    "The monitored folder no longer matches your chosen company and year. Check Connection settings.";

// A settled file in the results folder.
void put_result(const fs::path& root, const std::string& name, std::string_view bytes) {
  write_file(root / "from-pohoda" / name, bytes);
  // The age is set after the write, because writing a file renews its modification time.
  set_age(root / "from-pohoda" / name, std::chrono::minutes(1));
}

class PohodaWatchTest : public TavrimenoRoomTest {
 protected:
  PohodaWatchTest() {
    // The background task is not run: the tests run each pass themselves,
    // with their own clock.
    launcher_ = [](BackgroundTask) {};
  }

  // Gives the fake's company the IČO `ico` ("" for none).
  void company_ico(std::string_view ico) {
    // With an empty `ico` the "ico" key is left out of the JSON altogether, rather than sent as an
    // empty string. The value is pasted in unescaped, so it must not contain a quote, a backslash
    // or a control character.
    fake_.configure_sync([&](auto& sync) {
      sync.companies = std::string(R"([{"id":")") + kCompanyId + R"(","name":"Client A",)" +
                       (ico.empty() ? std::string() : R"("ico":")" + std::string(ico) + R"(",)") +
                       R"("is_active":true,"role":"accountant"}])";
    });
  }

  // Signs in, binds the room to 2026 and starts the watch on the default
  // folder for the company's IČO 12345678; answers the folder's root.
  fs::path started() {
    // The IČO is in place before the start asks for it. The check is an EXPECT because a function
    // that returns a value can't use ASSERT; on failure the caller gets an empty path and the test
    // goes on, already marked as failed.
    company_ico("12345678");
    room_ = bound_room();
    auto state = start();
    EXPECT_THAT(state, Succeeds());
    return state ? fs::path((*state)["root"].get<std::string>()) : fs::path();
  }

  // Without an argument this asks for the default folder and gives no IČO, so the company's own
  // IČO has to supply it.
  Result<nlohmann::json> start(nlohmann::json data = nlohmann::json{{"use_default", true}}) {
    return dispatch("tavrimeno/pohoda/watch/start", std::move(data));
  }
  Result<nlohmann::json> state() { return dispatch("tavrimeno/pohoda/watch/state"); }
  Result<nlohmann::json> pause() { return dispatch("tavrimeno/pohoda/watch/pause"); }

  // Runs one pass on the calling thread, so its rows and events can be read as soon as it returns.
  // The clock answers the same `now` however often the pass asks.
  Result<void> pass_at(Clock::time_point now) {
    return run_pohoda_watch_checks(*ws_, [now] { return now; });
  }

  // Counts by prefix, so "pohoda-watch-file:" counts every file event and a key that also holds a
  // name's digest counts those of one file. The prefix goes into a LIKE pattern unescaped: an
  // underscore or percent sign in it would act as a wildcard.
  std::int64_t events(std::string_view key_prefix) {
    return count("SELECT count(*) FROM tavrimeno_room_events WHERE event_key LIKE '" + std::string(key_prefix) +
                 "%'");
  }
  // The newest event whose key begins with `key_prefix`: {level, document, body, detail}.
  std::vector<std::string> last_event(std::string_view key_prefix) {
    // The highest rowid is taken as the newest event. The four columns are fetched by four queries
    // with this same tail, so they describe one event only while nothing posts in between.
    const std::string where = " FROM tavrimeno_room_events WHERE event_key LIKE '" + std::string(key_prefix) +
                              "%' ORDER BY rowid DESC LIMIT 1";
    return {text("SELECT level" + where), text("SELECT document" + where), text("SELECT body" + where),
            text("SELECT detail" + where)};
  }
  // Changes rows behind the workspace's back, to set up states that would otherwise need waiting
  // or another company. The store lock is held until the helper returns. A failed ASSERT leaves
  // only this helper; the test itself continues.
  void run_sql(const std::string& sql) {
    auto lock = ws_->store().lock();
    ASSERT_THAT(lock, Succeeds());
    ASSERT_THAT(lock->connection().execute(sql), Succeeds());
  }

  // Set by the tests that bind a room. The direct call to record_pohoda_watch_check needs it.
  std::string room_;
};

TEST_F(PohodaWatchTest, StateAndPauseWithoutAWatch) {
  EXPECT_THAT(state(), FailsWith("sync_room_missing"));
  EXPECT_THAT(pause(), FailsWith("sync_room_missing"));
  set_up_room();
  // Compared as a whole object, so an unconfigured watch must show these three keys and no
  // company, folder or error. The zero counts below show that asking for the state, or pausing,
  // creates neither a row nor an event.
  const nlohmann::json none{{"configured", false}, {"mode", "local_xml"}, {"watching", false}};
  EXPECT_THAT(state(), ::testing::Optional(none));
  EXPECT_THAT(pause(), ::testing::Optional(none));
  EXPECT_EQ(count("SELECT count(*) FROM tavrimeno_room_events"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM pohoda_local_watch"), 0);
}

// The cases share one room and run in order. The refused ones come first, since each expects an
// empty pohoda_local_watch; from the first success on the row exists, and the later successes are
// repeated starts, which post nothing. Hence one start event for three successful cases.
TEST_F(PohodaWatchTest, StartTakesTheCompanysEightDigitIco) {
  room_ = bound_room();
  const char* kNeedsIco =
      "This local Pohoda flow needs the company's eight-digit I\u010cO. Check it with your accountant.";
  const char* kOtherIco = "The I\u010cO does not match the selected Tavrimeno company.";
  struct Case {
    const char* why;
    std::string company;  // the company's IČO at the service; "" for none
    nlohmann::json data;
    const char* message;  // nullptr: started
  };
  // The IČO may come from the company, from the request or from both. A malformed one in the
  // request gets the "needs eight digits" message when the company has none; the "does not match"
  // message is for two well-formed values that differ. The non-ASCII case looks like eight digits
  // but takes 24 bytes in UTF-8, so neither its look nor a Unicode digit test may let it through.
  const Case cases[] = {
      {"no IČO anywhere", "", nlohmann::json{{"use_default", true}}, kNeedsIco},
      {"seven digits", "1234567", nlohmann::json{{"use_default", true}}, kNeedsIco},
      {"a letter", "1234567a", nlohmann::json{{"use_default", true}}, kNeedsIco},
      {"digits that are not ASCII", "\uff11\uff12\uff13\uff14\uff15\uff16\uff17\uff18", nlohmann::json{{"use_default", true}},
       kNeedsIco},
      {"the data's IČO differs", "12345678", nlohmann::json{{"use_default", true}, {"company_ico", "87654321"}}, kOtherIco},
      {"the data's IČO is malformed", "", nlohmann::json{{"use_default", true}, {"company_ico", "1234"}}, kNeedsIco},
      {"the data's IČO, trimmed", "", nlohmann::json{{"use_default", true}, {"company_ico", " 12345678\t"}}, nullptr},
      {"the company's IČO, trimmed", " 12345678 ", nlohmann::json{{"use_default", true}}, nullptr},
      {"both the same", "12345678", nlohmann::json{{"use_default", true}, {"company_ico", "12345678"}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    company_ico(c.company);
    auto started = start(c.data);
    if (c.message == nullptr) {
      ASSERT_THAT(started, Succeeds());
      // The answer holds the trimmed value, also for " 12345678 " and " 12345678\t".
      EXPECT_EQ((*started)["company_ico"], "12345678");
    } else {
      ASSERT_THAT(started, FailsWith("pohoda_company"));
      EXPECT_EQ(started.error().message, c.message);
      EXPECT_EQ(count("SELECT count(*) FROM pohoda_local_watch"), 0);
    }
  }
  // Only the first start posted.
  EXPECT_EQ(events("pohoda-watch-start:"), 1);
}

TEST_F(PohodaWatchTest, StartPauseAndResume) {
  const fs::path root = started();
  auto watching = state();
  ASSERT_THAT(watching, Succeeds());
  // The whole state is compared, so an added or renamed key fails here. A last_checked of 0 means
  // no check has run yet, and an empty last_error means no known problem.
  EXPECT_EQ(*watching, (nlohmann::json{{"accounting_year", 2026},
                                       {"company_ico", "12345678"},
                                       {"company_id", kCompanyId},
                                       {"company_name", "Client A"},
                                       {"configured", true},
                                       {"last_checked", 0},
                                       {"last_error", ""},
                                       {"mode", "local_xml"},
                                       {"root", root.string()},
                                       {"watching", true}}));
  // The root is answered with links resolved. The temporary folder may itself be reached through a
  // link, so the expected path is made canonical before comparing.
  EXPECT_EQ(root, fs::canonical(ws_->data_dir()) / "pohoda-local");
  EXPECT_TRUE(fs::is_directory(root / "from-pohoda"));
  // The detail is compared as text. Its keys stand in alphabetical order because nlohmann::json
  // sorts object keys by default.
  EXPECT_EQ(last_event("pohoda-watch-start:"),
            (std::vector<std::string>{"info", "Connection", kStartBody,
                                      R"({"accounting_import_confirmed":false,"source":"local_xml_monitor",)"
                                      R"("watching":true})"}));
  // The room shows the watch; its folder is fixed to the watch's context.
  auto local = dispatch("tavrimeno/pohoda/local/state");
  ASSERT_THAT(local, Succeeds());
  EXPECT_EQ((*local)["context_locked"], true);

  // Starting again resets the check and posts nothing.
  run_sql("UPDATE pohoda_local_watch SET last_checked=77,last_error='broken'");
  auto again = start();
  ASSERT_THAT(again, Succeeds());
  EXPECT_EQ((*again)["last_checked"], 0);
  EXPECT_EQ((*again)["last_error"], "");
  EXPECT_EQ(events("pohoda-watch-start:"), 1);

  // Pausing twice posts once.
  auto paused = pause();
  ASSERT_THAT(paused, Succeeds());
  // Pausing keeps the row and only turns watching off, so the watch stays configured and a later
  // start resumes it.
  EXPECT_EQ((*paused)["watching"], false);
  EXPECT_EQ((*paused)["configured"], true);
  ASSERT_THAT(pause(), Succeeds());
  EXPECT_EQ(events("pohoda-watch-pause:"), 1);
  EXPECT_EQ(last_event("pohoda-watch-pause:"),
            (std::vector<std::string>{"info", "Connection", kPauseBody,
                                      R"({"source":"local_xml_monitor","watching":false})"}));

  // Resuming posts a new start event.
  auto resumed = start();
  ASSERT_THAT(resumed, Succeeds());
  EXPECT_EQ((*resumed)["watching"], true);
  EXPECT_EQ(events("pohoda-watch-start:"), 2);
  // Two starts and one pause make three; the repeated start and the second pause added none, and
  // no other Pohoda event slipped in.
  EXPECT_EQ(count("SELECT count(*) FROM tavrimeno_room_events WHERE connector='pohoda'"), 3);
}

// Each case alters the stored row while the request stays the same, which gives the same mismatch
// as a request for another company, year or IČO. The undo must restore the row exactly, or the
// next case would be refused for the wrong reason; the successful start at the end confirms that
// it did. The paused case shows that pausing does not release the watch from its context.
TEST_F(PohodaWatchTest, StartKeepsItsCompanyYearIcoAndFolder) {
  started();
  const char* kKeepConnection = "Keep this connection with its selected company and accounting year.";
  struct Case {
    const char* why;
    const char* change;  // applied to the stored row, undone afterwards
    const char* undo;
  };
  const Case cases[] = {
      {"another company", "UPDATE pohoda_local_watch SET company_id='c-2'",
       "UPDATE pohoda_local_watch SET company_id='0f8fad5b-d9cb-469f-a165-70867728950e'"},
      {"another year", "UPDATE pohoda_local_watch SET accounting_year=2025",
       "UPDATE pohoda_local_watch SET accounting_year=2026"},
      {"another IČO", "UPDATE pohoda_local_watch SET company_ico='87654321'",
       "UPDATE pohoda_local_watch SET company_ico='12345678'"},
      {"another IČO, paused", "UPDATE pohoda_local_watch SET company_ico='87654321',enabled=0",
       "UPDATE pohoda_local_watch SET company_ico='12345678',enabled=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    run_sql(c.change);
    auto refused = start();
    ASSERT_THAT(refused, FailsWith("pohoda_context_locked"));
    EXPECT_EQ(refused.error().message, kKeepConnection);
    run_sql(c.undo);
  }
  // The company's IČO changed at the service.
  company_ico("87654321");
  EXPECT_EQ(start().error().message, kKeepConnection);
  company_ico("12345678");

  // Another folder is refused by the folder configuration.
  const fs::path other = dir_.path() / "other";
  fs::create_directory(other);
  auto moved = start(nlohmann::json{{"use_default", false}, {"root", other.string()}});
  ASSERT_THAT(moved, FailsWith("pohoda_context_locked"));
  EXPECT_EQ(moved.error().message, "Keep the monitored folder with its selected company and year.");
  // The refusal comes before any folders are laid out, so the other folder is left as it was.
  EXPECT_FALSE(fs::exists(other / "inbox"));
  EXPECT_EQ(events("pohoda-watch-start:"), 1);
  EXPECT_THAT(start(), Succeeds());
}

TEST_F(PohodaWatchTest, DueRoomsFollowTheClock) {
  started();
  // A round fixed time, so the ages in the cases can be read off: 1800000000 - 1799999990 is 10 s.
  const auto now = Clock::time_point(std::chrono::seconds(1'800'000'000));
  const auto due = [&](Clock::time_point at) {
    auto rooms = due_pohoda_watch_rooms(ws_->store(), at);
    EXPECT_THAT(rooms, Succeeds());
    // 99 stands for a failed query; no case expects it, so a failure can't pass for an empty list.
    return rooms ? rooms->size() : 99u;
  };
  struct Case {
    const char* why;
    const char* row;
    Clock::time_point at;
    std::size_t due;
  };
  // A room is due once 10 whole seconds have passed. With the extra 999 ms the age is 9.999 s,
  // which counts as 9 and is not due. A last_checked of 0 is not treated as a time but as "not
  // checked yet": at clock 5 only 5 s have passed since 0, and the room is due all the same. A
  // clock before 1970 counts as 0, so a row stamped 1 lies ahead of it and waits.
  const Case cases[] = {
      {"never checked", "last_checked=0,enabled=1", now, 1},
      {"checked 10 s ago", "last_checked=1799999990,enabled=1", now, 1},
      {"checked 9 s ago", "last_checked=1799999991,enabled=1", now, 0},
      {"fractions of the clock are dropped", "last_checked=1799999991,enabled=1",
       now + std::chrono::milliseconds(999), 0},
      {"paused", "last_checked=0,enabled=0", now, 0},
      {"the clock before 1970, never checked", "last_checked=0,enabled=1", Clock::time_point(-std::chrono::hours(1)),
       1},
      {"the clock before 1970, checked", "last_checked=1,enabled=1", Clock::time_point(-std::chrono::hours(1)), 0},
      {"the clock at 5 s", "last_checked=0,enabled=1", Clock::time_point(std::chrono::seconds(5)), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    run_sql(std::string("UPDATE pohoda_local_watch SET ") + c.row);
    EXPECT_EQ(due(c.at), c.due);
  }

  // A check stamps the clock's whole seconds (0 before 1970); the room is
  // then not due until 10 s later.
  run_sql("UPDATE pohoda_local_watch SET last_checked=0,enabled=1");
  // Stamping 0 leaves the room looking unchecked, so the next pass takes it up at once.
  ASSERT_THAT(pass_at(Clock::time_point(-std::chrono::seconds(30))), Succeeds());
  EXPECT_EQ(count("SELECT last_checked FROM pohoda_local_watch"), 0);
  ASSERT_THAT(pass_at(now + std::chrono::milliseconds(500)), Succeeds());
  EXPECT_EQ(count("SELECT last_checked FROM pohoda_local_watch"), 1'800'000'000);
  // The marker tells whether a pass really checked the room, since both passes succeed either way.
  // A healthy check clears last_error: at 9 s the marker is still there, at 10 s it is gone.
  run_sql("UPDATE pohoda_local_watch SET last_error='marker'");
  ASSERT_THAT(pass_at(now + std::chrono::seconds(9)), Succeeds());
  EXPECT_EQ(text("SELECT last_error FROM pohoda_local_watch"), "marker");
  ASSERT_THAT(pass_at(now + std::chrono::seconds(10)), Succeeds());
  EXPECT_EQ(text("SELECT last_error FROM pohoda_local_watch"), "");
}

TEST_F(PohodaWatchTest, HealthChangesPostOnce) {
  const fs::path root = started();
  auto now = Clock::now();
  // The clock moves first, by exactly the 10 s interval, so the room is due on every call and a
  // missing event can't be blamed on a skipped pass.
  const auto next_pass = [&] {
    now += std::chrono::seconds(10);
    ASSERT_THAT(pass_at(now), Succeeds());
  };
  next_pass();
  EXPECT_EQ(events("pohoda-watch-health:"), 0);
  EXPECT_EQ(text("SELECT last_error FROM pohoda_local_watch"), "");

  // from-pohoda becomes a link to a folder elsewhere.
  fs::rename(root / "from-pohoda", root / "elsewhere");
  fs::create_directory_symlink(root / "elsewhere", root / "from-pohoda");
  next_pass();
  // The wording is taken from the row rather than spelled out here; what matters is that the
  // event's body and detail repeat it exactly.
  const std::string problem = text("SELECT last_error FROM pohoda_local_watch");
  EXPECT_FALSE(problem.empty());
  EXPECT_EQ(events("pohoda-watch-health:"), 1);
  const auto error = last_event("pohoda-watch-health:");
  EXPECT_EQ(error[0], "error");
  EXPECT_EQ(error[1], "Connection");
  EXPECT_EQ(error[2], problem);
  EXPECT_EQ(error[3], nlohmann::json({{"last_error", problem}, {"source", "local_xml_monitor"}}).dump());
  // The same problem on two further passes posts nothing, because only a change of last_error
  // makes a health event.
  next_pass();
  next_pass();
  EXPECT_EQ(events("pohoda-watch-health:"), 1);
  auto still = state();
  ASSERT_THAT(still, Succeeds());
  // A folder problem does not pause the watch. That is what lets a later pass notice the recovery
  // without a new start.
  EXPECT_EQ((*still)["watching"], true);

  // Removes the link and not the folder behind it. It has to go first to free the name for the
  // rename.
  fs::remove(root / "from-pohoda");
  fs::rename(root / "elsewhere", root / "from-pohoda");
  next_pass();
  EXPECT_EQ(events("pohoda-watch-health:"), 2);
  EXPECT_EQ(last_event("pohoda-watch-health:")[0], "info");
  EXPECT_EQ(last_event("pohoda-watch-health:")[2], kRecoveredBody);
  EXPECT_EQ(text("SELECT last_error FROM pohoda_local_watch"), "");
}

TEST_F(PohodaWatchTest, AContextMismatchIsRecordedWithoutAScan) {
  const fs::path root = started();
  // This file would post an event if the folder were scanned, so the zero count of file events
  // below proves that the scan was left out.
  put_result(root, "broken.xml", "<rsp:responsePack");
  run_sql("UPDATE pohoda_local_config SET accounting_year=2025");
  ASSERT_THAT(pass_at(Clock::now()), Succeeds());
  // The watch row still says 2026 while the folder configuration now says 2025. The mismatch is
  // kept as an error and the watch stays enabled.
  EXPECT_EQ(text("SELECT last_error FROM pohoda_local_watch"), kContextChanged);
  EXPECT_EQ(events("pohoda-watch-file:"), 0);
  EXPECT_EQ(last_event("pohoda-watch-health:")[2], kContextChanged);
  EXPECT_EQ(count("SELECT enabled FROM pohoda_local_watch"), 1);
}

// A file event's key is made of the digest of the name and the digest of the content. The same
// file seen again gives the same key and posts nothing; new content under the old name gives a new
// key.
TEST_F(PohodaWatchTest, ReturnedFilesPostOncePerNameAndContent) {
  const fs::path root = started();
  put_result(root, "broken.xml", "<rsp:responsePack");
  // A response to a batch nobody prepared.
  put_result(root, "odpoved.xml",
             response_pack(response_item(R"(id="1" state="ok")"), R"(version="2.0" id="B-9" state="ok")"));
  auto now = Clock::now();
  ASSERT_THAT(pass_at(now), Succeeds());
  EXPECT_EQ(events("pohoda-watch-file:"), 2);
  EXPECT_EQ(events("pohoda-watch-health:"), 0);
  const auto scan = dispatch("tavrimeno/pohoda/local/scan", nlohmann::json{{"results_only", true}});
  ASSERT_THAT(scan, Succeeds());
  // The scan's order is not relied on: with two files, if the first is not broken.xml, the second
  // is.
  const nlohmann::json& broken = (*scan)["files"][0]["name"] == "broken.xml" ? (*scan)["files"][0] : (*scan)["files"][1];
  const std::string sha = broken["sha256"];
  // The name goes in as a digest and the content digest as the scan reports it, so this prefix is
  // the complete key of one file in one version.
  const std::string key = "pohoda-watch-file:" + sha256_hex("broken.xml") + ":" + sha;
  EXPECT_EQ(last_event(key), (std::vector<std::string>{
                                 "error", "broken.xml",
                                 "I couldn't read broken.xml: " + broken["message"].get<std::string>(),
                                 R"({"accounting_import_confirmed":false,"response_sha256":")" + sha +
                                     R"(","source":"local_xml_monitor"})"}));
  const std::string unmatched_key = "pohoda-watch-file:" + sha256_hex("odpoved.xml") + ":";
  EXPECT_EQ(last_event(unmatched_key)[0], "info");
  EXPECT_EQ(last_event(unmatched_key)[2],
            "odpoved.xml: No prepared batch matches this response. Keep it as an original export or check its "
            "batch ID.");

  // Seen again: nothing new. Other content under the same name: once more.
  ASSERT_THAT(pass_at(now += std::chrono::seconds(10)), Succeeds());
  EXPECT_EQ(events("pohoda-watch-file:"), 2);
  fs::remove(root / "from-pohoda" / "broken.xml");
  put_result(root, "broken.xml", "<rsp:responsePack version=");
  ASSERT_THAT(pass_at(now += std::chrono::seconds(10)), Succeeds());
  // Two versions of broken.xml give two events; with the one for odpoved.xml the total is 3.
  EXPECT_EQ(events("pohoda-watch-file:" + sha256_hex("broken.xml")), 2);
  EXPECT_EQ(events("pohoda-watch-file:"), 3);
}

TEST_F(PohodaWatchTest, ATruncatedCheckKeepsItsFileEvents) {
  const fs::path root = started();
  // Each file has its own name and its own content, so no two share a key and the number of events
  // equals the number of files reported.
  for (int i = 0; i < 41; ++i) put_result(root, "broken-" + std::to_string(i) + ".xml", "<x" + std::to_string(i));
  ASSERT_THAT(pass_at(Clock::now()), Succeeds());
  EXPECT_EQ(text("SELECT last_error FROM pohoda_local_watch"), kTruncated);
  // Of the 41 files 20 are posted. Running into the limit is recorded as a health problem, but it
  // does not throw away the events of the files that were reported.
  EXPECT_EQ(events("pohoda-watch-file:"), 20);
  EXPECT_EQ(last_event("pohoda-watch-health:")[2], kTruncated);
}

// Hands made-up scan outcomes straight to record_pohoda_watch_check, so each reconciliation text
// can be tried without preparing batches or files. A match, a response already recorded and an
// empty text stay silent.
TEST_F(PohodaWatchTest, WhichReconciliationsPost) {
  started();
  struct Case {
    const char* reconciliation;
    nlohmann::json ready;
    const char* level;  // nullptr: nothing posted
  };
  // A wrong company or a conflicting response is an error; an unmatched or unknown text is posted
  // as info. The last case repeats the first one's text with ready set to false and still gives an
  // error, so an unreadable file outranks its reconciliation.
  const Case cases[] = {
      {"Matched to the prepared batch. Results are recorded for each invoice.", true, nullptr},
      {"This exact response is already recorded.", true, nullptr},
      {"", true, nullptr},
      {"This response does not prove the same company I\u010cO. The prepared batch is still waiting.", true, "error"},
      {"An older or conflicting response was left unchanged. Keep the latest recorded result and review both "
       "originals.",
       true, "error"},
      {"No prepared batch matches this response. Keep it as an original export or check its batch ID.", true,
       "info"},
      {"Some other outcome.", nlohmann::json(), "info"},
      {"Matched to the prepared batch. Results are recorded for each invoice.", false, "error"},
  };
  int name = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reconciliation);
    // Every case gets its own file name, r1.xml to r8.xml, and with it its own event key. A shared
    // name would let one case's event count for another.
    const std::string file = "r" + std::to_string(++name) + ".xml";
    nlohmann::json item{{"message", "Bad XML."}, {"name", file}, {"reconciliation", c.reconciliation},
                        {"sha256", sha256_hex(file)}};
    // A null `ready` leaves the key out, so that case covers a missing "ready" and not one that is
    // null.
    if (!c.ready.is_null()) item["ready"] = c.ready;
    const nlohmann::json outcome{{"files", nlohmann::json::array({item})}, {"truncated", false}};
    // The state is read anew for each case, because the check is recorded against the watch as it
    // stands.
    auto watch = state();
    ASSERT_THAT(watch, Succeeds());
    ASSERT_THAT(record_pohoda_watch_check(ws_->store(), room_, outcome, "", *watch, Clock::now()), Succeeds());
    const std::string key = "pohoda-watch-file:" + sha256_hex(file);
    if (c.level == nullptr) {
      EXPECT_EQ(events(key), 0);
      continue;
    }
    ASSERT_EQ(events(key), 1);
    const auto posted = last_event(key);
    EXPECT_EQ(posted[0], c.level);
    EXPECT_EQ(posted[1], file);
    // A null `ready` does not equal false, so the case without the key expects the reconciliation
    // text.
    EXPECT_EQ(posted[2], c.ready == false ? "I couldn't read " + file + ": Bad XML."
                                          : file + ": " + c.reconciliation);
  }
  // A file without a digest was never read: nothing to post.
  const nlohmann::json unread{{"files", nlohmann::json::array({nlohmann::json{{"name", "s.xml"}, {"ready", false}, {"message", "settling"}}})}};
  ASSERT_THAT(record_pohoda_watch_check(ws_->store(), room_, unread, "", *state(), Clock::now()), Succeeds());
  EXPECT_EQ(events("pohoda-watch-file:" + sha256_hex("s.xml")), 0);
  // Each check was passed an empty problem text and none was truncated, so the watch's health did
  // not change.
  EXPECT_EQ(events("pohoda-watch-health:"), 0);
}

TEST_F(PohodaWatchTest, APassSkipsWhileTheWatcherLockIsHeldOrWithoutThePohodaLayer) {
  const fs::path root = started();
  put_result(root, "broken.xml", "<x");
  const auto now = Clock::now();
  {
    // A start holds the watcher lock on another thread.
    std::promise<void> locked;
    std::promise<void> done;
    std::thread start_in_progress([&] {
      std::lock_guard held(ws_->pohoda_local_lock());
      locked.set_value();
      done.get_future().wait();
    });
    locked.get_future().wait();
    // The result is only kept here and asserted after the join. A failing ASSERT returns from the
    // test, and destroying a thread that is still joinable ends the whole program.
    const auto skipped = pass_at(now);
    done.set_value();
    start_in_progress.join();
    ASSERT_THAT(skipped, Succeeds());
  }
  // A skipped pass succeeds without stamping the row, so the room stays due and the next pass can
  // run at the same `now`.
  EXPECT_EQ(count("SELECT last_checked FROM pohoda_local_watch"), 0);
  EXPECT_EQ(events("pohoda-watch-file:"), 0);
  ASSERT_THAT(pass_at(now), Succeeds());
  EXPECT_EQ(count("SELECT last_checked FROM pohoda_local_watch"), static_cast<std::int64_t>(unix_seconds(now)));
  EXPECT_EQ(events("pohoda-watch-file:"), 1);

  // A room workspace without the "pohoda" layer has no watch to run.
  run_sql("UPDATE pohoda_local_watch SET last_checked=0");
  fs::remove(root / "from-pohoda" / "broken.xml");
  put_result(root, "broken.xml", "<y");
  ws_->set_room_scope(RoomScope{dir_.path(), "vexo-1"});
  ws_->set_room_layers({"data-sync"});
  ASSERT_THAT(pass_at(now), Succeeds());
  EXPECT_EQ(count("SELECT last_checked FROM pohoda_local_watch"), 0);
  EXPECT_EQ(events("pohoda-watch-file:"), 1);
}

// The background task's clock, when the workspace has one, is the clock of
// the pass the task runs.
TEST(PohodaWatchTaskClock, ThePassReadsTheTasksClock) {
  // Declared before the workspace, so it is destroyed after it and the folder outlasts its user.
  tesmora::testing::TempDir dir;
  WorkspaceOptions options;
  // With a launcher that drops its tasks, no background pass can stamp the row ahead of the one
  // below.
  options.launcher = [](BackgroundTask) {};
  options.activity_sync.clock = [] { return std::uint64_t{1'800'000'000}; };
  auto opened = Workspace::open(dir.path() / "ws", std::move(options));
  ASSERT_THAT(opened, Succeeds());
  Workspace& ws = **opened;
  auto room = create_sync_room(ws);
  ASSERT_THAT(room, Succeeds());
  const std::string room_id = (*room)["room_id"];
  // Calls the start directly with the company's details, so this test needs no sign-in and no
  // company service.
  ASSERT_THAT(start_pohoda_watch(ws, room_id, "c-1", 2026, nlohmann::json{{"ico", "12345678"}, {"name", "A"}},
                                 nlohmann::json{{"use_default", true}}),
              Succeeds());
  // No clock is passed, so the stamp checked below can only match if the pass took the one from
  // activity_sync; the system clock would leave a different second.
  ASSERT_THAT(run_pohoda_watch_checks(ws), Succeeds());
  EXPECT_EQ(scalar(ws.store(), "SELECT last_checked FROM pohoda_local_watch"), 1'800'000'000);
}

}  // namespace
}  // namespace tesmora::workspace::testing
