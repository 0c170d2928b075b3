// relay/configure, in this order; the first failure ends it:
//   1. take relay-configuration.lock (a link is refused, never waited for);
//   2. check the relay address and 3. the owner token;
//   4. read the list (at most ten channels);
//   5. draw the channel id, both tokens and both keys;
//   6-7. register the channel with the relay service (digests of the two
//      tokens and the id; never a key);
//   8. issue a pairing invitation (replacing any open one);
//   9. build the pairing link and its QR code;
//   10. save the list with the new channel, sealed;
//   11. start the relay loop; 12. answer.
// Nothing is undone after a later failure: the relay keeps a registered
// channel the desktop may not have saved, and the invitation stays issued.
#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>

#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "core/hex.hpp"
#include "core/secret.hpp"
#include "core/sha256.hpp"
#include "core/url.hpp"
#include "json/members.hpp"
#include "platform/file_lock.hpp"
#include "platform/random.hpp"
#include "workspace/devices/pairing.hpp"
#include "workspace/devices/qr_svg.hpp"
#include "workspace/relay/relay.hpp"
#include "workspace/relay/relay_errors.hpp"
#include "workspace/relay/relay_state.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

namespace {

constexpr std::string_view kLockFile = "relay-configuration.lock";
constexpr std::string_view kPairingLinkPrefix = "tesmora://pair#";
constexpr int kRelayQrMinimumSize = 260;

// True when `text` starts with a URL scheme and ":" ("mailto:", "ftp:").
bool has_scheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ':') return true;
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

Result<platform::FileLock> take_lock(const Workspace& workspace) {
  auto lock = platform::lock_file_no_follow(workspace.data_dir() / kLockFile,
                                            {.attempts = 1, .pause = std::chrono::milliseconds(0)});
  if (lock) return std::move(*lock);
  switch (lock.error()) {
    case platform::NoFollowLockFailure::link:
      return fail(relay_lock_needs_review());
    case platform::NoFollowLockFailure::open_failed:
      return fail(io_error());
    case platform::NoFollowLockFailure::lock_failed:
    case platform::NoFollowLockFailure::held:
      break;
  }
  return fail(relay_lock_busy());
}

Result<Channel> draw_channel(std::string url) {
  Channel channel{.url = std::move(url)};
  for (std::string* slot : {&channel.channel, &channel.desktop_token, &channel.phone_token, &channel.send_key,
                            &channel.receive_key}) {
    auto id = random_id();
    if (!id) return fail(id.error());
    *slot = std::move(*id);
  }
  return channel;
}

Result<void> register_channel(const RelaySettings& settings, const Channel& channel, std::string_view owner_token) {
  auto client = relay_http_client(settings);
  if (!client) return fail(client.error());
  const std::string body = nlohmann::json{{"desktop_hash", sha256_hex(channel.desktop_token)},
                                          {"id", channel.channel},
                                          {"phone_hash", sha256_hex(channel.phone_token)}}
                               .dump();
  SecretString authorization("Bearer ");  // wiped when it goes
  authorization.append(owner_token);
  const http::Request request{.method = http::Method::post,
                              .url = channel.url + "/v1/channels",
                              .headers = {{"Authorization", authorization.view()}},
                              .body = body,
                              .content_type = "application/json"};
  // The answer's body is not read.
  auto status = (*client)->stream(request, {.on_head = nullptr, .on_data = [](std::string_view) { return true; }});
  long code = 0;
  if (status) {
    code = *status;
  } else if (status.error().after_status()) {
    code = status.error().status;
  } else {
    return fail(relay_unreachable_on_setup());
  }
  if (code < 200 || code > 299)
    return fail(relay_refused_setup());
  return {};
}

}  // namespace

bool is_relay_owner_token(std::string_view text) { return is_hex64_any_case(text); }

Result<std::string> check_relay_address(std::string_view text) {
  auto address = relay_address_text(text);
  if (address) return std::move(*address);
  return fail(address.error() == RelayAddressFault::not_a_url ? relay_not_https() : relay_not_plain_https());
}

