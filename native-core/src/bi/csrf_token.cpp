#include "bi/csrf_token.hpp"

#include <gumbo.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bi/errors.hpp"
#include "core/text.hpp"

namespace tesmora::bi {

namespace {

constexpr std::size_t kMaxTokenBytes = 4096;

// gumbo 0.10.1 does work quadratic (or worse) in the number of tags on
// hostile pages: each start tag may walk the whole stack of open elements,
// and each block may rebuild every open formatting element. A mebibyte of
// nested <div> takes minutes; a page with many alternating <p> and distinct
// <b> tags, seconds per few thousand tags. It also frees its tree
// recursively, one stack frame per level. A sign-in page has a few hundred
// tags, so a page with more tag openers ("<" then a letter or "/", counted
// before parsing and including any inside scripts or comments) is refused:
// that bounds both the parser's time and the tree's depth, so the recursive
// free fits any thread's stack.
constexpr std::size_t kMaxPageTags = 2048;

// Every block gumbo allocates carries its size in front, so it can be wiped
// when freed: attribute values and texts hold the token and the page.
constexpr std::size_t kHeaderBytes = alignof(std::max_align_t);

void* wiping_alloc(void*, std::size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeaderBytes));
  if (!block) std::abort();  // gumbo has no way to report a failed allocation
  std::memcpy(block, &size, sizeof size);
  return block + kHeaderBytes;
}

void wiping_free(void*, void* pointer) {
  if (!pointer) return;
  auto* block = static_cast<unsigned char*>(pointer) - kHeaderBytes;
  std::size_t size;
  std::memcpy(&size, block, sizeof size);
  tesmora::detail::wipe(block, size + kHeaderBytes);
  std::free(block);
}

struct Search {
  std::string_view page;
  std::vector<SecretString> values;
  bool parsed = false;
};

// Collects the value of every input named csrf_token, walking the tree with
// a stack of our own so a deep page cannot exhaust this thread's stack.
void collect_values(const GumboNode* root, std::vector<SecretString>& values) {
  std::vector<const GumboNode*> pending{root};
  while (!pending.empty()) {
    const GumboNode* node = pending.back();
    pending.pop_back();
    // A template's contents are a separate fragment that selectors never
    // reach; GUMBO_NODE_TEMPLATE stands for the template element itself.
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT) continue;
    const GumboVector& children =
        node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
    if (node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == GUMBO_TAG_INPUT) {
      const GumboVector* attributes = &node->v.element.attributes;
      const GumboAttribute* name = gumbo_get_attribute(attributes, "name");
      if (name && std::strcmp(name->value, "csrf_token") == 0) {
        if (const GumboAttribute* value = gumbo_get_attribute(attributes, "value")) {
          values.emplace_back(value->value);
        }
      }
    }
    for (unsigned int i = children.length; i > 0; --i) {
      pending.push_back(static_cast<const GumboNode*>(children.data[i - 1]));
    }
  }
}

void parse_page(Search& search) {
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &wiping_alloc;
  options.deallocator = &wiping_free;
  options.max_errors = 0;  // parse errors are not needed; do not collect them
  GumboOutput* output = gumbo_parse_with_options(&options, search.page.data(), search.page.size());
  if (!output) return;
  collect_values(output->document, search.values);
  gumbo_destroy_output(&options, output);
  search.parsed = true;
}

bool too_many_tags(std::string_view page) {
  std::size_t tags = 0;
  for (std::size_t i = 0; i + 1 < page.size(); ++i) {
    if (page[i] != '<') continue;
    const char next = page[i + 1];
    if (next == '/' || (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z')) {
      if (++tags > kMaxPageTags) return true;
    }
  }
  return false;
}

}  // namespace

Result<SecretString> find_csrf_token(std::string_view page) {
  if (!is_valid_utf8(page) || too_many_tags(page)) return fail(bi_login_failed());
  Search search{.page = page, .values = {}, .parsed = false};
  parse_page(search);
  if (!search.parsed) return fail(bi_login_failed());
  if (search.values.size() != 1) return fail(bi_login_failed());
  SecretString token = std::move(search.values.front());
  if (token.empty() || token.size() > kMaxTokenBytes) return fail(bi_login_failed());
  return token;
}

}  // namespace tesmora::bi
