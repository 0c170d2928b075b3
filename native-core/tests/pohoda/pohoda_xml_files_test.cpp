/*
 * Follows invoice XML through the folder exchange with Pohoda: an original enters the inbox,
 * prepare writes a copy into to-pohoda and records a batch, and a response in from-pohoda is
 * matched to that batch by add or by a scan. Requests go through dispatch, while scans that depend
 * on time call scan_pohoda_files with a chosen clock. Order matters within a test: the context
 * must be configured, which SetUp does, before a batch can be prepared, and the batch must be
 * prepared before its response can be matched.
 */
#include "core/sha256.hpp"
#include "workspace/pohoda/pohoda_xml_files.hpp"

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "support/churning_entry.hpp"
#include "workspace/pohoda/pohoda_files.hpp"
#include "pohoda/pohoda_fixtures.hpp"
#include "pohoda/pohoda_local_fixture.hpp"

namespace tesmora::workspace::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tesmora::testing::read_file;
using tesmora::testing::write_file;

// Two invoices of 2026 for 12345678, batch B-1.
std::string two_invoices(std::string_view first_date = "2026-01-15") {
  // Only the first date varies, so a caller can get different content of equal length, or a pack
  // with one invoice outside 2026 and one inside.
  return data_pack(invoice_item("1", "FV-1", first_date) + invoice_item("2", "FV-2", "2026-02-01"));
}
std::string response_to_two(std::string_view second_state = "error") {
  // The pack itself says ok even when its second item says error, so the outer state alone would
  // hide the failure.
  return response_pack(response_item(R"(id="1" state="ok")") +
                           response_item("id=\"2\" state=\"" + std::string(second_state) + "\""),
                       R"(version="2.0" id="B-1" state="ok" ico="12345678")");
}

// Gives each test a configured context with its folders under root_, and wraps the calls. The
// wrappers return results unchecked, since many tests expect a refusal.
class PohodaXmlFilesTest : public PohodaLocalTest {
 protected:
  void SetUp() override {
    PohodaLocalTest::SetUp();
    root_ = configure_default();
  }
  // Encodes the bytes itself, so AddRefusals goes around it to send malformed Base64.
  Result<nlohmann::json> add(std::string_view name, std::string_view folder, std::string_view bytes) {
    return dispatch("tavrimeno/pohoda/local/add",
                    nlohmann::json{{"name", name}, {"folder", folder}, {"bytes", base64_encode(bytes)}});
  }
  // Skips dispatch so that the test decides what time it is and can move a file past its settling
  // time without sleeping.
  Result<nlohmann::json> scan_at(std::chrono::system_clock::time_point now, bool results_only = false) {
    return scan_pohoda_files(*ws_, platform::system_local_files(), room_, nlohmann::json{{"results_only", results_only}}, now);
  }
  Result<nlohmann::json> prepare(std::string_view name, std::string_view sha) {
    return dispatch("tavrimeno/pohoda/local/prepare", nlohmann::json{{"name", name}, {"sha256", sha}});
  }
  // The colon in a prefix counts: pohoda-local: leaves out keys that begin with
  // pohoda-local-prepared:.
  std::int64_t events(std::string_view key_prefix) {
    return count("SELECT count(*) FROM tavrimeno_room_events WHERE event_key LIKE '" + std::string(key_prefix) +
                 "%'");
  }
  fs::path root_;
};

