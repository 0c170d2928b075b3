/*
 * Feeds whole documents to parse_xml_tree and compares either the resulting tree or the exact
 * refusal message. Most of the rules are held in tables of small documents, where one loop parses
 * each entry under a trace naming its reason. Refusals share the error code pohoda_xml, so the
 * message is what tells one broken rule from another. Further tests cover the lookups that walk a
 * finished tree, the conversion from Windows-1250, and the size limit at its last accepted byte.
 */
#include "workspace/pohoda/pohoda_xml.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/matchers.hpp"

namespace tesmora::workspace {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// These texts are compared in full, so a change of wording in the reader has to be repeated here.
// Two refusals that share a text cannot be told apart by these tests.
const char kMalformed[] = "This XML is incomplete or malformed. Export it again from its source.";
const char kUndefinedNamespace[] = "The XML uses an undefined namespace.";
const char kScript[] = "XML transformations and scripts cannot be prepared here.";
const char kInvalidAttribute[] = "The XML contains an invalid or repeated attribute.";
const char kAttributeEntity[] = "The XML contains an unsupported entity.";
const char kContentEntity[] = "External or custom entities are not supported.";
const char kDtd[] = "DTDs, external entities and processing instructions are not supported.";
const char kSeveral[] = "Use one XML document per file.";
const char kTextOutside[] = "Unexpected text outside the XML document.";
const char kNotFinished[] = "This XML is not finished.";
const char kNoDocument[] = "This file does not contain an XML document.";
const char kSize[] = "Choose a completed Pohoda XML file up to 5 MiB.";
const char kTooComplex[] = "This XML is too complex for the local preview.";

// Builds an expected node. Attributes come before children in the parameters so that a leaf with
// attributes, such as the one holding xml:lang, can leave the children out.
XmlElement element(std::string name, std::string namespace_uri, std::string text,
                   std::map<std::string, std::string, std::less<>> attributes = {},
                   std::vector<XmlElement> children = {}) {
  // XmlElement is initialised by position and takes children before attributes, the reverse of the
  // parameters above.
  return XmlElement{std::move(name), std::move(namespace_uri), std::move(text),
                    std::move(children), std::move(attributes)};
}

// Compares a whole tree at once, so a node, attribute or piece of text that is extra, lost or out
// of place fails the test.
TEST(XmlTree, BuildsElementsWithNamespacesAttributesAndOwnText) {
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!-- exported -->\n"
      "<p:root xmlns:p=\"urn:p\" xmlns=\"urn:d\" note='a &amp; b &#x10C;&#268;&#65;&#x1F600;' p:id=\"1\">"
      "  head <child>one</child> mid<![CDATA[<raw> & ]]>&lt;&gt;&quot;&apos;"
      "<p:empty xml:lang=\"cs\"/><plain xmlns=\"\"><inner/></plain>"
      "<p:x xmlns:p=\"urn:other\">shadowed</p:x><!-- inside -->tail"
      "</p:root   >\n<!-- after -->\n\n";
  auto root = parse_xml_tree(doc);
  ASSERT_THAT(root, Succeeds());

  // An element loses its prefix and gets the namespace it resolves to, while attributes keep their
  // prefixed names and the xmlns declarations stay in the map. Own text is joined across children
  // and comments: "  head " and " mid" meet with two spaces, then come the CDATA content, the four
  // decoded references and "tail". The text "one" stays with its child. Setting xmlns="" clears
  // the default namespace for plain and also for inner. Both &#x10C; and &#268; give Č, since
  // hexadecimal 10C is 268.
  const XmlElement expected = element(
      "root", "urn:p", "  head  mid<raw> & <>\"'tail",
      {{"note", "a & b ČČA\U0001F600"}, {"p:id", "1"}, {"xmlns", "urn:d"}, {"xmlns:p", "urn:p"}},
      {element("child", "urn:d", "one"),
       element("empty", "urn:p", "", {{"xml:lang", "cs"}}),
       element("plain", "", "", {{"xmlns", ""}}, {element("inner", "", "")}),
       element("x", "urn:other", "shadowed", {{"xmlns:p", "urn:other"}})});
  EXPECT_EQ(*root, expected);
}

// Holds the lenient side of the rules. Only success is checked here, not the tree that comes out.
TEST(XmlTree, AcceptsWhatAStrictReaderMayLetThrough) {
  struct Case {
    const char* why;
    std::string doc;
  };
  // Several entries have a near twin that is refused below. Script passes because the name check
  // is case-sensitive, and script does not. After the root, &amp; passes but &nbsp; is refused.
  // Stray CDATA before the root passes, while plain text there is an error.
  const Case cases[] = {
      {"an empty-element root", "<a/>"},
      {"comments anywhere, including double hyphens", "<!--x--><a><!-- -- --></a><!--y-->"},
      {"blank lines after the root", "<a></a>\n\n \t\r\n"},
      {"a capitalised Script element", "<Script>x</Script>"},
      {"white space inside an end tag", "<a></a \n>"},
      {"CDATA outside the root is ignored", "<![CDATA[stray]]><a/>"},
      {"a reference outside the root is ignored", "<a/>&amp;"},
      {"an XML declaration after the root", "<a/><?xml version=\"1.0\"?>"},
      {"a greater-than sign in text", "<a>1 > 0</a>"},
      {"the xml prefix is always bound", "<xml:a/>"},
      {"a name with dots, hyphens and digits", "<a.b-c_9/>"},
      {"a quoted greater-than sign in an attribute", "<a b=\"x>y\" c='\"'/>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_THAT(parse_xml_tree(c.doc), Succeeds());
  }
}

// Pairs each kind of fault with the one message it must produce, so a fault caught by the wrong
// rule fails even though the document is still refused.
TEST(XmlTree, RefusesEachFaultWithItsOwnMessage) {
  struct Case {
    const char* why;
    std::string doc;
    const char* message;
  };
  // A file of no bytes gets the size message, while one with only white space, a comment or a byte
  // order mark gets the message about a missing document. An element still open at the end
  // outranks a second root: <a/><b></b> is reported as several documents, but <a/><b> as not
  // finished. An unknown entity also has two messages, one for attributes and one for content.
  const Case cases[] = {
      {"an empty file", "", kSize},
      {"only white space", " \n", kNoDocument},
      {"only a comment and a declaration", "<?xml version=\"1.0\"?><!-- x -->", kNoDocument},
      {"only a byte order mark", "\xEF\xBB\xBF", kNoDocument},
      // The reader's own faults.
      {"an unterminated start tag", "<a", kMalformed},
      {"an end tag that does not match", "<a></b>", kMalformed},
      {"an end tag with no open element", "</a>", kMalformed},
      {"an end tag after the root", "<a/></a>", kMalformed},
      {"white space before an end tag's name", "<a></ a>", kMalformed},
      {"a bare ampersand", "<a>fish & chips</a>", kMalformed},
      {"a reference without semicolon", "<a>&amp</a>", kMalformed},
      {"a character reference to NUL", "<a>&#0;</a>", kMalformed},
      {"a character reference to a surrogate", "<a>&#xD800;</a>", kMalformed},
      {"a character reference above U+10FFFF", "<a>&#x110000;</a>", kMalformed},
      {"a character reference with a letter", "<a>&#12a;</a>", kMalformed},
      {"a name starting with a digit", "<1a/>", kMalformed},
      {"an empty prefix", "<:a/>", kMalformed},
      {"an unterminated comment", "<a><!-- x</a>", kMalformed},
      {"an unterminated CDATA section", "<a><![CDATA[x</a>", kMalformed},
      {"markup declaration outside a DTD", "<!ELEMENT a ANY><a/>", kMalformed},
      // Refusals of the tree.
      {"an undeclared element prefix", "<a><x:b/></a>", kUndefinedNamespace},
      {"a prefix declared only on a sibling", "<a><b xmlns:x=\"u\"/><x:c/></a>",
       kUndefinedNamespace},
      {"a prefix unbound with an empty value", "<a xmlns:x=\"u\"><b xmlns:x=\"\"><x:c/></b></a>",
       kUndefinedNamespace},
      {"a script element", "<a><script>alert(1)</script></a>", kScript},
      {"an XSLT stylesheet", "<xsl:stylesheet xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"/>",
       kScript},
      {"a transformation element", "<a><t:transformation xmlns:t=\"u\"/></a>", kScript},
      {"a repeated attribute", "<a b=\"1\" b=\"1\"/>", kInvalidAttribute},
      {"an unquoted attribute", "<a b=1/>", kInvalidAttribute},
      {"a valueless attribute", "<a checked/>", kInvalidAttribute},
      {"attributes without white space between", "<a b=\"1\"c=\"2\"/>", kInvalidAttribute},
      {"a less-than sign in an attribute value", "<a b=\"<\"/>", kInvalidAttribute},
      {"a custom entity in an attribute", "<a b=\"&nbsp;\"/>", kAttributeEntity},
      {"a bare ampersand in an attribute", "<a b=\"x & y\"/>", kAttributeEntity},
      {"a custom entity in content", "<a>&nbsp;</a>", kContentEntity},
      {"a custom entity outside the root", "<a/>&nbsp;", kContentEntity},
      {"a document type declaration", "<!DOCTYPE a><a/>", kDtd},
      {"a document type declaration in lower case", "<!doctype a><a/>", kDtd},
      {"a style-sheet instruction",
       "<?xml version=\"1.0\"?><?xml-stylesheet href=\"x.xsl\"?><a/>", kDtd},
      {"an instruction inside the root", "<a><?php echo 1; ?></a>", kDtd},
      {"an instruction after the root", "<a/><?pi?>", kDtd},
      {"two sibling roots", "<a/><b></b>", kSeveral},
      {"two declared documents", "<?xml version=\"1.0\"?><a/><?xml version=\"1.0\"?><a/>",
       kSeveral},
      {"a second root that never closes", "<a/><b>", kNotFinished},
      {"an unclosed root", "<a><b></b>text", kNotFinished},
      {"text after the root", "<a/>\nx", kTextOutside},
      {"text before the root", "x<a/>", kTextOutside},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto root = parse_xml_tree(c.doc);
    // The assertion has to stop the test when parsing succeeds, because the next line reads the
    // error.
    ASSERT_THAT(root, FailsWith("pohoda_xml"));
    EXPECT_EQ(root.error().message, c.message);
  }
}

// Fixes the order of the checks, which decides the message when a document breaks more than one
// rule. Reordering checks in the reader can leave the table above passing and fail here.
TEST(XmlTree, TheFirstFailingCheckDecides) {
  struct Case {
    const char* why;
    std::string doc;
    const char* message;
  };
  // Within one tag the namespace is resolved first, then the script name is checked, then the
  // attributes from left to right. With b="1" b="2" c="&e;" the repeated b is met before the
  // entity in c; with c="&e;" d the entity is met before the valueless d. A namespace declared on
  // the element already applies to its own name, so x:a gets as far as its entity.
  const Case cases[] = {
      {"an undefined namespace before a script name", "<x:script/>", kUndefinedNamespace},
      {"a script name before a repeated attribute", "<script a=\"1\" a=\"1\"/>", kScript},
      {"a repeated attribute before a custom entity in a later one",
       "<a b=\"1\" b=\"2\" c=\"&e;\"/>", kInvalidAttribute},
      {"a custom entity before a later malformed attribute", "<a c=\"&e;\" d/>",
       kAttributeEntity},
      {"a namespace declared on the element itself counts", "<x:a xmlns:x=\"u\" x:a=\"&e;\"/>",
       kAttributeEntity},
      {"a DTD before a later script", "<!DOCTYPE a><script/>", kDtd},
      {"a malformed second root before the end", "<a/><b", kMalformed},
      {"text after the root before a second root", "<a/>x<b/>", kTextOutside},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto root = parse_xml_tree(c.doc);
    ASSERT_THAT(root, FailsWith("pohoda_xml"));
    EXPECT_EQ(root.error().message, c.message);
  }
}

// first_element_text and find_element search the element itself, then its
// descendants depth first in document order; collect_elements lists them so.
TEST(XmlTreeLookups, SearchTheElementThenItsDescendantsInDocumentOrder) {
  // The name state occurs three times: as the root, two levels down inside a, and as a later child
  // of the root. A search that skipped the starting element or went level by level would give a
  // different answer below.
  auto root = parse_xml_tree(
      "<state>  top  <a><b><state> deep </state></b></a><state>later</state>"
      "<c note=\"\"><d/></c></state>");
  ASSERT_THAT(root, Succeeds());

  EXPECT_EQ(first_element_text(*root, "state"), "top");  // the element itself first
  EXPECT_EQ(first_element_text(root->children[0], "state"), "deep");
  // A missing element gives the same empty string as an element without text; find_element tells
  // the two apart by returning null.
  EXPECT_EQ(first_element_text(*root, "missing"), "");
  const XmlElement* found = find_element(*root, "d");
  ASSERT_NE(found, nullptr);
  // Comparing addresses shows that the result points into the tree itself, so it must not be used
  // after the root is gone.
  EXPECT_EQ(found, &root->children[2].children[0]);
  // Lookup is case-sensitive: State does not find state.
  EXPECT_EQ(find_element(*root, "State"), nullptr);

  std::vector<std::string> order;
  for (const XmlElement* e : collect_elements(*root)) order.push_back(e->name);
  EXPECT_THAT(order, ElementsAre("state", "a", "b", "state", "state", "c", "d"));
}

// The no-break space U+00A0 and the em space U+2003 are not ASCII, so a trim that knew only ASCII
// white space would leave them in front of the text.
TEST(XmlTreeLookups, TrimUnicodeWhiteSpaceButKeepTheTreeUntrimmed) {
  auto root = parse_xml_tree("<a><n>\u00A0\u2003 Čo ďalej \n</n></a>");
  ASSERT_THAT(root, Succeeds());
  EXPECT_EQ(first_element_text(*root, "n"), "Čo ďalej");
  // Trimming happens in the lookup's result; the stored text keeps each character it was read
  // with.
  EXPECT_EQ(root->children[0].text, "\u00A0\u2003 Čo ďalej \n");
}

// Conversion has to cover names as well as text, since the element name, an attribute name and the
// end tag all hold bytes above 7F.
TEST(XmlTree, ReadsWindows1250IntoUtf8NamesAttributesAndText) {
  // The literal is split after \xBE because a hexadecimal escape runs on through every following
  // hex digit and would take in the "ad" of the word.
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"Windows-1250\"?>"
      "<fakt\xFAra n\xE1zov=\"\x8Akoda \xC8\x9D\">P\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD k\xF9\xF2, "
      "\xBE" "ad \xE5\xF4\xE0\xE4</fakt\xFAra>";
  auto root = parse_xml_tree(doc);
  ASSERT_THAT(root, Succeeds());
  EXPECT_EQ(root->name, "faktúra");
  EXPECT_THAT(root->attributes, ElementsAre(Pair("názov", "Škoda Čť")));
  EXPECT_EQ(root->text, "Příliš žluťoučký kůň, ľad ĺôŕä");
}

// Checks the limit from both sides, one byte apart.
TEST(XmlTree, HoldsAFileOfExactlyFiveMebibytes) {
  const std::string open = "<a>";
  const std::string close = "</a>";
  // The two tags take 3 and 4 bytes, so the filler is 5,242,880 - 7 = 5,242,873 characters and the
  // document ends exactly on the limit.
  std::string doc = open + std::string(kMaxXmlBytes - open.size() - close.size(), 'x') + close;
  ASSERT_EQ(doc.size(), 5'242'880u);
  auto root = parse_xml_tree(doc);
  ASSERT_THAT(root, Succeeds());
  EXPECT_EQ(root->text.size(), kMaxXmlBytes - 7);

  // Position 3 is just behind the opening tag. The document stays well formed at 5,242,881 bytes,
  // so only its size can be the reason for the refusal.
  doc.insert(3, "x");
  auto over = parse_xml_tree(doc);
  ASSERT_THAT(over, FailsWith("pohoda_xml"));
  EXPECT_EQ(over.error().message, kSize);
}

}  // namespace
}  // namespace tesmora::workspace
