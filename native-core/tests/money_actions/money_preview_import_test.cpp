/*
 * Drives the preview and import actions through the dispatcher against a fake Tavrimeno server,
 * checking the answer or error, the requests the fake logged and the status stored for the
 * operation. A preview comes first, because an import is matched against the rows kept for that
 * same original under a "money-preview:" key. The import tests get their preview from SetUp, which
 * then clears the request log so that later counts cover imports alone. An import that goes out is
 * recorded as "pending" until a confirmed answer makes it "complete", and that record decides how
 * repeats are answered.
 */
#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "money_action_fixture.hpp"

namespace tesmora::workspace::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Comparing parsed values makes key order and spacing in the server's text irrelevant.
nlohmann::json preview_answer(std::string_view body) { return nlohmann::json::parse(body); }

TEST_F(MoneyActionTest, PreviewSendsARoomOriginalWithoutAnOperationAndKeepsTheAnswer) {
  const std::string original = money_fixture("FV-2026-0001.xml");
  // The upper-case extension must count as XML, and the name must reach the server with its case
  // unchanged.
  const std::string file = add_room_file("INVOICES.XML", original);
  auto reply = dispatch("tavrimeno/money/preview", nlohmann::json{{"file_id", file}});
  ASSERT_THAT(reply, Succeeds());
  // An unconfigured fake answers from these defaults, so the expected value follows the fake
  // instead of being copied here.
  tesmora::testing::TavrimenoFake::SyncData defaults;
  EXPECT_EQ(*reply, preview_answer(defaults.money_preview));

  const auto calls = money_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].line(), "POST " + kMoneyBase + "/import/preview");
  EXPECT_TRUE(calls[0].authorization.starts_with("Bearer at-"));
  EXPECT_EQ(nlohmann::json::parse(calls[0].body),
            (nlohmann::json{{"content_base64", base64_encode(original)}, {"filename", "INVOICES.XML"}}));
  // A preview has no operation id of its own. Its record is keyed by the file id, where a later
  // import of that file can find it.
  EXPECT_EQ(operation_status("money-preview:" + file), "preview");
}

TEST_F(MoneyActionTest, PreviewRefusesWhatIsNoMoneyXmlOriginal) {
  // The content is well-formed XML, so the refusal cannot rest on the bytes.
  const std::string file = add_room_file("invoices.txt", "<xml/>");
  auto refused = dispatch("tavrimeno/money/preview", nlohmann::json{{"file_id", file}});
  ASSERT_THAT(refused, FailsWith("money_xml_required"));
  EXPECT_EQ(refused.error().message, "Choose an original Money S3 XML file from this Room.");
  EXPECT_THAT(money_calls(), IsEmpty());
  // A file of another kind of request, or none at all.
  EXPECT_THAT(dispatch("tavrimeno/money/preview", nlohmann::json{{"file_id", "file-0000000000-99"}}), FailsWith("invalid_file"));
  // The log was not cleared in between, so this covers both refusals: neither may reach the
  // server.
  EXPECT_THAT(money_calls(), IsEmpty());
}

TEST_F(MoneyActionTest, APreviewAnswerWithoutMoneyRowsIsRefusedAndNotKept) {
  const std::string file = add_room_file("a.xml", "<a/>");
  // Each body has a single fault: another connector, no rows, rows that are an object, and an
  // array at the top level.
  for (const char* body : {R"({"connector_key":"pohoda","rows":[]})", R"({"connector_key":"money-s3"})",
                           R"({"connector_key":"money-s3","rows":{}})", R"([])"}) {
    SCOPED_TRACE(body);
    fake_.configure_sync([&](auto& sync) { sync.money_preview = body; });
    auto refused = dispatch("tavrimeno/money/preview", nlohmann::json{{"file_id", file}});
    ASSERT_THAT(refused, FailsWith("money_response"));
    EXPECT_EQ(refused.error().message, "Tavrimeno did not return a Money S3 document preview.");
  }
  EXPECT_EQ(operation_status("money-preview:" + file), "");
  // Had one of the four refused answers been kept, this import would get past the preview check
  // and fail, or succeed, in another way.
  EXPECT_THAT(dispatch("tavrimeno/money/import",
                       nlohmann::json{{"operation_id", kOperation}, {"file_id", file}, {"external_document_ids", {"FV-1"}}}),
              FailsWith("preview_required"));
}