TEST_F(PohodaXmlFilesTest, AnOriginalTravelsToPohodaAndItsResponseIsMatched) {
  const std::string pack = two_invoices();
  auto added = add("faktury.xml", "inbox", pack);
  ASSERT_THAT(added, Succeeds());
  EXPECT_EQ((*added)["ready"], true);
  EXPECT_EQ((*added)["sha256"], sha256_hex(pack));
  EXPECT_FALSE(added->contains("reconciliation"));
  // A scan reads a file only once five seconds have passed since its last write; without this the
  // file would be listed as still settling.
  set_age(root_ / "inbox" / "faktury.xml", 6s);

  auto scanned = dispatch("tavrimeno/pohoda/local/scan", nlohmann::json::object());
  ASSERT_THAT(scanned, Succeeds());
  ASSERT_EQ((*scanned)["files"].size(), 1u);
  EXPECT_EQ((*scanned)["files"][0], pohoda_file_item("faktury.xml", "inbox", pack));
  EXPECT_EQ((*scanned)["truncated"], false);

  const std::string sha = sha256_hex(pack);
  auto prepared = prepare("faktury.xml", sha);
  ASSERT_THAT(prepared, Succeeds());
  // The copy is named by the first 12 hex digits of the digest and the original name, so other
  // content under the same name gets another path.
  const std::string prepared_path = (root_ / "to-pohoda" / (sha.substr(0, 12) + "-faktury.xml")).string();
  EXPECT_EQ((*prepared)["executed"], false);
  EXPECT_EQ((*prepared)["prepared_path"], prepared_path);
  EXPECT_EQ(read_file(prepared_path), pack);
  // The summary counts invoices, not files: one pack with two invoices gives a total of 2.
  EXPECT_EQ((*prepared)["state"]["summary"], (nlohmann::json{{"attention", 0}, {"ok", 0}, {"total", 2}, {"waiting", 2}}));
  EXPECT_EQ(events("pohoda-local-prepared:"), 1);
  EXPECT_THAT(text("SELECT body FROM tavrimeno_room_events WHERE event_key LIKE 'pohoda-local-prepared:%'"),
              ::testing::StartsWith("Prepared 2 invoice items in to-pohoda."));

  auto response = add("odpoved.xml", "from-pohoda", response_to_two());
  ASSERT_THAT(response, Succeeds());
  EXPECT_EQ((*response)["reconciliation"], "Matched to the prepared batch. Results are recorded for each invoice.");
  EXPECT_EQ(events("pohoda-local:"), 2);
  auto state = dispatch("tavrimeno/pohoda/local/state");
  // Invoice 1 came back ok and invoice 2 with error, which counts as attention; nothing is left
  // waiting.
  EXPECT_EQ((*state)["summary"], (nlohmann::json{{"attention", 1}, {"ok", 1}, {"total", 2}, {"waiting", 0}}));

  // Nothing new the second time.
  ASSERT_THAT(prepare("faktury.xml", sha), Succeeds());
  // The same bytes under the same name are accepted again and are not a conflict.
  auto again = add("odpoved.xml", "from-pohoda", response_to_two());
  ASSERT_THAT(again, Succeeds());
  EXPECT_EQ((*again)["reconciliation"], "This exact response is already recorded.");
  // One prepared event and two from the response, as before: the repeated calls added none.
  EXPECT_EQ(count("SELECT count(*) FROM tavrimeno_room_events"), 3);
  EXPECT_EQ(tesmora::testing::list_names(root_ / "to-pohoda").size(), 1u);
}

