/*
 * Sends chat messages into a Room and checks which persona answers and with which exact text, or
 * that nobody answers. The helpers at the top build the fixed replies, so a case table names a
 * reply instead of repeating it. Table tests pass their cases to expect_answers, which asks one
 * message after another in the same Room; records and batches therefore have to be stored before
 * that call, because the reply is made from what the Room holds at that moment. Other tests go
 * below the normal send, feed in corrupt batches or ask in a Room that is not the sync Room.
 */
#include "conversation_fixture.hpp"

#include <nlohmann/json.hpp>

#include "workspace/tavrimeno_room/conversation.hpp"

namespace tesmora::workspace::testing {
namespace {

// The quotes are the curly ones (U+2018 and U+2019). Bodies are compared as whole strings, so a
// straight apostrophe on either side fails the match.
std::string introduction(std::string_view name) {
  return "You\u2019re talking to " + std::string(name) +
         ". Ask \u2018show sync progress\u2019, \u2018what needs attention?\u2019 or \u2018check invoice 354\u2019. "
         "I answer from this Room\u2019s recorded results. Use the transfer controls to review an action.";
}
// Expected when a progress question finds nothing recorded for the persona asked, which is also
// the case for Pohoda while its one batch holds no items.
std::string no_outcomes(std::string_view name) {
  return std::string(name) +
         " has no recorded outcomes in this Room yet. Open its controls to check setup or preview a transfer.";
}
// The name is the word put before "controls", not always the persona's name: for the whole Room
// the caller passes "sync", giving "Open the sync controls", while Files passes "Files".
std::string action(std::string_view name) {
  return "Open the " + std::string(name) +
         " controls to choose files or documents and review the action. I have not started a transfer or changed "
         "any accounting records. You can ask me to show progress or check an invoice here.";
}
// Carries no persona name, so one constant serves lookups under any sender; the sender id alone
// tells which persona looked.
const std::string kNotFound =
    "I have no matching recorded error or result in this Room. Refresh the selected connection or give me the "
    "invoice reference. I have not changed any documents.";

// One message and the answer expected for it: the persona (sender id
// suffix) and the whole text, or no answer when `persona` is null.
struct Case {
  // Also printed as the trace of a failing case, so messages within a table should stay distinct.
  const char* message;
  // The part after "tavrimeno:" in the sender id, with "diagnostics" standing for the whole Room.
  const char* persona;
  // Not read when `persona` is null; those rows pass an empty string.
  std::string text;
};

class RoomConversationResponder : public ConversationTest {
 protected:
  // Runs the cases in order in one Room. A missing answer ends the function through ASSERT_TRUE,
  // so later rows of that table go unchecked, while a wrong sender or body is reported and the
  // loop goes on.
  void expect_answers(const std::string& room, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.message);
      const auto answer = answer_to(room, c.message);
      // The null check has to come before the comparisons below, which build a std::string from
      // `persona`; that is undefined for a null pointer. `answer->body` is evaluated only when the
      // expectation fails, which is when an answer exists.
      if (c.persona == nullptr) {
        EXPECT_FALSE(answer.has_value()) << answer->body;
        continue;
      }
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(answer->sender_id, std::string("tavrimeno:") + c.persona);
      // "diagnostics" is a sender suffix and not a connector, so its display name is asked with an
      // empty id. Comparing through std::string compares the characters; two char pointers would
      // compare addresses.
      EXPECT_EQ(answer->sender_name, persona_name(c.persona == std::string("diagnostics") ? "" : c.persona));
      EXPECT_EQ(answer->body, c.text);
    }
  }
};

TEST_F(RoomConversationResponder, PersonaNamesCoverTheThreeConnectorsAndTheWholeRoom) {
  EXPECT_EQ(persona_name("files"), "Files");
  EXPECT_EQ(persona_name("pohoda"), "Pohoda");
  EXPECT_EQ(persona_name("money_s3"), "Money S3");
  // The lookup is exact: "Files" with a capital and the partial "money" both fall back to the name
  // of the whole Room, as the empty id does.
  for (const char* other : {"", "Files", "diagnostics", "money"}) EXPECT_EQ(persona_name(other), "Tavrimeno Vexo");
}

