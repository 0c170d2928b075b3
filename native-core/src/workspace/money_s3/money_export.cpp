/*
 * Runs one export as a chain of guarded steps: check the period and the paths, open or resume the
 * ledger row, obtain the batch, write it to the destination, share it when asked, record the event
 * and close the row. The batch comes from the service or, for an operation already marked
 * prepared, from the artifact on disk; both branches hand on the batch bytes and an answer without
 * its Base64 text. Refusals over dates and paths come before the row is inserted. The row turns
 * complete as the last step, so a failure after the prepared mark can be resumed with the same
 * operation id.
 */
#include "workspace/money_s3/money_export.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "json/members.hpp"
#include "platform/atomic_file.hpp"
#include "platform/local_files.hpp"
#include "tavrimeno/sync_account.hpp"
#include "tavrimeno/sync_errors.hpp"
#include "tavrimeno/sync_export_commit.hpp"
#include "tavrimeno/sync_service.hpp"
#include "tavrimeno/sync_text.hpp"
#include "workspace/money_s3/money_errors.hpp"
#include "workspace/money_s3/money_folders.hpp"
#include "workspace/money_s3/money_ledger.hpp"
#include "workspace/rooms/room_file.hpp"
#include "workspace/rooms/room_file_actions.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

namespace {

namespace fs = std::filesystem;

// Upper bound for document_count in an answer. The request in fetch_batch spells the same number
// as limit=100, so the two have to change together.
constexpr std::int64_t kMaxDocuments = 100;

// True for the canonical text YYYY-MM-DD of a real date of `year`; `valid`
// tells apart a text that is no date at all.
struct PeriodDate {
  // Set for a real calendar date of whatever year.
  bool valid = false;
  // A real date of another year leaves this false, which check_period reports with a different
  // error than an unreadable date.
  bool in_year = false;
};

// Works on fixed positions, so the text must be ten characters with dashes at 4 and 7. "2024-3-05"
// fails on its length; "2024-02-30" passes the digit loop and is refused by date.ok().
PeriodDate read_period_date(std::string_view text, std::uint32_t year) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return {};
  int parts[3] = {0, 0, 0};
  const std::size_t starts[3] = {0, 5, 8};
  const std::size_t lengths[3] = {4, 2, 2};
  for (int part = 0; part < 3; ++part) {
    for (std::size_t i = starts[part]; i < starts[part] + lengths[part]; ++i) {
      // Signs and spaces are refused too. With digits alone the parts stay at or below 9999, 99
      // and 99, so the sum cannot overflow an int.
      if (text[i] < '0' || text[i] > '9') return {};
      parts[part] = parts[part] * 10 + (text[i] - '0');
    }
  }
  // Two digits reach at most 99, which month and day can hold unchanged, so a month 13 or a day 00
  // arrives at ok() as it was written.
  const std::chrono::year_month_day date{std::chrono::year{parts[0]},
                                         std::chrono::month{static_cast<unsigned>(parts[1])},
                                         std::chrono::day{static_cast<unsigned>(parts[2])}};
  if (!date.ok()) return {};
  return {true, static_cast<std::uint32_t>(parts[0]) == year};
}

// Tests the start before the end and reports the first problem met. For the year 2024, 2024-12-30
// to 2025-01-02 fails on its second date as outside the year. Equal dates pass as a period of one
// day.
Result<void> check_period(std::string_view from, std::string_view to, std::uint32_t year) {
  for (const std::string_view text : {from, to}) {
    const PeriodDate date = read_period_date(text, year);
    if (!date.valid) return fail(period_invalid());
    if (!date.in_year) return fail(period_outside_year());
  }
  // Canonical dates sort as texts in date order.
  if (from > to) return fail(period_reversed());
  return {};
}

// The company id becomes one file-name component of the target path.
bool is_file_name_component(std::string_view text) {
  // Refuses what would change the depth of the joined path: an empty text or "." adds no level,
  // ".." climbs one and a slash adds more. A NUL would end the path early in a system call.
  return !text.empty() && text != "." && text != ".." && text.find('/') == std::string_view::npos &&
         text.find('\0') == std::string_view::npos;
}

