/*
 * Drives the desktop side of the relay against a fake relay and a fake phone. The phone seals and
 * posts a request; a pass fetches it, opens it, runs the handler, keeps the sealed reply as a
 * file, posts that reply and asks the relay to remove the request. The reply files, filed by
 * channel and id, are what lets a repeated request get the same bytes again. Some tests call
 * pass() themselves while the background task stays queued; those that call run_tasks() let the
 * loop run on its own thread.
 */
#include "workspace/relay/relay_loop.hpp"

#include <chrono>
#include <thread>

#include "core/sha256.hpp"
#include "relay/relay_fixture.hpp"
#include "workspace/devices/device_server.hpp"
#include "workspace/devices/device_server_state.hpp"
#include "workspace/devices/pairing.hpp"
#include "workspace/relay/relay.hpp"
#include "workspace/relay/relay_envelope.hpp"
#include "workspace/relay/relay_state.hpp"
#include "workspace/store/spaces.hpp"
#include "workspace/store/store.hpp"
#include "workspace/workspace_fixture.hpp"

namespace tesmora::workspace {
namespace {

using tesmora::testing::read_file;
using tesmora::testing::write_file;
using testing::files_in;
using testing::phone;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// The whole refusal as dump() writes it, members in name order, so an extra or missing member in a
// reply shows up too.
const std::string kForbidden = R"({"code":"forbidden","error":"Operazione non autorizzata per il dispositivo.","ok":false})";

class RelayLoopTest : public testing::RelayTest {
 protected:
  // Configures a channel and answers its pairing link.
  std::string link() { return configure()["url"]; }
  // Reads the workspace's channel list, so link() has to come first: at() throws for an index the
  // list does not have.
  Channel channel(std::size_t index = 0) { return read_relay_channels(*ws_).value().at(index); }
  // Runs one round on the test's own thread, so its effects can be checked as soon as it returns.
  // It answers false when a channel failed, even if others were served.
  bool pass() { return run_relay_pass(ws_); }

