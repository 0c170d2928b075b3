#include "tavrimeno/sync_transfer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/strict_reader.hpp"
#include "sync_fixtures.hpp"

namespace tesmora::tavrimeno {
namespace {

using ::testing::HasSubstr;

constexpr std::string_view kTransferText =
    R"({"id":"t1","workflow_id":"w1","company_id":"c1","company_name":"Client","accounting_year":2026,)"
    R"("direction":"import","name":"a.xml","format":"money-s3-xml","fingerprint":"f","status":"queued",)"
    R"("detail":"Waiting to transfer.","created_at":10,"updated_at":11,"attempts":0,"next_retry_at":0,)"
    R"("destination":"","saved_paths":[],"configuration_revision":1})";

nlohmann::json transfer_value() { return nlohmann::json::parse(kTransferText); }

TEST(SyncTransfer, OptionalMembersReadAbsentAndAreWrittenAsNull) {
  auto read = read_transfer(transfer_value());
  ASSERT_TRUE(read.has_value()) << read.error().reason;
  EXPECT_FALSE(read->server_run_id.has_value());
  EXPECT_FALSE(read->document_id.has_value());
  EXPECT_FALSE(read->receipt.has_value());
  std::string text;
  write_transfer_json(*read, text);
  EXPECT_EQ(text,
            R"({"id":"t1","workflow_id":"w1","company_id":"c1","company_name":"Client","accounting_year":2026,)"
            R"("direction":"import","name":"a.xml","format":"money-s3-xml","fingerprint":"f","status":"queued",)"
            R"("detail":"Waiting to transfer.","created_at":10,"updated_at":11,"attempts":0,"next_retry_at":0,)"
            R"("server_run_id":null,"document_id":null,"destination":"","saved_paths":[],"receipt":null,)"
            R"("configuration_revision":1})");
}

TEST(SyncTransfer, ReaderTable) {
  struct Case {
    const char* why;
    std::function<void(nlohmann::json&)> change;
    const char* reason;  // nullptr: reads
  };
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    nlohmann::json value = transfer_value();
    c.change(value);
    auto read = read_transfer(value);
    if (c.reason == nullptr) {
      EXPECT_TRUE(read.has_value()) << read.error().reason;
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_THAT(read.error().reason, HasSubstr(c.reason));
    }
  }
}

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
  read->receipt = nlohmann::json::parse(R"({"z":1,"a":[true]})");
  read->document_id = "d";
  std::string text;
  write_transfer_json(*read, text);
  const nlohmann::json positions = testing::positions_of(text);
  ASSERT_EQ(positions.size(), 21u);
  auto from_array = read_transfer(positions);
  ASSERT_TRUE(from_array.has_value()) << from_array.error().reason;
  std::string again;
  write_transfer_json(*from_array, again);
  EXPECT_EQ(again, text);

  nlohmann::json shorter(positions.begin(), positions.end() - 1);
  EXPECT_THAT(read_transfer(shorter).error().reason, HasSubstr("invalid length 20, expected struct Transfer with 21 elements"));
  nlohmann::json longer = positions;
  longer.push_back(0);
  EXPECT_THAT(read_transfer(longer).error().reason, HasSubstr("invalid length 22"));
}

TEST(SyncTransfer, ReceiptKeepsItsValueWithSortedKeys) {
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

TEST(SyncTransfer, ValueFormHasThe21KeysInAscendingOrder) {
  auto read = read_transfer(transfer_value());
  ASSERT_TRUE(read.has_value());
  const nlohmann::json value = transfer_to_value(*read);
  std::vector<std::string> keys;
  for (auto& [key, member] : value.items()) keys.push_back(key);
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
  original.receipt->get()["a"].push_back(2);
  original.saved_paths.push_back("/y");
  EXPECT_EQ(copy.receipt->get().dump(), R"({"a":[1]})");
  EXPECT_THAT(copy.saved_paths, ::testing::ElementsAre("/x"));
}

}  // namespace
}  // namespace tesmora::tavrimeno