TEST_F(MoneyActionTest, OnlyTheExportAnswerMayExceedTheUsualAnswerSize) {
  const std::string file = add_room_file("a.xml", "<a/>");
  fake_.configure_sync([](auto& sync) {
    // The answer is a valid preview apart from 5 << 20 = 5,242,880 bytes of padding. Only its size
    // can fail it, which is why the code is invalid_response and not money_response.
    sync.money_preview = R"({"connector_key":"money-s3","rows":[],"padding":")" + std::string(5 << 20, 'x') + "\"}";
  });
  EXPECT_THAT(dispatch("tavrimeno/money/preview", nlohmann::json{{"file_id", file}}), FailsWith("invalid_response"));
}

TEST_F(MoneyActionTest, AnExchangeFolderOriginalPreviewsAndImports) {
  auto saved = dispatch("tavrimeno/money/folders/save", nlohmann::json{{"use_default", true}});
  ASSERT_THAT(saved, Succeeds());
  const fs::path incoming = (*saved)["incoming"].get<std::string>();
  const std::string original = money_fixture("FV-2026-0002.xml");
  tesmora::testing::write_file(incoming / "FV-2.xml", original);
  // A file counts as settled only five seconds after its last change, so a freshly written one has
  // to be aged before it can be previewed.
  set_age(incoming / "FV-2.xml", 10s);
  // A folder original is named by file name and digest instead of a file_id. The digest ties the
  // request to the exact bytes that were listed.
  const nlohmann::json source{{"source", "folder"}, {"source_name", "FV-2.xml"}, {"source_sha256", sha256_hex(original)}};

  ASSERT_THAT(dispatch("tavrimeno/money/preview", source), Succeeds());
  ASSERT_EQ(money_calls().size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(money_calls()[0].body)["filename"], "FV-2.xml");
  // The key hashes the name and not the content, so a changed file under the same name meets the
  // old preview record.
  EXPECT_EQ(operation_status("money-preview:folder:" + sha256_hex("FV-2.xml")), "preview");

  nlohmann::json import = source;
  import["operation_id"] = kOperation;
  import["external_document_ids"] = {"FV-2"};
  auto imported = dispatch("tavrimeno/money/import", import);
  ASSERT_THAT(imported, Succeeds());
  EXPECT_EQ((*imported)["documents"][0]["external_document_id"], "FV-2");

  // Another content under the same name needs a preview of its own.
  tesmora::testing::write_file(incoming / "FV-2.xml", "<changed/>");
  // Rewriting the file moved its modification time to now. Without ageing it again it would still
  // be settling, and the test would not reach the comparison with the preview.
  set_age(incoming / "FV-2.xml", 10s);
  import["source_sha256"] = sha256_hex("<changed/>");
  import["operation_id"] = kOtherOperation;
  // The digest sent matches the new bytes, so reading the folder file succeeds. What differs is
  // the digest behind the kept preview, hence a message about previewing again and not about the
  // folder scan.
  auto changed = dispatch("tavrimeno/money/import", import);
  ASSERT_THAT(changed, FailsWith("source_changed"));
  EXPECT_EQ(changed.error().message, "Preview the current original before importing.");
  // One preview and one import were sent; the refused import added nothing.
  EXPECT_EQ(money_calls().size(), 2u);
}

