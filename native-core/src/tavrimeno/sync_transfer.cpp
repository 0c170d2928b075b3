// The transfer's JSON record: read strictly, written in member order.
#include "tavrimeno/sync_transfer.hpp"

#include <nlohmann/json.hpp>

#include "json/record.hpp"
#include "json/streamed_record.hpp"
#include "tavrimeno/sync_workflow.hpp"

namespace tesmora::json {

template <>
struct RecordOf<tavrimeno::Transfer> {
  using T = tavrimeno::Transfer;
  // The order of these entries is also the position of each value in the array form, so moving or
  // inserting one changes how arrays already stored are read. A new member must be added here and
  // in both counts below.
  static constexpr auto schema = tesmora::json::schema<T>(
      {.description = "struct Transfer", .unknown_members = UnknownMembers::skip},
      required("id", &T::id),
      required("workflow_id", &T::workflow_id),
      required("company_id", &T::company_id),
      required("company_name", &T::company_name),
      required("accounting_year", &T::accounting_year),
      required("direction", &T::direction),
      required("name", &T::name),
      required("format", &T::format),
      required("fingerprint", &T::fingerprint),
      required("status", &T::status),
      required("detail", &T::detail),
      required("created_at", &T::created_at),
      required("updated_at", &T::updated_at),
      required("attempts", &T::attempts),
      required("next_retry_at", &T::next_retry_at),
      defaulted("server_run_id", &T::server_run_id),
      defaulted("document_id", &T::document_id),
      required("destination", &T::destination),
      required("saved_paths", &T::saved_paths),
      defaulted("receipt", &T::receipt),
      required("configuration_revision", &T::configuration_revision));
  static_assert(schema.kSize == 21);
  // A defaulted member may be missing from an object but not from an array, where a shorter list
  // would leave the positions unclear.
  static_assert(schema.min_array_length() == 21);
};

}  // namespace tesmora::json

namespace tesmora::tavrimeno {

// 124 levels of receipt and the 3 around it make 127. The build stops if either limit is changed
// alone, since a receipt could then pass the check and still make the whole text unreadable.
static_assert(kMaxReceiptDepth + 3 == kSyncJsonMaxDepth);

namespace {

// The transfer as it may be written: without a receipt too deep to read back.
const Transfer& writable(const Transfer& transfer, std::optional<Transfer>& trimmed) {
  // The usual case hands back the caller's own transfer without a copy. Otherwise the result
  // refers into `trimmed`, so the caller must keep that alive for as long as it uses the result.
  if (!receipt_too_deep(transfer)) return transfer;
  trimmed = transfer;
  trimmed->receipt.reset();
  return *trimmed;
}

}  // namespace

bool receipt_too_deep(const Transfer& transfer) {
  // An absent receipt is never too deep, and one of exactly 124 levels still passes.
  return transfer.receipt && transfer.receipt->deeper_than(kMaxReceiptDepth);
}

json::ReadResult<Transfer> read_transfer(const nlohmann::json& value) { return json::read_value<Transfer>(value); }

json::ReadResult<Transfer> read_transfer(nlohmann::json&& value) { return json::take_value<Transfer>(value); }

std::optional<Transfer> read_streamed_transfer(const json::StreamedElement& element) {
  return json::read_streamed_record(element, json::RecordOf<Transfer>::schema);
}

void write_transfer_json(const Transfer& transfer, std::string& out) {
  // Stays empty unless the receipt has to go; the stored transfer itself keeps its receipt either
  // way.
  std::optional<Transfer> trimmed;
  json::write_value(out, writable(transfer, trimmed));
}

nlohmann::json transfer_to_value(const Transfer& transfer) {
  std::optional<Transfer> trimmed;
  nlohmann::json value;
  json::ValueCodec<Transfer>::to_value(writable(transfer, trimmed), value);
  return value;
}

}  // namespace tesmora::tavrimeno
