#include "tavrimeno/sync_export.hpp"

#include <charconv>
#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "core/text.hpp"
#include "core/time_text.hpp"
#include "http/http_client.hpp"
#include "platform/files.hpp"
#include "tavrimeno/sync_errors.hpp"
#include "tavrimeno/sync_export_archive.hpp"
#include "tavrimeno/sync_export_commit.hpp"
#include "tavrimeno/sync_service.hpp"
#include "tavrimeno/sync_text.hpp"
#include "tavrimeno/sync_workflow_check.hpp"

namespace tesmora::tavrimeno {

namespace {

namespace ts = transfer_status;

// The announced Content-Length, when it is a plain decimal number.
std::optional<std::uint64_t> announced_length(const http::ResponseHead& head) {
  const auto text = head.header("content-length");
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, fault] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (fault != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

// POST /companies/{company}/invoices/documents/export with `body`, read as
// raw bytes. A success whose length is announced over the limit is refused
// before its body is read; otherwise the body is refused as soon as it
// grows past the limit. An error answer's body is read (up to the usual
// answer cap) only to map it.
ConnectResult<std::string> request_export(TavrimenoConnection& connection, std::string_view company_id,
                                          std::string_view body) {
  if (!connection.session) return std::unexpected(errors::not_signed_in());
  const Session& session = *connection.session;
  std::string path = "/companies/";
  path.append(company_id).append("/invoices/documents/export");
  SecretString bearer("Bearer ");
  bearer.append(session.access_token.view());
  const http::Request request{
      .method = http::Method::post,
      .url = api_url(connection, session.environment, path),
      .headers = {{"Authorization", bearer.view()}},
      .body = body,
      .content_type = "application/json",
  };

  long status = 0;
  bool too_large = false;
  std::string reply;
  std::string error_body;
  bool error_body_cut = false;
  const http::StreamHandler handler{
      .on_head =
          [&](const http::ResponseHead& head) {
            status = head.status;
            if (!http::is_success_status(status)) return true;
            const auto length = announced_length(head);
            too_large = length && *length > kMaxExportReplyBytes;
            return !too_large;
          },
      .on_data =
          [&](std::string_view chunk) {
            if (!http::is_success_status(status)) {
              error_body_cut = error_body.size() + chunk.size() > kMaxAnswerBytes;
              if (!error_body_cut) error_body.append(chunk);
              return !error_body_cut;
            }
            too_large = reply.size() + chunk.size() > kMaxExportReplyBytes;
            if (!too_large) reply.append(chunk);
            return !too_large;
          },
  };
  auto result = connection.client->stream(request, handler);
  if (too_large) return std::unexpected(errors::sync_too_large());
  if (!result) {
    const http::HttpError& error = result.error();
    if (!error.after_status()) return std::unexpected(transport_error(error));
    // An error answer whose body broke off or was too long is judged by its
    // status alone.
    if (!http::is_success_status(status)) {
      return std::unexpected(api_error_from_response(status, error_body_cut ? "" : error_body));
    }
    return std::unexpected(transport_error(error));
  }
  if (!http::is_success_status(status)) return std::unexpected(api_error_from_response(status, error_body));
  return reply;
}

// True for the failures of check_export_archive that condemn the reply
// itself rather than the local side.
bool is_reply_fault(const ConnectError& error) {
  return error.code == errors::invalid_response().code || error.code == errors::sync_empty_export().code ||
         error.code == errors::sync_archive_entry_count().code;  // every sync_archive_invalid shares the code
}

// An export reply that passed check_export_archive, with its entries.
struct CheckedReply {
  std::string bytes;
  std::vector<ExportEntry> entries;
};

// The checked export reply of `transfer`: its payload file when one is
// there (an earlier attempt stored it), else asked of the service. A reply
// is stored as the payload only once it passed the checks, so a bad reply
// is asked for again at the next attempt; a stored payload that fails them
// (kept by an older version of this program) is removed and asked for
// again in this attempt.
ConnectResult<CheckedReply> obtain_export_reply(SyncStore& store, TavrimenoConnection& connection,
                                                const Workflow& workflow, const Transfer& transfer,
                                                const std::filesystem::path& destination) {
  auto payload = payload_path(store, transfer.id);
  if (!payload) return std::unexpected(payload.error());
  // Never written above the limit, so a larger file is not one of ours.
  auto stored = platform::read_file_prefix(*payload, kMaxExportReplyBytes + 1);
  switch (stored.status) {
    case platform::FilePrefix::Status::read: {
      if (stored.bytes.size() > kMaxExportReplyBytes) return std::unexpected(errors::sync_storage());
      auto entries = check_export_archive(stored.bytes, transfer.format, destination);
      if (entries) return CheckedReply{std::move(stored.bytes), std::move(*entries)};
      if (!is_reply_fault(entries.error())) return std::unexpected(entries.error());
      if (!platform::remove_file(*payload)) return std::unexpected(errors::sync_storage());
      break;
    }
    case platform::FilePrefix::Status::failed: return std::unexpected(errors::sync_storage());
    case platform::FilePrefix::Status::missing: break;
  }
  auto reply = request_export(connection, workflow.company_id, export_request_body(workflow, transfer));
  if (!reply) return std::unexpected(reply.error());
  auto entries = check_export_archive(*reply, transfer.format, destination);
  if (!entries) return std::unexpected(entries.error());
  if (auto written = write_file_atomically(*payload, *reply); !written) return std::unexpected(written.error());
  return CheckedReply{std::move(*reply), std::move(*entries)};
}

}  // namespace

ConnectResult<void> export_documents(SyncStore& store, TavrimenoConnection& connection, const Workflow& workflow,
                                     std::size_t transfer_index) {
  if (transfer_index >= store.state.transfers.size()) return std::unexpected(errors::sync_invalid());
  const Transfer transfer = clone_transfer(store.state.transfers[transfer_index]);
  // Both ids go into request paths.
  if (!transfer.document_id || !is_uuid_text(*transfer.document_id) || !is_uuid_text(workflow.company_id)) {
    return std::unexpected(errors::sync_invalid());
  }
  const std::string& document_id = *transfer.document_id;

  // The document is still there; the reply itself is not used.
  std::string check_path = "/companies/";
  check_path.append(workflow.company_id).append("/invoices/").append(document_id);
  if (auto document = api_request_json(connection, http::Method::get, check_path); !document) {
    return std::unexpected(document.error());
  }

  const std::filesystem::path export_folder(workflow.export_folder);
  const std::filesystem::path destination(transfer.destination);
  auto reply = obtain_export_reply(store, connection, workflow, transfer, destination);
  if (!reply) return std::unexpected(reply.error());

  if (auto folder = check_stored_folder(workflow.export_folder); !folder) return folder;
  if (!path_within(transfer.destination, workflow.export_folder)) return std::unexpected(errors::sync_invalid());

  ExportReceipt receipt{.artifact_sha256 = sha256_hex(reply->bytes), .document_id = document_id};
  // Every temporary file of this attempt is named from its stored id and
  // attempts, so the clean-up after a crash finds them by name alone.
  const std::string temporary_prefix = attempt_temporary_prefix(transfer);
  for (const ExportEntry& entry : reply->entries) {
    if (auto committed = commit_export_file(export_folder, entry.target, entry.content, temporary_prefix); !committed) {
      return committed;
    }
    receipt.paths.push_back(to_utf8_lossy(entry.target.native()));
  }
  receipt.saved_at = unix_now();
  if (auto written = write_file_atomically(path_with_suffix(destination, ".receipt.json"), export_receipt_text(receipt),
                                          temporary_prefix);
      !written) {
    return written;
  }

  Transfer& stored = store.state.transfers[transfer_index];
  stored.status = ts::kSavedLocally;
  stored.detail = kSavedLocallyDetail;
  stored.saved_paths = receipt.paths;
  stored.receipt = export_receipt_to_value(receipt);
  stored.updated_at = unix_now();
  return save_sync_store(store);
}

}  // namespace tesmora::tavrimeno
