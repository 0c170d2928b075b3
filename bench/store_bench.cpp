// Workspace store timings: opening a workspace of 10,000 and 50,000 notes
// (schema step plus the Markdown file of every note, first open and reopen),
// a full-text search over 50,000 notes, and one save of an existing note. The workspaces are built
// once per size in a temporary folder, straight through SQL in one
// transaction, and removed at exit.
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "core/time_text.hpp"
#include "json/compact_writer.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"
#include "sqlite/database.hpp"
#include "sqlite/statement.hpp"
#include "sqlite/transaction.hpp"
#include "workspace/dispatcher.hpp"
#include "workspace/notes/note_input.hpp"
#include "workspace/notes/note_search.hpp"
#include "workspace/notes/notes.hpp"
#include "workspace/store/store.hpp"
#include "workspace/workspace.hpp"

namespace {

using tesmora::workspace::WorkspaceStore;

const std::vector<std::string>& vocabulary() {
  static const std::vector<std::string> words = [] {
    const char* stems[] = {"fattura", "preventivo", "cliente", "fornitore", "magazzino", "ordine", "pagamento",
                           "scadenza", "contratto", "riunione", "progetto", "budget", "bilancio", "consegna",
                           "spedizione", "listino", "sconto", "reso", "garanzia", "assistenza"};
    std::vector<std::string> out;
    for (const char* stem : stems) {
      for (int i = 0; i < 25; ++i) out.push_back(std::string(stem) + std::to_string(i));
    }
    return out;  // 500 words
  }();
  return words;
}

class Workspaces {
 public:
  ~Workspaces() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // A closed workspace folder holding `count` notes, built on first use.
  const std::filesystem::path& folder(int count) {
    auto it = folders_.find(count);
    if (it != folders_.end()) return it->second;
    const auto folder = root_ / ("ws-" + std::to_string(count));
    build(folder, count);
    return folders_.emplace(count, folder).first->second;
  }

 private:
  static void build(const std::filesystem::path& folder, int count) {
    auto store = tesmora::workspace::open_workspace_store(folder, std::nullopt);
    if (!store) throw std::runtime_error("open failed");
    auto lock = (*store)->lock();
    auto& db = lock->connection();
    auto tx = tesmora::sqlite::Transaction::begin(db, tesmora::sqlite::Transaction::Mode::immediate);
    auto insert = db.prepare("INSERT INTO notes VALUES(?,?,?,?,?,1,?,0)");
    if (!tx || !insert) throw std::runtime_error("prepare failed");
    std::mt19937 random(20261216);
    const auto& words = vocabulary();
    std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
    for (int i = 0; i < count; ++i) {
      std::string body;
      for (int w = 0; w < 60; ++w) body += words[pick(random)] + (w % 12 == 11 ? "\n" : " ");
      const auto id = tesmora::random_id().value();
      const std::string title = "Nota " + std::to_string(i) + " " + words[pick(random)];
      const std::string updated =
          tesmora::format_rfc3339(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000 + i)));
      if (!insert->reset() || !insert->bind_all(id, "personal", title, body, words[pick(random)], updated) ||
          !insert->run()) {
        throw std::runtime_error("insert failed");
      }
    }
    if (!tx->commit()) throw std::runtime_error("commit failed");
  }

  std::filesystem::path root_ =
      std::filesystem::temp_directory_path() / ("tesmora-store-bench-" + tesmora::random_id().value().substr(0, 12));
  std::map<int, std::filesystem::path> folders_;
};

Workspaces& workspaces() {
  static Workspaces instance;
  return instance;
}

// The first open of a workspace whose note files do not exist yet (after a
// migration, or on a new machine): every note file is written and synced.
void BM_FirstOpen(benchmark::State& state) {
  const auto& folder = workspaces().folder(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(folder / "notes");
    state.ResumeTiming();
    auto store = tesmora::workspace::open_workspace_store(folder, std::nullopt);
    if (!store) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(store);
  }
}
BENCHMARK(BM_FirstOpen)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The least any durable rewrite of those files costs: the notes read from
// the database, the same files written in place, one syncfs at the end.
// BM_FirstOpen is measured against this in the same run (target: 2x).
void BM_FirstOpenBaseline(benchmark::State& state) {
  const auto& folder = workspaces().folder(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(folder / "notes");
    std::filesystem::create_directories(folder / "notes");
    state.ResumeTiming();
    auto db = tesmora::sqlite::Database::open(folder / "workspace.sqlite3", tesmora::sqlite::OpenMode::read_only);
    if (!db) {
      state.SkipWithError("open failed");
      break;
    }
    auto stmt = db->prepare("SELECT id, title, body FROM notes");
    if (!stmt) {
      state.SkipWithError("prepare failed");
      break;
    }
    while (stmt->step().value_or(false)) {
      const std::string content = "# " + stmt->text(1).value() + "\n\n" + stmt->text(2).value();
      tesmora::platform::UniqueFd fd = tesmora::platform::open_for_truncating_write(
          folder / "notes" / (stmt->text(0).value() + ".md"));
      if (!fd.valid() || !tesmora::platform::write_all(fd.get(), content)) state.SkipWithError("write failed");
    }
    if (!tesmora::platform::sync_file_system(folder / "notes")) state.SkipWithError("syncfs failed");
  }
}
BENCHMARK(BM_FirstOpenBaseline)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->Iterations(1);