TEST_F(MoneyActionTest, EveryPathButThePreviewNeedsAValidOperationId) {
  // In turn: no id, a number of sixteen digits, fifteen characters (too short), an underscore, a
  // letter outside ASCII, and 101 characters (too long).
  const nlohmann::json invalid[] = {nullptr, 1234567890123456, "op-0123456789ab", "op_0123456789abcdef",
                                    "op-0123456789abcdé", std::string(101, 'a')};
  for (const char* path : {"tavrimeno/money/import", "tavrimeno/money/export", "tavrimeno/money/other"}) {
    for (const nlohmann::json& id : invalid) {
      SCOPED_TRACE(std::string(path) + " " + id.dump());
      // No room file is called "x", and one of the paths is no known action. Expecting
      // operation_required for both fixes the order: the id is checked before the file or the
      // action.
      nlohmann::json data{{"file_id", "x"}};
      if (!id.is_null()) data["operation_id"] = id;
      auto refused = dispatch(path, data);
      ASSERT_THAT(refused, FailsWith("operation_required"));
      EXPECT_EQ(refused.error().message, "Retry with the same recorded operation identity.");
    }
  }
  // The 100 upper-case letters sit exactly on the length limit. With a valid id the unknown path
  // gets as far as its own refusal.
  for (const std::string& id : {std::string(kOperation), std::string(100, 'Z')}) {
    auto unknown = dispatch("tavrimeno/money/other", nlohmann::json{{"operation_id", id}});
    ASSERT_THAT(unknown, FailsWith("money_action"));
    EXPECT_EQ(unknown.error().message, "Choose a preview, reviewed import, or native XML export.");
  }
  EXPECT_THAT(money_calls(), IsEmpty());
}

class MoneyActionImportTest : public MoneyActionTest {
 protected:
  void SetUp() override {
    MoneyActionTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function only. Without this check the
    // code below would go on with a workspace that may not be open.
    if (HasFatalFailure()) return;
    original_ = money_fixture("FV-2026-0001.xml");
    file_ = add_room_file("FV-2026-0001.xml", original_);
    ASSERT_THAT(dispatch("tavrimeno/money/preview", nlohmann::json{{"file_id", file_}}), Succeeds());
    // Must follow the preview, or each count of money_calls() in the derived tests would be one
    // too high.
    fake_.clear_log();
  }

  // The ids are passed on unchecked, so a test can send a bare string or a mixed array. Calls that
  // leave out operation_id share kOperation and so count as repeats of one operation.
  Result<nlohmann::json> import(const nlohmann::json& ids, std::string_view operation_id = kOperation) {
    return dispatch("tavrimeno/money/import",
                    nlohmann::json{{"operation_id", operation_id}, {"file_id", file_}, {"external_document_ids", ids}});
  }

  // Each imported document has an event of its own, so importing two documents in one operation
  // gives 2.
  std::int64_t import_events() {
    return count("SELECT count(*) FROM tavrimeno_room_events WHERE event_key LIKE 'money-import:%'");
  }

  std::string original_;
  std::string file_;
};

