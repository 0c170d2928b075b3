#include "platform/atomic_file.hpp"

#include "core/helpers.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"

namespace tesmora {

std::filesystem::path temporary_path_for(const std::filesystem::path& target, std::string_view id) {
  const std::string name = target.filename().string();
  const auto dot = name.rfind('.');
  std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  stem.push_back('.');
  stem.append(id);
  stem.append(".tmp");
  return target.parent_path() / stem;
}

Result<void> replace_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  auto id = random_id();
  if (!id) return fail(id.error());
  return replace_file_through(temporary_path_for(target, *id), target, bytes);
}

Result<void> replace_file_through(const std::filesystem::path& temporary, const std::filesystem::path& target,
                                  std::string_view bytes) {
  platform::UniqueFd fd = platform::create_new_held_file(temporary);
  if (!fd.valid()) return fail(io_error());
  const bool written = platform::write_all(fd.get(), bytes) && platform::sync_fd(fd.get()) &&
                       platform::rename_path(temporary, target);
  if (!written) {
    fd.close();
    platform::remove_file(temporary);  // a failed removal is ignored
    return fail(io_error());
  }
  fd.close();
  auto folder = target.parent_path();
  if (!platform::sync_directory(folder)) return fail(io_error());
  return {};
}

}  // namespace tesmora
