// Memory figures of a process as Linux reports them in /proc/<process>/status.
// Header-only: the soak test uses it as well as velto-bench.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace velto::bench {

// A field of /proc/<process>/status in bytes ("VmRSS:", "VmHWM:"); `process`
// is a pid or "self". 0 when unknown (no /proc, a process that has gone).
inline std::int64_t procStatusBytes(const std::string& process, std::string_view field) {
  std::ifstream in("/proc/" + process + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) {
      std::istringstream rest(line.substr(field.size()));
      std::int64_t kb = 0;
      rest >> kb;
      return kb * 1024;
    }
  }
  return 0;
}

inline std::int64_t procStatusBytes(int pid, std::string_view field) {
  return procStatusBytes(std::to_string(pid), field);
}

}  // namespace velto::bench