TEST_F(PohodaXmlFilesTest, AddRefusals) {
  const std::string pack = two_invoices();
  struct Case {
    const char* why;
    nlohmann::json data;
    const char* code;
    // Null where only the code is checked.
    const char* message;
  };
  const std::string big(1'048'577, ' ');
  // Base64 must be in its exact form. QR== holds one byte, but R stands for 010001 and its last
  // four bits, which lie outside that byte, are not zero; QQ== would pass. The empty case leaves
  // out the bytes and gets as far as the XML check. The last two packs are refused only for the
  // folder they were sent to.
  const Case cases[] = {
      {"bad name", {{"name", "a.txt"}, {"folder", "inbox"}, {"bytes", base64_encode(pack)}}, "pohoda_file",
       "Choose an XML file and its intended direction."},
      {"to-pohoda", {{"name", "a.xml"}, {"folder", "to-pohoda"}, {"bytes", base64_encode(pack)}}, "pohoda_file",
       "Choose an XML file and its intended direction."},
      {"no padding", {{"name", "a.xml"}, {"folder", "inbox"}, {"bytes", "QQ"}}, "pohoda_file",
       "The XML file could not be read."},
      {"leftover bits", {{"name", "a.xml"}, {"folder", "inbox"}, {"bytes", "QR=="}}, "pohoda_file",
       "The XML file could not be read."},
      {"line break", {{"name", "a.xml"}, {"folder", "inbox"}, {"bytes", "QUJD\nREVG"}}, "pohoda_file",
       "The XML file could not be read."},
      {"over 1 MiB", {{"name", "a.xml"}, {"folder", "inbox"}, {"bytes", base64_encode(big)}}, "pohoda_file",
       "Add XML up to 1 MiB here; put larger originals into the folder directly (up to 5 MiB)."},
      {"empty", {{"name", "a.xml"}, {"folder", "inbox"}}, "pohoda_xml", nullptr},
      {"response into inbox", {{"name", "a.xml"}, {"folder", "inbox"}, {"bytes", base64_encode(response_to_two())}},
       "pohoda_direction", "Use a dataPack for requests and a responsePack for returned results or exports."},
      {"request into from-pohoda", {{"name", "a.xml"}, {"folder", "from-pohoda"}, {"bytes", base64_encode(pack)}},
       "pohoda_direction", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto refused = dispatch("tavrimeno/pohoda/local/add", c.data);
    ASSERT_THAT(refused, FailsWith(c.code));
    if (c.message != nullptr) {
      EXPECT_EQ(refused.error().message, c.message);
    }
  }
  // A refusal leaves no file behind, even for packs that decoded well and only had the wrong
  // direction.
  EXPECT_TRUE(tesmora::testing::list_names(root_ / "inbox").empty());
  EXPECT_TRUE(tesmora::testing::list_names(root_ / "from-pohoda").empty());

  // Exactly 1 MiB passes the size check (and then fails as XML).
  EXPECT_THAT(add("a.xml", "inbox", std::string(1'048'576, ' ')), FailsWith("pohoda_xml"));
  // Other bytes under a taken name conflict.
  ASSERT_THAT(add("a.xml", "inbox", pack), Succeeds());
  // One digit of a date differs, so the length is the same and only the content reveals the
  // conflict.
  EXPECT_THAT(add("a.xml", "inbox", two_invoices("2026-01-16")), FailsWith("pohoda_file_conflict"));
}

TEST_F(PohodaXmlFilesTest, ScanListsOldestFirstWithinItsBounds) {
  const auto now = std::chrono::system_clock::now();
  const std::string pack = two_invoices();
  for (int i = 0; i < 25; ++i) {
    const fs::path path = root_ / "inbox" / ("f" + std::to_string(100 + i) + ".xml");
    // A different number of trailing spaces gives each file its own digest.
    write_file(path, pack + std::string(static_cast<std::size_t>(i), ' '));
    set_age(path, std::chrono::minutes(100 - i));
  }
  auto scanned = scan_at(now);
  ASSERT_THAT(scanned, Succeeds());
  // A reply holds at most 20 files. The cut falls on the newest, f120 to f124, and truncated
  // reports it.
  ASSERT_EQ((*scanned)["files"].size(), 20u);
  EXPECT_EQ((*scanned)["files"][0]["name"], "f100.xml");
  EXPECT_EQ((*scanned)["files"][19]["name"], "f119.xml");
  EXPECT_EQ((*scanned)["truncated"], true);

  // from-pohoda is not read for a results-only scan of a full inbox.
  auto results = scan_at(now, /*results_only=*/true);
  ASSERT_THAT(results, Succeeds());
  EXPECT_EQ((*results)["files"], nlohmann::json::array());
  EXPECT_EQ((*results)["truncated"], false);
}

TEST_F(PohodaXmlFilesTest, ScanCollectsAtMostFortyCandidates) {
  const auto now = std::chrono::system_clock::now();
  // The oldest file of all waits in from-pohoda, which is listed after the
  // inbox: it is the first file of the reply only while the inbox leaves
  // room among the 40 candidates.
  write_file(root_ / "from-pohoda" / "odpoved.xml", response_to_two());
  // Older than the inbox files, so sorting puts it first whenever it is a candidate at all.
  set_age(root_ / "from-pohoda" / "odpoved.xml", 2h);
  for (int i = 0; i < 39; ++i) {
    const fs::path path = root_ / "inbox" / ("f" + std::to_string(100 + i) + ".xml");
    write_file(path, two_invoices());
    set_age(path, 1h);
  }
  auto room_left = scan_at(now);
  ASSERT_THAT(room_left, Succeeds());
  EXPECT_EQ((*room_left)["files"][0]["name"], "odpoved.xml");

  // This fortieth inbox file takes the last place. Candidates are capped before they are sorted,
  // so the older response is never collected.
  write_file(root_ / "inbox" / "f139.xml", two_invoices());
  set_age(root_ / "inbox" / "f139.xml", 1h);
  auto full = scan_at(now);
  ASSERT_THAT(full, Succeeds());
  ASSERT_EQ((*full)["files"].size(), 20u);
  EXPECT_EQ((*full)["files"][0]["folder"], "inbox");
  EXPECT_EQ((*full)["truncated"], true);
}

TEST_F(PohodaXmlFilesTest, ScanStopsReadingAfterTwentyFiveMebibytes) {
  // Six originals of exactly 5 MiB: after five, 25 MiB have been read.
  const std::string big(kMaxPohodaOriginalBytes, ' ');
  for (int i = 0; i < 6; ++i) {
    const fs::path path = root_ / "inbox" / ("big" + std::to_string(i) + ".xml");
    write_file(path, big);
    set_age(path, std::chrono::minutes(10 - i));
  }
  auto scanned = scan_at(std::chrono::system_clock::now());
  ASSERT_THAT(scanned, Succeeds());
  // Five times 5,242,880 is 26,214,400 bytes, exactly 25 MiB, and reaching the bound is enough to
  // stop.
  ASSERT_EQ((*scanned)["files"].size(), 5u);
  EXPECT_EQ((*scanned)["files"][4]["name"], "big4.xml");
  EXPECT_EQ((*scanned)["files"][4]["size"], kMaxPohodaOriginalBytes);
  EXPECT_EQ((*scanned)["truncated"], true);

  // One byte less in the first and the total stays at the bound, so the
  // sixth is read too.
  fs::remove(root_ / "inbox" / "big0.xml");
  write_file(root_ / "inbox" / "big0.xml", big.substr(1));
  // The rewrite made this file the newest, so its age is set again to keep it first.
  set_age(root_ / "inbox" / "big0.xml", 10min);
  auto all = scan_at(std::chrono::system_clock::now());
  ASSERT_THAT(all, Succeeds());
  // Five files now come to 26,214,399 bytes, one short of the bound, so the sixth is still read.
  // The total is checked before a file and not after it, so a scan may read almost 5 MiB beyond
  // the bound.
  EXPECT_EQ((*all)["files"].size(), 6u);
  EXPECT_EQ((*all)["truncated"], false);
}

TEST_F(PohodaXmlFilesTest, ScanStopsAfterTwoHundredEntriesOfAFolder) {
  // Names without .xml are never listed, yet they count toward the 200 entries, so the 201st sets
  // truncated although the list is empty.
  for (int i = 0; i < 201; ++i) write_file(root_ / "from-pohoda" / ("note-" + std::to_string(i) + ".txt"), "x");
  auto scanned = scan_at(std::chrono::system_clock::now());
  ASSERT_THAT(scanned, Succeeds());
  EXPECT_EQ((*scanned)["files"], nlohmann::json::array());
  EXPECT_EQ((*scanned)["truncated"], true);
}

TEST_F(PohodaXmlFilesTest, ScanSettlesSortsAndSkips) {
  const auto now = std::chrono::system_clock::now();
  const std::string pack = two_invoices();
  write_file(root_ / "inbox" / "new.xml", pack);
  set_modified(root_ / "inbox" / "new.xml", now - 2s);
  write_file(root_ / "inbox" / "future.xml", pack);
  // A time ahead of the clock makes the age negative, which counts as still settling and not as
  // ready.
  set_modified(root_ / "inbox" / "future.xml", now + 1h);
  const auto old = now - 1h;
  write_file(root_ / "inbox" / "a.xml", pack);
  write_file(root_ / "inbox" / "B.xml", pack);
  write_file(root_ / "inbox" / "broken.xml", "<dat:dataPack");
  write_file(root_ / "inbox" / "response.xml", response_to_two());
  write_file(root_ / "from-pohoda" / "request.xml", pack);
  // With one shared time only the names decide the order. They compare by byte, so B (42 hex)
  // comes before a (61 hex).
  for (const char* name : {"a.xml", "B.xml", "broken.xml", "response.xml"}) set_modified(root_ / "inbox" / name, old);
  set_modified(root_ / "from-pohoda" / "request.xml", old + 1s);
  // Points at a good original, so a scan that followed links would list this name too.
  fs::create_symlink(root_ / "inbox" / "a.xml", root_ / "inbox" / "link.xml");
  // A plain blocking open of a pipe without a writer would wait, so a scan that treated it as a
  // file would hang here.
  ASSERT_EQ(::mkfifo((root_ / "inbox" / "fifo.xml").c_str(), 0600), 0);
  fs::create_directory(root_ / "inbox" / "folder.xml");

  auto scanned = scan_at(now);
  ASSERT_THAT(scanned, Succeeds());
  std::vector<std::string> names;
  for (const auto& file : (*scanned)["files"]) names.push_back(file["name"]);
  // The link, the pipe and the directory are left out without a message, and they do not set
  // truncated.
  EXPECT_EQ(names, (std::vector<std::string>{"B.xml", "a.xml", "broken.xml", "response.xml", "request.xml",
                                             "new.xml", "future.xml"}));
  const nlohmann::json& files = (*scanned)["files"];
  const nlohmann::json settling{{"folder", "inbox"},
                                {"message", "The file is still settling. Refresh after it has finished writing."},
                                {"name", "new.xml"},
                                {"ready", false}};
  // Compares the whole object: a settling item has no digest, so a client has nothing yet to pass
  // to prepare.
  EXPECT_EQ(files[5], settling);
  EXPECT_EQ(files[6]["message"], settling["message"]);
  EXPECT_EQ(files[2]["ready"], false);
  EXPECT_TRUE(files[2].contains("sha256"));
  EXPECT_FALSE(files[2]["message"].get<std::string>().empty());
  // Neither a response in the inbox nor a request in from-pohoda is matched.
  EXPECT_FALSE(files[3].contains("reconciliation"));
  EXPECT_EQ(files[4]["folder"], "from-pohoda");
  EXPECT_FALSE(files[4].contains("reconciliation"));
  EXPECT_EQ((*scanned)["truncated"], false);

  // Five seconds after its last write the new file is read.
  auto later = scan_at(now + 3s);
  // The file is now exactly five seconds old, so the limit is inclusive. future.xml is still ahead
  // of the clock and stays last, which keeps new.xml at index 5.
  EXPECT_EQ((*later)["files"][5]["ready"], true);
}

TEST_F(PohodaXmlFilesTest, AnEntryChangingDuringTheScanIsSkippedAndTheRestStands) {
  const std::string steady = two_invoices();
  write_file(root_ / "inbox" / "steady.xml", steady);
  set_modified(root_ / "inbox" / "steady.xml", std::chrono::system_clock::now() - 1h);
  const std::vector<std::string> contents = {two_invoices("2026-01-16"), two_invoices("2026-01-17")};
  // Lies outside the exchange folder, and its digest is left out of the allowed set, so an item
  // showing its content fails the test.
  const fs::path foreign = root_.parent_path() / "foreign.xml";
  write_file(foreign, two_invoices("2026-01-18"));
  const std::set<std::string> allowed = {sha256_hex(steady), sha256_hex(contents[0]), sha256_hex(contents[1])};

  tesmora::testing::ChurningEntry churn(root_ / "inbox" / "churn.xml", contents, foreign);
  const auto until = std::chrono::steady_clock::now() + 3s;
  int scans = 0;
  // Stops only when three seconds have passed and 20 rounds are done; on a slow machine the time
  // alone could run out after too few changes.
  while (std::chrono::steady_clock::now() < until || churn.rounds() < 20) {
    auto scanned = scan_at(std::chrono::system_clock::now());
    ASSERT_THAT(scanned, Succeeds()) << "scan " << scans;
    ++scans;
    bool steady_listed = false;
    for (const auto& file : (*scanned)["files"]) {
      if (file["name"] == "steady.xml") steady_listed = file["ready"] == true;
      // A digest must belong to one complete content; a read torn between two versions would fall
      // outside the set. Items without a digest pass, as a freshly written file may be listed as
      // settling.
      if (file.contains("sha256")) { EXPECT_TRUE(allowed.contains(file["sha256"].get<std::string>())) << file.dump(); }
    }
    EXPECT_TRUE(steady_listed) << scanned->dump();
  }
}

TEST_F(PohodaXmlFilesTest, AnInboxNameThatIsNoUtf8IsListedAsUnusable) {
  // FF cannot occur in UTF-8, and nlohmann::json by default throws when it dumps such a string, so
  // the raw name cannot go into the reply.
  write_file(root_ / "inbox" / "bad\xff.xml", two_invoices());
  set_age(root_ / "inbox" / "bad\xff.xml", 1min);
  auto scanned = scan_at(std::chrono::system_clock::now());
  ASSERT_THAT(scanned, Succeeds());
  ASSERT_EQ((*scanned)["files"].size(), 1u);
  // FF is shown as EF BF BD, which is U+FFFD, so the listed name is not the one on disk.
  EXPECT_EQ((*scanned)["files"][0], (nlohmann::json{{"folder", "inbox"},
                                                    {"message", "This file name is not valid text. Rename the file and refresh."},
                                                    {"name", "bad\xef\xbf\xbd.xml"},
                                                    {"ready", false}}));
}

TEST_F(PohodaXmlFilesTest, ScanMatchesReturnedResponses) {
  const std::string pack = two_invoices();
  ASSERT_THAT(add("faktury.xml", "inbox", pack), Succeeds());
  ASSERT_THAT(prepare("faktury.xml", sha256_hex(pack)), Succeeds());
  // Written straight into the folder, so the match has to come from the scan and not from add.
  write_file(root_ / "from-pohoda" / "odpoved.xml", response_to_two("ok"));
  set_age(root_ / "from-pohoda" / "odpoved.xml", 1min);
  auto scanned = scan_at(std::chrono::system_clock::now(), /*results_only=*/true);
  ASSERT_THAT(scanned, Succeeds());
  EXPECT_EQ((*scanned)["files"][0]["reconciliation"],
            "Matched to the prepared batch. Results are recorded for each invoice.");
  // The state in the reply already includes the results that this same scan recorded.
  EXPECT_EQ((*scanned)["state"]["summary"]["ok"], 2);
}

TEST_F(PohodaXmlFilesTest, PrepareRefusalsInOrder) {
  // Returns the digest that prepare expects. The files are not aged, since prepare does not wait
  // for them to settle.
  const auto put = [&](std::string_view name, const std::string& bytes) {
    write_file(root_ / "inbox" / name, bytes);
    return sha256_hex(bytes);
  };
  const std::string good = put("good.xml", two_invoices("2026-01-01"));
  // One invoice dated a day before the year refuses the whole pack, although the other is from
  // 2026.
  const std::string old_year = put("old.xml", two_invoices("2025-12-31"));
  const std::string other_ico = put("ico.xml", data_pack(invoice_item("1", "FV-1", "2026-01-15"),
                                                         R"(version="2.0" id="B-2" ico="87654321")"));
  const std::string no_ico = put("noico.xml", data_pack(invoice_item("1", "FV-1", "2026-01-15"),
                                                        R"(version="2.0" id="B-3" ico="")"));
  const std::string no_date = put("nodate.xml", data_pack(invoice_item("1", "FV-1", "")));
  const std::string response = put("response.xml", response_to_two());
  const std::string broken = put("broken.xml", "<x");
  struct Case {
    const char* why;
    std::string name;
    std::string sha;
    const char* code;
  };
  // The codes show which check speaks first: a response in the inbox fails on the company and not
  // on its direction, and an empty date is a preview issue and not a wrong year.
  const Case cases[] = {
      {"bad name", "good.txt", good, "pohoda_file"},
      {"missing", "none.xml", good, "io_error"},
      {"stale digest", "good.xml", sha256_hex("older"), "source_changed"},
      {"broken XML", "broken.xml", broken, "pohoda_xml"},
      {"a response", "response.xml", response, "pohoda_company"},
      {"another IČO", "ico.xml", other_ico, "pohoda_company"},
      {"no IČO", "noico.xml", no_ico, "pohoda_company"},
      {"a preview issue", "nodate.xml", no_date, "pohoda_review"},
      {"a date of 2025", "old.xml", old_year, "pohoda_year"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_THAT(prepare(c.name, c.sha), FailsWith(c.code));
  }
  EXPECT_EQ(prepare("good.xml", sha256_hex("older")).error().message,
            "The XML changed since preview. Refresh and review the current original.");
  EXPECT_EQ(count("SELECT count(*) FROM pohoda_local_batches"), 0);
  // The refused attempts used up nothing: old.xml carried the same batch id, and good.xml can
  // still be prepared.
  EXPECT_THAT(prepare("good.xml", good), Succeeds());

  // The prepared batch now fixes the company.
  ASSERT_THAT(configure(nlohmann::json{{"use_default", true}, {"company_ico", ""}}), FailsWith("pohoda_context_locked"));
}

TEST_F(PohodaXmlFilesTest, PrepareNeedsAConfirmedContext) {
  ASSERT_THAT(configure(nlohmann::json{{"use_default", true}, {"accounting_year", 0}}), Succeeds());
  // good.xml does not exist in this test and the digest is empty, so this code proves that the
  // context is checked before the file is looked at.
  auto refused = prepare("good.xml", "");
  ASSERT_THAT(refused, FailsWith("pohoda_context"));
  EXPECT_EQ(refused.error().message, "Confirm your company IČO and accounting year before preparing a batch.");
}

}  // namespace
}  // namespace tesmora::workspace::testing
