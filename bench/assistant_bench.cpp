// The assistant's two hot reads, each against a baseline in the same run:
//   - parse_response_events on a 2,000,000-byte event stream of small text
//     deltas, against splitting the same text into lines and parsing each
//     data payload with nlohmann::json (the least any parser must do);
//   - read_assistant_space + read_recent_turns of a space whose 2,000 turns
//     are the oldest of 200,000 turns in 100 spaces, against the same reads
//     on a database holding only that space's 2,000 turns;
//   - "assistant/state" through workspace_dispatch on a workspace whose
//     assistant has 20 accounts and 50 saved connections cached and whose
//     space holds 40 turns, against read_assistant_space alone on the same
//     workspace (the state should cost at most twice that read).
// Databases are built once per process (not timed) below the system's
// temporary folder and removed at exit.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/time_text.hpp"
#include "platform/random.hpp"
#include "sqlite/statement.hpp"
#include "workspace/assistant/assistant.hpp"
#include "workspace/assistant/assistant_store.hpp"
#include "workspace/assistant/extensions/connection.hpp"
#include "workspace/assistant/response_events.hpp"
#include "workspace/dispatcher.hpp"
#include "workspace/store/store.hpp"
#include "workspace/workspace.hpp"

namespace {

namespace fs = std::filesystem;
namespace assistant = tesmora::workspace::assistant;

// Exact length of the stream event_stream() builds, in bytes. The builder stops adding events 200
// bytes short of it and pads the rest, so both parsing benchmarks report throughput over the same
// known size.
constexpr std::size_t kStreamBytes = 2'000'000;
constexpr int kSpaceTurns = 2'000;
constexpr int kSpaces = 100;

// Builds the stream on the first call and hands out the same string afterwards. Both parsing
// benchmarks call it before their loops, so the building is not timed, and string_views into it
// stay valid until exit.
const std::string& event_stream() {
  static const std::string stream = [] {
    std::string text;
    // An event takes at most 148 bytes and the closing one below takes 51, so the margin of 200
    // covers both. In the worst case the loop is entered at 1,999,799 bytes, and 1,999,799 + 148 +
    // 51 = 1,999,998 still leaves room for one space and the newline. A longer event text needs a
    // larger margin, or the unsigned padding length below would wrap.
    for (unsigned i = 0; text.size() < kStreamBytes - 200; ++i) {
      text += "event: response.output_text.delta\n";
      text += R"(data: {"type":"response.output_text.delta","item_id":"msg_1","output_index":0,)"
              R"("content_index":0,"delta":"w)" +
              std::to_string(i % 1000) + " \"}\n\n";
    }
    const std::string done = "data: {\"type\":\"response.completed\",\"response\":{}}\n\n";
    text += done;
    // Fills up to one byte short of the target. The spaces form a last line of their own, which
    // does not start with "data:", so the baseline steps over it.
    text.append(kStreamBytes - text.size() - 1, ' ');
    // The stream has to end in a newline: the baseline's line search relies on finding one after
    // every start position.
    text += '\n';
    return text;
  }();
  return stream;
}

