/*
 * Turns a profile into its name and back; the match is case-sensitive, so "Linux" yields the
 * running platform's profile.
 */
#include "model/profile.h"

namespace velto {

std::string_view name(Profile profile) { return profile == Profile::macos ? "macos" : "linux"; }

std::optional<Profile> profileFromName(std::string_view name) {
  if (name == "macos") return Profile::macos;
  if (name == "linux") return Profile::linux;
  return std::nullopt;
}

Profile chooseProfile(const char* setting) {
  // Must come first: building a string_view from a null pointer is undefined.
  if (setting == nullptr) return runningProfile();
  return profileFromName(setting).value_or(runningProfile());
}

}  // namespace velto
