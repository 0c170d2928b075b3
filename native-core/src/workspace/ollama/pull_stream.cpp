#include "workspace/ollama/pull_stream.hpp"

#include <cmath>
#include <optional>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/helpers.hpp"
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

// The layer size a "total" gives: a whole number of bytes from 0 up, written
// as an integer or as a whole floating-point number (2.0, 1e9). None for a
// negative, fractional or non-finite number, which no layer can have.
std::optional<std::uint64_t> layer_size(const nlohmann::json& total) {
  if (total.is_number_unsigned()) return total.get<std::uint64_t>();
  if (total.is_number_integer()) {
    const std::int64_t value = total.get<std::int64_t>();
    return value < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(value));
  }
  const double value = total.get<double>();
  if (!std::isfinite(value) || value < 0.0 || value >= kSizeLimit || std::floor(value) != value) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

double line_number_or_zero(const nlohmann::json& value, std::string_view name) {
  auto it = value.find(name);
  return it != value.end() && it->is_number() ? it->get<double>() : 0.0;
}

// The progress text of one line: its status, and the share completed when the
// line gives a total.
std::string progress_text(const nlohmann::json& line, std::optional<std::uint64_t> total) {
  auto status = line.find("status");
  std::string text = status != line.end() && status->is_string() ? status->get<std::string>() : "";
  if (total) {
    double percent = line_number_or_zero(line, "completed") / static_cast<double>(*total) * 100.0;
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
  std::optional<std::uint64_t> total;
  if (auto found = line.find("total"); found != line.end() && found->is_number()) {
    total = layer_size(*found);
    if (!total) return fail(invalid_data());
  }
  auto digest = line.find("digest");
  if (total && digest != line.end() && digest->is_string()) {
    auto [layer, added] = layer_bytes_.try_emplace(digest->get<std::string>(), 0);
    announced_bytes_ -= layer->second;  // the layer's earlier size, replaced below
    // Compared in doubles: the sum is exact there (it stays under 2^53), and
    // a size near 2^64 cannot overflow the comparison.
    if (static_cast<double>(announced_bytes_) + static_cast<double>(*total) > budget_bytes_) {
      return fail(budget_exceeded());
    }
    layer->second = *total;
    announced_bytes_ += *total;
  }
  auto status = line.find("status");
  finished_ = status != line.end() && status->is_string() && status->get_ref<const std::string&>() == "success";
  on_progress_(progress_text(line, total));
  return {};
}

}  // namespace tesmora::workspace