  // The phone seals and posts a request; answers its id.
  std::string send(const std::string& link, const std::string& path, const nlohmann::json& data = nullptr,
                   const std::string& key = "", const std::string& id = "") {
    nlohmann::json input = {{"op", "send"}, {"link", link}, {"ca", relay_.ca_file().string()}, {"path", path}, {"key", key}};
    // Null data is left out of the request, which makes a "sync" a read; the handler takes one
    // with data as a write.
    if (!data.is_null()) input["data"] = data;
    // An id is given only to deliver a request again under its earlier id; otherwise the one in
    // the script's answer is used.
    if (!id.empty()) input["id"] = id;
    const nlohmann::json sent = phone(input);
    EXPECT_EQ(sent["status"], 201);
    return sent["id"];
  }
  // The phone's reply to `id`, removed at the relay; null when none came.
  nlohmann::json receive(const std::string& link, const std::string& id, int wait_ms = 0) {
    // With a wait of 0 the reply must already be at the relay, as it is after pass(). Tests with
    // the loop running allow 10 seconds, because the reply then comes from another thread.
    const nlohmann::json got = phone({{"op", "receive"}, {"link", link}, {"ca", relay_.ca_file().string()}, {"id", id},
                                      {"wait_ms", wait_ms}});
    if (got.contains("missing")) return nullptr;
    EXPECT_FALSE(got.contains("error")) << got.dump();
    return got["reply"];
  }
  std::filesystem::path replies(const Channel& channel) {
    // The channel is used as a folder name and the id as a file name, so both decide where on the
    // disk a reply lands.
    return ws_->data_dir() / "relay-responses" / channel.channel;
  }
  std::vector<nlohmann::json> desktop_posts() {
    std::vector<nlohmann::json> out;
    for (auto& entry : relay_.requests("POST")) {
      // The phone posts its requests to the same relay, so the log is filtered down to the
      // replies.
      if (entry["side"] == "desktop") out.push_back(std::move(entry));
    }
    return out;
  }
  // Enters the device in the store without any pairing messages, so the relay's log holds just the
  // requests under test. The store gets the hash, while requests carry the key itself, which is
  // handed back for that use.
  std::string pair_directly(const std::string& key, const nlohmann::json& spaces) {
    PairingRequest request{.request_id = std::string(64, '9'), .name = "Telefono", .device_kind = "phone",
                           .token_hash = sha256_hex(key), .expires_at = 0, .closed = false};
    std::vector<std::string> list = spaces.get<std::vector<std::string>>();
    EXPECT_THAT(insert_paired_device(ws_->store(), request, list), Succeeds());
    return key;
  }
  std::string space(std::string_view name) {
    auto made = create_space(ws_->store(), name);
    EXPECT_THAT(made, Succeeds());
    return (*made)["id"];
  }
};

TEST_F(RelayLoopTest, APassWithoutChannelsSucceeds) {
  // With no channel there is nothing that can fail, so the pass succeeds and the state reads as
  // connected.
  EXPECT_TRUE(pass());
  EXPECT_TRUE(ws_->relay().connected);
  EXPECT_EQ(ws_->relay().message_copy(), "Relay collegato \u00b7 contenuti cifrati tra i dispositivi");
}

TEST_F(RelayLoopTest, APhonePairsSyncsAndWritesThroughTheRunningLoop) {
  // Configuring the channel launches the loop. With tasks running it gets its own thread, and this
  // test makes no pass itself.
  run_tasks();
  const std::string link_text = link();
  const nlohmann::json link_object = phone({{"op", "link"}, {"link", link_text}});
  const std::string key(64, 'b');
  const std::string work = space("Lavoro");

  // This first request goes without a key, since the phone is not known yet. The device_key it
  // offers becomes the key of its requests from "poll" on.
  const std::string pair_id = send(link_text, "pair",
                                   {{"device_key", key}, {"invite", link_object["invite"]}, {"name", "Telefono"}});
  const nlohmann::json paired = receive(link_text, pair_id, 10'000);
  ASSERT_EQ(paired["ok"], true) << paired.dump();
  EXPECT_EQ(paired["result"]["status"], "pending");
  const std::string request_id = paired["result"]["request_id"];
  // Approval names the one space the phone may see, and the snapshot below must list exactly that
  // one.
  ASSERT_THAT(approve_pairing_request(*ws_, request_id, nlohmann::json::array({work})), Succeeds());

  const nlohmann::json polled = receive(link_text, send(link_text, "poll", {{"request_id", request_id}}, key), 10'000);
  EXPECT_EQ(polled["result"]["status"], "approved") << polled.dump();

  const nlohmann::json snapshot = receive(link_text, send(link_text, "sync", nullptr, key), 10'000);
  EXPECT_EQ(snapshot["result"]["spaces"], nlohmann::json::array({{{"id", work}, {"name", "Lavoro"}}})) << snapshot.dump();

  const nlohmann::json written = receive(
      link_text,
      send(link_text, "sync", {{"operation_id", "op-1"}, {"note", {{"space_id", work}, {"title", "Spesa"}}}}, key),
      10'000);
  EXPECT_EQ(written["result"]["note"]["title"], "Spesa") << written.dump();
  EXPECT_EQ(written["result"]["note"]["space_id"], work);

  // The pass that answered has ended by the time the reply was fetched.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The flag is set on the loop's thread, so it is awaited for at most five seconds; if it does
  // not come, the checks below fail instead of the test hanging.
  while (!ws_->relay().connected && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto status = relay_status(*ws_);
  ASSERT_THAT(status, Succeeds());
  EXPECT_EQ((*status)["running"], true);
  EXPECT_EQ((*status)["connected"], true);
  EXPECT_EQ((*status)["message"], "Relay collegato \u00b7 contenuti cifrati tra i dispositivi");
}

TEST_F(RelayLoopTest, EachRequestIsHandledOnceWhateverTheRelayLoses) {
  struct Case {
    const char* why;
    nlohmann::json plan;
    bool first_pass_ok;
  };
  // A 404 on removal does not fail the pass, but the request stays in the mailbox and is met again
  // in the second one. The stall of 3 seconds outlasts the fixture's time-out of 2.5 seconds. With
  // a count of 1 each plan is spent in the first pass, so the second runs undisturbed.
  const std::vector<Case> cases = {
      {"remove answered 404", {{"step", "delete"}, {"status", 404}, {"count", 1}}, true},
      {"post answered 500", {{"step", "post"}, {"status", 500}, {"count", 1}}, false},
      {"post without an answer in time", {{"step", "post"}, {"stall", 3}, {"count", 1}}, false},
  };
  const std::string link_text = link();
  const Channel ch = channel();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    relay_.clear_plans();
    // The relay's log grows over all the cases, so the posts made so far are counted here and cut
    // off below.
    const auto posts_before = desktop_posts().size();
    const std::string id = send(link_text, "devices");
    relay_.plan(c.plan);
    EXPECT_EQ(pass(), c.first_pass_ok);
    EXPECT_EQ(ws_->relay().connected, c.first_pass_ok);
    const auto stored = replies(ch) / (id + ".json");
    ASSERT_TRUE(std::filesystem::exists(stored)) << "the reply file stays";
    // Read between the two passes, so the posts are compared with what the first pass stored and
    // not with something the second might have rewritten.
    const std::string envelope = read_file(stored);

    EXPECT_TRUE(pass());
    EXPECT_TRUE(std::filesystem::exists(stored)) << "kept for replays after the relay confirmed the removal";
    auto posts = desktop_posts();
    posts.erase(posts.begin(), posts.begin() + static_cast<std::ptrdiff_t>(posts_before));
    // The first post (when it arrived) and the second carry the same bytes:
    // a second run of the handler would have sealed under a new nonce.
    ASSERT_THAT(posts, SizeIs(2));
    EXPECT_EQ(posts[0]["body"], envelope);
    EXPECT_EQ(posts[1]["body"], envelope);
    // "devices" is not a path a phone may use, so the proper answer is a refusal. It is stored,
    // posted and repeated just like a successful reply.
    EXPECT_EQ(receive(link_text, id).dump(), kForbidden);
  }
}

TEST_F(RelayLoopTest, OnlyWellFormedIdsAreHandledAndUnopenableMessagesAreDropped) {
  const std::string link_text = link();
  const Channel ch = channel();
  // Sealed with the right key but under the id "x", which the loop below then overwrites. An
  // element that got past the id check would therefore not open and would be removed, so finding
  // it still in the mailbox shows it was skipped earlier.
  const nlohmann::json sample = phone({{"op", "seal"}, {"key", ch.receive_key}, {"channel", ch.channel}, {"sender", "phone"},
                                       {"id", "x"}, {"message", {{"path", "devices"}}}});
  // One digit short, one too many, the right length with a letter that is not hexadecimal, and two
  // values that are not text.
  const std::vector<nlohmann::json> bad_ids = {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g", 12,
                                               nullptr};
  for (const auto& id : bad_ids) {
    nlohmann::json element = sample;
    element["id"] = id;
    relay_.inject(ch.channel, "desktop", element);
  }
  // Six letters and 58 zeros make 64 valid digits. The id must keep its capitals in the file name
  // and in the removal path, or the relay and the phone would not find it.
  const std::string upper = "ABCDEF" + std::string(58, '0');
  relay_.inject(ch.channel, "desktop",
                phone({{"op", "seal"}, {"key", ch.receive_key}, {"channel", ch.channel}, {"sender", "phone"},
                       {"id", upper}, {"message", {{"path", "devices"}}}}));
  // The id is well formed, but the message is sealed with send_key, while the desktop opens what
  // it receives with receive_key. Each direction has its own key, so this cannot be opened.
  const std::string wrong = std::string(64, '7');
  relay_.inject(ch.channel, "desktop",
                phone({{"op", "seal"}, {"key", ch.send_key}, {"channel", ch.channel}, {"sender", "phone"},
                       {"id", wrong}, {"message", {{"path", "devices"}}}}));
  // The first removal asked for is the upper-case one's.
  relay_.plan({{"step", "delete"}, {"status", 404}, {"count", 1}});

  EXPECT_TRUE(pass());
  // The upper-case id was answered under its own name; its file stays
  // because the relay did not confirm the removal.
  EXPECT_TRUE(std::filesystem::exists(replies(ch) / (upper + ".json")));
  EXPECT_EQ(receive(link_text, upper).dump(), kForbidden);
  // The wrong-key message was removed unanswered; the bad ids were left.
  EXPECT_THAT(desktop_posts(), SizeIs(1));
  auto removals = relay_.requests("DELETE");
  // Fetching a reply makes the phone remove it at the relay, so its removals are in the log as
  // well.
  std::erase_if(removals, [](const nlohmann::json& entry) { return entry["side"] != "desktop"; });
  ASSERT_THAT(removals, SizeIs(2));
  EXPECT_EQ(removals[0]["path"], "/v1/channels/" + ch.channel + "/messages/" + upper);
  EXPECT_EQ(removals[1]["path"], "/v1/channels/" + ch.channel + "/messages/" + wrong);
  EXPECT_FALSE(std::filesystem::exists(replies(ch) / (wrong + ".json")));
  const nlohmann::json left = relay_.mailbox(ch.channel, "desktop");
  // Five bad ids and the upper-case one make six. The bad ones keep the order in which they were
  // injected.
  ASSERT_THAT(left, SizeIs(bad_ids.size() + 1)) << "the upper-case one stays until removed";
  for (std::size_t i = 0; i < bad_ids.size(); ++i) EXPECT_EQ(left[i]["id"], bad_ids[i]);
}

TEST_F(RelayLoopTest, AFailingChannelDoesNotStopTheNextOne) {
  const std::string first = link();
  const std::string second = link();
  // The only request waits in the second channel, so it can be answered only if the pass goes on
  // after the first channel has failed.
  const std::string id = send(second, "room/create");
  // Five ways for a fetch to fail: two error statuses, a dropped connection, a stall past the
  // time-out and an answer of 64 << 20 bytes, or 64 MiB. Each plan is used up by the first fetch
  // of its pass, which is the first channel's.
  const std::vector<nlohmann::json> plans = {{{"step", "fetch"}, {"status", 401}, {"count", 1}},
                                             {{"step", "fetch"}, {"status", 599}, {"count", 1}},
                                             {{"step", "fetch"}, {"drop", true}, {"count", 1}},
                                             {{"step", "fetch"}, {"stall", 3}, {"count", 1}},
                                             {{"step", "fetch"}, {"oversized", 64 << 20}, {"count", 1}}};
  for (const auto& plan : plans) {
    SCOPED_TRACE(plan.dump());
    relay_.plan(plan);
    EXPECT_FALSE(pass());
    EXPECT_FALSE(ws_->relay().connected);
    EXPECT_EQ(ws_->relay().message_copy(),
              "Relay non raggiungibile o messaggio da rivedere. Le note restano conservate.");
  }
  EXPECT_EQ(receive(second, id).dump(), kForbidden) << "the second channel was served in the first pass";
  // The request was removed in the first of the five passes, so the other four found nothing to
  // answer.
  EXPECT_THAT(desktop_posts(), SizeIs(1));
  // No plan is left, so one undisturbed pass is enough to report success again.
  EXPECT_TRUE(pass());
  (void)first;
}

TEST_F(RelayLoopTest, AReplayedNoteWriteAfterItsRemovalChangesNothing) {
  const std::string link_text = link();
  const std::string work = space("Lavoro");
  const std::string key = pair_directly(std::string(64, 'c'), nlohmann::json::array({work}));
  const nlohmann::json data = {{"operation_id", "op-1"}, {"note", {{"space_id", work}, {"title", "Spesa"}}}};
  const std::string id = send(link_text, "sync", data, key);
  ASSERT_TRUE(pass());
  const nlohmann::json first = receive(link_text, id);
  ASSERT_EQ(first["ok"], true) << first.dump();

  send(link_text, "sync", data, key, id);  // delivered again after its removal
  ASSERT_TRUE(pass());
  // The whole reply must be equal, so the phone cannot tell a repeat from the first answer.
  EXPECT_EQ(receive(link_text, id), first);
  // A count of one rules out a second note, and a highest revision of one rules out an update of
  // the first.
  EXPECT_EQ(testing::scalar(ws_->store(), "SELECT COUNT(*) FROM notes"), 1);
  EXPECT_EQ(testing::scalar(ws_->store(), "SELECT MAX(revision) FROM notes"), 1);
}

TEST_F(RelayLoopTest, AReplayedReadIsAnsweredFromItsStoredReplyUntilTheRetentionEnds) {
  const std::string link_text = link();
  const Channel ch = channel();
  const std::string work = space("Lavoro");
  const std::string key = pair_directly(std::string(64, 'c'), nlohmann::json::array({work}));
  const std::string id = send(link_text, "sync", nullptr, key);
  ASSERT_TRUE(pass());
  ASSERT_EQ(receive(link_text, id)["ok"], true);
  const auto stored = replies(ch) / (id + ".json");
  const std::string envelope = read_file(stored);

  // Replayed after its removal: the stored envelope is posted byte for byte
  // (a second run would have sealed under a new nonce, and would list the
  // space made since).
  space("Casa");
  send(link_text, "sync", nullptr, key, id);
  ASSERT_TRUE(pass());
  auto posts = desktop_posts();
  ASSERT_THAT(posts, SizeIs(2));
  EXPECT_EQ(posts[1]["body"], envelope);
  receive(link_text, id);

  // A reply older than the retention is dropped, unless its id is still
  // at the relay.
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(8 * 24);
  // The age is judged by the file's write time, so setting it back 192 hours, or eight days, takes
  // the place of waiting.
  std::filesystem::last_write_time(stored, old);
  send(link_text, "sync", nullptr, key, id);
  // The refused removal keeps the id in the mailbox, so the next pass meets the same request again
  // without the phone sending it.
  relay_.plan({{"step", "delete"}, {"status", 404}, {"count", 1}});
  ASSERT_TRUE(pass());
  ASSERT_TRUE(std::filesystem::exists(stored)) << "the relay still held the id";
  EXPECT_EQ(desktop_posts().back()["body"], envelope);
  ASSERT_TRUE(pass());  // still held: answered again, and removed this time
  EXPECT_TRUE(std::filesystem::exists(stored));
  // The previous pass still fetched the id, which protected the file although it was old. Now the
  // mailbox no longer holds it and the file goes. Posting the stored reply again does not make it
  // count as new, or it would survive here.
  ASSERT_TRUE(pass());
  EXPECT_FALSE(std::filesystem::exists(stored));
}

TEST_F(RelayLoopTest, RelayedPathsOutsideTheTableAreForbidden) {
  // Paths are compared with their case, so "PAIR" is not "pair". A path that is not text and a
  // request that is not an object get the same refusal as an unknown path, and a key does not
  // change that.
  const std::vector<nlohmann::json> requests = {
      {{"path", "devices"}},
      {{"path", "room/create"}, {"key", std::string(64, 'a')}},
      {{"path", "PAIR"}},
      {{"path", 5}},
      nlohmann::json::array({"pair"}),
  };
  for (const auto& request : requests) {
    SCOPED_TRACE(request.dump());
    EXPECT_EQ(handle_relayed_request(ws_, request).error(),
              Error::make("forbidden", "Operazione non autorizzata per il dispositivo."));
  }
  // The device is paired but has no spaces: its key is accepted, and the read succeeds all the
  // same.
  const std::string key = pair_directly(std::string(64, 'c'), nlohmann::json::array());
  // "sync" without data reads, with any other data writes.
  EXPECT_THAT(handle_relayed_request(ws_, {{"path", "sync"}, {"key", key}}), Succeeds());
  // An empty object is still data, so this counts as a write and fails for lacking its fields,
  // where the call without data was a read.
  EXPECT_THAT(handle_relayed_request(ws_, {{"path", "sync"}, {"key", key}, {"data", nlohmann::json::object()}}),
              FailsWith("invalid_input"));
  EXPECT_THAT(handle_relayed_request(ws_, {{"path", "sync"}, {"key", "other"}}), FailsWith("unauthorized"));
}

TEST_F(RelayLoopTest, AStoredChannelThatCouldLeaveTheReplyFolderFailsAlone) {
  const std::string link_text = link();
  const Channel good = channel();
  const std::string id = send(link_text, "devices");
  Channel planted = good;
  // Joined to the reply folder, "../.." would lead to the parent of the data folder, so a reply
  // stored for this channel would land outside the workspace's data.
  planted.channel = "../..";
  // The tokens and keys are those of the good channel; only the plain http address sets this entry
  // apart.
  Channel plain_http = good;
  plain_http.url = "http://127.0.0.1:1";
  // A plain list (no key needed) planted in place of the saved one.
  write_file(ws_->data_dir() / "relay-channels.json", write_channel_list({planted, plain_http, good}));
  // Listed from the temporary folder that holds the workspace, after the planted list is written
  // and before the pass, so any file added elsewhere shows as a difference.
  const auto outside = files_in(dir_.path());

  EXPECT_FALSE(pass());
  EXPECT_EQ(receive(link_text, id).dump(), kForbidden) << "the good channel was served";
  // Apart from the registration, each request must name the good channel, which shows that nothing
  // was sent to the relay for the planted one.
  for (const auto& entry : relay_.log()) {
    if (entry["path"] == "/v1/channels") continue;  // the registration
    EXPECT_NE(entry["path"].get<std::string>().find(good.channel), std::string::npos) << entry.dump();
  }
  auto now = files_in(dir_.path());
  // The good channel's reply belongs in this folder, so it is taken out before the two lists are
  // compared.
  std::erase_if(now, [&](const std::filesystem::path& p) {
    return p.string().starts_with((ws_->data_dir() / "relay-responses").string());
  });
  EXPECT_EQ(now, outside) << "nothing written outside relay-responses";
}

TEST_F(RelayLoopTest, TheLoopEndsWithItsWorkspace) {
  run_tasks();
  link();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A message appears once a pass has finished, so the wait makes sure the loop is really at work
  // before its workspace is taken away.
  while (ws_->relay().message_copy().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(ws_->relay().running);
  // Drops the fixture's own pointer. The loop must not keep the workspace alive between passes, or
  // it would go on for ever and the join below would not return.
  ws_.reset();
  const auto before = std::chrono::steady_clock::now();
  join_tasks();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
}

TEST_F(RelayLoopTest, ARoomWorkspaceWhoseVexoIsGoneStopsItsLoopAndRefusesRequests) {
  // A main folder whose store cannot say the Vexo is installed.
  std::filesystem::create_directories(dir_ / "main" / "provider-store");
  write_file(dir_ / "main" / "provider-store" / "state-2.json", "{");
  auto room = open_workspace(dir_ / "room");
  room->set_room_scope(RoomScope{.main_data_dir = dir_ / "main", .vexo_id = "removed-vexo"});
  ASSERT_FALSE(room->provider_available());
  // The list is written by hand instead of through configure(), which would register at the relay
  // and leave an entry in the log that must stay empty.
  write_file(room->data_dir() / "relay-channels.json", write_channel_list({Channel{
      .url = relay_.url(), .channel = std::string(64, '1'), .desktop_token = std::string(64, '2'),
      .phone_token = std::string(64, '3'), .send_key = std::string(64, '4'), .receive_key = std::string(64, '5')}}));
  // Needed before the joins below: join_tasks() discards tasks that are still queued, so without
  // this the loop would not have run at all.
  run_tasks();
  ASSERT_THAT(ensure_relay_running(room), Succeeds());
  // Returns only because the loop ends by itself; nothing here closes the workspace or asks it to
  // stop.
  join_tasks();
  EXPECT_FALSE(room->relay().running);
  EXPECT_FALSE(room->relay().connected);
  // Not even a fetch was sent, so the check for the Vexo comes before any contact with the relay.
  EXPECT_THAT(relay_.log(), IsEmpty());
  // The request has no key, yet the error is about the removed app, so that check also comes
  // before the device is looked up.
  EXPECT_EQ(handle_relayed_request(room, {{"path", "sync"}}).error(),
            Error::make("app_not_installed", "This Vexo was removed. Saved rooms are retained."));
  ASSERT_THAT(ensure_relay_running(room), Succeeds()) << "a later call starts it again";
  join_tasks();
  EXPECT_FALSE(room->relay().running);
}

}  // namespace
}  // namespace tesmora::workspace
