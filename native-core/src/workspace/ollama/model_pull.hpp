// The download of a model into the local engine within a download budget: the
// engine's "pull" operation answered as a stream of JSON lines, read as it
// arrives. The local-model job runner calls pull_model() from its download
// job and turns each progress text into the job's progress.
//
// Threads: any thread; the call blocks until the download ends (at most 3600
// seconds, or its idle limit after the download last moved on). Nothing
// here takes a lock: the caller holds the workspace's local-engine permit
// for the whole download.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "workspace/ollama/engine_status.hpp"

namespace tesmora::workspace {

class LocalModelClient;  // workspace/ollama/local_model_client.hpp

// How long a download may go without progress (the engine's answer's head,
// then a new layer or more completed bytes of one) before it is given up.
// Bytes that bring neither, such as white space or a repeated line, do not
// count.
inline constexpr std::chrono::milliseconds kPullIdleLimit{60'000};

// What may end a download early besides the engine: its user, and silence.
struct PullControl {
  // Set (by another thread) when the user cancels the download. Null: the
  // download cannot be cancelled.
  const std::atomic<bool>* cancelled = nullptr;
  std::chrono::milliseconds idle_limit = kPullIdleLimit;
};

// Receives the download's progress text after each line of the stream, for
// example "pulling 3f2a… · 42%".
using PullProgress = std::function<void(std::string_view text)>;

// The download budget in GB for `model`: the catalogue's size_gb when the
// model is in the catalogue, else the job parameters' "budget_gb" when it is
// a number. Error: `invalid_budget` "Indica il budget download in GB." when
// there is none, or it is not finite or outside 0.1 to 100 inclusive.
[[nodiscard]] Result<double> pull_budget_gb(std::string_view model, const nlohmann::json& params);

// Downloads the model named by the job parameters' "model" and answers
// {"model": model}. In this order:
//   1. the name passes validate_ollama_model_name() (`invalid_model`; nothing
//      is sent);
//   2. the budget is pull_budget_gb() (`invalid_budget`);
//   3. the disk `probe` reports at least 2 × budget + 5 GB free ("disk_free_gb";
//      null or absent counts as 0), else `insufficient_disk`;
//   4. POST "pull" {"model", "stream": true} with a 3600-second deadline for
//      the whole download: `ollama_unavailable` "Ollama non raggiungibile."
//      when it cannot be sent, `download_failed` "Download rifiutato da
//      Ollama." for a status outside 200..299;
//   5. each line ended by a line feed is read as it arrives by a PullStream
//      (pull_stream.hpp): `invalid_data` for a line that is not JSON or
//      whose "total" or "completed" is no size (not a number, negative,
//      fractional, not finite);
//      `download_failed` with the line's "error" text; `budget_exceeded`
//      when the layers' sizes add up to more than budget × 10^9 × 1.25
//      bytes; `on_progress` receives the status text, with
//      " · <completed/total × 100>%" when "total" is a number;
//      `too_large` "Risposta download non valida." for an over-long line; a
//      broken stream: `download_failed` "Download interrotto. Puoi
//      riprovare.";
//   6. the stream must end with its last line saying "success", else
//      `download_failed` "Download incompleto. Riprova dalla libreria.".
// While the stream runs, `control` is looked at about once a second: a
// cancelled download ends with `cancelled` "Download annullato.", and one
// that made no progress for `control.idle_limit` with
// `download_failed` "Download interrotto. Puoi riprovare.".
// A failed download leaves whatever the engine has fetched.
[[nodiscard]] Result<nlohmann::json> pull_model(const LocalModelClient& client,
                                                const nlohmann::json& params, const HardwareProbe& probe,
                                                const PullProgress& on_progress, const PullControl& control = {});

}  // namespace tesmora::workspace
