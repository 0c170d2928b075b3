// The status document of a POHODA mServer (GET "/status") and the result a
// successful check keeps of it.
//
// The document as read here:
//   <mserver>                     root: local name "mserver", no namespace
//     <status>working</status>    "working" or "idle", exactly
//     <processing>3</processing>  requests in progress (optional)
//     <companyDetail>             when asked for, but read whenever present
//       <company/> <year/> <databaseName/> <period/>
//     </companyDetail>
//   </mserver>
// `status` and `processing` are the first elements of that name anywhere in
// the document; the four company texts are searched in the first direct
// child `companyDetail` of the root only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace {

// The longest company text kept, in Unicode scalar values.
inline constexpr std::size_t kMserverTextLimit = 300;

struct MserverStatus {
  std::string status;  // "working" or "idle"
  std::uint32_t processing = 0;
  // From companyDetail; empty without it.
  std::string company;
  std::string accounting_year;
  std::string database_name;
  std::string period;
  // companyDetail present with a non-empty company and year.
  bool company_verified = false;
};

// `text` as an unsigned 32-bit decimal number (an optional leading "+",
// then digits only); 0 when it is empty, not such a number or too large.
[[nodiscard]] std::uint32_t read_mserver_processing(std::string_view text);

// The status document in `body`, with its companyDetail whenever it carries
// one (asked for or not). Errors (`pohoda_xml`): parse_xml_tree's
// refusals unchanged; "That address did not return a Pohoda mServer status
// document." for another root; "Pohoda did not report a running mServer.
// ..." when `status` is neither "working" nor "idle".
[[nodiscard]] Result<MserverStatus> read_mserver_status(std::string_view body);

// The result object: accounting_year, available (true), company,
// company_verified, credentials_saved (false), database_name,
// invoice_operations_enabled (false), period, processing, status.
[[nodiscard]] nlohmann::json mserver_status_json(const MserverStatus& status);

}  // namespace tesmora::workspace
