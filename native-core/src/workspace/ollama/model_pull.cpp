/*
 * Runs one model download on the calling thread: the checks that need no download request come
 * first, then a streaming POST whose handlers feed a PullStream. The handlers share the reader,
 * the time of the last progress and one failure slot. A handler fills that slot before it returns
 * false, and the slot decides the final error ahead of the HTTP client's own result.
 */
#include "workspace/ollama/model_pull.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "http/http_client.hpp"
#include "json/members.hpp"
#include "workspace/ollama/local_model_client.hpp"
#include "workspace/ollama/model_catalogue.hpp"
#include "workspace/ollama/ollama_errors.hpp"
#include "workspace/ollama/pull_stream.hpp"

namespace tesmora::workspace {

namespace {

constexpr double kMinBudgetGb = 0.1;
constexpr double kMaxBudgetGb = 100.0;
constexpr std::chrono::seconds kPullDeadline{3600};

// A missing or non-numeric member reads as 0, so a probe that cannot tell the free space fails the
// disk check instead of passing it.
double number_or_zero(const nlohmann::json& value, std::string_view name) {
  const nlohmann::json* it = find_json_member(value, name);
  return it != nullptr && it->is_number() ? it->get<double>() : 0.0;
}

}  // namespace

Result<double> pull_budget_gb(std::string_view model, const nlohmann::json& params) {
  std::optional<double> budget = catalogue_size_gb(model);
  // The job's own figure counts only for models outside the catalogue: "gemma3:1b" with a
  // "budget_gb" of 50 still gets 0.806.
  if (!budget && params.is_object()) {
    auto given = params.find("budget_gb");
    if (given != params.end() && given->is_number()) budget = given->get<double>();
  }
  // NaN compares false with both bounds, so only the isfinite() test catches it.
  if (!budget || !std::isfinite(*budget) || *budget < kMinBudgetGb || *budget > kMaxBudgetGb)
    return fail(invalid_budget());
  return *budget;
}

Result<nlohmann::json> pull_model(const LocalModelClient& client, const nlohmann::json& params,
                                  const HardwareProbe& probe, const PullProgress& on_progress,
                                  const PullControl& control) {
  const std::string model(json_str(params, "model"));
  auto name_ok = validate_ollama_model_name(model);
  if (!name_ok) return fail(std::move(name_ok.error()));
  // For "gemma3:1b" the budget of 0.806 makes the disk check below ask for 2 × 0.806 + 5 = 6.612
  // GB.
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

  PullStream reader(*budget, on_progress);
  std::optional<Error> failure;  // set by the handler before it stops the stream
  // The last sign of progress: the start, the answer's head, then a line
  // with a new layer or more completed bytes. Other bytes (white space, a
  // repeated line) keep a connection open but do not move the download on.
  auto last_progress = std::chrono::steady_clock::now();
  http::StreamHandler handler;
  handler.on_head = [&](const http::ResponseHead& head) {
    last_progress = std::chrono::steady_clock::now();
    if (head.status >= 200 && head.status <= 299) return true;
    failure = download_refused();
    return false;
  };
  handler.on_data = [&](std::string_view chunk) {
    const std::uint64_t progress_before = reader.progress_count();
    auto fed = reader.feed(chunk);
    if (reader.progress_count() != progress_before) last_progress = std::chrono::steady_clock::now();
    if (fed) return true;
    failure = std::move(fed.error());
    return false;
  };
  // Cancelling is tested before silence, so a download that is both reports the cancel. The clock
  // is steady, so a change of the system time cannot trigger or delay the idle limit.
  handler.keep_going = [&] {
    if (control.cancelled != nullptr && control.cancelled->load(std::memory_order_acquire)) {
      failure = download_cancelled();
      return false;
    }
    if (std::chrono::steady_clock::now() - last_progress >= control.idle_limit) {
      failure = download_interrupted();
      return false;
    }
    return true;
  };
  auto streamed = client.http().stream(request, handler);
  // Must come before the test of `streamed`, or a cancel or a refused status would be reported as
  // a connection fault.
  if (failure) return fail(std::move(*failure));
  if (!streamed) {
    return fail(streamed.error().after_status() ? download_interrupted() : download_unreachable());
  }
  // A stream that ends without a transport fault may still have stopped short, so only the
  // reader's final "success" counts.
  if (!reader.finished()) return fail(download_incomplete());
  return nlohmann::json{{"model", model}};
}

}  // namespace tesmora::workspace
