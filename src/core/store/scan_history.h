// ScanHistory: every finished scan kept in the "scans" folder of the support
// folder, one scan file each (the ScanStore format), named after the scan's
// date and root so that the folder can be listed without reading a file:
//   2026-12-17T075600.123Z_%2Fhome%2Falex.txt
// Thinning keeps a bounded, useful history (keptByThinning, a pure function
// of the dates and the clock); choosing the earlier scan for a comparison is
// another (chooseEarlier). The clock is always passed in.
//
// The folder holds the person's data like the rest of the support folder: it
// is created 0700 and refused when it is a link, someone else's or writable
// by others; files are created new (O_EXCL) and private. Files whose names
// the history did not write are left alone.
//
// Not thread-safe: the app uses it on its main thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/models.h"

namespace velto {

// One kept scan, as its file name tells it.
struct HistoryEntry {
  std::string file;     // the name inside the folder
  std::int64_t millis;  // the scan's date, milliseconds since 1970 (UTC)
  std::string rootKey;  // ScanHistory::rootKey of the scan's root
  std::int64_t bytes = 0;
  bool operator==(const HistoryEntry&) const = default;
};

struct ThinningRules {
  std::int64_t keepAllDays = 2;           // every scan younger than this
  std::int64_t dailyDays = 30;            // then the newest of each day (UTC)
  std::int64_t weeklyDays = 365;          // then the newest of each week (Monday to Sunday)
  std::size_t maxFiles = 60;              // and never more than this many files
  std::int64_t maxBytes = 2'000'000'000;  // or bytes, the oldest going first
};

// For each entry, whether thinning keeps it at `nowMillis`. The day and week
// tiers apply per root (a second root does not crowd the first out of its
// days); the caps apply to the whole folder. The newest entry is always kept.
// A date in the future counts as now.
std::vector<bool> keptByThinning(std::span<const HistoryEntry> entries, std::int64_t nowMillis,
                                 const ThinningRules& rules = {});

// Which earlier scan a comparison takes: "last" (the newest before the
// current one), a day "2026-12-01" (the newest on or before that day, UTC),
// or a number of days "7d" (the newest at least that long before now).
struct Since {
  enum class Kind { last, day, daysAgo };
  Kind kind = Kind::last;
  std::int64_t value = 0;  // day: days since 1970 of that day; daysAgo: the days
  std::string text;        // as given, for messages
};

// Reads the `since` argument; nullopt when it is none of the three forms.
// Surrounding white space is ignored.
std::optional<Since> parseSince(std::string_view text);

// Why no earlier scan fits.
struct NoEarlier {
  enum class Kind { none, beforeOldest };
  Kind kind;
  std::int64_t oldestMillis = 0;  // beforeOldest: the oldest scan of the root
};

// The index into `entries` (the root's entries, any order) of the scan that
// `since` names, never one from `currentMillis` or later.
std::expected<std::size_t, NoEarlier> chooseEarlier(std::span<const HistoryEntry> entries,
                                                    const Since& since, std::int64_t currentMillis,
                                                    std::int64_t nowMillis);

// Milliseconds since 1970, rounded as the file names round them.
std::int64_t toMillis(double secondsSince1970);

class ScanHistory {
 public:
  // `folder` is the "scans" folder; nothing is created until save.
  explicit ScanHistory(std::string folder) : folder_(std::move(folder)) {}

  const std::string& folder() const { return folder_; }

  // The file name for a scan of `root` made at `millis`.
  static std::string fileName(std::string_view root, std::int64_t millis);
  // The entry a file name stands for (size 0), or nullopt for a name the
  // history did not write.
  static std::optional<HistoryEntry> parseName(std::string_view name);
  // The root as names carry it: bytes other than letters, digits, ".", "_"
  // and "-" written as %XX; a long root cut and followed by "~" and a hash.
  static std::string rootKey(std::string_view root);

  // Writes the encoded scan (ScanStore::encode of `scan`) as a new file,
  // then thins the folder. The error is a sentence for the person; what
  // thinning could not remove is left for the next time.
  std::expected<HistoryEntry, std::string> save(const Scan& scan, std::string_view encoded,
                                                std::int64_t nowMillis);

  // The kept scans, oldest first (regular files with history names only).
  std::expected<std::vector<HistoryEntry>, std::string> list() const;
  // Those of one root.
  std::expected<std::vector<HistoryEntry>, std::string> listOf(std::string_view root) const;

  // The scan in one file; the error names the file and why it was not read
  // (damaged, of another root, gone).
  std::expected<std::shared_ptr<Scan>, std::string> load(const HistoryEntry& entry,
                                                         std::string_view root) const;

  // Removes what keptByThinning drops. Returns how many files went.
  std::size_t thin(std::int64_t nowMillis, const ThinningRules& rules = {});

 private:
  std::string folder_;
};

}  // namespace velto
