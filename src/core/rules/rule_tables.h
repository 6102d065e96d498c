// The rule tables behind Rules. The macos profile: project folders, places in
// the home folder, the home folder's Library, and system paths outside the
// home folder. The linux profile: the same project folders, its own places
// in the home folder and system paths. Both: the few assessments the dispatch
// gives itself, and the personal folders.
// Internal to the rules unit (rules.cpp and its tests); nothing else includes
// it.
//
// The tables are constant data; each lookup builds a fresh Assessment with the
// node's name put into "{name}". Pure functions, safe on any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/models.h"
#include "rules/rules.h"

namespace velto::rule_tables {

// The assessment of a folder named by a project-folder row whose marker
// condition holds, or nothing: the shared rows, then (linux) the further
// project types. Only asked where the dispatch allows project folders.
std::optional<Assessment> projectFolderRule(std::string_view name, Markers own,
                                            Markers parentMarkers, Profile profile);

// The assessment of an entry inside the home folder (not the home folder
// itself) from its components below the home folder and its name, or nothing.
// Everything under ~/Library goes to libraryRule. `components` is not empty.
std::optional<Assessment> homePlaceRule(std::span<const std::string_view> components,
                                        std::string_view name);

// `parts`: the components after "Library" (empty for ~/Library itself).
std::optional<Assessment> libraryRule(std::span<const std::string_view> parts,
                                      std::string_view name);

// For entries outside the home folder: the whole path and the name.
std::optional<Assessment> systemRule(std::string_view path, std::string_view name);

// ---- Both profiles ----------------------------------------------------------

// The assessments the dispatch gives itself rather than a table row.
enum class Fixed {
  appBundle,            // macos: a folder whose name ends with ".app"
  homeFolder,           // the home folder itself
  personalFolder,       // one of Rules::personalFolders
  trash,                // linux: a trash folder
  fallbackInsideHome,   // nothing recognised inside the home folder
  fallbackOutsideHome,  // nothing recognised elsewhere
};
Assessment fixedAssessment(Fixed which, Profile profile);

// The one table of personal folders: the XDG key (empty for macos) and the
// default folder name in the home folder, in order.
struct PersonalFolder {
  std::string_view key;
  std::string_view name;
};
std::span<const PersonalFolder> personalFolders(Profile profile);

// ---- The linux profile ------------------------------------------------------

struct PlaceRule {
  std::optional<Assessment> assessment;
  // The entry is opaque, but the collection still walks into it because a
  // folder below it has a safe row of its own (a Flatpak app's cache).
  bool walkInside = false;
};

// An entry inside the home folder, from its components below the home folder
// (not empty) and its name.
PlaceRule linuxHomeRule(std::span<const std::string_view> components, std::string_view name);

// An entry outside the home folder, from the components of its path (empty
// for "/") and its name.
PlaceRule linuxSystemRule(std::span<const std::string_view> components, std::string_view name);

// ---- Both profiles: what is never safe ----------------------------------------

// The never-safe row for an entry inside the home folder, from its
// components below the home folder and its name (rows the profile has).
std::optional<Assessment> protectedHomeRule(std::span<const std::string_view> components,
                                            std::string_view name, Profile profile);
// True when the components lie strictly inside an opaque never-safe row: no
// project folder there, whatever its markers.
bool insideProtected(std::span<const std::string_view> components, Profile profile);
// True when a never-safe row lies strictly below these components, so a safe
// folder here may not be collected whole.
bool mayHoldProtected(std::span<const std::string_view> components, Profile profile);

// True when the first component of a path outside the home folder names one
// of the operating system's folders: project rules do not apply below it.
bool isLinuxSystemFolder(std::string_view first);

// ---- The document -------------------------------------------------------------

// doc/rules.md, written from the tables above.
std::string markdown();

}  // namespace velto::rule_tables
