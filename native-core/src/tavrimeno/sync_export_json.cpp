// The JSON of exports: the request body sent to the service and the receipt.
#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "json/compact_writer.hpp"
#include "tavrimeno/sync_export.hpp"
#include "tavrimeno/sync_transfer.hpp"

namespace tesmora::tavrimeno {

namespace {

nlohmann::json text_or_null(const std::string& text) { return text.empty() ? nlohmann::json() : nlohmann::json(text); }

}  // namespace

std::string export_request_body(const Workflow& workflow, const Transfer& transfer) {
  nlohmann::json filters = nlohmann::json::object();
  filters["client"] = workflow.company_id;
  filters["q"] = text_or_null(workflow.query);
  filters["direction"] = text_or_null(workflow.direction);
  filters["status"] = text_or_null(workflow.status);
  filters["from_date"] = workflow.from_date;
  filters["to_date"] = text_or_null(workflow.to_date);
  nlohmann::json ids = nlohmann::json::array();
  if (transfer.document_id) ids.push_back(*transfer.document_id);
  const nlohmann::json body = {
      {"format", transfer.format},
      {"selection", {{"mode", "explicit"}, {"ids", std::move(ids)}, {"filters", std::move(filters)}}},
  };
  // Texts of the workflow are UTF-8 as read; a stray bad byte must not make
  // the writer throw.
  return json::to_compact_json(body);
}

nlohmann::json export_receipt_to_value(const ExportReceipt& receipt) {
  nlohmann::json paths = nlohmann::json::array();
  for (const auto& path : receipt.paths) paths.push_back(to_utf8_lossy(path));  // text already; kept safe
  nlohmann::json value = nlohmann::json::object();
  value["artifact_sha256"] = receipt.artifact_sha256;
  value["bookkeeping_confirmed"] = false;
  value["document_id"] = to_utf8_lossy(receipt.document_id);
  value["paths"] = std::move(paths);
  value["result"] = "saved_locally";
  value["saved_at"] = receipt.saved_at;
  return value;
}

std::string export_receipt_text(const ExportReceipt& receipt) {
  // dump(2): two-space indentation, "key": value, keys in ascending byte
  // order (nlohmann::json keeps object members sorted), no final line feed.
  return export_receipt_to_value(receipt).dump(2);
}

}  // namespace tesmora::tavrimeno
