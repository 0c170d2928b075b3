/*
 * Answers a Vexo page's requests to a built-in connector and passes the user's chosen file or
 * folder on to it. Requests are checked against the connector's entry table first, so a refused
 * action never reaches the running connector. What passes goes on to a health probe, which yields
 * the version that the following call is addressed to. State requests take a softer path: they
 * copy a fixed set of status fields and add the connector's own answer only when it is available.
 * No state is kept here; it all comes from the connector object.
 */
#include "workspace/connectors/vexo/vexo_requests.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/secret.hpp"
#include "json/compact_writer.hpp"
#include "json/members.hpp"
#include "platform/no_follow.hpp"
#include "workspace/connectors/builtin_connectors.hpp"
#include "workspace/connectors/connector.hpp"
#include "workspace/connectors/connector_errors.hpp"
#include "workspace/connectors/connector_session.hpp"
#include "workspace/connectors/connector_state.hpp"
#include "workspace/connectors/connector_status.hpp"

namespace tesmora::workspace {

namespace fs = std::filesystem;

namespace {

// Unicode characters of UTF-8 text: every byte that does not continue a
// sequence (10xxxxxx) starts one. Continuation bytes are counted eight at a
// time, since a "select" carries thousands of names.
std::size_t char_count(std::string_view text) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  constexpr std::uint64_t kLowBits = 0x0101010101010101u;
  std::size_t continuing = 0;
  std::size_t i = 0;
  for (; i + sizeof(std::uint64_t) <= text.size(); i += sizeof(std::uint64_t)) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    // A byte's top bit set and the bit below it clear, moved down to the
    // byte's lowest bit; the multiplication adds the eight bytes up in the
    // top one (std::popcount is a library call on the baseline x86-64 target).
    const std::uint64_t marks = (word & ~(word << 1) & kHighBits) >> 7;
    // Each marked byte holds 1 and there are at most eight, so the sum fits the top byte without a
    // carry. For example, "é" is C3 A9: only A9 has its top bit set and the next one clear, so one
    // byte is subtracted and one character remains.
    continuing += static_cast<std::size_t>((marks * kLowBits) >> 56);
  }
  // Handles the last one to seven bytes, and the whole text when it is shorter than eight.
  for (; i < text.size(); ++i) continuing += (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
  return text.size() - continuing;
}

bool text_within(const nlohmann::json& value, std::size_t max_chars) {
  return value.is_string() && char_count(value.get_ref<const std::string&>()) <= max_chars;
}

// A JSON integer (no fraction, no exponent, not negative) from `low` to `high`.
bool integer_within(const nlohmann::json& value, std::int64_t low, std::int64_t high) {
  if (!value.is_number_integer()) return false;
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    // The upper bound is tested while the number is still unsigned, so the cast after it cannot
    // turn a huge value into a negative one.
    return n <= static_cast<std::uint64_t>(high) && static_cast<std::int64_t>(n) >= low;
  }
  const auto n = value.get<std::int64_t>();
  return n >= low && n <= high;
}

bool printable_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 32 && byte <= 126;
  });
}

constexpr std::array<std::string_view, 4> kBooleanMembers = {"on", "test", "inbox", "confirmed"};
constexpr std::array<std::string_view, 5> kLongConnectMembers = {"name", "provider", "client_id", "participant",
                                                                 "client_secret"};

bool one_of(std::string_view name, std::span<const std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The length of `value` written compactly when none of its texts needs an
// escape: texts and names with their quotes, other scalars at most 24 bytes,
// one separator per member or element.
std::size_t written_size_hint(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return value.get_ref<const std::string&>().size() + 2;
    case nlohmann::json::value_t::object: {
      std::size_t size = 2;
      // The 4 stands for two quotes, a colon and a comma. {"on":true} gives 2 + (2 + 4 + 24) = 32
      // for 11 bytes written, so the hint errs on the large side for plain text.
      for (const auto& [name, member] : value.items()) size += name.size() + 4 + written_size_hint(member);
      return size;
    }
    case nlohmann::json::value_t::array: {
      std::size_t size = 2;
      for (const auto& element : value) size += 1 + written_size_hint(element);
      return size;
    }
    default:
      return 24;
  }
}

