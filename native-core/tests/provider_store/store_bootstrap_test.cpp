// provider-publishers.json applied to a new workspace per case.
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "provider_store/store_checks.hpp"
#include "support/matchers.hpp"
#include "support/publisher_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "workspace/provider_store/provider_store.hpp"
#include "workspace/ui_modules/interface_module.hpp"
#include "workspace/ui_modules/ui_module_requests.hpp"
#include "workspace/vexo_store/provider_store_bootstrap.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_fixture.hpp"

namespace tesmora::workspace::provider_store {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using tesmora::testing::rfc8032_key_1;
using tesmora::testing::rfc8032_key_2;
using tesmora::testing::TempDir;
using tesmora::testing::TestSigningKey;

constexpr std::string_view kRegistryUrl = "https://store.example/catalog/latest.json";
constexpr std::string_view kTavrimenoFeed = "https://vexo.example/tavrimeno/latest.json";

// Builds on the shared fixture entry and overrides only its feed, capabilities and layers. The
// braces around the single capability make a one-element JSON array, not a string.
ordered_json tavrimeno_definition() {
  auto definition = tesmora::testing::vexo_definition("tavrimeno", kTavrimenoFeed);
  definition["capabilities"] = {"tavrimeno.connections"};
  // Starting from an empty array drops whatever layers the fixture entry carried, so the four
  // pushed below are the complete list.
  definition["layers"] = ordered_json::array();
  for (const char* layer : {"tavrimeno", "pohoda", "data-sync", "bridge"}) {
    definition["layers"].push_back(tesmora::testing::vexo_layer(layer));
  }
  return definition;  // keyed with rfc8032_key_2
}

// Builds a complete schema 2 document, valid by default. The order of the default apps matters:
// RefusedDocumentsChangeNothing edits the Tavrimeno entry as apps[0] and the plain fixture entry
// as apps[1]. Changing only the revision or the URL lets a test vary one thing against a stored
// state.
ordered_json store_policy(std::uint64_t revision = 5, std::string_view url = kRegistryUrl,
                          ordered_json apps = ordered_json::array({tavrimeno_definition(),
                                                                   tesmora::testing::vexo_definition()})) {
  return {{"schema", 2},
          {"registry", tesmora::testing::vexo_registry(url)},
          {"catalog", tesmora::testing::vexo_catalog(revision, std::move(apps))}};
}

// Gives each case its own workspace in its own directory, so a state or receipt left by one table
// row cannot affect the next. The helpers prepare what the bootstrap looks at: the built-in
// module's publisher, the rooms and a store state saved earlier.
class StoreBootstrapTest : public ::testing::Test {
 protected:
  std::shared_ptr<Workspace> open_workspace() {
    dirs_.emplace_back(std::make_unique<TempDir>());
    return *Workspace::open(dirs_.back()->path());
  }
  // The feed URL here differs from kTavrimenoFeed on purpose of the comparison: when a definition
  // matches this module, the match can only come from the key. A failed ASSERT leaves just this
  // helper, not the calling test.
  static void trust_builtin(Workspace& ws, const TestSigningKey& key) {
    const nlohmann::json data{{"feed_url", "https://publisher.example/tavrimeno/latest.json"},
                              {"public_key", base64_encode(key.public_key)}};
    ASSERT_THAT(run_interface_module_action(ws.tavrimeno_module(), "modules/tavrimeno/configure", data), Succeeds());
  }
  // Writes the row straight into the table, so no module or publisher has to be set up first. The
  // id is a fixed string of 64 characters, so call this once per workspace.
  static void add_room(Workspace& ws) {
    testing::exec(ws.store(), "INSERT INTO vexo_rooms VALUES('" + std::string(64, 'a') +
                                  "','Room','tavrimeno','[]','2026-01-02T03:04:05.000Z','r-1',1)");
  }
  // Saving a state also writes a receipt, here with the action "seeded". Tests that count receipts
  // after this call have to expect that one too.
  static void seed_state(Workspace& ws, const ProviderStoreState& state) {
    ASSERT_THAT(save_provider_store_state(ws.provider_store(), state, "seeded", ""), Succeeds());
  }
  static ProviderStoreState state_of(Workspace& ws) { return *load_provider_store_state(ws.provider_store()); }

