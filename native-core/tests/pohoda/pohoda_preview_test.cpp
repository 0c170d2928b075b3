/*
 * Feeds XML bytes to the preview function and checks what comes out: either a preview with items,
 * issues and statuses, or a refusal with one code and a message. The packs come mostly from the
 * shared builders, and two small helpers turn each result into a preview or a message, so the
 * table tests need only input and expected values. The tests go from whole documents and encodings
 * to the limits of the envelope, then to the rules for request items, response states and response
 * messages.
 */
#include "workspace/pohoda/pohoda_preview.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "pohoda/pohoda_fixtures.hpp"
#include "support/matchers.hpp"

namespace tesmora::workspace {
namespace {

using ::testing::ElementsAre;
using tesmora::workspace::testing::data_pack;
using tesmora::workspace::testing::invoice_item;
using tesmora::workspace::testing::ns_attr;
using tesmora::workspace::testing::response_item;
using tesmora::workspace::testing::response_pack;

// An item holds these texts bare, while the pack's own list repeats them behind the document name,
// as in "FV1: Add a valid invoice date...".
const char kDateIssue[] = "Add a valid invoice date before preparing this item.";
const char kNotInvoice[] =
    "This first local flow prepares invoice imports. Other operations stay in the original XML.";
const char kActionType[] = "Updates and deletions need a separate review; start with new invoices.";
// This text concerns the pack as a whole, so it appears in the pack's list without a document name
// in front.
const char kMissingIco[] = "The request needs a company IČO before it can be prepared.";

// A failed preview is recorded as a test failure but the test goes on with an empty preview.
// Callers that index items should therefore assert the size first.
PohodaPreview preview_of(const std::string& bytes) {
  auto preview = preview_pohoda_xml(bytes);
  EXPECT_THAT(preview, Succeeds());
  return preview ? *preview : PohodaPreview{};
}

// An accepted document gives "(previewed)", which equals no expected message, so the comparison in
// the caller fails and shows why. The error code is checked here once for all refusals.
std::string refusal_of(const std::string& bytes) {
  auto preview = preview_pohoda_xml(bytes);
  if (preview) return "(previewed)";
  EXPECT_EQ(preview.error().code, "pohoda_xml");
  return preview.error().message;
}

TEST(PohodaPreview, MinimalDataPackInUtf8) {
  const auto bytes = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" +
                     data_pack(invoice_item("1", "FV2025-001", "2025-03-14"));
  const auto preview = preview_of(bytes);
  // Comparing parsed JSON ignores the order of members, which is why the start of the written text
  // is checked separately below.
  EXPECT_EQ(pohoda_preview_to_json(preview), nlohmann::json::parse(R"({
    "batch_id": "B-1", "company_ico": "12345678", "executed": false, "issues": [],
    "items": [{"date": "2025-03-14", "document": "FV2025-001", "id": "1", "issues": [],
               "status": "preview"}],
    "kind": "request", "schema_validated": false})"));
  // Members are written in ascending key order.
  EXPECT_EQ(pohoda_preview_to_json(preview).dump().substr(0, 24), R"({"batch_id":"B-1","compa)");
}

TEST(PohodaPreview, MinimalResponsePackInUtf8) {
  const auto bytes = response_pack(
      response_item(R"(id="1" state="ok")", "<rdc:note>Doklad byl importován.</rdc:note>"));
  // Response items have no date or issues member, and the document falls back to the item id, here
  // "1". The company is "" because the default response root has no ico.
  EXPECT_EQ(pohoda_preview_to_json(preview_of(bytes)), nlohmann::json::parse(R"({
    "batch_id": "B-1", "company_ico": "", "executed": false, "issues": [],
    "items": [{"document": "1", "id": "1", "message": "Doklad byl importován.", "status": "ok"}],
    "kind": "response", "schema_validated": false})"));
}

TEST(PohodaPreview, DataPackInWindows1250WithCzechAndSlovakLetters) {
  // Batch "Dávka č. 7", invoice "FV-Žilina-ľ", written as windows-1250 bytes.
  const std::string bytes =
      "<?xml version=\"1.0\" encoding=\"Windows-1250\"?>\r\n" +
      data_pack(invoice_item("\xB9t\xFD", "FV-\x8Eilina-\xBE", "2025-03-14") +
                    invoice_item("2", "FV-\xC8\xD8-\xC5\xD4", "14.3.2025"),
                "version=\"2.0\" id=\"D\xE1vka \xE8. 7\" ico=\"12345678\"");
  // The builders only join bytes, so the windows-1250 values pass through them unchanged and are
  // decoded by the preview. The expected strings are in UTF-8.
  const auto preview = preview_of(bytes);
  EXPECT_EQ(preview.batch_id, "Dávka č. 7");
  ASSERT_EQ(preview.items.size(), 2u);
  EXPECT_EQ(preview.items[0].id, "ątý");
  EXPECT_EQ(preview.items[0].document, "FV-Žilina-ľ");
  EXPECT_TRUE(preview.items[0].issues.empty());
  EXPECT_EQ(preview.items[1].document, "FV-ČŘ-ĹÔ");
  // Only the second item has a date written day first, so it alone adds an issue. The document
  // name in front must be decoded text as well.
  EXPECT_THAT(preview.issues, ElementsAre(std::string("FV-ČŘ-ĹÔ: ") + kDateIssue));
}

TEST(PohodaPreview, ResponsePackInWindows1250WithCzechAndSlovakLetters) {
  // Some literals are split after a hex escape because the next letter is itself a hex digit:
  // without the break, \x9E followed by "en" would be read as one longer escape. The encoding name
  // is in lower case here and capitalized in the request test, and both must work.
  const std::string bytes =
      "<?xml version=\"1.0\" encoding=\"windows-1250\"?>" +
      response_pack(response_item("id=\"\xC8-1\" state=\"ok\"",
                                  "<rdc:state>ok</rdc:state>"
                                  "<rdc:note>Fakt\xFAra ulo\x9E" "en\xE1, \x9D" "ava \xE8\xED" "sla</rdc:note>"),
                    "version=\"2.0\" id=\"D\xE1vka\" state=\"ok\" ico=\"87654321\"");
  const auto preview = preview_of(bytes);
  EXPECT_EQ(preview.kind, PohodaPackKind::response);
  EXPECT_EQ(preview.company_ico, "87654321");
  ASSERT_EQ(preview.items.size(), 1u);
  EXPECT_EQ(preview.items[0].id, "Č-1");
  EXPECT_EQ(preview.items[0].status, "ok");
  // Only the note reaches the message; the text of the state element feeds the status instead.
  EXPECT_EQ(preview.items[0].message, "Faktúra uložená, ťava čísla");
}

TEST(PohodaPreview, RefusesPacksThatAreNotPreparable) {
  const auto item = invoice_item("1", "F1", "2025-03-14");
  const auto two_hundred = std::string(199, 'x') + "č";  // 200 characters, 201 bytes
  // These items are empty elements with ids from 0 to n-1. They are enough for the count check,
  // and with n = 1001 the ids are unique, so the pack can't be refused for a repeated id instead.
  const auto many_items = [](std::size_t n) {
    std::string items;
    for (std::size_t i = 0; i < n; ++i) items += "<dat:dataPackItem id=\"" + std::to_string(i) + "\"/>";
    return items;
  };
  const std::string not_pack = "Choose a native Pohoda dataPack or responsePack XML file.";
  const std::string version = "Start with native Pohoda XML version 2.0.";
  const std::string batch = "The Pohoda XML needs a batch ID of up to 200 characters.";
  const std::string ico = "The XML company IČO must contain eight digits.";
  const std::string count = "Preview batches of 1–1,000 items at a time.";
  const std::string type = "The XML batch contains an unexpected item type.";
  const std::string id = "Every batch item needs a unique, bounded ID.";
  struct Case {
    const char* why;
    std::string bytes;
    std::string message;
  };
  // Each row expects exactly one message, so where a pack breaks a rule the other parts are kept
  // valid or the row fixes which check comes first. A root must match in both name and namespace.
  // The entity row uses nbsp, which XML does not predefine, and its message comes from reading the
  // tree, before any pack rule. In the row with ids "a", "A" and "a", only the third repeats an
  // earlier one.
  const Case cases[] = {
      {"a tree refusal passes through unchanged", data_pack("<dat:dataPackItem id=\"1\">&nbsp;</dat:dataPackItem>"),
       "External or custom entities are not supported."},
      {"another root", "<mserver><status>working</status></mserver>", not_pack},
      {"a dataPack in another namespace",
       "<dat:dataPack version=\"2.0\" id=\"B\" xmlns:dat=\"http://www.stormware.cz/schema/version_1/data.xsd\">"
       "<dat:dataPackItem id=\"1\"/></dat:dataPack>",
       not_pack},
      {"a dataPack in the response namespace",
       "<rsp:dataPack version=\"2.0\" id=\"B\"" + ns_attr("rsp", kPohodaResponseNamespace) + "/>",
       not_pack},
      {"version 2.1", data_pack(item, R"(version="2.1" id="B" ico="12345678")"), version},
      {"no version", data_pack(item, R"(id="B" ico="12345678")"), version},
      {"version with a space", data_pack(item, R"(version=" 2.0" id="B")"), version},
      {"no batch id", data_pack(item, R"(version="2.0" ico="12345678")"), batch},
      {"201 characters of batch id", data_pack(item, "version=\"2.0\" id=\"" + two_hundred + "x\""),
       batch},
      {"an IČO of seven digits", data_pack(item, R"(version="2.0" id="B" ico="1234567")"), ico},
      {"an IČO with a leading space", data_pack(item, R"(version="2.0" id="B" ico=" 12345678")"),
       ico},
      {"an IČO of eight characters, one a letter",
       data_pack(item, R"(version="2.0" id="B" ico="1234567a")"), ico},
      {"an IČO of eight non-ASCII digits",
       data_pack(item, "version=\"2.0\" id=\"B\" ico=\"١٢٣٤٥٦٧٨\""), ico},
      {"an IČO is checked on responses too",
       response_pack(response_item("id=\"1\""), R"(version="2.0" id="B" ico="ABCDEFGH")"), ico},
      {"no item", data_pack(""), count},
      {"text and comments are not items", data_pack(" <!-- none --> "), count},
      {"1,001 items", data_pack(many_items(1001)), count},
      {"a response item in a data pack",
       data_pack("<rsp:responsePackItem id=\"1\"" + ns_attr("rsp", kPohodaResponseNamespace) + "/>"),
       type},
      {"an item in another namespace",
       data_pack("<x:dataPackItem id=\"1\" xmlns:x=\"urn:x\"/>"), type},
      {"a data item in a response pack",
       response_pack("<rsp:dataPackItem id=\"1\"/>"), type},
      {"an item without id", data_pack("<dat:dataPackItem/>"), id},
      {"an item with an empty id", data_pack("<dat:dataPackItem id=\"\"/>"), id},
      {"201 characters of item id",
       data_pack("<dat:dataPackItem id=\"" + two_hundred + "x\"/>"), id},
      {"a repeated item id", data_pack(item + invoice_item("1", "F2", "2025-03-15")), id},
      {"ids differing only in case are distinct, a later exact repeat is not",
       response_pack(response_item("id=\"a\"") + response_item("id=\"A\"") + response_item("id=\"a\"")),
       id},
      {"the first offending item decides: type before a later repeated id",
       data_pack(item + "<dat:other id=\"1\"/>" + item), type},
      {"the first offending item decides: repeated id before a later wrong type",
       data_pack(item + item + "<dat:other id=\"9\"/>"), id},
  };
  for (const auto& c : cases) {
    // The label names the failing row, since many rows share the same expected message.
    SCOPED_TRACE(c.why);
    EXPECT_EQ(refusal_of(c.bytes), c.message);
  }
}

TEST(PohodaPreview, AcceptsTheBoundsOfTheEnvelope) {
  // This is 200 characters but 201 bytes, so accepting it shows that the limit counts characters.
  const auto two_hundred = std::string(199, 'x') + "č";
  std::string thousand;
  for (int i = 0; i < 1000; ++i) thousand += invoice_item(std::to_string(i), "", "2025-01-01");
  const auto preview =
      preview_of(data_pack(thousand, "version=\"2.0\" id=\"" + two_hundred + "\" ico=\"00000000\""));
  EXPECT_EQ(preview.batch_id, two_hundred);
  EXPECT_EQ(preview.items.size(), 1000u);
  EXPECT_EQ(preview.items[999].document, "999");  // no number: the item id
  EXPECT_TRUE(preview.issues.empty());

  // Item ids have the same 200-character limit as the batch id, and it is checked separately here.
  const auto long_id = preview_of(data_pack(invoice_item(two_hundred, "F1", "2025-01-01")));
  EXPECT_EQ(long_id.items[0].id, two_hundred);
}

TEST(PohodaPreview, DataPackItemsCarryTheirIssues) {
  struct Case {
    const char* why;
    std::string item;
    std::string document;
    std::string date;
    std::vector<std::string> issues;
  };
  // The date is trimmed and its first ten characters must form a real calendar day, but the
  // trimmed value is kept whole: "2025-03-14T10:00:00" passes with its time. 2024-02-29 passes as
  // a leap day and 2025-02-29 does not. "2025-03-1č" has ten characters but eleven bytes, so a cut
  // at ten bytes falls inside the last letter. A blank requested number gives way to the ids
  // number, then to the item id. An item that is not a single invoice gets only that issue, with
  // no date issue added.
  const Case cases[] = {
      {"a new invoice with number and date", invoice_item("1", "FV1", "2025-03-14"), "FV1",
       "2025-03-14", {}},
      {"a date with a time after it", invoice_item("1", "FV1", "2025-03-14T10:00:00"), "FV1",
       "2025-03-14T10:00:00", {}},
      {"a date padded with white space", invoice_item("1", "FV1", " 2024-02-29 "), "FV1",
       "2024-02-29", {}},
      {"a date written day first", invoice_item("1", "FV1", "14.3.2025"), "FV1", "14.3.2025",
       {kDateIssue}},
      {"a day that does not exist", invoice_item("1", "FV1", "2025-02-29"), "FV1", "2025-02-29",
       {kDateIssue}},
      {"a month without its leading zero", invoice_item("1", "FV1", "2025-3-14 "), "FV1",
       "2025-3-14", {kDateIssue}},
      {"a multi-byte character in the first ten bytes", invoice_item("1", "FV1", "2025-03-1č"),
       "FV1", "2025-03-1č", {kDateIssue}},
      {"no date", invoice_item("1", "FV1", ""), "FV1", "", {kDateIssue}},
      {"the ids number when the requested number is empty",
       invoice_item("1", "", "2025-03-14",
                    "<inv:number><typ:numberRequested> </typ:numberRequested>"
                    "<typ:ids>FV9</typ:ids></inv:number>"),
       "FV9", "2025-03-14", {}},
      {"no number: the item id", invoice_item("7", "", "2025-03-14"), "7", "2025-03-14", {}},
      {"an actionType element",
       invoice_item("1", "FV1", "2025-03-14", "<inv:actionType><typ:update/></inv:actionType>"),
       "FV1", "2025-03-14", {kActionType}},
      {"an actionType attribute and a bad date",
       "<dat:dataPackItem id=\"1\"><inv:invoice actionType=\"delete\"><inv:invoiceHeader>"
       "<inv:date>x</inv:date></inv:invoiceHeader></inv:invoice></dat:dataPackItem>",
       "1", "x", {kActionType, kDateIssue}},
      {"an invoice without header",
       "<dat:dataPackItem id=\"h\"><inv:invoice/></dat:dataPackItem>", "h", "", {kDateIssue}},
      {"a header in another namespace is not the header",
       "<dat:dataPackItem id=\"h\"><inv:invoice><typ:invoiceHeader><typ:date>2025-03-14</typ:date>"
       "</typ:invoiceHeader></inv:invoice></dat:dataPackItem>",
       "h", "", {kDateIssue}},
      {"an address-book record",
       "<dat:dataPackItem id=\"a1\"><adb:addressbook><adb:addressbookHeader/></adb:addressbook>"
       "</dat:dataPackItem>",
       "a1", "", {kNotInvoice}},
      {"an invoice beside a second element",
       "<dat:dataPackItem id=\"a2\"><inv:invoice/><inv:invoice/></dat:dataPackItem>", "a2", "",
       {kNotInvoice}},
      {"an invoice outside the invoice namespace",
       "<dat:dataPackItem id=\"a3\"><adb:invoice/></dat:dataPackItem>", "a3", "", {kNotInvoice}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto preview = preview_of(data_pack(c.item));
    // The size is asserted because the next line takes a reference to the first item.
    ASSERT_EQ(preview.items.size(), 1u);
    const auto& item = preview.items[0];
    EXPECT_EQ(item.document, c.document);
    EXPECT_EQ(item.date, c.date);
    EXPECT_EQ(item.status, "preview");
    EXPECT_EQ(item.issues, c.issues);
    // The pack's list must be the item's issues in the same order, each with the document in
    // front. The default root has an ico, so the missing-company text is not added here.
    std::vector<std::string> pack_issues;
    for (const auto& issue : c.issues) pack_issues.push_back(c.document + ": " + issue);
    EXPECT_EQ(preview.issues, pack_issues);
  }
}

TEST(PohodaPreview, MissingCompanyIcoIsTheLastIssueOfARequestOnly) {
  // The bad date puts an issue before the company one, so the order can be checked: item issues
  // first, the missing company last.
  const auto request = preview_of(data_pack(invoice_item("1", "FV1", "bad") +
                                            invoice_item("2", "FV2", "2025-01-01"),
                                            R"(version="2.0" id="B")"));
  EXPECT_EQ(request.company_ico, "");
  EXPECT_THAT(request.issues, ElementsAre(std::string("FV1: ") + kDateIssue, kMissingIco));

  // The same root without ico raises no issue in a response.
  const auto response = preview_of(response_pack(response_item(R"(id="1")"), R"(version="2.0" id="B")"));
  EXPECT_EQ(response.company_ico, "");
  EXPECT_TRUE(response.issues.empty());
}

TEST(PohodaPreview, ResponseItemStatusFollowsEveryStateItCarries) {
  struct Case {
    const char* why;
    std::string pack_state;  // empty: no state attribute
    std::string item;
    std::string status;
  };
  // The status combines the states of the pack, the item and any element inside it. One error
  // anywhere gives "error", and otherwise a warning turns ok into "warning". "ok" needs the pack
  // to say ok and the item to carry a state of its own, with nothing else in between; a missing or
  // unfamiliar state gives "unknown". Text in a state element is trimmed, so " ok " counts, but
  // the attribute value " ok" does not.
  const Case cases[] = {
      {"pack, item and nothing else ok", "ok", response_item(R"(id="1" state="ok")"), "ok"},
      {"the item confirms by a state element", "ok",
       response_item(R"(id="1")", "<rdc:state> ok </rdc:state>"), "ok"},
      {"an error state deep in the details wins over ok", "ok",
       response_item(R"(id="1" state="ok")",
                     "<rdc:importDetails><rdc:detail><rdc:state>error</rdc:state></rdc:detail>"
                     "</rdc:importDetails>"),
       "error"},
      {"an error attribute deep in the details", "ok",
       response_item(R"(id="1" state="ok")", R"(<rdc:detail state="error"/>)"), "error"},
      {"a warning", "ok",
       response_item(R"(id="1" state="ok")", "<rdc:state>warning</rdc:state>"), "warning"},
      {"error wins over warning", "ok",
       response_item(R"(id="1" state="warning")", "<rdc:state>error</rdc:state>"), "error"},
      {"a pack in error makes every item error", "error", response_item(R"(id="1" state="ok")"),
       "error"},
      {"a pack warning makes an ok item warning", "warning",
       response_item(R"(id="1" state="ok")"), "warning"},
      {"an item without any state", "ok", response_item(R"(id="1")"), "unknown"},
      {"a pack without state never yields ok", "", response_item(R"(id="1" state="ok")"),
       "unknown"},
      {"an unknown state word", "ok",
       response_item(R"(id="1" state="ok")", "<rdc:state>done</rdc:state>"), "unknown"},
      {"states are compared as written", "ok", response_item(R"(id="1" state="OK")"), "unknown"},
      {"an untrimmed state attribute is not ok", "ok", response_item(R"(id="1" state=" ok")"),
       "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // An empty pack_state leaves the attribute out instead of writing an empty one. The joined
    // pieces belong to the second branch only, because + binds tighter than the conditional.
    const std::string attributes =
        c.pack_state.empty() ? R"(version="2.0" id="B")"
                             : R"(version="2.0" id="B" state=")" + c.pack_state + "\"";
    const auto preview = preview_of(response_pack(c.item, attributes));
    ASSERT_EQ(preview.items.size(), 1u);
    EXPECT_EQ(preview.items[0].status, c.status);
  }
}

TEST(PohodaPreview, ResponseMessagesAreTrimmedCappedAndCollapsed) {
  // "(none)" keeps a preview without items apart from an item whose message is empty.
  const auto message_of = [](const std::string& body) {
    const auto preview = preview_of(response_pack(response_item(R"(id="1")", body)));
    return preview.items.empty() ? std::string("(none)") : preview.items[0].message;
  };
  // Texts are trimmed first, so the second note equals the first and is dropped. The last "A"
  // stays because "B" stands between: only neighbouring repeats collapse.
  EXPECT_EQ(message_of("<rdc:note>A</rdc:note><rdc:note> A </rdc:note><rdc:message>B</rdc:message>"
                       "<rdc:code>A</rdc:code>"),
            "A · B · A");
  // A blank note adds nothing, not even a separator, and an element with another name is not taken
  // as a message.
  EXPECT_EQ(message_of("<rdc:note>  </rdc:note><rdc:other>x</rdc:other>"), "");
  // The thirteen texts all differ, so it is the limit of twelve that drops the last one, not the
  // collapsing of repeats.
  std::string thirteen;
  for (int i = 1; i <= 13; ++i) thirteen += "<rdc:note>m" + std::to_string(i) + "</rdc:note>";
  EXPECT_EQ(message_of(thirteen), "m1 · m2 · m3 · m4 · m5 · m6 · m7 · m8 · m9 · m10 · m11 · m12");
  // This is 501 characters in 503 bytes. The cut to 500 characters keeps one whole "č", 501 bytes
  // in all; a cut at 500 bytes would have split that letter.
  const std::string long_note = std::string(499, 'x') + "čč";
  EXPECT_EQ(message_of("<rdc:note>" + long_note + "</rdc:note>"), std::string(499, 'x') + "č");
}

}  // namespace
}  // namespace tesmora::workspace
