/*
 * Asks the local engine what it holds and decides whether one of its models may be used. Every
 * question goes through ollama_request(), whose errors become a plain "not connected" object in
 * the status but are passed on by the model check. That check runs from cheap to costly: the name,
 * the tag list, the memory, and last a "show" request for the details. The path handler changes
 * the port before it reads the status, so its reply describes the engine on the new port.
 */
#include "workspace/ollama/engine_status.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "json/members.hpp"
#include "workspace/ollama/local_model_client.hpp"
#include "workspace/ollama/model_catalogue.hpp"
#include "workspace/ollama/ollama_errors.hpp"

namespace tesmora::workspace {

namespace {

double engine_number_or_zero(const nlohmann::json& value) { return value.is_number() ? value.get<double>() : 0.0; }

nlohmann::json not_connected(const LocalModelClient& client, const Error& error) {
  return {{"connected", false},
          {"message", error.message},
          {"models", nlohmann::json::array()},
          {"port", client.port()}};
}

bool text_member_equals(const nlohmann::json& entry, std::string_view name, std::string_view text) {
  auto it = entry.find(name);
  return it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == text;
}

// The first entry of the tag list's "models" named `model` by its "name",
// else by its "model"; null when there is none.
const nlohmann::json* find_listed_model(const nlohmann::json& tags, std::string_view model) {
  const nlohmann::json* models = find_json_member(tags, "models");
  if (models == nullptr || !models->is_array()) return nullptr;
  // The key is the outer loop, so a match by "name" anywhere in the list wins over an earlier
  // entry that matches only by "model".
  for (const char* key : {"name", "model"}) {
    for (const auto& entry : *models) {
      if (entry.is_object() && text_member_equals(entry, key, model)) return &entry;
    }
  }
  return nullptr;
}

}  // namespace

nlohmann::json ollama_status(const LocalModelClient& client) {
  // The version comes first; when it fails the tag list is not requested, so an absent engine
  // costs one deadline and not two.
  auto version = ollama_request(client, "version");
  if (!version) return not_connected(client, version.error());
  auto tags = ollama_request(client, "tags");
  if (!tags) return not_connected(client, tags.error());
  return {{"connected", true},
          {"models", member_or_null(*tags, "models")},
          {"port", client.port()},
          {"version", member_or_null(*version, "version")}};
}

Result<std::string> ollama_check_model(const LocalModelClient& client, const HardwareProbe& probe,
                                       std::string_view model, ModelUse use) {
  auto name_ok = validate_ollama_model_name(model);
  if (!name_ok) return fail(std::move(name_ok.error()));

  auto tags = ollama_request(client, "tags");
  if (!tags) return fail(std::move(tags.error()));
  // Points into `tags`, which must stay alive and unchanged until the digest is read at the end.
  const nlohmann::json* entry = find_listed_model(*tags, model);
  if (!entry) return fail(model_missing());

  // A probe that cannot tell the free memory reports 0: the rule is skipped.
  const double available_gb = engine_number_or_zero(member_or_null(probe(), "ram_available_gb"));
  if (available_gb > 0) {
    const double size_bytes = engine_number_or_zero(member_or_null(*entry, "size"));
    // A model of 4,000,000,000 bytes needs 4 × 1.5 + 2 = 8 GB: 7.9 available is refused, 8.0
    // passes. An entry without a numeric size still needs 2 GB.
    const double needed_gb = size_bytes / 1'000'000'000.0 * 1.5 + 2.0;
    if (available_gb < needed_gb) return fail(insufficient_memory());
  }

  const nlohmann::json body = {{"model", model}};
  auto shown = ollama_request(client, "show", &body);
  if (!shown) return fail(std::move(shown.error()));
  if (!member_or_null(*shown, "remote_host").is_null() ||
      !member_or_null(*shown, "remote_model").is_null())
    return fail(remote_model());
  const nlohmann::json capabilities = member_or_null(*shown, "capabilities");
  // An engine that sends no capability list passes; an empty list is refused, since it lacks the
  // needed word.
  if (capabilities.is_array()) {
    const char* needed = use == ModelUse::embedding ? "embedding" : "completion";
    const bool listed = std::any_of(capabilities.begin(), capabilities.end(), [&](const nlohmann::json& c) {
      return c.is_string() && c.get_ref<const std::string&>() == needed;
    });
    if (!listed) return fail(wrong_model());
  }

  const nlohmann::json digest = member_or_null(*entry, "digest");
  return digest.is_string() ? digest.get<std::string>() : std::string(model);
}

Result<nlohmann::json> handle_ollama_path(LocalModelClient& client, const nlohmann::json* data,
                                          bool engine_permit_free) {
  if (data) {
    if (!engine_permit_free) return fail(engine_busy_for_port_change());
    std::uint64_t port = LocalModelClient::kDefaultPort;
    const nlohmann::json requested = member_or_null(*data, "port");
    // Parsed JSON holds 11500 as unsigned, while a value built from a C++ int is signed even when
    // positive, hence the second branch.
    if (requested.is_number_unsigned()) {
      port = requested.get<std::uint64_t>();
    } else if (requested.is_number_integer() && requested.get<std::int64_t>() >= 0) {
      port = static_cast<std::uint64_t>(requested.get<std::int64_t>());
    }
    auto set = set_ollama_port(client, port);
    if (!set) return fail(std::move(set.error()));
  }
  // An engine that does not answer on the new port is no error here: the port stays changed and
  // the reply says "connected": false.
  return ollama_status(client);
}

}  // namespace tesmora::workspace