  // Held by the fixture, so the directories outlive the workspaces, which are locals of the test
  // bodies and loops.
  std::vector<std::unique_ptr<TempDir>> dirs_;
};

// A first set-up stores the registry and catalogue in every case, but installs the Tavrimeno entry
// only on evidence that it is in use. A matching key on the built-in module is enough; so is a
// room while the module is unconfigured. A module that trusts a different key blocks the install
// even when a room exists.
TEST_F(StoreBootstrapTest, StorePolicyInitialisesTheStore) {
  // The expected values are parsed from the same text the bootstrap receives, so the comparisons
  // below are between typed values and do not depend on JSON formatting.
  const Registry registry = *Registry::deserialize(std::string_view(store_policy().at("registry").dump()));
  const Catalog catalog = *Catalog::deserialize(std::string_view(store_policy().at("catalog").dump()));
  const Definition tavrimeno = *Definition::deserialize(std::string_view(tavrimeno_definition().dump()));
  struct Case {
    const char* why;
    std::function<void(Workspace&)> arrange;
    bool installs_tavrimeno;
  };
  const Case cases[] = {
      {"built-in module trusts the entry's key", [](Workspace& ws) { trust_builtin(ws, rfc8032_key_2()); }, true},
      {"unconfigured module, no rooms", [](Workspace&) {}, false},
      {"unconfigured module, a room", [](Workspace& ws) { add_room(ws); }, true},
      {"module trusts another key, a room", [](Workspace& ws) { trust_builtin(ws, rfc8032_key_1()); add_room(ws); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto ws = open_workspace();
    c.arrange(*ws);
    ASSERT_THAT(bootstrap_provider_store(*ws, store_policy().dump()), Succeeds());
    const auto state = state_of(*ws);
    // The stored registry and catalogue are optional, and an empty optional compares unequal to a
    // value, so a state that was never filled in fails here as well.
    EXPECT_EQ(state.registry, registry);
    EXPECT_EQ(state.catalog, catalog);
    EXPECT_EQ(receipt_actions(ws->data_dir()), std::vector<std::string>{"store_initialized"});
    if (c.installs_tavrimeno) {
      // The catalogue offers two apps, so a size of one also shows that the plain fixture entry
      // was not installed along with Tavrimeno.
      ASSERT_EQ(state.installed.size(), 1u);
      EXPECT_EQ(state.installed.at("tavrimeno").definition, tavrimeno);
      EXPECT_TRUE(state.installed.at("tavrimeno").auto_update);
      // The Vexo's own module now trusts the entry's publisher.
      auto module = provider_interface_module(ws->provider_store(), "tavrimeno");
      // Reads the module that belongs to the installed Vexo, not the workspace's built-in one. In
      // the first case the built-in module has the publisher.example feed, so seeing
      // kTavrimenoFeed proves the feed came from the catalogue entry.
      auto reply = run_interface_module_action(**module, "modules/tavrimeno/state", nullptr);
      EXPECT_EQ(reply->at("feed_url"), kTavrimenoFeed);
    } else {
      EXPECT_TRUE(state.installed.empty());
    }

    // Starting again with the same resource writes nothing.
    const auto before = tesmora::testing::read_file(ws->data_dir() / "provider-store" / "state-2.json");
    ASSERT_THAT(bootstrap_provider_store(*ws, store_policy().dump()), Succeeds());
    EXPECT_EQ(tesmora::testing::read_file(ws->data_dir() / "provider-store" / "state-2.json"), before);
    // Still the single "store_initialized" receipt. This catches a second save that happened to
    // produce the same state bytes, which the file comparison alone would miss.
    EXPECT_EQ(receipt_actions(ws->data_dir()).size(), 1u);
  }
}

// Covers what a policy may do to a store that already holds something: it may replace the
// registry, catalogue and last error, but an installed Vexo stays exactly as it was.
TEST_F(StoreBootstrapTest, LaterPoliciesKeepInstalledVexos) {
  // Automatic updates are off here, while a first set-up installs with them on, so an entry that
  // was rebuilt instead of kept would compare unequal.
  const auto installed_notes = Installed{
      .definition = *Definition::deserialize(std::string_view(tesmora::testing::vexo_definition().dump())),
      .installed_at = "2026-01-02T03:04:05.678Z",
      .auto_update = false};
  struct Case {
    const char* why;
    std::optional<Registry> stored_registry;
    std::uint64_t stored_revision;
    ordered_json policy;
    std::string receipt;  // empty: nothing written
    std::string last_error;
    std::uint64_t revision;
  };
  const Registry same = *Registry::deserialize(std::string_view(tesmora::testing::vexo_registry(kRegistryUrl).dump()));
  // Differs from the stored registry only in its key, so the matching case shows that a changed
  // key alone counts as another registry, even at the same URL.
  Registry other_key = same;
  other_key.public_key = base64_encode(rfc8032_key_2().public_key);
  // With the same registry only a higher revision is taken: 5 replaces 4, but is ignored over 5
  // and over 6. Revisions of different registries are not compared, so 5 replaces 9 when the URL
  // or key changes, and the old registry's last error is cleared. Without a stored registry the
  // policy counts as a first set-up and the error stays.
  const Case cases[] = {
      {"same registry, newer catalogue", same, 4, store_policy(5), "store_policy_taken", "kept", 5},
      {"same registry, same revision", same, 5, store_policy(5), "", "kept", 5},
      {"same registry, older catalogue", same, 6, store_policy(5), "", "kept", 6},
      {"another url, older catalogue", same, 9,
       store_policy(5, "https://other.example/catalog/latest.json"), "store_policy_taken", "", 5},
      {"another key", other_key, 9, store_policy(5), "store_policy_taken", "", 5},
      {"installed but no registry", std::nullopt, 0, store_policy(5), "store_initialized", "kept", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto ws = open_workspace();
    add_room(*ws);  // would install the Tavrimeno Vexo on a first set-up
    ProviderStoreState seeded;
    seeded.registry = c.stored_registry;
    // A catalogue is seeded only together with a registry, so the last case has neither and starts
    // with nothing but an installed Vexo.
    if (c.stored_registry) seeded.catalog = Catalog{.schema = 1, .revision = c.stored_revision, .apps = {}};
    seeded.installed.emplace("notes-vexo", installed_notes);
    seeded.last_error = "kept";
    seed_state(*ws, seeded);

    ASSERT_THAT(bootstrap_provider_store(*ws, c.policy.dump()), Succeeds());
    const auto state = state_of(*ws);
    std::vector<std::string> expected{"seeded"};
    if (!c.receipt.empty()) expected.push_back(c.receipt);
    // receipt_actions returns its list sorted, because directory order is unspecified, so the
    // expected list needs the same order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(receipt_actions(ws->data_dir()), expected);
    EXPECT_EQ(state.last_error, c.last_error);
    EXPECT_EQ(state.catalog->revision, c.revision);
    EXPECT_EQ(state.installed.at("notes-vexo"), installed_notes);
    // Only a first set-up installs the Tavrimeno Vexo.
    EXPECT_EQ(state.installed.contains("tavrimeno"), !c.stored_registry.has_value());
  }
}

// Each document must fail with the given code and leave both targets untouched: no store state
// file, and a built-in module that is still unconfigured.
TEST_F(StoreBootstrapTest, RefusedDocumentsChangeNothing) {
  auto with_extra = store_policy();
  // Placed inside an app entry and not at the top level, so the check for unknown keys has to
  // reach nested objects.
  with_extra["catalog"]["apps"][0]["extra"] = 1;
  auto float_schema = store_policy().dump();
  // The searched text is 10 characters long, which is the length replaced. ordered_json keeps
  // insertion order and store_policy puts its schema first, so find hits the top-level member and
  // not one further in.
  float_schema.replace(float_schema.find("\"schema\":2"), 10, "\"schema\":2.0");
  auto big_store = store_policy();
  big_store["catalog"]["apps"][1]["description"] = "d";
  std::string big_store_text = big_store.dump();
  // Pads to 131,073 bytes, one more than 128 KiB. The spaces go in before the closing brace, where
  // JSON allows them, so size is the only thing wrong. The unpadded text must be shorter than
  // that, or the unsigned subtraction wraps.
  big_store_text.insert(big_store_text.size() - 1, std::string(131'073 - big_store_text.size(), ' '));
  std::string big_publisher = R"({"schema":1,"providers":[]})";
  // The unpadded text has 27 bytes, so 16,358 spaces bring it to 16,385, one more than 16 KiB.
  // Without the padding the same document is accepted, as
  // PublisherPolicyTrustsTheBuiltInModuleOnly shows.
  big_publisher.append(16'385 - big_publisher.size(), ' ');
  const ordered_json publisher{{"provider", "tavrimeno"}, {"feed_url", "https://publisher.example/t/latest.json"},
                               {"public_key", base64_encode(rfc8032_key_1().public_key)}};
  auto publisher_extra = publisher;
  // The value is empty to show that the presence of an unknown key is enough for a refusal.
  publisher_extra["note"] = "";

  struct Case {
    const char* why;
    std::string text;
    std::string code;
    std::string message;  // empty: not checked (invalid_data's own text)
  };
  const Case cases[] = {
      {"store policy with an unknown key", with_extra.dump(), "invalid_data", ""},
      {"schema 2.0 read as a publisher policy", float_schema, "invalid_data", ""},
      {"store policy too large", big_store_text, "provider_store", "The store policy is too large."},
      {"store registry not a feed", store_policy(5, "https://store.example/catalog.json").dump(), "provider_store",
       "Use a registered HTTPS feed ending in /latest.json."},
      {"publisher too large", big_publisher, "publisher_policy", "Publisher policy is too large."},
      {"two publishers", ordered_json{{"schema", 1}, {"providers", {publisher, publisher}}}.dump(), "publisher_policy",
       "This desktop does not support that provider contract."},
      {"another provider", [&] {
         // Changes a copy, so that everything but the provider name stays acceptable and the name
         // alone causes the refusal.
         auto other = publisher;
         other["provider"] = "notes-vexo";
         return ordered_json{{"schema", 1}, {"providers", {other}}}.dump();
       }(), "publisher_policy", "This desktop does not support that provider contract."},
      {"publisher schema 3", ordered_json{{"schema", 3}, {"providers", ordered_json::array()}}.dump(),
       "publisher_policy", "This desktop does not support that provider contract."},
      {"publisher with an unknown key", ordered_json{{"schema", 1}, {"providers", {publisher_extra}}}.dump(),
       "invalid_data", ""},
      {"not JSON", "not json", "invalid_data", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto ws = open_workspace();
    auto applied = bootstrap_provider_store(*ws, c.text);
    // Must stop the test on success, since the error read below exists only in a failed result.
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(applied.error().code, c.code);
    if (!c.message.empty()) { EXPECT_EQ(applied.error().message, c.message); }
    EXPECT_FALSE(fs::exists(ws->data_dir() / "provider-store" / "state-2.json"));
    // Also rules out a publisher policy that was refused only after it had configured the module.
    EXPECT_EQ(run_interface_module_action(ws->tavrimeno_module(), "modules/tavrimeno/state", nullptr)->at("configured"),
              false);
  }
}

// A schema 1 document takes the other route: it configures the built-in module and creates no
// store. An empty provider list is accepted and does nothing.
TEST_F(StoreBootstrapTest, PublisherPolicyTrustsTheBuiltInModuleOnly) {
  auto ws = open_workspace();
  ASSERT_THAT(bootstrap_provider_store(*ws, R"({"schema":1,"providers":[]})"), Succeeds());
  const std::string key = base64_encode(rfc8032_key_1().public_key);
  // In the providers value the outer braces form the array and the next pair the object with its
  // three members. Dropping one level would change the shape of the document.
  const ordered_json policy{{"schema", 1},
                            {"providers", {{{"provider", "tavrimeno"},
                                            {"feed_url", "https://publisher.example/t/latest.json"},
                                            {"public_key", key}}}}};
  ASSERT_THAT(bootstrap_provider_store(*ws, policy.dump()), Succeeds());
  const auto reply = *run_interface_module_action(ws->tavrimeno_module(), "modules/tavrimeno/state", nullptr);
  EXPECT_EQ(reply.at("configured"), true);
  EXPECT_EQ(reply.at("public_key"), key);
  EXPECT_FALSE(fs::exists(ws->data_dir() / "provider-store" / "state-2.json"));
  // The directory has to exist for this check, because receipt_actions throws when it cannot open
  // provider-store.
  EXPECT_TRUE(receipt_actions(ws->data_dir()).empty());
}

// A writer lock that is a symbolic link makes the bootstrap fail before it writes any state, and
// the rest of the workspace keeps working.
TEST_F(StoreBootstrapTest, LinkedWriterLockLeavesTheStoreAlone) {
  auto ws = open_workspace();
  // The target is never created, so the link dangles. Opening the workspace has already made the
  // provider-store folder the link goes into.
  fs::create_symlink(ws->data_dir() / "elsewhere", ws->data_dir() / "provider-store" / "writer.lock");
  auto applied = bootstrap_provider_store(*ws, store_policy().dump());
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error().message, "The library lock needs review.");
  EXPECT_FALSE(fs::exists(ws->data_dir() / "provider-store" / "state-2.json"));
  EXPECT_EQ(*count_vexo_rooms(*ws), 0u);
  // Writing and counting a room after the refusal shows that the workspace's database is still
  // usable.
  add_room(*ws);
  EXPECT_EQ(*count_vexo_rooms(*ws), 1u);
}

}  // namespace
}  // namespace tesmora::workspace::provider_store
