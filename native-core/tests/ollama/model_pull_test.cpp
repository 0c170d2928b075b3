/*
 * Checks a model download from its parameters to the last line of the engine's stream. A pull
 * first checks name, budget and free disk, then posts the request and reads the reply line by
 * line, reporting progress while it adds up the announced layer sizes against the budget. The
 * tests feed it through a fake engine, either with its own layers and faults or with a
 * hand-written stream body. Both the final result and the progress texts are compared, since a
 * failed pull still keeps the progress reported before the failure.
 */
#include "workspace/ollama/model_pull.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ollama/ollama_fixture.hpp"
#include "support/matchers.hpp"

namespace tesmora::workspace {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using PullFault = tesmora::testing::FakeOllama::PullFault;
using Layer = tesmora::testing::FakeOllama::Layer;

// Adds a pull with recorded progress and a way to serve raw stream text to the engine fixture.
class ModelPullTest : public OllamaTest {
 protected:
  // Pulls with `params` on a machine with `disk_gb` free, keeping the
  // progress texts.
  Result<nlohmann::json> pull(const nlohmann::json& params, nlohmann::json disk_gb = 500.0) {
    // The progress callback stores a copy of the text as a std::string, because a string_view does
    // not own what it points to.
    return pull_model(*client_, params, machine(0, disk_gb),
                      [this](std::string_view text) { progress_.emplace_back(text); });
  }

  // Serves "pull" with exactly `body`.
  void serve_pull(std::string body) {
    // The handler holds its own copy of body: it runs during a later request, when the parameter
    // of serve_pull is gone.
    engine_.server().route("POST", "/api/pull", [body](const httplib::Request&, httplib::Response& response) {
      response.set_content(body, "application/x-ndjson");
    });
  }

