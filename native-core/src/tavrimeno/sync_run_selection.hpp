// RunSelection: one manual run of one workflow restricted to what the user
// picked in its preview; FileChoice: one picked local file (name and the
// content hash the preview showed). Input only: read from a command argument
// or request data, never written or stored.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "json/strict_reader.hpp"

namespace tesmora::tavrimeno {

struct FileChoice {
  std::string name;
  std::string hash;  // as sent: no form check, no case folding
};

// Each list is absent (no restriction on that side), empty (nothing on that
// side) or non-empty; absent and empty stay apart.
struct RunSelection {
  std::string workflow_id;
  std::optional<std::vector<FileChoice>> files;
  std::optional<std::vector<std::string>> document_ids;
};

// Reads a selection from a parsed value: an object (workflow_id required and
// a string; files and document_ids missing or null for absent, otherwise
// lists; other keys ignored) or an array of exactly three values in that
// order. Any other value fails.
[[nodiscard]] json::ReadResult<RunSelection> read_run_selection(const nlohmann::json& value);

// Reads one file choice: an object with string members name and hash (other
// keys ignored, so a whole local file entry reads) or an array of exactly
// those two strings. When both are missing the reason names `name`.
[[nodiscard]] json::ReadResult<FileChoice> read_file_choice(const nlohmann::json& value);

}  // namespace tesmora::tavrimeno
