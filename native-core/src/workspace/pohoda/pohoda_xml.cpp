// The element-tree reader. It reads the decoded text once from left to right
// and keeps the open elements on a stack of its own, so nothing recurses on
// the document's depth. Markup it knows:
//
//   <name attr="v" ...>   start tag        </name >          end tag
//   <name ... />          empty element    text, &ref;       content
//   <![CDATA[ ... ]]>     CDATA section    <!-- ... -->      comment (ignored)
//   <?xml ... ?>          XML declaration, ignored wherever it stands
//   <?target ... ?>, <!DOCTYPE ...>        refused, never interpreted
//
// References: &amp; &lt; &gt; &quot; &apos; and numeric character references
// (&#268; &#x10C;) resolve; any other name is refused. A numeric reference to
// something that is not a Unicode scalar value (0, a surrogate, above
// U+10FFFF) is malformed in content and an unsupported entity in an attribute
// value.
//
// Each refusal happens at the markup that causes it, so the first offending
// markup in document order decides the message. Within one start tag the
// checks run in this order: element count and depth, namespace of the
// element's prefix, script or transformation name, then the attributes one by
// one (malformed, repeated, unsupported reference).
//
// Names are checked loosely: ASCII letters, digits, "_", ":", "-", "." and any
// non-ASCII character, not starting with a digit, "-" or ".". A prefixed name
// needs a non-empty prefix and local part.
#include "workspace/pohoda/pohoda_xml.hpp"

#include <cctype>
#include <optional>
#include <unordered_map>

#include "core/text.hpp"
#include "workspace/pohoda/pohoda_xml_encoding.hpp"
#include "workspace/pohoda/pohoda_xml_errors.hpp"

namespace tesmora::workspace {

namespace {

namespace msg = pohoda_xml_messages;

constexpr std::string_view kXmlPrefixNamespace = "http://www.w3.org/XML/1998/namespace";

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_name_start(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

bool is_name_char(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool is_name(std::string_view text) {
  if (text.empty() || !is_name_start(text.front())) return false;
  for (char c : text) {
    if (!is_name_char(c)) return false;
  }
  return true;
}

// A name usable as an element name: a name whose prefix and local part, when
// it has a colon, are both non-empty.
bool is_qualified_name(std::string_view text) {
  if (!is_name(text)) return false;
  const auto colon = text.find(':');
  return colon == std::string_view::npos || (colon > 0 && colon + 1 < text.size());
}

// The scalar value of a numeric reference's body ("#268", "#x10C"); nothing
// when it has no digits, a non-digit, or names no Unicode scalar value.
std::optional<char32_t> numeric_reference_value(std::string_view body) {
  if (body.size() < 2 || body.front() != '#') return std::nullopt;
  body.remove_prefix(1);
  const bool hex = body.front() == 'x';
  if (hex) body.remove_prefix(1);
  if (body.empty()) return std::nullopt;
  char32_t value = 0;
  for (char c : body) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * (hex ? 16 : 10) + digit;
    if (value > 0x10FFFF) return std::nullopt;  // also keeps the sum from overflowing
  }
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return value;
}

// Appends what the reference with `body` (the text between "&" and ";")
// stands for; false for anything but a predefined entity or a numeric
// reference to a scalar value.
bool append_reference(std::string& out, std::string_view body) {
  if (body == "amp") {
    out += '&';
  } else if (body == "lt") {
    out += '<';
  } else if (body == "gt") {
    out += '>';
  } else if (body == "quot") {
    out += '"';
  } else if (body == "apos") {
    out += '\'';
  } else if (auto value = numeric_reference_value(body)) {
    append_utf8(out, *value);
  } else {
    return false;
  }
  return true;
}

// An attribute value with its references resolved; nothing when a reference
// is unterminated or unsupported.
std::optional<std::string> resolve_attribute_value(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const auto amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(i));
      break;
    }
    out.append(raw.substr(i, amp - i));
    const auto semicolon = raw.find(';', amp + 1);
    if (semicolon == std::string_view::npos) return std::nullopt;
    if (!append_reference(out, raw.substr(amp + 1, semicolon - amp - 1))) return std::nullopt;
    i = semicolon + 1;
  }
  return out;
}

struct RawAttribute {
  std::string_view name;
  std::string_view value;  // as written, references unresolved
};

