/*
 * Collects the documents matching a workflow's export filters by requesting numbered pages until
 * one shows that the list is complete. document_page_query() rebuilds the whole query for each
 * page, and reported_total() supplies the count that the loop compares with what it has gathered.
 * A failure on any page discards the documents gathered so far.
 */
#include "tavrimeno/sync_documents.hpp"

#include <nlohmann/json.hpp>

#include "core/form.hpp"
#include "tavrimeno/sync_errors.hpp"
#include "tavrimeno/sync_service.hpp"
#include "tavrimeno/sync_text.hpp"

namespace tesmora::tavrimeno {

namespace {

// Name and value are both encoded, so an "&" or "=" inside a filter cannot start another
// parameter.
void add_pair(std::string& query, std::string_view name, std::string_view value) {
  if (!query.empty()) query += '&';
  query.append(form_urlencode(name)).append("=").append(form_urlencode(value));
}

void add_if_set(std::string& query, std::string_view name, std::string_view value) {
  if (!value.empty()) add_pair(query, name, value);
}

// "total" when it is a JSON integer that is not negative.
std::optional<std::uint64_t> reported_total(const nlohmann::json& page) {
  // nlohmann::json keeps signed and unsigned integers as separate kinds, hence the two branches. A
  // negative number, a fraction or a string counts as no total.
  const auto total = page.find("total");
  if (total == page.end()) return std::nullopt;
  if (total->is_number_unsigned()) return total->get<std::uint64_t>();
  if (total->is_number_integer() && total->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(total->get<std::int64_t>());
  }
  return std::nullopt;
}

}  // namespace

std::string document_page_query(const Workflow& workflow, std::size_t page) {
  std::string query;
  add_pair(query, "page", std::to_string(page));
  add_pair(query, "page_size", std::to_string(kDocumentPageSize));
  add_pair(query, "from_date", workflow.from_date);
  add_if_set(query, "to_date", workflow.to_date);
  add_if_set(query, "status", workflow.status);
  add_if_set(query, "q", workflow.query);
  add_if_set(query, "direction", workflow.direction);
  return query;
}

ConnectResult<std::vector<json::AnyValue>> list_server_documents(TavrimenoConnection& connection,
                                                                 const Workflow& workflow) {
  std::vector<json::AnyValue> documents;
  if (!workflow.export_enabled) return documents;
  // The company id has passed the workflow's field rules; encoding it keeps
  // it one path segment whatever reaches this point.
  const std::string base = "/companies/" + encode_path_segment(workflow.company_id) + "/invoices/documents?";
  for (std::size_t page = 1; page <= kMaxDocumentPages; ++page) {
    auto reply = api_request_json(connection, http::Method::get, base + document_page_query(workflow, page));
    if (!reply) return std::unexpected(reply.error());
    if (!reply->is_object()) return std::unexpected(errors::invalid_response());
    const auto items = reply->find("items");
    if (items == reply->end() || !items->is_array()) return std::unexpected(errors::invalid_response());
    const auto total = reported_total(*reply);
    // Tested on every page before its items are added, so an oversized selection is normally
    // refused after a single request.
    if (total && *total > kMaxListedDocuments) return std::unexpected(errors::sync_selection_too_many());
    const std::size_t on_page = items->size();
    for (auto& item : *items) documents.emplace_back(std::move(item));
    // With a total of 250 the pages hold 100, 100 and 50, and the short third page ends the loop.
    // With 200 the second page ends it, as 200 are then held, which saves a request for an empty
    // page. Without a usable total the first page is also the last.
    if (on_page < kDocumentPageSize || !total || *total <= documents.size()) return documents;
  }
  return std::unexpected(errors::sync_selection_too_many_pages());
}

}  // namespace tesmora::tavrimeno
