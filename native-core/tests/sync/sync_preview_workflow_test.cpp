/*
 * Checks how a workflow's documents are listed page by page from the service, and how a preview
 * joins that listing with the source files. The listing tests vary the fake's documents or its raw
 * reply and count the requests, since the rule for when to stop is the delicate part. The preview
 * tests save a workflow first, because preview_workflow finds it in the store by id, then check
 * that the company lookup comes before the listing and that nothing is written.
 */
#include "core/sha256.hpp"
#include "tavrimeno/sync_preview_workflow.hpp"

#include <nlohmann/json.hpp>

#include "sync/sync_run_fixture.hpp"
#include "tavrimeno/sync_documents.hpp"

namespace tesmora::tavrimeno {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Answers the items without the surrounding brackets, so that a case can place them in any reply:
// documents_of(2) gives {"id":"d-1"},{"id":"d-2"}.
std::string documents_of(int count, int first = 1) {
  std::string items;
  for (int i = first; i < first + count; ++i) {
    if (!items.empty()) items += ',';
    items += R"({"id":"d-)" + std::to_string(i) + R"("})";
  }
  return items;
}

class DocumentListingTest : public SyncRunTest {};

// With 100 documents to a page, 250 take three requests (100, 100, 50). 200 take two, because the
// total already tells that no third page is needed. An empty list still takes one.
TEST_F(DocumentListingTest, PagesFollowItemsAndTotal) {
  // The fake pages its documents and reports their number as "total".
  for (const auto& [count, requests] : {std::pair{250, 3}, {200, 2}, {37, 1}, {0, 1}}) {
    SCOPED_TRACE(count);
    std::vector<std::string> documents;
    for (int i = 0; i < count; ++i) documents.push_back(R"({"id":"d-)" + std::to_string(i) + R"(","n":1})");
    set_documents(documents);
    fake_.clear_log();
    auto listed = list_server_documents(*connection_, workflow());
    ASSERT_THAT(listed, Succeeds());
    ASSERT_EQ(listed->size(), static_cast<std::size_t>(count));
    // back() on an empty list is undefined, so the round without documents skips it.
    if (count > 0) {
      EXPECT_EQ(listed->back().get(), nlohmann::json::parse(documents.back()));
    }
    EXPECT_EQ(fake_.calls().size(), static_cast<std::size_t>(requests));
  }
}

TEST_F(DocumentListingTest, ReplyTable) {
  struct Case {
    const char* why;
    std::string body;  // every page
    std::size_t documents;
    std::size_t requests;
    // Null means that the listing must succeed; a null message means that the text is not
    // compared.
    const char* code;
    const char* message;
  };
  // Each page gets the same body, so 50 requests of 100 items make 5000 documents, and repeated
  // ids are kept. 250.0 is not taken as a total, so the listing ends after one page. The 5001 row
  // has no items, which shows that the total alone is enough to refuse.
  const Case cases[] = {
      {"37 items end the listing whatever the total", R"({"items":[)" + documents_of(37) + R"(],"total":4000})", 37,
       1, nullptr, nullptr},
      {"a full page without a total ends it", R"({"items":[)" + documents_of(100) + "]}", 100, 1, nullptr, nullptr},
      {"a full page with a fractional total ends it", R"({"items":[)" + documents_of(100) + R"(],"total":250.0})",
       100, 1, nullptr, nullptr},
      {"total 5000 is read to its end", R"({"items":[)" + documents_of(100) + R"(],"total":5000})", 5000, 50,
       nullptr, nullptr},
      {"total 5001 fails on the first page", R"({"items":[],"total":5001})", 0, 1, "sync_selection_large",
       "Narrow the dates or status filter to at most 5000 documents."},
      {"no items", R"({"total":3})", 0, 1, "invalid_response", "Tavrimeno returned an unexpected response."},
      {"items not an array", R"({"items":{},"total":3})", 0, 1, "invalid_response", nullptr},
      {"not an object", R"([])", 0, 1, "invalid_response", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    fake_.set_answer("GET", company_path("/invoices/documents"), {.body = c.body});
    fake_.clear_log();
    auto listed = list_server_documents(*connection_, workflow());
    // Checked before the split into failure and success, so a refusal must also stop after the
    // expected number of requests.
    EXPECT_EQ(fake_.calls().size(), c.requests);
    if (c.code) {
      ASSERT_THAT(listed, FailsWith(c.code));
      if (c.message) {
        EXPECT_EQ(listed.error().message, c.message);
      }
      continue;
    }
    ASSERT_THAT(listed, Succeeds());
    EXPECT_EQ(listed->size(), c.documents);
  }
}

TEST_F(DocumentListingTest, QueryKeysInOrderFormEncoded) {
  Workflow w = workflow();
  auto query_of_first_request = [&](const Workflow& each) {
    fake_.clear_log();
    // EXPECT and not ASSERT: a fatal assertion needs a function that returns nothing, and this
    // lambda returns a string. The empty result below covers a missing call.
    EXPECT_THAT(list_server_documents(*connection_, each), Succeeds());
    const auto calls = fake_.calls();
    return calls.empty() ? std::string() : calls[0].target;
  };
  const std::string path = company_path("/invoices/documents?");
  // Filters that are not set are left out of the query, not sent empty.
  EXPECT_EQ(query_of_first_request(w), path + "page=1&page_size=100&from_date=2026-01-01");
  w.to_date = "2026-12-31";
  w.status = "pending approval";
  w.query = "ACME & Sons";
  w.direction = "received";
  // A space becomes '+' and '&' becomes %26; left as it is, the '&' in the search text would end
  // the q parameter early.
  EXPECT_EQ(query_of_first_request(w), path +
                                           "page=1&page_size=100&from_date=2026-01-01&to_date=2026-12-31"
                                           "&status=pending+approval&q=ACME+%26+Sons&direction=received");
  // The second page asks for page 2 with the same filters.
  std::vector<std::string> documents(150, R"({"id":"d"})");
  // 150 documents fill one page and half of another, so there is a second request to look at.
  set_documents(documents);
  fake_.clear_log();
  ASSERT_THAT(list_server_documents(*connection_, w), Succeeds());
  ASSERT_EQ(fake_.calls().size(), 2u);
  EXPECT_EQ(fake_.calls()[1].target, path + document_page_query(w, 2));
  // The line above takes its expected text from document_page_query itself; this one checks the
  // page number independently.
  EXPECT_TRUE(fake_.calls()[1].target.find("page=2&page_size=100&") != std::string::npos);
}

TEST_F(DocumentListingTest, ExportsOffSendNothing) {
  // With exports off the listing succeeds and is empty; it is not an error.
  auto listed = list_server_documents(*connection_, workflow(true, false));
  ASSERT_THAT(listed, Succeeds());
  EXPECT_THAT(*listed, IsEmpty());
  EXPECT_THAT(fake_.calls(), IsEmpty());
}

class PreviewTest : public SyncRunTest {};

TEST_F(PreviewTest, FilesAndDocumentsWithoutWritingAnything) {
  const Workflow w = save(workflow());
  // Added in reverse order, so that the sorted result below is not just the order of creation.
  add_source("b.xml", "<b/>");
  add_source("a.xml", "<a/>");
  set_documents({R"({"id":"d-1","total":12.5})", R"({"id":"d-2"})"});
  // One file is already recorded as an import transfer.
  Transfer queued = new_transfer(w, "import", "a.xml", w.importer, import_fingerprint(w.company_id, w.importer,
                                                                                       sha256_hex("<a/>")));
  store_->state.transfers.push_back(queued);
  ASSERT_THAT(save_sync_store(*store_), Succeeds());
  // Taken after the save, so it already holds the queued transfer and any write by the preview
  // would show as a difference.
  const std::string before = sync_json();

  auto preview = preview_workflow(*store_, w.id, *connection_);
  ASSERT_THAT(preview, Succeeds());
  ASSERT_EQ(preview->files.size(), 2u);
  EXPECT_EQ(preview->files[0].name, "a.xml");
  // Marked because the recorded transfer carries the fingerprint of this company, this importer
  // and the SHA-256 of "<a/>".
  EXPECT_TRUE(preview->files[0].already_queued);
  EXPECT_EQ(preview->files[1].name, "b.xml");
  EXPECT_FALSE(preview->files[1].already_queued);
  EXPECT_EQ(preview->files[1].hash, sha256_hex("<b/>"));
  ASSERT_EQ(preview->documents.size(), 2u);
  // The document is passed on with its other members, not cut down to its id.
  EXPECT_EQ(preview->documents[0].get(), nlohmann::json::parse(R"({"id":"d-1","total":12.5})"));
  EXPECT_EQ(nlohmann::json::parse(preview_to_json(*preview))["total_documents"], 2);
  EXPECT_EQ(sync_json(), before);
  // The source files are hashed for the preview but not copied into the store.
  EXPECT_THAT(payload_names(), IsEmpty());
  EXPECT_THAT(fake_.call_lines(), ElementsAre("GET /workspaces/w-7/companies",
                                              std::string("GET ") + company_path("/invoices/documents")));
}

TEST_F(PreviewTest, DirectionsOffAndRefusals) {
  add_source("a.xml", "<a/>");
  const Workflow import_only = save(workflow(true, false));
  auto preview = preview_workflow(*store_, import_only.id, *connection_);
  ASSERT_THAT(preview, Succeeds());
  EXPECT_EQ(preview->files.size(), 1u);
  EXPECT_THAT(preview->documents, IsEmpty());
  // The company lookup is made even when there are no documents to ask for.
  EXPECT_THAT(fake_.call_lines(), ElementsAre("GET /workspaces/w-7/companies"));

  std::filesystem::create_directory(root_ / "out2");
  Workflow export_only = workflow(false, true);
  export_only.export_folder = (root_ / "out2").string();
  // Replaced by what save answers, since the previews below look the workflow up by its id.
  export_only = save(export_only);
  set_documents({R"({"id":"d-1"})"});
  preview = preview_workflow(*store_, export_only.id, *connection_);
  ASSERT_THAT(preview, Succeeds());
  // a.xml is still in the source folder; it is left out because this workflow does not import.
  EXPECT_THAT(preview->files, IsEmpty());
  EXPECT_EQ(preview->documents.size(), 1u);

  // A paused workflow still previews; an unknown id does not.
  ASSERT_THAT(set_workflow_paused(*store_, export_only.id, true), Succeeds());
  EXPECT_THAT(preview_workflow(*store_, export_only.id, *connection_), Succeeds());
  EXPECT_THAT(preview_workflow(*store_, "nope", *connection_), FailsWith("sync_invalid"));
  // The client's access is checked before anything is listed.
  fake_.configure_sync([](auto& sync) { sync.companies = "[]"; });
  fake_.clear_log();
  // The same workflow previewed well above; the difference is the empty company list the service
  // now answers.
  EXPECT_THAT(preview_workflow(*store_, import_only.id, *connection_), FailsWith("sync_client_access"));
  EXPECT_THAT(fake_.call_lines(), ElementsAre("GET /workspaces/w-7/companies"));
}

}  // namespace
}  // namespace tesmora::tavrimeno
