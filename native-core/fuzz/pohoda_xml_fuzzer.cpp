// libFuzzer target for the POHODA XML reader: parse_xml_tree, the element
// lookups and preview_pohoda_xml on arbitrary bytes. Built and run by
// scripts/fuzz-pohoda-xml under AddressSanitizer and UBSan. Besides memory
// faults it stops on a broken promise of the reader:
//   - a refusal that is not code "pohoda_xml" with one of the reader's sentences;
//   - a preview that disagrees with the tree (a tree refusal must pass through);
//   - a tree over the element or depth limit, or with text that is not UTF-8;
//   - a preview whose JSON cannot be written.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "workspace/pohoda/pohoda_preview.hpp"
#include "workspace/pohoda/pohoda_xml.hpp"
#include "workspace/pohoda/pohoda_xml_errors.hpp"

namespace {

using namespace tesmora::workspace;
namespace msg = pohoda_xml_messages;

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

bool is_known_refusal(const tesmora::Error& error) {
  static const std::string_view known[] = {
      msg::kSize,          msg::kUnsupportedEncoding, msg::kEncodingMismatch, msg::kMalformed,
      msg::kTooComplex,    msg::kUndefinedNamespace,  msg::kScript,           msg::kInvalidAttribute,
      msg::kAttributeEntity, msg::kContentEntity,     msg::kDtdOrInstruction, msg::kSeveralDocuments,
      msg::kTextOutside,   msg::kNotFinished,         msg::kNoDocument,       msg::kNotAPack,
      msg::kVersion,       msg::kBatchId,             msg::kCompanyIco,       msg::kItemCount,
      msg::kItemType,      msg::kItemId};
  if (error.code != "pohoda_xml") return false;
  for (auto message : known) {
    if (error.message == message) return true;
  }
  return false;
}

void check_tree(const XmlElement& root) {
  std::size_t count = 0;
  std::vector<std::pair<const XmlElement*, std::size_t>> pending{{&root, 1}};
  while (!pending.empty()) {
    auto [element, depth] = pending.back();
    pending.pop_back();
    ++count;
    require(depth <= kMaxXmlOpenAncestors + 1, "depth over the limit");
    require(!element->name.empty(), "empty local name");
    require(tesmora::is_valid_utf8(element->name) && tesmora::is_valid_utf8(element->namespace_uri) &&
                tesmora::is_valid_utf8(element->text),
            "element text not UTF-8");
    for (const auto& [name, value] : element->attributes) {
      require(tesmora::is_valid_utf8(name) && tesmora::is_valid_utf8(value), "attribute not UTF-8");
    }
    for (const auto& child : element->children) pending.emplace_back(&child, depth + 1);
  }
  require(count <= kMaxXmlElements, "element count over the limit");
  require(collect_elements(root).size() == count, "collect_elements misses elements");
  const XmlElement* state = find_element(root, "state");
  const std::string state_text = first_element_text(root, "state");
  require(state ? state_text == tesmora::trim_unicode_whitespace(state->text) : state_text.empty(),
          "first_element_text disagrees with find_element");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto tree = parse_xml_tree(bytes);
  if (tree) {
    check_tree(*tree);
  } else {
    require(is_known_refusal(tree.error()), "unknown tree refusal");
  }

  auto preview = preview_pohoda_xml(bytes);
  if (!tree) {
    require(!preview && preview.error() == tree.error(), "tree refusal did not pass through");
    return 0;
  }
  if (!preview) {
    require(is_known_refusal(preview.error()), "unknown preview refusal");
    return 0;
  }
  require(!preview->batch_id.empty() && !preview->items.empty() && preview->items.size() <= 1000,
          "preview outside its bounds");
  require(preview->kind == PohodaPackKind::request || preview->issues.empty(),
          "response with issues");
  // dump() throws on text that is not UTF-8; an escaping exception stops the run.
  const std::string json = pohoda_preview_to_json(*preview).dump();
  require(!json.empty(), "empty preview JSON");
  return 0;
}
