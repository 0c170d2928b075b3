// The three conversation paths. Every one reads the sync room id first, so
// without a room each answers sync_room_missing, an unknown connection
// included. Each store read takes the store lock for itself; a list sees
// no single snapshot. A send writes nothing itself: the room send stores
// the user's message and, inside the same transaction, the responder's
// answer (conversation.cpp), so a refused send leaves no trace.
#include "workspace/tavrimeno_room/direct_conversations.hpp"

#include <array>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "json/members.hpp"
#include "platform/local_files.hpp"
#include "sqlite/statement.hpp"
#include "tavrimeno/service_connection.hpp"
#include "tavrimeno/sync_account.hpp"
#include "workspace/money_s3/money_folders.hpp"
#include "workspace/pohoda/pohoda_actions.hpp"
#include "workspace/rooms/room.hpp"
#include "workspace/rooms/room_operation.hpp"
#include "workspace/rooms/room_store.hpp"
#include "workspace/store/schema.hpp"
#include "workspace/store/store.hpp"
#include "workspace/sync_room/room_events.hpp"
#include "workspace/sync_room/sync_room.hpp"
#include "workspace/sync_room/sync_room_errors.hpp"
#include "workspace/tavrimeno_room/direct_conversation_actions.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

namespace {

// The list path is compared whole. Every other path must start with the conversation prefix, and
// "tavrimeno/conversations" does not, because its final "s" stands where the prefix has a slash,
// so the two kinds of request cannot be confused.
constexpr std::string_view kListPath = "tavrimeno/conversations";
constexpr std::string_view kConversationPrefix = "tavrimeno/conversation/";
constexpr std::string_view kSendSuffix = "/send";
// Counted in Unicode scalar values on the trimmed text, before the mention is put in front. The
// longest mention, "@MoneyS3 ", adds 9, so the body handed to the room send has at most 3989.
constexpr std::size_t kMaxTextScalars = 3980;

// Pairs the id used in paths, replies and sender ids with the workspace layer that switches the
// connection on. The two spellings can differ, as in "money_s3" and "money-s3". Both views point
// at string literals, so they stay valid for the whole run.
struct Connection {
  std::string_view id;
  std::string_view layer;
};
// The order here is the order of the list reply. A new id must also be added to is_connection_id
// and to the label, mention and status choices below, which treat an id they do not know as Money
// S3.
constexpr std::array<Connection, 3> kConnections = {{
    {"files", "data-sync"},
    {"pohoda", "pohoda"},
    {"money_s3", "money-s3"},
}};

// Exact and case-sensitive: "Pohoda" is refused.
bool is_connection_id(std::string_view id) { return id == "files" || id == "pohoda" || id == "money_s3"; }

// Runs `read` on the store's connection under the store lock.
template <class Read>
auto with_store(Workspace& workspace, Read read) -> decltype(read(std::declval<sqlite::Database&>())) {
  // The lock lives until `read` has returned, so the whole callback runs under one hold of it.
  // `read` must return a Result, because a failed lock is reported through that same type.
  auto lock = workspace.store().lock();
  if (!lock) return fail(lock.error());
  return read(lock->connection());
}

Result<bool> money_folder_exists(Workspace& workspace, std::string_view room_id) {
  return with_store(workspace, [&](sqlite::Database& db) -> Result<bool> {
    auto row = sqlite::query_row(db, "SELECT EXISTS(SELECT 1 FROM tavrimeno_money_folders WHERE room_id=?)",
                                 room_id);
    if (!row) return fail(row.error());
    // EXISTS yields one row even when nothing matches, so a missing row here is a storage failure
    // and not a "no".
    if (!*row) return fail(storage_error());
    auto exists = (*row)->integer(0);
    if (!exists) return fail(exists.error());
    return *exists != 0;
  });
}

// Two independent facts: the first comes from the saved local configuration, the second from the
// stored result of an mServer check. Either stays false when its row is missing.
struct PohodaCompanyContext {
  bool local_xml_configured = false;
  bool company_verified = false;
};

// Both queries run under a single hold of the store lock. An absent row is an ordinary answer;
// only a failed read or an unreadable column becomes an error.
Result<PohodaCompanyContext> pohoda_company_context(Workspace& workspace, std::string_view room_id) {
  return with_store(workspace, [&](sqlite::Database& db) -> Result<PohodaCompanyContext> {
    PohodaCompanyContext context;
    auto config =
        sqlite::query_row(db, "SELECT company_ico,accounting_year FROM pohoda_local_config WHERE room_id=?", room_id);
    if (!config) return fail(config.error());
    if (*config) {
      auto ico = (*config)->optional_text(0);
      if (!ico) return fail(ico.error());
      auto year = (*config)->integer(1);
      if (!year) return fail(year.error());
      // A null or empty company number, or a year below 2000, counts as not configured. A filled
      // number with year 1999 gives false, with 2000 true.
      context.local_xml_configured = *ico && !(*ico)->empty() && *year >= 2000;
    }
    auto check = sqlite::query_row(db, "SELECT result FROM pohoda_mserver_checks WHERE room_id=?", room_id);
    if (!check) return fail(check.error());
    if (*check) {
      auto result = (*check)->optional_text(0);
      if (!result) return fail(result.error());
      if (*result) {
        // With exceptions off, malformed text parses to a discarded value that is no object, so a
        // damaged check result reads as "not verified" and does not fail the request.
        const nlohmann::json value = nlohmann::json::parse(**result, nullptr, /*allow_exceptions=*/false);
        if (value.is_object()) context.company_verified = member_is_true(value, "company_verified");
      }
    }
    return context;
  });
}

// Has no error path of its own: a missing sign-in and a room that does not load for the account
// give the same unconfigured answer. The account comes first because loading the room context
// needs it.
Result<ConnectionStatus> files_status(Workspace& workspace, const tavrimeno::TavrimenoConnection& connection) {
  constexpr std::string_view kChoose = "Choose your company and year";
  auto account = tavrimeno::signed_in_account_context(connection);
  if (!account) return ConnectionStatus{false, std::string(kChoose)};
  // Any failure here only means the room is not bound to this account yet.
  if (!load_sync_room_context(workspace, *account)) return ConnectionStatus{false, std::string(kChoose)};
  return ConnectionStatus{true, "Company selected"};
}

// The watch state decides first, and the stored company facts are read only when no folder is
// configured. The `configured` flag of the result matters beyond display, since
// send_to_conversation refuses when it is false.
Result<ConnectionStatus> pohoda_status(Workspace& workspace, std::string_view room_id) {
  auto state = load_pohoda_watch_state(workspace.store(), room_id);
  if (!state) return fail(state.error());
  // Only a JSON true counts; a missing member, the number 1 or the text "true" reads as false.
  const auto flag = [&](const char* name) {
    const auto found = state->find(name);
    return found != state->end() && *found == true;
  };
  if (flag("configured")) {
    // A recorded error is reported ahead of watching or paused, yet the connection stays
    // configured, so messages can still be sent.
    if (!json_str(*state, "last_error").empty()) return ConnectionStatus{true, "Check your local results folder"};
    if (flag("watching")) return ConnectionStatus{true, "Watching local XML results"};
    return ConnectionStatus{true, "Local folder checks paused"};
  }
  auto context = pohoda_company_context(workspace, room_id);
  if (!context) return fail(context.error());
  if (context->local_xml_configured) return ConnectionStatus{true, "Local XML configured"};
  // A verified company alone is not enough to send: `configured` stays false until the local setup
  // is complete.
  if (context->company_verified) return ConnectionStatus{false, "Pohoda answered. Finish company setup"};
  return ConnectionStatus{false, "Set up your Pohoda company"};
}

// `configured` follows the stored folder row, while the text follows the check of the folder
// itself. With a row whose folder does not verify, the result is true with "Check your laptop
// folder", and sending remains possible.
Result<ConnectionStatus> money_status(Workspace& workspace, std::string_view room_id) {
  auto stored = money_folder_exists(workspace, room_id);
  if (!stored) return fail(stored.error());
  // An error of the folder check counts as no verified folder.
  auto folder = load_money_folder(workspace.store(), platform::system_local_files(), room_id);
  if (folder && *folder) return ConnectionStatus{*stored, "Laptop folder configured"};
  return ConnectionStatus{*stored, *stored ? "Check your laptop folder" : "Choose your laptop folder"};
}

nlohmann::json list_item(std::string_view id, const ConnectionStatus& status, nlohmann::json latest) {
  return nlohmann::json{{"configured", status.configured},
                        {"id", id},
                        {"label", connection_label(id)},
                        {"latest", std::move(latest)},
                        {"status", status.status}};
}

// Connections whose layer the workspace lacks are left out. The first failing status or message
// read ends the whole list with its error, so a partial list is not returned.
Result<nlohmann::json> list_conversations(Workspace& workspace, const tavrimeno::TavrimenoConnection& connection,
                                          const std::string& room_id) {
  nlohmann::json connections = nlohmann::json::array();
  for (const auto& c : kConnections) {
    if (!workspace.has_layer(c.layer)) continue;
    auto status = connection_status(workspace, connection, room_id, c.id);
    if (!status) return fail(status.error());
    auto latest = load_latest_conversation_message(workspace, room_id, c.id);
    if (!latest) return fail(latest.error());
    // The loaded array holds at most one message; an empty conversation is shown as null.
    connections.push_back(list_item(c.id, *status, latest->empty() ? nlohmann::json(nullptr) : latest->back()));
  }
  return nlohmann::json{{"connections", std::move(connections)}, {"room_id", room_id}};
}

// Setup is checked before the text, so an unconfigured connection answers with the setup error
// even when the body is also invalid.
Result<nlohmann::json> send_to_conversation(Workspace& workspace, const std::string& room_id, std::string_view id,
                                            const ConnectionStatus& status, const nlohmann::json& data) {
  if (!status.configured) return fail(connection_setup_required());
  const std::string_view text = trim_unicode_whitespace(json_str(data, "body"));
  // Trimming comes first, so a body of nothing but white space is refused as empty.
  if (text.empty() || count_scalar_values(text) > kMaxTextScalars) return fail(invalid_conversation_text());
  // The mention must open the body: the responder recognises it only at the very start, and the
  // history query looks for a leading "@". For money_s3, " status " becomes "@MoneyS3 status". An
  // absent operation_id is passed on as null.
  const nlohmann::json send{
      {"body", "@" + std::string(connection_mention_name(id)) + " " + std::string(text)},
      {"operation_id", member_or_null(data, "operation_id")},
      {"room_id", room_id}};
  auto reply = rooms::prepare_room_operation(workspace, "room/send", std::nullopt, send);
  if (!reply) return fail(reply.error());
  return nlohmann::json{{"message", reply->value("message", nlohmann::json(nullptr))}, {"saved", true}};
}

}  // namespace

