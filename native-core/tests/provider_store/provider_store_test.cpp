/*
 * Exercises the store through its files: one state file, a receipt for each completed save, a
 * writer lock and a folder per interface module, all under a temporary folder. Tests write or
 * damage files behind the open store and call it again, which works because lookups read the state
 * from disk each time. A central distinction is between no state file, an empty installed map and
 * a state that cannot be read, since provider_installed answers true for the first and false for
 * the others. Saving follows a fixed order, state first and receipt second, and callers take the
 * writer lock before it. The lock tests use a child process as the other writer.
 */
#include "workspace/provider_store/provider_store.hpp"

#include <csignal>
#include <set>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "provider_store/store_checks.hpp"
#include "support/child_lock_holder.hpp"
#include "support/matchers.hpp"
#include "support/publisher_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "workspace/ui_modules/interface_module.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace::provider_store {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using tesmora::testing::ChildLockHolder;
using tesmora::testing::list_names;
using tesmora::testing::read_file;
using tesmora::testing::TempDir;
using tesmora::testing::write_file;
using tesmora::testing::write_vexo_store;
using ::testing::ElementsAre;

// Expected when the file is refused for its size or kind. Content that is opened but cannot be
// parsed gives invalid_data instead.
constexpr std::string_view kNeedsReview = "The local Vexo library needs review. Your rooms were kept.";

// The empty last_error stands at the very end because state_of_size pads inside it.
constexpr const char* kBaseState =
    R"({"registry":{"url":"https://store.example/latest.json","public_key":"k"},"last_error":""})";

// Three attempts with 2 ms pauses let the tests with a busy lock finish quickly.
constexpr platform::LockRetry kShortRetry{.attempts = 3, .pause = std::chrono::milliseconds(2)};

class ProviderStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Opening also leaves the provider-store folder in place, and later tests put links, a FIFO
    // and leftovers straight into it.
    auto store = open_provider_store(dir_.path(), {.lock_retry = kShortRetry});
    ASSERT_TRUE(store.has_value());
    store_ = *store;
  }
  fs::path state_file() const { return dir_ / "provider-store" / "state-2.json"; }
  std::vector<std::string> receipts() const {
    std::vector<std::string> names;
    // Filters by prefix alone, so a receipt temporary left behind by a save would be listed too
    // and upset the counts.
    for (const auto& name : list_names(dir_ / "provider-store"))
      if (name.starts_with("receipt-")) names.push_back(name);
    return names;
  }
  // A state of exactly `size` bytes with a registry and nothing installed.
  std::string state_of_size(std::size_t size) const {
    std::string text(kBaseState);
    // Two characters before the end is the closing quote of last_error, so the padding lands
    // inside that string and the JSON stays valid. The size must be at least that of kBaseState,
    // or the unsigned subtraction wraps around.
    text.insert(text.size() - 2, std::string(size - text.size(), 'e'));
    return text;
  }

  TempDir dir_;
  std::shared_ptr<ProviderStore> store_;
};

TEST_F(ProviderStoreTest, NoStateFileIsAnEmptyUninitialisedStore) {
  EXPECT_EQ(*load_provider_store_state(*store_), ProviderStoreState{});
  // Without a state file nothing has been decided about installed Vexos, so every id counts as
  // installed, even an empty one. The lookup of a definition still fails, as there is none to
  // return.
  EXPECT_TRUE(provider_installed(dir_.path(), "any-vexo"));
  EXPECT_TRUE(provider_installed(dir_.path(), ""));
  const auto list = list_installed_definitions(*store_);
  ASSERT_THAT(list, Succeeds());
  EXPECT_FALSE(list->has_value());
  EXPECT_THAT(find_installed_definition(*store_, "any-vexo"),
              FailsAs("app_not_installed", "Install this Vexo from the store to open its saved rooms."));
  EXPECT_FALSE(fs::exists(state_file())) << "a load writes nothing";
}

