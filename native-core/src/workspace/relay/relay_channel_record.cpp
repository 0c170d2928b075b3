#include <nlohmann/json.hpp>

#include "core/secret.hpp"
#include "core/text.hpp"
#include "json/secret_writer.hpp"
#include "json/record.hpp"
#include "json/strict_reader.hpp"
#include "workspace/relay/relay_channel.hpp"

template <>
struct tesmora::json::RecordOf<tesmora::workspace::Channel> {
  using C = tesmora::workspace::Channel;
  static constexpr auto schema = tesmora::json::schema<C>(
      {.description = "struct Channel", .unknown_members = UnknownMembers::skip},
      required("url", &C::url), required("channel", &C::channel), required("desktop_token", &C::desktop_token),
      required("phone_token", &C::phone_token), required("send_key", &C::send_key),
      required("receive_key", &C::receive_key));
};

template <>
struct tesmora::json::RecordOf<tesmora::workspace::RelayLogin> {
  using L = tesmora::workspace::RelayLogin;
  static constexpr auto schema = tesmora::json::schema<L>(
      {.description = "struct RelayLogin", .unknown_members = UnknownMembers::skip},
      required("url", &L::url), required("owner_token", &L::owner_token));
};

namespace tesmora::workspace {

std::string write_channel_list(const std::vector<Channel>& channels) {
  std::string out;
  json::ValueCodec<std::vector<Channel>>::write(out, channels);
  return out;
}

json::ReadResult<std::vector<Channel>> read_channel_list(std::string_view text) {
  auto value = json::parse_strict(text, json::kMaxRecordDepth);
  if (!value) return std::unexpected(std::move(value.error()));
  return json::read_value<std::vector<Channel>>(*value);
}

std::optional<SecretString> write_relay_login(const RelayLogin& login) {
  // Written here rather than by the record writer, whose buffers would keep
  // copies of the owner token; the members in declaration order all the same.
  if (!is_valid_utf8(login.url) || !is_valid_utf8(login.owner_token)) return std::nullopt;
  SecretString out;
  out.append(R"({"url":)");
  json::append_secret_json_string(out, login.url);
  out.append(R"(,"owner_token":)");
  json::append_secret_json_string(out, login.owner_token);
  out.append("}");
  return out;
}

json::ReadResult<RelayLogin> read_relay_login(std::string_view text) {
  auto value = json::parse_strict(text, json::kMaxRecordDepth);
  if (!value) return std::unexpected(std::move(value.error()));
  auto login = json::read_value<RelayLogin>(*value);
  // The parsed value holds a copy of the owner token: wipe its texts
  // (top-level members, or the elements of the array form) before it goes.
  if (value->is_structured()) {
    for (auto& member : *value) {
      if (member.is_string()) wipe_string(member.get_ref<std::string&>());
    }
  }
  return login;
}

}  // namespace tesmora::workspace
