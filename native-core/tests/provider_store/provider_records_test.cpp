/*
 * Checks the record layer in two stages: Definition::deserialize decides whether a text has the
 * right shape, and check_definition decides whether the values read are acceptable. Tests start
 * from the valid fixture definition and change a small part of it, so a refusal can be put down to
 * that change. Rows for the checker pass through the reader first and must therefore be readable.
 * Further tests cover feed addresses, the list of registered capabilities and the two output
 * forms, a text in declaration order and a JSON value with sorted keys, both of which must read
 * back to an equal record.
 */
#include "workspace/provider_store/provider_records.hpp"

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "support/matchers.hpp"
#include "support/publisher_fixtures.hpp"

namespace tesmora::workspace::provider_store {
namespace {

using nlohmann::ordered_json;
using tesmora::testing::vexo_definition;
using tesmora::testing::vexo_layer;

// Several rules share one message, so a row proves that its group of rules refused the definition,
// not which rule in the group did.
constexpr std::string_view kA = "This Vexo definition is not compatible with Tesmora.";
constexpr std::string_view kB = "The catalogue contains an invalid signing key.";
constexpr std::string_view kC = "The Vexo has invalid or repeated connection layers.";
constexpr std::string_view kD = "This Vexo requests a capability not registered for it.";
constexpr std::string_view kE = "The Tavrimeno connection contract has different layers.";
constexpr std::string_view kFeedNotUrl = "Use a registered HTTPS publisher.";
constexpr std::string_view kFeedNotAllowed = "Use a registered HTTPS feed ending in /latest.json.";

// Keeps the given order and any repeats, which the rows for repeated and reordered layers depend
// on.
ordered_json layers(std::initializer_list<std::string_view> ids) {
  ordered_json list = ordered_json::array();
  for (auto id : ids) list.push_back(vexo_layer(id));
  return list;
}

// Throws instead of returning the failure, so a row that cannot be read fails the test with the
// reader's reason and is not mistaken for a refusal by check_definition.
Definition read_definition(const ordered_json& value) {
  auto definition = Definition::deserialize(std::string_view(value.dump()));
  if (!definition) throw std::runtime_error("fixture unreadable: " + definition.error().reason);
  return *definition;
}

TEST(ProviderRecords, ReaderRefusesEveryBrokenRuleAtEveryDepth) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Starts from a new fixture for every call, so changes do not pile up from row to row.
  const auto with = [](const std::function<void(ordered_json&)>& change) {
    auto value = vexo_definition();
    change(value);
    return value.dump();
  };
  // Some faults cannot be expressed by changing a JSON value and are cut into this text. Dropping
  // its opening brace and putting {"id":"a", in front makes id appear twice. The exponent row
  // replaces the 12 bytes of "host_api":5 with a 5e0 form, which has the same numeric value but is
  // still refused.
  const std::string valid = vexo_definition().dump();
  const std::vector<Case> cases = {
      {"eleventh member", with([](auto& d) { d["homepage"] = "https://x.example"; })},
      {"extra layer member", with([](auto& d) { d["layers"][0]["icon"] = "x"; })},
      {"missing layers", with([](auto& d) { d.erase("layers"); })},
      {"missing layer color", with([](auto& d) { d["layers"][0].erase("color"); })},
      {"host_api 5.0", with([](auto& d) { d["host_api"] = 5.0; })},
      {"host_api \"5\"", with([](auto& d) { d["host_api"] = "5"; })},
      {"host_api 2^32", with([](auto& d) { d["host_api"] = 4294967296ULL; })},
      {"negative version", with([](auto& d) { d["definition_version"] = -1; })},
      {"null name", with([](auto& d) { d["name"] = nullptr; })},
      {"capability not a string", with([](auto& d) { d["capabilities"] = {1}; })},
      {"layers not a list", with([](auto& d) { d["layers"] = vexo_layer(); })},
      {"repeated key", "{\"id\":\"a\"," + valid.substr(1)},
      {"exponent", std::string(valid).replace(valid.find("\"host_api\":5"), 12, "\"host_api\":5e0")},
      {"trailing text", valid + " x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Definition::deserialize(std::string_view(c.text)).has_value()) << c.text;
  }
  // A reading failure inside a list makes the whole catalogue unreadable.
  ordered_json catalog = tesmora::testing::vexo_catalog(1, {vexo_definition("a-vexo"), vexo_definition("b-vexo")});
  // The second entry is the broken one, so reading a good first entry must not be enough for the
  // catalogue to succeed.
  catalog["apps"][1].erase("layers");
  EXPECT_FALSE(Catalog::deserialize(std::string_view(catalog.dump())).has_value());
  // Values are kept exactly as read: empty texts and lists are the checker's business.
  auto empty = vexo_definition();
  // An empty name has the right type, so the reader takes it and the refusal comes from
  // check_definition afterwards.
  empty["name"] = "";
  empty["capabilities"] = ordered_json::array();
  auto read = Definition::deserialize(std::string_view(empty.dump()));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->name, "");
  EXPECT_THAT(check_definition(*read), FailsWith("provider_store"));
  // 2^32 - 1 and 2^64 - 1 are the tops of their widths.
  auto top = vexo_definition();
  // The largest 32-bit value reads; one more, 4294967296, is refused in the table above instead of
  // wrapping to 0.
  top["host_api"] = 4294967295U;
  EXPECT_EQ(read_definition(top).host_api, 4294967295U);
  auto big = tesmora::testing::vexo_catalog(18446744073709551615ULL, ordered_json::array());
  EXPECT_EQ(Catalog::deserialize(std::string_view(big.dump()))->revision, 18446744073709551615ULL);
}

TEST(ProviderRecords, CheckDefinitionReachesEachRule) {
  struct Case {
    const char* name;
    std::function<void(ordered_json&)> change;
    std::string_view message;  // empty: accepted
  };
  // One letter and 63 more make 64 bytes, the longest id accepted. Adding "c" gives the 65-byte
  // row.
  const std::string long_id = "a" + std::string(63, 'b');
  // Limits are tested from both sides where a row exists for each. Some rows also show which rule
  // wins: four capabilities that contain repeats give the general message, not the capability one,
  // so the length of the list is judged before its content.
  const std::vector<Case> cases = {
      {"valid", [](auto&) {}, ""},
      {"id of one byte", [](auto& d) { d["id"] = "a"; }, kA},
      {"id starting with a digit", [](auto& d) { d["id"] = "1vexo"; }, kA},
      {"id starting upper case", [](auto& d) { d["id"] = "Vexo"; }, kA},
      {"id with underscore", [](auto& d) { d["id"] = "my_vexo"; }, kA},
      {"id of 65 bytes", [&](auto& d) { d["id"] = long_id + "c"; }, kA},
      {"id of 64 bytes", [&](auto& d) { d["id"] = long_id; }, ""},
      {"id letter and hyphen", [](auto& d) { d["id"] = "a-"; }, ""},
      {"name of 80 accented letters", [](auto& d) {
         std::string name;
         // The letter takes two bytes in UTF-8, so 80 of them make 160 bytes. The row is accepted
         // because the limit counts characters, while 81 plain letters are refused.
         for (int i = 0; i < 80; ++i) name += "\u00e9";
         d["name"] = name;
       }, ""},
      {"name of 81 characters", [](auto& d) { d["name"] = std::string(81, 'n'); }, kA},
      {"name of spaces", [](auto& d) { d["name"] = " \u3000 "; }, kA},
      {"name with a tab", [](auto& d) { d["name"] = "No\ttes"; }, kA},
      {"description with a C1 control", [](auto& d) { d["description"] = "Notes\u0085"; }, kA},
      {"publisher of 101 characters", [](auto& d) { d["publisher"] = std::string(101, 'p'); }, kA},
      {"name with a right-to-left override", [](auto& d) { d["name"] = "Notes\u202Etxt.exe"; }, kA},
      {"publisher with a right-to-left isolate", [](auto& d) { d["publisher"] = "\u2067Acme\u2069"; }, kA},
      {"host_api 4", [](auto& d) { d["host_api"] = 4; }, kA},
      {"definition_version 0", [](auto& d) { d["definition_version"] = 0; }, kA},
      {"no layers", [](auto& d) { d["layers"] = ordered_json::array(); }, kA},
      {"17 layers", [](auto& d) {
         d["layers"] = ordered_json::array();
         // Distinct ids keep the rule on repeated layers out of play, so the number of layers is
         // what gets refused.
         for (int i = 0; i < 17; ++i) d["layers"].push_back(vexo_layer("layer-" + std::to_string(i)));
       }, kA},
      {"four capabilities", [](auto& d) { d["capabilities"] = {"room.chat", "room.storage", "room.chat", "room.storage"}; }, kA},
      {"feed not a URL", [](auto& d) { d["feed_url"] = "not a url"; }, kFeedNotUrl},
      {"feed of another file", [](auto& d) { d["feed_url"] = "https://vexo.example/feed.json"; }, kFeedNotAllowed},
      {"key of 31 bytes", [](auto& d) { d["public_key"] = base64_encode(std::string(31, 'k')); }, kB},
      {"key not canonical", [](auto& d) {
         // Encoding 32 bytes gives 44 characters ending in one "=", so index 42 is the last data
         // character. Only its upper four bits carry data. The value of 'l' is 37, binary 100101,
         // whose two low bits are 01 instead of 00: the length still fits a 32-byte key, and just
         // the canonical form is broken.
         std::string key = base64_encode(std::string(32, 'k'));
         key[42] = 'l';  // stray bits before the padding
         d["public_key"] = key;
       }, kB},
      {"lower case colour", [](auto& d) { d["layers"][0]["color"] = "#b7f76a"; }, ""},
      {"colour of six bytes", [](auto& d) { d["layers"][0]["color"] = "#B7F76"; }, kC},
      {"colour without #", [](auto& d) { d["layers"][0]["color"] = "B7F76AA"; }, kC},
      {"colour past F", [](auto& d) { d["layers"][0]["color"] = "#B7F76G"; }, kC},
      {"repeated layer id", [](auto& d) { d["layers"] = layers({"one", "one"}); }, kC},
      {"layer id upper case", [](auto& d) { d["layers"][0]["id"] = "Notes"; }, kC},
      {"layer description of 201", [](auto& d) { d["layers"][0]["description"] = std::string(201, 'd'); }, kC},
      {"room.chat twice", [](auto& d) { d["capabilities"] = {"room.chat", "room.chat"}; }, kD},
      {"unknown capability", [](auto& d) { d["capabilities"] = {"room.chat", "room.video"}; }, kD},
      {"room.chat with pohoda.collect", [](auto& d) {
         // Takes the matching id and drops the layers, so the mix with room.chat is left as the
         // reason for the refusal.
         d["id"] = "pohoda-varnex";
         d["capabilities"] = {"room.chat", "pohoda.collect"};
         d["layers"] = ordered_json::array();
       }, kD},
      {"folder.sync alone", [](auto& d) {
         // An empty layer list is accepted here, although the same list is refused for the plain
         // fixture. The next row keeps the fixture's layer and is refused, so folder.sync requires
         // the list to be empty.
         d["id"] = "tavrimeno-folder-sync";
         d["capabilities"] = {"folder.sync"};
         d["layers"] = ordered_json::array();
       }, ""},
      {"folder.sync with a layer", [](auto& d) {
         d["id"] = "tavrimeno-folder-sync";
         d["capabilities"] = {"folder.sync"};
       }, kD},
      {"sapi.sync under another id", [](auto& d) {
         // The id stays that of the fixture. A connector capability is bound to its own provider
         // id, not open to whoever lists it.
         d["capabilities"] = {"sapi.sync"};
         d["layers"] = ordered_json::array();
       }, kD},
      {"tavrimeno.connections elsewhere", [](auto& d) { d["capabilities"] = {"tavrimeno.connections"}; }, kD},
      {"tavrimeno with its layers", [](auto& d) {
         d["id"] = "tavrimeno";
         d["capabilities"] = {"tavrimeno.connections", "room.chat"};
         d["layers"] = layers({"tavrimeno", "pohoda", "data-sync", "bridge"});
       }, ""},
      {"tavrimeno layers reordered", [](auto& d) {
         // Leaves the fixture's capabilities in place, which do not include tavrimeno.connections.
         // The id alone is enough to demand the exact layer order.
         d["id"] = "tavrimeno";
         d["layers"] = layers({"pohoda", "tavrimeno", "data-sync", "bridge"});
       }, kE},
      {"tavrimeno with a fifth layer", [](auto& d) {
         d["id"] = "tavrimeno";
         d["capabilities"] = {"tavrimeno.connections"};
         // The first four layers are right and in order, so comparing just the expected four would
         // let this pass.
         d["layers"] = layers({"tavrimeno", "pohoda", "data-sync", "bridge", "extra"});
       }, kE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto value = vexo_definition();
    c.change(value);
    // Goes through the text reader instead of filling the record by hand, so the checker sees
    // values as they arrive from a document.
    const auto checked = check_definition(read_definition(value));
    if (c.message.empty()) {
      EXPECT_THAT(checked, Succeeds());
    } else {
      ASSERT_THAT(checked, FailsWith("provider_store"));
      EXPECT_EQ(checked.error().message, c.message);
    }
  }
}

TEST(ProviderRecords, FeedAddressRule) {
  const std::vector<std::pair<std::string, std::string_view>> cases = {
      {"https://vexo.example/a/latest.json", ""},
      {"https://VEXO.example:8443/latest.json", ""},
      {"http://127.0.0.1:9/store/latest.json", ""},
      {"http://[::1]/latest.json", ""},
      {"http://localhost/latest.json", kFeedNotAllowed},
      {"http://10.0.0.1/latest.json", kFeedNotAllowed},
      {"https://vexo.example/latest.json?x=1", kFeedNotAllowed},
      {"https://vexo.example/latest.json?", kFeedNotAllowed},
      {"https://vexo.example/latest.json#top", kFeedNotAllowed},
      {"https://user@vexo.example/latest.json", kFeedNotAllowed},
      {"https://:pw@vexo.example/latest.json", kFeedNotAllowed},
      {"https://vexo.example/mylatest.json", kFeedNotAllowed},
      {"https://vexo.example/", kFeedNotAllowed},
      {"ftp://vexo.example/latest.json", kFeedNotUrl},
      {"latest.json", kFeedNotUrl},
  };
  for (const auto& [address, message] : cases) {
    SCOPED_TRACE(address);
    const auto url = validate_store_feed_url(address);
    if (message.empty()) {
      EXPECT_THAT(url, Succeeds());
    } else {
      ASSERT_THAT(url, FailsWith("provider_store"));
      EXPECT_EQ(url.error().message, message);
    }
  }
  // The returned URL is the normalised one: the host in lower case, the default port 443 dropped
  // and a/.. resolved. Comparing feed addresses by href therefore does not depend on how they were
  // typed.
  EXPECT_EQ(validate_store_feed_url("https://VEXO.example:443/a/../latest.json")->href(),
            "https://vexo.example/latest.json");
}

TEST(ProviderRecords, FirstUnregisteredCapability) {
  EXPECT_EQ(first_unregistered_capability({}), std::nullopt);
  EXPECT_EQ(first_unregistered_capability({"room.chat", "room.storage", "tavrimeno.connections"}), std::nullopt);
  // The result is the first unregistered entry in list order, so x is never reached. A connector
  // capability such as pohoda.collect counts as unregistered here, although check_definition has
  // separate rules for such capabilities.
  EXPECT_EQ(first_unregistered_capability({"room.chat", "pohoda.collect", "x"}), "pohoda.collect");
  EXPECT_EQ(first_unregistered_capability({"Room.chat"}), "Room.chat");
}

TEST(ProviderRecords, TextAndValueFormsReadBackToTheSameRecord) {
  auto value = vexo_definition();
  // Mixes characters that JSON must escape with a slash and non-ASCII letters, which the text form
  // is expected to leave as they are.
  value["description"] = "Quote \" slash / back \\ tab \t nl \n bell \u0007 \u00e9\u20ac";
  value["layers"] = layers({"one", "two"});
  const Definition definition = read_definition(value);

  const std::string text = serialize_definition(definition);
  EXPECT_EQ(text.substr(0, 8), "{\"id\":\"n");
  EXPECT_NE(text.find(R"(Quote \" slash / back \\ tab \t nl \n bell \u0007 )"), std::string::npos) << text;
  EXPECT_NE(text.find("\u00e9\u20ac"), std::string::npos);
  // Members in declaration order in the text form.
  EXPECT_LT(text.find("\"feed_url\""), text.find("\"public_key\""));
  // The order of members is part of the text form, because equal records must give identical
  // bytes.
  EXPECT_LT(text.find("\"capabilities\""), text.find("\"layers\""));
  EXPECT_EQ(*Definition::deserialize(std::string_view(text)), definition);

  const nlohmann::json reply = definition_to_value(definition);
  const std::string reply_text = reply.dump();
  // The value form sorts its keys, so capabilities comes first instead of id, and public_key
  // precedes publisher because 'c' sorts before 's'.
  EXPECT_EQ(reply_text.substr(0, 16), "{\"capabilities\":");
  EXPECT_LT(reply_text.find("\"public_key\""), reply_text.find("\"publisher\""));
  EXPECT_EQ(*Definition::deserialize(reply), definition);
  EXPECT_EQ(layer_to_value(definition.layers[1]).dump(),
            R"({"color":"#B7F76A","description":"Shared notes of the room","id":"two","name":"Notes"})");

  // Equal records have byte-identical texts; one changed text differs.
  Definition copy = definition;
  EXPECT_EQ(serialize_definition(copy), text);
  // Changes a field deep inside a nested layer, to show that the text reflects it and that the
  // original record keeps its own value.
  copy.layers[1].name = "Notes!";
  EXPECT_NE(serialize_definition(copy), text);
  EXPECT_EQ(definition.layers[1].name, "Notes") << "copies are deep";

  const Installed installed{definition, "2026-01-02T03:04:05.678Z", false};
  const std::string installed_text = serialize_installed(installed);
  // The definition's text is embedded byte for byte, so the outer record adds no spacing and does
  // not reorder the inner members. The catalogue below follows the same rule.
  EXPECT_EQ(installed_text, "{\"definition\":" + text + R"(,"installed_at":"2026-01-02T03:04:05.678Z","auto_update":false})");
  EXPECT_EQ(*Installed::deserialize(std::string_view(installed_text)), installed);
  const Registry registry{"https://store.example/latest.json", "key"};
  EXPECT_EQ(serialize_registry(registry), R"({"url":"https://store.example/latest.json","public_key":"key"})");
  const Catalog catalog{1, 7, {definition}};
  EXPECT_EQ(serialize_catalog(catalog), R"({"schema":1,"revision":7,"apps":[)" + text + "]}");
}

}  // namespace
}  // namespace tesmora::workspace::provider_store