// With no records, the reply depends on the wording alone. A progress question gets the
// no-outcomes text, a lookup with a reference gets kNotFound, an action word gets the controls
// text, and a mention without any of these gets the introduction. Unaddressed small talk stays
// unanswered.
TEST_F(RoomConversationResponder, AnswersByTheRulesInARoomWithoutRecords) {
  const std::string room = set_up_room();
  // Near misses sit beside the matches. "what is happening" matches in any case and with or
  // without the question mark, but an added "now" silences it. "check 354" is a lookup without the
  // word invoice, whereas "check invoice" lacks a reference: the whole Room says nothing and the
  // mentioned Files introduces itself. "invoice 12 status" counts as a progress question, not as a
  // lookup of 12.
  expect_answers(room, {
                           {"hello", nullptr, ""},
                           {"why?", nullptr, ""},
                           {"hello money", nullptr, ""},
                           {"why is pohoda slow?", "pohoda", introduction("Pohoda")},
                           {"@vexo", "diagnostics", introduction("Tavrimeno Vexo")},
                           {"@Pohoda", "pohoda", introduction("Pohoda")},
                           {"@Money-S3: status", "money_s3", no_outcomes("Money S3")},
                           {"@money s3 status", "money_s3", no_outcomes("Money S3")},
                           {"@moneys3 status", "money_s3", no_outcomes("Money S3")},
                           {" @pohoda status", "pohoda", no_outcomes("Pohoda")},
                           {"status", "diagnostics", no_outcomes("Tavrimeno Vexo")},
                           {"what is happening?", "diagnostics", no_outcomes("Tavrimeno Vexo")},
                           {"What is happening", "diagnostics", no_outcomes("Tavrimeno Vexo")},
                           {"what is happening now", nullptr, ""},
                           {"invoice 12 status", "diagnostics", no_outcomes("Tavrimeno Vexo")},
                           {"check 354", "diagnostics", kNotFound},
                           {"check invoice", nullptr, ""},
                           {"@files check invoice", "files", introduction("Files")},
                           {"@files sync now", "files", action("Files")},
                           {"@vexo retry", "diagnostics", action("sync")},
                           {"@tavrimeno\u000b\u0085::hello", "diagnostics", introduction("Tavrimeno Vexo")},
                           // A mention answers a reference question under its persona.
                           {"@Pohoda: check invoice 9", "pohoda", kNotFound},
                           // No word boundary after the name: no mention.
                           {"@filesX sync", nullptr, ""},
                       });
}

// The room send trims the body it stores and answers; called with the
// untrimmed body, a leading blank means no mention, so the whole room
// answers a reference question even though the words chose Pohoda.
TEST_F(RoomConversationResponder, ALeadingBlankIsNoMention) {
  const std::string room = set_up_room();
  // Remembers the highest sequence so that only rows written by the two calls are read back.
  // coalesce turns the null that max gives for an empty table into 0.
  const std::int64_t before = count("SELECT coalesce(max(sequence),0) FROM room_messages");
  {
    // The inner block limits the lock to the two direct calls; it is released before
    // messages_after reads the table.
    auto lock = ws_->store().lock();
    ASSERT_TRUE(lock.has_value());
    ASSERT_THAT(answer_room_message(lock->connection(), room, " @pohoda check invoice 9"), Succeeds());
    ASSERT_THAT(answer_room_message(lock->connection(), room, " @pohoda status"), Succeeds());
  }
  const auto answers = messages_after(before);
  // Two rows for two calls: answer_room_message stores the answer but not the question, which is
  // the sender's part.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].sender_id, "tavrimeno:diagnostics");
  EXPECT_EQ(answers[0].body, kNotFound);
  // A progress question behaves differently from the lookup above: here the word "pohoda" is
  // enough to choose the persona, even without a recognised mention.
  EXPECT_EQ(answers[1].sender_id, "tavrimeno:pohoda");
  EXPECT_EQ(answers[1].body, no_outcomes("Pohoda"));
}

