// A Secret Service of one test's own: a private D-Bus daemon on a throw-away
// folder and, when asked, a gnome-keyring daemon on it whose login collection
// is unlocked with a random password. Tests use it for what they must not do
// to the shared session of scripts/test-session: lock the collection, or take
// the Secret Service away.
//
// The bus has no service activation, so a name nobody owns stays unowned.
// The keyring daemon ends when its bus goes away, which the destructor
// brings about. No display is involved: nothing here can show a prompt.
#pragma once

#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace tesmora::testing {

class PrivateKeyring {
 public:
  enum class With { keyring, bus_only };

  // Starts the bus and, with With::keyring, the unlocked keyring. Throws
  // std::runtime_error when a daemon cannot be started.
  explicit PrivateKeyring(With with = With::keyring);
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;
  ~PrivateKeyring();

  // The bus's D-Bus address.
  const std::string& bus_address() const { return address_; }

 private:
  TempDir dir_;
  std::string address_;
  int bus_pid_ = -1;
};

// A private keyring for the child process of a death test (see
// child_checks.hpp). GLib ends a process whose session bus goes away, so the
// child must never see its bus stop: the parent starts the daemons before
// the child and stops them after it, and meanwhile points its own
// DBUS_SESSION_BUS_ADDRESS at them, which the child inherits. In the child
// (which runs the test body again) it starts nothing.
class KeyringForChild {
 public:
  explicit KeyringForChild(PrivateKeyring::With with = PrivateKeyring::With::keyring);
  KeyringForChild(const KeyringForChild&) = delete;
  KeyringForChild& operator=(const KeyringForChild&) = delete;
  // Restores the parent's environment, then stops the daemons.
  ~KeyringForChild();

 private:
  std::optional<PrivateKeyring> keyring_;
  std::optional<std::string> saved_address_;
};

// Locks the login collection of the session bus's keyring through the
// Secret Service's own Lock method, as the desktop does when the screen
// locks. Unlocking again would need a prompt, so it stays locked. Throws
// std::runtime_error on failure.
void lock_login_collection();

// An address where no bus listens (a socket path that does not exist).
std::string missing_bus_address(const TempDir& dir);

}  // namespace tesmora::testing
