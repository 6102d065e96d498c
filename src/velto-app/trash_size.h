// How large the trash is now. After Move to Trash the window says what the
// trash folders hold, since on Linux the space comes back only when the
// trash is emptied (Velto never empties it).
//
// Threads: any; nothing is shared. Both functions walk folders, so call
// them off the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velto::trash {

struct FolderSize {
  std::string path;       // a trash folder (it holds files/ and info/)
  std::int64_t size = 0;  // bytes its contents take on disk
};

// The bytes everything below `folder` takes on disk (allocated blocks), not
// following links and not crossing into other file systems; 0 when it
// cannot be read.
std::int64_t diskUsage(const std::string& folder);

// A volume's trash folder the way Move to Trash accepts one: a real folder
// (no link) of the user's own that nobody else may write to, and for
// $topdir/.Trash/$uid (`underSharedTrash`) inside a real, sticky
// $topdir/.Trash. Another user's folder of that name says nothing about what
// the person's emptying frees.
bool usableVolumeTrash(const std::filesystem::path& folder, bool underSharedTrash);

// The home trash (`homeTrash`, such as ~/.local/share/Trash) when it exists,
// and the trash of each other file system one of `movedPaths` was on
// ($topdir/.Trash/$uid or $topdir/.Trash-$uid, those that exist and are
// usable), with their sizes; each folder once.
std::vector<FolderSize> trashSizes(const std::string& homeTrash,
                                   const std::vector<std::string>& movedPaths);

}  // namespace velto::trash
