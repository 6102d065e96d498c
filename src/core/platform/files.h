// File descriptors that close themselves, and steps relative to an open
// folder that follow no link. Thread-safe; the descriptors are the caller's.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace velto::platform {

// A file descriptor that closes itself.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Steps relative to an open folder, for a walk that a folder swapped for a
// symbolic link cannot redirect: nothing below follows a link in the last
// component it names (`name`, one component, no "/"). Failures carry the
// system's error code. Portable to macOS: where Linux has a call of its own
// (O_PATH, renameat2) there is a fallback that keeps the same guarantee.
// Thread-safe; the descriptors are the caller's.

// Opens the folder at `path`, following links: the one place a walk starts.
std::expected<FileDescriptor, std::error_code> openFolder(const std::string& path);
// Opens the folder `name` inside `folder`; a link there fails (ELOOP, or
// ENOTDIR where the system reports that instead).
std::expected<FileDescriptor, std::error_code> openFolderAt(int folder, const std::string& name);
// lstat of `name` inside `folder`, and fstat of an open descriptor.
std::expected<struct stat, std::error_code> statAt(int folder, const std::string& name);
std::expected<struct stat, std::error_code> statOf(int fd);
// Makes the folder `name` inside `folder` with exactly `mode` (the umask
// does not cut it) unless something of that name is there already, which is
// no error: the caller opens and judges what is there.
std::error_code makeFolderAt(int folder, const std::string& name, mode_t mode);
// Creates the new file `name` inside `folder` for writing with exactly
// `mode`; anything already there (a link too) fails with EEXIST.
std::expected<FileDescriptor, std::error_code> createFileAt(int folder, const std::string& name,
                                                            mode_t mode);
// Writes all of `bytes`, retrying short and interrupted writes.
std::error_code writeAll(int fd, std::string_view bytes);
// Removes the file (not a folder) `name` inside `folder`.
std::error_code removeFileAt(int folder, const std::string& name);
// Renames `fromName` in `fromFolder` to `toName` in `toFolder`, never
// replacing what is there (EEXIST). Links are renamed, not followed. Across
// file systems it fails with EXDEV: nothing is copied.
std::error_code renameAtExclusive(int fromFolder, const std::string& fromName, int toFolder,
                                  const std::string& toName);
// The absolute path, without links, of the folder or file open at `fd`, as
// the system names it now (Linux: /proc/self/fd; macOS: F_GETPATH).
std::expected<std::string, std::error_code> pathOf(int fd);
// The canonical absolute path of an existing folder (links resolved).
std::expected<std::string, std::error_code> realPath(const std::string& path);

}  // namespace velto::platform
