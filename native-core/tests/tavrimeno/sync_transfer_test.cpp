/*
 * Checks how a sync transfer is read from JSON, written back and copied. Most tests start from one
 * small JSON object or a fixture record, change a single thing, read it and compare the written
 * text, because equal text stands for equal records here. Reading goes two ways: read_transfer
 * takes a built JSON value, while read_streamed_transfer takes an element straight from a streamed
 * list and passes on whatever is not plain. The shortcut tests run both ways on the same element
 * and demand the same bytes. The later tests cover a receipt that the shortcut keeps as text: how
 * it is written, compared, moved, changed and shared between threads.
 */
#include "tavrimeno/sync_transfer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "json/compact_writer.hpp"
#include "json/strict_reader.hpp"
#include "json/value_equal.hpp"
#include "tavrimeno/sync_workflow.hpp"
#include "sync_fixtures.hpp"

namespace tesmora::tavrimeno {
namespace {

using ::testing::HasSubstr;

// Holds the 18 members a transfer must have and leaves out server_run_id, document_id and receipt.
// The table below can therefore erase a member and expect an error, or add one of the three and
// expect a read.
constexpr std::string_view kTransferText =
    R"({"id":"t1","workflow_id":"w1","company_id":"c1","company_name":"Client","accounting_year":2026,)"
    R"("direction":"import","name":"a.xml","format":"money-s3-xml","fingerprint":"f","status":"queued",)"
    R"("detail":"Waiting to transfer.","created_at":10,"updated_at":11,"attempts":0,"next_retry_at":0,)"
    R"("destination":"","saved_paths":[],"configuration_revision":1})";

// Parses afresh on each call, so a test can edit its value without touching the one another test
// uses.
nlohmann::json transfer_value() { return nlohmann::json::parse(kTransferText); }

TEST(SyncTransfer, OptionalMembersReadAbsentAndAreWrittenAsNull) {
  auto read = read_transfer(transfer_value());
  // The streamed message is evaluated only when the assertion fails, so error() is not called on a
  // successful read.
  ASSERT_TRUE(read.has_value()) << read.error().reason;
  EXPECT_FALSE(read->server_run_id.has_value());
  EXPECT_FALSE(read->document_id.has_value());
  EXPECT_FALSE(read->receipt.has_value());
  std::string text;
  write_transfer_json(*read, text);
  // The comparison is byte for byte, so it fixes the member order as well as the values. The three
  // absent members come back as null in their own places, not at the end.
  EXPECT_EQ(text,
            R"({"id":"t1","workflow_id":"w1","company_id":"c1","company_name":"Client","accounting_year":2026,)"
            R"("direction":"import","name":"a.xml","format":"money-s3-xml","fingerprint":"f","status":"queued",)"
            R"("detail":"Waiting to transfer.","created_at":10,"updated_at":11,"attempts":0,"next_retry_at":0,)"
            R"("server_run_id":null,"document_id":null,"destination":"","saved_paths":[],"receipt":null,)"
            R"("configuration_revision":1})");
}

TEST(SyncTransfer, ReaderTable) {
  // Each case makes one edit to the base value. The reason is matched as a part of the error text,
  // so a case may name just the piece that matters to it.
  struct Case {
    const char* why;
    std::function<void(nlohmann::json&)> change;
    const char* reason;  // nullptr: reads
  };
  // The number 4294967296 appears twice to show the width check: attempts holds 32 bits, at most
  // 4294967295, and refuses it, while updated_at holds 64 bits and reads it. A whole number
  // written as 1.0 is still refused for an integer member, because its JSON kind is floating
  // point.
  const Case cases[] = {
      {"attempts missing", [](nlohmann::json& v) { v.erase("attempts"); }, "missing field `attempts`"},
      {"destination missing", [](nlohmann::json& v) { v.erase("destination"); }, "missing field `destination`"},
      {"saved_paths missing", [](nlohmann::json& v) { v.erase("saved_paths"); }, "missing field `saved_paths`"},
      {"null detail", [](nlohmann::json& v) { v["detail"] = nullptr; }, "field `detail`: invalid type: null"},
      {"null in saved_paths", [](nlohmann::json& v) { v["saved_paths"] = nlohmann::json::array({"a", nullptr}); }, "field `saved_paths`: element 1"},
      {"text as number", [](nlohmann::json& v) { v["name"] = 5; }, "field `name`: invalid type: integer"},
      {"integer as text", [](nlohmann::json& v) { v["created_at"] = "10"; }, "field `created_at`: invalid type: string"},
      {"negative integer", [](nlohmann::json& v) { v["next_retry_at"] = -1; }, "field `next_retry_at`: invalid value"},
      {"2^32 in a 32-bit member", [](nlohmann::json& v) { v["attempts"] = 4294967296u; }, "field `attempts`: invalid value"},
      {"2^32 in a 64-bit member", [](nlohmann::json& v) { v["updated_at"] = 4294967296u; }, nullptr},
      {"1.0 in an integer", [](nlohmann::json& v) { v["configuration_revision"] = 1.0; }, "invalid type: floating point"},
      {"null optionals", [](nlohmann::json& v) { v["server_run_id"] = nullptr; v["receipt"] = nullptr; }, nullptr},
      {"unknown key with any value", [](nlohmann::json& v) { v["later"] = nlohmann::json::parse(R"({"a":[1,{"b":null}]})"); }, nullptr},
      {"unknown status and direction", [](nlohmann::json& v) { v["status"] = "paused_forever"; v["direction"] = "sideways"; }, nullptr},
      {"receipt number", [](nlohmann::json& v) { v["receipt"] = 1.5; }, nullptr},
      {"server_run_id number", [](nlohmann::json& v) { v["server_run_id"] = 1; }, "field `server_run_id`: invalid type"},
      {"every optional and a nested receipt",
       [](nlohmann::json& v) {
         // Forty characters are more than the usual std::string implementations store inside the
         // object, so a move takes over a heap buffer. That makes a text lost or used after its
         // move more likely to show in the second read below.
         v["server_run_id"] = std::string(40, 'r');
         v["document_id"] = "d";
         v["saved_paths"] = {std::string(30, 'p'), "q"};
         v["receipt"] = nlohmann::json::parse(R"({"z":[1,-2,2.5,{"k":"a long text that is not short"}],"a":null})");
       },
       nullptr},
      {"bad last member after moved ones", [](nlohmann::json& v) { v["configuration_revision"] = "1"; }, "field `configuration_revision`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    nlohmann::json value = transfer_value();
    c.change(value);
    auto read = read_transfer(value);
    if (c.reason == nullptr) {
      EXPECT_TRUE(read.has_value()) << read.error().reason;
    } else {
      // A read that wrongly succeeds ends the whole test here, since the next line needs an error
      // to look at.
      ASSERT_FALSE(read.has_value());
      EXPECT_THAT(read.error().reason, HasSubstr(c.reason));
    }
    // Reading a value that is dropped afterwards (its parts moved out)
    // answers the same record or the same reason.
    nlohmann::json dropped = value;
    // Only the copy is given up, so the earlier result and the value stay intact for the
    // comparison. The last table case matters most here: configuration_revision comes last in
    // written order, and its error must read the same even if other parts have already been moved
    // out.
    auto taken = read_transfer(std::move(dropped));
    // Must hold before going on, because the branches below look at read and then use the value or
    // error of taken without asking again.
    ASSERT_EQ(taken.has_value(), read.has_value());
    if (read) {
      std::string read_text;
      std::string taken_text;
      write_transfer_json(*read, read_text);
      write_transfer_json(*taken, taken_text);
      EXPECT_EQ(taken_text, read_text);
    } else {
      EXPECT_EQ(taken.error().reason, read.error().reason);
    }
  }
}

// An unknown key is accepted but does not survive a read and write, whereas an unknown status is
// plain text to the reader and is written back as it came.
TEST(SyncTransfer, UnknownKeysAreDroppedAndUnknownTextsKept) {
  nlohmann::json value = transfer_value();
  value["later"] = true;
  value["status"] = "paused_forever";
  auto read = read_transfer(value);
  ASSERT_TRUE(read.has_value());
  std::string text;
  write_transfer_json(*read, text);
  EXPECT_THAT(text, ::testing::Not(HasSubstr("later")));
  EXPECT_THAT(text, HasSubstr(R"("status":"paused_forever")"));
}

TEST(SyncTransfer, ArrayFormHasExactly21Values) {
  auto read = read_transfer(transfer_value());
  ASSERT_TRUE(read.has_value());
  // Sets a nested receipt and document_id but leaves server_run_id empty, so the array form
  // carries both filled optional positions and a null one.
  read->receipt = nlohmann::json::parse(R"({"z":1,"a":[true]})");
  read->document_id = "d";
  std::string text;
  write_transfer_json(*read, text);
  // The array form has no names, so a value's place decides its member. The positions are taken
  // from the written text, which ties the array order to the order write_transfer_json uses.
  const nlohmann::json positions = testing::positions_of(text);
  ASSERT_EQ(positions.size(), 21u);
  auto from_array = read_transfer(positions);
  ASSERT_TRUE(from_array.has_value()) << from_array.error().reason;
  std::string again;
  write_transfer_json(*from_array, again);
  EXPECT_EQ(again, text);

  // Copies the first 20 values. Length is checked exactly: 20 and 22 are both refused, even though
  // the object form may leave out three members.
  nlohmann::json shorter(positions.begin(), positions.end() - 1);
  EXPECT_THAT(read_transfer(shorter).error().reason, HasSubstr("invalid length 20, expected struct Transfer with 21 elements"));
  nlohmann::json longer = positions;
  longer.push_back(0);
  EXPECT_THAT(read_transfer(longer).error().reason, HasSubstr("invalid length 22"));
}

TEST(SyncTransfer, ReceiptKeepsItsValueWithSortedKeys) {
  // These receipts are already in compact form, so the same characters must come out again. The
  // comma added in the check is the one before configuration_revision, and it proves that nothing
  // follows the receipt's value.
  for (const char* receipt : {"7", "-3", "2.5", "\"text\"", "[3,1,{}]", "false"}) {
    SCOPED_TRACE(receipt);
    nlohmann::json value = transfer_value();
    value["receipt"] = nlohmann::json::parse(receipt);
    auto read = read_transfer(value);
    ASSERT_TRUE(read.has_value());
    std::string text;
    write_transfer_json(*read, text);
    EXPECT_THAT(text, HasSubstr(std::string(R"("receipt":)") + receipt + ","));
  }
  // The keys are given out of order on two levels, status before amount and id before b, and must
  // come out sorted on both. The amount 1.0 must not shrink to 1, which would turn it into an
  // integer for the next reader.
  auto strict = tesmora::json::parse_strict(R"({"receipt":{"status":"ok","documents":[{"id":1,"b":2}],"amount":1.0}})", 10);
  ASSERT_TRUE(strict.has_value());
  nlohmann::json value = transfer_value();
  value["receipt"] = (*strict)["receipt"];
  auto read = read_transfer(value);
  ASSERT_TRUE(read.has_value());
  std::string text;
  write_transfer_json(*read, text);
  EXPECT_THAT(text, HasSubstr(R"("receipt":{"amount":1.0,"documents":[{"b":2,"id":1}],"status":"ok"})"));
  EXPECT_EQ(transfer_to_value(*read)["receipt"]["amount"].type(), nlohmann::json::value_t::number_float);
}

// The transfer the shortcut reads straight from `element` as the only
// element of a streamed list, or nothing when it passes the element on.
std::optional<Transfer> read_by_shortcut(const std::string& element) {
  std::optional<Transfer> taken;
  bool offered = false;
  // Returning true tells the streaming parser that the element has been taken. The captured flag
  // records the offer separately, so an element that was offered and declined can be told from one
  // that was never offered.
  const json::ListElementShortcut shortcut = [&](const json::ListElementPlace&, const json::StreamedElement& streamed) {
    offered = true;
    taken = read_streamed_transfer(streamed);
    return taken.has_value();
  };
  const json::ListElementSink keep = [](const json::ListElementPlace&, nlohmann::json&) -> json::ReadResult<bool> {
    return false;
  };
  (void)json::parse_strict_streaming("[[" + element + "]]", kSyncJsonMaxDepth, keep, &shortcut);
  // An element with the characters -0 in it may go by without an offer; for other elements a
  // missing offer fails the test.
  EXPECT_TRUE(offered || element.find("-0") != std::string::npos) << "the fast way read the text";
  return taken;
}

TEST(SyncTransfer, ShortcutReadsThePlainCaseAsReadTransferAndPassesOnTheRest) {
  // Fills the record with edge values: a name with quotes, a newline, a backslash and multi-byte
  // characters, the largest 64-bit and 32-bit integers, and an empty document_id, which must stay
  // apart from an absent one.
  Transfer full = testing::sample_transfer("t1");
  full.company_name = "Firma \"Č\" s.r.o.\n\\ \xf0\x9f\x98\x80";
  full.created_at = UINT64_MAX;
  full.updated_at = 4294967296u;
  full.attempts = UINT32_MAX;
  full.server_run_id = std::string(40, 'r');
  full.document_id = "";
  full.saved_paths = {"/a", std::string(30, 'p')};
  full.receipt = nlohmann::json::parse(R"({"z":[1,-2,2.5,true,null,{"k":"\u00e9 text longer than fifteen"}],"a":{}})");
  std::string full_text;
  write_transfer_json(full, full_text);
  std::string plain_text;
  write_transfer_json(testing::sample_transfer("t2"), plain_text);
  // Replaces the first match. A pattern that is not found fails the test, so a change to the
  // sample record cannot quietly leave a case unedited. ASSERT cannot be used in a function that
  // returns a value, hence the second check before replacing.
  const auto replaced = [](std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  // Needs ordered_json, which keeps the order of the text; plain json would sort the keys first.
  // The result starts with configuration_revision and ends with id.
  const auto reversed = [](const std::string& text) {
    const auto in_order = nlohmann::ordered_json::parse(text);
    std::string out = "{";
    std::vector<std::string> members;
    for (const auto& [key, value] : in_order.items()) members.push_back(nlohmann::json(key).dump() + ":" + value.dump());
    for (auto it = members.rbegin(); it != members.rend(); ++it) out += (out.size() > 1 ? "," : "") + *it;
    return out + "}";
  };
  // Two outer arrays, the transfer object and 124 arrays make 127 levels, which still reads. With
  // 125 there are 128, one too many.
  const std::string deep_124 = std::string(124, '[') + std::string(124, ']');
  const std::string deep_125 = std::string(125, '[') + std::string(125, ']');
  struct Case {
    const char* why;
    std::string element;
    bool taken;  // the plain case: the shortcut must read it
  };
  // The false cases mix elements that are valid but unusual, such as the array form or an unknown
  // member, with plainly bad ones. The shortcut declines both kinds alike and gives no reason of
  // its own.
  const Case cases[] = {
      {"every member set", full_text, true},
      {"optional members null", plain_text, true},
      {"members in reverse order", reversed(full_text), true},
      {"optional members left out", replaced(replaced(replaced(plain_text, R"("server_run_id":null,)", ""), R"("document_id":null,)", ""), R"("receipt":null,)", ""), true},
      {"receipt at the nesting cap", replaced(plain_text, R"("receipt":null)", "\"receipt\":" + deep_124), true},
      {"receipt past the nesting cap", replaced(plain_text, R"("receipt":null)", "\"receipt\":" + deep_125), false},
      {"repeated key in the receipt", replaced(plain_text, R"("receipt":null)", R"("receipt":{"a":1,"a":2})"), false},
      {"repeated member", replaced(plain_text, R"("name":"a.xml")", R"("name":"a.xml","name":"b.xml")"), false},
      {"repeated optional member", replaced(plain_text, R"("receipt":null)", R"("receipt":null,"receipt":1)"), false},
      {"unknown member", replaced(plain_text, R"("name":)", R"("later":[1],"name":)"), false},
      {"array form", testing::positions_of(full_text).dump(), false},
      {"missing required member", replaced(plain_text, R"("status":"queued",)", ""), false},
      {"number as text", replaced(plain_text, R"("name":"a.xml")", R"("name":5)"), false},
      {"null text", replaced(plain_text, R"("detail":"Waiting to transfer.")", R"("detail":null)"), false},
      {"negative integer", replaced(plain_text, R"("next_retry_at":0)", R"("next_retry_at":-1)"), false},
      {"2^32 in a 32-bit member", replaced(plain_text, R"("attempts":0)", R"("attempts":4294967296)"), false},
      {"1.0 in an integer", replaced(plain_text, R"("attempts":0)", R"("attempts":1.0)"), false},
      {"integer as text", replaced(plain_text, R"("created_at":1790000000)", R"("created_at":"1")"), false},
      {"null among saved paths", replaced(plain_text, R"("saved_paths":[])", R"("saved_paths":["a",null])"), false},
      {"saved paths not a list", replaced(plain_text, R"("saved_paths":[])", R"("saved_paths":{})"), false},
      {"server run id a number", replaced(plain_text, R"("server_run_id":null)", R"("server_run_id":1)"), false},
      {"not an object", "\"t\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto shortcut = read_by_shortcut(c.element);
    EXPECT_EQ(shortcut.has_value(), c.taken);
    // What the element gives when built as a value and read as ever.
    auto value = json::parse_strict(c.element, kSyncJsonMaxDepth - 2);
    // For a declined element the test ends with the refusal; the comparison needs a record from
    // both ways.
    if (!shortcut) continue;
    ASSERT_TRUE(value.has_value()) << value.error().reason;
    auto read = read_transfer(*value);
    ASSERT_TRUE(read.has_value()) << read.error().reason;
    std::string expected;
    std::string got;
    write_transfer_json(*read, expected);
    write_transfer_json(*shortcut, got);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(shortcut->company_name, read->company_name);
    EXPECT_EQ(shortcut->receipt.has_value(), read->receipt.has_value());
  }
}

// A receipt read by the shortcut is kept as text: it must write back the
// bytes the built value writes and give the same value.
TEST(SyncTransfer, ReceiptKeptAsTextWritesAndReadsAsTheBuiltValue) {
  std::string plain_text;
  write_transfer_json(testing::sample_transfer("t1"), plain_text);
  const std::string receipts[] = {
      R"({"status":"ok","documents":[{"id":"d1","number":"FV-1","total":1234.5}],"warnings":[]})",
      R"({"z":1,"a":{"y":[{"b":2,"a":1},[]],"x":{}},"m":null,"":true,"\u0000k":false,"é":1,"e\u0301":2,"ab":3,"a\u0000":4})",
      R"({"a":1,"c":2,"b":{"d":[{"f":1,"e":2}]}})",
      R"(["\u0001\u001f\b\f\n\r\t\"\\\/\u007f","\u00e9 Č 😀 \ud83d\ude00","",{"k\n\"":"v"}])",
      R"([0,1,-1,18446744073709551615,9223372036854775807,-9223372036854775808,123456789012345678])",
      R"([0.0,-0.0,1.0,-1.5,0.1,1e20,1E-7,2.5e+3,1.5e300,-2.2250738585072014e-308,5e-324,1.7976931348623157e308])",
      R"("plain text")", R"(-7)", R"(2.5)", R"(false)", R"({})", R"([[[[{"deep":[1]}]]]])",
  };
  for (const std::string& receipt : receipts) {
    SCOPED_TRACE(receipt);
    std::string element = plain_text;
    const auto at = element.find(R"("receipt":null)");
    ASSERT_NE(at, std::string::npos);
    // The text "receipt": with its quotes and colon is 10 characters long, and the null after it
    // is 4, so just the value is exchanged.
    element.replace(at + 10, 4, receipt);
    const auto shortcut = read_by_shortcut(element);
    ASSERT_TRUE(shortcut.has_value());
    ASSERT_TRUE(shortcut->receipt.has_value());
    // A non-null pointer shows that the receipt is held as text; without this check the test could
    // pass on a built value and prove nothing about the text.
    EXPECT_NE(shortcut->receipt->compact_text(), nullptr);
    auto value = json::parse_strict(element, kSyncJsonMaxDepth - 2);
    ASSERT_TRUE(value.has_value()) << value.error().reason;
    auto read = read_transfer(*value);
    ASSERT_TRUE(read.has_value()) << read.error().reason;
    // read is not const, so this is the get() that drops any text. The expected output below is
    // therefore written from the built tree, independently of the shortcut's text.
    const nlohmann::json& tree = read->receipt->get();
    EXPECT_EQ(shortcut->receipt->compact_text() ? *shortcut->receipt->compact_text() : "",
              json::to_compact_json(tree));
    std::string expected;
    std::string got;
    write_transfer_json(*read, expected);
    write_transfer_json(*shortcut, got);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(transfer_to_value(*shortcut).dump(), transfer_to_value(*read).dump());
    // The same value, number kinds included; then a copy, a move and the
    // non-const get() (which drops the text) keep it.
    const json::AnyValue& kept = *shortcut->receipt;
    EXPECT_TRUE(json::json_equal(kept.get(), tree));
    EXPECT_EQ(kept.get().dump(), tree.dump());
    json::AnyValue copy = kept;
    json::AnyValue moved = std::move(copy);
    EXPECT_TRUE(copy.get().is_null());
    EXPECT_TRUE(json::json_equal(moved.get(), tree));
    // Changes the value through the reference, after which the old text would be out of date. So
    // compact_text() must be null and writing must show the new outer array, while kept, from
    // which the copy was made, stays as it was.
    moved.get() = nlohmann::json::array({moved.get()});
    EXPECT_EQ(moved.compact_text(), nullptr);
    EXPECT_EQ(json::to_compact_json(moved.get()), "[" + json::to_compact_json(tree) + "]");
    EXPECT_TRUE(json::json_equal(kept.get(), tree));
  }
}

TEST(SyncTransfer, ReceiptKeptAsTextIsReadFromManyThreadsAtOnce) {
  std::string element;
  write_transfer_json(testing::sample_transfer("t1"), element);
  element.replace(element.find(R"("receipt":null)") + 10, 4, R"({"b":[1,2.5,"x"],"a":{"c":-3}})");
  const auto shortcut = read_by_shortcut(element);
  ASSERT_TRUE(shortcut.has_value() && shortcut->receipt.has_value());
  // No get() has been called on this receipt yet, so the threads are the first to ask for its
  // value and do so while it is still held as text.
  const json::AnyValue& shared = *shortcut->receipt;
  // Sized before the threads start, so the vector never reallocates under them, and each thread
  // writes to its own slot. The results are compared after the joins.
  std::vector<std::string> seen(8);
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    readers.emplace_back([&shared, &seen, i] { seen[i] = shared.get().dump(); });
  }
  for (auto& reader : readers) reader.join();
  for (const auto& dump : seen) EXPECT_EQ(dump, R"({"a":{"c":-3},"b":[1,2.5,"x"]})");
}

TEST(SyncTransfer, ValueFormHasThe21KeysInAscendingOrder) {
  auto read = read_transfer(transfer_value());
  ASSERT_TRUE(read.has_value());
  const nlohmann::json value = transfer_to_value(*read);
  std::vector<std::string> keys;
  for (auto& [key, member] : value.items()) keys.push_back(key);
  // Plain json stores object keys in sorted order, unlike the written text, which begins with id.
  // An absent receipt still has its key here, with null as its value.
  EXPECT_THAT(keys, ::testing::ElementsAre("accounting_year", "attempts", "company_id", "company_name",
                                           "configuration_revision", "created_at", "destination", "detail",
                                           "direction", "document_id", "fingerprint", "format", "id", "name",
                                           "next_retry_at", "receipt", "saved_paths", "server_run_id", "status",
                                           "updated_at", "workflow_id"));
  EXPECT_TRUE(value["receipt"].is_null());
}

TEST(SyncTransfer, CloneIsIndependent) {
  Transfer original = testing::sample_transfer("t");
  original.receipt = nlohmann::json::parse(R"({"a":[1]})");
  original.saved_paths = {"/x"};
  Transfer copy = clone_transfer(original);
  // Changes the original after the clone was taken. If the two shared a receipt, the copy would
  // show [1,2] instead of [1].
  original.receipt->get()["a"].push_back(2);
  original.saved_paths.push_back("/y");
  EXPECT_EQ(copy.receipt->get().dump(), R"({"a":[1]})");
  EXPECT_THAT(copy.saved_paths, ::testing::ElementsAre("/x"));
}

}  // namespace
}  // namespace tesmora::tavrimeno
