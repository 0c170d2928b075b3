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

  // The bus's D-Bus address, for use_session_bus() in a child process.
  const std::string& bus_address() const { return address_; }

  // Locks the login collection through the Secret Service's own Lock method,
  // as the desktop does when the screen locks. Unlocking again would need a
  // prompt, so it stays locked. Throws std::runtime_error on failure.
  void lock_login_collection();

  // The keyring's data folder (its keyrings/ live below it).
  std::filesystem::path data_home() const { return dir_ / "data"; }

 private:
  TempDir dir_;
  std::string address_;
  int bus_pid_ = -1;
};

// An address where no bus listens (a socket path that does not exist).
std::string missing_bus_address(const TempDir& dir);

}  // namespace tesmora::testing
