// The native Money S3 export of the sync room: up to 100 received documents
// of a period, fetched from the service as one Money S3 XML batch, kept in
// the private artifact folder, written below a destination folder as
// <company>/<year>/received/money-s3/money-s3-<operation id>.xml and, when
// asked, shared as a room file.
//
// The export is an operation of the ledger (money_ledger.hpp). Once its
// batch is saved the operation is "prepared": a retry with the same
// operation id writes from the saved artifact, after checking its digest,
// and never asks the service again. An operation whose fetch had no known
// outcome stays pending and is never submitted again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::tavrimeno {
struct TavrimenoConnection;
}

namespace tesmora::workspace {

class Workspace;

// Largest batch: 64 MiB.
inline constexpr std::size_t kMaxMoneyBatchBytes = 67'108'864;
// Longest export answer read: the batch as Base64 (89,478,488 characters)
// and the answer's other members.
inline constexpr std::size_t kMaxMoneyExportAnswerBytes = 96u << 20;
// The private folder of export artifacts inside the workspace folder.
inline constexpr std::string_view kMoneyArtifactFolder = "tavrimeno-artifacts";

// "/companies/" + the company id as one encoded path segment +
// "/apps/accounting/money-s3".
std::string money_service_base(std::string_view company_id);

// The batch an export answer carries: connector_key "money-s3", a
// document_count that is an unsigned integer from 1 to 100, and
// content_base64 the canonical Base64 of 1 to 64 MiB. Errors: money_response
// (no such batch; not decodable), file_too_large.
[[nodiscard]] Result<std::string> check_money_export_batch(const nlohmann::json& answer);

// "tavrimeno/money/export" with a valid data["operation_id"] (checked by the
// caller), for the room bound to `company_id` and `accounting_year`.
// Answers the export reply or the recorded one of the same operation.
[[nodiscard]] Result<nlohmann::json> run_money_export(Workspace& workspace,
                                                      tavrimeno::TavrimenoConnection& connection,
                                                      std::string_view room_id, std::string_view company_id,
                                                      std::uint32_t accounting_year, const nlohmann::json& data);

}  // namespace tesmora::workspace
