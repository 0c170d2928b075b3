/*
 * Pins the two written forms of a preview: JSON text with a fixed member order, and a JSON value
 * whose keys are sorted at every level. Inside documents the keys are sorted in both forms. The
 * total_documents member is never set by a test; it follows from the length of the documents list.
 */
#include "tavrimeno/sync_preview.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tesmora::tavrimeno {
namespace {

TEST(SyncPreview, EmptyPreviewTextForm) {
  EXPECT_EQ(preview_to_json(Preview{}), R"({"files":[],"documents":[],"total_documents":0})");
}

TEST(SyncPreview, TextFormKeepsDeclaredOrderAndSortsDocumentKeys) {
  Preview preview;
  // The two-byte character is written as it is, while the quote and the line break in the name are
  // escaped.
  preview.files.push_back(LocalFile{"fa\xc5\xbe\"\n.xml", 20'971'520, std::string(64, 'e'), true});
  preview.files.push_back(LocalFile{"b.xml", 1, std::string(64, '0'), false});
  // The service sent id, status, amount; written as amount, id, status.
  preview.documents.emplace_back(nlohmann::ordered_json::parse(R"({"id":"d","status":"sent","amount":12.5})"));
  // Sorting reaches objects nested in lists too: z before a is written as a before z.
  preview.documents.emplace_back(nlohmann::json::parse(R"({"id":"e","lines":[{"z":1,"a":-2}]})"));
  EXPECT_EQ(preview_to_json(preview),
            "{\"files\":[{\"name\":\"fa\xc5\xbe\\\"\\n.xml\",\"size\":20971520,\"hash\":\"" + std::string(64, 'e') +
                "\",\"already_queued\":true},{\"name\":\"b.xml\",\"size\":1,\"hash\":\"" + std::string(64, '0') +
                "\",\"already_queued\":false}],\"documents\":[{\"amount\":12.5,\"id\":\"d\",\"status\":\"sent\"},"
                "{\"id\":\"e\",\"lines\":[{\"a\":-2,\"z\":1}]}],\"total_documents\":2}");
  EXPECT_EQ(local_file_to_json(preview.files[1]),
            R"({"name":"b.xml","size":1,"hash":")" + std::string(64, '0') + R"(","already_queued":false})");
}

// An nlohmann::json object keeps its keys sorted, so files comes after documents here, unlike in
// the text form.
TEST(SyncPreview, ValueFormHasSortedKeys) {
  Preview preview;
  preview.files.push_back(LocalFile{"a.xml", 5, "h", false});
  preview.documents.emplace_back(nlohmann::json::parse(R"({"id":"d"})"));
  const nlohmann::json value = preview_to_value(preview);
  EXPECT_EQ(value.dump(),
            R"({"documents":[{"id":"d"}],"files":[{"already_queued":false,"hash":"h","name":"a.xml","size":5}],)"
            R"("total_documents":1})");
  EXPECT_EQ(local_file_to_value(preview.files[0]), value["files"][0]);
}

}  // namespace
}  // namespace tesmora::tavrimeno
