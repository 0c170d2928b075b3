// A strict, bounded XML element tree for files from outside (POHODA data
// packs, response packs, mServer status documents), and the few lookups the
// POHODA integration makes in it.
//
// parse_xml_tree never executes, resolves or fetches anything a document
// names: document type declarations, processing instructions and entities
// other than the five predefined ones are refused, not interpreted. Input size,
// element count and nesting depth are bounded, and the reader keeps its own
// stack of open elements, so neither memory nor the call stack grows with
// hostile input beyond those bounds.
//
// Pure functions: any thread may call them at the same time. Errors are values.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tesmora::workspace {

// One element of the tree; it owns its children.
struct XmlElement {
  // The local name: the tag name after its first colon, or all of it.
  std::string name;
  // The namespace URI bound to the prefix, or the default namespace in scope
  // for an unprefixed name; empty when the element is in no namespace.
  std::string namespace_uri;
  // The element's own character data in document order (text, CDATA sections
  // and resolved references directly inside it, not inside its children),
  // untrimmed.
  std::string text;
  std::vector<XmlElement> children;
  // Attribute names exactly as written, prefix included (namespace
  // declarations too, such as "xmlns:dat"), to their values with references
  // resolved.
  std::map<std::string, std::string, std::less<>> attributes;

  bool operator==(const XmlElement&) const = default;
};

// The limits parse_xml_tree enforces.
inline constexpr std::size_t kMaxXmlBytes = 5 * 1024 * 1024;
inline constexpr std::size_t kMaxXmlElements = 50'000;
// An element may open with at most this many elements open around it.
inline constexpr std::size_t kMaxXmlOpenAncestors = 64;

// The root element of the single well-formed document in `bytes`. Every
// refusal has the code "pohoda_xml"; the first failing check in document
// order decides its message:
//   "Choose a completed Pohoda XML file up to 5 MiB." (empty or over 5 MiB);
//   the encoding refusals of decode_xml_text (pohoda_xml_encoding.hpp);
//   "This XML is incomplete or malformed. Export it again from its source.";
//   "This XML is too complex for the local preview." (50,000 elements, 65 levels);
//   "The XML uses an undefined namespace.";
//   "XML transformations and scripts cannot be prepared here.";
//   "The XML contains an invalid or repeated attribute.";
//   "The XML contains an unsupported entity." (in an attribute value);
//   "External or custom entities are not supported." (in content);
//   "DTDs, external entities and processing instructions are not supported.";
//   "Use one XML document per file.";
//   "Unexpected text outside the XML document.";
//   "This XML is not finished.";
//   "This file does not contain an XML document.".
[[nodiscard]] Result<XmlElement> parse_xml_tree(std::string_view bytes);

// The first element named `local_name` in `element` itself and then its
// descendants in document order; nullptr when there is none.
[[nodiscard]] const XmlElement* find_element(const XmlElement& element,
                                             std::string_view local_name);

// The trimmed text (Unicode white space) of find_element(element,
// local_name); empty when there is none.
[[nodiscard]] std::string first_element_text(const XmlElement& element,
                                             std::string_view local_name);

// `element` followed by all its descendants in document order.
[[nodiscard]] std::vector<const XmlElement*> collect_elements(const XmlElement& element);

}  // namespace tesmora::workspace
