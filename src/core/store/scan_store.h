// ScanStore: the text file in which a scan is saved ("velto-scan 1", a JSON
// header, one tab-separated line per node in pre-order). Static operations
// only; thread-safe as long as callers do not share a Scan across threads.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "model/models.h"

namespace velto {

class ScanStore {
 public:
  // noFile: there is no file at the path; notAScan: the file is damaged or
  // cut short (or never was a scan); readFailed, writeFailed: the file
  // system refused.
  enum class Failure { tooLarge, notAScan, noFile, readFailed, writeFailed };

  // A failure of save or load, with the file system's own words for
  // readFailed, writeFailed and noFile (the path and the system's message).
  struct Error {
    Failure failure;
    std::string detail;
    bool operator==(const Error&) const = default;
  };

  static constexpr std::int64_t maxBytes = 100'000'000;

  // "last-scan.txt" in the support folder (beside the bridge socket).
  static std::string defaultPath();

  static std::expected<std::string, Failure> encode(const Scan& scan);
  static std::expected<std::shared_ptr<Scan>, Failure> decode(std::string_view bytes);
  // Encodes, creates the folder, removes the temporary files of earlier
  // saves that were killed midway, and replaces the file atomically.
  // Failures other than encode's are writeFailed.
  static std::expected<void, Error> save(const Scan& scan, const std::string& path);
  // The same with bytes encode already gave, so one encoding serves two files.
  static std::expected<void, Error> saveEncoded(std::string_view bytes, const std::string& path);
  // The scan in the file; noFile when there is none, notAScan when it is
  // damaged or cut short, tooLarge, or readFailed.
  static std::expected<std::shared_ptr<Scan>, Error> load(const std::string& path);
};

}  // namespace velto