// The resolved absolute path of the existing folder `text`.
Result<fs::path> canonical_export_folder(std::string_view text) {
  if (text.empty() || text.find('\0') != std::string_view::npos) return fail(export_folder_required());
  std::error_code error;
  // canonical needs an existing path and resolves links and relative parts, so the later target is
  // built on a fixed absolute path.
  fs::path resolved = fs::canonical(fs::path(std::string(text)), error);
  if (error) {
    // A folder that is not there is a matter of the user's choice; other failures, such as a
    // denied permission, are reported as input/output errors.
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
      return fail(export_folder_required());
    }
    return fail(io_error());
  }
  // The path may exist and still be a regular file.
  if (!fs::is_directory(resolved, error) || error) return fail(export_folder_required());
  return resolved;
}

Result<fs::path> export_destination(Workspace& workspace, platform::LocalFiles& files, std::string_view room_id,
                                    const nlohmann::json& data) {
  // Only a JSON true selects the exchange folder. A missing member, 1 or the text "true" leads to
  // export_folder instead.
  if (member_or_null(data, "use_exchange_folder") == true) {
    // The stored folder is verified again on this call, so one that has moved ends the export
    // here. An empty optional means that the room has no folder saved.
    auto folder = load_money_folder(workspace.store(), files, room_id);
    if (!folder) return fail(folder.error());
    if (!*folder) return fail(money_folder_required());
    return (*folder)->outgoing;
  }
  return canonical_export_folder(json_str(data, "export_folder"));
}

// The artifact folder, made when missing; a link there is refused.
Result<fs::path> artifact_folder(Workspace& workspace, platform::LocalFiles& files) {
  const fs::path folder = workspace.data_dir() / kMoneyArtifactFolder;
  // The status is taken without following a link, because a plain existence test would look
  // through it to its target.
  const auto status = files.status_no_follow(folder);
  if (status && status->kind == platform::EntryKind::symlink) return fail(artifact_folder_link());
  if (!status) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return fail(io_error());
  }
  return folder;
}

// The saved batch of a prepared operation, when it still has its digest.
// Read without following a link and never beyond one byte over the largest
// batch: a longer file cannot have the digest.
Result<std::string> read_artifact(platform::LocalFiles& files, const fs::path& artifact,
                                  const nlohmann::json& prepared) {
  auto read = files.read_regular_file(artifact, kMaxMoneyBatchBytes + 1);
  // A failed read ends the export. There is no fallback to a new fetch, since the service has
  // already answered this operation.
  if (!read) return fail(io_error());
  // The expected digest was stored by fetch_batch together with the prepared mark, so an artifact
  // edited or cut short since then is refused.
  if (sha256_hex(read->bytes) != json_str(prepared, "sha256")) return fail(artifact_digest_changed());
  return std::move(read->bytes);
}

// Fetches the batch, saves it as the artifact and marks the operation
// prepared. Answers the batch; `answer` becomes the prepared result.
Result<std::string> fetch_batch(Workspace& workspace, tavrimeno::TavrimenoConnection& connection,
                                std::string_view room_id, std::string_view company_id, std::string_view operation_id,
                                std::string_view from, std::string_view to, const fs::path& artifact,
                                nlohmann::json& answer) {
  // The dates enter the query unencoded, which relies on check_period having limited them to
  // digits and dashes.
  const std::string path = money_service_base(company_id) + "/export?from_date=" + std::string(from) +
                           "&to_date=" + std::string(to) + "&unexported_only=true&limit=100";
  // The ledger row is already pending here. A failure of this request, of the batch check or of
  // the artifact write leaves it so, and the same operation id is then refused as having an
  // unknown outcome.
  auto fetched = tavrimeno::api_request_json(connection, http::Method::get, path, nullptr,
                                             kMaxMoneyExportAnswerBytes);
  if (!fetched) return fail(tavrimeno::workspace_error_from_connect(fetched.error()));
  answer = std::move(*fetched);
  auto batch = check_money_export_batch(answer);
  if (!batch) return fail(batch.error());
  // The artifact must be on disk before the row says prepared. In the reverse order, a stop
  // between the two would leave a prepared row with no batch to resume from.
  if (auto saved = replace_file_atomically(artifact, *batch); !saved) return fail(saved.error());
  // Dropping the Base64 text keeps a second copy of the batch out of the ledger row.
  answer.erase("content_base64");
  // run_money_export tests this member to tell a stored answer from a finished reply, because
  // begin_money_operation returns both in the same form.
  answer["_prepared"] = true;
  // Computed from the saved bytes and written over a sha256 the service may have sent;
  // read_artifact compares against this value.
  answer["sha256"] = sha256_hex(*batch);
  if (auto marked = mark_money_operation_prepared(workspace.store(), room_id, operation_id, answer); !marked) {
    return fail(marked.error());
  }
  return batch;
}

