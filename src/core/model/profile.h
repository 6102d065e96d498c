// The platform profile: which operating system's rule tables and sentences
// the system speaks. `macos` is the desktop app's own platform; `linux` is
// where this build runs. The executables choose it once at start (from the
// running platform, or VELTO_PLATFORM) and pass it in like the home folder;
// nothing below them reads the environment for it.
//
// Plain values and pure functions, safe on any thread.
#pragma once

#include <optional>
#include <string_view>

namespace velto {

// `linux` is only a predefined macro in GNU dialects; the build uses strict
// C++ (CMAKE_CXX_EXTENSIONS OFF).
enum class Profile { macos, linux };

// "macos" or "linux".
std::string_view name(Profile profile);
// Exact match of "macos" or "linux".
std::optional<Profile> profileFromName(std::string_view name);

// The profile of the platform this was built for.
constexpr Profile runningProfile() {
#if defined(__APPLE__)
  return Profile::macos;
#else
  return Profile::linux;
#endif
}

// The profile a VELTO_PLATFORM setting asks for (null when unset); an unset,
// empty or unknown value gives the running platform's.
Profile chooseProfile(const char* setting);

}  // namespace velto
