#include "workspace/ollama/pull_stream.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "json/lenient_reader.hpp"
#include "json/strict_reader.hpp"
#include "workspace/ollama/ollama_errors.hpp"

namespace tesmora::workspace {

namespace {

constexpr double kBytesPerGb = 1'000'000'000.0;
// The layers may exceed the catalogue's size by a quarter before the download
// is stopped.
constexpr double kBudgetTolerance = 1.25;
constexpr std::size_t kMaxPendingBytes = 1'000'000;
// 2^64: the first whole number a size may not reach.
constexpr double kSizeLimit = 18446744073709551616.0;

// The byte count a "total" or "completed" gives: a whole number of bytes from
// 0 up, written as an integer or as a whole floating-point number (2.0, 1e9).
// None for anything else (a text, a negative, fractional or non-finite
// number), which no layer can have.
std::optional<std::uint64_t> layer_size(const nlohmann::json& total) {
  if (!total.is_number()) return std::nullopt;
  if (total.is_number_unsigned()) return total.get<std::uint64_t>();
  if (total.is_number_integer()) {
    const std::int64_t value = total.get<std::int64_t>();
    return value < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(value));
  }
  const double value = total.get<double>();
  if (!std::isfinite(value) || value < 0.0 || value >= kSizeLimit || std::floor(value) != value) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

// The byte count of the line's `name`: empty when absent or null, an error
// when it is no byte count.
Result<std::optional<std::uint64_t>> byte_count(const nlohmann::json& line, std::string_view name) {
  auto found = line.find(name);
  if (found == line.end() || found->is_null()) return std::optional<std::uint64_t>();
  auto size = layer_size(*found);
  if (!size) return fail(invalid_data());
  return size;
}

// The progress text of one line: its status, and the share completed when the
// line gives a total.
std::string progress_text(const nlohmann::json& line, std::optional<std::uint64_t> total,
                          std::optional<std::uint64_t> completed) {
  auto status = line.find("status");
  std::string text = status != line.end() && status->is_string() ? status->get<std::string>() : "";
  if (total) {
    double percent = static_cast<double>(completed.value_or(0)) / static_cast<double>(*total) * 100.0;
    // A total of 0 would give no number at all; show 0 % then.
    if (!std::isfinite(percent)) percent = 0.0;
    text += fmt::format(" \u00b7 {:.0f}%", std::round(percent) + 0.0);  // + 0.0: no "-0"
  }
  return text;
}

}  // namespace

PullStream::PullStream(double budget_gb, const PullProgress& on_progress)
    : budget_bytes_(budget_gb * kBytesPerGb * kBudgetTolerance), on_progress_(on_progress) {}

Result<void> PullStream::feed(std::string_view chunk) {
  pending_.append(chunk);
  std::size_t start = 0;
  for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
    auto taken = take_line(std::string_view(pending_).substr(start, end - start));
    if (!taken) return taken;
  }
  pending_.erase(0, start);
  if (pending_.size() > kMaxPendingBytes) return fail(download_line_too_large());
  return {};
}

Result<void> PullStream::take_line(std::string_view raw) {
  const std::string text = to_utf8_lossy(raw);
  const std::string_view trimmed = trim_unicode_whitespace(text);
  if (trimmed.size() < 2) return {};
  auto parsed = json::parse_lenient(trimmed, json::kMaxRecordDepth);
  if (!parsed) return fail(invalid_data());
  nlohmann::json& line = *parsed;
  if (!line.is_object()) line = nlohmann::json::object();  // no member counts

  auto error = line.find("error");
  if (error != line.end() && error->is_string()) {
    return fail(download_error_line(error->get_ref<const std::string&>()));
  }
  // A size no layer can have makes the line as unreadable as broken JSON.
  auto total = byte_count(line, "total");
  if (!total) return fail(total.error());
  auto completed = byte_count(line, "completed");
  if (!completed) return fail(completed.error());
  auto digest = line.find("digest");
  if (*total && digest != line.end() && digest->is_string()) {
    auto taken = take_layer(digest->get_ref<const std::string&>(), **total, completed->value_or(0));
    if (!taken) return taken;
  }
  auto status = line.find("status");
  finished_ = status != line.end() && status->is_string() && status->get_ref<const std::string&>() == "success";
  on_progress_(progress_text(line, *total, *completed));
  return {};
}

bool PullStream::finished_recently(const std::string& digest) const {
  return std::find(finished_layers_.begin(), finished_layers_.end(), digest) != finished_layers_.end();
}

Result<void> PullStream::take_layer(const std::string& digest, std::uint64_t size, std::uint64_t completed) {
  // A finished layer's size is settled; a repeat of its last line changes nothing.
  if (finished_recently(digest)) return {};
  auto layer = open_layers_.find(digest);
  const bool added = layer == open_layers_.end();
  if (added && open_layers_.size() == kMaxOpenLayers) return fail(invalid_data());
  const std::uint64_t earlier_size = added ? 0 : layer->second.size;
  // Compared in doubles: the sum is exact there (it stays under 2^53), and
  // a size near 2^64 cannot overflow the comparison.
  if (static_cast<double>(announced_bytes_ - earlier_size) + static_cast<double>(size) > budget_bytes_) {
    return fail(budget_exceeded());
  }
  announced_bytes_ = announced_bytes_ - earlier_size + size;
  if (added) {
    layer = open_layers_.emplace(digest, OpenLayer{size, completed}).first;
    ++progress_count_;
  } else {
    layer->second.size = size;
    if (completed > layer->second.completed) {
      layer->second.completed = completed;
      ++progress_count_;
    }
  }
  if (layer->second.completed >= layer->second.size) {
    open_layers_.erase(layer);
    if (finished_layers_.size() == kRememberedFinishedLayers) finished_layers_.pop_front();
    finished_layers_.push_back(digest);
  }
  return {};
}

}  // namespace tesmora::workspace
