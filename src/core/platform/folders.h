// The user's folders as the operating system names them: home, the
// application-support folder, the trash, the XDG user directories, and the
// running executable's folder. A small layer of our own so the rest of the
// code stays portable between Linux and macOS.
//
// Thread-safe; every function reads the environment afresh each call.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto::platform {

// `path` without its trailing slashes ("/" stays "/").
std::string withoutTrailingSlashes(std::string path);

// The current user's home folder: $HOME when set and absolute, else the
// password database's entry for the user. No trailing slash (except "/").
std::string homeFolder();

// The per-user application-support folder followed by "Velto":
// macOS "~/Library/Application Support/Velto"; elsewhere
// "$XDG_DATA_HOME/Velto" when that is set and absolute, else
// "~/.local/share/Velto". Nothing is created.
std::string supportFolder();

// The person's trash where freedesktop.org file managers keep it:
// "$XDG_DATA_HOME/Trash" when that is set and absolute, else
// "~/.local/share/Trash". Nothing is created.
std::string trashFolder();

// The XDG user directories: key ("DESKTOP", "VIDEOS", ...) and absolute
// path, from user-dirs.dirs in $XDG_CONFIG_HOME (when set and absolute) or
// ~/.config. Empty when the file is missing or unreadable.
std::vector<std::pair<std::string, std::string>> userDirs();

// The entries of a user-dirs.dirs text: lines XDG_{KEY}_DIR="{path}" where
// the path is "$HOME" or "$HOME/..." (the home folder put in) or absolute;
// comments and other lines are skipped. The shell's escapes \" \\ \$ \`
// inside the quotes are undone. Later lines of a key win.
std::vector<std::pair<std::string, std::string>> parseUserDirs(std::string_view text,
                                                               std::string_view home);

// True when `path` names an existing file (not a folder; symbolic links
// followed) that the current user may execute.
bool isExecutableFile(const std::string& path);

// The folder of the running executable, or empty when it cannot be found.
std::string executableFolder();

}  // namespace velto::platform
