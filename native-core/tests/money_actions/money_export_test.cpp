/*
 * Runs Money S3 exports through the router against the fake server and checks what they leave on
 * disk, in the operation table, in the room's events and in the fake's call log. A test sets the
 * answer the fake will give, sends a request, and often sends it again under the same operation id
 * to see what is not repeated. A batch goes from the answer to a private artifact and from there
 * to the company/year folder, while the operation moves from pending through prepared to complete.
 * Requests refused before the server is called leave no operation row. The last test calls the
 * batch check directly.
 */
#include "core/sha256.hpp"
#include "workspace/money_s3/money_export.hpp"

#include <nlohmann/json.hpp>

#include "money_action_fixture.hpp"

namespace tesmora::workspace::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// SetUp serves this batch, and the tests compare the written files with it byte for byte.
const std::string kBatch = "<?xml version=\"1.0\"?><MoneyData><SeznamFaktVyd/></MoneyData>";

// Builds the fake's export answer around a batch. The count is a JSON value, not an int, so that a
// test can pass a wrong type such as "3"; the three record ids stay the same whatever the count.
nlohmann::json batch_answer(std::string_view batch, const nlohmann::json& document_count = 3) {
  return nlohmann::json{{"connector_key", "money-s3"},
                        {"content_base64", base64_encode(batch)},
                        {"document_count", document_count},
                        {"sync_record_ids", {"r-1", "r-2", "r-3"}}};
}

class MoneyActionExportTest : public MoneyActionTest {
 protected:
  void SetUp() override {
    MoneyActionTest::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so without this check
    // the code below would run on a half-built fixture.
    if (HasFatalFailure()) return;
    fs::create_directories(dir_.path() / "out");
    // The export resolves links in the folder it is given, so the expected paths must start from a
    // resolved folder too, or they would differ wherever the temporary directory lies behind a
    // link.
    destination_ = fs::canonical(dir_.path() / "out");
    serve(kBatch);
  }

  void serve(std::string_view batch) { serve_answer(batch_answer(batch).dump()); }
  // Takes the whole answer body as text, so a test can also send JSON that batch_answer can't
  // build, such as a count of 3.0 or broken base64.
  void serve_answer(std::string body) {
    fake_.configure_sync([&](auto& sync) { sync.money_export = std::move(body); });
  }

  // A request that is accepted as it stands: March lies within 2026, the room's year, and the
  // folder exists. Tests change one part of it to reach one refusal.
  nlohmann::json request(std::string_view operation_id = kOperation) const {
    return nlohmann::json{{"operation_id", operation_id},
                          {"from_date", "2026-03-01"},
                          {"to_date", "2026-03-31"},
                          {"export_folder", destination_.string()}};
  }
  Result<nlohmann::json> run(const nlohmann::json& data) { return dispatch("tavrimeno/money/export", data); }

  // The path where an export must land below a destination. The operation id is part of the file
  // name, so two operations never expect the same file.
  fs::path target(const fs::path& destination, std::string_view operation_id = kOperation) const {
    return destination / kCompanyId / "2026" / "received" / "money-s3" /
           ("money-s3-" + std::string(operation_id) + ".xml");
  }
  // The private copy in the data directory. A prepared operation is finished from it, without
  // another call to the server.
  fs::path artifact(std::string_view operation_id = kOperation) const {
    return ws_->data_dir() / "tavrimeno-artifacts" / (std::string(operation_id) + ".xml");
  }
  // Counts the events of finished exports; it must stay at one when an operation is repeated.
  std::int64_t export_events() {
    return count("SELECT count(*) FROM tavrimeno_room_events WHERE event_key LIKE 'money-export:%'");
  }

  fs::path destination_;
};

