// The local statistics on their largest everyday inputs, side by side with
// scikit-learn on the same data in the same run:
//   - the naive-Bayes classifier trained on 2,000 labelled notes (tokenising
//     included) and classifying the 2,000 note texts one request at a time
//     (each request reads the stored payload, as the "classify" path does);
//   - the ridge regression trained from a CSV text of 5,000 rows and 6
//     features (reading, standardising, solving, measuring) and predicting
//     the 5,000 rows one request at a time.
// After the Google Benchmark runs, the program writes the data to a
// temporary folder and runs ml_sklearn_bench.py on it with the system
// Python (python3-sklearn): CountVectorizer + MultinomialNB(alpha=1.0) and
// StandardScaler + Ridge(alpha=1e-6) doing the same work in batches. It then
// prints each pair of times and their ratio (ours / scikit-learn).
//
//   build/release/bench/ml_bench [--sklearn=bench/ml_sklearn_bench.py]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "platform/random.hpp"
#include "workspace/ml/classifier.hpp"
#include "workspace/ml/regression.hpp"
#include "workspace/store/note.hpp"

#include "forwarding_reporter.hpp"

namespace {

using nlohmann::json;
using tesmora::workspace::Note;
namespace ml = tesmora::workspace::ml;

constexpr int kNotes = 2000;
constexpr int kRows = 5000;
constexpr int kFeatures = 6;

const std::vector<Note>& notes() {
  static const std::vector<Note> list = [] {
    const std::vector<std::string> labels{"spesa", "lavoro", "viaggi", "casa", "salute"};
    std::vector<std::string> words;
    const char* const stems[] = {"fattur", "pagament", "client", "scadenz", "bonific", "riunion", "progett",
                                 "consegn", "caff\u00e8", "citt\u00e0", "qualit\u00e0", "latt", "pan",
                                 "burr", "mercat", "tren", "viaggi", "albergh", "ricett", "forn"};
    for (const char* stem : stems) {
      for (const char* end : {"a", "e", "i", "o", "ino", "one", "etto", "accio", "uccio", "issimo"}) {
        words.push_back(std::string(stem) + end);
      }
    }
    std::mt19937 random(7);
    std::vector<Note> made;
    for (int n = 0; n < kNotes; ++n) {
      Note note;
      const std::size_t category = random() % labels.size();
      note.label = labels[category];
      auto word = [&] {
        const std::size_t slice = words.size() / labels.size();
        return random() % 3 == 0 ? words[random() % words.size()] : words[category * slice + random() % slice];
      };
      note.title = word() + " " + word();
      for (int i = 0, length = 20 + static_cast<int>(random() % 60); i < length; ++i) {
        note.body += word() + (random() % 9 == 0 ? ". " : " ");
      }
      made.push_back(std::move(note));
    }
    return made;
  }();
  return list;
}

struct Table {
  std::string csv;
  std::vector<std::vector<double>> rows;  // features, then target
};

const Table& table() {
  static const Table made = [] {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> value(-100.0, 400.0);
    std::normal_distribution<double> noise(0.0, 5.0);
    Table t;
    for (int i = 0; i < kFeatures; ++i) t.csv += fmt::format("f{},", i);
    t.csv += "y\n";
    for (int r = 0; r < kRows; ++r) {
      std::vector<double> row;
      double y = 3.0 + noise(random);
      for (int i = 0; i < kFeatures; ++i) {
        const double v = value(random);
        y += (i + 1) * 0.5 * v;
        row.push_back(v);
        t.csv += fmt::format("{},", v);
      }
      row.push_back(y);
      t.csv += fmt::format("{}\n", y);
      t.rows.push_back(std::move(row));
    }
    return t;
  }();
  return made;
}

json regression_request() {
  json features = json::array();
  for (int i = 0; i < kFeatures; ++i) features.push_back(fmt::format("f{}", i));
  return json{{"features", features}, {"target", "y"}, {"csv", table().csv}};
}

void BM_TrainClassifier(benchmark::State& state) {
  for (auto _ : state) {
    auto trained = ml::train_classifier(notes());
    benchmark::DoNotOptimize(trained);
  }
}
BENCHMARK(BM_TrainClassifier)->Unit(benchmark::kMillisecond);

void BM_ClassifyNotes(benchmark::State& state) {
  const json payload = ml::train_classifier(notes()).value();
  for (auto _ : state) {
    for (const Note& note : notes()) {
      auto reply = ml::predict_classifier(payload, note.title + " " + note.body);
      benchmark::DoNotOptimize(reply);
    }
  }
}
BENCHMARK(BM_ClassifyNotes)->Unit(benchmark::kMillisecond);

void BM_TrainRegression(benchmark::State& state) {
  const json request = regression_request();
  for (auto _ : state) {
    auto trained = ml::train_regression(request);
    benchmark::DoNotOptimize(trained);
  }
}
BENCHMARK(BM_TrainRegression)->Unit(benchmark::kMillisecond);

void BM_PredictRows(benchmark::State& state) {
  const json payload = ml::train_regression(regression_request()).value();
  std::vector<json> values;
  for (const auto& row : table().rows) {
    json v = json::object();
    for (int i = 0; i < kFeatures; ++i) v[fmt::format("f{}", i)] = row[i];
    values.push_back(std::move(v));
  }
  for (auto _ : state) {
    for (const json& v : values) {
      auto reply = ml::predict_regression(payload, v);
      benchmark::DoNotOptimize(reply);
    }
  }
}
BENCHMARK(BM_PredictRows)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's real time per iteration, in milliseconds.
class CapturingReporter : public tesmora::bench::ForwardingReporter {
 public:
  std::map<std::string, double> milliseconds;

