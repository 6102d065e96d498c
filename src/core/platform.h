// What the system takes from the operating system: the user's folders, and
// (further down) queues, child processes and volume capacity. Each piece is a
// small layer of our own so the rest of the code stays portable between Linux
// and macOS.
//
// Folder functions are thread-safe and read the environment afresh each call.
#pragma once

#include <string>

namespace velto::platform {

// The current user's home folder: $HOME when set and absolute, else the
// password database's entry for the user. No trailing slash (except "/").
std::string homeFolder();

// The per-user application-support folder followed by "Velto":
// macOS "~/Library/Application Support/Velto"; elsewhere
// "$XDG_DATA_HOME/Velto" when that is set and absolute, else
// "~/.local/share/Velto". Nothing is created.
std::string supportFolder();

}  // namespace velto::platform