TEST_F(MoneyActionExportTest, APeriodIsTwoRealDatesOfTheRoomsYearInOrder) {
  const std::string invalid = "Choose a valid period in this Room's accounting year.";
  const std::string outside = "Keep this export inside the selected accounting year.";
  const std::string reversed = "The end date must follow the start date.";
  struct Case {
    nlohmann::json from;
    nlohmann::json to;
    std::string message;  // empty: accepted
  };
  // 2026 is no leap year, so 2026-02-29 is no real date. "+026-03-01" has the ten characters of a
  // proper date, so its length alone does not give it away, and a lenient number parser would
  // accept the sign.
  const Case cases[] = {
      {"2026-03-01", "2026-03-01", ""},
      {"2026-01-01", "2026-12-31", ""},
      {"2026-03-02", "2026-03-01", reversed},
      {"2025-12-31", "2026-03-01", outside},
      {"2026-03-01", "2027-01-01", outside},
      {"2026-02-30", "2026-03-01", invalid},
      {"2026-03-01", "2026-02-29", invalid},
      {"2026-3-1", "2026-03-01", invalid},
      {"2026-03-01", "2026-3-10", invalid},
      {" 2026-03-01", "2026-03-01", invalid},
      {"2026-03-01", "2026-03-01T00:00", invalid},
      {"+026-03-01", "2026-03-01", invalid},
      {"2026-13-01", "2026-03-01", invalid},
      {nullptr, "2026-03-01", invalid},
      {20260301, "2026-03-01", invalid},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from.dump() + " " + c.to.dump());
    // Each case has an id of its own, because a completed id sent again with other dates would be
    // a conflict rather than a new export.
    nlohmann::json data = request("op-period-case-000" + std::to_string(n++));
    data["from_date"] = c.from;
    data["to_date"] = c.to;
    // A null start date in the table stands for a field that is left out.
    if (c.from.is_null()) data.erase("from_date");
    // The log grows over the loop, so calls are counted from here: one more for an accepted
    // period, none for a refused one.
    const auto before = money_calls().size();
    auto reply = run(data);
    if (c.message.empty()) {
      ASSERT_THAT(reply, Succeeds());
      ASSERT_EQ(money_calls().size(), before + 1);
      EXPECT_EQ(money_calls().back().target, kMoneyBase + "/export?from_date=" + c.from.get<std::string>() +
                                                 "&to_date=" + c.to.get<std::string>() +
                                                 "&unexported_only=true&limit=100");
      continue;
    }
    ASSERT_THAT(reply, FailsWith("invalid_period"));
    EXPECT_EQ(reply.error().message, c.message);
    EXPECT_EQ(money_calls().size(), before);
  }
}

TEST_F(MoneyActionExportTest, AnExportLandsInTheCompanyYearFolderOfTheExchangeFolderOnce) {
  // No exchange folder has been saved yet. The refusal comes before the operation is recorded,
  // which leaves the same id free for the real export below.
  auto refused = run(nlohmann::json{{"operation_id", kOperation},
                                    {"from_date", "2026-03-01"},
                                    {"to_date", "2026-03-31"},
                                    {"use_exchange_folder", true}});
  ASSERT_THAT(refused, FailsWith("money_folder_required"));
  EXPECT_EQ(refused.error().message, "Choose the Money S3 folder on this laptop first.");
  EXPECT_EQ(operation_status(kOperation), "");

  auto saved = dispatch("tavrimeno/money/folders/save", nlohmann::json{{"use_default", true}});
  ASSERT_THAT(saved, Succeeds());
  const fs::path outgoing = (*saved)["outgoing"].get<std::string>();
  nlohmann::json data = request();
  data.erase("export_folder");
  data["use_exchange_folder"] = true;
  auto reply = run(data);
  ASSERT_THAT(reply, Succeeds());
  const fs::path landed = target(outgoing);
  // Spelled out in full, so that a mistake in target() can't hide in both the expected and the
  // actual path.
  EXPECT_EQ(landed, outgoing / kCompanyId / "2026/received/money-s3/money-s3-op-0123456789abcdef.xml");
  EXPECT_EQ(tesmora::testing::read_file(landed), kBatch);
  EXPECT_EQ(tesmora::testing::read_file(artifact()), kBatch);
  // Comparing the whole object also catches added fields. The confirmation stays false because
  // writing the file says nothing about an import into Money S3.
  EXPECT_EQ(*reply, (nlohmann::json{{"bookkeeping_confirmed", false},
                                    {"document_count", 3},
                                    {"filename", "money-s3-op-0123456789abcdef.xml"},
                                    {"saved_path", landed.string()},
                                    {"sha256", sha256_hex(kBatch)},
                                    {"sync_record_ids", {"r-1", "r-2", "r-3"}}}));
  EXPECT_EQ(operation_status(kOperation), "complete");
  EXPECT_EQ(text("SELECT body FROM tavrimeno_room_events WHERE event_key LIKE 'money-export:%'"),
            "Prepared 3 received documents as native Money S3 XML. The original is saved in the selected "
            "company/year folder. Import into Money S3 is not confirmed.");

  // The repeat must return the stored result: the same reply, with no second call and no second
  // event.
  auto repeated = run(data);
  ASSERT_THAT(repeated, Succeeds());
  EXPECT_EQ(*repeated, *reply);
  EXPECT_THAT(money_lines(), ElementsAre("GET /export"));
  EXPECT_EQ(export_events(), 1);
  // The same operation id for another destination is another operation.
  EXPECT_THAT(run(request()), FailsWith("operation_conflict"));
}