// A plain read of the notes table, the floor of a reopen (target: 3x).
void BM_ReopenBaseline(benchmark::State& state) {
  const auto& folder = workspaces().folder(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto db = tesmora::sqlite::Database::open(folder / "workspace.sqlite3", tesmora::sqlite::OpenMode::read_only);
    if (!db) {
      state.SkipWithError("open failed");
      break;
    }
    auto stmt = db->prepare("SELECT id, space_id, title, body, label, revision, updated_at, archived FROM notes");
    std::size_t bytes = 0;
    while (stmt && stmt->step().value_or(false)) bytes += stmt->text(3).value().size();
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_ReopenBaseline)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->Iterations(5);

// A later open (a restart): the note files already hold their notes, and
// the open before found them so. The first open below writes the files, the
// second reads them all and records them.
void BM_Reopen(benchmark::State& state) {
  const auto& folder = workspaces().folder(static_cast<int>(state.range(0)));
  for (int i = 0; i < 2; ++i) {
    if (!tesmora::workspace::open_workspace_store(folder, std::nullopt)) {
      state.SkipWithError("open failed");
      return;
    }
  }
  for (auto _ : state) {
    auto store = tesmora::workspace::open_workspace_store(folder, std::nullopt);
    if (!store) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(store);
  }
}
BENCHMARK(BM_Reopen)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Search(benchmark::State& state, const char* query) {
  auto store = tesmora::workspace::open_workspace_store(workspaces().folder(50'000), std::nullopt);
  if (!store) {
    state.SkipWithError("open failed");
    return;
  }
  std::size_t found = 0;
  for (auto _ : state) {
    auto notes = tesmora::workspace::list_notes(**store, std::nullopt, query, false);
    if (!notes) state.SkipWithError("search failed");
    found = notes->size();
  }
  state.counters["found"] = static_cast<double>(found);
}
// One word of 500 and a prefix: about 11% of the notes, ranked and read back.
BENCHMARK_CAPTURE(BM_Search, one_word, "fattura7")->Unit(benchmark::kMillisecond);
// Two words that rarely meet in one note.
BENCHMARK_CAPTURE(BM_Search, two_words, "garanzia3 listino12 sconto")->Unit(benchmark::kMillisecond);
// A prefix of two letters that starts every twentieth word.
BENCHMARK_CAPTURE(BM_Search, short_prefix, "fa")->Unit(benchmark::kMillisecond);

// A search whose words match nearly every note of 20,000 ("fa" starts one
// word in twenty, and a note holds 60), asked as the review server asks it:
// the workspace dispatcher's request path answering the HTTP body's text
// (workspace_dispatch_text). BM_SearchQueryBaseline is the floor (target: 2x).
constexpr int kWideSearchNotes = 20'000;
constexpr const char* kWideSearch = "fa";

void BM_SearchRequest(benchmark::State& state) {
  auto ws = tesmora::workspace::Workspace::open(workspaces().folder(kWideSearchNotes));
  if (!ws) {
    state.SkipWithError("open failed");
    return;
  }
  const std::string path = std::string("notes?space=all&q=") + kWideSearch;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto body = tesmora::workspace::workspace_dispatch_text(*ws, path, std::nullopt);
    if (!body) {
      state.SkipWithError("search failed");
      break;
    }
    bytes = body->size();
    benchmark::DoNotOptimize(body->data());
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SearchRequest)->Unit(benchmark::kMillisecond);

// The same FTS5 query with the same ordering on the same database file,
// every column read as the store reads it.
void BM_SearchQueryBaseline(benchmark::State& state) {
  auto db = tesmora::sqlite::Database::open(workspaces().folder(kWideSearchNotes) / "workspace.sqlite3",
                                            tesmora::sqlite::OpenMode::read_only);
  if (!db) {
    state.SkipWithError("open failed");
    return;
  }
  auto stmt = db->prepare(
      "SELECT n.id,n.space_id,n.title,n.body,n.label,n.revision,n.updated_at,n.archived "
      "FROM notes_fts JOIN notes n ON n.rowid=notes_fts.rowid "
      "WHERE notes_fts MATCH ?1 AND n.archived=0 "
      "ORDER BY bm25(notes_fts,5.0,1.0,2.0),n.updated_at DESC");
  if (!stmt) {
    state.SkipWithError("prepare failed");
    return;
  }
  const std::string expression = tesmora::workspace::build_match_expression(kWideSearch);
  std::size_t found = 0;
  for (auto _ : state) {
    if (!stmt->reset() || !stmt->bind_all(expression)) {
      state.SkipWithError("bind failed");
      break;
    }
    found = 0;
    std::size_t bytes = 0;
    while (stmt->step().value_or(false)) {
      for (int column : {0, 1, 2, 3, 4, 6}) bytes += stmt->text(column).value().size();
      bytes += static_cast<std::size_t>(stmt->integer(5).value() + stmt->integer(7).value());
      ++found;
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_SearchQueryBaseline)->Unit(benchmark::kMillisecond);

void BM_SaveNote(benchmark::State& state) {
  auto store = tesmora::workspace::open_workspace_store(workspaces().folder(50'000), std::nullopt);
  if (!store) {
    state.SkipWithError("open failed");
    return;
  }
  auto note = tesmora::workspace::save_note_request(**store, tesmora::workspace::NoteInput{.title = "Bench"});
  if (!note) {
    state.SkipWithError("first save failed");
    return;
  }
  std::int64_t revision = note->revision;
  for (auto _ : state) {
    auto saved = tesmora::workspace::save_note_request(
        **store, tesmora::workspace::NoteInput{.id = note->id,
                                               .revision = revision,
                                               .title = "Bench",
                                               .body = "fattura7 preventivo3 revisione " + std::to_string(revision)});
    if (!saved) {
      state.SkipWithError("save failed");
      break;
    }
    revision = saved->revision;
  }
}
BENCHMARK(BM_SaveNote)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
