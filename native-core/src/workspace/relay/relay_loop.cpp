// Message step of one fetched element, in this order; the first failure
// ends its channel for this pass:
//   1. an id that is not 64 hexadecimal digits: skipped, left at the relay;
//   2. relay-responses/<channel> is created when missing;
//   3. a stored reply <id>.json is posted again as it is (the handler does
//      not run again);
//   4. an element that does not open with the channel's receive key is
//      removed at the relay and never answered;
//   5-6. the request is handled, the reply sealed and stored;
//   7. the reply is posted; 8. the request is removed.
// Stored replies stay for the settings' reply retention (counted from their
// writing), so an id delivered again, even after its removal, is answered
// from its stored reply and never handled twice; each pass then drops the
// older replies whose ids the relay no longer holds.
#include "workspace/relay/relay_loop.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/hex.hpp"
#include "http/http_client.hpp"
#include "json/lenient_reader.hpp"
#include "json/members.hpp"
#include "json/strict_reader.hpp"
#include "platform/atomic_file.hpp"
#include "platform/files.hpp"
#include "workspace/relay/relay.hpp"
#include "workspace/relay/relay_envelope.hpp"
#include "workspace/relay/relay_errors.hpp"
#include "workspace/relay/relay_state.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

namespace {

constexpr std::string_view kResponsesFolder = "relay-responses";

// One channel's exchange with the relay service over the pass's client.
class ChannelExchange {
 public:
  ChannelExchange(const std::shared_ptr<Workspace>& workspace, http::HttpClient& client, const Channel& channel)
      : workspace_(workspace),
        client_(client),
        channel_(channel),
        authorization_("Bearer " + channel.desktop_token),
        messages_url_(channel.url + "/v1/channels/" + channel.channel + "/messages"),
        folder_(workspace->data_dir() / kResponsesFolder / channel.channel) {}

  Result<void> run() {
    // Stored channels were written by this program, but the file is the
    // user's: a channel id that could leave relay-responses, or an address
    // the configuration would refuse, fails this channel only.
    if (!is_lower_hex64(channel_.channel) || !check_relay_address(channel_.url)) return fail(invalid_data());
    auto messages = fetch();
    if (!messages) return fail(messages.error());
    drop_expired_replies(*messages);
    for (const auto& element : *messages) {
      if (auto handled = handle(element); !handled) return handled;
    }
    return {};
  }

 private:
  http::Request request(http::Method method, std::string url) const {
    return http::Request{.method = method, .url = std::move(url), .headers = {{"Authorization", authorization_}}};
  }

  // The status of a request whose answer body is not read; none when no
  // answer arrived.
  std::optional<long> status_of(const http::Request& request) {
    auto status = client_.stream(request, {.on_head = nullptr, .on_data = [](std::string_view) { return true; }});
    if (status) return *status;
    if (status.error().after_status()) return status.error().status;
    return std::nullopt;
  }

  Result<nlohmann::json> fetch() {
    auto answer = client_.fetch(request(http::Method::get, messages_url_), kMaxRelayFetchBytes);
    long status = 0;
    if (answer) {
      status = answer->head.status;
    } else if (answer.error().after_status()) {
      status = answer.error().status;
    } else {
      return fail(relay_offline());
    }
    if (status >= 400 && status <= 599) return fail(relay_fetch_rejected());
    if (!answer) return fail(bad_relay_response());
    auto body = json::parse_lenient(answer->body.view(), json::kMaxRecordDepth);
    if (!body || !body->is_object()) return fail(bad_relay_response());
    auto messages = body->find("messages");
    if (messages == body->end() || !messages->is_array()) return fail(bad_relay_response());
    return std::move(*messages);
  }

  Result<void> remove(std::string_view id) {
    auto status = status_of(request(http::Method::del, messages_url_ + "/" + std::string(id)));
    if (!status) return fail(relay_offline());
    return {};
  }