// The whole Room searches the events of all connectors and takes the newest match, while a
// mentioned persona searches its own. INV-7 and inv-7 are the same reference, so e2 (Pohoda) beats
// the older e1 (Files) for the whole Room, and Files still finds e1.
TEST_F(RoomConversationResponder, LooksUpTheNewestRecordOfAReference) {
  const std::string room = set_up_room();
  record_event(room, "e1", "files", "error", "INV-7", "Upload refused", {{"transfer_id", "t-1"}});
  record_event(room, "e2", "pohoda", "success", "inv-7", "Imported as 2026/7", {{"id", "p-1"}});
  record_event(room, "e3", "money_s3", "error", "12", "Rejected by Money S3");
  // The reply prints the reference as it was recorded, not as it was typed: asking for INV-7
  // answers "inv-7" because that is how e2 spells it. A "#" may stand directly before the
  // reference or apart from it.
  expect_answers(
      room,
      {
          {"check invoice INV-7", "diagnostics",
           "Recorded Pohoda result for inv-7: Imported as 2026/7. I have not changed or retried the document."},
          {"@files check invoice inv-7", "files",
           "Recorded Files result for INV-7: Upload refused. I have not changed or retried the document."},
          {"@money s3 why invoice #inv-7", "money_s3", kNotFound},
          // Full Unicode lower-casing finds the question word; the pattern
          // ignores the case of "Ú".
          {"PRE\u010cO FAKT\u00daRA 12", "diagnostics",
           "Recorded Money S3 result for 12: Rejected by Money S3. I have not changed or retried the document."},
          {"show fattura # 12", "diagnostics",
           "Recorded Money S3 result for 12: Rejected by Money S3. I have not changed or retried the document."},
          {"check 354", "diagnostics", kNotFound},
      });
}

// Events are grouped by transfer before they are counted. Files ends with t-a and t-b successful
// and C, D, E and F failed: 6 outcomes, 4 needing attention. The Pohoda import makes it 7 for the
// whole Room, still with 4.
TEST_F(RoomConversationResponder, SummarisesTheLatestOutcomeOfEachTransfer) {
  const std::string room = set_up_room();
  record_event(room, "f1", "files", "error", "a.pdf", "A failed", {{"transfer_id", "t-a"}});
  record_event(room, "f2", "files", "success", "b.pdf", "B ok", {{"transfer_id", "t-b"}});
  record_event(room, "f3", "files", "error", "c.pdf", "C failed", {{"transfer_id", "t-c"}});
  // Grouped by "id" because the detail has no "transfer_id".
  record_event(room, "f4", "files", "error", "d.pdf", "D failed", {{"id", "t-d"}});
  // Has no detail to group by, so the event counts as an outcome of its own.
  record_event(room, "f5", "files", "error", "e.pdf", "E failed");
  // The newest event of t-a wins; an empty transfer id is no outcome.
  record_event(room, "f6", "files", "success", "a.pdf", "A ok now", {{"transfer_id", "t-a"}});
  // Were this event counted, Files would report 7 outcomes and "Ignored" would be the second line
  // of its summary.
  record_event(room, "f7", "files", "error", "doc", "Ignored", {{"transfer_id", ""}});
  record_event(room, "f8", "files", "error", "f.pdf", "F failed", {{"transfer_id", "t-f"}});
  record_event(room, "p1", "pohoda", "success", "P-1", "Imported", {{"id", "p-1"}});

  // At most three lines follow the counts, newest first. The attention question drops successes
  // before cutting to three, giving F, E, D and leaving out C; plain status cuts the full list,
  // giving F, "A ok now", E. t-a takes the place of its newest event f6, not of f1.
  expect_answers(
      room,
      {
          {"@files what needs attention?", "files",
           "Files: 6 latest recorded outcomes; 4 need attention. These are the latest Room records, not a count of "
           "all company invoices.\nFiles: F failed\nFiles: E failed\nFiles: D failed"},
          {"@files status", "files",
           "Files: 6 latest recorded outcomes; 4 need attention. These are the latest Room records, not a count of "
           "all company invoices.\nFiles: F failed\nFiles: A ok now\nFiles: E failed"},
          {"status", "diagnostics",
           "Tavrimeno Vexo: 7 latest recorded outcomes; 4 need attention. These are the latest Room records, not a "
           "count of all company invoices.\nPohoda: Imported\nFiles: F failed\nFiles: A ok now"},
          {"@pohoda progress", "pohoda",
           "Pohoda: 1 latest recorded outcomes; 0 need attention. These are the latest Room records, not a count of "
           "all company invoices.\nPohoda: Imported"},
      });
}

