/*
 * Measures what the trash folders take on disk, for the home trash and for the other volumes that
 * moved entries came from. trashSizes first collects the folders, climbing from each moved path's
 * parent to the top of its file system and testing the two per-volume trash names there, then sums
 * each folder with diskUsage. Entries are examined with lstat, so a link is never taken for the
 * folder it points to. No state is kept between calls.
 */
#include "trash_size.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "model/models.h"

namespace velto::trash {

namespace {

namespace fs = std::filesystem;

std::optional<dev_t> deviceOf(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return info.st_dev;
}

// st_blocks counts units of 512 bytes whatever the file system's own block size: 8 blocks are 4096
// bytes.
std::int64_t blocksOf(const struct stat& info) {
  return static_cast<std::int64_t>(info.st_blocks) * 512;
}

// The top folder of the file system that holds `folder`: the last folder
// on the way up that is still on the same device.
std::string topFolder(fs::path folder, dev_t device) {
  // With a volume mounted at /mnt/usb, /mnt/usb/a/b climbs to /mnt/usb and stops, since /mnt is on
  // another device. The root is its own parent, which ends the loop there.
  while (folder.has_parent_path() && folder.parent_path() != folder) {
    const std::optional<dev_t> up = deviceOf(folder.parent_path().string());
    if (!up || *up != device) break;
    folder = folder.parent_path();
  }
  return folder.string();
}

}  // namespace

bool usableVolumeTrash(const std::filesystem::path& folder, bool underSharedTrash) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
      (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return false;
  if (!underSharedTrash) return true;
  struct stat shared {};
  // The sticky bit keeps other users from renaming or replacing this user's folder inside the
  // shared one.
  return ::lstat(folder.parent_path().c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) &&
         (shared.st_mode & S_ISVTX) != 0;
}

std::int64_t diskUsage(const std::string& folder) {
  struct stat top {};
  if (::lstat(folder.c_str(), &top) != 0) return 0;
  std::int64_t total = blocksOf(top);
  if (!S_ISDIR(top.st_mode)) return total;
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  // An error that ends the walk early leaves the sum so far as the result.
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    if (info.st_dev != top.st_dev) {
      // A mount inside the trash is not what emptying it frees.
      it.disable_recursion_pending();
      continue;
    }
    total = saturatingAdd(total, blocksOf(info));
  }
  return total;
}

std::vector<FolderSize> trashSizes(const std::string& homeTrash,
                                   const std::vector<std::string>& movedPaths) {
  std::vector<std::string> folders;
  auto addIfThere = [&](const std::string& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
        std::find(folders.begin(), folders.end(), folder) == folders.end())
      folders.push_back(folder);
  };
  if (!homeTrash.empty()) addIfThere(homeTrash);
  // The home trash's file system: that of the folder it lives in when it
  // does not exist yet.
  std::optional<dev_t> homeDevice = deviceOf(homeTrash);
  if (!homeDevice && !homeTrash.empty())
    homeDevice = deviceOf(fs::path(homeTrash).parent_path().string());
  const std::string uid = std::to_string(::getuid());
  for (const std::string& moved : movedPaths) {
    // The entry itself has been moved away, so its parent tells the device.
    const fs::path parent = fs::path(moved).parent_path();
    const std::optional<dev_t> device = deviceOf(parent.string());
    if (!device || device == homeDevice) continue;
    const fs::path top = topFolder(parent, *device);
    if (usableVolumeTrash(top / ".Trash" / uid, true)) addIfThere((top / ".Trash" / uid).string());
    if (usableVolumeTrash(top / (".Trash-" + uid), false))
      addIfThere((top / (".Trash-" + uid)).string());
  }
  std::vector<FolderSize> sizes;
  for (std::string& folder : folders) {
    // Measured before the next line moves the path out of `folder`.
    const std::int64_t size = diskUsage(folder);
    sizes.push_back({std::move(folder), size});
  }
  return sizes;
}

}  // namespace velto::trash