  // Removes the stored replies written before the retention whose ids are
  // not among `messages`; failures leave a file for a later pass.
  void drop_expired_replies(const nlohmann::json& messages) const {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder_, error);
    if (error) return;
    const auto oldest = std::filesystem::file_time_type::clock::now() - workspace_->relay().settings.reply_retention;
    for (const auto& entry : entries) {
      const std::string name = entry.path().filename().string();
      if (!name.ends_with(".json")) continue;
      const std::string_view id = std::string_view(name).substr(0, name.size() - 5);
      if (!is_hex64_any_case(id)) continue;
      const auto written = entry.last_write_time(error);
      if (error || written >= oldest) continue;
      const bool still_held = std::ranges::any_of(messages, [&](const nlohmann::json& element) {
        return json_str(element, "id") == id;
      });
      if (!still_held) std::filesystem::remove(entry.path(), error);
    }
  }

  std::filesystem::path reply_path(std::string_view id) const { return folder_ / (std::string(id) + ".json"); }

  Result<void> handle(const nlohmann::json& element) {
    // 1.
    const std::string_view id = json_str(element, "id");
    if (!is_hex64_any_case(id)) return {};
    // 2.
    if (!platform::create_private_folders(folder_)) return fail(io_error());
    // 3.
    const auto path = reply_path(id);
    std::error_code error;
    const auto type = std::filesystem::status(path, error).type();
    std::string reply;
    if (type != std::filesystem::file_type::not_found) {
      if (error) return fail(io_error());
      auto stored = read_reply(path);
      if (!stored) return fail(stored.error());
      reply = std::move(*stored);
    } else {
      // 4.
      auto opened = open_relay_message(channel_.receive_key, channel_.channel, kRelayPhoneSender, element);
      if (!opened) return remove(id);
      // 5-6.
      auto answered = handle_relayed_request(workspace_, *opened);
      nlohmann::json message = answered ? nlohmann::json{{"ok", true}, {"result", std::move(*answered)}}
                                        : nlohmann::json{{"code", answered.error().code},
                                                         {"error", answered.error().message},
                                                         {"ok", false}};
      auto sealed = seal_relay_message(channel_.send_key, channel_.channel, kRelayDesktopSender, id, message);
      if (!sealed) return fail(sealed.error());
      reply = sealed->dump();
      if (auto written = replace_file_atomically(path, reply); !written) return fail(written.error());
    }
    // 7.
    http::Request post = request(http::Method::post, messages_url_);
    post.body = reply;
    post.content_type = "application/json";
    auto posted = status_of(post);
    if (!posted) return fail(relay_offline());
    if (!http::is_success_status(*posted)) return fail(relay_post_rejected());
    // 8.
    return remove(id);
  }

  // The stored reply, byte for byte, once it reads as JSON.
  static Result<std::string> read_reply(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(io_error());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return fail(io_error());
    if (!json::parse_lenient(text, json::kMaxRecordDepth)) return fail(invalid_data());
    return text;
  }

  const std::shared_ptr<Workspace>& workspace_;
  http::HttpClient& client_;
  const Channel& channel_;
  const std::string authorization_;
  const std::string messages_url_;
  const std::filesystem::path folder_;
};

Result<void> exchange_all(const std::shared_ptr<Workspace>& workspace) {
  auto client = relay_http_client(workspace->relay().settings);
  if (!client) return fail(client.error());
  auto channels = read_relay_channels(*workspace);
  if (!channels) return fail(channels.error());
  bool failed = false;
  for (const auto& channel : *channels) {
    if (!ChannelExchange(workspace, **client, channel).run()) failed = true;
  }
  if (failed) return fail(relay_offline());
  return {};
}

}  // namespace

bool run_relay_pass(const std::shared_ptr<Workspace>& workspace) {
  const bool ok = exchange_all(workspace).has_value();
  RelayState& state = workspace->relay();
  state.connected.store(ok);
  state.set_message(std::string(ok ? kRelayConnectedLine : kRelayFailedLine));
  return ok;
}

void relay_loop(std::weak_ptr<Workspace> weak, std::shared_ptr<RelayWakeup> wakeup) {
  for (;;) {
    std::chrono::milliseconds pause{0};
    {
      auto workspace = weak.lock();
      if (!workspace) return;
      if (!workspace->is_main() && !workspace->provider_available()) {
        workspace->relay().running.store(false);
        workspace->relay().connected.store(false);
        return;
      }
      run_relay_pass(workspace);
      pause = workspace->relay().settings.pause;
      // Released here: a workspace nobody else holds goes away on this
      // thread, and its state wakes the sleep below at once.
    }
    if (wakeup->sleep_for(pause)) return;
  }
}

}  // namespace tesmora::workspace
