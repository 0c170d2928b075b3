#include "workspace/connectors/installed_files.hpp"

#include <vector>

#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "core/sha256_stream.hpp"
#include "core/split.hpp"
#include "json/lenient_reader.hpp"
#include "json/strict_reader.hpp"
#include "platform/folder_tree.hpp"
#include "workspace/connectors/package_errors.hpp"
#include "workspace/connectors/safe_path.hpp"

namespace tesmora::workspace {
namespace {

constexpr std::size_t kBlockBytes = 65'536;

// The Error of a file that open_plain_file_beneath did not give.
Error refusal_error(platform::PlainFileRefusal refusal) {
  return refusal == platform::PlainFileRefusal::not_a_plain_file ? connector_changed_error() : io_error();
}

}  // namespace

Result<std::uint64_t> verify_installed_files(const std::filesystem::path& folder,
                                             const ConnectorManifest& manifest) {
  const std::string_view list_segments[] = {kFileListName};
  auto list_file = platform::open_plain_file_beneath(folder, list_segments);
  if (!list_file) return fail(refusal_error(list_file.error()));
  if (list_file->size > kMaxFileListBytes) return fail(connector_changed_error());

  // Read to the end, but never past the cap: the file may grow after fstat.
  std::string list_text;
  std::vector<char> block(kBlockBytes);
  for (;;) {
    auto n = platform::read_some(list_file->fd.get(), block);
    if (!n) return fail(io_error());
    if (*n == 0) break;
    list_text.append(block.data(), *n);
    if (list_text.size() > kMaxFileListBytes) return fail(connector_changed_error());
  }
  if (sha256_hex(list_text) != manifest.files_sha256) return fail(connector_changed_error());

  // A lenient parse on purpose: of a path named twice the later member counts.
  const nlohmann::json list = json::parse_lenient(list_text, json::kMaxRecordDepth).value_or(nullptr);
  if (!list.is_object()) return fail(connector_changed_error());
  for (const auto& [path, digest] : list.items()) {
    if (!digest.is_string()) return fail(connector_changed_error());
  }

  // nlohmann::json keeps object members in ascending byte order of the keys.
  for (const auto& [path, digest] : list.items()) {
    if (!is_safe_relative_path(path)) return fail(connector_changed_error());
    auto file = platform::open_plain_file_beneath(folder, split_text(path, '/'));
    if (!file) return fail(refusal_error(file.error()));
    Sha256Stream hash;
    for (;;) {
      auto n = platform::read_some(file->fd.get(), block);
      if (!n) return fail(io_error());
      if (*n == 0) break;
      hash.update(std::string_view(block.data(), *n));
    }
    if (hash.finish_hex() != digest.get_ref<const std::string&>()) return fail(connector_changed_error());
  }
  return static_cast<std::uint64_t>(list.size());
}

}  // namespace tesmora::workspace