TEST_F(MoneyActionExportTest, TheDestinationMustBeAnExistingFolder) {
  tesmora::testing::write_file(dir_.path() / "plain.txt", "x");
  const std::string message = "Choose an existing destination folder on this machine.";
  // In order: left out, empty, of the wrong type, not there, a file, and a path below a file. The
  // last one makes the file system report "not a directory" rather than "not found", which must
  // end in the same refusal.
  for (const nlohmann::json& folder : {nlohmann::json(nullptr), nlohmann::json(""), nlohmann::json(7), nlohmann::json((dir_.path() / "missing").string()),
                                       nlohmann::json((dir_.path() / "plain.txt").string()),
                                       nlohmann::json((dir_.path() / "plain.txt" / "below").string())}) {
    SCOPED_TRACE(folder.dump());
    nlohmann::json data = request();
    data["export_folder"] = folder;
    if (folder.is_null()) data.erase("export_folder");
    auto refused = run(data);
    ASSERT_THAT(refused, FailsWith("folder_required"));
    EXPECT_EQ(refused.error().message, message);
  }
  EXPECT_THAT(money_calls(), IsEmpty());
  // All the refused requests used this id, and the accepted one below uses it again.
  EXPECT_EQ(operation_status(kOperation), "");

  // A link to a folder is resolved: the export lands in the folder itself.
  fs::create_directory_symlink(destination_, dir_.path() / "link");
  nlohmann::json data = request();
  data["export_folder"] = (dir_.path() / "link").string();
  auto reply = run(data);
  ASSERT_THAT(reply, Succeeds());
  EXPECT_EQ((*reply)["saved_path"], target(destination_).string());
}

TEST_F(MoneyActionExportTest, AFolderNameThatIsNoUtf8IsShownWithAReplacementCharacter) {
  // The byte 0xff never occurs in valid UTF-8, yet a Linux file name may hold it.
  const fs::path raw = dir_.path() / "out\xff";
  fs::create_directory(raw);
  // The link has a plain name, so the request can carry it; the JSON library throws when it has to
  // write out a string that is not UTF-8.
  fs::create_directory_symlink(raw, dir_.path() / "named");
  nlohmann::json data = request();
  data["export_folder"] = (dir_.path() / "named").string();
  auto reply = run(data);
  ASSERT_THAT(reply, Succeeds());
  // On disk the file lies under the raw name. The replacement character, U+FFFD or the bytes EF BF
  // BD, appears just in the path that is shown.
  EXPECT_EQ(tesmora::testing::read_file(target(fs::canonical(raw))), kBatch);
  const std::string shown = (*reply)["saved_path"].get<std::string>();
  EXPECT_EQ(shown, target(fs::canonical(dir_.path()) / "out\xEF\xBF\xBD").string());
  EXPECT_EQ(export_events(), 1);
}

TEST_F(MoneyActionExportTest, ACompanyIdThatIsNoSingleNameTouchesNothing) {
  for (const char* company : {"../x", "..", ".", "a/b", ""}) {
    SCOPED_TRACE(company);
    // The id is set straight in the database because it becomes a folder name in the export path.
    // Joined unchecked, "../x" would climb out of the destination.
    exec(ws_->store(), std::string("UPDATE tavrimeno_rooms SET company_id='") + company + "'");
    auto refused = run(request());
    // An empty id counts as no company chosen and has its own code; the other four are refused as
    // paths.
    ASSERT_THAT(refused, FailsWith(*company == '\0' ? "sync_company_required" : "sync_path_invalid"));
    if (*company != '\0') {
      EXPECT_EQ(refused.error().message, "The export path resolves outside the selected folder.");
    }
  }
  EXPECT_THAT(money_calls(), IsEmpty());
  EXPECT_EQ(operation_status(kOperation), "");
  EXPECT_FALSE(fs::exists(ws_->data_dir() / "tavrimeno-artifacts"));
  EXPECT_TRUE(fs::is_empty(destination_));
  // This is where "../x" would have led, since the destination is the "out" folder beside it.
  EXPECT_FALSE(fs::exists(dir_.path() / "x"));
}