// "state" with no data.
Result<nlohmann::json> vexo_state(const std::shared_ptr<Connector>& connector) {
  auto report = connector_status(connector);
  if (!report) return fail(report.error());
  static constexpr std::array<std::string_view, 11> kCopied = {
      "available", "supported", "installed",  "review",    "running",        "busy",
      "updating",  "version",   "notice",     "last_error", "last_error_code"};
  nlohmann::json summary = nlohmann::json::object();
  // A field absent from the report is set to null, so the page finds the same eleven names in each
  // reply.
  for (auto name : kCopied) {
    const auto found = report->find(name);
    summary[std::string(name)] = found != report->end() ? *found : nlohmann::json(nullptr);
  }
  nlohmann::json own = nullptr;
  const auto& version = summary["version"];
  // Comparing with true is false for null or another type, so odd status values skip the call and
  // do not throw. If the call itself fails, its part of the reply stays null and the state request
  // still succeeds.
  if (summary["installed"] == true && summary["review"] != true && summary["running"] == true && version.is_string()) {
    if (auto answer = call_connector_api(connector, version.get_ref<const std::string&>(), "state", std::nullopt)) {
      own = std::move(*answer);
    }
  }
  nlohmann::json features = nlohmann::json::object();
  for (auto name : connector->entry().features) features[std::string(name)] = true;
  nlohmann::json reply = nlohmann::json::object();
  // The version reference above points into this object, so the move has to come after its last
  // use.
  reply["connector"] = std::move(summary);
  reply[std::string(connector->entry().state_key)] = std::move(own);
  reply["features"] = std::move(features);
  return reply;
}

// "act" with `request`.
Result<nlohmann::json> vexo_act(const std::shared_ptr<Connector>& connector, const nlohmann::json& request) {
  if (!request.is_object()) return fail(vexo_capability_error());
  // Any member besides these two refuses the whole request; nothing is silently dropped.
  for (const auto& [name, value] : request.items()) {
    if (name != "action" && name != "data") return fail(vexo_capability_error());
  }
  const auto action_name = json_str(request, "action");
  const auto& actions = connector->entry().actions;
  const auto action = std::find_if(actions.begin(), actions.end(),
                                   [&](const ConnectorAction& candidate) { return candidate.name == action_name; });
  if (action == actions.end()) return fail(vexo_capability_error());

  const nlohmann::json* action_data = nullptr;
  // A null "data" counts as absent. The connector is then sent {"data":{}}, even for an action
  // that has members it could take.
  if (const auto given = request.find("data"); given != request.end() && !given->is_null()) {
    if (!given->is_object() || !action_data_allowed(*given, action->members, action->name)) {
      return fail(vexo_capability_error());
    }
    action_data = &*given;
  }
  const auto listing = connector->listing();
  if (!listing) return fail(vexo_capability_error());
  const auto& package = connector->entry().package;
  // The action runs only if the listing names this connector's package among its users. This is
  // tested before the health probe, so a refusal costs no request.
  if (std::none_of(listing->used_by.begin(), listing->used_by.end(),
                   [&](const UsedBy& entry) { return entry.app == package; })) {
    return fail(vexo_capability_error());
  }
  auto version = check_connector_health(connector);
  if (!version) return fail(version.error());
  // {"data":<action data>} written from the request's own value: the data
  // may carry secrets and run to half a megabyte of client names. Room for
  // it is taken once, so no reallocation leaves an unwiped copy behind.
  std::string written;
  // The sizeof counts the closing zero byte, so it gives 10 for 9 fixed characters. Without action
  // data the 2 is for the empty object.
  written.reserve(sizeof("{\"data\":}") + (action_data != nullptr ? written_size_hint(*action_data) : 2));
  written += "{\"data\":";
  if (action_data != nullptr) {
    json::append_json_value(written, *action_data);
  } else {
    written += "{}";
  }
  written += '}';
  // The body has to be built before the wipe, which clears the text it is built from.
  const SecretString body(written);
  wipe_string(written);
  return call_connector_api_with_text(connector, *version, action->name, body);
}

// True when the canonical `path` starts with the canonical `folder`, whole
// components compared.
bool within(const fs::path& path, const fs::path& folder) {
  // Comparing components and not characters keeps /data/app2 outside /data/app, while /data/app/x
  // and /data/app itself count as inside.
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

bool is_program_file(const fs::path& path) {
  if (!path.is_absolute()) return false;
  // The entry is examined without following links, so a symbolic link named like the program is
  // refused even when its target would pass.
  const auto type = platform::entry_type_no_follow(path);
  if (!type || *type == platform::EntryType::missing || *type == platform::EntryType::folder ||
      *type == platform::EntryType::symlink) {
    return false;
  }
  const auto name = path.filename().string();
  constexpr std::string_view kProgram = "pohoda.exe";
  // The sizes must match first, because this form of std::equal reads as many characters from the
  // second text as the first one has. Case is ignored, so "POHODA.EXE" passes. The unsigned casts
  // matter because std::tolower is undefined for negative values.
  return name.size() == kProgram.size() &&
         std::equal(name.begin(), name.end(), kProgram.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
         });
}

}  // namespace

// Goes from cheap to costly: the stored state and launcher support, then verification of the
// active release, then a real request to the running instance. Only a failure to load the state
// keeps its own error. The version returned comes from the verified release, and callers use it to
// address their next call.
Result<std::string> check_connector_health(const std::shared_ptr<Connector>& connector) {
  auto state = load_connector_state(*connector);
  if (!state) return fail(state.error());
  if (!state->installed || !connector->launcher()->supported()) return fail(connector_stopped_error());
  const auto active = verified_release(*connector, state->active);
  if (needs_review(*connector, *state, active) || !active) return fail(connector_stopped_error());
  if (!call_connector_api(connector, active->version, "health", std::nullopt)) return fail(connector_stopped_error());
  return active->version;
}