// A start tag or empty-element tag split into its parts. Attributes are read
// up to the first malformed one; `attribute_fault` says one followed.
struct RawTag {
  std::string_view qname;
  std::vector<RawAttribute> attributes;
  bool attribute_fault = false;
  bool empty = false;
};

// Splits what stands after a tag's name into attributes. Each needs white
// space before it, a name, "=" and a value in matching quotes without "<".
void split_attributes(std::string_view rest, RawTag& tag) {
  std::size_t i = 0;
  auto skip_space = [&] {
    const std::size_t start = i;
    while (i < rest.size() && is_xml_space(rest[i])) ++i;
    return i > start;
  };
  for (;;) {
    const bool spaced = skip_space();
    if (i == rest.size()) return;
    if (!spaced) break;
    const std::size_t name_start = i;
    while (i < rest.size() && !is_xml_space(rest[i]) && rest[i] != '=') ++i;
    const auto name = rest.substr(name_start, i - name_start);
    if (!is_name(name)) break;
    skip_space();
    if (i == rest.size() || rest[i] != '=') break;
    ++i;
    skip_space();
    if (i == rest.size() || (rest[i] != '"' && rest[i] != '\'')) break;
    const auto close = rest.find(rest[i], i + 1);
    if (close == std::string_view::npos) break;
    const auto value = rest.substr(i + 1, close - i - 1);
    if (value.find('<') != std::string_view::npos) break;
    tag.attributes.push_back({name, value});
    i = close + 1;
  }
  tag.attribute_fault = true;
}

struct OpenElement {
  XmlElement element;
  std::string_view qname;             // as written, for matching its end tag
  std::vector<std::string> declared;  // prefixes it declares ("" for xmlns)
};

class TreeReader {
 public:
  explicit TreeReader(std::string_view doc) : doc_(doc) {}

  Result<XmlElement> read() {
    while (pos_ < doc_.size()) {
      std::optional<Error> error;
      if (doc_[pos_] == '<') {
        error = read_markup();
      } else if (doc_[pos_] == '&') {
        error = read_content_reference();
      } else {
        error = read_text();
      }
      if (error) return std::unexpected(std::move(*error));
    }
    if (!open_.empty()) return fail(pohoda_xml_error(msg::kNotFinished));
    if (!root_) return fail(pohoda_xml_error(msg::kNoDocument));
    return std::move(*root_);
  }

 private:
  static Error refuse(std::string_view message) { return pohoda_xml_error(message); }

  std::optional<Error> read_markup() {
    const auto rest = doc_.substr(pos_);
    if (rest.starts_with("<?")) return read_instruction();
    if (rest.starts_with("<!--")) return skip_past("-->", pos_ + 4);
    if (rest.starts_with("<![CDATA[")) return read_cdata();
    if (rest.starts_with("<!")) {
      if (starts_with_ignoring_case(rest.substr(2), "DOCTYPE")) {
        return refuse(msg::kDtdOrInstruction);
      }
      return refuse(msg::kMalformed);
    }
    if (rest.starts_with("</")) return read_end_tag();
    return read_start_tag();
  }

  static bool starts_with_ignoring_case(std::string_view text, std::string_view upper) {
    if (text.size() < upper.size()) return false;
    for (std::size_t i = 0; i < upper.size(); ++i) {
      char c = text[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != upper[i]) return false;
    }
    return true;
  }

  // Moves past the next `terminator` at or after `from`.
  std::optional<Error> skip_past(std::string_view terminator, std::size_t from) {
    const auto end = doc_.find(terminator, from);
    if (end == std::string_view::npos) return refuse(msg::kMalformed);
    pos_ = end + terminator.size();
    return std::nullopt;
  }

  std::optional<Error> read_instruction() {
    const auto end = doc_.find("?>", pos_ + 2);
    if (end == std::string_view::npos) return refuse(msg::kMalformed);
    const auto body = doc_.substr(pos_ + 2, end - pos_ - 2);
    const bool declaration = body.starts_with("xml") && (body.size() == 3 || is_xml_space(body[3]));
    if (!declaration) return refuse(msg::kDtdOrInstruction);
    pos_ = end + 2;
    return std::nullopt;
  }

  std::optional<Error> read_cdata() {
    const std::size_t start = pos_ + 9;
    const auto end = doc_.find("]]>", start);
    if (end == std::string_view::npos) return refuse(msg::kMalformed);
    if (!open_.empty()) open_.back().element.text.append(doc_.substr(start, end - start));
    pos_ = end + 3;
    return std::nullopt;
  }

