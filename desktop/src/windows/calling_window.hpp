// The window a call came from, as the shell saw it when the call arrived:
// what the window guards (the command table's, the workspace windows', the
// stage's) decide on. A plain value; any thread.
#pragma once

#include <string>

namespace tesmora::desktop {

struct CallingWindow {
  std::string label;    // of the calling web view
  std::string address;  // its current address; empty when unreadable
};

}  // namespace tesmora::desktop