// Rules go by member name, and the action matters only for the longer "connect" texts: "name" may
// have 1,024 characters there and 256 elsewhere. A member with no rule of its own is held to short
// text, so a new boolean, number or list member needs a rule here or it will be refused.
bool valid_action_member(std::string_view action, std::string_view member, const nlohmann::json& value) {
  if (one_of(member, kBooleanMembers)) return value.is_boolean();
  if (member == "size") return integer_within(value, 1, kMaxIntakeSize);
  if (member == "index") return integer_within(value, 0, kMaxIntakeIndex);
  if (member == "chunk") {
    // The limit is in bytes, unlike the text limits, but printable ASCII makes bytes and
    // characters the same number.
    return value.is_string() && value.get_ref<const std::string&>().size() <= kMaxChunkBytes &&
           printable_ascii(value.get_ref<const std::string&>());
  }
  if (member == "clients") {
    return value.is_array() && value.size() <= kMaxClients &&
           std::all_of(value.begin(), value.end(),
                       [](const nlohmann::json& name) { return text_within(name, kMaxMemberChars); });
  }
  if (action == "connect" && one_of(member, kLongConnectMembers)) return text_within(value, kMaxConnectChars);
  return text_within(value, kMaxMemberChars);
}

bool action_data_allowed(const nlohmann::json& data, std::span<const std::string_view> allowed,
                         std::string_view action) {
  if (!data.is_object()) return false;
  // An action that takes no members accepts only an empty object, so stray data is refused and not
  // ignored.
  if (allowed.empty()) return data.empty();
  for (const auto& [name, value] : data.items()) {
    if (!one_of(name, allowed) || !valid_action_member(action, name, value)) return false;
  }
  return true;
}

std::vector<fs::path> connector_own_folders(const Connector& connector) {
  std::vector<fs::path> folders;
  const auto& folder = connector.folder();
  // The parent is used so that a choice inside a neighbouring connector's folder is refused too. A
  // folder with no parent of its own, such as a file system root, stands for itself.
  folders.push_back(folder.has_parent_path() && folder.parent_path() != folder ? folder.parent_path() : folder);
  folders.push_back(connector.data_dir());
  if (const auto& older = connector.paths().older_program_dir) folders.push_back(*older);
  for (auto& reserved : connector.reserved_folders()) folders.push_back(std::move(reserved));
  return folders;
}

bool folder_choice_allowed(const fs::path& chosen, const std::vector<fs::path>& forbidden) {
  // The link test must come before fs::canonical, which resolves links and would hide that the
  // chosen entry was one.
  if (chosen.empty() || platform::entry_type_no_follow(chosen) != platform::EntryType::folder) return false;
  std::error_code ec;
  const auto canonical = fs::canonical(chosen, ec);
  if (ec) return false;
  for (const auto& folder : forbidden) {
    const auto resolved = fs::canonical(folder, ec);
    // A folder that does not resolve, such as one that was never created, is skipped, so it does
    // not block every choice.
    if (ec) continue;
    if (within(canonical, resolved)) return false;
  }
  return true;
}

Result<nlohmann::json> handle_vexo_connector_request(const RequestData& data, std::string_view action,
                                                     const std::shared_ptr<Connector>& connector) {
  // "act" without data and "state" with data match no branch and end in the capability error,
  // while "choose" gets its own error whether or not it has data.
  if (action == "act" && data) return vexo_act(connector, *data);
  if (action == "choose") return fail(chooser_unavailable());
  if (action == "state" && !data) return vexo_state(connector);
  return fail(vexo_capability_error());
}

Result<nlohmann::json> place_connector_choice(const std::shared_ptr<Connector>& connector, const nlohmann::json& data,
                                              const std::vector<fs::path>& further_forbidden) {
  const std::string kind(json_str(data, "kind"));
  const fs::path path(std::string(json_str(data, "path")));
  // The kind must be one the connector's entry offers. Past this test, any kind other than
  // "program" is treated as a folder.
  if (!one_of(kind, connector->entry().chooser_kinds)) return fail(vexo_capability_error());
  if (kind == "program") {
    if (!is_program_file(path)) return fail(program_not_allowed());
  } else {
    auto forbidden = further_forbidden;
    // The connector's own folders are added to the caller's list, so a caller cannot leave them
    // out.
    for (auto& own : connector_own_folders(*connector)) forbidden.push_back(std::move(own));
    if (!path.is_absolute() || !folder_choice_allowed(path, forbidden)) {
      return fail(folder_not_allowed());
    }
  }
  // The path is judged first, so a refused choice reports its own error even when the connector is
  // stopped.
  auto version = check_connector_health(connector);
  if (!version) return fail(version.error());
  return call_connector_api(connector, *version, "place",
                            nlohmann::json{{"data", {{"kind", kind}, {"path", path.string()}}}});
}

}  // namespace tesmora::workspace
