/*
 * Runs one pass over a workflow's due transfers: it picks a bounded number of them, then polls,
 * uploads or exports each in turn. Steps read a copy of the transfer and write to the stored one
 * through its position in the store, so the list must not be reordered during a pass. An upload or
 * export is saved as transferring before its work starts, which lets the next opening of the store
 * see what was interrupted. A failed step comes back to process_due_transfers, which records it in
 * that transfer and goes on; only a failed save there ends the pass with an error.
 */
#include "tavrimeno/sync_transfer_pass.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/time_text.hpp"
#include "json/members.hpp"
#include "json/strict_reader.hpp"
#include "tavrimeno/sync_errors.hpp"
#include "tavrimeno/sync_export.hpp"
#include "tavrimeno/sync_lifecycle.hpp"
#include "tavrimeno/sync_local_files.hpp"
#include "tavrimeno/sync_receipt.hpp"
#include "tavrimeno/sync_service.hpp"
#include "tavrimeno/sync_text.hpp"

namespace tesmora::tavrimeno {

namespace ts = transfer_status;

namespace {

constexpr std::size_t kMaxTransferReplyDepth = 128;
// Both lists are compared byte for byte, so "Done" is in neither and its transfer goes on waiting
// for the server.
constexpr std::array<std::string_view, 4> kImportedStatuses = {"done", "success", "completed", "succeeded"};
constexpr std::array<std::string_view, 4> kAttentionStatuses = {"failed", "partial", "cancelled",
                                                                "partial_success"};

// A step that failed. `recorded`: the step already wrote what the failure
// means into the stored transfer, so the pass only saves it.
// `unsent`: an upload whose request never began to leave.
struct StepFailure {
  ConnectError error;
  bool recorded = false;
  bool unsent = false;
};
using StepResult = std::expected<void, StepFailure>;

// The ordinary failure, with both flags clear: process_due_transfers then writes it into the
// transfer through record_transfer_error.
StepFailure failure(ConnectError error) { return StepFailure{error, false}; }

bool one_of(std::string_view text, const std::array<std::string_view, 4>& set) {
  return std::find(set.begin(), set.end(), text) != set.end();
}

std::string company_path(const Workflow& workflow) {
  return "/companies/" + encode_path_segment(workflow.company_id);
}

// The reply's "status" when it is a text.
std::optional<std::string> run_status(const nlohmann::json& reply) {
  const nlohmann::json* status = find_json_member(reply, "status");
  if (status == nullptr || !status->is_string()) return std::nullopt;
  return status->get<std::string>();
}

// The first run's "run_id" when the reply names one as text.
std::optional<std::string> first_run_id(const nlohmann::json& reply) {
  const nlohmann::json* runs = find_json_member(reply, "runs");
  // The check for an empty list must come before (*runs)[0], which does no bounds check on a const
  // array.
  if (runs == nullptr || !runs->is_array() || runs->empty()) return std::nullopt;
  const nlohmann::json* id = find_json_member((*runs)[0], "run_id");
  if (id == nullptr || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

// An import that holds the service's run id was accepted: whatever its
// status, only its run is polled, so the file is never uploaded twice.
bool is_poll(const Transfer& transfer) {
  // A waiting transfer without a run id counts as a poll too; poll_server_run then refuses it
  // instead of letting it be uploaded.
  return transfer.status == ts::kWaitingForServer ||
         (transfer.direction == kImportDirection && transfer.server_run_id.has_value());
}

StepResult save_step(SyncStore& store) {
  if (auto saved = save_sync_store(store); !saved) return std::unexpected(failure(saved.error()));
  return {};
}

StepResult poll_server_run(SyncStore& store, TavrimenoConnection& connection, const Workflow& workflow,
                           std::size_t position, const Transfer& copy) {
  // The run id enters the path below without encoding, so only the UUID form is let through; a
  // missing or malformed id fails before any request is made.
  if (!copy.server_run_id || !is_uuid_text(*copy.server_run_id)) {
    return std::unexpected(failure(errors::invalid_response()));
  }
  auto reply = api_request_json(connection, http::Method::get,
                                company_path(workflow) + "/sync/runs/" + *copy.server_run_id);
  if (!reply) return std::unexpected(failure(reply.error()));

  Transfer& stored = store.state.transfers[position];
  const std::uint64_t now = unix_now();
  // The status has to be read before the next line moves the reply into the receipt.
  const auto status = run_status(*reply);
  stored.receipt = bounded_receipt(std::move(*reply), copy.server_run_id);
  stored.updated_at = now;
  // process_due_transfers sorts polls by this time, so a run just polled lines up behind those
  // that fell due earlier.
  stored.next_retry_at = now + kPollIntervalSeconds;
  if (status && one_of(*status, kImportedStatuses)) {
    stored.status = ts::kImported;
    stored.detail = kImportedDetail;
  } else if (status && one_of(*status, kAttentionStatuses)) {
    stored.status = ts::kNeedsAttention;
    stored.detail = kServerAttentionDetail;
  } else {
    // Also for a transfer the user put back after a failed poll.
    stored.status = ts::kWaitingForServer;
    // The status is the service's own text, so it is cut to 90 characters and made plain before it
    // is shown: "in progress" becomes "in_progress".
    stored.detail = "Server processing: " + safe_file_stem(status.value_or("")) +
                    ". No bookkeeping confirmation is implied.";
  }
  return save_step(store);
}

StepResult upload_transfer(SyncStore& store, TavrimenoConnection& connection, const Workflow& workflow,
                           std::size_t position, const Transfer& copy, platform::LocalFiles& files) {
  // Whatever can fail locally (the path, the payload, the session) is settled while the saved
  // detail is still kPreparingUploadDetail. A crash up to here therefore puts the transfer back in
  // the queue when the store is next opened.
  auto path = payload_path(store, copy.id);
  if (!path) return std::unexpected(failure(path.error()));
  auto payload = read_stable_source_file(files, *path);
  if (!payload) return std::unexpected(failure(payload.error()));
  if (!connection.session) return std::unexpected(failure(errors::not_signed_in()));

  const std::array<http::MultipartPart, 3> parts = {{
      {.name = "format", .data = workflow.importer},
      {.name = "arrival_status", .data = workflow.arrival_status},
      {.name = "files", .data = *payload, .file_name = copy.name, .content_type = "application/octet-stream"},
  }};
  const std::string request_path = company_path(workflow) + "/sync/files";
  // From here on the request may leave: an interruption can no longer tell
  // whether the service has the file.
  store.state.transfers[position].detail = kSendingDetail;
  // If this save fails, the request is not sent: otherwise a crash during the upload would leave a
  // record saying that nothing had left, and the file would be uploaded again.
  if (auto saved = save_step(store); !saved) return saved;
  const ApiCall call{
      .method = http::Method::post,
      .path = request_path,
      .access_token = &connection.session->access_token,
      .multipart = parts,
  };
  auto response = send_api_call_once(connection, connection.session->environment, call);
  if (!response) {
    // Only an error that rules out arrival marks the upload as unsent; process_due_transfers
    // records that case through record_unsent_upload.
    return std::unexpected(StepFailure{response.error().error, false, !response.error().may_have_arrived});
  }
  auto reply = json::parse_strict(response->body.view(), kMaxTransferReplyDepth);
  // An unreadable reply is still a reply, so this failure is not marked as unsent.
  if (!reply) return std::unexpected(failure(errors::invalid_response()));

  Transfer& stored = store.state.transfers[position];
  const std::uint64_t now = unix_now();
  // Taken before the reply is moved away on the next line; it also decides between the two
  // outcomes below.
  const auto run_id = first_run_id(*reply);
  stored.receipt = bounded_receipt(std::move(*reply), run_id);
  stored.updated_at = now;
  if (run_id) {
    // From here on is_poll() holds for this import whatever its status becomes, which is what
    // keeps it from being uploaded again.
    stored.server_run_id = *run_id;
    stored.status = ts::kWaitingForServer;
    stored.detail = kAcceptedDetail;
    stored.next_retry_at = now + kFirstPollDelaySeconds;
  } else {
    stored.status = ts::kNeedsAttention;
    stored.detail = kRefusedDetail;
  }
  auto saved = save_step(store);
  if (saved || !run_id) return saved;
  // The service has the file: a retry would upload it a second time. Its
  // run is polled instead, like a poll whose answer could not be saved.
  record_transfer_error(stored, ts::kWaitingForServer, copy.direction, saved.error().error, unix_now());
  return std::unexpected(StepFailure{saved.error().error, true});
}

StepResult export_step(SyncStore& store, TavrimenoConnection& connection, const Workflow& workflow,
                       std::size_t position) {
  if (auto exported = export_documents(store, connection, workflow, position); !exported) {
    return std::unexpected(failure(exported.error()));
  }
  return {};
}

}  // namespace

ConnectResult<PassReport> process_due_transfers(SyncStore& store, TavrimenoConnection& connection,
                                                const Workflow& workflow, platform::LocalFiles& files) {
  // One reading of the clock decides what is due for the whole selection; the steps read it again
  // for the times they store.
  const std::uint64_t now = unix_now();
  const auto& transfers = store.state.transfers;
  std::vector<std::size_t> sends;
  std::vector<std::size_t> polls;
  for (std::size_t i = 0; i < transfers.size(); ++i) {
    // Positions are collected rather than copies, so each transfer is read afresh when its turn
    // comes.
    if (is_transfer_due(workflow, transfers[i], now)) (is_poll(transfers[i]) ? polls : sends).push_back(i);
  }
  // The longest waiting first within each kind; stable, so then stored order.
  std::stable_sort(sends.begin(), sends.end(),
                   [&](std::size_t a, std::size_t b) { return transfers[a].updated_at < transfers[b].updated_at; });
  std::stable_sort(polls.begin(), polls.end(), [&](std::size_t a, std::size_t b) {
    return transfers[a].next_retry_at < transfers[b].next_retry_at;
  });
  // Half the pass for each kind; what one kind leaves goes to the other.
  constexpr std::size_t kHalf = kMaxTransfersPerPass / 2;
  // Were the maximum 10, 3 sends and 20 polls would give min(20, 10 - 3) = 7 polls and 3 sends,
  // leaving 13 polls. With 8 sends and 2 polls, both polls and all 8 sends fit.
  const std::size_t poll_count = std::min(polls.size(), kMaxTransfersPerPass - std::min(sends.size(), kHalf));
  const std::size_t send_count = std::min(sends.size(), kMaxTransfersPerPass - poll_count);
  const PassReport report{.sends_left = sends.size() - send_count, .polls_left = polls.size() - poll_count};
  std::vector<std::size_t> due(sends.begin(), sends.begin() + static_cast<std::ptrdiff_t>(send_count));
  due.insert(due.end(), polls.begin(), polls.begin() + static_cast<std::ptrdiff_t>(poll_count));
  // The sorts above decide only who gets a place; the work itself runs in stored order, sends and
  // polls mixed.
  std::sort(due.begin(), due.end());

  for (const std::size_t position : due) {
    // The copy keeps the status from before the attempt, which is needed if a send fails, when the
    // stored one already says transferring.
    const Transfer copy = clone_transfer(store.state.transfers[position]);
    const bool poll = is_poll(copy);
    StepResult step;
    if (poll) {
      step = poll_server_run(store, connection, workflow, position, copy);
    } else {
      Transfer& stored = store.state.transfers[position];
      stored.status = ts::kTransferring;
      // Raised and saved before an export writes anything, because the names of its temporary
      // files derive from the id and this count, and the clean-up after a crash computes them from
      // the saved record.
      stored.attempts += 1;
      stored.updated_at = unix_now();
      if (copy.direction == kImportDirection) stored.detail = kPreparingUploadDetail;
      // Nothing has been sent for this transfer yet.
      if (auto saved = save_sync_store(store); !saved) return std::unexpected(saved.error());
      step = copy.direction == kImportDirection ? upload_transfer(store, connection, workflow, position, copy, files)
                                                : export_step(store, connection, workflow, position);
    }
    if (step) continue;
    Transfer& stored = store.state.transfers[position];
    if (step.error().unsent) {
      record_unsent_upload(stored, step.error().error);
    } else if (!step.error().recorded) {
      // A failed poll is passed on as waiting for the server, even if the transfer had another
      // status when the pass began; a failed send passes its earlier status.
      record_transfer_error(stored, poll ? ts::kWaitingForServer : copy.status, copy.direction, step.error().error,
                            unix_now());
    }
    // Without this save the recorded failure would exist in memory only, so an error here stops
    // the pass: the remaining transfers are not started and no report is given.
    if (auto saved = save_sync_store(store); !saved) return std::unexpected(saved.error());
  }
  return report;
}

}  // namespace tesmora::tavrimeno
