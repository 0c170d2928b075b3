#include "fakes/loopback_server.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "support/test_tls.hpp"

namespace tesmora::testing {

namespace {
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}
}  // namespace

std::string LoggedRequest::header(const std::string& lower_case_name) const {
  auto it = headers.find(lower_case_name);
  return it == headers.end() ? std::string() : it->second;
}

bool LoggedRequest::has_header(const std::string& lower_case_name) const {
  return headers.count(lower_case_name) != 0;
}

LoopbackServer::LoopbackServer() : LoopbackServer(Options{}) {}

LoopbackServer::LoopbackServer(Options options) : plain_http_(options.plain_http) {
  if (plain_http_) {
    server_ = std::make_unique<httplib::Server>();
  } else {
    const ServerCertificate cert = shared_test_ca().issue_server("loopback", options.dns_names);
    server_ =
        std::make_unique<httplib::SSLServer>(cert.certificate_file.c_str(), cert.key_file.c_str());
  }
  if (!server_->is_valid()) throw std::runtime_error("loopback server: bad certificate");
  const std::size_t threads = options.threads;
  server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  // An idle keep-alive connection delays stop() by up to this long.
  server_->set_keep_alive_timeout(1);
  // cpp-httplib gives up on a client after 5 s of silence, which a TLS
  // handshake under the sanitizers on a starved machine can exceed.
  server_->set_read_timeout(std::chrono::seconds(60));
  server_->set_write_timeout(std::chrono::seconds(60));
  // Headers and body go out in separate writes; without this, Nagle's
  // algorithm and delayed ACKs add ~40 ms to every answer.
  server_->set_tcp_nodelay(true);
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    dispatch(request, response);
  };
  server_->Get(".*", handler);
  // POST bodies are read here, so a multipart body's parts keep their order
  // in the log (the parsed request holds them by name only).
  server_->Post(".*", [this](const httplib::Request& request, httplib::Response& response,
                             const httplib::ContentReader& read) {
    httplib::Request copy = request;
    std::vector<LoggedPart> parts;
    if (request.is_multipart_form_data()) {
      read(
          [&](const httplib::MultipartFormData& header) {
            parts.push_back({header.name, header.filename, header.content_type, ""});
            return true;
          },
          [&](const char* data, std::size_t size) {
            parts.back().content.append(data, size);
            return true;
          });
      for (const auto& part : parts) {
        copy.files.emplace(part.name,
                           httplib::MultipartFormData{part.name, part.content, part.file_name, part.content_type});
      }
    } else {
      read([&](const char* data, std::size_t size) {
        copy.body.append(data, size);
        return true;
      });
    }
    dispatch(copy, response, std::move(parts));
  });
  server_->Put(".*", handler);
  server_->Patch(".*", handler);
  server_->Delete(".*", handler);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("loopback server: bind failed");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The socket already listens (bind_to_any_port), so early clients queue in
  // its backlog; wait only so stop() cannot race the start.
  while (!server_->is_running()) std::this_thread::yield();
}

void LoopbackServer::stop_listening() { server_->stop(); }

void LoopbackServer::listen_again() {
  // The listening thread ends once its open connections have.
  if (thread_.joinable()) thread_.join();
  if (!server_->bind_to_port("127.0.0.1", port_)) throw std::runtime_error("loopback server: bind failed");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::yield();
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stop_signal_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string LoopbackServer::origin() const {
  return (plain_http_ ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(port_);
}

const std::filesystem::path& LoopbackServer::ca_file() const { return shared_test_ca().ca_file(); }

void LoopbackServer::route(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mu_);
  routes_[{method, path}] = std::move(handler);
}

void LoopbackServer::route_pattern(const std::string& method, const std::string& pattern, Handler handler) {
  std::lock_guard lock(mu_);
  pattern_routes_.push_back(PatternRoute{method, std::regex(pattern), std::move(handler)});
}

std::vector<LoggedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mu_);
  return log_;
}

void LoopbackServer::clear_log() {
  std::lock_guard lock(mu_);
  log_.clear();
}

void LoopbackServer::hold(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  stop_signal_.wait_for(lock, limit, [this] { return stopping_; });
}

void LoopbackServer::dispatch(const httplib::Request& request, httplib::Response& response,
                              std::vector<LoggedPart> parts) {
  Handler handler;
  {
    std::lock_guard lock(mu_);
    LoggedRequest entry{request.method, request.path, request.target, {}, request.body, std::move(parts)};
    for (const auto& [name, value] : request.headers) entry.headers.emplace(lower(name), value);
    log_.push_back(std::move(entry));
    auto it = routes_.find({request.method, request.path});
    if (it != routes_.end()) {
      handler = it->second;
    } else {
      for (const auto& route : pattern_routes_) {
        if (route.method == request.method && std::regex_match(request.path, route.pattern)) {
          handler = route.handler;
          break;
        }
      }
    }
  }
  if (!handler) {
    response.status = 404;
    return;
  }
  handler(request, response);
}

}  // namespace tesmora::testing
