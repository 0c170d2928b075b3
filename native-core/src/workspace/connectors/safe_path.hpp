// The rule for relative paths inside a connector package and its file list.
#pragma once

#include <string_view>

namespace tesmora::workspace {

// True only when `text`:
//   1. is 1 to 240 bytes long;
//   2. holds no backslash and no colon (so no drive letter either);
//   3. holds no control character (U+0000-U+001F, U+007F-U+009F);
//   4. split at "/", has no empty, "." or ".." segment and no segment ending
//      in "." or a space (so no leading, trailing or doubled "/").
// Other characters are not judged: a name the file system refuses fails when
// the file is created.
bool is_safe_relative_path(std::string_view text);

}  // namespace tesmora::workspace