std::string_view connection_label(std::string_view connection_id) {
  if (connection_id == "files") return "File sync";
  if (connection_id == "pohoda") return "Pohoda";
  return "Money S3";
}

// These names must keep matching the responder's mention pattern, which ignores case and makes the
// separator in "money s3" optional, so "MoneyS3" fits.
std::string_view connection_mention_name(std::string_view connection_id) {
  if (connection_id == "files") return "Files";
  if (connection_id == "pohoda") return "Pohoda";
  return "MoneyS3";
}

// Expects an id already accepted by is_connection_id, since anything other than the first two is
// answered as Money S3. Only the files status uses the service connection.
Result<ConnectionStatus> connection_status(Workspace& workspace, const tavrimeno::TavrimenoConnection& connection,
                                           std::string_view room_id, std::string_view connection_id) {
  if (connection_id == "files") return files_status(workspace, connection);
  if (connection_id == "pohoda") return pohoda_status(workspace, room_id);
  return money_status(workspace, room_id);
}

// The inner ORDER BY and LIMIT apply to the union as a whole and pick the newest; the outer ORDER
// BY turns them oldest first. With sequences 3 and 8 from the persona, 5 and 9 from people and a
// limit of 2, the result is 8, 9.
Result<nlohmann::json> load_conversation_messages(sqlite::Database& db, std::string_view room_id,
                                                  std::string_view connection_id, std::int64_t limit) {
  // Two reads, each in order on its own index, so the newest `limit` come
  // without reading other messages: the persona's messages by sender
  // (room_message_senders), and the people's messages that mention the
  // connection (room_message_mentioned, whose condition and key expression
  // are repeated word for word so SQLite can use it). Every value is bound.
  const std::string sql =
      "SELECT sequence,id,sender_id,sender_name,kind,body,created_at FROM room_messages WHERE sequence IN ("
      "SELECT sequence FROM room_messages WHERE room_id=? AND sender_id=? "
      "UNION SELECT sequence FROM room_messages WHERE room_id=? AND substr(trim(body),1,1)='@' AND (" +
      std::string(room_message_mention_expression()) +
      ")=? AND sender_id NOT LIKE 'tavrimeno:%' ORDER BY sequence DESC LIMIT ?) ORDER BY sequence";
  auto stmt = db.prepare(sql);
  if (!stmt) return fail(stmt.error());
  int position = 0;
  // Positions advance with each call, so the calls must follow the order of the placeholders in
  // the statement; room_id is bound twice, once for each half of the union.
  const auto bind = [&](const auto& value) { return stmt->bind(++position, value); };
  // Builds the same sender id as post_persona_message, such as "tavrimeno:pohoda". Answers given
  // as the whole room's persona carry "tavrimeno:diagnostics" and so belong to no single
  // conversation.
  const std::string persona = std::string(kPersonaPrefix) + std::string(connection_id);
  if (!bind(room_id) || !bind(persona) || !bind(room_id) || !bind(connection_id)) return fail(storage_error());
  if (!bind(limit)) return fail(storage_error());

  nlohmann::json messages = nlohmann::json::array();
  auto read_rows = sqlite::for_each_row(*stmt, [&](const sqlite::Statement& row) -> Result<void> {
    auto message = rooms::room_message_from_row(row, room_id);
    if (!message) return fail(message.error());
    messages.push_back(rooms::room_message_to_json(*message));
    return {};
  });
  if (!read_rows) return fail(read_rows.error());
  return messages;
}