 protected:
  void keep(const Run& run) override {
    if (run.run_type == Run::RT_Iteration && run.time_unit == benchmark::kMillisecond) {
      milliseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
  }
};

// Runs the scikit-learn side on the same data; its times in milliseconds.
std::map<std::string, double> sklearn_times(const std::filesystem::path& script) {
  const auto folder = std::filesystem::temp_directory_path() / ("tesmora-ml-bench-" + tesmora::random_id().value());
  std::filesystem::create_directories(folder);
  json data{{"notes", json::array()}, {"csv", table().csv}, {"features", regression_request()["features"]}};
  for (const Note& note : notes()) data["notes"].push_back({note.label, note.title + " " + note.body});
  std::ofstream(folder / "data.json") << data.dump();

  std::string output;
  const std::string command = fmt::format("/usr/bin/python3 '{}' '{}'", script.string(), (folder / "data.json").string());
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    pclose(pipe);
  }
  std::filesystem::remove_all(folder);
  const json times = json::parse(output, nullptr, false);
  std::map<std::string, double> result;
  if (times.is_object()) {
    for (const auto& [name, ms] : times.items()) result[name] = ms.get<double>();
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path script = std::filesystem::path(__FILE__).parent_path() / "ml_sklearn_bench.py";
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--sklearn=")) {
      script = std::string(arg.substr(10));
    } else {
      rest.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  CapturingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::FILE* out = reporter.summary_stream();
  if (!std::filesystem::exists(script)) {
    std::fprintf(out, "scikit-learn comparison skipped: %s not found (pass --sklearn=PATH)\n", script.c_str());
    return 0;
  }
  const auto theirs = sklearn_times(script);
  std::fprintf(out, "\n%-22s %12s %14s %8s\n", "work", "ours (ms)", "sklearn (ms)", "ratio");
  for (const auto& [name, ours] : reporter.milliseconds) {
    const auto found = theirs.find(name);
    if (found == theirs.end()) {
      std::fprintf(out, "%-22s %12.3f %14s %8s\n", name.c_str(), ours, "-", "-");
    } else {
      std::fprintf(out, "%-22s %12.3f %14.3f %8.2f\n", name.c_str(), ours, found->second, ours / found->second);
    }
  }
  return 0;
}