// Stores the batch as a room file of the laptop, chunk by chunk; answers
// the finished room-file record (null when the reply has none).
Result<nlohmann::json> share_batch(Workspace& workspace, std::string_view room_id, std::string_view operation_id,
                                   const std::string& file_name, const std::string& batch, const std::string& digest) {
  // Derived from the room and the operation, so a retry names the same room file rather than a
  // second one.
  const std::string file_id = sha256_hex(std::string(room_id) + ":" + std::string(operation_id) + ":money-original");
  // Used for both start and finish, so the two steps declare the same size and digest.
  const nlohmann::json declared{
      {"file_id", file_id}, {"name", file_name}, {"room_id", room_id}, {"sha256", digest}, {"size", batch.size()}};
  auto started = rooms::run_room_file_action(workspace.store(), "room/file/start", std::nullopt, declared);
  if (!started) return fail(started.error());
  const auto chunk = static_cast<std::size_t>(rooms::kRoomFileChunkBytes);
  // position is a chunk index, not a byte offset, and substr shortens the last chunk. With chunks
  // of 4 bytes, a batch of 10 goes out as 4, 4 and 2 bytes at positions 0, 1 and 2; position 3
  // stops the loop because 12 is not below 10.
  for (std::size_t position = 0; position * chunk < batch.size(); ++position) {
    const nlohmann::json put{{"bytes", base64_encode(std::string_view(batch).substr(position * chunk, chunk))},
                             {"file_id", file_id},
                             {"position", position},
                             {"room_id", room_id}};
    auto stored = rooms::run_room_file_action(workspace.store(), "room/file/put", std::nullopt, put);
    if (!stored) return fail(stored.error());
  }
  auto finished = rooms::run_room_file_action(workspace.store(), "room/file/finish", std::nullopt, declared);
  if (!finished) return fail(finished.error());
  return member_or_null(*finished, "file");
}

}  // namespace

std::string money_service_base(std::string_view company_id) {
  // Encoding keeps a slash or a question mark in the id from changing the route.
  return "/companies/" + tavrimeno::encode_path_segment(company_id) + "/apps/accounting/money-s3";
}

// The cheap checks on connector and count come first, so a wrong answer is refused before
// megabytes of Base64 are decoded.
Result<std::string> check_money_export_batch(const nlohmann::json& answer) {
  if (!answer.is_object() || json_str(answer, "connector_key") != "money-s3") return fail(export_batch_missing());
  // An unsigned count beyond the int64 range turns negative in the conversion below and fails the
  // lower bound.
  const nlohmann::json* count = find_json_member(answer, "document_count");
  // An integer kind only: 3.0 is no count.
  if (count == nullptr || !count->is_number_integer() || count->get<std::int64_t>() < 1 ||
      count->get<std::int64_t>() > kMaxDocuments) {
    return fail(export_batch_missing());
  }
  auto batch = base64_decode(json_str(answer, "content_base64"));
  if (!batch) return fail(export_batch_undecodable());
  // The limit is inclusive: 67,108,864 bytes pass, and read_artifact allows one byte more, so such
  // a batch can still be read back whole.
  if (batch->empty() || batch->size() > kMaxMoneyBatchBytes) return fail(export_batch_too_large());
  return std::move(*batch);
}

