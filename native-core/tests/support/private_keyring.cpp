#include "support/private_keyring.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform/random.hpp"
#include "support/child_checks.hpp"

namespace tesmora::testing {

namespace {

// A session bus that listens on a socket in `folder` and activates nothing.
std::string bus_config(const std::filesystem::path& folder) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <listen>unix:path=" + (folder / "bus").string() + "</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
}

// Runs a shell command; its standard output when it succeeded.
std::optional<std::string> try_output(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

std::string run_for_output(const std::string& command) {
  auto out = try_output(command);
  if (!out) throw std::runtime_error("failed: " + command);
  return *out;
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// gnome-keyring --daemonize returns once it owns its bus name, which can be
// a moment before the login collection is unlocked behind the "default"
// alias. Waits for that, a bounded number of times.
void wait_for_unlocked_login(const std::string& address) {
  const std::string query = "env DBUS_SESSION_BUS_ADDRESS='" + address +
                            "' gdbus call --session --dest org.freedesktop.secrets"
                            " --object-path /org/freedesktop/secrets/aliases/default"
                            " --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked"
                            " 2> /dev/null";
  for (int attempt = 0; attempt < 200; ++attempt) {
    auto out = try_output(query);
    if (out && out->find("false") != std::string::npos) return;
    ::usleep(20000);
  }
  throw std::runtime_error("the keyring's login collection did not become ready");
}

}  // namespace

PrivateKeyring::PrivateKeyring(With with) {
  const auto root = dir_.path();
  for (const char* name : {"home", "data", "config", "cache", "run"})
    std::filesystem::create_directories(root / name);
  std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  write_file(root / "bus.conf", bus_config(root));

  // --fork returns once the bus listens; the first line is its address, the
  // second its process id.
  // Its messages go to a file: a daemon holding the test's standard error
  // open would keep a death test waiting for it.
  const std::string printed = run_for_output("dbus-daemon --config-file=" + (root / "bus.conf").string() +
                                             " --fork --print-address=1 --print-pid=1 2> " +
                                             (root / "bus.log").string());
  const auto newline = printed.find('\n');
  if (newline == std::string::npos) throw std::runtime_error("dbus-daemon printed no address");
  address_ = printed.substr(0, newline);
  bus_pid_ = std::atoi(printed.c_str() + newline + 1);
  if (bus_pid_ <= 0) throw std::runtime_error("dbus-daemon printed no process id");

  if (with == With::bus_only) return;
  auto password = random_id();
  if (!password) throw std::runtime_error("no random password");
  write_file(root / "password", *password);
  // --daemonize returns once the daemon owns its name on the bus. The
  // environment is the throw-away folders only, without a display.
  run("cd " + root.string() + " && env -i PATH=/usr/bin:/bin HOME=" + (root / "home").string() +
      " XDG_DATA_HOME=" + (root / "data").string() + " XDG_CONFIG_HOME=" + (root / "config").string() +
      " XDG_CACHE_HOME=" + (root / "cache").string() + " XDG_RUNTIME_DIR=" + (root / "run").string() +
      " DBUS_SESSION_BUS_ADDRESS='" + address_ +
      "' gnome-keyring-daemon --unlock --components=secrets --daemonize < password > /dev/null 2> keyring.log");
  wait_for_unlocked_login(address_);
}

PrivateKeyring::~PrivateKeyring() {
  if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
}

KeyringForChild::KeyringForChild(PrivateKeyring::With with) {
  if (in_death_test_child()) return;
  keyring_.emplace(with);
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_address_ = address;
  use_session_bus(keyring_->bus_address());
}

KeyringForChild::~KeyringForChild() {
  if (!keyring_) return;
  if (saved_address_)
    use_session_bus(*saved_address_);
  else
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  keyring_.reset();
}

void lock_login_collection() {
  run("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets"
      " --method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\""
      " > /dev/null");
}

std::string missing_bus_address(const TempDir& dir) { return "unix:path=" + (dir / "no-bus-here").string(); }

}  // namespace tesmora::testing