  std::optional<Error> read_text() {
    auto end = doc_.find_first_of("<&", pos_);
    if (end == std::string_view::npos) end = doc_.size();
    const auto text = doc_.substr(pos_, end - pos_);
    pos_ = end;
    if (!open_.empty()) {
      open_.back().element.text.append(text);
    } else if (!trim_unicode_whitespace(text).empty()) {
      return refuse(msg::kTextOutside);
    }
    return std::nullopt;
  }

  // "&name;" or "&#digits;" or "&#xhex;" in content.
  std::optional<Error> read_content_reference() {
    std::size_t i = pos_ + 1;
    if (i < doc_.size() && doc_[i] == '#') {
      ++i;
      if (i < doc_.size() && doc_[i] == 'x') ++i;
      while (i < doc_.size() && std::isxdigit(static_cast<unsigned char>(doc_[i]))) ++i;
    } else {
      if (i == doc_.size() || !is_name_start(doc_[i])) return refuse(msg::kMalformed);
      while (i < doc_.size() && is_name_char(doc_[i])) ++i;
    }
    if (i == doc_.size() || doc_[i] != ';') return refuse(msg::kMalformed);
    const auto body = doc_.substr(pos_ + 1, i - pos_ - 1);
    pos_ = i + 1;
    std::string resolved;
    if (!append_reference(resolved, body)) {
      return refuse(body.starts_with('#') ? msg::kMalformed : msg::kContentEntity);
    }
    if (!open_.empty()) open_.back().element.text.append(resolved);
    return std::nullopt;
  }

  std::optional<Error> read_end_tag() {
    std::size_t i = pos_ + 2;
    while (i < doc_.size() && !is_xml_space(doc_[i]) && doc_[i] != '>') ++i;
    const auto qname = doc_.substr(pos_ + 2, i - pos_ - 2);
    while (i < doc_.size() && is_xml_space(doc_[i])) ++i;
    if (i == doc_.size() || doc_[i] != '>') return refuse(msg::kMalformed);
    if (open_.empty() || open_.back().qname != qname) return refuse(msg::kMalformed);
    pos_ = i + 1;
    OpenElement closed = std::move(open_.back());
    open_.pop_back();
    undeclare(closed.declared);
    return place(std::move(closed.element));
  }

