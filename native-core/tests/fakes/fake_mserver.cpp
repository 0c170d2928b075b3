#include "fakes/fake_mserver.hpp"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "core/text.hpp"

namespace tesmora::testing {

namespace {

std::filesystem::path fake_program() {
  const char* source = std::getenv("TESMORA_SOURCE_DIR");
  if (source == nullptr) throw std::runtime_error("TESMORA_SOURCE_DIR is not set (run through ctest)");
  return std::filesystem::path(source) / "native-core/tests/fakes/fake_mserver.py";
}

// The first line the child prints, waiting at most 10 s in all.
std::string read_first_line(int fd) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) break;
    if (c == '\n') return line;
    line += c;
  }
  throw std::runtime_error("the fake mServer did not print its port");
}

// Starts the fake with an answer of 500 until the test scripts its own.
std::optional<platform::PipedProcess> start_fake(const TempDir& dir) {
  write_file(dir / "script.json", R"({"status": 500, "body": "not scripted"})");
  write_file(dir / "log.jsonl", "");
  return platform::PipedProcess::start(
      "python3", {fake_program().string(), (dir / "script.json").string(), (dir / "log.jsonl").string()});
}

}  // namespace

FakeMserver::FakeMserver() : process_(start_fake(dir_)) {
  if (!process_) throw std::runtime_error("python3 could not be started");
  port_ = static_cast<std::uint16_t>(std::stoi(read_first_line(process_->output().get())));
}

FakeMserver::~FakeMserver() {
  if (process_) {
    process_->kill();
    process_->wait();
  }
}

std::string FakeMserver::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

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

std::optional<std::string> FakeMserver::header(const nlohmann::json& request, std::string_view name) {
  for (const auto& pair : request["headers"]) {
    if (ascii_lowercase(pair[0].get<std::string>()) == ascii_lowercase(name)) return pair[1].get<std::string>();
  }
  return std::nullopt;
}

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
