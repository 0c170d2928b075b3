#include "tavrimeno/sync_export_archive.hpp"

#include <set>

#include "core/text.hpp"
#include "tavrimeno/sync_errors.hpp"
#include "tavrimeno/sync_text.hpp"
#include "zip/zip_reader.hpp"

namespace tesmora::tavrimeno {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The extension of a file name: what follows its last ".", unless that "."
// is the name's first byte (".pdf" has none).
std::optional<std::string_view> extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// A CSV export holds a data row: some byte other than white space after
// its first line feed.
bool has_data_row(std::string_view reply) {
  const auto line_feed = reply.find('\n');
  if (line_feed == std::string_view::npos) return false;
  return reply.find_first_not_of(" \t\n\f\r", line_feed + 1) != std::string_view::npos;
}

bool destination_has_folder_and_name(const std::filesystem::path& destination) {
  const auto name = destination.filename();
  return destination.has_parent_path() && !name.empty() && name != "." && name != "..";
}

ConnectResult<std::vector<ExportEntry>> check_zip(std::string_view reply, std::string_view format,
                                                  const std::filesystem::path& destination) {
  const auto archive = zip::ZipReader::open(reply);
  if (!archive) return std::unexpected(errors::invalid_response());
  const std::uint64_t count = archive->entry_count();
  if (count < 1 || count > kMaxExportEntries) return std::unexpected(errors::sync_archive_entry_count());
  const std::string_view extension = format == "pdf" ? "pdf" : "xml";

  std::vector<ExportEntry> entries;
  std::set<std::string> targets;
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto entry = archive->entry(i);
    if (!entry) return std::unexpected(errors::invalid_response());
    if (entry->folder) continue;
    switch (judge_export_entry_name(entry->name, extension)) {
      case ExportEntryName::unsafe: return std::unexpected(errors::sync_archive_unsafe_path());
      case ExportEntryName::unexpected: return std::unexpected(errors::sync_archive_unexpected_entry());
      case ExportEntryName::plain: break;
    }
    if (entry->symbolic_link) return std::unexpected(errors::sync_archive_unexpected_entry());

    // Never inflate more than one byte past what the whole archive may hold.
    const std::uint64_t room = kMaxExportExpandedBytes - total;
    // The archive lies in memory: data that cannot be inflated is a fault
    // of the reply (damaged, or shorter than it declares), never of storage.
    auto content = archive->read_all(i, room);
    if (!content) return std::unexpected(errors::invalid_response());
    if (content->empty() || content->size() > room) return std::unexpected(errors::sync_archive_expanded_size());
    total += content->size();

    if (!destination_has_folder_and_name(destination)) return std::unexpected(errors::sync_storage());
    std::string file_name = destination.filename().string();
    file_name += '-';
    file_name += safe_file_stem(entry->name);
    if (!targets.insert(file_name).second) return std::unexpected(errors::sync_archive_conflicting_names());
    entries.push_back({destination.parent_path() / file_name, std::move(*content)});
  }
  if (entries.empty()) return std::unexpected(errors::sync_archive_no_artifact());
  return entries;
}

}  // namespace

std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  std::string name = path.filename().string();
  name += suffix;
  return path.parent_path() / name;
}

ExportEntryName judge_export_entry_name(std::string_view name, std::string_view extension) {
  // Enclosed: no NUL, no root ("/x", "\x", "\\server\share"), no drive
  // ("C:x", "C:\x"), and ".." never above the top.
  if (name.find('\0') != std::string_view::npos) return ExportEntryName::unsafe;
  if (!name.empty() && is_separator(name.front())) return ExportEntryName::unsafe;
  if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') return ExportEntryName::unsafe;
  std::size_t depth = 0;
  std::size_t components = 0;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    const std::string_view component = name.substr(start, end - start);
    if (component == "..") {
      if (depth == 0) return ExportEntryName::unsafe;
      --depth;
    } else if (!component.empty() && component != ".") {
      ++depth;
    }
    if (!component.empty()) ++components;
    start = end + 1;
  }
  // One plain file name: no folders, not "." itself.
  if (components != 1 || name.find_first_of("/\\") != std::string_view::npos || name == ".") {
    return ExportEntryName::unexpected;
  }
  const auto found = extension_of(name);
  if (!found || *found != extension) return ExportEntryName::unexpected;
  return ExportEntryName::plain;
}

ConnectResult<std::vector<ExportEntry>> check_export_archive(std::string_view reply, std::string_view format,
                                                             const std::filesystem::path& destination) {
  if (format != "csv") return check_zip(reply, format, destination);
  if (!has_data_row(reply)) return std::unexpected(errors::sync_empty_export());
  std::vector<ExportEntry> entries;
  entries.push_back({path_with_suffix(destination, ".csv"), std::string(reply)});
  return entries;
}

}  // namespace tesmora::tavrimeno
