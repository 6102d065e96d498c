// ScanStore: the text file in which a scan is saved ("velto-scan 1", a JSON
// header, one tab-separated line per node in pre-order). Static operations
// only; thread-safe as long as callers do not share a Scan across threads.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "models.h"

namespace velto {

class ScanStore {
 public:
  enum class Failure { tooLarge, notAScan, writeFailed };

  static constexpr std::int64_t maxBytes = 100'000'000;

  // "last-scan.txt" in the support folder (beside the bridge socket).
  static std::string defaultURL();

  static std::expected<std::string, Failure> encode(const Scan& scan);
  static std::expected<std::shared_ptr<Scan>, Failure> decode(std::string_view bytes);
  // Encodes, creates the folder, and replaces the file atomically.
  // Failures other than encode's are writeFailed; `error` (if given) gets the
  // system's description.
  static std::expected<void, Failure> save(const Scan& scan, const std::string& path,
                                           std::string* error = nullptr);
  // The scan in the file, or nullptr on any problem.
  static std::shared_ptr<Scan> load(const std::string& path);
};

}  // namespace velto
