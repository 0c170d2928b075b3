// Reading the mServer status document into the check's result.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_mserver.hpp"
#include "support/matchers.hpp"
#include "workspace/pohoda/pohoda_mserver_status.hpp"

namespace tesmora::workspace {
namespace {

using tesmora::testing::mserver_status_xml;

// Both refusals carry the code pohoda_xml, so only the message separates a document of the wrong
// shape from a proper one whose status is not accepted.
constexpr std::string_view kNotStatusDocument = "That address did not return a Pohoda mServer status document.";
constexpr std::string_view kNotRunning =
    "Pohoda did not report a running mServer. Check its instance and database connection.";

// The values go into the XML unescaped, so a name holding & or < would make the document malformed
// instead of testing the case.
std::string company_detail(std::string_view company, std::string_view year, std::string_view database = "StwPh_1",
                           std::string_view period = "2026") {
  return "<companyDetail><company>" + std::string(company) + "</company><year>" + std::string(year) +
         "</year><databaseName>" + std::string(database) + "</databaseName><period>" + std::string(period) +
         "</period></companyDetail>";
}

TEST(MserverStatus, ProcessingIsAnUnsigned32BitDecimal) {
  // A text that does not parse gives 0, the same as a real zero, so the result cannot tell them
  // apart. One leading plus and leading zeros are accepted: 007 is 7. The largest value is 2^32 -
  // 1 = 4294967295, and one more already gives 0.
  const std::pair<std::string_view, std::uint32_t> cases[] = {
      {"12", 12},  {"+5", 5},   {"0", 0},        {"007", 7},  {"4294967295", 4294967295u},
      {"-1", 0},   {"x", 0},    {"4294967296", 0}, {"", 0},   {"+", 0},
      {"++5", 0},  {"1 2", 0},  {"1.5", 0},      {"99999999999999999999999", 0},
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read_mserver_processing(text), value);
  }
}

TEST(MserverStatus, RefusesDocumentsThatAreNoRunningMserver) {
  struct Case {
    std::string body;
    std::string_view message;
  };
  // The status is matched by exact letter case, so Working is refused. A missing status element is
  // answered like an empty one. The root must be spelled mserver and be in no namespace, which is
  // why both the default xmlns and the m prefix count as the wrong document.
  const Case cases[] = {
      {mserver_status_xml("Working"), kNotRunning},
      {mserver_status_xml("stopped"), kNotRunning},
      {mserver_status_xml(""), kNotRunning},
      {"<mserver><processing>1</processing></mserver>", kNotRunning},
      {R"(<mserver xmlns="urn:stormware"><status>working</status></mserver>)", kNotStatusDocument},
      {R"(<m:mserver xmlns:m="urn:x"><m:status>working</m:status></m:mserver>)", kNotStatusDocument},
      {"<status>working</status>", kNotStatusDocument},
      {"<mServer><status>working</status></mServer>", kNotStatusDocument},
      {"<mserver><status>working</status>", "This XML is not finished."},
      {"not xml at all", "Unexpected text outside the XML document."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto status = read_mserver_status(c.body);
    ASSERT_THAT(status, FailsWith("pohoda_xml"));
    EXPECT_EQ(status.error().message, c.message);
  }
}

TEST(MserverStatus, ReadsTheCompanyOnlyFromTheRootsCompanyDetail) {
  struct Case {
    std::string_view why;
    std::string body;
    std::string_view company;
    std::string_view year;
    bool verified;
  };
  // The verified flag needs a company and a year that are both non-empty after trimming. Two
  // spaces become an empty company and clear the flag, though the year 2026 is still reported.
  // None of these gaps makes the read fail, and idle is accepted as well as working.
  const Case cases[] = {
      {"full detail", mserver_status_xml("working", company_detail("Firma s.r.o.", "2026")), "Firma s.r.o.", "2026",
       true},
      {"empty year", mserver_status_xml("idle", company_detail("Firma s.r.o.", "")), "Firma s.r.o.", "", false},
      {"empty company", mserver_status_xml("idle", company_detail("  ", "2026")), "", "2026", false},
      {"no detail", mserver_status_xml("working"), "", "", false},
      {"detail nested deeper", mserver_status_xml("working", "<info>" + company_detail("Firma", "2026") + "</info>"),
       "", "", false},
      {"texts trimmed", mserver_status_xml("working", company_detail("\n  Firma \t", " 2026 ")), "Firma", "2026",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto status = read_mserver_status(c.body);
    ASSERT_THAT(status, Succeeds());
    EXPECT_EQ(status->company, c.company);
    EXPECT_EQ(status->accounting_year, c.year);
    EXPECT_EQ(status->company_verified, c.verified);
  }
}

TEST(MserverStatus, CompanyTextsAreCutToThreeHundredCharacters) {
  std::string long_name;
  // 301 letters take 602 bytes and 300 take 600, hence substr(0, 600) below. A limit counted in
  // bytes would keep only 150 letters.
  for (int i = 0; i < 301; ++i) long_name += "\u010D";  // two bytes each
  auto status = read_mserver_status(mserver_status_xml("working", company_detail(long_name, "2026", long_name)));
  ASSERT_THAT(status, Succeeds());
  EXPECT_EQ(status->company, long_name.substr(0, 600));
  EXPECT_EQ(status->database_name, long_name.substr(0, 600));
}

TEST(MserverStatus, ResultObjectHasEveryKeyInOrder) {
  auto status = read_mserver_status(
      mserver_status_xml("working", company_detail("Firma", "2026", "StwPh_12345678_2026", "1"), "3"));
  ASSERT_THAT(status, Succeeds());
  // nlohmann::json keeps object keys sorted, so the dump order is fixed and one string can pin
  // names, values and types: processing is a number, period a string.
  EXPECT_EQ(mserver_status_json(*status).dump(),
            R"({"accounting_year":"2026","available":true,"company":"Firma","company_verified":true,)"
            R"("credentials_saved":false,"database_name":"StwPh_12345678_2026","invoice_operations_enabled":false,)"
            R"("period":"1","processing":3,"status":"working"})");
}

}  // namespace
}  // namespace tesmora::workspace