TEST_F(MoneyActionExportTest, AnAnswerWithoutAUsableBatchLeavesTheOperationPending) {
  const std::string missing = "Tavrimeno did not return the selected Money S3 export batch.";
  const std::string undecodable = "The Money S3 original could not be decoded.";
  struct Case {
    std::string body;
    const char* code;
    std::string message;
  };
  nlohmann::json other_connector = batch_answer(kBatch);
  other_connector["connector_key"] = "pohoda";
  nlohmann::json no_content = batch_answer(kBatch);
  no_content.erase("content_base64");
  // The count must be a whole number from 1 to 100, so 0, 101, -1, 3.0 and "3" all fail. The
  // base64 must be exact: "QR==" decodes to one byte but leaves the unused bits at 0001, where the
  // proper form is "QQ=="; "PGEvPg" lacks its padding, and the next one has a line break inside.
  const Case cases[] = {
      {batch_answer(kBatch, 0).dump(), "money_response", missing},
      {batch_answer(kBatch, 101).dump(), "money_response", missing},
      {R"({"connector_key":"money-s3","content_base64":"PGEvPg==","document_count":3.0})", "money_response",
       missing},
      {batch_answer(kBatch, "3").dump(), "money_response", missing},
      {batch_answer(kBatch, -1).dump(), "money_response", missing},
      {other_connector.dump(), "money_response", missing},
      {R"({"connector_key":"money-s3","content_base64":"QR==","document_count":1})", "money_response", undecodable},
      {R"({"connector_key":"money-s3","content_base64":"PGEvPg","document_count":1})", "money_response",
       undecodable},
      {R"({"connector_key":"money-s3","content_base64":"PGEv\nPg==","document_count":1})", "money_response",
       undecodable},
      {batch_answer("").dump(), "file_too_large", "Choose a smaller Money S3 export batch."},
      {no_content.dump(), "file_too_large", "Choose a smaller Money S3 export batch."},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 120));
    serve_answer(c.body);
    // A failed case leaves its id pending, so the next case needs a new one to reach the server at
    // all.
    const std::string id = "op-batch-case-000" + std::to_string(n++);
    auto refused = run(request(id));
    ASSERT_THAT(refused, FailsWith(c.code));
    EXPECT_EQ(refused.error().message, c.message);
    // The request did go out, so the server may have counted the batch as exported. The operation
    // therefore stays pending instead of being cleared for another try.
    EXPECT_EQ(operation_status(id), "pending");
    EXPECT_FALSE(fs::exists(artifact(id)));
    // Never asked again.
    serve(kBatch);
    // A good batch is waiting by now, so this refusal comes from the stored status and not from
    // the answer.
    EXPECT_THAT(run(request(id)), FailsWith("outcome_unknown"));
  }
  // One call for each case: the second runs never reached the server.
  EXPECT_EQ(money_calls().size(), std::size(cases));
  EXPECT_TRUE(fs::is_empty(destination_));
}

TEST_F(MoneyActionExportTest, APreparedExportIsWrittenFromItsArtifactWithoutAskingAgain) {
  const fs::path landed = target(destination_);
  fs::create_directories(landed.parent_path());
  // A foreign file at the target stops the export at its last step, after the artifact was saved.
  // That is how the test gets an operation that is prepared but not complete.
  tesmora::testing::write_file(landed, "<someone-else/>");
  auto blocked = run(request());
  ASSERT_THAT(blocked, FailsWith("sync_output_conflict"));
  EXPECT_EQ(operation_status(kOperation), "prepared");
  EXPECT_EQ(tesmora::testing::read_file(landed), "<someone-else/>");
  EXPECT_EQ(export_events(), 0);

  fs::remove(landed);
  // If the second run asked the server again, this other batch would end up in the file and change
  // the hash.
  serve("<a different batch/>");
  auto reply = run(request());
  ASSERT_THAT(reply, Succeeds());
  EXPECT_EQ(tesmora::testing::read_file(landed), kBatch);
  EXPECT_EQ((*reply)["sha256"], sha256_hex(kBatch));
  // The ids are not in the XML, so they must have been kept with the operation when it was
  // prepared.
  EXPECT_EQ((*reply)["sync_record_ids"], nlohmann::json({"r-1", "r-2", "r-3"}));
  EXPECT_THAT(money_lines(), ElementsAre("GET /export"));
  EXPECT_EQ(operation_status(kOperation), "complete");
  EXPECT_EQ(export_events(), 1);
}