  // Grows across pulls within one test, so a test that compares it case by case has to clear it
  // first.
  std::vector<std::string> progress_;
};

// A catalogue model keeps its listed size whatever budget is given: qwen3:1.7b with budget 50
// gives 1.4. Other models need a numeric budget_gb from 0.1 to 100, both ends included.
TEST(PullBudget, TakesTheCatalogueSizeElseTheGivenBudgetWithinItsBounds) {
  struct Case {
    const char* why;
    const char* model;
    nlohmann::json params;
    double budget;  // 0: invalid_budget
  };
  const Case cases[] = {
      {"catalogue size wins", "qwen3:1.7b", {{"budget_gb", 50}}, 1.4},
      {"catalogue size without budget", "gemma3:1b", nlohmann::json::object(), 0.806},
      {"lowest budget", "llama3.2:1b", {{"budget_gb", 0.1}}, 0.1},
      {"highest budget", "llama3.2:1b", {{"budget_gb", 100}}, 100},
      {"below the bounds", "llama3.2:1b", {{"budget_gb", 0.05}}, 0},
      {"above the bounds", "llama3.2:1b", {{"budget_gb", 101}}, 0},
      {"budget missing", "llama3.2:1b", nlohmann::json::object(), 0},
      {"budget as text", "llama3.2:1b", {{"budget_gb", "5"}}, 0},
      {"params not an object", "llama3.2:1b", 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto budget = pull_budget_gb(c.model, c.params);
    // 0 can mark a refusal in the table because it lies below the lowest accepted budget of 0.1.
    if (c.budget == 0) {
      ASSERT_THAT(budget, FailsWith("invalid_budget"));
      EXPECT_EQ(budget.error().message, "Indica il budget download in GB.");
    } else {
      ASSERT_THAT(budget, Succeeds());
      EXPECT_EQ(*budget, c.budget);
    }
  }
}

TEST_F(ModelPullTest, DownloadsAndReportsEachLinesProgress) {
  // The sum of 500,000,003 bytes stays under the limit for this model, 1.25 times 0.806 GB. The
  // 3-byte layer shows the rounding of its middle report: 1 of 3 bytes is 33.3 percent and is
  // shown as 33%.
  engine_.set_pull_layers({{"sha256:aa01", 500'000'000}, {"sha256:bb02", 3}});
  auto pulled = pull({{"model", "gemma3:1b"}});
  ASSERT_THAT(pulled, Succeeds());
  EXPECT_EQ(*pulled, (nlohmann::json{{"model", "gemma3:1b"}}));
  EXPECT_THAT(progress_, ElementsAre("pulling manifest", "pulling aa01 \u00b7 0%", "pulling aa01 \u00b7 50%",
                                     "pulling aa01 \u00b7 100%", "pulling bb02 \u00b7 0%",
                                     "pulling bb02 \u00b7 33%", "pulling bb02 \u00b7 100%",
                                     "verifying sha256 digest", "writing manifest", "success"));
  const auto sent = engine_.requests_to("pull");
  ASSERT_EQ(sent.size(), 1u);
  // The request carries the model and asks for a stream; the budget is enforced on this side and
  // is not sent.
  EXPECT_EQ(sent[0].body, R"({"model":"gemma3:1b","stream":true})");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
}

TEST_F(ModelPullTest, RefusesBeforeSendingAnything) {
  struct Case {
    const char* why;
    nlohmann::json params;
    nlohmann::json disk_gb;
    const char* code;
    const char* message;
  };
  // The cases with a bad name carry a valid budget and enough disk, so just one check can refuse
  // each of them. The last case shows that unknown disk space blocks even a small catalogue model
  // rather than skipping the check.
  const Case cases[] = {
      {"cloud model", {{"model", "gpt-oss:20b-cloud"}, {"budget_gb", 5}}, 500.0, "invalid_model",
       "Scegli un modello Ollama locale, senza URL o modelli cloud."},
      {"address as name", {{"model", "https://host/m"}, {"budget_gb", 5}}, 500.0, "invalid_model",
       "Scegli un modello Ollama locale, senza URL o modelli cloud."},
      {"no model", {{"budget_gb", 5}}, 500.0, "invalid_model",
       "Scegli un modello Ollama locale, senza URL o modelli cloud."},
      {"budget out of bounds", {{"model", "llama3.2:1b"}, {"budget_gb", 101}}, 500.0, "invalid_budget",
       "Indica il budget download in GB."},
      {"budget 10 needs 25 GB free", {{"model", "llama3.2:1b"}, {"budget_gb", 10}}, 24.0, "insufficient_disk",
       "Spazio insufficiente: conserva almeno 5 GB liberi e spazio temporaneo."},
      {"disk unknown counts as 0", {{"model", "gemma3:1b"}}, nullptr, "insufficient_disk",
       "Spazio insufficiente: conserva almeno 5 GB liberi e spazio temporaneo."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto pulled = pull(c.params, c.disk_gb);
    ASSERT_THAT(pulled, FailsWith(c.code));
    EXPECT_EQ(pulled.error().message, c.message);
  }
  // Checked once after the loop, so it covers all cases: no refusal may have reached the engine or
  // reported progress.
  EXPECT_THAT(engine_.server().requests(), IsEmpty());
  EXPECT_THAT(progress_, IsEmpty());
}

// The other side of the 24 GB case above: with a budget of 10, 25.0 GB free is accepted, so the
// comparison includes the limit. The layer is a single byte because its size does not matter here.
TEST_F(ModelPullTest, ExactlyTheNeededFreeDiskIsEnough) {
  engine_.set_pull_layers({{"sha256:aa01", 1}});
  EXPECT_THAT(pull({{"model", "llama3.2:1b"}, {"budget_gb", 10}}, 25.0), Succeeds());
}

TEST_F(ModelPullTest, StopsWhenTheAnnouncedLayersExceedABudgetAndAQuarter) {
  struct Case {
    const char* why;
    std::vector<Layer> layers;
    bool exceeded;
  };
  // Budget 1 GB: the layers may announce up to 1,250,000,000 bytes. Each layer
  // announces its total three times; repeats of one digest count once.
  const Case cases[] = {
      {"exactly a budget and a quarter", {{"sha256:aa01", 1'000'000'000}, {"sha256:bb02", 250'000'000}}, false},
      {"one byte more", {{"sha256:aa01", 1'000'000'000}, {"sha256:bb02", 250'000'001}}, true},
      {"one layer alone too big", {{"sha256:aa01", 1'300'000'000}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    engine_.set_pull_layers(c.layers);
    auto pulled = pull({{"model", "llama3.2:1b"}, {"budget_gb", 1}});
    if (c.exceeded) {
      ASSERT_THAT(pulled, FailsWith("budget_exceeded"));
      EXPECT_EQ(pulled.error().message, "Download oltre il budget previsto. Controlla i file parziali in Ollama.");
    } else {
      EXPECT_THAT(pulled, Succeeds());
    }
  }
}

// The engine's own error text is passed on, while the other failures have fixed messages. An
// over-long line has its own code, too_large; the rest share download_failed and differ by
// message.
TEST_F(ModelPullTest, ReportsTheEnginesFailures) {
  struct Case {
    const char* why;
    PullFault fault;
    bool http_500;
    const char* code;
    std::string message;
  };
  const Case cases[] = {
      {"no success line", PullFault::no_success_line, false, "download_failed",
       "Download incompleto. Riprova dalla libreria."},
      {"error line", PullFault::error_line, false, "download_failed", tesmora::testing::FakeOllama::kPullErrorText},
      {"over-long line", PullFault::over_long_line, false, "too_large", "Risposta download non valida."},
      {"broken stream", PullFault::broken_stream, false, "download_failed", "Download interrotto. Puoi riprovare."},
      {"HTTP 500", PullFault::none, true, "download_failed", "Download rifiutato da Ollama."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Fault and status are both set in each round, so nothing is left over from the case before:
    // the HTTP 500 case also switches the broken stream off.
    engine_.set_pull_fault(c.fault);
    engine_.set_http_500("pull", c.http_500);
    auto pulled = pull({{"model", "gemma3:1b"}});
    ASSERT_THAT(pulled, FailsWith(c.code));
    EXPECT_EQ(pulled.error().message, c.message);
  }
}

// The name, budget and disk checks pass here, so the failure comes from the connection. The
// message is shorter than the one ollama_request gives for the same code.
TEST_F(ModelPullTest, NoListeningEngineIsUnavailable) {
  ASSERT_THAT(set_ollama_port(*client_, static_cast<std::uint64_t>(closed_port())), Succeeds());
  auto pulled = pull({{"model", "gemma3:1b"}});
  ASSERT_THAT(pulled, FailsWith("ollama_unavailable"));
  EXPECT_EQ(pulled.error().message, "Ollama non raggiungibile.");
}

// A line counts once its line feed arrives; blank lines and a lone "}" are skipped without being
// parsed. Success depends on the last line read, so a later line without "success" as its status
// takes it back. A line that is valid JSON but has no status still reports an empty text. Broken
// UTF-8 is replaced by U+FFFD instead of failing the pull.
TEST_F(ModelPullTest, ReadsTheLinesOfTheStreamByItsRules) {
  struct Case {
    const char* why;
    std::string body;
    const char* code;  // nullptr: success
    // Holds what was reported up to the end or the failure. A line that fails is not reported
    // itself.
    std::vector<std::string> progress;
  };
  // Percentages are rounded to the nearest whole number with halves up: 1 of 200 is 0.5 percent
  // and shows 1%. A total of 0 shows 0% instead of dividing by it. Sizes must be whole and from 0
  // to 2^64 - 1; 2.0 passes, 10.5 does not. If negative sizes were added, -1,000,000,000,000,000
  // and 900,000,000,000,000 would sum below zero and slip under the budget. With replaced sizes,
  // 7,500,000 + 1,000,000,000 is exactly the limit of 1,007,500,000, and 7,500,001 passes it on
  // the third line, before that line is reported.
  const Case cases[] = {
      {"blank, short and padded lines", "\n}\n  {\"status\":\"a\"}\r\n\t{\"status\":\"success\"} \n", nullptr,
       {"a", "success"}},
      {"a later line without status undoes success",
       "{\"status\":\"success\"}\n{\"note\":1}\n", "download_failed", {"success", ""}},
      {"a last line without line feed is not read", "{\"status\":\"a\"}\n{\"status\":\"success\"}",
       "download_failed", {"a"}},
      {"a line that is not JSON", "{\"status\":\"a\"}\nnot json\n", "invalid_data", {"a"}},
      {"invalid UTF-8 replaced", "{\"status\":\"caf\xC3\"}\n{\"status\":\"success\"}\n", nullptr,
       {"caf\uFFFD", "success"}},
      {"total without status, no completed", "{\"total\":10}\n{\"status\":\"success\"}\n", nullptr,
       {" \u00b7 0%", "success"}},
      {"a total of zero", "{\"status\":\"x\",\"total\":0,\"completed\":0}\n{\"status\":\"success\"}\n", nullptr,
       {"x \u00b7 0%", "success"}},
      {"half rounds up", "{\"status\":\"x\",\"total\":200,\"completed\":1}\n{\"status\":\"success\"}\n", nullptr,
       {"x \u00b7 1%", "success"}},
      {"an error that is not text is no error", "{\"error\":5,\"status\":\"success\"}\n", nullptr, {"success"}},
      {"a line that is an array", "[1]\n{\"status\":\"success\"}\n", nullptr, {"", "success"}},
      // A size no layer can have is a malformed line, never a smaller sum.
      {"a negative size", "{\"digest\":\"a\",\"total\":-1000000000000000}\n{\"digest\":\"b\",\"total\":900000000000000}\n"
       "{\"status\":\"success\"}\n", "invalid_data", {}},
      {"a negative size without digest", "{\"status\":\"x\",\"total\":-5}\n{\"status\":\"success\"}\n", "invalid_data", {}},
      {"a fractional size", "{\"digest\":\"a\",\"total\":10.5}\n{\"status\":\"success\"}\n", "invalid_data", {}},
      {"a size out of range", "{\"digest\":\"a\",\"total\":1e999}\n{\"status\":\"success\"}\n", "invalid_data", {}},
      {"a whole size written as a float", "{\"status\":\"x\",\"digest\":\"a\",\"total\":2.0,\"completed\":1}\n"
       "{\"status\":\"success\"}\n", nullptr, {"x \u00b7 50%", "success"}},
      {"a size sent as a text", "{\"digest\":\"a\",\"total\":\"900000000000\"}\n{\"status\":\"success\"}\n",
       "invalid_data", {}},
      {"a size sent as true", "{\"status\":\"x\",\"total\":true}\n{\"status\":\"success\"}\n", "invalid_data", {}},
      {"completed bytes sent as a text", "{\"status\":\"x\",\"digest\":\"a\",\"total\":10,\"completed\":\"5\"}\n"
       "{\"status\":\"success\"}\n", "invalid_data", {}},
      {"negative completed bytes", "{\"status\":\"x\",\"total\":10,\"completed\":-5}\n{\"status\":\"success\"}\n",
       "invalid_data", {}},
      {"a null size is no size", "{\"status\":\"x\",\"total\":null,\"completed\":null}\n{\"status\":\"success\"}\n",
       nullptr, {"x", "success"}},
      {"a size past 2^64", "{\"digest\":\"a\",\"total\":18446744073709551616}\n{\"status\":\"success\"}\n",
       "invalid_data", {}},
      {"the largest size is over the budget", "{\"digest\":\"a\",\"total\":18446744073709551615}\n",
       "budget_exceeded", {}},
      // Budget 0.806 GB: up to 1,007,500,000 bytes. A layer that announces a
      // smaller size gives back the difference.
      {"a layer's new size replaces its old one",
       "{\"digest\":\"a\",\"total\":1000000000}\n{\"digest\":\"a\",\"total\":7500000}\n"
       "{\"digest\":\"b\",\"total\":1000000000}\n{\"status\":\"success\"}\n", nullptr,
       {" \u00b7 0%", " \u00b7 0%", " \u00b7 0%", "success"}},
      {"one byte more", "{\"digest\":\"a\",\"total\":1000000000}\n{\"digest\":\"a\",\"total\":7500001}\n"
       "{\"digest\":\"b\",\"total\":1000000000}\n{\"status\":\"success\"}\n", "budget_exceeded",
       {" \u00b7 0%", " \u00b7 0%"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    progress_.clear();
    serve_pull(c.body);
    auto pulled = pull({{"model", "gemma3:1b"}});
    if (c.code) {
      // EXPECT rather than ASSERT, so the progress below is compared even when the result is
      // wrong.
      EXPECT_THAT(pulled, FailsWith(c.code));
    } else {
      EXPECT_THAT(pulled, Succeeds());
    }
    EXPECT_EQ(progress_, c.progress);
  }
}

// The idle limit runs from the last progress: bytes that keep the connection
// busy without a new layer or more completed bytes do not hold the download.
TEST_F(ModelPullTest, GivesUpWhenNothingMovesOnForTheIdleLimit) {
  struct Case {
    const char* why;
    // The engine's n-th piece of the stream after its first line, sent every
    // few milliseconds; empty: the stream ends with "success".
    std::string (*piece)(int n);
    const char* code;  // nullptr: success
  };
  // The engine's first line, and the same line repeated.
  static constexpr const char* kHalfDone =
      R"({"status":"pulling aa01","digest":"sha256:aa01","total":200,"completed":100})" "\n";
  // The first three streams would go on forever, so they can end only by the idle limit. The
  // spaces never complete a line, the repeated line brings no new bytes, and the changed status
  // text alone is not progress either.
  const Case cases[] = {
      {"a space every few milliseconds", [](int) { return std::string(" "); }, "download_failed"},
      {"the same progress line repeated", [](int) { return std::string(kHalfDone); }, "download_failed"},
      {"a status line without progress",
       [](int) { return std::string(R"({"status":"verifying sha256 digest"})" "\n"); }, "download_failed"},
      // 100 pieces take longer than the idle limit in all, so only the last
      // progress counts; each comes far within it, even on a stalled machine.
      {"a byte more completed each time",
       [](int n) {
         // n runs from 0 to 99, so completed goes from 101 to 200, the layer's total, and the
         // empty piece then ends the stream.
         if (n >= 100) return std::string();
         // The doubled braces are fmt's escape for the literal braces of the JSON object.
         return fmt::format(R"({{"status":"pulling aa01","digest":"sha256:aa01","total":200,"completed":{}}})" "\n",
                            101 + n);
       },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto route = [piece_of = c.piece](const httplib::Request&, httplib::Response& response) {
      // The provider is called again and again after this handler has returned, so its counter
      // lives in a shared_ptr held by the lambda. -1 means that the first line has not been sent
      // yet.
      auto sent = std::make_shared<int>(-1);
      response.set_chunked_content_provider("application/x-ndjson", [piece_of, sent](std::size_t,
                                                                                     httplib::DataSink& sink) {
        std::string piece = *sent < 0 ? std::string(kHalfDone) : piece_of(*sent);
        // The empty piece becomes the "success" line, and done() closes the chunked body properly
        // so that the client sees a finished stream and not a broken one.
        if (piece.empty()) {
          const std::string last = R"({"status":"success"})" "\n";
          sink.write(last.data(), last.size());
          sink.done();
          return true;
        }
        // The first line goes out at once; the pause applies to the pieces after it.
        if (*sent >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(15));  // the engine's pace
        ++*sent;
        // A failed write, as when the client has given up and closed the connection, returns false
        // and so stops the otherwise endless provider.
        return sink.write(piece.data(), piece.size());
      });
    };
    engine_.server().route("POST", "/api/pull", route);
    PullControl control;
    // Must stay below the 100 × 15 ms = 1500 ms that the moving stream takes at least, or that
    // case would no longer show that progress restarts the limit, yet far above a single 15 ms
    // pause.
    control.idle_limit = std::chrono::milliseconds(1000);
    // Called directly because the pull helper has no parameter for the control. The budget of 2 GB
    // is far above the 200 bytes announced, so it cannot be what ends the download.
    auto pulled = pull_model(*client_, {{"model", "llama3.2:1b"}, {"budget_gb", 2}}, machine(0, 500.0),
                             [](std::string_view) {}, control);
    if (c.code) {
      ASSERT_THAT(pulled, FailsWith(c.code));
      // The idle limit gives the same code and message as a broken stream, so a caller cannot tell
      // the two apart.
      EXPECT_EQ(pulled.error().message, "Download interrotto. Puoi riprovare.");
    } else {
      EXPECT_THAT(pulled, Succeeds());
    }
  }
}

}  // namespace
}  // namespace tesmora::workspace
