// Move to Trash for the window's button: moves exactly the entry that was
// planned into the freedesktop.org trash of its own file system, the way
// trash-cli and file managers lay it out, so they list and restore it.
//
// The entry is reached from the scan's root one folder at a time through
// descriptors that never follow a link (platform::openFolderAt), so a folder
// on the path that was swapped for a link after the scan stops the move
// instead of leading elsewhere; the entry itself must still be of the kind
// the scan saw. It is then renamed from that verified folder into the trash:
// the home trash when that is on the same file system, else the file
// system's own ($topdir/.Trash/$uid or $topdir/.Trash-$uid). Nothing is ever
// copied, and nothing is removed permanently: an entry that cannot be moved
// stays where it is, with a sentence for the person saying why.
//
// Threads: any thread (each move waits on the file system, so not the main
// one); the functions share no state.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/models.h"

namespace velto::trash {

// One planned entry: its full path as the scan has it, and the way there
// from the scan's root, name by name, in the bytes the scan read.
struct Item {
  std::string path;
  bool isDirectory = false;
  std::string root;                // the scan root's path, opened as it is
  std::vector<std::string> names;  // from the root down to the entry itself
  // The scan root's device and inode when it was scanned: the folder opened
  // at `root` must be that one (a root swapped for a link, or for another
  // folder, is refused). Absent: not checked.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> rootIdentity = std::nullopt;
};

struct Outcome {
  std::string path;
  bool moved = false;
  std::string why;  // for an entry that was not moved
};

// Where the trashes are: the home trash ($XDG_DATA_HOME/Trash, see
// platform::trashFolder) and the user the volume trashes are named for.
struct Places {
  std::string homeTrash;
  uid_t user = 0;
  // Tests only: called between the look at the entry and its rename, where
  // another user's exchange would fall.
  std::function<void()> beforeRename;
};

// The item for a node of a scan (not its root).
Item itemFor(const Node& node);

// Moves one entry; its outcome says why not when it did not move.
Outcome move(const Item& item, const Places& places);
std::vector<Outcome> moveAll(const std::vector<Item>& items, const Places& places);

// The pieces, for tests.

// A path with every byte but the unreserved ones (letters, digits, "-._~")
// and "/" written as %XX, as the Path key of a .trashinfo file wants it.
std::string percentEncoded(std::string_view path);

// The text of a .trashinfo file: the original path (absolute, or relative
// to the top of the volume for a volume's trash) and the local time.
std::string trashInfo(std::string_view originalPath, std::time_t deletedAt);

// A trash folder opened for use: its files/ and info/ folders exist.
struct Folder {
  std::string path;  // for the person and for the Path key
  std::string top;   // a volume trash's $topdir ("" for the home trash)
  dev_t device = 0;  // the file system it lives on
};

// The trash of the volume whose top folder is `top`: $top/.Trash/$user when
// .Trash is a real folder (not a link) with the sticky bit and $user in it is
// the user's own folder, else $top/.Trash-$user, made when missing and used
// only when it is the user's own real folder. Missing files/ and info/
// folders are made (mode 0700). On failure, why, for the person.
std::expected<Folder, std::string> volumeTrash(const std::string& top, uid_t user);

}  // namespace velto::trash
