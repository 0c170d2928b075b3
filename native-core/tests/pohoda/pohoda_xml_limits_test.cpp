// Hostile and oversized input: each is refused by the rule that bounds it,
// never by running out of time, memory or stack.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/matchers.hpp"
#include "workspace/pohoda/pohoda_xml.hpp"

namespace tesmora::workspace {
namespace {

const char kLimitTooComplex[] = "This XML is too complex for the local preview.";
const char kLimitDtd[] = "DTDs, external entities and processing instructions are not supported.";
const char kLimitContentEntity[] = "External or custom entities are not supported.";

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// `levels` elements, each inside the one before.
std::string nested(std::size_t levels) { return repeat("<e>", levels) + repeat("</e>", levels); }

// A root holding `elements - 1` empty children.
std::string flat(std::size_t elements) { return "<r>" + repeat("<e/>", elements - 1) + "</r>"; }

std::string message_of(const Result<XmlElement>& result) {
  return result ? std::string("(read)") : result.error().message;
}

TEST(XmlLimits, EntityExpansionAndExternalEntitiesAreRefusedUnread) {
  const std::string billion_laughs =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n" +
      [] {
        std::string entities;
        for (int i = 1; i <= 9; ++i) {
          entities += " <!ENTITY lol" + std::to_string(i) + " \"" +
                      repeat("&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";", 10) +
                      "\">\n";
        }
        return entities;
      }() +
      "]>\n<lolz>&lol9;</lolz>";
  const std::string external_entity =
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>"
      "<r>&xxe;</r>";
  const std::string parameter_entity =
      "<!DOCTYPE r [<!ENTITY % remote SYSTEM \"http://127.0.0.1:9/x.dtd\"> %remote;]><r/>";
  EXPECT_EQ(message_of(parse_xml_tree(billion_laughs)), kLimitDtd);
  EXPECT_EQ(message_of(parse_xml_tree(external_entity)), kLimitDtd);
  EXPECT_EQ(message_of(parse_xml_tree(parameter_entity)), kLimitDtd);
  // The same reference without its declaration is still never resolved.
  EXPECT_EQ(message_of(parse_xml_tree("<r>&xxe;</r>")), kLimitContentEntity);
}

TEST(XmlLimits, SixtyFiveLevelsAreReadAndTheSixtySixthIsRefused) {
  auto deepest = parse_xml_tree(nested(65));
  ASSERT_THAT(deepest, Succeeds());
  std::size_t depth = 1;
  for (const XmlElement* e = &*deepest; !e->children.empty(); e = &e->children[0]) ++depth;
  EXPECT_EQ(depth, 65u);

  EXPECT_EQ(message_of(parse_xml_tree(nested(66))), kLimitTooComplex);
  // An empty element at level 66 counts the same as a start tag.
  EXPECT_EQ(message_of(parse_xml_tree(repeat("<e>", 65) + "<e/>" + repeat("</e>", 65))),
            kLimitTooComplex);
  // Nesting that would overflow a recursive reader's stack is refused at 66.
  EXPECT_EQ(message_of(parse_xml_tree(repeat("<e>", 1'000'000))), kLimitTooComplex);
}

TEST(XmlLimits, FiftyThousandElementsAreReadAndOneMoreIsRefused) {
  auto most = parse_xml_tree(flat(50'000));
  ASSERT_THAT(most, Succeeds());
  EXPECT_EQ(collect_elements(*most).size(), 50'000u);

  EXPECT_EQ(message_of(parse_xml_tree(flat(50'001))), kLimitTooComplex);
  // Start tags and empty-element tags count together.
  EXPECT_EQ(message_of(parse_xml_tree("<r>" + repeat("<e></e>", 50'000) + "</r>")), kLimitTooComplex);
}

// Shapes that cost a careless reader quadratic time or deep recursion, at a
// mebibyte each (the 5 MiB bound itself is tested in pohoda_xml_test.cpp).
TEST(XmlLimits, LargeHostileShapesAreReadOrRefusedInOnePass) {
  const std::size_t budget = 1024 * 1024;
  struct Case {
    const char* why;
    std::string doc;
    const char* message;  // nullptr: read
  };
  const Case cases[] = {
      {"one element with a mebibyte of attributes",
       "<r" + [&] {
         std::string attributes;
         for (std::size_t i = 0; attributes.size() < budget - 16; ++i) {
           attributes += " a" + std::to_string(i) + "=\"\"";
         }
         return attributes;
       }() + "/>",
       nullptr},
      {"half a mebibyte of namespace declarations, then 49,000 prefixed children",
       "<r" + [&] {
         std::string declarations;
         for (std::size_t i = 0; declarations.size() < budget / 2; ++i) {
           declarations += " xmlns:p" + std::to_string(i) + "=\"u\"";
         }
         return declarations;
       }() + ">" + repeat("<p7:e/>", 49'000) + "</r>",
       nullptr},
      {"an unterminated attribute quote running to the end", "<r a=\"" + std::string(budget, 'x'),
       "This XML is incomplete or malformed. Export it again from its source."},
      {"character references throughout", "<r>" + repeat("&#x10FFFF;", budget / 10) + "</r>",
       nullptr},
      {"a comment that never ends", "<r><!--" + repeat("-", budget),
       "This XML is incomplete or malformed. Export it again from its source."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_LE(c.doc.size(), kMaxXmlBytes);
    auto root = parse_xml_tree(c.doc);
    if (c.message) {
      EXPECT_EQ(message_of(root), c.message);
    } else {
      EXPECT_THAT(root, Succeeds());
    }
  }
}

}  // namespace
}  // namespace tesmora::workspace
