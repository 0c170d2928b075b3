// The personal workspace's "state" with a large stored classifier against the
// same state with no model at all: the state shows model summaries, so a
// classifier of 700,000 words should cost it little (within twice the state
// without models). Then "classify" with that classifier, which reads it once
// and keeps it. Each workspace is built once in a temporary folder (the
// classifier saved through the store, as training saves it) and removed at
// exit; the notes are the same in both.
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "platform/random.hpp"
#include "workspace/dispatcher.hpp"
#include "workspace/ml/model_records.hpp"
#include "workspace/ml/model_store.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_options.hpp"

namespace {

using nlohmann::json;
using tesmora::workspace::Workspace;

constexpr int kWords = 700'000;
constexpr int kNotes = 200;

// The i-th word: letters only, as the tokenizer keeps words.
std::string word_of(int i) {
  std::string word = "slovo";
  do {
    word += static_cast<char>('a' + i % 26);
    i /= 26;
  } while (i > 0);
  return word;
}

// A classifier of two categories over kWords distinct words.
json large_classifier() {
  tesmora::workspace::ml::Classifier classifier;
  for (int i = 0; i < kWords; ++i) {
    const std::string word = word_of(i);
    const std::string category = i % 2 == 0 ? "faktura" : "objednavka";
    classifier.counts[category][word] = 1 + static_cast<std::uint64_t>(i % 7);
    classifier.totals[category] += 1 + static_cast<std::uint64_t>(i % 7);
    classifier.vocabulary.insert(word);
  }
  classifier.documents = {{"faktura", 500}, {"objednavka", 400}};
  json payload = tesmora::workspace::ml::classifier_to_json(std::move(classifier));
  payload["kind"] = "naive_bayes";
  return payload;
}

class Fixture {
 public:
  Fixture() {
    empty_ = open("empty");
    with_classifier_ = open("classifier");
    auto saved = tesmora::workspace::save_model(with_classifier_->store(), "personal", "Doklady", large_classifier());
    if (!saved) throw std::runtime_error("save failed");
    classifier_id_ = (*saved)["id"];
  }
  ~Fixture() {
    empty_.reset();
    with_classifier_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  const std::shared_ptr<Workspace>& empty() const { return empty_; }
  const std::shared_ptr<Workspace>& with_classifier() const { return with_classifier_; }
  const std::string& classifier_id() const { return classifier_id_; }

 private:
  std::shared_ptr<Workspace> open(const char* name) {
    tesmora::workspace::WorkspaceOptions options;
    options.hardware = [] { return json{{"disk_free_gb", 100.0}, {"ram_available_gb", 8.0}}; };
    auto ws = Workspace::open(root_ / name, std::move(options));
    if (!ws) throw std::runtime_error("open failed");
    for (int i = 0; i < kNotes; ++i) {
      auto saved = tesmora::workspace::workspace_dispatch(
          *ws, "notes", json{{"title", fmt::format("Nota {}", i)}, {"body", word_of(i) + " " + word_of(i + 1)}});
      if (!saved) throw std::runtime_error("note failed");
    }
    return *ws;
  }

  std::filesystem::path root_ = std::filesystem::temp_directory_path() /
                                ("tesmora-model-state-bench-" + tesmora::random_id().value().substr(0, 12));
  std::shared_ptr<Workspace> empty_;
  std::shared_ptr<Workspace> with_classifier_;
  std::string classifier_id_;
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void read_state(benchmark::State& state, const std::shared_ptr<Workspace>& ws, std::size_t models) {
  for (auto _ : state) {
    auto reply = tesmora::workspace::workspace_dispatch(ws, "state", std::nullopt);
    if (!reply || (*reply)["models"].size() != models) state.SkipWithError("state failed");
    benchmark::DoNotOptimize(reply);
  }
}

void BM_StateWithoutModels(benchmark::State& state) { read_state(state, fixture().empty(), 0); }
BENCHMARK(BM_StateWithoutModels)->Unit(benchmark::kMillisecond);

void BM_StateWithLargeClassifier(benchmark::State& state) { read_state(state, fixture().with_classifier(), 1); }
BENCHMARK(BM_StateWithLargeClassifier)->Unit(benchmark::kMillisecond);

// One "classify" request with the large classifier: the first reads the
// classifier from its payload (counted in the first iteration), the others
// use the one kept in memory.
void BM_ClassifyWithLargeClassifier(benchmark::State& state) {
  auto& f = fixture();
  const json data = {{"model_id", f.classifier_id()},
                     {"text", word_of(17) + " " + word_of(4242) + " " + word_of(kWords - 1) + " nic"}};
  for (auto _ : state) {
    auto reply = tesmora::workspace::workspace_dispatch(f.with_classifier(), "classify", data);
    if (!reply || !reply->contains("prediction")) state.SkipWithError("classify failed");
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_ClassifyWithLargeClassifier)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