  // Splits the tag at pos_ into `tag_`, honouring quotes when looking for its
  // closing ">"; false when the tag is unterminated or its name is malformed.
  bool split_tag() {
    char quote = 0;
    std::size_t i = pos_ + 1;
    for (; i < doc_.size(); ++i) {
      const char c = doc_[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    if (i == doc_.size()) return false;
    auto inner = doc_.substr(pos_ + 1, i - pos_ - 1);
    pos_ = i + 1;
    tag_.attributes.clear();
    tag_.attribute_fault = false;
    tag_.empty = inner.ends_with('/');
    if (tag_.empty) inner.remove_suffix(1);
    std::size_t name_end = 0;
    while (name_end < inner.size() && !is_xml_space(inner[name_end])) ++name_end;
    tag_.qname = inner.substr(0, name_end);
    if (!is_qualified_name(tag_.qname)) return false;
    split_attributes(inner.substr(name_end), tag_);
    return true;
  }

  std::optional<Error> read_start_tag() {
    if (!split_tag()) return refuse(msg::kMalformed);
    if (elements_ + 1 > kMaxXmlElements || open_.size() > kMaxXmlOpenAncestors) {
      return refuse(msg::kTooComplex);
    }
    ++elements_;

    OpenElement opened;
    opened.qname = tag_.qname;
    declare(opened.declared);
    const auto colon = tag_.qname.find(':');
    const std::string_view prefix =
        colon == std::string_view::npos ? std::string_view() : tag_.qname.substr(0, colon);
    auto uri = lookup(prefix);
    if (!uri) return refuse(msg::kUndefinedNamespace);
    opened.element.namespace_uri = std::move(*uri);
    opened.element.name = colon == std::string_view::npos ? tag_.qname : tag_.qname.substr(colon + 1);
    const auto& name = opened.element.name;
    if (name == "script" || name == "stylesheet" || name == "transformation") {
      return refuse(msg::kScript);
    }
    for (const auto& attribute : tag_.attributes) {
      if (opened.element.attributes.contains(attribute.name)) {
        return refuse(msg::kInvalidAttribute);
      }
      auto value = resolve_attribute_value(attribute.value);
      if (!value) return refuse(msg::kAttributeEntity);
      opened.element.attributes.emplace(attribute.name, std::move(*value));
    }
    if (tag_.attribute_fault) return refuse(msg::kInvalidAttribute);

    if (tag_.empty) {
      undeclare(opened.declared);
      return place(std::move(opened.element));
    }
    open_.push_back(std::move(opened));
    return std::nullopt;
  }

  // Binds the namespace declarations among tag_'s well-formed attributes; a
  // declaration whose value has an unsupported reference is left out (the
  // attribute check refuses it). Records the bound prefixes in `declared`.
  void declare(std::vector<std::string>& declared) {
    for (const auto& attribute : tag_.attributes) {
      std::string_view prefix;
      if (attribute.name == "xmlns") {
        prefix = "";
      } else if (attribute.name.starts_with("xmlns:")) {
        prefix = attribute.name.substr(6);
        if (prefix.empty()) continue;
      } else {
        continue;
      }
      auto value = resolve_attribute_value(attribute.value);
      if (!value) continue;
      auto& stack = bindings_[std::string(prefix)];
      stack.push_back(std::move(*value));
      declared.emplace_back(prefix);
    }
  }

  void undeclare(const std::vector<std::string>& declared) {
    for (const auto& prefix : declared) {
      auto found = bindings_.find(prefix);
      found->second.pop_back();
      if (found->second.empty()) bindings_.erase(found);
    }
  }

  // The namespace bound to `prefix` ("" for an unprefixed name); nothing for
  // a prefix that is not bound. An unprefixed name outside every default
  // namespace is in no namespace; an empty binding of a prefix unbinds it.
  std::optional<std::string> lookup(std::string_view prefix) const {
    if (prefix == "xml") return std::string(kXmlPrefixNamespace);
    const auto found = bindings_.find(std::string(prefix));
    if (found == bindings_.end()) {
      if (prefix.empty()) return std::string();
      return std::nullopt;
    }
    const std::string& uri = found->second.back();
    if (!prefix.empty() && uri.empty()) return std::nullopt;
    return uri;
  }

  // A finished element becomes the last child of the innermost open element,
  // or the root when none is open.
  std::optional<Error> place(XmlElement element) {
    if (!open_.empty()) {
      open_.back().element.children.push_back(std::move(element));
      return std::nullopt;
    }
    if (root_) return refuse(msg::kSeveralDocuments);
    root_ = std::move(element);
    return std::nullopt;
  }

  const std::string_view doc_;
  std::size_t pos_ = 0;
  std::size_t elements_ = 0;
  std::vector<OpenElement> open_;
  // Prefix ("" for the default namespace) to the URIs bound to it, innermost last.
  std::unordered_map<std::string, std::vector<std::string>> bindings_;
  std::optional<XmlElement> root_;
  RawTag tag_;  // reused by every start tag
};

}  // namespace

Result<XmlElement> parse_xml_tree(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kMaxXmlBytes) {
    return fail(pohoda_xml_error(pohoda_xml_messages::kSize));
  }
  auto text = decode_xml_text(bytes);
  if (!text) return std::unexpected(std::move(text.error()));
  return TreeReader(*text).read();
}

const XmlElement* find_element(const XmlElement& element, std::string_view local_name) {
  std::vector<const XmlElement*> pending{&element};
  while (!pending.empty()) {
    const XmlElement* current = pending.back();
    pending.pop_back();
    if (current->name == local_name) return current;
    for (auto child = current->children.rbegin(); child != current->children.rend(); ++child) {
      pending.push_back(&*child);
    }
  }
  return nullptr;
}

std::string first_element_text(const XmlElement& element, std::string_view local_name) {
  const XmlElement* found = find_element(element, local_name);
  if (!found) return std::string();
  return std::string(trim_unicode_whitespace(found->text));
}

std::vector<const XmlElement*> collect_elements(const XmlElement& element) {
  std::vector<const XmlElement*> out;
  std::vector<const XmlElement*> pending{&element};
  while (!pending.empty()) {
    const XmlElement* current = pending.back();
    pending.pop_back();
    out.push_back(current);
    for (auto child = current->children.rbegin(); child != current->children.rend(); ++child) {
      pending.push_back(&*child);
    }
  }
  return out;
}

}  // namespace tesmora::workspace
