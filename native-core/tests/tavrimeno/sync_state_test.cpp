/*
 * Checks that a sync state, its workflows and transfers, survives being written and read again,
 * and that malformed documents are refused with a reason naming the place. Expected texts are
 * built from the single-record writers, so whole documents can be compared byte for byte. The
 * state passes through three forms, JSON text, JSON value and copy, which must agree. A nesting
 * limit of 127 levels binds reader and writer alike: the writer leaves out a receipt that the
 * reader would refuse.
 */
#include "tavrimeno/sync_state.hpp"

#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sync_fixtures.hpp"

namespace tesmora::tavrimeno {
namespace {

using ::testing::HasSubstr;

// A workflow in its full written form, with `id`.
std::string workflow_text(std::string_view id) {
  // The fixture lacks braces and an id, so both are added here. Reading and writing it again
  // yields the same full text that the state writer produces, which the byte comparison below
  // needs. The result is dereferenced unchecked, so the fixture must stay valid.
  auto workflow = read_workflow_json("{" + testing::kRequiredWorkflowMembers + "}");
  workflow->id = id;
  std::string text;
  write_workflow_json(*workflow, text);
  return text;
}

// Puts the receipt in as raw text, so it can have unsorted keys or nesting that the writer would
// alter or drop. This relies on a transfer without a receipt being written with "receipt":null; if
// that text were not found, replace would throw.
std::string transfer_text(std::string_view id, std::string_view receipt) {
  std::string text;
  Transfer t = testing::sample_transfer(std::string(id));
  write_transfer_json(t, text);
  const std::string null_receipt = R"("receipt":null)";
  text.replace(text.find(null_receipt), null_receipt.size(), "\"receipt\":" + std::string(receipt));
  return text;
}

// Both lists are required, though their order is free and unknown members are skipped. The array
// form has no names to go by, so it must hold exactly two lists.
TEST(SyncState, DocumentTable) {
  struct Case {
    const char* why;
    std::string text;
    const char* reason;  // nullptr: reads as the empty state
  };
  // Record faults carry the list name and an index from 0. In the last case the first transfer is
  // good and the second is [], hence transfers[1] and length 0.
  const Case cases[] = {
      {"empty state", R"({"workflows":[],"transfers":[]})", nullptr},
      {"line break after", "{\"workflows\":[],\"transfers\":[]}\n", nullptr},
      {"white space between tokens", " { \"transfers\" : [ ] ,\n\"workflows\":[]}", nullptr},
      {"unknown member skipped", R"({"workflows":[],"transfers":[],"note":{"any":[1,2]}})", nullptr},
      {"unknown list skipped", R"({"later":[{"x":1}],"workflows":[],"transfers":[]})", nullptr},
      {"array form", "[[],[]]", nullptr},
      {"{}", "{}", "missing field `workflows`"},
      {"transfers missing", R"({"workflows":[]})", "missing field `transfers`"},
      {"workflows null", R"({"workflows":null,"transfers":[]})", "field `workflows`"},
      {"workflows object", R"({"workflows":{},"transfers":[]})", "field `workflows`"},
      {"workflows twice", R"({"workflows":[],"workflows":[],"transfers":[]})", "duplicate field `workflows`"},
      {"one list", "[[]]", "invalid length 1"},
      {"three lists", "[[],[],[]]", "invalid length 3"},
      {"list of non-lists", "[[],{}]", "sequences"},
      {"second document", R"({"workflows":[],"transfers":[]}{})", "invalid JSON"},
      {"scalar", "7", "invalid type"},
      {"bad workflow", R"({"workflows":[{"name":"x"}],"transfers":[]})", "workflows[0]: missing field"},
      {"bad transfer", R"({"workflows":[],"transfers":[{}]})", "transfers[0]: missing field `id`"},
      {"bad transfer in array form", "[[],[" + transfer_text("a", "null") + ",[]]]", "transfers[1]: invalid length 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto read = read_sync_state(c.text);
    if (c.reason == nullptr) {
      ASSERT_TRUE(read.has_value()) << read.error().reason;
      EXPECT_TRUE(read->workflows.empty());
      EXPECT_TRUE(read->transfers.empty());
      // Whatever form was accepted, the output is the same: the object form, without white space
      // or unknown members.
      EXPECT_EQ(sync_state_to_json(std::move(*read)), R"({"workflows":[],"transfers":[]})");
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_THAT(read.error().reason, HasSubstr(c.reason));
    }
  }
}

TEST(SyncState, RecordsKeepTheirOrderThroughTextValueAndCopy) {
  const std::string text = R"({"workflows":[)" + workflow_text("first") + "," + workflow_text("second") +
                           R"(],"transfers":[)" +
                           transfer_text("t1", "null") + "," + transfer_text("t2", R"({"b":1,"a":2})") + "," +
                           transfer_text("t3", "[1]") + "]}";
  auto read = read_sync_state(text);
  ASSERT_TRUE(read.has_value()) << read.error().reason;
  ASSERT_EQ(read->workflows.size(), 2u);
  EXPECT_EQ(read->workflows[1].id, "second");
  ASSERT_EQ(read->transfers.size(), 3u);
  EXPECT_EQ(read->transfers[0].id, "t1");
  EXPECT_EQ(read->transfers[2].id, "t3");

  // The copy and the value have to be made before the next write, which moves the state away.
  const SyncState copy = clone_sync_state(*read);
  const nlohmann::json value = sync_state_to_value(*read);
  const std::string written = sync_state_to_json(std::move(*read));
  // Receipt keys come out sorted; everything else is as read.
  std::string expected = text;
  // The 13 is the length of the replaced text {"b":1,"a":2}. Its sorted form is equally long.
  expected.replace(expected.find(R"({"b":1,"a":2})"), 13, R"({"a":2,"b":1})");
  EXPECT_EQ(written, expected);
  EXPECT_EQ(sync_state_to_json(copy), expected);
  EXPECT_EQ(value["transfers"][1]["id"], "t2");
  EXPECT_EQ(value["workflows"].size(), 2u);
  // The dumped value has its keys sorted, so transfers comes before workflows and record members
  // are out of their written order. Reading goes by name, and writing restores the declared order.
  auto again = read_sync_state(value.dump());
  ASSERT_TRUE(again.has_value()) << again.error().reason;
  EXPECT_EQ(sync_state_to_json(std::move(*again)), expected);
}

// Builds lists inside each other around an empty one: 3 levels give [[[]]]. The count includes the
// innermost list.
std::string nested_receipt(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(SyncState, NestingIsCountedFromTheTopOfTheDocument) {
  // The state object, the transfers list and the transfer object are levels
  // 1 to 3, so a receipt of 124 levels puts the document at 127.
  const auto document = [](std::size_t receipt_levels) {
    return R"({"workflows":[],"transfers":[)" + transfer_text("t", nested_receipt(receipt_levels)) + "]}";
  };
  // 3 + 124 is 127 and is read; 3 + 125 is 128 and is refused.
  auto at_limit = read_sync_state(document(124));
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error().reason;
  auto over = read_sync_state(document(125));
  ASSERT_FALSE(over.has_value());
  EXPECT_THAT(over.error().reason, HasSubstr("nesting deeper than 127 levels"));
  // The same in the array form.
  EXPECT_TRUE(read_sync_state("[[],[" + transfer_text("t", nested_receipt(124)) + "]]").has_value());
  // The outer array, the transfers list and the transfer object again make three levels, so the
  // limit falls at the same receipt.
  EXPECT_FALSE(read_sync_state("[[],[" + transfer_text("t", nested_receipt(125)) + "]]").has_value());
  // Inside the workflows list likewise: an element that brings the document
  // to 127 levels is parsed (and refused as a workflow), 128 are not parsed.
  EXPECT_THAT(read_sync_state(R"({"workflows":[)" + nested_receipt(125) + R"(],"transfers":[]})").error().reason,
              HasSubstr("workflows[0]"));
  // Only the state object and the list stand above a workflow, one level fewer than above a
  // receipt: 2 + 125 is 127, 2 + 126 is 128.
  EXPECT_THAT(read_sync_state(R"({"workflows":[)" + nested_receipt(126) + R"(],"transfers":[]})").error().reason,
              HasSubstr("nesting"));
}

// Writing such a receipt would make the whole document unreadable, so it is written as null and
// the rest of its transfer is kept. The text and value forms both do this.
TEST(SyncState, ReceiptTooDeepToReadBackIsNotWritten) {
  SyncState state;
  state.transfers.push_back(testing::sample_transfer("deep"));
  state.transfers.push_back(testing::sample_transfer("fits"));
  // One level beyond what fits under a transfer. The neighbour with 124 levels keeps its receipt,
  // so the limit is applied to each record separately.
  state.transfers[0].receipt = nlohmann::json::parse(nested_receipt(125));
  state.transfers[1].receipt = nlohmann::json::parse(nested_receipt(124));
  const std::string text = sync_state_to_json(state);
  auto read = read_sync_state(text);
  ASSERT_TRUE(read.has_value()) << read.error().reason;
  EXPECT_FALSE(read->transfers[0].receipt.has_value());
  ASSERT_TRUE(read->transfers[1].receipt.has_value());
  EXPECT_EQ(read->transfers[1].receipt->get().dump(), nested_receipt(124));
  EXPECT_TRUE(sync_state_to_value(state)["transfers"][0]["receipt"].is_null());
}

// The fixed seed makes every run use the same 200 records, so a failure can be repeated.
TEST(SyncState, RandomTransfersRoundTripByteForByte) {
  std::mt19937 random(5102);
  SyncState state;
  for (int i = 0; i < 200; ++i) {
    Transfer t;
    for (std::string* text : {&t.id, &t.workflow_id, &t.company_id, &t.company_name, &t.direction, &t.name, &t.format,
                              &t.fingerprint, &t.status, &t.detail, &t.destination}) {
      *text = testing::random_text(random);
    }
    t.accounting_year = static_cast<std::uint32_t>(random());
    // The first record carries the largest 32-bit and 64-bit values, which random numbers would
    // hardly hit. A reader going through a double would lose digits of UINT64_MAX.
    t.attempts = i == 0 ? UINT32_MAX : static_cast<std::uint32_t>(random());
    t.configuration_revision = static_cast<std::uint32_t>(random());
    // The shift binds tighter than the |, so one random number fills the upper 32 bits and another
    // the lower.
    t.created_at = i == 0 ? UINT64_MAX : std::uint64_t{random()} << 32 | random();
    t.updated_at = random();
    t.next_retry_at = random();
    // The lowest bit decides, so about half of the records lack each optional member and both
    // cases are covered.
    if (random() & 1) t.server_run_id = testing::random_text(random);
    if (random() & 1) t.document_id = testing::random_text(random);
    t.saved_paths.resize(random() % 3);
    for (auto& path : t.saved_paths) path = testing::random_text(random);
    // An object with one random key and a list of a negative number, a fraction, a text and a
    // null, to take different JSON kinds through the round trip.
    if (random() & 1) t.receipt = nlohmann::json{{testing::random_text(random), {-1, 2.5, testing::random_text(random), nullptr}}};
    state.transfers.push_back(std::move(t));
  }
  // A copy is written so that the state itself stays whole for the comparison below.
  const std::string text = sync_state_to_json(clone_sync_state(state));
  auto read = read_sync_state(text);
  ASSERT_TRUE(read.has_value()) << read.error().reason;
  ASSERT_EQ(read->transfers.size(), state.transfers.size());
  // Comparing some members one by one shows where a record went wrong, which a mismatch of two
  // long texts would not.
  for (std::size_t i = 0; i < state.transfers.size(); ++i) {
    SCOPED_TRACE(i);
    const Transfer& a = state.transfers[i];
    const Transfer& b = read->transfers[i];
    EXPECT_EQ(b.name, a.name);
    EXPECT_EQ(b.detail, a.detail);
    EXPECT_EQ(b.created_at, a.created_at);
    EXPECT_EQ(b.attempts, a.attempts);
    EXPECT_EQ(b.server_run_id, a.server_run_id);
    EXPECT_EQ(b.saved_paths, a.saved_paths);
    EXPECT_EQ(b.receipt.has_value(), a.receipt.has_value());
    if (a.receipt) {
      EXPECT_EQ(b.receipt->get(), a.receipt->get());
    }
  }
  // Covers the members not compared above, such as destination and next_retry_at: a value lost or
  // altered in reading would change the second text.
  EXPECT_EQ(sync_state_to_json(std::move(*read)), text);
}

}  // namespace
}  // namespace tesmora::tavrimeno
