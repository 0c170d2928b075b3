/*
 * Pins down what follows a failed transfer step: how long to wait, which status comes next, and
 * when a transfer is due or still counts as pending. The tests are mostly tables over plain
 * Transfer values, with no store, connection or clock. record_transfer_error takes the status
 * before the step, the direction and the error code, and its retry time comes from
 * retry_delay_seconds. is_transfer_due and has_pending_transfers then read the fields it sets.
 */
#include "tavrimeno/sync_lifecycle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tavrimeno/sync_errors.hpp"
#include "tavrimeno/sync_fixtures.hpp"

namespace tesmora::tavrimeno {
namespace {

// A fixed time passed to each call, so that retry times can be compared exactly.
constexpr std::uint64_t kNow = 1'800'000'000;

ConnectError error_of(std::string_view code) {
  // Only the code decides; the message becomes the detail.
  return ConnectError{code, "The step failed."};
}

TEST(TransferLifecycle, RetryDelays) {
  // The delay is 30 seconds doubled once per attempt: 6 attempts give 30 * 64 = 1920. Seven would
  // give 3840 and are held at 3600. The last two rows make sure that a huge count reaches the cap
  // instead of overflowing.
  const std::pair<std::uint32_t, std::uint64_t> cases[] = {{0, 30},   {1, 60},    {2, 120},  {3, 240},
                                                           {4, 480},  {5, 960},   {6, 1920}, {7, 3600},
                                                           {8, 3600}, {1000, 3600}, {UINT32_MAX, 3600}};
  for (const auto& [attempts, delay] : cases) {
    SCOPED_TRACE(attempts);
    EXPECT_EQ(retry_delay_seconds(attempts), delay);
  }
}

TEST(TransferLifecycle, FailedStepTable) {
  struct Case {
    const char* previous;
    const char* direction;
    const char* code;
    std::uint32_t attempts;
    const char* status;
  };
  // The same code can end differently by direction: server_error on a first attempt is retried for
  // an export but leaves an import's outcome unknown. For imports rate_limited and sync_storage
  // are still retried, and the limit of five attempts applies to rate_limited as well.
  const Case cases[] = {
      // Exports: transient errors retried below five attempts.
      {"transferring", "export", "server_error", 1, "retry"},
      {"transferring", "export", "sync_storage", 4, "retry"},
      {"transferring", "export", "server_error", 5, "needs_attention"},
      {"transferring", "export", "forbidden", 1, "needs_attention"},
      {"transferring", "export", "invalid_response", 1, "needs_attention"},
      // Uploads: whatever may have reached the server is never sent again.
      {"transferring", "import", "timeout", 1, "outcome_unknown"},
      {"transferring", "import", "network", 9, "outcome_unknown"},
      {"transferring", "import", "server_error", 1, "outcome_unknown"},
      {"transferring", "import", "invalid_response", 1, "outcome_unknown"},
      {"transferring", "import", "rate_limited", 4, "retry"},
      {"transferring", "import", "rate_limited", 5, "needs_attention"},
      {"transferring", "import", "sync_storage", 1, "retry"},
      {"transferring", "import", "sync_source_invalid", 1, "needs_attention"},
      {"transferring", "import", "sync_file_changed", 1, "needs_attention"},
      {"transferring", "import", "not_signed_in", 1, "needs_attention"},
      {"transferring", "import", "unauthorized", 1, "needs_attention"},
      // Polls: transient errors wait on without limit, others stop.
      {"waiting_for_server", "import", "timeout", 1, "waiting_for_server"},
      {"waiting_for_server", "import", "rate_limited", 50, "waiting_for_server"},
      {"waiting_for_server", "import", "unauthorized", 1, "needs_attention"},
      {"waiting_for_server", "import", "forbidden", 1, "needs_attention"},
      {"waiting_for_server", "import", "invalid_response", 1, "needs_attention"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.previous) + " " + c.direction + " " + c.code + " " + std::to_string(c.attempts));
    Transfer t = testing::sample_transfer("t");
    // The same in every row, including the polls, so it is the previous status passed as an
    // argument that decides, not the one in the transfer.
    t.status = "transferring";
    t.direction = c.direction;
    t.attempts = c.attempts;
    t.updated_at = 5;
    // Copied before the call. Comparing whole transfers then also shows that attempts, updated_at
    // and the other fields are left alone.
    Transfer expected = t;
    record_transfer_error(t, c.previous, c.direction, error_of(c.code), kNow);
    expected.status = c.status;
    expected.detail = "The step failed.";
    // Set whatever the new status is, even for needs_attention: with 5 attempts it is kNow + 960.
    expected.next_retry_at = kNow + retry_delay_seconds(c.attempts);
    EXPECT_EQ(transfer_to_value(t), transfer_to_value(expected));
  }
}

TEST(TransferLifecycle, DueAndPending) {
  Workflow workflow;
  workflow.id = "w1";
  workflow.revision = 3;
  struct Case {
    const char* why;
    const char* status;
    const char* workflow_id;
    std::uint32_t revision;
    std::uint64_t next_retry_at;
    const char* direction;
    bool due;
    bool pending;
  };
  // Due needs a status of queued, retry or waiting_for_server, a retry time that has come (kNow
  // itself counts) and the workflow's current revision. Pending ignores time and revision, so a
  // queued transfer of revision 2 is pending but not due for revision 3. Workflow ids are compared
  // with case.
  const Case cases[] = {
      {"queued now", "queued", "w1", 3, 0, "import", true, true},
      {"retry this second", "retry", "w1", 3, kNow, "export", true, true},
      {"retry next second", "retry", "w1", 3, kNow + 1, "export", false, true},
      {"waiting", "waiting_for_server", "w1", 3, kNow - 10, "import", true, true},
      {"older revision", "queued", "w1", 2, 0, "import", false, true},
      {"transferring", "transferring", "w1", 3, 0, "import", false, true},
      {"outcome unknown", "outcome_unknown", "w1", 3, 0, "import", false, true},
      {"needs attention", "needs_attention", "w1", 3, 0, "import", false, false},
      {"workflow-level record", "needs_attention", "w1", 3, 0, "workflow", false, false},
      {"imported", "imported", "w1", 3, 0, "import", false, false},
      {"saved", "saved_locally", "w1", 3, 0, "export", false, false},
      {"another workflow", "queued", "w2", 3, 0, "import", false, false},
      {"id differs in case", "queued", "W1", 3, 0, "import", false, false},
  };
  // A pending transfer of another workflow, which never counts for w1.
  Transfer other = testing::sample_transfer("other");
  other.workflow_id = "w9";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Transfer t = testing::sample_transfer("t");
    t.status = c.status;
    t.workflow_id = c.workflow_id;
    t.configuration_revision = c.revision;
    t.next_retry_at = c.next_retry_at;
    t.direction = c.direction;
    EXPECT_EQ(is_transfer_due(workflow, t, kNow), c.due);
    // The other workflow's transfer is in the list each time, so a check that ignored the id would
    // fail the rows that expect false.
    EXPECT_EQ(has_pending_transfers({other, t}, "w1"), c.pending);
  }
}

TEST(TransferLifecycle, RetriedTransferGetsOneMoreAttempt) {
  // needs_attention at 5 attempts, retried by the user: the next attempt is
  // the sixth and a transient failure sends it straight back.
  Transfer t = testing::sample_transfer("t");
  t.direction = "export";
  // Already past the limit of five, so even a transient error is not retried.
  t.attempts = 6;
  record_transfer_error(t, "transferring", "export", errors::server_error(), kNow);
  EXPECT_EQ(t.status, "needs_attention");
  EXPECT_EQ(t.detail, errors::server_error().message);
  // 30 * 2^6 = 1920 seconds, recorded although the transfer now waits for the user.
  EXPECT_EQ(t.next_retry_at, kNow + 1920);
}

}  // namespace
}  // namespace tesmora::tavrimeno