TEST_F(MoneyActionImportTest, ASelectionMustBeDistinctImportableRowsOfThePreview) {
  nlohmann::json many = nlohmann::json::array();
  // Builds FV-0 to FV-5000, which is 5,001 ids and one more than a selection may hold.
  for (int i = 0; i < 5'001; ++i) many.push_back("FV-" + std::to_string(i));
  struct Case {
    nlohmann::json ids;
    const char* message;
  };
  // The cases follow the order of the checks: an array of allowed size, then distinct texts, then
  // rows of the preview. A number among the ids gets the duplicate message, and one unknown id
  // such as FV-9 refuses the whole selection.
  const Case cases[] = {
      {nlohmann::json::array(), "Choose at least one previewed document."},
      {many, "Choose at least one previewed document."},
      {"FV-1", "Choose at least one previewed document."},
      {{"FV-1", "FV-2", "FV-1"}, "Choose each previewed document only once."},
      {{"FV-1", 1}, "Choose each previewed document only once."},
      {{"FV-3"}, "Select only importable documents shown in this preview."},
      {{"FV-1", "FV-9"}, "Select only importable documents shown in this preview."},
  };
  for (const Case& c : cases) {
    // Cut short because one case would otherwise print 5,001 ids.
    SCOPED_TRACE(c.ids.dump().substr(0, 40));
    auto refused = import(c.ids);
    ASSERT_THAT(refused, FailsWith("selection_required"));
    EXPECT_EQ(refused.error().message, c.message);
  }
  // 5,000 distinct texts pass the size check and meet the preview's rows.
  many.erase(many.end() - 1);
  EXPECT_EQ(import(many).error().message, "Select only importable documents shown in this preview.");
  EXPECT_THAT(money_calls(), IsEmpty());
  EXPECT_EQ(operation_status(kOperation), "");
}

TEST_F(MoneyActionImportTest, ACompletedImportAnswersItsRecordOnEveryRepeat) {
  const nlohmann::json selection = {"FV-2", "FV-1"};
  auto imported = import(selection);
  ASSERT_THAT(imported, Succeeds());
  const auto calls = money_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].line(), "POST " + kMoneyBase + "/import");
  // The array comparison is ordered, so FV-2 must still come before FV-1, as it was selected.
  EXPECT_EQ(nlohmann::json::parse(calls[0].body), (nlohmann::json{{"content_base64", base64_encode(original_)},
                                                                  {"external_document_ids", selection},
                                                                  {"filename", "FV-2026-0001.xml"}}));
  EXPECT_EQ((*imported)["connector_key"], "money-s3");
  EXPECT_EQ((*imported)["documents"].size(), 2u);
  EXPECT_EQ(operation_status(kOperation), "complete");
  EXPECT_EQ(import_events(), 2);

  auto repeated = import(selection);
  ASSERT_THAT(repeated, Succeeds());
  EXPECT_EQ(*repeated, *imported);
  // The call count stays at 1, so the repeated answer came from the stored record and not from the
  // server.
  EXPECT_EQ(money_calls().size(), 1u);
  EXPECT_EQ(import_events(), 2);

  // An operation id is bound to its first selection. Reusing it for a different one is a conflict,
  // not a new import and not the old answer.
  auto other = import(nlohmann::json{"FV-1"});
  ASSERT_THAT(other, FailsWith("operation_conflict"));
  EXPECT_EQ(money_calls().size(), 1u);
}

TEST_F(MoneyActionImportTest, AnAnswerThatDoesNotConfirmTheSelectionLeavesItPending) {
  const std::string incomplete = "The import response is incomplete. Reconcile this recorded operation in Tavrimeno.";
  const std::string unconfirmed =
      "The import did not confirm this exact reviewed selection. Reconcile it in Tavrimeno.";
  // A null auto_submit leaves the key out, so that a missing flag can be told apart from an
  // explicit false.
  const auto document = [](const char* id, const nlohmann::json& auto_submit) {
    nlohmann::json out{{"external_document_id", id}, {"status", "imported"}};
    if (!auto_submit.is_null()) out["auto_submit"] = auto_submit;
    return out;
  };
  struct Case {
    nlohmann::json answer;
    std::string message;
  };
  // The first two answers have no documents array and count as incomplete. The other six have one
  // but do not confirm FV-1 alone: an extra or different document, another connector, or an
  // auto_submit that is true, missing or 0. Only the boolean false is accepted.
  const Case cases[] = {
      {{{"connector_key", "money-s3"}}, incomplete},
      {{{"connector_key", "money-s3"}, {"documents", {{"x", 1}}}}, incomplete},
      {{{"connector_key", "money-s3"}, {"documents", {document("FV-1", false), document("FV-2", false)}}},
       unconfirmed},
      {{{"connector_key", "money-s3"}, {"documents", {document("FV-1", true)}}}, unconfirmed},
      {{{"connector_key", "money-s3"}, {"documents", {document("FV-1", nullptr)}}}, unconfirmed},
      {{{"connector_key", "money-s3"}, {"documents", {document("FV-1", 0)}}}, unconfirmed},
      {{{"connector_key", "money-s3"}, {"documents", {document("FV-2", false)}}}, unconfirmed},
      {{{"connector_key", "pohoda"}, {"documents", {document("FV-1", false)}}}, unconfirmed},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.dump());
    fake_.configure_sync([&](auto& sync) { sync.money_import = c.answer.dump(); });
    // Each case needs a fresh id, since a used one would be answered from its record without a
    // request.
    const std::string id = "op-answer-case-00" + std::to_string(n++);
    auto refused = import(nlohmann::json{"FV-1"}, id);
    ASSERT_THAT(refused, FailsWith("money_response"));
    EXPECT_EQ(refused.error().message, c.message);
    // The request had already gone out, so the server may have imported the document. The
    // operation therefore stays pending for someone to reconcile.
    EXPECT_EQ(operation_status(id), "pending");
    // Settled by hand, or the pending selection would block the next case.
    exec(ws_->store(), "UPDATE tavrimeno_room_operations SET status='complete' WHERE operation_id='" + id + "'");
  }
  EXPECT_EQ(import_events(), 0);
  // Eight cases and eight calls show that no case was stopped early by the record of the one
  // before.
  EXPECT_EQ(money_calls().size(), std::size(cases));
}