TEST_F(RoomConversationResponder, CountsPohodaBatchItemsByTheirFirstMatchingResult) {
  const std::string room = set_up_room();
  // Worked out from b1 and b2 together: 5 + 5 = 10 items; i1 to i5 and i6 are ok, which makes 6;
  // i7 is the one error; the remaining 3 have no matching result.
  const std::string header =
      "Pohoda local: 6 of 10 invoice items reported successful; 3 waiting for Pohoda; 1 need attention. These "
      "counts come from your prepared batches and matching local XML responses.";
  // A batch without items leaves the answer to the recorded outcomes.
  add_batch(room, "b0", nlohmann::json::array(), nlohmann::json::array());
  expect_answers(room, {{"@pohoda status", "pohoda", no_outcomes("Pohoda")}});

  // The result for "zz" names no item of the batch, so its error does not add to the attention
  // count.
  add_batch(room, "b1", nlohmann::json::parse(R"([{"id":"i1"},{"id":"i2"},{"id":"i3"},{"id":"i4"},{"id":"i5"}])"),
            nlohmann::json::parse(R"([{"id":"i1","status":"ok"},{"id":"i2","status":"ok"},{"id":"i3","status":"ok"},
                            {"id":"i4","status":"ok"},{"id":"i5","status":"ok"},{"id":"zz","status":"error"}])"));
  // i7 counts by its first result; 9, i8 and the item without an id wait.
  add_batch(room, "b2", nlohmann::json::parse(R"([{"id":"i6"},{"id":"i7"},{"id":"i8"},{"id":9},{}])"),
            nlohmann::json::parse(R"([{"id":"i6","status":"ok"},{"id":"i7","status":"error"},{"id":"i7","status":"ok"},
                            {"id":"9"}])"));
  // No Pohoda event is recorded yet, so the counts stand alone without any line below them.
  expect_answers(room, {{"@pohoda status", "pohoda", header}});

  // Recorded events supply the lines under the header but leave its counts alone, which come from
  // the batches. Four are stored to show the cut to three.
  for (int i = 1; i <= 4; ++i) {
    record_event(room, "p" + std::to_string(i), "pohoda", "success", "P-" + std::to_string(i),
                 "Batch " + std::to_string(i), {{"transfer_id", "b" + std::to_string(i)}});
  }
  record_event(room, "f1", "files", "error", "x.pdf", "Files event");
  // The four events are successes, so the attention question lists none of them and answers with
  // the header only. The Files error is newer than all four and still stays out of a Pohoda
  // answer.
  expect_answers(room, {{"@pohoda status", "pohoda", header + "\nPohoda: Batch 4\nPohoda: Batch 3\nPohoda: Batch 2"},
                        {" pohoda: what needs attention?", "pohoda", header}});
}

TEST_F(RoomConversationResponder, ACorruptBatchFailsTheSendAndKeepsNothing) {
  const std::string room = set_up_room();
  struct Corrupt {
    const char* items;
    const char* results;
  };
  // One case for text that does not parse, and one each for a column holding an object where an
  // array is needed.
  const Corrupt corrupt[] = {{"not json", "[]"}, {"[]", "{}"}, {"{\"id\":1}", "[]"}};
  int n = 0;
  for (const auto& c : corrupt) {
    SCOPED_TRACE(c.items + std::string(" / ") + c.results);
    // Removes the previous bad batch, so each failure is caused by the case being tested.
    exec(ws_->store(), "DELETE FROM pohoda_local_batches");
    add_batch_text(room, "bad" + std::to_string(++n), c.items, c.results);
    // Taken after the batch is stored and just before the send. An equal count afterwards means
    // that the user's own message was undone together with the failed answer.
    const std::int64_t messages = count("SELECT count(*) FROM room_messages");
    EXPECT_THAT(send(room, "@pohoda status"), FailsWith("invalid_data"));
    EXPECT_EQ(count("SELECT count(*) FROM room_messages"), messages);
    EXPECT_EQ(count("SELECT count(*) FROM room_operations"), 0);
  }
  // Only a POHODA progress question reads the batches.
  EXPECT_TRUE(answer_to(room, "@files status").has_value());
}

TEST_F(RoomConversationResponder, ARoomOutsideTheSyncRoomGetsNoAnswer) {
  // The sync Room exists too, so the silence below comes from asking in the wrong Room and not
  // from a workspace without one.
  set_up_room();
  exec(ws_->store(),
       "INSERT INTO spaces VALUES('plain','plain');"
       "INSERT INTO rooms VALUES('" +
           std::string(64, 'b') + "','plain','Plain','2026-12-01T10:00:00.000Z')");
  EXPECT_FALSE(answer_to(std::string(64, 'b'), "@pohoda status").has_value());
}

}  // namespace
}  // namespace tesmora::workspace::testing
