/*
 * Talks to the fake server process through two files in a temporary directory: a script that holds
 * the answer to give, and a log with one JSON document per line for each request. Tests replace
 * the script and parse the log.
 */
#include "fakes/fake_mserver.hpp"

#include <sstream>

#include "core/text.hpp"

namespace tesmora::testing {

namespace {

// Starts the fake with an answer of 500 until the test scripts its own.
std::vector<std::string> scripted_files(const TempDir& dir) {
  write_file(dir / "script.json", R"({"status": 500, "body": "not scripted"})");
  // Exists from the start, so requests() has a file to read before anything was asked.
  write_file(dir / "log.jsonl", "");
  return {(dir / "script.json").string(), (dir / "log.jsonl").string()};
}

}  // namespace

FakeMserver::FakeMserver() : fake_("fake_mserver.py", scripted_files(dir_)) {}

std::string FakeMserver::url() const { return "http://127.0.0.1:" + std::to_string(fake_.port()); }

void FakeMserver::answer(const nlohmann::json& script) {
  // Written beside and renamed over, so the fake never reads half a script.
  write_file(dir_ / "script.json.tmp", script.dump());
  std::filesystem::rename(dir_ / "script.json.tmp", dir_ / "script.json");
}

std::vector<nlohmann::json> FakeMserver::requests() const {
  std::istringstream lines(read_file(dir_ / "log.jsonl"));
  std::vector<nlohmann::json> out;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  }
  return out;
}

// The first matching header wins when a name occurs twice.
std::optional<std::string> FakeMserver::header(const nlohmann::json& request, std::string_view name) {
  for (const auto& pair : request["headers"]) {
    if (ascii_lowercase(pair[0].get<std::string>()) == ascii_lowercase(name)) return pair[1].get<std::string>();
  }
  return std::nullopt;
}

// The parts are inserted without escaping, so they must already be valid XML text. An empty
// processing still writes its element; nullopt leaves it out.
std::string mserver_status_xml(std::string_view status, std::string_view inner,
                               std::optional<std::string_view> processing) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<mserver><status>";
  xml += status;
  xml += "</status>";
  if (processing) {
    xml += "<processing>";
    xml += *processing;
    xml += "</processing>";
  }
  xml += inner;
  xml += "</mserver>";
  return xml;
}

}  // namespace tesmora::testing
