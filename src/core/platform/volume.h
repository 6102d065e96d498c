// The capacity of the volume that holds a path. Thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace velto::platform {

// Total and available capacity of the volume that holds a path, in bytes.
struct VolumeCapacity {
  std::int64_t total = 0;
  std::int64_t available = 0;
  std::int64_t free = 0;      // available plus the blocks reserved for the system
  bool isMountPoint = false;  // the path is the top of its file system
};

// statvfs of `path`: total = blocks x fragment size, available = blocks
// available to unprivileged users x fragment size, free = free blocks x
// fragment size. All 0 when the query fails. A mount point is a folder on
// another device than its parent, or "/".
VolumeCapacity readVolume(const std::string& path);

}  // namespace velto::platform
