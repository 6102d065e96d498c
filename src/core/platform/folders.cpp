/*
 * Builds the user's folder paths as plain text and answers two questions about executables. The
 * support, trash and config paths come from an XDG variable or fall back on the home folder, and a
 * variable that is empty or relative counts as unset. No path function creates a folder or checks
 * that one exists. The user directories are read in two steps: one function finds and loads the
 * file, the other parses the text without touching the system.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace velto::platform {

// The size test spares the root: "/home/u//" becomes "/home/u", but "///" stops at "/".
std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string homeFolder() {
  const char* env = std::getenv("HOME");
  if (env != nullptr && env[0] == '/') return withoutTrailingSlashes(env);
  struct passwd pwd {};
  struct passwd* result = nullptr;
  char buffer[4096];
  // A user without an entry gives 0 with a null `result`, so both are tested. `pw_dir` points into
  // `buffer`, hence the copy into a string before returning.
  if (getpwuid_r(getuid(), &pwd, buffer, sizeof buffer, &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr && result->pw_dir[0] == '/')
    return withoutTrailingSlashes(result->pw_dir);
  return "/";
}

std::string supportFolder() {
#ifdef __APPLE__
  return homeFolder() + "/Library/Application Support/Velto";
#else
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return withoutTrailingSlashes(xdg) + "/Velto";
  std::string home = homeFolder();
  // A root home becomes empty here, so the join gives "/.local/share/Velto" without a doubled
  // slash.
  return (home == "/" ? std::string() : home) + "/.local/share/Velto";
#endif
}

std::string trashFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return withoutTrailingSlashes(xdg) + "/Trash";
  std::string home = homeFolder();
  return (home == "/" ? std::string() : home) + "/.local/share/Trash";
}

std::vector<std::pair<std::string, std::string>> parseUserDirs(std::string_view text,
                                                               std::string_view home) {
  std::vector<std::pair<std::string, std::string>> dirs;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(from, end - from);
    // Advanced before any `continue`, so a skipped line cannot stall the loop.
    from = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    constexpr std::string_view prefix = "XDG_";
    constexpr std::string_view suffix = "_DIR=\"";
    const std::size_t keyEnd = line.find(suffix);
    // In XDG_VIDEOS_DIR="..." the suffix starts at 10, so the key is the 6 characters from 4. An
    // empty key is refused, which also keeps the subtraction below from wrapping.
    if (!line.starts_with(prefix) || keyEnd == std::string_view::npos || keyEnd <= prefix.size())
      continue;
    const std::string key(line.substr(prefix.size(), keyEnd - prefix.size()));
    // The quoted value, with the shell's backslash escapes undone.
    std::string value;
    bool closed = false;
    for (std::size_t i = keyEnd + suffix.size(); i < line.size(); ++i) {
      const char c = line[i];
      if (c == '"') {
        closed = true;
        break;
      }
      // The character after a backslash is taken as it is, so \" does not end the value.
      if (c == '\\' && i + 1 < line.size()) {
        value += line[++i];
        continue;
      }
      value += c;
    }
    if (!closed) continue;
    std::string path;
    if (value == "$HOME") {
      path = std::string(home);
    } else if (value.starts_with("$HOME/")) {
      // Drops the five characters of "$HOME" and keeps the slash.
      path = std::string(home) + value.substr(5);
    } else if (value.starts_with("/")) {
      path = value;
    } else {
      continue;  // relative paths are not allowed by the format
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // A repeated key therefore moves to the position of its last line.
    std::erase_if(dirs, [&key](const auto& dir) { return dir.first == key; });
    dirs.emplace_back(key, std::move(path));
  }
  return dirs;
}

std::vector<std::pair<std::string, std::string>> userDirs() {
  const std::string home = homeFolder();
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const std::string config = xdg != nullptr && xdg[0] == '/'
                                 ? withoutTrailingSlashes(xdg)
                                 : (home == "/" ? std::string() : home) + "/.config";
  std::ifstream file(config + "/user-dirs.dirs", std::ios::binary);
  if (!file) return {};
  std::ostringstream text;
  text << file.rdbuf();
  return parseUserDirs(text.str(), home);
}

bool isExecutableFile(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return false;
  // Folders can carry execute permission too, so the file type is tested as well.
  return S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string executableFolder() {
  std::string path;
#ifdef __APPLE__
  uint32_t size = 0;
  // With no room given, this call only stores the needed size.
  _NSGetExecutablePath(nullptr, &size);
  std::string raw(size, '\0');
  if (_NSGetExecutablePath(raw.data(), &size) != 0) return {};
  char resolved[PATH_MAX];
  if (::realpath(raw.c_str(), resolved) == nullptr) return {};
  path = resolved;
#else
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink cuts long paths silently and adds no terminator, so a full buffer counts as failure.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return {};
  path.assign(buffer, static_cast<std::size_t>(n));
#endif
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace velto::platform
