// Stand-in until the BI vault is built: the BI folder is prepared as the
// real store does, but no connection can be saved in this build, so there is
// never one to forget.
#include "bi/bi_store.hpp"

#include <system_error>

namespace tesmora::bi {

Error bi_store_error() {
  return Error::make("bi_store_error", "Could not read or save the encrypted BI connection. Try again.");
}

Result<BiStore> open_bi_store(const std::filesystem::path& folder) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(folder, ec);
  if (ec && status.type() != std::filesystem::file_type::not_found) return fail(bi_store_error());
  if (std::filesystem::is_symlink(status)) return fail(bi_store_error());
  std::filesystem::create_directories(folder, ec);
  if (ec || !std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec))) {
    return fail(bi_store_error());
  }
  return BiStore{folder};
}

Result<void> forget_bi_connection(const BiStore&) { return {}; }

}  // namespace tesmora::bi