TEST_F(ProviderStoreTest, LookupsFollowTheInstalledMap) {
  write_vexo_store(dir_.path(), {});
  EXPECT_FALSE(provider_installed(dir_.path(), "notes-vexo"));
  auto list = list_installed_definitions(*store_);
  // There are two levels to check: the load succeeded, and the store has an installed map. An
  // empty list inside is a different answer from no list, which is what a missing state file
  // gives.
  ASSERT_TRUE(list.has_value() && list->has_value());
  EXPECT_TRUE((*list)->empty());

  write_vexo_store(dir_.path(), {"zeta-vexo", "alpha-vexo"});
  EXPECT_TRUE(provider_installed(dir_.path(), "alpha-vexo"));
  EXPECT_FALSE(provider_installed(dir_.path(), "Alpha-vexo"));
  EXPECT_FALSE(provider_installed(dir_.path(), "notes-vexo"));
  auto found = find_installed_definition(*store_, "zeta-vexo");
  ASSERT_THAT(found, Succeeds());
  EXPECT_EQ(found->id, "zeta-vexo");
  EXPECT_EQ(found->layers.size(), 1u);
  list = list_installed_definitions(*store_);
  ASSERT_TRUE(list.has_value() && list->has_value());
  ASSERT_EQ((*list)->size(), 2u);
  // The ids were written with zeta first, so the list comes back in ascending order, not in the
  // order of writing.
  EXPECT_EQ((**list)[0].id, "alpha-vexo");
  EXPECT_EQ((**list)[1].id, "zeta-vexo");
}

