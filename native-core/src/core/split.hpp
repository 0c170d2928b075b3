// Cutting a text at a one-byte separator, the way paths, host names and
// version texts are read: every separator cuts, so empty pieces are kept.
#pragma once

#include <string_view>
#include <vector>

namespace tesmora {

// The pieces of `text` between occurrences of `separator`: "a..b" at "."
// gives {"a", "", "b"}, "a." gives {"a", ""} and "" gives {""}. The pieces
// view `text`.
std::vector<std::string_view> split_text(std::string_view text, char separator);

}  // namespace tesmora
