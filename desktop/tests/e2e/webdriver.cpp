/*
 * Runs a WebKitWebDriver process on a loopback port and speaks the WebDriver protocol to it over
 * HTTP. The constructor starts the process and waits until it answers; start_session then has it
 * launch the program and stores the session id that get, post and everything built on them put in
 * their paths, so it must come first. Scripts run through execute_async, and invoke and invoke_all
 * use that to call the program's commands from the page. The destructor ends the session, the
 * driver and the programs it started.
 */
#include "webdriver.hpp"
#include "x_windows.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <utility>

#include <httplib.h>

#include "platform/process.hpp"
#include "program_run.hpp"

namespace tesmora::testing {
namespace {

// The zeroed sin_port asks the kernel to pick an unused port, and getsockname reads back which
// one. The socket is closed before returning so that the driver can bind the port itself.
int free_loopback_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("no free loopback port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

// A process the driver started, told apart from a later one of the same id
// by its start time.
struct Started {
  pid_t pid = 0;
  std::uint64_t start_time = 0;
};

// The processes whose parent is `parent`: the programs the driver started.
std::vector<Started> children_of(pid_t parent) {
  std::vector<Started> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    // Only all-digit entries of /proc are processes; this check also keeps std::stol from throwing
    // on names such as "self".
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    const auto stat = platform::read_process_stat(static_cast<std::uint64_t>(pid));
    if (stat && stat->parent == static_cast<std::uint64_t>(parent)) found.push_back({pid, stat->start_time});
  }
  return found;
}

// True once `process` has ended (a zombie has: its windows are gone).
bool ended(const Started& process) {
  const auto stat = platform::read_process_stat(static_cast<std::uint64_t>(process.pid));
  // An unreadable stat means the process is gone, and a different start time means its id now
  // belongs to another process.
  return !stat || stat->start_time != process.start_time || stat->state == 'Z' || stat->state == 'X';
}

// Unwraps the protocol's "value" member: {"value":{"sessionId":"a"}} becomes {"sessionId":"a"}. A
// body without it is passed on as parsed, and status 0 marks a request that got no HTTP answer.
DriverAnswer to_answer(const httplib::Result& result) {
  if (!result) return DriverAnswer{0, nlohmann::json("no answer from the driver")};
  auto body = nlohmann::json::parse(result->body, nullptr, false);
  DriverAnswer answer{result->status, body.is_object() && body.contains("value") ? body["value"] : body};
  return answer;
}

}  // namespace

WebDriver::WebDriver(const std::map<std::string, std::string>& environment) {
  port_ = free_loopback_port();
  std::vector<std::string> env_text = merged_environment(environment);
  std::vector<char*> envp;
  // These pointers lead into env_text, which must stay unchanged until the spawn has copied the
  // strings.
  for (auto& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::string program = "WebKitWebDriver";
  std::string port_arg = "--port=" + std::to_string(port_);
  std::string host_arg = "--host=127.0.0.1";
  char* argv[] = {program.data(), port_arg.data(), host_arg.data(), nullptr};
  if (posix_spawnp(&pid_, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
    throw std::runtime_error("WebKitWebDriver could not be started");
  }
  client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
  client_->set_connection_timeout(std::chrono::seconds(2));
  // Longer than the 30 s script timeout the tests set, because an async script's request is
  // answered only when the script finishes or times out.
  client_->set_read_timeout(std::chrono::seconds(90));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto status = client_->Get("/status"); status && status->status == 200) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  throw std::runtime_error("WebKitWebDriver did not answer");
}

WebDriver::~WebDriver() {
  // The programs of the session end before the next test starts its own:
  // a window of theirs still up would carry the same title as the next
  // test's window.
  const auto programs = pid_ > 0 ? children_of(pid_) : std::vector<Started>{};
  // The list above has to be taken first: once the driver exits, its children get another parent
  // and children_of would no longer find them.
  end_session();
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    // Reaps the driver, which would otherwise stay a zombie of the test process.
    waitpid(pid_, &status, 0);
  }
  const auto all_ended = [&] { return std::all_of(programs.begin(), programs.end(), ended); };
  if (!eventually(all_ended, std::chrono::seconds(30))) {
    for (const auto& program : programs) {
      // Checked again right before the signal, so a program that ended meanwhile, or a new process
      // under its id, is not killed.
      if (!ended(program)) kill(program.pid, SIGKILL);
    }
    eventually(all_ended, std::chrono::seconds(30));
  }
}

void WebDriver::start_session(const std::string& binary, const std::vector<std::string>& args) {
  nlohmann::json capabilities{
      {"capabilities",
       {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}}}}}}};
  auto answer = to_answer(client_->Post("/session", capabilities.dump(), "application/json"));
  if (!answer.ok() || !answer.value.contains("sessionId")) {
    throw std::runtime_error("no WebDriver session: " + answer.value.dump());
  }
  session_ = answer.value["sessionId"].get<std::string>();
}