TEST_F(MoneyActionExportTest, AnEditedArtifactIsNotWrittenNorRequestedAgain) {
  const fs::path landed = target(destination_);
  fs::create_directories(landed.parent_path());
  tesmora::testing::write_file(landed, "<someone-else/>");
  ASSERT_THAT(run(request()), FailsWith("sync_output_conflict"));
  // With the foreign file gone, the edited artifact is the one thing left that can stop the second
  // run.
  fs::remove(landed);
  // One added space is enough: the saved batch must match what was received byte for byte.
  tesmora::testing::write_file(artifact(), kBatch + " ");
  auto refused = run(request());
  ASSERT_THAT(refused, FailsWith("artifact_changed"));
  EXPECT_EQ(refused.error().message, "The saved Money S3 original needs review. It has not been requested again.");
  EXPECT_FALSE(fs::exists(landed));
  EXPECT_EQ(money_calls().size(), 1u);
  // The operation stays prepared. It is neither completed with the edited bytes nor reset, which
  // would allow another request.
  EXPECT_EQ(operation_status(kOperation), "prepared");
}

TEST_F(MoneyActionExportTest, ALinkInPlaceOfTheArtifactFolderOrFileIsRefused) {
  const fs::path folder = ws_->data_dir() / "tavrimeno-artifacts";
  fs::create_directories(dir_.path() / "elsewhere");
  // Through such a link the private copy would be written outside the data directory.
  fs::create_directory_symlink(dir_.path() / "elsewhere", folder);
  auto refused = run(request());
  ASSERT_THAT(refused, FailsWith("artifact_changed"));
  EXPECT_EQ(refused.error().message, "The private artifact folder needs review.");
  EXPECT_THAT(money_calls(), IsEmpty());
  // Nothing was sent, so nothing is left to reconcile: the same id runs.
  EXPECT_EQ(operation_status(kOperation), "");

  // Removing a link leaves the folder it points to, so "elsewhere" can be used again below.
  fs::remove(folder);
  fs::create_directory(folder);
  tesmora::testing::write_file(dir_.path() / "elsewhere" / "batch.xml", kBatch);
  // The file behind the link holds exactly the batch being served, so the refusal is due to the
  // link and not to the content.
  fs::create_symlink(dir_.path() / "elsewhere" / "batch.xml", artifact(kOtherOperation));
  refused = run(request(kOtherOperation));
  ASSERT_THAT(refused, FailsWith("artifact_changed"));
  EXPECT_EQ(refused.error().message, "The saved artifact cannot be a link.");
  EXPECT_THAT(money_calls(), IsEmpty());
  EXPECT_EQ(tesmora::testing::read_file(dir_.path() / "elsewhere" / "batch.xml"), kBatch);
  EXPECT_EQ(operation_status(kOtherOperation), "");

  fs::remove(artifact(kOtherOperation));
  // With the links gone both ids run to the end, which shows that the refusals left neither of
  // them blocked.
  for (const std::string_view operation : {kOperation, kOtherOperation}) {
    SCOPED_TRACE(operation);
    EXPECT_THAT(run(request(operation)), Succeeds());
    EXPECT_EQ(operation_status(operation), "complete");
  }
}

