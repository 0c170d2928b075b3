// gzip (RFC 1952) compression of a whole text in memory, through zlib.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tesmora {

// `bytes` as one gzip member at zlib's default level; none when zlib fails
// (out of memory) or the text passes 2 GB.
std::optional<std::string> gzip_compress(std::string_view bytes);

}  // namespace tesmora