std::expected<std::string, RelayAddressFault> relay_address_text(std::string_view text) {
  const auto not_a_url = std::unexpected(RelayAddressFault::not_a_url);
  const auto not_plain_https = std::unexpected(RelayAddressFault::not_plain_https);
  // The parser would drop tabs and controls and read "\" as "/", yet the
  // text as entered is what is stored and sent: refuse such text outright.
  if (std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f || c == '\\';
      }))
    return not_a_url;
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  auto url = parse_url(text);
  if (!url) {
    // The parser knows four schemes; any other scheme is a URL all the same,
    // just not an https one.
    if (has_scheme(text)) {
      const std::string_view scheme = text.substr(0, text.find(':'));
      const bool known = std::ranges::any_of(
          std::array<std::string_view, 4>{"http", "https", "tesmora", "tesmora-module"}, [&](std::string_view s) {
            return s.size() == scheme.size() && std::equal(s.begin(), s.end(), scheme.begin(), [](char a, char b) {
                     return a == std::tolower(static_cast<unsigned char>(b));
                   });
          });
      if (!known) return not_plain_https;
    }
    return not_a_url;
  }
  if (url->scheme != "https" || !url->host || url->host->empty() || !url->username.empty() ||
      !url->password.empty() || url->query || url->fragment)
    return not_plain_https;
  return std::string(text);
}

Result<nlohmann::json> configure_relay_channel(const std::shared_ptr<Workspace>& workspace,
                                               const nlohmann::json& data) {
  // 1. Held until this function returns, whatever the outcome.
  auto lock = take_lock(*workspace);
  if (!lock) return fail(lock.error());

  // 2-3. Address and owner token.
  auto address = check_relay_address(json_str(data, "url"));
  if (!address) return fail(address.error());
  const std::string_view owner_token = json_str(data, "owner_token");
  if (!is_relay_owner_token(owner_token)) return fail(relay_owner_token_missing());

  // 4. The list, read under the lock, so the limit cannot be passed twice.
  auto channels = read_relay_channels(*workspace);
  if (!channels) return fail(channels.error());
  if (channels->size() >= kMaxRelayChannels) return fail(relay_channel_limit());

  // 5-7. The new channel, registered with the relay service.
  auto channel = draw_channel(std::move(*address));
  if (!channel) return fail(channel.error());
  if (auto registered = register_channel(workspace->relay().settings, *channel, owner_token); !registered)
    return fail(registered.error());

  // 8. The invitation the phone presents through the relay.
  auto invite = issue_pairing_token(workspace->devices());
  if (!invite) return fail(invite.error());
  const std::uint64_t expires = (*invite)["expires"].get<std::uint64_t>();

  // 9. The link carries the keys crossed over: the phone opens what the
  // desktop seals and seals what the desktop opens.
  std::string link_text;
  try {
    link_text = nlohmann::json{{"channel", channel->channel},
                               {"expires", expires},
                               {"invite", (*invite)["token"]},
                               {"receive_key", channel->send_key},
                               {"relay", channel->url},
                               {"send_key", channel->receive_key},
                               {"token", channel->phone_token},
                               {"v", 1}}
                    .dump();
  } catch (const nlohmann::json::exception&) {
    return fail(invalid_data());
  }
  std::string link = std::string(kPairingLinkPrefix) + base64url_encode(link_text);
  auto svg = qr_svg(link, kRelayQrMinimumSize);
  if (!svg) return fail(relay_qr_unavailable());

  // 10. Save.
  channels->push_back(std::move(*channel));
  if (auto saved = save_relay_channels(*workspace, *channels); !saved) return fail(saved.error());

  // 11. The loop.
  if (auto started = ensure_relay_running(workspace); !started) return fail(started.error());

  return nlohmann::json{{"expires_at", expires}, {"qr_svg", std::move(*svg)}, {"url", std::move(link)}};
}

}  // namespace tesmora::workspace
