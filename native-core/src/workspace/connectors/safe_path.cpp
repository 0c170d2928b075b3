/*
 * Judges a relative path by its text alone, first byte by byte and then segment by segment,
 * without asking the file system.
 */
#include "workspace/connectors/safe_path.hpp"

#include "core/split.hpp"

namespace tesmora::workspace {

bool is_safe_relative_path(std::string_view text) {
  constexpr std::size_t kMaxBytes = 240;
  if (text.empty() || text.size() > kMaxBytes) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and be refused as below
    // 0x20.
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == '\\' || b == ':' || b < 0x20 || b == 0x7f) return false;
    // U+0080-U+009F are C2 80 - C2 9F in UTF-8.
    if (b == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return false;
    }
  }
  for (const auto segment : split_text(text, '/')) {
    if (segment.empty() || segment == "." || segment == ".." || segment.back() == '.' ||
        segment.back() == ' ') {
      return false;
    }
  }
  return true;
}

}  // namespace tesmora::workspace
