// Finding the sign-in form's token in a Superset sign-in page. Pure; any
// thread may call it.
#pragma once

#include <string_view>

#include "core/error.hpp"
#include "core/secret.hpp"

namespace tesmora::bi {

// The page's token: the "value" of the one element matching the selector
// input[name=csrf_token] that has a value attribute. Element and attribute
// names follow the HTML parsing rules (any case in the source), the name's
// value must be exactly "csrf_token", and the contents of <template>
// elements do not count, as in a browser. Error bi_login_failed when the
// page is not UTF-8, or when no value, more than one, or a value outside
// 1 to 4,096 bytes is found, and for a page with more than 2,048 tags, or
// one whose tree would take the parser more than 24 MiB of allocations: such
// pages could not be parsed in bounded time, memory and stack. Every block the
// parser allocated is wiped before it is freed.
[[nodiscard]] Result<SecretString> find_csrf_token(std::string_view page);

}  // namespace tesmora::bi
