/*
 * Checks the exchange folders and reads and creates the files in them while other programs may be
 * changing the same places. Reading takes the file's status before and after and compares both
 * with what was opened, so a change in between ends in an error instead of mixed content. Storing
 * builds on the two others: it creates the file when the path is free and otherwise reads what
 * stands there and compares the bytes.
 */
#include "workspace/pohoda/pohoda_files.hpp"

#include <chrono>
#include <iterator>
#include <system_error>

#include "core/text.hpp"
#include "platform/files.hpp"
#include "platform/folder_tree.hpp"
#include "workspace/pohoda/pohoda_local_errors.hpp"

namespace tesmora::workspace {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxNameBytes = 200;

// A folder of the exchange: no link itself, a folder through links, and its
// own canonical path.
Result<void> check_folder(platform::LocalFiles& files, const fs::path& path) {
  // The link itself is examined first, because the is_directory call below follows links and would
  // accept a link to a folder.
  const auto own = files.status_no_follow(path);
  if (own && own->kind == platform::EntryKind::symlink) return fail(pohoda_folder_not_plain());
  std::error_code ec;
  if (!fs::is_directory(path, ec) || ec) return fail(pohoda_folder_not_plain());
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return fail(pohoda_folder_moved());
  // This also finds links higher up: if /data/link points to /other, then /data/link/inbox
  // resolves to /other/inbox and is refused.
  if (!same_path_components(canonical, path)) return fail(pohoda_folder_not_plain());
  return {};
}

std::uint64_t whole_ms_since_1970(std::chrono::system_clock::time_point instant) {
  // Floor rounds down before 1970 too: half a millisecond earlier gives -1, which then becomes 0
  // and does not wrap to a huge unsigned number.
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(instant.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

bool same_path_components(const fs::path& a, const fs::path& b) {
  // fs::path gives a trailing separator as one last empty component.
  const auto last = [](const fs::path& p) {
    auto end = p.end();
    // "/a/b/" iterates as "/", "a", "b" and an empty part, so dropping the last makes it equal to
    // "/a/b". The begin test keeps std::prev off an empty path.
    if (p.begin() != end && std::prev(end)->empty()) --end;
    return end;
  };
  const auto a_end = last(a);
  const auto b_end = last(b);
  auto ai = a.begin();
  auto bi = b.begin();
  for (; ai != a_end && bi != b_end; ++ai, ++bi) {
    if (ai->native() != bi->native()) return false;
  }
  // Both must be used up, otherwise "/a" would equal "/a/b".
  return ai == a_end && bi == b_end;
}

bool is_pohoda_xml_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  // The explicit length 3 keeps the NUL in the searched set; without it the literal would end
  // before the NUL.
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  // No character outside ASCII lower-cases to ".", "x", "m" or "l", so the
  // last four bytes decide the full Unicode lower-casing's ending.
  return name.size() >= 4 && ascii_lowercase(name.substr(name.size() - 4)) == ".xml";
}

Result<void> check_pohoda_folders(platform::LocalFiles& files, const fs::path& root) {
  if (auto checked = check_folder(files, root); !checked) return checked;
  for (std::string_view sub : {kPohodaInbox, kPohodaOutgoing, kPohodaIncoming}) {
    if (auto checked = check_folder(files, root / sub); !checked) return checked;
  }
  return {};
}

Result<PohodaOriginal> read_pohoda_original(platform::LocalFiles& files, const fs::path& path) {
  const auto before = files.status_no_follow(path);
  if (!before) return fail(io_error());
  if (before->kind != platform::EntryKind::regular || before->size == 0 || before->size > kMaxPohodaOriginalBytes) {
    return fail(pohoda_file_refused());
  }
  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return fail(io_error());
  if (!same_path_components(canonical, path)) return fail(pohoda_file_refused());
  // The limit is one byte above the largest original, so a file that grew after the first look can
  // show a length other than the one noted.
  auto read = files.read_regular_file(path, kMaxPohodaOriginalBytes + 1);
  if (!read) return fail(io_error());
  // What was opened must be the file looked at: a swap in between is
  // treated like a link.
  if (!read->opened.same_file(*before)) return fail(pohoda_file_refused());
  const auto after = files.status_no_follow(path);
  if (!after) return fail(io_error());
  // Identity, size and time must all match the first look, and the bytes read must have that size;
  // a rewrite to the same length is caught by its new time.
  if (!after->same_file(*before) || after->size != before->size || read->bytes.size() != before->size ||
      after->modified != before->modified) {
    return fail(pohoda_source_changed());
  }
  PohodaOriginal original;
  original.size = read->bytes.size();
  original.bytes = std::move(read->bytes);
  original.modified_ms = whole_ms_since_1970(before->modified);
  original.status = *before;
  return original;
}

Result<void> create_pohoda_file(const fs::path& path, std::string_view bytes) {
  auto folder = platform::open_folder(path.parent_path());
  if (!folder) return fail(io_error());
  auto file = platform::create_file_in(folder->get(), path.filename().native());
  if (!file) return fail(io_error());
  // write_fully returns something that is false on success, hence the negation; the flush runs
  // only after a complete write. The file is closed either way, and a failed close counts as a
  // failed write.
  const bool written = !platform::write_fully(file->get(), bytes) && platform::sync_fd(file->get());
  const bool closed = file->close();
  if (!written || !closed) {
    (void)platform::remove_file(path);
    return fail(io_error());
  }
  return {};
}

Result<void> store_pohoda_original(platform::LocalFiles& files, const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  (void)fs::status(path, ec);
  const auto own = files.status_no_follow(path);
  const bool dangling_link = own && own->kind == platform::EntryKind::symlink;
  // A link whose target is missing also fails the lookup, yet something stands at the path. It
  // goes on to the read, which refuses links.
  if (ec && !dangling_link) return create_pohoda_file(path, bytes);
  auto existing = read_pohoda_original(files, path);
  if (!existing) return fail(existing.error());
  if (existing->bytes != bytes) return fail(pohoda_file_conflict());
  return {};
}

}  // namespace tesmora::workspace
