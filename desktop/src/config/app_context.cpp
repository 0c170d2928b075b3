/*
 * Assembles the program's fixed configuration in memory: texts and window settings from constants,
 * a version parsed from its text, and the command access table built from the permission
 * catalogue. build_application_context fills one ApplicationContext and returns it; the on_thread
 * variant runs the same function on a larger stack and hands the result back. A version that does
 * not parse, or a context that never came to be, ends the process, so a caller that gets a context
 * has a complete one.
 */
#include "config/app_context.hpp"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "shell/stack_thread.hpp"
#include "workspace/connectors/release_version.hpp"

namespace tesmora::desktop {
namespace {

constexpr std::string_view kProductName = "Tesmora";
// Must stay readable by parse_semantic_version: build_application_context ends the process with
// status 101 otherwise.
constexpr std::string_view kVersion = workspace::kHostVersion;

// The policy of the front end's pages. It names the shell's own http forms
// of its local addresses, as configured; on this platform only the custom
// schemes serve pages, so those forms reach nothing.
constexpr std::string_view kCsp =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
    "asset: http://asset.localhost blob: data:; media-src 'self' blob:; font-src 'self'; "
    "connect-src ipc: http://ipc.localhost; object-src 'none'; base-uri 'self'; frame-src 'self' "
    "about: blob: https: tesmora-module: http://tesmora-module.localhost tesmora-view:";
// The leading space matters: dev_policy puts this text directly behind the last connect-src
// source.
constexpr std::string_view kDevConnectSources = " ws://127.0.0.1:1420";
constexpr std::string_view kDevUrl = "http://127.0.0.1:1420/";

// Inserts the extra sources before the semicolon that closes connect-src, so they extend that
// directive and no other. kCsp must keep a connect-src directive, since the insert position is
// searched from it.
std::string dev_policy() {
  std::string policy(kCsp);
  const auto connect = policy.find("connect-src");
  const auto end = policy.find(';', connect);
  policy.insert(end, kDevConnectSources);
  return policy;
}

// Accepts "0" and "10" but not "", "01", "+1" or "1x". A value beyond 64 bits also gives none,
// because from_chars reports it as out of range.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "rc.1" passes, while "rc..1" and "rc." fail because one part between the dots is empty. The cast
// keeps isalnum defined for bytes above 127.
bool is_identifier_list(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    auto dot = text.find('.', start);
    auto part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty()) return false;
    for (char c : part) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

WindowConfig main_window_config() {
  WindowConfig main;
  main.label = "main";
  main.create = false;
  main.url = "index.html";
  main.title = std::string(kProductName);
  main.width = 1180;
  main.height = 800;
  main.min_width = 760;
  main.min_height = 660;
  main.drag_drop_enabled = false;
  main.background_color = Rgba{0x11, 0x13, 0x10, 0xFF};
  return main;
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  // The build part is cut off before the dash is looked for, because it may hold dashes itself:
  // "1.2.3+a-b" has the build "a-b" and no pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    version.build_metadata = std::string(text.substr(plus + 1));
    if (!is_identifier_list(version.build_metadata)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    if (!is_identifier_list(version.pre_release)) return std::nullopt;
    text = text.substr(0, dash);
  }
  const auto first = text.find('.');
  const auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto major = parse_number(text.substr(0, first));
  auto minor = parse_number(text.substr(first + 1, second - first - 1));
  auto patch = parse_number(text.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

// The pointer leads into this context's own window list, so it must not outlive the context or a
// change to that list.
const WindowConfig* ApplicationContext::window(std::string_view label) const {
  for (const auto& window : config.windows) {
    if (window.label == label) return &window;
  }
  return nullptr;
}

ApplicationContext build_application_context(std::filesystem::path frontend_folder) {
  ApplicationContext context;
  ApplicationConfig& config = context.config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kApplicationIdentifier);
  config.windows.push_back(main_window_config());
  config.security.csp = std::string(kCsp);
  config.security.dev_csp = dev_policy();
  config.dev_url = std::string(kDevUrl);
  config.frontend_dist = "../dist";
  config.bundle_icons = {"icons/icon.ico"};

  auto version = parse_semantic_version(kVersion);
  if (!version) {
    std::fputs("the generated configuration has an invalid version\n", stderr);
    std::exit(101);
  }
  context.package = PackageInfo{std::string(kProductName), *version, "Quendravick",
                                "Tesmora desktop with Tavrimeno Connect and Business intelligence",
                                "tesmora-desktop"};
  // The program carries no icon resource of its own on this platform; the
  // windows show the desktop's default icon.
  context.default_window_icon = std::nullopt;
  context.access = std::make_shared<const CommandAccess>(build_permission_catalogue());
  context.frontend_folder = std::move(frontend_folder);
  return context;
}

ApplicationContext build_application_context_on_thread(std::filesystem::path frontend_folder) {
  constexpr std::size_t kStackBytes = 8 * 1024 * 1024;
  std::optional<ApplicationContext> context;
  const bool ran = shell::run_on_thread_with_stack(
      kStackBytes, [&] { context = build_application_context(std::move(frontend_folder)); });
  if (!ran && !context) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::exit(101);
  }
  if (!context) {
    std::fputs("the generated configuration failed during creation\n", stderr);
    std::exit(101);
  }
  // The move is needed because the dereferenced optional is an lvalue, which would otherwise be
  // copied.
  return std::move(*context);
}

}  // namespace tesmora::desktop