void WebDriver::end_session() {
  // Makes a second call do nothing, as when a test ends the session itself and the destructor
  // follows.
  if (session_.empty()) return;
  client_->Delete("/session/" + session_);
  session_.clear();
}

DriverAnswer WebDriver::get(const std::string& command) {
  return to_answer(client_->Get("/session/" + session_ + command));
}

std::set<std::string> WebDriver::window_handles() {
  std::set<std::string> found;
  const auto answer = get("/window/handles");
  // A failed request gives an empty set, so a caller that polls simply tries again.
  if (!answer.ok() || !answer.value.is_array()) return found;
  for (const auto& handle : answer.value) {
    if (handle.is_string()) found.insert(handle.get<std::string>());
  }
  return found;
}

// `before` must be read before the action that opens the window: with {A} before and {A, B} now,
// the result is B. If nothing new appears within the limit, the result is empty.
std::string WebDriver::new_window_handle(const std::set<std::string>& before, std::chrono::milliseconds limit) {
  std::string found;
  eventually(
      [&] {
        for (const auto& handle : window_handles()) {
          if (!before.contains(handle)) found = handle;
        }
        return !found.empty();
      },
      limit);
  return found;
}

DriverAnswer WebDriver::post(const std::string& command, const nlohmann::json& body) {
  return to_answer(client_->Post("/session/" + session_ + command, body.dump(), "application/json"));
}

DriverAnswer WebDriver::execute_async(const std::string& script, const nlohmann::json& args) {
  return post("/execute/async", {{"script", script}, {"args", args}});
}

// The driver appends its callback after `args`, and what the script passes to it is returned here.
// With one argument the callback is arguments[1], with none arguments[0].
nlohmann::json WebDriver::run(const std::string& script, const nlohmann::json& args) {
  auto answer = execute_async(script, args);
  if (!answer.ok()) throw std::runtime_error("script failed: " + answer.value.dump());
  return answer.value;
}

// Runs the [command, args] pairs concurrently and answers in the order of `calls`. Each rejection
// is turned into an "err" entry, so one failed command doesn't hide the others' results; undefined
// becomes null because JSON would drop the key.
nlohmann::json invoke_all(WebDriver& driver, const nlohmann::json& calls) {
  return driver.run(R"JS(
    const [calls, done] = arguments;
    Promise.all(calls.map(([command, args]) => window.tesmoraShell.invoke(command, args).then(
        (value) => ({ ok: value === undefined ? null : value }),
        (error) => ({ err: error === undefined ? null : error }))))
      .then(done, (error) => done({ harnessError: String(error) }));
  )JS", nlohmann::json::array({calls}));
}

nlohmann::json invoke(WebDriver& driver, const std::string& command, const nlohmann::json& args) {
  // The explicit array() calls keep the pair a JSON array; nested braces starting with a string
  // could be read as an object.
  auto answers = invoke_all(driver, nlohmann::json::array({nlohmann::json::array({command, args})}));
  // Anything but a one-element list, such as the harnessError object, is handed on whole so the
  // caller can print it.
  return answers.is_array() && answers.size() == 1 ? answers[0] : answers;
}

}  // namespace tesmora::testing
