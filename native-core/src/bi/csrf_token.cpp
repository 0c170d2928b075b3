#include "bi/csrf_token.hpp"

#include <gumbo.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>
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

// Every parse gets a budget of bytes it may allocate in all (freed blocks
// still count, so the budget bounds the parser's time as well as its memory).
// The tag limit alone does not bound them: formatting elements that are
// never closed are cloned, attributes and all, into every block that follows,
// so a page of a few thousand tags with many attributes each can make the
// tree grow to gigabytes. A sign-in page needs a few mebibytes at most.
constexpr std::size_t kMaxParserBytes = std::size_t{24} << 20;

// Every block gumbo allocates carries a header in front: its size, so it can
// be wiped when freed (attribute values and texts hold the token and the
// page), and links into the parse's list of live blocks, so a parse that is
// abandoned midway can still wipe and free everything it allocated.
struct BlockHeader {
  std::size_t size;
  BlockHeader* previous;
  BlockHeader* next;
};
constexpr std::size_t kHeaderBytes =
    (sizeof(BlockHeader) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
    alignof(std::max_align_t);

// One parse's allocations. gumbo cannot report a failed allocation, so an
// allocation over the budget, or one the system refuses, leaves the parse
// through `escape`; only gumbo's C frames (which hold nothing but blocks
// from this arena) and wiping_alloc are skipped.
struct Arena {
  std::size_t spent = 0;
  BlockHeader* live = nullptr;
  std::jmp_buf escape;
};

void* wiping_alloc(void* user, std::size_t size) {
  auto& arena = *static_cast<Arena*>(user);
  const std::size_t total = size + kHeaderBytes;
  if (size > kMaxParserBytes || arena.spent + total > kMaxParserBytes) std::longjmp(arena.escape, 1);
  auto* block = static_cast<BlockHeader*>(std::malloc(total));
  if (!block) std::longjmp(arena.escape, 1);
  arena.spent += total;
  *block = BlockHeader{.size = size, .previous = nullptr, .next = arena.live};
  if (arena.live) arena.live->previous = block;
  arena.live = block;
  return reinterpret_cast<unsigned char*>(block) + kHeaderBytes;
}

void release(Arena& arena, BlockHeader* block) {
  if (block->previous) block->previous->next = block->next;
  else arena.live = block->next;
  if (block->next) block->next->previous = block->previous;
  tesmora::detail::wipe(block, block->size + kHeaderBytes);
  std::free(block);
}

void wiping_free(void* user, void* pointer) {
  if (!pointer) return;
  release(*static_cast<Arena*>(user),
          reinterpret_cast<BlockHeader*>(static_cast<unsigned char*>(pointer) - kHeaderBytes));
}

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

// Runs gumbo under the arena's budget: nullptr when the parse was abandoned
// (its blocks are still in the arena's list). Holds no object with a
// destructor, so leaving gumbo by longjmp skips nothing of ours.
GumboOutput* parse_within_budget(Arena& arena, const GumboOptions& options, std::string_view page) {
  if (setjmp(arena.escape) != 0) return nullptr;
  return gumbo_parse_with_options(&options, page.data(), page.size());
}

// The csrf_token values of the page; error when the parse would go over its
// budget or memory runs out.
Result<std::vector<SecretString>> parse_page(std::string_view page) {
  Arena arena;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &wiping_alloc;
  options.deallocator = &wiping_free;
  options.userdata = &arena;
  options.max_errors = 0;  // parse errors are not needed; do not collect them
  GumboOutput* output = parse_within_budget(arena, options, page);
  Result<std::vector<SecretString>> values = std::vector<SecretString>{};
  if (output) {
    try {
      collect_values(output->document, *values);
    } catch (const std::bad_alloc&) {
      values = fail(bi_login_failed());
    }
    gumbo_destroy_output(&options, output);
  } else {
    values = fail(bi_login_failed());
  }
  while (arena.live) release(arena, arena.live);
  return values;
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
  auto values = parse_page(page);
  if (!values) return fail(std::move(values.error()));
  if (values->size() != 1) return fail(bi_login_failed());
  SecretString token = std::move(values->front());
  if (token.empty() || token.size() > kMaxTokenBytes) return fail(bi_login_failed());
  return token;
}

}  // namespace tesmora::bi
