/*
 * Reads the XML status answer into an MserverStatus and renders that as the JSON result. The
 * parse, the root and the status word are checked in that order, and the first to fail decides the
 * error. Past that point nothing is refused: an unreadable count becomes 0 and missing company
 * details leave their texts empty.
 */
#include "workspace/pohoda/pohoda_mserver_status.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "workspace/pohoda/pohoda_mserver_errors.hpp"
#include "workspace/pohoda/pohoda_xml.hpp"
#include "workspace/pohoda/pohoda_xml_errors.hpp"

namespace tesmora::workspace {

namespace {

// Cuts by scalar value and not by byte, so a multi-byte character is not split: 300 two-byte
// letters stay whole as 600 bytes.
std::string company_text(const XmlElement& detail, std::string_view name) {
  return std::string(truncate_scalar_values(first_element_text(detail, name), kMserverTextLimit));
}

}  // namespace

std::uint32_t read_mserver_processing(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so the 64-bit product cannot wrap however long the text is.
    // 4294967295 is returned, 4294967296 gives 0.
    if (value > std::numeric_limits<std::uint32_t>::max()) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

Result<MserverStatus> read_mserver_status(std::string_view body) {
  auto root = parse_xml_tree(body);
  if (!root) return fail(root.error());
  if (root->name != "mserver" || !root->namespace_uri.empty()) {
    return fail(mserver_not_a_status_document());
  }
  MserverStatus status;
  status.status = first_element_text(*root, "status");
  if (status.status != "working" && status.status != "idle") {
    return fail(mserver_not_running());
  }
  status.processing = read_mserver_processing(first_element_text(*root, "processing"));
  for (const XmlElement& child : root->children) {
    // Only the name is compared, not the namespace. The break below ends the search even when this
    // element's texts are empty, so a later companyDetail cannot fill the gaps.
    if (child.name != "companyDetail") continue;
    status.company = company_text(child, "company");
    status.accounting_year = company_text(child, "year");
    status.database_name = company_text(child, "databaseName");
    status.period = company_text(child, "period");
    status.company_verified = !status.company.empty() && !status.accounting_year.empty();
    break;
  }
  return status;
}

// `available` can be constant because read_mserver_status yields a value only for a working or
// idle server.
nlohmann::json mserver_status_json(const MserverStatus& status) {
  return nlohmann::json{{"accounting_year", status.accounting_year},
                        {"available", true},
                        {"company", status.company},
                        {"company_verified", status.company_verified},
                        {"credentials_saved", false},
                        {"database_name", status.database_name},
                        {"invoice_operations_enabled", false},
                        {"period", status.period},
                        {"processing", status.processing},
                        {"status", status.status}};
}

}  // namespace tesmora::workspace