TEST_F(MoneyActionImportTest, AFailureRepeatedAlikeIsOneRoomEvent) {
  for (int i = 0; i < 2; ++i) EXPECT_THAT(import(nlohmann::json{"FV-3"}), FailsWith("selection_required"));
  EXPECT_EQ(failure_events(), 1);
  // The same failure under another operation id is a separate event, so the id takes part in
  // telling repeats apart.
  EXPECT_THAT(import(nlohmann::json{"FV-3"}, kOtherOperation), FailsWith("selection_required"));
  EXPECT_EQ(failure_events(), 2);
  auto state = dispatch("tavrimeno/state");
  ASSERT_THAT(state, Succeeds());
  EXPECT_EQ((*state)["events"][0]["body"], "Select only importable documents shown in this preview.");
  // Room events spell the connector with an underscore, while the server's answers use "money-s3".
  EXPECT_EQ((*state)["events"][0]["connector"], "money_s3");
}

// A client time-out short enough for the fake's stalled answer to hit it.
class MoneyActionStalledTest : public MoneyActionImportTest {
 protected:
  // Set in the constructor because SetUp, which runs after it, is where the fixture gets ready and
  // sends its first request.
  MoneyActionStalledTest() { total_timeout_ = 1500ms; }
};

TEST_F(MoneyActionStalledTest, AnImportWithoutAKnownOutcomeIsNeverSentAgain) {
  fake_.set_answer("POST", kMoneyBase + "/import",
                   {.status = 200, .body = R"({"connector_key":"money-s3","documents":[)",
                    .mode = tesmora::testing::TavrimenoFake::Answer::Mode::stalled});
  // The status arrived, the documents never did: the outcome is unknown.
  EXPECT_THAT(import(nlohmann::json{"FV-1"}), FailsWith("invalid_response"));
  EXPECT_EQ(operation_status(kOperation), "pending");
  // From here the fake would answer an import normally, so the refusals below can only come from
  // the pending record.
  fake_.clear_answers();

  auto same = import(nlohmann::json{"FV-1"});
  ASSERT_THAT(same, FailsWith("outcome_unknown"));
  EXPECT_EQ(same.error().message,
            "This operation needs reconciliation in Tavrimeno. It will not be submitted again automatically.");
  // A new operation id does not get round the pending record: the same original with the same
  // selection is still blocked, with a message of its own.
  auto another = import(nlohmann::json{"FV-1"}, kOtherOperation);
  ASSERT_THAT(another, FailsWith("outcome_unknown"));
  EXPECT_EQ(another.error().message,
            "This original has an uncertain import. Reconcile its recorded result in Tavrimeno before creating "
            "another operation.");
  EXPECT_THAT(money_lines(), ElementsAre("POST /import"));
  EXPECT_EQ(operation_status(kOtherOperation), "");
  // Another selection of the same original is a new operation.
  EXPECT_THAT(import(nlohmann::json{"FV-2"}, kOtherOperation), Succeeds());
}

}  // namespace
}  // namespace tesmora::workspace::testing
