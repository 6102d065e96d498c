// The four rule tables behind Rules: project folders, places in the home
// folder, the home folder's Library, and system paths outside the home folder.
// Internal to the rules unit (rules.cpp and its tests); nothing else includes
// it.
//
// The tables are constant data; each lookup builds a fresh Assessment with the
// node's name put into "{name}". Pure functions, safe on any thread.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "models.h"
#include "rules.h"

namespace velto::rule_tables {

// The assessment of a folder named by a project-folder row whose marker
// condition holds, or nothing. Only asked for folders inside the home folder,
// outside ~/Library and outside hidden top-level folders other than the Trash.
std::optional<Assessment> projectFolderRule(std::string_view name, Markers own,
                                            Markers parentMarkers);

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

}  // namespace velto::rule_tables
