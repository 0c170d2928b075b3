// The review server: answers GET/POST /api/workspace/<path> with the
// workspace dispatcher and serves the built front end, on 127.0.0.1 only.
// Module pages, which the desktop program serves on its module scheme, are
// served under "/ui-modules/<module>/<digest>/index.html" from a folder of
// page files, with the same headers as on the scheme.
//
// A web page in a browser must not be able to drive it, so every request
// needs a Host of 127.0.0.1 or localhost with the server's port, and API
// requests also the header "X-Tesmora-Local: 1" (a cross-site page cannot
// add it without a preflight this server never grants).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "core/error.hpp"

namespace tesmora::workspace {
class Workspace;
}

namespace tesmora::review {

struct ReviewServerOptions {
  std::shared_ptr<workspace::Workspace> workspace;
  int port = 0;  // 0: any free port
  std::optional<std::filesystem::path> frontend_dir;  // served at "/" when given
  // <folder>/<module>/<digest>/index.html; without it the pages come from
  // the workspace's installed interface versions
  std::optional<std::filesystem::path> module_pages_dir;
};

class ReviewServer {
 public:
  // Binds 127.0.0.1:port. Error: `review_bind` when the port cannot be bound.
  [[nodiscard]] static Result<std::unique_ptr<ReviewServer>> start(ReviewServerOptions options);
  ReviewServer(const ReviewServer&) = delete;
  ReviewServer& operator=(const ReviewServer&) = delete;
  ~ReviewServer();  // stops serving and waits for the listener thread

  int port() const;
  // Blocks until stop() is called from another thread.
  void wait();
  void stop();

 private:
  struct Impl;
  explicit ReviewServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tesmora::review
