// The reader of the engine's streamed answer to "pull": one JSON object per
// line, such as
//   {"status":"pulling manifest"}
//   {"status":"pulling 3f2a…","digest":"sha256:3f2a…","total":815319040,"completed":1048576}
//   {"status":"success"}
// or {"error":"…"} when the engine gives up. Every layer announces its size
// ("total") under its digest; the sum of the announced sizes is held against
// the budget before the layers are fetched, so an oversized model stops early.
//
// Each line costs the same whatever came before it: the sum of the sizes is a
// running total, corrected by the difference when a layer announces a new
// size, and the layers are found by a hash lookup.
//
// What is kept stays bounded: a layer whose completed bytes reach its size is
// finished, its detail is dropped (its size stays in the running total) and
// only its digest is remembered among the last kRememberedFinishedLayers, so
// a repeat of its last line is not counted again. At most kMaxOpenLayers
// layers may be unfinished at a time; the engine fetches them one by one.
//
// One reader per download, used by one thread.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/error.hpp"
#include "workspace/ollama/model_pull.hpp"

namespace tesmora::workspace {

inline constexpr std::size_t kMaxOpenLayers = 1024;
inline constexpr std::size_t kRememberedFinishedLayers = 64;

class PullStream {
 public:
  // `on_progress` must outlive the reader.
  PullStream(double budget_gb, const PullProgress& on_progress);

  // Takes the next bytes of the answer and acts on each line they complete,
  // in order:
  //   - the line is decoded as UTF-8 (invalid bytes replaced) and trimmed;
  //     a line under 2 bytes is skipped;
  //   - `invalid_data` when it is not JSON, or when its "total" or
  //     "completed" is no size: not a number (null counts as absent),
  //     negative, not finite, or with a fraction;
  //   - `download_failed` with the line's "error" text;
  //   - a "total" beside a text "digest" is that layer's size (a later line
  //     replaces it while the layer is unfinished); `budget_exceeded` when
  //     the sizes add up to more than budget × 10^9 × 1.25 bytes;
  //     `invalid_data` when it would be the kMaxOpenLayers + 1st unfinished
  //     layer;
  //   - a new layer, or more completed bytes of an unfinished one, counts
  //     as progress;
  //   - the line's "status" says whether the download has finished;
  //   - `on_progress` gets the line's progress text.
  // `too_large` "Risposta download non valida." when more than 1,000,000
  // bytes wait for their line feed. After an error the reader is not used
  // again.
  [[nodiscard]] Result<void> feed(std::string_view chunk);

  // The last line read said "success".
  bool finished() const { return finished_; }

  // Counts the lines that brought progress (see feed()): the download is
  // alive while this grows, whatever else the engine sends.
  std::uint64_t progress_count() const { return progress_count_; }

 private:
  struct OpenLayer {
    std::uint64_t size = 0;       // the last size announced
    std::uint64_t completed = 0;  // the most bytes reported done
  };

  [[nodiscard]] Result<void> take_line(std::string_view raw);
  [[nodiscard]] Result<void> take_layer(const std::string& digest, std::uint64_t size, std::uint64_t completed);
  bool finished_recently(const std::string& digest) const;

  const double budget_bytes_;
  const PullProgress& on_progress_;
  std::string pending_;  // received bytes not yet taken as lines
  std::unordered_map<std::string, OpenLayer> open_layers_;  // unfinished layers by digest
  std::deque<std::string> finished_layers_;  // the latest finished digests, oldest first
  // The sizes of the open and the finished layers: a size joins it only
  // while the sum stays within the budget (at most 1.25 × 10^11), so it
  // never overflows.
  std::uint64_t announced_bytes_ = 0;
  std::uint64_t progress_count_ = 0;
  bool finished_ = false;
};

}  // namespace tesmora::workspace