void BM_ParseResponseEvents(benchmark::State& state) {
  const std::string& stream = event_stream();
  for (auto _ : state) {
    auto answer = assistant::parse_response_events(stream);
    // Reports the run as failed, so that the time of a parse without an answer is not taken for a
    // result.
    if (!answer) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(answer);
  }
  // Iterations times stream length gives bytes per second, the figure to compare with the
  // baseline, which counts the same way.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_ParseResponseEvents)->Unit(benchmark::kMillisecond);

void BM_BaselineLinesAndJson(benchmark::State& state) {
  const std::string_view stream = event_stream();
  for (auto _ : state) {
    std::size_t payloads = 0;
    std::size_t start = 0;
    // Each pass takes one line and moves start just past its newline. The final newline of the
    // stream means find never returns npos here; npos + 1 would be 0 and start the walk over
    // without end.
    while (start < stream.size()) {
      const std::size_t end = stream.find('\n', start);
      const std::string_view line = stream.substr(start, end - start);
      start = end + 1;
      if (!line.starts_with("data:")) continue;
      // Dropping the five characters of "data:" leaves a leading space, which JSON allows as
      // whitespace. With exceptions switched off, invalid text comes back as a discarded value,
      // which the count below leaves out.
      auto value = nlohmann::json::parse(line.substr(5), nullptr, false);
      payloads += value.is_discarded() ? 0 : 1;
    }
    benchmark::DoNotOptimize(payloads);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_BaselineLinesAndJson)->Unit(benchmark::kMillisecond);

// A workspace whose space "bench" holds the first 2,000 turns; with
// `others` it is followed by 99 more spaces of 2,000 turns each.
class TurnDatabase {
 public:
  // Fills the database in one go while holding the store's lock: first all spaces, then the turns
  // space by space. Any failed step throws, so a benchmark never runs on a partly filled database.
  explicit TurnDatabase(bool others) {
    // Twelve characters of a random id keep the folders apart when both databases of this process,
    // or several runs, exist at the same time.
    folder_ = fs::temp_directory_path() / ("tesmora-bench-assistant-" + tesmora::random_id().value().substr(0, 12));
    workspace_ = tesmora::workspace::Workspace::open(folder_ / "ws").value();
    auto lock = workspace_->store().lock().value();
    auto& db = lock.connection();
    const int spaces = others ? kSpaces : 1;
    // One transaction around all inserts. Without it SQLite would commit each of the up to 200,000
    // turns separately, which makes the set-up far slower.
    if (!db.execute("BEGIN")) throw std::runtime_error("begin");
    for (int s = 0; s < spaces; ++s) {
      // The id is bound once and fills both columns, as ?1 stands in both places.
      auto space = db.prepare("INSERT INTO spaces VALUES(?1,?1)");
      if (!space || !space->bind_all(space_id(s)) || !space->run()) throw std::runtime_error("space");
    }
    auto insert = db.prepare("INSERT INTO assistant_turns VALUES(?1,?2,?3,?4,?5,?6,?7,?8)");
    if (!insert) throw std::runtime_error("prepare");
    const std::string hash(64, 'a');
    // Space 0, "bench", is written first, so its rows lie before the 198,000 of the other spaces.
    // All turns share one timestamp, which leaves insertion order as what makes them the oldest.
    for (int s = 0; s < spaces; ++s) {
      for (int t = 0; t < kSpaceTurns; ++t) {
        const std::string id = "request-" + std::to_string(s) + "-" + std::to_string(t);
        const std::string user = "Quale fattura scade questa settimana? " + std::to_string(t);
        const std::string answer = "La fattura 2026/" + std::to_string(t) + " scade venerdì; le altre sono saldate.";
        // The statement is prepared once and reused. SQLite refuses new bindings on a statement
        // that has been stepped and not reset, hence the reset after each row.
        if (!insert->bind_all(id, space_id(s), hash, user, answer, "ollama", "llama3.2:3b",
                              "2026-12-16T10:00:00.000Z") ||
            !insert->run() || !insert->reset())
          throw std::runtime_error("insert");
      }
    }
    if (!db.execute("COMMIT")) throw std::runtime_error("commit");
  }
  // Lets go of the workspace before deleting its folder, so that this object no longer holds the
  // database while its files go. The error_code overload keeps a failed removal from throwing out
  // of the destructor.
  ~TurnDatabase() {
    workspace_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  tesmora::workspace::WorkspaceStore& store() const { return workspace_->store(); }
  // Gives "bench" for 0 and, for example, "space-7" for 7. The benchmarks read "bench", so space 0
  // has to keep that name.
  static std::string space_id(int s) { return s == 0 ? "bench" : "space-" + std::to_string(s); }

 private:
  fs::path folder_;
  std::shared_ptr<tesmora::workspace::Workspace> workspace_;
};

// The loop shared by the two turn benchmarks, so that they differ in nothing but the database. Of
// the 2,000 stored turns the first read must give 40 and the second 8; other counts mark the run
// as failed, since a read of another size would not be comparable.
void read_space(benchmark::State& state, const TurnDatabase& db) {
  for (auto _ : state) {
    auto space = assistant::read_assistant_space(db.store(), "bench");
    auto recent = assistant::read_recent_turns(db.store(), "bench");
    if (!space || !recent || space->turns.get().size() != 40 || recent->size() != 8) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(space);
    benchmark::DoNotOptimize(recent);
  }
}

void BM_ReadOldestSpaceAmongMany(benchmark::State& state) {
  // Static because the library may call this function several times while it settles the iteration
  // count. The 200,000 turns are then inserted once, before the timed loop.
  static const TurnDatabase db(/*others=*/true);
  read_space(state, db);
}
BENCHMARK(BM_ReadOldestSpaceAmongMany)->Unit(benchmark::kMicrosecond);

void BM_ReadSpaceAlone(benchmark::State& state) {
  static const TurnDatabase db(/*others=*/false);
  read_space(state, db);
}
BENCHMARK(BM_ReadSpaceAlone)->Unit(benchmark::kMicrosecond);

// A workspace whose space "bench" holds 40 turns and whose assistant holds
// 20 ChatGPT accounts and 50 saved connections. The record goes straight
// into the assistant's cache: with no vault file the first read answers the
// empty record without the credential store, so the bench needs no keyring.
class StateWorkspace {
 public:
  // Works in two steps: the space and its turns go into the database under the store's lock, then
  // the credential record is built in memory and put in place through the assistant.
  StateWorkspace() {
    folder_ = fs::temp_directory_path() / ("tesmora-bench-state-" + tesmora::random_id().value().substr(0, 12));
    workspace_ = tesmora::workspace::Workspace::open(folder_ / "ws").value();
    {
      // The enclosing block ends the lock's life here, so it is no longer held when the
      // credentials are read below.
      auto lock = workspace_->store().lock().value();
      auto& db = lock.connection();
      auto space = db.prepare("INSERT INTO spaces VALUES('bench','bench')");
      if (!space || !space->run()) throw std::runtime_error("space");
      auto insert = db.prepare("INSERT INTO assistant_turns VALUES(?1,'bench',?2,?3,?4,'ollama','llama3.2:3b',?5)");
      if (!insert) throw std::runtime_error("prepare");
      // The 40 turns match the count that both state benchmarks check; change them together.
      for (int t = 0; t < 40; ++t) {
        if (!insert->bind_all("request-" + std::to_string(t), std::string(64, 'a'),
                              "Quale fattura scade questa settimana? " + std::to_string(t),
                              "La fattura 2026/" + std::to_string(t) + " scade venerdì.", "2026-12-16T10:00:00.000Z") ||
            !insert->run() || !insert->reset())
          throw std::runtime_error("insert");
      }
    }
    assistant::AssistantCredentials record;
    for (int a = 0; a < 20; ++a) {
      const std::string id = "app_dyn_Account-" + std::to_string(a);
      // Filler tokens of 900, 60 and 1,200 characters, together 43,200 characters over the 20
      // accounts. The expiry lies one hour after the set-up.
      record.accounts.push_back({.client_id = id,
                                 .subject = "user-" + std::to_string(a),
                                 .email = "user" + std::to_string(a) + "@example.com",
                                 .access_token = tesmora::SecretString(std::string(900, 'a')),
                                 .refresh_token = tesmora::SecretString(std::string(60, 'r')),
                                 .id_token = tesmora::SecretString(std::string(1200, 'i')),
                                 .expires_at = tesmora::unix_now() + 3600,
                                 .scopes = "openid profile email offline_access chatgpt.tokens.use.direct"});
    }
    // Has to be one of the ids made in the loop above, here the one for a = 7.
    record.selected = "app_dyn_Account-7";
    const char* services[] = {"plane", "umami", "superset", "fastmail", "twenty"};
    for (int c = 0; c < 50; ++c) {
      // The first five connections belong to "bench", one for each service, because c % 5 runs
      // through all five names. Later ones get a space each: c = 7 gives the key
      // "space-7:superset". All 50 keys differ, which matters because emplace would silently drop
      // a repeated one.
      const std::string space = c < 5 ? "bench" : "space-" + std::to_string(c);
      const std::string service = services[c % 5];
      record.connections.emplace(space + ":" + service,
                                 assistant::extensions::write_extension_connection(
                                     {.auth = "token",
                                      .base_url = "https://" + service + ".example.org/",
                                      .token = tesmora::SecretString(std::string(40, 't')),
                                      .verified_at = "2026-01-31T09:05:07.123Z"}));
    }
    auto held = assistant::read_assistant_credentials(*workspace_->assistant()).value();
    // The record is moved from here, so it must be complete by now.
    held.replace(std::move(record));
  }
  ~StateWorkspace() {
    workspace_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  const std::shared_ptr<tesmora::workspace::Workspace>& workspace() const { return workspace_; }

 private:
  fs::path folder_;
  std::shared_ptr<tesmora::workspace::Workspace> workspace_;
};

// One workspace for both state benchmarks, built at the first call and removed at exit, so that
// their times refer to the same data.
const StateWorkspace& state_workspace() {
  static const StateWorkspace ws;
  return ws;
}

void BM_AssistantStateThroughDispatcher(benchmark::State& state) {
  const auto& ws = state_workspace().workspace();
  for (auto _ : state) {
    auto reply = tesmora::workspace::workspace_dispatch(ws, "assistant/state?space=bench", std::nullopt);
    // Indexing the reply is reached only if there is one. The counts show that both the turns and
    // the cached accounts made it into the state.
    if (!reply || (*reply)["turns"].size() != 40 || (*reply)["chatgpt"]["accounts"].size() != 20) {
      state.SkipWithError("state failed");
    }
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_AssistantStateThroughDispatcher)->Unit(benchmark::kMicrosecond);

void BM_ReadAssistantSpaceOfTheStateWorkspace(benchmark::State& state) {
  const auto& ws = state_workspace().workspace();
  for (auto _ : state) {
    auto space = assistant::read_assistant_space(ws->store(), "bench");
    if (!space || space->turns.get().size() != 40) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(space);
  }
}
BENCHMARK(BM_ReadAssistantSpaceOfTheStateWorkspace)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
