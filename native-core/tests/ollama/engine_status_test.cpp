/*
 * Tests the status report of the local Ollama engine, the check that a model can do a job, and the
 * call that selects the engine's port. A fake engine serves the version, model list and model
 * details, and tests replace single routes or make them fail. The status turns engine failures
 * into a connected false answer, whereas the model check returns them as errors. The port call
 * ends in a status, so its reply shows whether an engine answers on the chosen port.
 */
#include "workspace/ollama/engine_status.hpp"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ollama/ollama_fixture.hpp"
#include "support/matchers.hpp"

namespace tesmora::workspace {
namespace {

using Model = tesmora::testing::FakeOllama::Model;

// An unreachable engine is a normal answer and not an error. The reply keeps an empty model list
// and the port but has no version member.
TEST(EngineStatus, EngineNotRunningIsNotConnected) {
  auto client = local_model_client();
  ASSERT_THAT(client, Succeeds());
  // The default port 11434, where no engine runs on a test machine.
  EXPECT_EQ(ollama_status(**client).dump(),
            "{\"connected\":false,\"message\":\"Ollama non raggiungibile. Avvia \u2018ollama serve\u2019 "
            "e collega il motore.\",\"models\":[],\"port\":11434}");
}

// Model entries and the version are passed on unchanged, so a reader of the status must cope with
// whatever the engine sends, null included.
TEST_F(OllamaTest, StatusPassesVersionAndModelsOnAsGiven) {
  engine_.add_model({.name = "gemma3:1b", .digest = "sha256:abc", .size = 815'319'040});
  const nlohmann::json status = ollama_status(*client_);
  EXPECT_EQ(status, (nlohmann::json{
                        {"connected", true},
                        {"models", {{{"digest", "sha256:abc"}, {"model", "gemma3:1b"}, {"name", "gemma3:1b"},
                                     {"size", 815'319'040}}}},
                        {"port", engine_.port()},
                        {"version", "0.12.3"}}));

  // Members the engine leaves out become null.
  engine_.set_version({{"build", "x"}});
  // Replaces the fake's model list with an empty object, so that "models" is missing from a reply
  // that otherwise succeeds.
  engine_.server().route("GET", "/api/tags", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("{}", "application/json");
  });
  EXPECT_EQ(ollama_status(*client_), (nlohmann::json{{"connected", true},
                                                     {"models", nullptr},
                                                     {"port", engine_.port()},
                                                     {"version", nullptr}}));
}

// One failing request is enough to report the engine as not connected. The version is left out of
// the answer even though only the model list failed.
TEST_F(OllamaTest, StatusWithAFailingModelListIsNotConnectedAndHasNoVersion) {
  engine_.set_http_500("tags");
  EXPECT_EQ(ollama_status(*client_), (nlohmann::json{{"connected", false},
                                                     {"message", "internal error"},
                                                     {"models", nlohmann::json::array()},
                                                     {"port", engine_.port()}}));
}

TEST_F(OllamaTest, StatusGivesUpOnAStalledModelListAfterItsShortDeadline) {
  // The route would end in a valid empty list. A client that waited for it would report connected
  // true, so the false below proves that it gave up first.
  engine_.server().route("GET", "/api/tags", [this](const httplib::Request&, httplib::Response& response) {
    engine_.server().hold(std::chrono::seconds(30));  // released when the fake stops
    response.set_content("{\"models\":[]}", "application/json");
  });
  const nlohmann::json status = ollama_status(*client_);
  EXPECT_EQ(status["connected"], false);
  EXPECT_EQ(status["message"], "Ollama non raggiungibile. Avvia \u2018ollama serve\u2019 e collega il motore.");
}

// A model is found by its "name" or its "model" entry, and success returns the listed digest.
// Without a digest the requested name takes its place, as nodigest:1b shows.
TEST_F(OllamaTest, CheckModelFindsTheModelAndAnswersItsDigest) {
  engine_.add_model({.name = "alias:latest", .model = "embeddinggemma:300m", .digest = "sha256:e1",
                     .show = {{"capabilities", {"embedding"}}}});
  engine_.add_model({.name = "nodigest:1b", .digest = std::nullopt, .show = nlohmann::json::object()});
  struct Case {
    const char* model;
    ModelUse use;
    const char* digest;
  };
  const Case cases[] = {
      {"alias:latest", ModelUse::embedding, "sha256:e1"},
      {"embeddinggemma:300m", ModelUse::embedding, "sha256:e1"},  // listed under "model" only
      {"nodigest:1b", ModelUse::embedding, "nodigest:1b"},        // no capabilities: any use
      {"nodigest:1b", ModelUse::completion, "nodigest:1b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    auto digest = ollama_check_model(*client_, machine(0), c.model, c.use);
    ASSERT_THAT(digest, Succeeds());
    EXPECT_EQ(*digest, c.digest);
  }
  const auto shows = engine_.requests_to("show");
  ASSERT_FALSE(shows.empty());
  // The details are requested under the name the caller gave, not under the embeddinggemma:300m
  // listed beside it.
  EXPECT_EQ(shows[0].body, R"({"model":"alias:latest"})");
}

// The model must be listed, fit in memory, run locally and support the requested use. Each case
// breaks one of these conditions or sits just inside it.
TEST_F(OllamaTest, CheckModelRefusesWhatCannotDoTheJob) {
  engine_.add_model({.name = "big:4g", .size = 4'000'000'000});
  engine_.add_model({.name = "remote-false:1b", .show = {{"remote_host", false}}});
  engine_.add_model({.name = "remote-null:1b", .show = {{"remote_host", nullptr}, {"remote_model", nullptr}}});
  engine_.add_model({.name = "remote-model:1b", .show = {{"remote_model", "gpt"}}});
  engine_.add_model({.name = "chat:1b", .show = {{"capabilities", {"completion", "tools"}}}});
  struct Case {
    const char* why;
    const char* model;
    HardwareProbe probe;
    ModelUse use;
    const char* code;  // nullptr: passes
    const char* message;
  };
  // For the 4,000,000,000 byte model the need is 8 GB: 8.0 passes and 7.9 is refused. A memory of
  // 0 or a value that is not a number counts as unknown and skips the check. A remote member marks
  // the model as remote unless it is null or absent, so even false is refused.
  const Case cases[] = {
      {"not listed", "absent:1b", machine(0), ModelUse::completion, "model_missing",
       "Scarica prima il modello dalla libreria."},
      {"need of 8 GB met exactly", "big:4g", machine(8.0), ModelUse::completion, nullptr, ""},
      {"need of 8 GB missed", "big:4g", machine(7.9), ModelUse::completion, "insufficient_memory",
       "Memoria disponibile insufficiente per questo modello. Scegli un modello pi\u00f9 piccolo."},
      {"memory unknown", "big:4g", machine(0), ModelUse::completion, nullptr, ""},
      {"memory not a number", "big:4g", machine("lots"), ModelUse::completion, nullptr, ""},
      {"remote_host false", "remote-false:1b", machine(0), ModelUse::completion, "remote_model",
       "Il modello usa un servizio remoto. Scegli pesi locali."},
      {"remote members null", "remote-null:1b", machine(0), ModelUse::completion, nullptr, ""},
      {"remote_model set", "remote-model:1b", machine(0), ModelUse::completion, "remote_model",
       "Il modello usa un servizio remoto. Scegli pesi locali."},
      {"no embedding capability", "chat:1b", machine(0), ModelUse::embedding, "wrong_model",
       "Il modello non supporta questa operazione."},
      {"completion capability", "chat:1b", machine(0), ModelUse::completion, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto digest = ollama_check_model(*client_, c.probe, c.model, c.use);
    // A null code marks a case that must pass; its empty message is not compared.
    if (c.code) {
      ASSERT_THAT(digest, FailsWith(c.code));
      EXPECT_EQ(digest.error().message, c.message);
    } else {
      EXPECT_THAT(digest, Succeeds());
    }
  }
}

// Covers a list of the wrong shape and then a failure one step later, in the request for the
// model's details.
TEST_F(OllamaTest, CheckModelWithoutAModelListFindsNothing) {
  engine_.server().route("GET", "/api/tags", [](const httplib::Request&, httplib::Response& response) {
    // "models" is an object here and not an array, so the entry inside it is not picked up
    // although its name matches.
    response.set_content(R"({"models":{"name":"gemma3:1b"}})", "application/json");
  });
  EXPECT_THAT(ollama_check_model(*client_, machine(0), "gemma3:1b", ModelUse::completion),
              FailsWith("model_missing"));
  engine_.set_http_500("show");
  engine_.add_model({.name = "gemma3:1b"});
  // The list is made valid again because the route set above is still in place. The model has to
  // be found before its details are requested, or the failing "show" would not be reached.
  engine_.server().route("GET", "/api/tags", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"models":[{"name":"gemma3:1b"}]})", "application/json");
  });
  // The engine's own failure of "show" is the check's answer.
  auto failed = ollama_check_model(*client_, machine(0), "gemma3:1b", ModelUse::completion);
  ASSERT_THAT(failed, FailsWith("ollama_error"));
  EXPECT_EQ(failed.error().message, "internal error");
}

// The name is judged before the engine is contacted. The cloud model is even listed by the fake
// and is still refused, which shows that its name alone decides.
TEST_F(OllamaTest, CheckModelSendsNothingForANameThatIsNotPlainAndLocal) {
  engine_.add_model({.name = "gpt-oss:20b-cloud"});
  for (const char* name : {"gpt-oss:20b-cloud", "https://example.com/m", "m m", ""}) {
    SCOPED_TRACE(name);
    EXPECT_THAT(ollama_check_model(*client_, machine(0), name, ModelUse::completion), FailsWith("invalid_model"));
  }
  // Checked after the loop, so one assertion covers all four names.
  EXPECT_THAT(engine_.server().requests(), ::testing::IsEmpty());
}

TEST_F(OllamaTest, OllamaPathConnectsOnTheRequestedPortOrTheDefault) {
  // Without data: the status on the current port.
  auto plain = handle_ollama_path(*client_, nullptr, /*engine_permit_free=*/false);
  // Asking for the status alone works while the engine permit is taken, since it changes no port.
  ASSERT_THAT(plain, Succeeds());
  EXPECT_EQ((*plain)["connected"], true);

  struct Case {
    const char* why;
    nlohmann::json data;
    int port;  // expected port afterwards; 0: the fake's
  };
  // Only a non-negative JSON integer is taken as a port. Digits in a string, 5000.5, 5000.0, -5000
  // and null all fall back to 11434 without an error.
  const Case cases[] = {
      {"the fake's port", {{"port", engine_.port()}}, 0},
      {"empty object", nlohmann::json::object(), 11434},
      {"port as digits", {{"port", std::to_string(engine_.port())}}, 11434},
      {"fractional port", {{"port", 5000.5}}, 11434},
      {"whole float", {{"port", 5000.0}}, 11434},
      {"negative port", {{"port", -5000}}, 11434},
      {"data not an object", 5000, 11434},
      {"null port", {{"port", nullptr}}, 11434},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Starts each case from a port that none of them expects, so the port seen afterwards must
    // have been set by the call.
    ASSERT_THAT(set_ollama_port(*client_, 2000), Succeeds());
    auto reply = handle_ollama_path(*client_, &c.data, /*engine_permit_free=*/true);
    ASSERT_THAT(reply, Succeeds());
    const int expected = c.port == 0 ? engine_.port() : c.port;
    EXPECT_EQ(client_->port(), expected);
    EXPECT_EQ((*reply)["port"], expected);
    // Only the case that keeps the fake's port finds an engine; the others end on the default
    // port, where none is expected.
    EXPECT_EQ((*reply)["connected"], c.port == 0);
  }
}

// An integer port outside the allowed range is an error and does not fall back to the default,
// unlike the malformed values in the test before.
TEST_F(OllamaTest, OllamaPathRefusesBadPortsAndChangesWhileBusy) {
  const auto before = client_->port();
  struct Case {
    nlohmann::json data;
    bool permit_free;
    const char* code;
    const char* message;
  };
  // 18446744073709551615 is the largest unsigned 64-bit value. It must be refused at full width,
  // because narrowing it to a smaller type first could turn it into another number. Port 5000 is
  // valid, so only the taken permit stops the last case.
  const Case cases[] = {
      {{{"port", 80}}, true, "invalid_port", "Porta locale non valida."},
      {{{"port", 70000}}, true, "invalid_port", "Porta locale non valida."},
      {{{"port", 18446744073709551615ull}}, true, "invalid_port", "Porta locale non valida."},
      {{{"port", 5000}}, false, "busy", "Attendi la fine del lavoro locale."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data.dump());
    auto reply = handle_ollama_path(*client_, &c.data, c.permit_free);
    ASSERT_THAT(reply, FailsWith(c.code));
    EXPECT_EQ(reply.error().message, c.message);
    // A refusal must leave the client on its old port, or later requests would go to an address
    // that was never accepted.
    EXPECT_EQ(client_->port(), before);
  }
  // A refused change also ends the call early: the status request that follows a successful one is
  // not sent.
  EXPECT_THAT(engine_.server().requests(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace tesmora::workspace