// Returns an array of zero or one message, not a bare message.
Result<nlohmann::json> load_latest_conversation_message(Workspace& workspace, std::string_view room_id,
                                                        std::string_view connection_id) {
  return with_store(workspace, [&](sqlite::Database& db) {
    return load_conversation_messages(db, room_id, connection_id, 1);
  });
}

Result<nlohmann::json> load_conversation_history(Workspace& workspace, std::string_view room_id,
                                                 std::string_view connection_id) {
  return with_store(workspace, [&](sqlite::Database& db) {
    return load_conversation_messages(db, room_id, connection_id, kConversationHistoryLimit);
  });
}

Result<nlohmann::json> handle_direct_conversation_action(Workspace& workspace,
                                                         tavrimeno::TavrimenoConnection& connection,
                                                         std::string_view path, const nlohmann::json& data) {
  auto room_id = sync_room_id(workspace);
  if (!room_id) return fail(room_id.error());
  if (path == kListPath) return list_conversations(workspace, connection, *room_id);

  // "tavrimeno/conversation/<id>" reads, "tavrimeno/conversation/<id>/send" sends.
  if (!path.starts_with(kConversationPrefix)) return fail(invalid_conversation());
  std::string_view rest = path.substr(kConversationPrefix.size());
  // The shortest id, "files", has 5 characters. A bare "/send" also has 5 and passes this test,
  // but leaves an empty id that is_connection_id refuses.
  if (rest.size() < 5) return fail(invalid_conversation());
  const bool send = rest.ends_with(kSendSuffix);
  // For "files/send", 10 characters less the 5 of the suffix leave "files".
  const std::string_view id = send ? rest.substr(0, rest.size() - kSendSuffix.size()) : rest;
  if (!is_connection_id(id)) return fail(invalid_conversation());

  // Read for both kinds of request: a send needs `configured`, a history reply shows it. A status
  // that cannot be read therefore fails either one, whereas an unconfigured connection still
  // returns its history.
  auto status = connection_status(workspace, connection, *room_id, id);
  if (!status) return fail(status.error());
  if (send) return send_to_conversation(workspace, *room_id, id, *status, data);

  auto messages = load_conversation_history(workspace, *room_id, id);
  if (!messages) return fail(messages.error());
  return nlohmann::json{{"configured", status->configured},
                        {"connection", id},
                        {"history_limit", kConversationHistoryLimit},
                        {"label", connection_label(id)},
                        {"messages", std::move(*messages)},
                        {"room_id", *room_id},
                        {"status", status->status}};
}

}  // namespace tesmora::workspace