// What begin_money_operation returns decides the course: nothing means a new row and a fetch, an
// answer with _prepared means resuming from the artifact, and another value is the finished reply.
// The steps between the prepared mark and completion can run again on a retry, so a step added
// there must tolerate repetition.
Result<nlohmann::json> run_money_export(Workspace& workspace, tavrimeno::TavrimenoConnection& connection,
                                        std::string_view room_id, std::string_view company_id,
                                        std::uint32_t accounting_year, const nlohmann::json& data) {
  auto& files = platform::system_local_files();
  // Becomes part of two file names and of the ledger key, which is why it has to be validated
  // before this call.
  const std::string operation_id(json_str(data, "operation_id"));
  const std::string from(json_str(data, "from_date"));
  const std::string to(json_str(data, "to_date"));
  if (auto period = check_period(from, to, accounting_year); !period) return fail(period.error());
  // Before any folder, the ledger or the service is touched: the company id
  // must not be able to move the target out of its folder.
  if (!is_file_name_component(company_id)) {
    return fail(tavrimeno::workspace_error_from_connect(tavrimeno::errors::sync_path_invalid()));
  }
  auto destination = export_destination(workspace, files, room_id, data);
  if (!destination) return fail(destination.error());
  const bool share = member_or_null(data, "share_with_room") == true;
  // The resolved path goes into the fingerprint, so two spellings of one folder count as the same
  // request. The conversion is needed because JSON text is UTF-8, while a native path may hold
  // other bytes.
  const std::string destination_text = to_utf8_lossy(destination->native());
  const std::string fingerprint =
      money_export_fingerprint(company_id, accounting_year, from, to, destination_text, share);

  // The artifact folder and path are checked before the operation is begun:
  // a pending row means "the service may have been asked", so a refusal that
  // comes before any request must leave no row behind, or every retry of the
  // same id would answer outcome_unknown.
  auto folder = artifact_folder(workspace, files);
  if (!folder) return fail(folder.error());
  const fs::path artifact = *folder / (operation_id + ".xml");
  // A missing artifact is normal on a first run, which has not saved it yet.
  if (const auto status = files.status_no_follow(artifact); status && status->kind == platform::EntryKind::symlink) {
    return fail(artifact_link());
  }

  auto recorded = begin_money_operation(workspace.store(), room_id, operation_id, fingerprint);
  if (!recorded) return fail(recorded.error());
  std::optional<nlohmann::json> prepared;
  if (*recorded) {
    // A complete operation ends here with its stored reply. The export file is not written again,
    // even when it has been removed since.
    if (member_or_null(**recorded, "_prepared") != true) return std::move(**recorded);
    prepared = std::move(**recorded);
  }

  nlohmann::json answer;
  std::string batch;
  if (prepared) {
    auto saved = read_artifact(files, artifact, *prepared);
    if (!saved) return fail(saved.error());
    batch = std::move(*saved);
    answer = std::move(*prepared);
  } else {
    auto fetched = fetch_batch(workspace, connection, room_id, company_id, operation_id, from, to, artifact, answer);
    if (!fetched) return fail(fetched.error());
    batch = std::move(*fetched);
  }

  const std::string file_name = "money-s3-" + operation_id + ".xml";
  // With operator/ an absolute right-hand side would replace the whole path, one more reason for
  // refusing a slash in the company id.
  const fs::path target = *destination / std::string(company_id) / std::to_string(accounting_year) / "received" /
                          "money-s3" / file_name;
  // On a resumed operation this can run again for the same target, with the same bytes, because
  // the artifact's digest was checked.
  if (auto written = tavrimeno::commit_export_file(*destination, target, batch); !written) {
    return fail(tavrimeno::workspace_error_from_connect(written.error()));
  }

  const std::string digest = sha256_hex(batch);
  const nlohmann::json document_count = member_or_null(answer, "document_count");
  nlohmann::json reply{{"bookkeeping_confirmed", false},
                       {"document_count", document_count},
                       {"filename", file_name},
                       {"saved_path", to_utf8_lossy(target.native())},
                       {"sha256", digest},
                       {"sync_record_ids", member_or_null(answer, "sync_record_ids")}};
  // Sharing comes before completion, so a failed share leaves the row prepared and a retry can
  // share the batch from the artifact.
  if (share) {
    auto room_file = share_batch(workspace, room_id, operation_id, file_name, batch, digest);
    if (!room_file) return fail(room_file.error());
    reply["room_file"] = std::move(*room_file);
  }

  const std::string body = "Prepared " + document_count.dump() +
                           " received documents as native Money S3 XML. The original is saved in the selected "
                           "company/year folder. Import into Money S3 is not confirmed.";
  // Recorded before the row is completed. In the reverse order, a stop between the two would lose
  // the event, since a complete operation returns early.
  if (auto event = record_money_export_result(workspace.store(), room_id, operation_id, file_name, body, reply);
      !event) {
    return fail(event.error());
  }
  // The reply replaces the prepared answer and carries no _prepared member, so the next call with
  // this id returns it at once.
  if (auto done = complete_money_operation(workspace.store(), room_id, operation_id, reply); !done) {
    return fail(done.error());
  }
  return reply;
}

}  // namespace tesmora::workspace
