/*
 * Removes surplus receipts and leftover temporaries from a folder. Both functions first list the
 * folder, picking regular files by name, and then remove from the collected list; they share no
 * state. An error while listing ends the loop, and what was collected up to then is still handled.
 */
#include "platform/receipt_files.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/files.hpp"

namespace tesmora {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kReceiptPrefix = "receipt-";
constexpr std::string_view kReceiptSuffix = ".json";
constexpr std::string_view kTemporarySuffix = ".tmp";

bool is_receipt_name(const std::string& name) {
  // The strict comparison asks for at least one character between prefix and suffix, so
  // "receipt-.json" does not count.
  return name.size() > kReceiptPrefix.size() + kReceiptSuffix.size() && name.starts_with(kReceiptPrefix) &&
         name.ends_with(kReceiptSuffix);
}

}  // namespace

void keep_newest_receipts(const fs::path& folder, std::size_t keep) {
  struct Entry {
    fs::file_time_type modified;
    std::string name;
  };
  std::vector<Entry> receipts;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    auto name = it->path().filename().string();
    std::error_code type_ec;
    // symlink_status looks at the entry itself, so a link to a regular file is passed over.
    if (!is_receipt_name(name) || !fs::is_regular_file(it->symlink_status(type_ec)) || type_ec) continue;
    std::error_code time_ec;
    const auto modified = fs::last_write_time(it->path(), time_ec);
    if (time_ec) continue;
    receipts.push_back({modified, std::move(name)});
  }
  if (receipts.size() <= keep) return;
  // Oldest first; the name settles equal times, so the choice does not depend on the listing
  // order.
  std::sort(receipts.begin(), receipts.end(), [](const Entry& a, const Entry& b) {
    return a.modified != b.modified ? a.modified < b.modified : a.name < b.name;
  });
  // The early return above keeps this subtraction from wrapping. With 5 receipts and `keep` 3,
  // entries 0 and 1 go.
  const std::size_t excess = receipts.size() - keep;
  for (std::size_t i = 0; i < excess; ++i) (void)platform::remove_file(folder / receipts[i].name);
}

void remove_leftover_temporaries(const fs::path& folder) {
  // Listed first, removed after: the listing is not disturbed by removals.
  std::vector<fs::path> leftovers;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->path().filename().string().ends_with(kTemporarySuffix) &&
        fs::is_regular_file(it->symlink_status(type_ec)) && !type_ec) {
      leftovers.push_back(it->path());
    }
  }
  for (const auto& file : leftovers) (void)platform::remove_file(file);
}

}  // namespace tesmora
