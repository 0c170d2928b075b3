/*
 * Turns the service's JSON replies into typed records and builds the JSON request bodies for
 * signing in and renewing tokens. Each reader passes a small function to read_record, which parses
 * the body, lets the function pull members through a Members object, wipes the parsed document and
 * then answers the record or invalid_response. Faults are collected in one flag, so the functions
 * read straight through without testing each member. The bodies are assembled directly in a
 * SecretString, with names and values written by the JSON string writer.
 */
#include "tavrimeno/wire_records.hpp"

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "json/members.hpp"
#include "tavrimeno/record_json.hpp"

namespace tesmora::tavrimeno {

namespace {

// Reads the members of one object; the first fault marks the whole record
// unreadable, and later reads then only return placeholders.
class Members {
 public:
  // A reply that is not an object, such as an array, starts out faulty, so no lookup is tried on
  // it. The reference means the parsed document must outlive this reader.
  explicit Members(const nlohmann::json& object) : object_(object), ok_(object.is_object()) {}
  bool ok() const { return ok_; }

  std::string text(const char* name) {
    const nlohmann::json* value = find(name);
    if (!value || !value->is_string()) return fault();
    return value->get<std::string>();
  }
  std::optional<std::string> optional_text(const char* name) {
    const nlohmann::json* value = find(name);
    // Missing and null both mean no value and are no fault; a value of another type, such as a
    // number, spoils the whole record.
    if (!value || value->is_null()) return std::nullopt;
    if (!value->is_string()) {
      ok_ = false;
      return std::nullopt;
    }
    return value->get<std::string>();
  }
  // A token or id: a text without control characters.
  SecretString secret(const char* name) {
    // The text is taken as a view of the parsed document, so no extra plain std::string holding
    // the secret is made on the way.
    SecretString out(raw_text(name));
    if (has_control_character(out.view())) ok_ = false;
    return out;
  }
  std::optional<SecretString> optional_secret(const char* name) {
    const nlohmann::json* value = find(name);
    if (!value || value->is_null()) return std::nullopt;
    // The second lookup inside secret() does the type and control character checks, so a present
    // value that is not a text is still a fault.
    return secret(name);
  }
  // Stricter than text(): a control character in an id makes the record unreadable, while plain
  // texts such as a role may hold one.
  std::string id(const char* name) {
    std::string out = text(name);
    if (has_control_character(out)) ok_ = false;
    return out;
  }
  std::optional<std::string> optional_id(const char* name) {
    auto out = optional_text(name);
    if (out && has_control_character(*out)) ok_ = false;
    return out;
  }
  bool boolean(const char* name) {
    const nlohmann::json* value = find(name);
    if (!value || !value->is_boolean()) {
      ok_ = false;
      return false;
    }
    return value->get<bool>();
  }
  std::uint64_t unsigned_integer(const char* name) {
    const nlohmann::json* value = find(name);
    // Zero is accepted. A negative number or one written with a fraction, such as 3600.0, is not
    // stored as unsigned and is a fault.
    if (!value || !value->is_number_unsigned()) {
      ok_ = false;
      return 0;
    }
    return value->get<std::uint64_t>();
  }
  std::optional<Environment> environment(const char* name) {
    const nlohmann::json* value = find(name);
    auto out = value ? environment_from_value(*value) : std::nullopt;
    if (!out) ok_ = false;
    return out;
  }

 private:
  const nlohmann::json* find(const char* name) const {
    // Once a fault is noted every lookup finds nothing, so the optional readers then answer "no
    // value" too. Results mean something only if ok() is still true at the end.
    if (!ok_) return nullptr;
    return find_json_member(object_, name);
  }
  std::string_view raw_text(const char* name) {
    const nlohmann::json* value = find(name);
    if (!value || !value->is_string()) {
      ok_ = false;
      return {};
    }
    return value->get_ref<const std::string&>();
  }
  std::string fault() {
    ok_ = false;
    return {};
  }