TEST_F(ProviderStoreTest, StateFileReadingRules) {
  struct Case {
    const char* name;
    std::string text;
    std::string code;  // empty: read
  };
  // Missing members take their defaults. Null is accepted for registry and catalog, which may be
  // absent, but not for installed or last_error. Unknown and repeated keys are refused, and white
  // space is the only thing allowed after the object. An empty file is a fault, not an empty
  // store.
  const std::vector<Case> cases = {
      {"empty object", "{}", ""},
      {"nulls", R"({"registry":null,"catalog":null})", ""},
      {"white space after", "{} \n", ""},
      {"a version key", R"({"version":2})", "invalid_data"},
      {"repeated key", R"({"last_error":"","last_error":""})", "invalid_data"},
      {"installed null", R"({"installed":null})", "invalid_data"},
      {"last_error null", R"({"last_error":null})", "invalid_data"},
      {"broken installed entry", R"({"installed":{"a":{"definition":{},"installed_at":"","auto_update":true}}})",
       "invalid_data"},
      {"text after", "{}{}", "invalid_data"},
      {"an array", "[]", "invalid_data"},
      {"empty file", "", "invalid_data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(state_file(), c.text);
    const auto state = load_provider_store_state(*store_);
    if (c.code.empty()) {
      ASSERT_THAT(state, Succeeds());
      EXPECT_EQ(*state, ProviderStoreState{});
    } else {
      EXPECT_THAT(state, FailsWith(c.code));
      // A state that cannot be read counts every Vexo as removed, while the
      // lookups report the fault itself.
      EXPECT_FALSE(provider_installed(dir_.path(), "notes-vexo"));
      EXPECT_THAT(find_installed_definition(*store_, "notes-vexo"), FailsWith(c.code));
      // A failed load must not repair or replace the file, or the evidence and the user's data
      // would be lost.
      EXPECT_EQ(read_file(state_file()), c.text);
    }
  }
}

TEST_F(ProviderStoreTest, StateFileIsBoundedBeforeItIsRead) {
  // Exactly at the limit the file is still read, and the length of last_error confirms that
  // nothing was cut off.
  write_file(state_file(), state_of_size(kMaxStoreStateBytes));
  auto state = load_provider_store_state(*store_);
  ASSERT_THAT(state, Succeeds());
  EXPECT_TRUE(state->registry.has_value());
  EXPECT_EQ(state->last_error.size(), kMaxStoreStateBytes - std::string_view(kBaseState).size());

  // This text is valid JSON as well, so the one extra byte is the whole reason for the refusal.
  const std::string over = state_of_size(kMaxStoreStateBytes + 1);
  write_file(state_file(), over);
  EXPECT_THAT(load_provider_store_state(*store_), FailsAs("provider_store", kNeedsReview));
  EXPECT_FALSE(provider_installed(dir_.path(), "notes-vexo"));
  EXPECT_EQ(read_file(state_file()), over);
}

TEST_F(ProviderStoreTest, LinksAndOddFilesAreRefused) {
  // The target holds a state that would load without error, so the refusal is about the link
  // itself.
  write_file(dir_ / "elsewhere.json", "{}");
  fs::create_symlink(dir_ / "elsewhere.json", state_file());
  EXPECT_THAT(load_provider_store_state(*store_), FailsAs("provider_store", kNeedsReview));
  fs::remove(state_file());

  // A FIFO is never waited for, a folder is not a state.
  ASSERT_EQ(::mkfifo(state_file().c_str(), 0600), 0);
  EXPECT_THAT(load_provider_store_state(*store_), FailsAs("provider_store", kNeedsReview));
  fs::remove(state_file());
  fs::create_directory(state_file());
  EXPECT_THAT(load_provider_store_state(*store_), FailsAs("provider_store", kNeedsReview));
  fs::remove(state_file());

  // The link points to a file that does not exist. Creating the lock through it would make
  // elsewhere.lock outside the store folder, which the check below rules out.
  fs::create_symlink(dir_ / "elsewhere.lock", dir_ / "provider-store" / "writer.lock");
  EXPECT_THAT(lock_provider_store_writer(*store_), FailsAs("provider_store", "The library lock needs review."));
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere.lock"));

  TempDir other;
  fs::create_directory(other / "real");
  // The link leads to a proper folder, so what is refused is reaching the store through a link.
  fs::create_symlink(other / "real", other / "provider-store");
  EXPECT_THAT(open_provider_store(other.path()),
              FailsAs("provider_store", "The Vexo library needs a private local folder."));
  // The workspace does not open over it either.
  EXPECT_THAT(Workspace::open(other.path()),
              FailsAs("provider_store", "The Vexo library needs a private local folder."));
}

TEST_F(ProviderStoreTest, StateThatCannotBeLookedAtIsNotTakenForEmpty) {
  // provider-store replaced by a file: looking at state-2.json fails with
  // ENOTDIR, which must not read as "no state" (a writer would then save an
  // empty store over the registry and every installed Vexo).
  TempDir other;
  write_file(other / "provider-store", "not a folder");
  EXPECT_THAT(load_provider_store_state(other.path()), FailsWith("io_error"));
  // False is the telling answer: had the failure been taken for a missing state, every id would
  // count as installed.
  EXPECT_FALSE(provider_installed(other.path(), "notes-vexo"));
}

TEST_F(ProviderStoreTest, SaveWritesTheStateThenOneReceipt) {
  ProviderStoreState state;
  state.registry = Registry{"https://store.example/latest.json", "key"};
  state.installed["b-vexo"] = Installed{*Definition::deserialize(std::string_view(tesmora::testing::vexo_definition("b-vexo").dump())),
                                        "2026-01-02T03:04:05.678Z", true};
  // Copies the entry and then corrects the id inside it, so the map key and the definition agree.
  state.installed["a-vexo"] = state.installed["b-vexo"];
  state.installed["a-vexo"].definition.id = "a-vexo";
  {
    // Held across both saves, which shows that saving works while the caller has the lock; it is
    // let go at the end of the block.
    auto held = lock_provider_store_writer(*store_);
    ASSERT_THAT(held, Succeeds());
    ASSERT_THAT(save_provider_store_state(*store_, state, kReceiptInstalled, "a-vexo"), Succeeds());
    ASSERT_THAT(save_provider_store_state(*store_, ProviderStoreState{state.registry, {}, {}, "down"},
                                          kReceiptCatalogueUnavailable, ""),
                Succeeds());
  }
  // The second save replaced the whole file, so the installed entries of the first are gone. An
  // absent catalogue is written as null, not left out.
  const std::string text = read_file(state_file());
  EXPECT_EQ(text, R"({"registry":{"url":"https://store.example/latest.json","public_key":"key"},"catalog":null,)"
                  R"("installed":{},"last_error":"down"})");
  const auto names = receipts();
  ASSERT_EQ(names.size(), 2u);
  // The receipts are told apart by their action, because file names say nothing here about which
  // save came first.
  std::set<std::string> bodies;
  for (const auto& name : names) {
    EXPECT_EQ(name.size(), std::string("receipt-.json").size() + 64);
    bodies.insert(read_file(dir_ / "provider-store" / name));
  }
  for (const auto& body : bodies) {
    const auto value = nlohmann::ordered_json::parse(body);
    std::vector<std::string> keys;
    for (const auto& [key, unused] : value.items()) keys.push_back(key);
    EXPECT_THAT(keys, ElementsAre("action", "at", "provider"));
    // A UTC time with milliseconds has 24 characters, as in 2026-01-02T03:04:05.678Z.
    EXPECT_EQ(value["at"].get<std::string>().size(), 24u);
    if (value["action"] == "installed") {
      EXPECT_EQ(value["provider"], "a-vexo");
    } else {
      EXPECT_EQ(value["action"], "catalogue_unavailable");
      EXPECT_EQ(value["provider"], "") << "a store-wide receipt names no provider";
    }
  }
  // Installed keys are written in ascending order and read back equal.
  ASSERT_THAT(save_provider_store_state(*store_, state, kReceiptInstalled, "b-vexo"), Succeeds());
  const std::string saved = read_file(state_file());
  EXPECT_LT(saved.find("\"a-vexo\":"), saved.find("\"b-vexo\":"));
  EXPECT_EQ(*load_provider_store_state(*store_), state);
}

TEST_F(ProviderStoreTest, AFailedReceiptIsReportedWithTheNewStateInForce) {
  ProviderStoreState state;
  state.last_error = "new";
  // The receipt names a provider far longer than the state, and the child
  // may not write files past 4 KiB: the state goes in, the receipt cannot.
  const std::string long_provider(8192, 'p');
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The limit is set in a child so that it does not stay in force for the test process. The child
  // leaves through _exit, because returning would run the rest of the test program a second time.
  if (pid == 0) {
    // Passing the file size limit raises SIGXFSZ, which ends the process by default. Ignored, it
    // lets the write fail with an error that the save can report.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    const auto saved = save_provider_store_state(*store_, state, kReceiptInstalled, long_provider);
    ::_exit(saved.has_value() ? 1 : (saved.error().code == "io_error" ? 0 : 2));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the save succeeded, 2: another error";
  // An error from the save does not mean that nothing changed: the new state is already in the
  // file, so a caller must not assume the old one.
  EXPECT_EQ(*load_provider_store_state(*store_), state);
  EXPECT_TRUE(receipts().empty());
}

TEST_F(ProviderStoreTest, SavesKeepOnlyTheNewestReceipts) {
  // 1,999 receipts of earlier refreshes, then one more save: 2,000 in all.
  const auto folder = dir_ / "provider-store";
  // The ages stay in the past: file i is dated i seconds after one hour ago, so the last, 1998, is
  // still about 27 minutes old and the new receipt is clearly the newest.
  const auto earlier = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (int i = 0; i < 1'999; ++i) {
    // Pads the number to 64 hex digits, the length that saved receipts have in their names.
    const auto file = folder / fmt::format("receipt-{:064x}.json", i);
    write_file(file, R"({"action":"catalogue_refreshed","at":"2026-01-02T03:04:05.678Z","provider":""})");
    fs::last_write_time(file, earlier + std::chrono::seconds(i));
  }
  {
    auto held = lock_provider_store_writer(*store_);
    ASSERT_THAT(held, Succeeds());
    ASSERT_THAT(save_provider_store_state(*store_, ProviderStoreState{}, kReceiptInstalled, "new-vexo"), Succeeds());
  }
  const auto names = receipts();
  ASSERT_EQ(names.size(), kKeptStoreReceipts);
  int newest = 0;
  for (const auto& name : names) {
    newest += nlohmann::json::parse(read_file(folder / name))["action"] == "installed";
  }
  EXPECT_EQ(newest, 1) << "the new receipt is kept";
  EXPECT_TRUE(fs::exists(folder / fmt::format("receipt-{:064x}.json", 1'998)));
  // Age decides, not name. With number 998 gone, the 998 older files must have gone before it,
  // while number 1998 stays.
  EXPECT_FALSE(fs::exists(folder / fmt::format("receipt-{:064x}.json", 998))) << "the oldest go first";
}

TEST_F(ProviderStoreTest, OpenRemovesTheTemporariesOfInterruptedSaves) {
  const auto folder = dir_ / "provider-store";
  // The returned lock is a temporary that is let go at the end of this statement, so the child
  // below can take it.
  ASSERT_THAT(lock_provider_store_writer(*store_), Succeeds());  // makes writer.lock, as every save does
  const std::string leftovers[] = {"state-2.0123456789abcdef.tmp", "receipt-ab.cd.tmp"};
  for (const auto& name : leftovers) write_file(folder / name, "{");
  // Shares the folder but matches neither leftover name, so it shows that the cleaning is
  // selective.
  write_file(folder / "notes.txt", "kept");
  {
    // While another writer may be in the middle of a save, they stay.
    ChildLockHolder holder(folder / "writer.lock");
    // A busy lock does not make opening fail; it just puts the cleaning off until a later opening
    // finds the lock free.
    ASSERT_THAT(open_provider_store(dir_.path(), {.lock_retry = kShortRetry}), Succeeds());
    for (const auto& name : leftovers) EXPECT_TRUE(fs::exists(folder / name)) << name;
  }
  ASSERT_THAT(open_provider_store(dir_.path(), {.lock_retry = kShortRetry}), Succeeds());
  for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(folder / name)) << name;
  EXPECT_EQ(read_file(folder / "notes.txt"), "kept");
}

TEST_F(ProviderStoreTest, WriterLockHeldElsewhereRefusesAndLeavesTheStateAlone) {
  write_vexo_store(dir_.path(), {"notes-vexo"});
  const std::string before = read_file(state_file());
  ChildLockHolder holder(dir_ / "provider-store" / "writer.lock");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(lock_provider_store_writer(*store_),
              FailsAs("provider_store", "Another window is finishing a Vexo installation."));
  // The bound is generous for three short attempts and is there to catch a wait without end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(read_file(state_file()), before);
  holder.release();
  // The same store can take the lock once the child has let go, so the refused attempt left
  // nothing behind.
  auto held = lock_provider_store_writer(*store_);
  EXPECT_THAT(held, Succeeds());
}

TEST_F(ProviderStoreTest, InterfaceModulesAreOpenedOnceAndShared) {
  // The ids break the same form rules as in definitions: too short, 65 bytes, an upper case start,
  // a digit start and empty. They are refused before a folder is made, since the id becomes a
  // folder name.
  for (const std::string& id : {std::string("a"), std::string(65, 'a'), std::string("Notes"), std::string("1vexo"), std::string("")}) {
    SCOPED_TRACE(id);
    EXPECT_THAT(provider_interface_module(*store_, id), FailsAs("provider_store", "Choose a registered Vexo."));
  }
  EXPECT_FALSE(fs::exists(dir_ / "provider-apps"));

  // Sized before the threads start and never resized. Each thread writes its own slot, so the
  // vector needs no lock, and the slots are read after the joins.
  std::vector<std::shared_ptr<ui_modules::InterfaceModule>> seen(16);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      auto module = provider_interface_module(*store_, "notes-vexo");
      if (module) seen[i] = *module;
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_NE(seen[0], nullptr);
  // Comparing pointers proves that racing first calls ended with one shared module, not with equal
  // copies.
  for (const auto& module : seen) EXPECT_EQ(module, seen[0]);
  EXPECT_EQ(seen[0]->folder(), dir_ / "provider-apps" / "notes-vexo");
  EXPECT_EQ(seen[0]->host_bridge(), ui_modules::kProviderHostBridge);
  // Owners: the cache and the 16 copies.
  EXPECT_EQ(seen[0].use_count(), 17);
}

TEST_F(ProviderStoreTest, PagesOnlyOfInstalledVexos) {
  const std::string digest(64, 'a');
  write_vexo_store(dir_.path(), {"other-vexo"});
  // The installation is checked first, so no module folder appears for a Vexo that is not
  // installed, as the next line confirms.
  EXPECT_THAT(read_provider_interface_page(*store_, "notes-vexo", digest), FailsWith("app_not_installed"));
  EXPECT_FALSE(fs::exists(dir_ / "provider-apps" / "notes-vexo"));
  write_vexo_store(dir_.path(), {"notes-vexo"});
  // Once installed, the same request gets past that check and fails on the page version instead,
  // since no page with this digest was ever stored.
  EXPECT_THAT(read_provider_interface_page(*store_, "notes-vexo", digest),
              FailsAs("interface_update", "This interface version is not installed."));
}

}  // namespace
}  // namespace tesmora::workspace::provider_store
