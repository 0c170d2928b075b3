// The preview of a POHODA XML version 2.0 pack: a data pack (a request that
// POHODA is to import) or a response pack (POHODA's answer to one). It reads
// the envelope and the few invoice header fields the local exchange needs; it
// neither validates against POHODA's schema nor imports anything.
//
// Pure functions: any thread may call them at the same time. Errors are values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace {

// The namespaces of POHODA's published version 2 schema, compared exactly.
inline constexpr std::string_view kPohodaDataNamespace =
    "http://www.stormware.cz/schema/version_2/data.xsd";
inline constexpr std::string_view kPohodaResponseNamespace =
    "http://www.stormware.cz/schema/version_2/response.xsd";
inline constexpr std::string_view kPohodaInvoiceNamespace =
    "http://www.stormware.cz/schema/version_2/invoice.xsd";

enum class PohodaPackKind {
  request,   // a dataPack
  response,  // a responsePack
};

// One pack item. A request item uses `date` and `issues`; a response item
// uses `message`. The others stay empty.
struct PohodaPreviewItem {
  std::string id;
  // Request: the requested invoice number, else the item id. Response: the id.
  std::string document;
  // Request: always "preview". Response: "ok", "warning", "error" or "unknown".
  std::string status;
  std::string date;                 // request: trimmed invoice date, or empty
  std::vector<std::string> issues;  // request: this item's problems
  std::string message;              // response: up to 12 messages joined by " · "
};

struct PohodaPreview {
  PohodaPackKind kind = PohodaPackKind::request;
  std::string batch_id;     // the pack's id, 1 to 200 characters
  std::string company_ico;  // empty or eight ASCII digits
  // Problems that block preparing a request batch: each item's issues as
  // "<document>: <issue>", then a missing company IČO. Empty for responses.
  std::vector<std::string> issues;
  std::vector<PohodaPreviewItem> items;  // in document order
};

// Previews the pack in `bytes`. Refusals ("pohoda_xml"): those of
// parse_xml_tree unchanged, then
//   "Choose a native Pohoda dataPack or responsePack XML file.";
//   "Start with native Pohoda XML version 2.0.";
//   "The Pohoda XML needs a batch ID of up to 200 characters.";
//   "The XML company IČO must contain eight digits.";
//   "Preview batches of 1–1,000 items at a time.";
//   "The XML batch contains an unexpected item type.";
//   "Every batch item needs a unique, bounded ID.".
// Problems of single request items are not refusals: they are in `issues`.
[[nodiscard]] Result<PohodaPreview> preview_pohoda_xml(std::string_view bytes);

// The preview as its JSON object: batch_id, company_ico, executed (false),
// issues, items, kind ("request" or "response"), schema_validated (false).
// Request items are {date, document, id, issues, status}; response items
// {document, id, message, status}.
nlohmann::json pohoda_preview_to_json(const PohodaPreview& preview);
// The same, taking the texts out of `preview` instead of copying them.
nlohmann::json pohoda_preview_to_json(PohodaPreview&& preview);

// One item's JSON object, as it stands in the preview of `kind`.
nlohmann::json pohoda_preview_item_to_json(PohodaPackKind kind, const PohodaPreviewItem& item);

}  // namespace tesmora::workspace
