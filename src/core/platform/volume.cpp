/*
 * Asks the operating system for the size and free space of the file system that holds a path, and
 * clamps each byte count so that it fits a signed 64-bit field.
 */
#include "platform/volume.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <climits>
#include <cstdint>
#include <string>

namespace velto::platform {

namespace {

std::int64_t saturatingProduct(std::uint64_t a, std::uint64_t b) {
  constexpr auto limit = static_cast<std::uint64_t>(INT64_MAX);
  // Dividing the limit tests for overflow before the multiplication can wrap; a zero `a` must skip
  // the division.
  if (a != 0 && b > limit / a) return INT64_MAX;
  return static_cast<std::int64_t>(a * b);
}

}  // namespace

VolumeCapacity readVolume(const std::string& path) {
  struct statvfs info {};
  if (path.empty() || ::statvfs(path.c_str(), &info) != 0) return {};
  VolumeCapacity capacity{saturatingProduct(info.f_blocks, info.f_frsize),
                          saturatingProduct(info.f_bavail, info.f_frsize),
                          saturatingProduct(info.f_bfree, info.f_frsize), false};
  struct stat self {};
  struct stat parent {};
  // When either stat fails the sizes are still returned, and isMountPoint stays false.
  if (::stat(path.c_str(), &self) == 0 && S_ISDIR(self.st_mode) &&
      ::stat((path + "/..").c_str(), &parent) == 0)
    capacity.isMountPoint = self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
  return capacity;
}

}  // namespace velto::platform
