/*
 * Checks how a paired device is recognised by its token, how its visits are recorded, and how
 * devices are revoked and listed. A test writes device rows with pair, which stores only the
 * digest of the token, then calls the store functions with the token in the clear and reads the
 * rows back through last_seen and count. Authentication both answers a value and changes
 * device_activity, so tests that watch last_seen set or read it before the call. Refusals are also
 * checked for what they must leave unchanged.
 */
#include "core/sha256.hpp"
#include "core/time_text.hpp"
#include "workspace/paired_devices/device_rows.hpp"

#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "device_fixture.hpp"
#include "support/matchers.hpp"
#include "workspace/devices/device_sync.hpp"

namespace tesmora::workspace {
namespace {

using testing::exec;

class DeviceRowsTest : public testing::DeviceStoreTest {};

TEST_F(DeviceRowsTest, AuthenticationAnswersTheDeviceAndRecordsTheVisit) {
  // No kind is given, so no activity row exists yet and the visit below has to create it.
  pair("d1", "token-one", R"(["personal"])");
  ASSERT_EQ(last_seen("d1"), std::nullopt);

  auto device = authenticate_device_locked(store(), "token-one");
  ASSERT_THAT(device, Succeeds());
  EXPECT_EQ(*device, (nlohmann::json{{"id", "d1"}, {"name", "Phone d1"}, {"spaces", {"personal"}}}));
  const auto seen = last_seen("d1");
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->size(), 24u);  // now_rfc3339: YYYY-MM-DDTHH:MM:SS.mmmZ
}

// Requests within one second write the visit once; the page shows it to
// the second, so the stored time stays right at that granularity.
TEST_F(DeviceRowsTest, AVisitIsWrittenOnlyWhenItsSecondChanges) {
  pair("d1", "token-one", R"(["personal"])");
  // The first call inserts the activity row, since pair made none; later calls hit the conflict
  // and overwrite last_seen.
  auto set_visit = [&](const std::string& when) {
    exec(store(), "INSERT INTO device_activity(device_id,last_seen) VALUES('d1','" + when +
                      "') ON CONFLICT(device_id) DO UPDATE SET last_seen=excluded.last_seen");
  };
  for (;;) {
    const std::string now = now_rfc3339();
    // Twenty characters reach through the dot, so 2026-01-01T10:20:30.456Z becomes
    // 2026-01-01T10:20:30.000Z, the start of the same second.
    const std::string second_start = now.substr(0, 20) + "000Z";
    set_visit(second_start);
    ASSERT_THAT(authenticate_device_locked(store(), "token-one"), Succeeds());
    // A second boundary passed meanwhile: the visit was rightly written; try again.
    if (now_rfc3339().substr(0, 19) != now.substr(0, 19)) continue;
    EXPECT_EQ(last_seen("d1"), second_start);
    break;
  }

  // The last millisecond of the previous second, or a time far back: written.
  for (const auto& old : {format_rfc3339(std::chrono::system_clock::now() - std::chrono::milliseconds(1000)),
                          std::string("2000-01-01T00:00:00.000Z")}) {
    SCOPED_TRACE(old);
    const std::string before = now_rfc3339();
    // At 10:20:30.456 the first old time is 10:20:29.456, stored as 10:20:29.999: only 457 ms back
    // but in another second. A rule that waits for a full second to pass would fail here.
    set_visit(old.substr(0, 20) + "999Z");
    ASSERT_THAT(authenticate_device_locked(store(), "token-one"), Succeeds());
    const auto seen = last_seen("d1");
    ASSERT_TRUE(seen.has_value());
    // The texts have a fixed width and run from year to millisecond, so comparing them as strings
    // compares the times.
    EXPECT_GE(*seen, before);
    EXPECT_LE(*seen, now_rfc3339());
  }
}

TEST_F(DeviceRowsTest, TokensAreRecognisedOnlyByTheirDigest) {
  pair("d1", "token-one", R"(["personal"])");
  // A row whose token_hash holds a token in the clear matches neither that
  // text nor anything else: only sha256_hex of the sent token is looked up.
  exec(store(),
       "INSERT INTO devices VALUES('d2','Plain','clear-token','[\"personal\"]','2026-01-01T00:00:00.000Z',0)");
  // An empty token, one cut short, one with a trailing space, one in other case, and the text
  // stored in d2's token_hash.
  const char* refused[] = {"", "token-on", "token-one ", "TOKEN-ONE", "clear-token"};
  for (const char* token : refused) {
    SCOPED_TRACE(token);
    EXPECT_THAT(authenticate_device_locked(store(), token), FailsWith("unauthorized"));
  }
  // A sent digest is hashed once more, so the stored value itself does not match its own row.
  EXPECT_THAT(authenticate_device_locked(store(), sha256_hex("token-one")), FailsWith("unauthorized"));
  // No refused call may create an activity row.
  EXPECT_EQ(count("device_activity"), 0);
}

TEST_F(DeviceRowsTest, RevokedDeviceIsRefusedByEveryOperationAndStaysListed) {
  pair("d1", "token-one", R"(["personal"])");
  ASSERT_THAT(authenticate_device_locked(store(), "token-one"), Succeeds());
  const auto seen = last_seen("d1");
  ASSERT_THAT(revoke_device(store(), "d1"), Succeeds());
  // Revoking an id that has no row succeeds as well.
  ASSERT_THAT(revoke_device(store(), "no-such-device"), Succeeds());

  const nlohmann::json note{{"space_id", "personal"}, {"title", "t"}, {"body", "b"}};
  EXPECT_THAT(authenticate_device_locked(store(), "token-one"), FailsWith("unauthorized"));
  EXPECT_THAT(device_sync_snapshot(store(), "token-one"), FailsWith("unauthorized"));
  EXPECT_THAT(device_note_events(store(), "token-one", 0), FailsWith("unauthorized"));
  auto write = write_note("token-one", "op-1", note);
  ASSERT_THAT(write, FailsWith("unauthorized"));
  EXPECT_EQ(write.error().message, "Dispositivo non autorizzato o revocato.");
  EXPECT_EQ(count("notes"), 0);
  EXPECT_EQ(count("device_writes"), 0);
  EXPECT_EQ(last_seen("d1"), seen);

  auto devices = list_devices(store());
  ASSERT_THAT(devices, Succeeds());
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ((*devices)[0]["revoked"], true);
  EXPECT_EQ((*devices)[0]["last_seen"], *seen);
}

TEST_F(DeviceRowsTest, ListIsNewestPairingFirstWithKindAndLastSeen) {
  // Inserted as January, March, February, so neither the insertion order nor its reverse gives the
  // expected tablet, mid, old.
  pair("old", "t-old", R"(["personal"])", "2026-01-01T00:00:00.000Z");
  pair("tablet", "t-tab", R"(["personal","work"])", "2026-03-01T00:00:00.000Z", "tablet");
  pair("mid", "t-mid", "[]", "2026-02-01T00:00:00.000Z", "phone");
  ASSERT_THAT(authenticate_device_locked(store(), "t-mid"), Succeeds());

  auto devices = list_devices(store());
  ASSERT_THAT(devices, Succeeds());
  ASSERT_EQ(devices->size(), 3u);
  // Never authenticated and no activity row: kind "phone", last_seen null.
  EXPECT_EQ((*devices)[2], (nlohmann::json{{"created_at", "2026-01-01T00:00:00.000Z"},
                                           {"id", "old"},
                                           {"kind", "phone"},
                                           {"last_seen", nullptr},
                                           {"name", "Phone old"},
                                           {"revoked", false},
                                           {"spaces", {"personal"}}}));
  // An activity row without a visit keeps its kind and a null last_seen.
  EXPECT_EQ((*devices)[0]["id"], "tablet");
  EXPECT_EQ((*devices)[0]["kind"], "tablet");
  EXPECT_EQ((*devices)[0]["last_seen"], nullptr);
  EXPECT_EQ((*devices)[0]["spaces"], (nlohmann::json{"personal", "work"}));
  EXPECT_EQ((*devices)[1]["id"], "mid");
  EXPECT_TRUE((*devices)[1]["last_seen"].is_string());
}

TEST_F(DeviceRowsTest, UnreadableSpacesTextIsInvalidData) {
  // The closing bracket is missing: the token still matches, but the list of spaces cannot be
  // parsed.
  pair("d1", "token-one", "[\"personal\"");
  EXPECT_THAT(authenticate_device_locked(store(), "token-one"), FailsWith("invalid_data"));
  // One unreadable row fails the whole list; it is not skipped.
  EXPECT_THAT(list_devices(store()), FailsWith("invalid_data"));
}

}  // namespace
}  // namespace tesmora::workspace
