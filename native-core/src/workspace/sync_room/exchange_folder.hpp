// The folder a user chooses on this laptop for an accounting program's file
// exchange (the POHODA and the Money S3 exchange folders), and what both
// exchanges show for a file whose name is not text.
//
// Choosing, in this order, stopping at the first failure:
//   1. data "use_default" true: the exchange's default folder; a link there
//      is refused with the caller's error, and a folder is created where
//      nothing stands (`io_error`). Otherwise data "root" as text.
//   2. The path must be absolute, no link itself and an existing folder
//      (through links), else folder_required.
//   3. Its canonical path is the chosen root (`io_error` when it cannot be
//      read). A canonical path that is not valid UTF-8 is refused with
//      folder_required: the root is stored and shown as text, and a mangled
//      text would name another folder.
// Nothing is saved here; the caller saves the root once its own checks pass.
//
// Any thread may call it; errors are values.
#pragma once

#include <filesystem>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "platform/local_files.hpp"

namespace tesmora::workspace {

// Listed beside a file of an exchange folder whose name is not valid UTF-8:
// such a file is never offered as ready.
inline constexpr std::string_view kFileNameNotText = "This file name is not valid text. Rename the file and refresh.";

// Creates `path` as one folder unless something can be found there
// (following links). Error: `io_error`.
[[nodiscard]] Result<void> create_folder_when_missing(const std::filesystem::path& path);

// The canonical root chosen by `data`, by the steps above. `default_root`
// is the exchange's default folder; `default_is_link` the refusal when it
// is a link.
[[nodiscard]] Result<std::filesystem::path> choose_exchange_folder(platform::LocalFiles& files,
                                                                   const nlohmann::json& data,
                                                                   const std::filesystem::path& default_root,
                                                                   const Error& default_is_link);

}  // namespace tesmora::workspace
