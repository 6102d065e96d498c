#include "plan/trash.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include "platform/files.h"
#include "platform/private_folder.h"
#include "text/text.h"

namespace velto::trash {

namespace {

using platform::FileDescriptor;

// Longest trash name that leaves room for ".trashinfo" and a "_NNNN" suffix
// within the 255 bytes a name may have.
constexpr std::size_t kMaxTrashName = 240;
// Names tried before giving up ("name", "name_1", ...).
constexpr int kMaxAttempts = 1000;

std::string message(const std::error_code& error) { return error.message(); }

std::string quotedName(std::string_view name) { return "\"" + text::escapeControls(name) + "\""; }

// `name` cut to at most `limit` bytes, never inside a UTF-8 sequence.
std::string cutAtCharacter(const std::string& name, std::size_t limit) {
  if (name.size() <= limit) return name;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

bool sameKind(const struct stat& info, bool isDirectory) {
  return isDirectory ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode);
}

// A trash folder ready for a move: its files/ and info/ folders open.
struct Opened {
  Folder folder;
  FileDescriptor files;
  FileDescriptor info;
};

// Opens (making them when missing) files/ and info/ inside the trash folder
// `trash`, which must be the user's own real folder that nobody else may
// write to.
std::expected<Opened, std::string> openParts(FileDescriptor trash, Folder folder, uid_t user) {
  auto info = platform::statOf(trash.get());
  if (!info) return std::unexpected(folder.path + " cannot be read: " + message(info.error()));
  if (info->st_uid != user) return std::unexpected(folder.path + " belongs to another user");
  if ((info->st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return std::unexpected(folder.path + " can be changed by other users");
  Opened opened{std::move(folder), {}, {}};
  for (auto [part, fd] : {std::pair{"files", &opened.files}, std::pair{"info", &opened.info}}) {
    const std::string where = opened.folder.path + "/" + part;
    if (std::error_code made = platform::makeFolderAt(trash.get(), part, 0700))
      return std::unexpected(where + " cannot be made: " + message(made));
    auto open = platform::openFolderAt(trash.get(), part);
    if (!open) return std::unexpected(where + " cannot be opened: " + message(open.error()));
    *fd = std::move(*open);
  }
  auto files = platform::statOf(opened.files.get());
  if (!files) return std::unexpected(opened.folder.path + " cannot be read");
  opened.folder.device = files->st_dev;
  return opened;
}

std::expected<Opened, std::string> openHomeTrash(const std::string& homeTrash, uid_t user) {
  for (const std::string& part : {homeTrash + "/files", homeTrash + "/info"})
    if (auto made = platform::ensurePrivateFolder(part); !made)
      return std::unexpected(made.error().message());
  auto trash = platform::openFolder(homeTrash);
  if (!trash) return std::unexpected(homeTrash + " cannot be opened: " + message(trash.error()));
  return openParts(std::move(*trash), Folder{homeTrash, "", 0}, user);
}

std::expected<Opened, std::string> openVolumeTrash(const std::string& top, uid_t user) {
  auto topFolder = platform::openFolder(top);
  if (!topFolder) return std::unexpected(top + " cannot be opened: " + message(topFolder.error()));
  const std::string uid = std::to_string(user);
  const std::string base = top == "/" ? "" : top;

  // $topdir/.Trash/$uid: only under a real, sticky .Trash, where nobody can
  // take over another user's folder, and only when $uid is the user's own.
  if (auto shared = platform::openFolderAt(topFolder->get(), ".Trash")) {
    auto info = platform::statOf(shared->get());
    if (info && (info->st_mode & S_ISVTX) != 0 &&
        !platform::makeFolderAt(shared->get(), uid, 0700)) {
      if (auto own = platform::openFolderAt(shared->get(), uid)) {
        auto opened = openParts(std::move(*own), Folder{base + "/.Trash/" + uid, top, 0}, user);
        if (opened) return opened;
      }
    }
  }

  // Else $topdir/.Trash-$uid.
  const std::string name = ".Trash-" + uid;
  const std::string where = base + "/" + name;
  if (std::error_code made = platform::makeFolderAt(topFolder->get(), name, 0700))
    return std::unexpected(where + " cannot be made: " + message(made));
  auto own = platform::openFolderAt(topFolder->get(), name);
  if (!own) {
    auto info = platform::statAt(topFolder->get(), name);
    if (info && S_ISLNK(info->st_mode)) return std::unexpected(where + " is a link");
    return std::unexpected(where + " cannot be opened: " + message(own.error()));
  }
  return openParts(std::move(*own), Folder{where, top, 0}, user);
}

// The device of `path`, or of its nearest existing folder above.
std::optional<dev_t> deviceOf(std::string path) {
  for (;;) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return info.st_dev;
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || path == "/") return std::nullopt;
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
}

// The top folder of the file system `device` that holds `realFolder` (an
// absolute path without links): the shortest of its prefixes on `device`.
std::optional<std::string> topOf(const std::string& realFolder, dev_t device) {
  std::vector<std::string> prefixes{"/"};
  for (std::size_t slash = realFolder.find('/', 1);; slash = realFolder.find('/', slash + 1)) {
    prefixes.push_back(realFolder.substr(0, slash));
    if (slash == std::string::npos) break;
  }
  for (const std::string& prefix : prefixes) {
    struct stat info {};
    if (::stat(prefix.c_str(), &info) == 0 && info.st_dev == device) return prefix;
  }
  return std::nullopt;
}

// The trash on the entry's file system, and the Path its .trashinfo names.
struct Target {
  Opened trash;
  std::string originalPath;
};

std::expected<Target, std::string> targetFor(const Item& item, const Places& places, dev_t device,
                                             int folder) {
  if (!places.homeTrash.empty() && deviceOf(places.homeTrash) == device) {
    auto home = openHomeTrash(places.homeTrash, places.user);
    if (!home) return std::unexpected(home.error());
    return Target{std::move(*home), item.path};
  }
  // The entry's folder as the file system names the verified folder (not
  // the root's path resolved again, which may lead elsewhere by now).
  auto realFolderOf = platform::pathOf(folder);
  if (!realFolderOf) return std::unexpected(item.root + " cannot be resolved");
  const std::string& realFolder = *realFolderOf;
  const std::optional<std::string> top = topOf(realFolder, device);
  if (!top) return std::unexpected("the top of its file system cannot be found");
  auto volume = openVolumeTrash(*top, places.user);
  if (!volume) return std::unexpected(volume.error());
  // Relative to the top, so the volume may be mounted elsewhere later.
  std::string original = (realFolder == "/" ? "" : realFolder) + "/" + item.names.back();
  original.erase(0, *top == "/" ? 1 : top->size() + 1);
  return Target{std::move(*volume), std::move(original)};
}

// Why the walk cannot go into `name` inside `folder`.
std::string whyNotInto(int folder, const std::string& name, const std::error_code& error) {
  auto info = platform::statAt(folder, name);
  if (!info) return "It is no longer there.";
  if (S_ISLNK(info->st_mode))
    return quotedName(name) +
           " on its path is a link now, not the folder the scan saw. Velto does not follow it.";
  if (!S_ISDIR(info->st_mode)) return quotedName(name) + " on its path is no longer a folder.";
  return quotedName(name) + " on its path cannot be opened: " + message(error) + ".";
}

}  // namespace

Item itemFor(const Node& node) {
  Item item{node.path(), node.isDirectory, {}, {}};
  const Node* up = &node;
  for (NodePtr parent = up->parent.lock(); parent; parent = parent->parent.lock()) {
    item.names.push_back(up->name);
    up = parent.get();
  }
  std::reverse(item.names.begin(), item.names.end());
  item.root = up->path();
  return item;
}

std::string percentEncoded(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                       (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                       byte == '~' || byte == '/';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

std::string trashInfo(std::string_view originalPath, std::time_t deletedAt) {
  std::tm local{};
  ::localtime_r(&deletedAt, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  return "[Trash Info]\nPath=" + percentEncoded(originalPath) + "\nDeletionDate=" + date + "\n";
}

std::expected<Folder, std::string> volumeTrash(const std::string& top, uid_t user) {
  auto opened = openVolumeTrash(top, user);
  if (!opened) return std::unexpected(opened.error());
  return opened->folder;
}

Outcome move(const Item& item, const Places& places) {
  Outcome outcome{item.path, false, {}};
  auto refuse = [&outcome](std::string why) {
    outcome.why = std::move(why);
    return outcome;
  };
  if (item.names.empty()) return refuse("This is the whole scan.");

  // Down from the root, one folder at a time, never through a link.
  auto root = platform::openFolder(item.root);
  if (!root)
    return refuse(root.error() == std::errc::no_such_file_or_directory
                      ? "It is no longer there."
                      : "The scanned folder cannot be opened: " + message(root.error()) + ".");
  FileDescriptor folder = std::move(*root);
  // The folder opened must be the one scanned: a root replaced after the
  // scan (a link into someone's home, another folder of that name) would
  // move what the person never saw.
  auto rootInfo = platform::statOf(folder.get());
  if (!rootInfo)
    return refuse("The scanned folder cannot be read: " + message(rootInfo.error()) + ".");
  if (item.rootIdentity &&
      (static_cast<std::uint64_t>(rootInfo->st_dev) != item.rootIdentity->first ||
       static_cast<std::uint64_t>(rootInfo->st_ino) != item.rootIdentity->second))
    return refuse(
        "The scanned folder is no longer the one the scan saw (it was replaced since), so "
        "nothing in it is moved. Scan again.");
  for (std::size_t i = 0; i + 1 < item.names.size(); ++i) {
    auto next = platform::openFolderAt(folder.get(), item.names[i]);
    if (!next) return refuse(whyNotInto(folder.get(), item.names[i], next.error()));
    folder = std::move(*next);
  }

  const std::string& name = item.names.back();
  auto entry = platform::statAt(folder.get(), name);
  if (!entry) return refuse("It is no longer there.");
  const char* planned = item.isDirectory ? "folder" : "file";
  if (S_ISLNK(entry->st_mode))
    return refuse(std::string("It is a link now, not the ") + planned + " the scan saw.");
  if (!sameKind(*entry, item.isDirectory))
    return refuse(item.isDirectory ? "It is no longer a folder." : "It is no longer a file.");

  // A rename works only within one file system: the trash must be there.
  auto here = platform::statOf(folder.get());
  if (!here) return refuse("Its folder cannot be read: " + message(here.error()) + ".");
  const auto noTrash = [&refuse](const std::string& detail) {
    return refuse("There is no trash on its disk that Velto can use without copying it (" +
                  text::escapeControls(detail) + "), so it stays where it is.");
  };
  auto target = targetFor(item, places, here->st_dev, folder.get());
  if (!target) return noTrash(target.error());
  Opened& trash = target->trash;
  if (trash.folder.device != here->st_dev)
    return noTrash(trash.folder.path + " is on another disk");

  // The .trashinfo first, under a name nobody else has, so the entry is
  // never in the trash without it; taken away again if the move fails.
  const std::string info = trashInfo(target->originalPath, std::time(nullptr));
  const std::string base = cutAtCharacter(name, kMaxTrashName);
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    const std::string trashName = attempt == 0 ? base : base + "_" + std::to_string(attempt);
    const std::string infoName = trashName + ".trashinfo";
    auto file = platform::createFileAt(trash.info.get(), infoName, 0600);
    if (!file) {
      if (file.error() == std::errc::file_exists) continue;
      return refuse("Its .trashinfo cannot be written in " +
                    text::escapeControls(trash.folder.path) + ": " + message(file.error()) + ".");
    }
    if (std::error_code written = platform::writeAll(file->get(), info)) {
      platform::removeFileAt(trash.info.get(), infoName);
      return refuse("Its .trashinfo cannot be written: " + message(written) + ".");
    }
    file->reset();
    if (places.beforeRename) places.beforeRename();
    const std::error_code renamed =
        platform::renameAtExclusive(folder.get(), name, trash.files.get(), trashName);
    if (renamed == std::errc::file_exists) {  // files/ has that name without an info
      platform::removeFileAt(trash.info.get(), infoName);
      continue;
    }
    if (renamed) {
      platform::removeFileAt(trash.info.get(), infoName);
      if (renamed == std::errc::no_such_file_or_directory) return refuse("It is no longer there.");
      return refuse("It could not be moved to the trash: " + message(renamed) + ".");
    }
    // Swapped between the look and the rename: what moved is not what was
    // looked at (another kind, or another entry of the same kind exchanged
    // into its place). Put it back where it was (never over anything).
    auto moved = platform::statAt(trash.files.get(), trashName);
    if (!moved || !sameKind(*moved, item.isDirectory) || moved->st_dev != entry->st_dev ||
        moved->st_ino != entry->st_ino) {
      if (!platform::renameAtExclusive(trash.files.get(), trashName, folder.get(), name)) {
        platform::removeFileAt(trash.info.get(), infoName);
        return refuse("It changed while it was being moved, so it was put back.");
      }
      return refuse(
          "It changed while it was being moved; it is in the trash, where it can be "
          "restored.");
    }
    outcome.moved = true;
    return outcome;
  }
  return refuse("The trash already holds too many entries of that name.");
}

std::vector<Outcome> moveAll(const std::vector<Item>& items, const Places& places) {
  std::vector<Outcome> outcomes;
  outcomes.reserve(items.size());
  for (const Item& item : items) outcomes.push_back(move(item, places));
  return outcomes;
}

}  // namespace velto::trash
