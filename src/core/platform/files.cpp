#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <utility>

namespace velto::platform {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int FileDescriptor::release() { return std::exchange(fd_, -1); }

void FileDescriptor::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

// A descriptor that only names a folder for the *at calls: O_PATH where the
// system has it (no read permission needed, as for the walk itself), else a
// read-only one.
#ifdef O_PATH
constexpr int kFolderAccess = O_PATH;
#else
constexpr int kFolderAccess = O_RDONLY;
#endif

}  // namespace

std::expected<FileDescriptor, std::error_code> openFolder(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), kFolderAccess | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(lastError());
  return fd;
}

std::expected<FileDescriptor, std::error_code> openFolderAt(int folder, const std::string& name) {
  FileDescriptor fd(
      ::openat(folder, name.c_str(), kFolderAccess | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(lastError());
  return fd;
}

std::expected<struct stat, std::error_code> statAt(int folder, const std::string& name) {
  struct stat info {};
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(lastError());
  return info;
}

std::expected<struct stat, std::error_code> statOf(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(lastError());
  return info;
}

std::error_code makeFolderAt(int folder, const std::string& name, mode_t mode) {
  if (::mkdirat(folder, name.c_str(), mode) != 0)
    return errno == EEXIST ? std::error_code() : lastError();
  // mkdirat's mode is cut by the umask: set it again through a descriptor
  // that cannot follow a link put there in between.
  FileDescriptor made(
      ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!made.valid() || ::fchmod(made.get(), mode) != 0) return lastError();
  return {};
}

std::expected<FileDescriptor, std::error_code> createFileAt(int folder, const std::string& name,
                                                            mode_t mode) {
  FileDescriptor fd(
      ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) return std::unexpected(lastError());
  if (::fchmod(fd.get(), mode) != 0) {
    const std::error_code error = lastError();
    ::unlinkat(folder, name.c_str(), 0);
    return std::unexpected(error);
  }
  return fd;
}

std::error_code writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code removeFileAt(int folder, const std::string& name) {
  if (::unlinkat(folder, name.c_str(), 0) != 0) return lastError();
  return {};
}

std::error_code renameAtExclusive(int fromFolder, const std::string& fromName, int toFolder,
                                  const std::string& toName) {
#if defined(__APPLE__)
  if (::renameatx_np(fromFolder, fromName.c_str(), toFolder, toName.c_str(), RENAME_EXCL) == 0)
    return {};
  if (errno != ENOTSUP && errno != EINVAL) return lastError();
#elif defined(__linux__) && defined(RENAME_NOREPLACE)
  if (::renameat2(fromFolder, fromName.c_str(), toFolder, toName.c_str(), RENAME_NOREPLACE) == 0)
    return {};
  // Older kernels and some file systems do not know the flag.
  if (errno != EINVAL && errno != ENOSYS) return lastError();
#endif
  // Without an exclusive rename: look first. Only the owner of the target
  // folder (the trash's owner) can put something there in between.
  struct stat info {};
  if (::fstatat(toFolder, toName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
    return std::make_error_code(std::errc::file_exists);
  if (::renameat(fromFolder, fromName.c_str(), toFolder, toName.c_str()) != 0) return lastError();
  return {};
}

std::expected<std::string, std::error_code> pathOf(int fd) {
#ifdef __APPLE__
  char path[PATH_MAX];
  if (::fcntl(fd, F_GETPATH, path) != 0) return std::unexpected(lastError());
  return std::string(path);
#else
  char path[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), path, sizeof path);
  if (n < 0) return std::unexpected(lastError());
  if (static_cast<std::size_t>(n) >= sizeof path)
    return std::unexpected(std::make_error_code(std::errc::filename_too_long));
  const std::string named(path, static_cast<std::size_t>(n));
  // A folder removed meanwhile is named "... (deleted)": no path leads to it.
  if (named.empty() || named.front() != '/' || named.ends_with(" (deleted)"))
    return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  return named;
#endif
}

std::expected<std::string, std::error_code> realPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::unexpected(lastError());
  return std::string(resolved);
}

}  // namespace velto::platform
