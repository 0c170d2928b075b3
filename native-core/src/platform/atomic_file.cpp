/*
 * Writes the new contents to a randomly named file beside the target, then renames it into place.
 * The name builder and the name check share the constants below, so a name built here passes the
 * check; changing a constant makes leftovers under the old pattern go unrecognised.
 */
#include "platform/atomic_file.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "core/hex.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"

namespace tesmora {

namespace {

constexpr std::string_view kTemporaryPrefix = ".tesmora-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kTemporaryRandomBytes = 8;

}  // namespace

Result<std::filesystem::path> temporary_path_for(const std::filesystem::path& target) {
  std::array<unsigned char, kTemporaryRandomBytes> bytes{};
  if (!platform::fill_secure_random(bytes)) return fail(random_unavailable());
  std::string name(kTemporaryPrefix);
  name.append(hex_lower(bytes));
  name.append(kTemporarySuffix);
  return target.parent_path() / name;
}

bool is_temporary_file_name(std::string_view name) {
  if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) return false;
  // The subtraction cannot wrap: no tail of the prefix is also a start of the suffix, so a name
  // passing both tests holds them without overlap. With nothing between them, digits is empty and
  // fails the length test.
  const std::string_view digits =
      name.substr(kTemporaryPrefix.size(), name.size() - kTemporaryPrefix.size() - kTemporarySuffix.size());
  return digits.size() == 2 * kTemporaryRandomBytes &&
         std::ranges::all_of(digits, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Result<void> replace_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  auto temporary = temporary_path_for(target);
  if (!temporary) return fail(temporary.error());
  return replace_file_through(*temporary, target, bytes);
}

Result<void> replace_file_through(const std::filesystem::path& temporary, const std::filesystem::path& target,
                                  std::string_view bytes) {
  platform::UniqueFd fd = platform::create_new_held_file(temporary);
  // Returns without removing anything, since a file already under that name is not this call's.
  if (!fd.valid()) return fail(io_error());
  // Each && stops the chain, so a failed write or sync never reaches the rename.
  const bool written = platform::write_all(fd.get(), bytes) && platform::sync_fd(fd.get()) &&
                       platform::rename_path(temporary, target);
  if (!written) {
    fd.close();
    platform::remove_file(temporary);  // a failed removal is ignored
    return fail(io_error());
  }
  fd.close();
  auto folder = target.parent_path();
  // No removal here: the rename has already taken the temporary name away.
  if (!platform::sync_directory(folder)) return fail(io_error());
  return {};
}

}  // namespace tesmora