  const nlohmann::json& object_;
  bool ok_;
};

// Parses `body`, reads the record with `read` and wipes every string of the
// parsed document afterwards, whatever the outcome.
template <class Record, class Read>
ConnectResult<Record> read_record(std::string_view body, Read read) {
  auto document = detail::parse_strict_json(body);
  if (!document) return std::unexpected(errors::invalid_response());
  Members members(*document);
  Record record = read(members);
  const bool ok = members.ok();
  // The wipe must follow the reading, which takes its values from this document, and precede both
  // returns below, so that a refused record leaves no strings behind in it either.
  detail::wipe_json_strings(*document);
  if (!ok) return std::unexpected(errors::invalid_response());
  return record;
}

// Writes {"<name>":"<value>",…} for text members.
SecretString object_of_texts(
    std::initializer_list<std::pair<std::string_view, std::string_view>> members,
    std::string_view tail = {}) {
  // The tail goes in unescaped, so it must be valid JSON that begins with its own comma, and it
  // needs at least one member before it.
  SecretString out("{");
  bool first = true;
  for (const auto& [name, value] : members) {
    if (!first) out.append(",");
    first = false;
    detail::append_json_string(out, name);
    out.append(":");
    detail::append_json_string(out, value);
  }
  out.append(tail);
  out.append("}");
  return out;
}

}  // namespace

ConnectResult<LoginStart> read_login_start_json(std::string_view body) {
  return read_record<LoginStart>(body, [](Members& m) {
    LoginStart record;
    // The ticket and challenge_id may each be absent, but mfa_required must be a boolean or the
    // reply is refused.
    record.ticket = m.optional_secret("ticket");
    record.mfa_required = m.boolean("mfa_required");
    record.challenge_id = m.optional_secret("challenge_id");
    record.phone_hint = m.optional_text("phone_hint");
    return record;
  });
}

ConnectResult<Resent> read_resent_json(std::string_view body) {
  return read_record<Resent>(body, [](Members& m) {
    Resent record;
    record.challenge_id = m.secret("challenge_id");
    record.phone_hint = m.optional_text("phone_hint");
    return record;
  });
}

ConnectResult<Ticket> read_ticket_json(std::string_view body) {
  return read_record<Ticket>(body, [](Members& m) { return Ticket{m.secret("ticket")}; });
}

ConnectResult<TokenPair> read_token_pair_json(std::string_view body) {
  return read_record<TokenPair>(body, [](Members& m) {
    TokenPair record;
    record.access_token = m.secret("access_token");
    record.refresh_token = m.secret("refresh_token");
    record.expires_in = m.unsigned_integer("expires_in");
    return record;
  });
}

ConnectResult<Profile> read_profile_json(std::string_view body) {
  return read_record<Profile>(body, [](Members& m) {
    Profile record;
    record.user_id = m.id("user_id");
    record.organisation_id = m.optional_id("organisation_id");
    record.workspace_id = m.id("workspace_id");
    record.email = m.optional_text("email");
    record.role = m.text("role");
    record.plan_tier = m.text("plan_tier");
    return record;
  });
}

ConnectResult<Health> read_health_json(std::string_view body) {
  return read_record<Health>(body, [](Members& m) {
    Health record;
    record.status = m.text("status");
    record.version = m.text("version");
    // The sandbox value is only a placeholder: a missing or unknown environment has already marked
    // the record unreadable, so read_record discards it.
    record.environment = m.environment("environment").value_or(Environment::sandbox);
    return record;
  });
}

SecretString login_body(std::string_view email, std::string_view password) {
  return object_of_texts({{"email", email}, {"password", password}});
}

SecretString verify_code_body(std::string_view challenge_id, std::string_view code) {
  return object_of_texts({{"challenge_id", challenge_id}, {"code", code}});
}

SecretString resend_code_body(std::string_view challenge_id) {
  return object_of_texts({{"challenge_id", challenge_id}});
}

SecretString ticket_exchange_body(std::string_view ticket) {
  // For the ticket "t1" this gives {"ticket":"t1","trust_device":false}. The flag goes through the
  // tail because the member list writes values as quoted texts, and false must stay a JSON
  // boolean.
  return object_of_texts({{"ticket", ticket}}, ",\"trust_device\":false");
}

SecretString refresh_token_body(std::string_view refresh_token) {
  return object_of_texts({{"refresh_token", refresh_token}});
}

}  // namespace tesmora::tavrimeno
