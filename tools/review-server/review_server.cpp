#include "review_server.hpp"

#include <memory>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "json/compact_writer.hpp"
#include "json/strict_reader.hpp"
#include "workspace/dispatcher.hpp"
#include "workspace/module_pages/module_page_files.hpp"
#include "workspace/module_pages/module_pages.hpp"

namespace tesmora::review {

namespace {

constexpr std::string_view kApiPrefix = "/api/workspace/";
constexpr std::string_view kModulePrefix = "/ui-modules";

bool host_allowed(const httplib::Request& req, int port) {
  const auto host = req.get_header_value("Host");
  const auto suffix = ":" + std::to_string(port);
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

// The text is moved into the response rather than copied, and handed over
// as a body of known length: httplib compresses a plain JSON body for any
// client that accepts gzip or brotli, and brotli at the library's quality
// takes tens of seconds for a search answering thousands of notes, which
// buys nothing on loopback. A body of known length goes out as it is.
void answer_json_text(httplib::Response& res, int status, std::string text) {
  res.status = status;
  auto shared = std::make_shared<const std::string>(std::move(text));
  const std::size_t size = shared->size();
  res.set_content_provider(size, "application/json",
                           [shared](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             return sink.write(shared->data() + offset, length);
                           });
}

// Written as the desktop bridge writes replies (bytes that are not UTF-8
// become U+FFFD).
void answer_json(httplib::Response& res, int status, const nlohmann::json& body) {
  answer_json_text(res, status, json::to_compact_json(body));
}

void answer_error(httplib::Response& res, int status, const Error& error) {
  answer_json(res, status, nlohmann::json{{"error", error.message}, {"code", error.code}});
}

}  // namespace

struct ReviewServer::Impl {
  ReviewServerOptions options;
  httplib::Server server;
  int port = 0;
  std::thread listener;

  void handle_api(const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("X-Tesmora-Local") != "1") {
      answer_error(res, 403, Error::make("review_refused", "This request needs the local header."));
      return;
    }
    // The raw target keeps the request path's query, as the dispatcher expects.
    const std::string_view target = req.target;
    const std::string path(target.substr(kApiPrefix.size()));
    workspace::RequestData data;
    if (req.method == "POST" && !req.body.empty()) {
      // Over-deep bodies are refused here like any unreadable one, before
      // anything copies or writes them out recursively.
      auto parsed = json::parse_strict(req.body, json::kMaxRecordDepth);
      if (!parsed) {
        answer_error(res, 400, Error::make("invalid_request", "The request body is not JSON."));
        return;
      }
      if (!parsed->is_null()) data = std::move(*parsed);
    }
    // The reply's compact text, written by the dispatcher: a long notes list
    // goes to text without a value in between.
    auto reply = workspace::workspace_dispatch_text(options.workspace, path, data);
    if (!reply) {
      answer_error(res, 400, reply.error());
      return;
    }
    answer_json_text(res, 200, std::move(*reply));
  }

  // As the module scheme answers: the fixed headers always; the page or 404
  // with an empty body (the error stays here). The query is not looked at.
  void handle_module_page(const httplib::Request& req, httplib::Response& res) {
    for (const auto& [name, value] : workspace::kModulePageHeaders) {
      res.set_header(std::string(name), std::string(value));
    }
    const std::string_view path = std::string_view(req.path).substr(kModulePrefix.size());
    Result<std::string> page = options.module_pages_dir
                                   ? workspace::read_module_page_file(*options.module_pages_dir, path)
                               : options.workspace ? workspace::serve_module_page(*options.workspace, path)
                                                   : fail("interface_missing", "");
    if (!page) {
      res.status = 404;
      return;
    }
    res.status = 200;
    res.body = std::move(*page);
  }
};

ReviewServer::ReviewServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ReviewServer::~ReviewServer() { stop(); }

Result<std::unique_ptr<ReviewServer>> ReviewServer::start(ReviewServerOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  Impl* self = impl.get();
  self->server.set_pre_routing_handler([self](const httplib::Request& req, httplib::Response& res) {
    if (!host_allowed(req, self->port)) {
      answer_error(res, 403, Error::make("review_refused", "This server answers only on loopback."));
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  const std::string pattern = std::string(kApiPrefix) + ".*";
  self->server.Get(pattern, [self](const auto& req, auto& res) { self->handle_api(req, res); });
  self->server.Post(pattern, [self](const auto& req, auto& res) { self->handle_api(req, res); });
  self->server.Get(std::string(kModulePrefix) + "/.*",
                   [self](const auto& req, auto& res) { self->handle_module_page(req, res); });
  if (self->options.frontend_dir) self->server.set_mount_point("/", self->options.frontend_dir->string());

  // Small answers go out at once: with Nagle's wait, each request after the
  // first on a kept-alive connection waited for the client's delayed ACK.
  self->server.set_tcp_nodelay(true);
  if (self->options.port == 0) {
    self->port = self->server.bind_to_any_port("127.0.0.1");
  } else {
    self->port = self->server.bind_to_port("127.0.0.1", self->options.port) ? self->options.port : -1;
  }
  if (self->port <= 0) return fail("review_bind", "The review server could not listen on that port.");
  self->listener = std::thread([self] { self->server.listen_after_bind(); });
  while (!self->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return std::unique_ptr<ReviewServer>(new ReviewServer(std::move(impl)));
}

int ReviewServer::port() const { return impl_->port; }

void ReviewServer::wait() {
  if (impl_->listener.joinable()) impl_->listener.join();
}

void ReviewServer::stop() {
  if (!impl_) return;
  impl_->server.stop();
  if (impl_->listener.joinable()) impl_->listener.join();
}

}  // namespace tesmora::review
