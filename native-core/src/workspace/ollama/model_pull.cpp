#include "workspace/ollama/model_pull.hpp"

#include <cmath>
#include <map>
#include <optional>
#include <string>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "json/lenient_reader.hpp"
#include "json/strict_reader.hpp"
#include "core/helpers.hpp"
#include "core/text.hpp"
#include "http/http_client.hpp"
#include "workspace/ollama/local_model_client.hpp"
#include "workspace/ollama/model_catalogue.hpp"
#include "workspace/ollama/ollama_errors.hpp"

// The engine answers a streamed pull with one JSON object per line, such as
//   {"status":"pulling manifest"}
//   {"status":"pulling 3f2a…","digest":"sha256:3f2a…","total":815319040,"completed":1048576}
//   {"status":"success"}
// or {"error":"…"} when it gives up. Every layer announces its size ("total")
// under its digest; the sum of the announced sizes is held against the budget
// before the layers are fetched, so an oversized model stops early.

namespace tesmora::workspace {

namespace {

constexpr double kMinBudgetGb = 0.1;
constexpr double kMaxBudgetGb = 100.0;
constexpr double kBytesPerGb = 1'000'000'000.0;
// The layers may exceed the catalogue's size by a quarter before the download
// is stopped.
constexpr double kBudgetTolerance = 1.25;
constexpr std::size_t kMaxPendingBytes = 1'000'000;
constexpr std::chrono::seconds kPullDeadline{3600};

double number_or_zero(const nlohmann::json& value, std::string_view name) {
  if (!value.is_object()) return 0.0;
  auto it = value.find(name);
  return it != value.end() && it->is_number() ? it->get<double>() : 0.0;
}

// The progress text of one line: its status, and the share completed when the
// line gives a total.
std::string progress_text(const nlohmann::json& line) {
  auto status = line.find("status");
  std::string text = status != line.end() && status->is_string() ? status->get<std::string>() : "";
  auto total = line.find("total");
  if (total != line.end() && total->is_number()) {
    double percent = number_or_zero(line, "completed") / total->get<double>() * 100.0;
    // A total of 0 would give no number at all; show 0 % then.
    if (!std::isfinite(percent)) percent = 0.0;
    text += fmt::format(" \u00b7 {:.0f}%", std::round(percent) + 0.0);  // + 0.0: no "-0"
  }
  return text;
}

// Takes the stream's bytes as they arrive and acts on each complete line.
class PullLineReader {
 public:
  PullLineReader(double budget_gb, const PullProgress& on_progress)
      : budget_bytes_(budget_gb * kBytesPerGb * kBudgetTolerance), on_progress_(on_progress) {}

  [[nodiscard]] Result<void> feed(std::string_view chunk) {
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

  // The last line read said "success".
  bool finished() const { return finished_; }

 private:
  [[nodiscard]] Result<void> take_line(std::string_view raw) {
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
    auto digest = line.find("digest");
    auto total = line.find("total");
    if (digest != line.end() && digest->is_string() && total != line.end() && total->is_number()) {
      layer_totals_[digest->get<std::string>()] = total->get<double>();
      double sum = 0.0;
      for (const auto& [name, bytes] : layer_totals_) sum += bytes;
      if (sum > budget_bytes_) return fail(budget_exceeded());
    }
    auto status = line.find("status");
    finished_ = status != line.end() && status->is_string() && status->get_ref<const std::string&>() == "success";
    on_progress_(progress_text(line));
    return {};
  }

  const double budget_bytes_;
  const PullProgress& on_progress_;
  std::string pending_;  // received bytes not yet taken as lines
  std::map<std::string, double> layer_totals_;  // announced size per layer digest
  bool finished_ = false;
};

}  // namespace

Result<double> pull_budget_gb(std::string_view model, const nlohmann::json& params) {
  std::optional<double> budget = catalogue_size_gb(model);
  if (!budget && params.is_object()) {
    auto given = params.find("budget_gb");
    if (given != params.end() && given->is_number()) budget = given->get<double>();
  }
  if (!budget || !std::isfinite(*budget) || *budget < kMinBudgetGb || *budget > kMaxBudgetGb)
    return fail(invalid_budget());
  return *budget;
}

Result<nlohmann::json> pull_model(const LocalModelClient& client, const nlohmann::json& params,
                                  const HardwareProbe& probe, const PullProgress& on_progress) {
  const std::string model(json_str(params, "model"));
  auto name_ok = validate_ollama_model_name(model);
  if (!name_ok) return fail(std::move(name_ok.error()));
  auto budget = pull_budget_gb(model, params);
  if (!budget) return fail(std::move(budget.error()));
  // Room for the model, the engine's temporary copy and 5 GB to spare.
  if (number_or_zero(probe(), "disk_free_gb") < 2.0 * *budget + 5.0) return fail(insufficient_disk());

  const std::string body = nlohmann::json{{"model", model}, {"stream", true}}.dump();
  http::Request request;
  request.method = http::Method::post;
  request.url = client.url("pull");
  request.body = body;
  request.content_type = "application/json";
  request.total_timeout = kPullDeadline;

  PullLineReader reader(*budget, on_progress);
  std::optional<Error> failure;  // set by the handler before it stops the stream
  http::StreamHandler handler;
  handler.on_head = [&](const http::ResponseHead& head) {
    if (head.status >= 200 && head.status <= 299) return true;
    failure = download_refused();
    return false;
  };
  handler.on_data = [&](std::string_view chunk) {
    auto fed = reader.feed(chunk);
    if (fed) return true;
    failure = std::move(fed.error());
    return false;
  };
  auto streamed = client.http().stream(request, handler);
  if (failure) return fail(std::move(*failure));
  if (!streamed) {
    return fail(streamed.error().after_status() ? download_interrupted() : download_unreachable());
  }
  if (!reader.finished()) return fail(download_incomplete());
  return nlohmann::json{{"model", model}};
}

}  // namespace tesmora::workspace