TEST_F(MoneyActionExportTest, ASharedBatchBecomesARoomFileInChunks) {
  std::string batch(600'000, '\0');
  // The pattern repeats every 26 bytes, which does not divide the chunk size: the second chunk
  // starts at 'm', not 'a'. Chunks put together in the wrong order would therefore change the
  // hash.
  for (std::size_t i = 0; i < batch.size(); ++i) batch[i] = static_cast<char>('a' + i % 26);
  serve(batch);
  nlohmann::json data = request();
  data["share_with_room"] = true;
  auto reply = run(data);
  ASSERT_THAT(reply, Succeeds());

  // The id is derived from the room and the operation, so a repeated export names the same room
  // file instead of making another.
  const std::string file_id = sha256_hex(room_ + ":" + kOperation + ":money-original");
  // 600,000 bytes make two full chunks of 262,144 and a rest of 75,712. The inner query sorts by
  // position, so the list shows the order as well as the sizes.
  EXPECT_EQ(text("SELECT group_concat(position||':'||length(bytes), ',') FROM (SELECT * FROM room_file_chunks "
                 "WHERE file_id='" + file_id + "' ORDER BY position)"),
            "0:262144,1:262144,2:75712");
  const nlohmann::json& room_file = (*reply)["room_file"];
  EXPECT_EQ(room_file["id"], file_id);
  EXPECT_EQ(room_file["name"], "money-s3-op-0123456789abcdef.xml");
  EXPECT_EQ(room_file["room_id"], room_);
  EXPECT_EQ(room_file["sha256"], sha256_hex(batch));
  EXPECT_EQ(room_file["size"], 600'000);
  EXPECT_EQ(room_file["status"], "ready");
  EXPECT_EQ(count("SELECT count(*) FROM room_messages WHERE kind='attachment'"), 1);

  auto state = dispatch("tavrimeno/state");
  ASSERT_THAT(state, Succeeds());
  // Points into the state reply, which outlives it; null after the loop means that no event named
  // the file.
  const nlohmann::json* event = nullptr;
  for (const auto& e : (*state)["events"]) {
    if (e["document"] == "money-s3-op-0123456789abcdef.xml") event = &e;
  }
  ASSERT_NE(event, nullptr);
  EXPECT_EQ((*event)["level"], "success");
  EXPECT_EQ((*event)["connector"], "money_s3");
  EXPECT_EQ((*event)["body"],
            "Prepared 3 received documents as native Money S3 XML. The original is saved in the selected "
            "company/year folder. Import into Money S3 is not confirmed.");
  // The event carries the full reply, with the room file included.
  EXPECT_EQ((*event)["detail"], *reply);

  auto repeated = run(data);
  ASSERT_THAT(repeated, Succeeds());
  EXPECT_EQ(*repeated, *reply);
  EXPECT_EQ(money_calls().size(), 1u);
  // The repeat must not post the attachment to the room a second time.
  EXPECT_EQ(count("SELECT count(*) FROM room_messages WHERE kind='attachment'"), 1);
}

TEST_F(MoneyActionExportTest, ABatchLargerThanUsualAnswersExports) {
  // 5 MiB of content, which base64 turns into 6,990,508 characters in the answer.
  const std::string batch(5 << 20, 'm');
  serve(batch);
  auto reply = run(request());
  ASSERT_THAT(reply, Succeeds());
  EXPECT_EQ(fs::file_size(target(destination_)), batch.size());
}

// Calls the check directly, since the limit depends on the answer alone and needs no room or
// server.
TEST(MoneyActionExportBatch, TheBatchIsAtMostSixtyFourMebibytes) {
  std::string batch(kMaxMoneyBatchBytes, 'b');
  nlohmann::json answer{{"connector_key", "money-s3"}, {"document_count", 100}, {"content_base64", base64_encode(batch)}};
  auto largest = check_money_export_batch(answer);
  ASSERT_THAT(largest, Succeeds());
  EXPECT_EQ(largest->size(), kMaxMoneyBatchBytes);
  batch.push_back('b');
  // One byte over the limit gives base64 of the same length as the limit itself: 67,108,864 and
  // 67,108,865 bytes both fill 22,369,622 groups of four characters, 89,478,488 in all. Just the
  // padding differs, so the text's length can't tell them apart and the decoded size has to be
  // checked.
  answer["content_base64"] = base64_encode(batch);
  EXPECT_EQ(answer["content_base64"].get_ref<const std::string&>().size(), 89'478'488u);
  auto over = check_money_export_batch(answer);
  ASSERT_THAT(over, FailsWith("file_too_large"));
  EXPECT_EQ(over.error().message, "Choose a smaller Money S3 export batch.");
  // The limit for the whole answer leaves room for this batch and 200 characters of other fields.
  // A batch just over the size therefore still reaches the check and gets its message, rather than
  // failing as an oversized answer.
  EXPECT_LT(answer["content_base64"].get_ref<const std::string&>().size() + 200, kMaxMoneyExportAnswerBytes);
}

}  // namespace
}  // namespace tesmora::workspace::testing
