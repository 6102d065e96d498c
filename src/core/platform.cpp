#include "platform.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace velto::platform {

namespace {

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string homeFolder() {
  const char* env = std::getenv("HOME");
  if (env != nullptr && env[0] == '/') return withoutTrailingSlashes(env);
  struct passwd pwd {};
  struct passwd* result = nullptr;
  char buffer[4096];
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
  return (home == "/" ? std::string() : home) + "/.local/share/Velto";
#endif
}

}  // namespace velto::platform
