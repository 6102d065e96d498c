/*
 * Keeps encoded scans as files in one folder, with the date and a key for the scanned root in each
 * file name, so listing and thinning need not open them. save writes a locked partial file, links
 * it to its final name and then thins the folder; list turns names back into entries, oldest
 * first, and listOf narrows them to one root. chooseEarlier picks from such entries by a parsed
 * Since, and load reads the pick and checks its root. Thinning and choosing are plain calculations
 * on entries, with the current time passed in.
 */
#include "store/scan_history.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <numeric>

#include "platform/files.h"
#include "platform/private_folder.h"
#include "store/scan_store.h"
#include "text/format.h"
#include "text/text.h"

namespace velto {

namespace {

constexpr std::int64_t kDayMillis = 86'400'000;
constexpr std::string_view kSuffix = ".txt";
// Names with this prefix fail parseName, which expects a date at the start, so an unfinished save
// is never listed or thinned.
constexpr std::string_view kPartial = ".partial-";
// "2026-12-17T075600.123Z"
constexpr std::size_t kDateLength = 22;
// Room for the date, "_", the key and the suffix within a 255-byte name.
constexpr std::size_t kMaxKey = 200;
// A shortened key gets a 17-byte tail, "~" and 16 hex digits: 180 + 17 = 197, still within
// kMaxKey.
constexpr std::size_t kCutKey = 180;

// Rounds towards minus infinity, where plain division rounds towards zero. Dates before 1970 need
// this: floorDiv(-1, 1000) is -1, not 0. The divisor must not be 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // Counts years from March, so January and February belong to the year before and a leap day
  // falls at the year's end. 1970-01-01 becomes year 1969 with era 4, yoe 369, doy 306 and doe
  // 135080; 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, as it indexes the table; civilDay tests the month before calling this.
std::int64_t daysInMonth(std::int64_t y, std::int64_t m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Digits only, at most 18 of them.
std::optional<std::int64_t> digits(std::string_view text) {
  // Eighteen digits stay below 10^18, so the loop cannot overflow int64.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// "YYYY-MM-DD" as days since 1970, when it is a real day.
std::optional<std::int64_t> civilDay(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto y = digits(text.substr(0, 4));
  auto m = digits(text.substr(5, 2));
  auto d = digits(text.substr(8, 2));
  if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1 || *d > daysInMonth(*y, *m))
    return std::nullopt;
  return daysFromCivil(*y, *m, *d);
}

// Gives the fixed-width form that parseStamp reads back by position. Flooring keeps the fraction
// within 0 to 999 before 1970 too: -1 ms is second -1 plus 999 ms.
std::string dateStamp(std::int64_t millis) {
  // isoDate gives "2026-12-17T07:56:00Z" for the whole second.
  const std::int64_t seconds = floorDiv(millis, 1000);
  const std::int64_t fraction = millis - seconds * 1000;
  std::string iso = Format::isoDate(static_cast<double>(seconds));
  std::erase(iso, ':');
  iso.pop_back();  // the "Z"
  char tail[8];
  std::snprintf(tail, sizeof tail, ".%03dZ", static_cast<int>(fraction));
  return iso + tail;
}

std::optional<std::int64_t> parseStamp(std::string_view s) {
  if (s.size() != kDateLength || s[10] != 'T' || s[17] != '.' || s[21] != 'Z') return std::nullopt;
  auto day = civilDay(s.substr(0, 10));
  auto hh = digits(s.substr(11, 2));
  auto mm = digits(s.substr(13, 2));
  auto ss = digits(s.substr(15, 2));
  auto ms = digits(s.substr(18, 3));
  if (!day || !hh || !mm || !ss || !ms || *hh > 23 || *mm > 59 || *ss > 59) return std::nullopt;
  // "1970-01-02T000001.005Z" gives day 1, hence 86,400,000 + 1,000 + 5 = 86,401,005.
  return ((*day * 24 + *hh) * 60 + *mm) * 60'000 + *ss * 1000 + *ms;
}

// The bytes a key may hold as they are. "/" is left out so that a key stays a single path
// component, and "%" and "~" because rootKey uses them for escapes and for the hash tail.
bool isKeyByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

std::string joined(const std::string& folder, std::string_view name) {
  return folder + "/" + std::string(name);
}

// Reads errno, so call it right after the failed call, before anything else can change it.
std::string why(const std::string& what) { return what + ": " + std::strerror(errno); }

// Removes the leftovers of saves killed before their link: partial files
// nobody holds locked (a live save keeps its lock until it is done).
void removeStalePartials(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(kPartial)) continue;
    // O_NOFOLLOW makes a symbolic link fail to open, and O_NONBLOCK keeps a FIFO under such a name
    // from blocking the open.
    platform::FileDescriptor fd(
        ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    // A lock held elsewhere makes this fail at once instead of waiting, and that file is skipped.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace

std::int64_t toMillis(double secondsSince1970) {
  // NaN would pass through the clamp, and converting it to an integer is undefined. The clamp does
  // the same service for values too large for int64.
  if (!std::isfinite(secondsSince1970)) return 0;
  const double ms = std::floor(secondsSince1970 * 1000.0 + 0.5);
  // Years 0001 to 9999, as the dates are written.
  return static_cast<std::int64_t>(std::clamp(ms, -62135596800000.0, 253402300799999.0));
}

// Decides which entries stay; the result is indexed like `entries`. Each root is first thinned by
// age on its own, then the limits on files and bytes apply to all roots together.
std::vector<bool> keptByThinning(std::span<const HistoryEntry> entries, std::int64_t nowMillis,
                                 const ThinningRules& rules) {
  const std::size_t n = entries.size();
  std::vector<bool> keep(n, false);
  if (n == 0) return keep;
  // A scan dated in the future counts as made now, so its age is 0 and never negative.
  auto dateOf = [&](std::size_t i) { return std::min(entries[i].millis, nowMillis); };
  // Newest first; equal dates by name, so the answer does not depend on the
  // order the folder was read in.
  auto newer = [&](std::size_t a, std::size_t b) {
    if (dateOf(a) != dateOf(b)) return dateOf(a) > dateOf(b);
    // File names begin with the stamp, so among future scans all moved to now the later one still
    // comes first.
    return entries[a].file > entries[b].file;
  };

  std::map<std::string_view, std::vector<std::size_t>> byRoot;
  for (std::size_t i = 0; i < n; ++i) byRoot[entries[i].rootKey].push_back(i);
  for (auto& [root, indices] : byRoot) {
    std::sort(indices.begin(), indices.end(), newer);
    std::map<std::int64_t, std::size_t> newestOfDay, newestOfWeek;
    for (std::size_t i : indices) {
      const std::int64_t day = floorDiv(dateOf(i), kDayMillis);
      newestOfDay.try_emplace(day, i);                    // the first met is the newest
      // Adding 3 makes weeks start on Monday: days -3 to 3 give week 0, and day 4, 1970-01-05,
      // gives week 1.
      newestOfWeek.try_emplace(floorDiv(day + 3, 7), i);  // 1970-01-01 was a Thursday
    }
    for (std::size_t i : indices) {
      const std::int64_t age = nowMillis - dateOf(i);
      const std::int64_t day = floorDiv(dateOf(i), kDayMillis);
      // Three tiers by age: everything, then the newest of each day, then the newest of each week.
      // The limits are strict, so a scan exactly keepAllDays old already has to be its day's
      // newest. Days and weeks are cut on the millisecond count from 1970, not on local time.
      keep[i] = age < rules.keepAllDays * kDayMillis ||
                (age < rules.dailyDays * kDayMillis && newestOfDay[day] == i) ||
                (age < rules.weeklyDays * kDayMillis && newestOfWeek[floorDiv(day + 3, 7)] == i);
    }
  }

  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), newer);
  // The newest scan of all roots stays however old it is. The files > 0 test below likewise
  // exempts it from both limits.
  keep[order.front()] = true;
  std::size_t files = 0;
  std::int64_t bytes = 0;
  bool full = false;
  for (std::size_t i : order) {
    if (!keep[i]) continue;
    const std::int64_t size = std::max<std::int64_t>(0, entries[i].bytes);
    // Once a limit is hit, `full` stays set. With maxBytes 100 and sizes 60, 50, 10 from newest to
    // oldest, the second would make 110 and goes, and so does the third, although it would fit.
    full = full || (files > 0 && (files + 1 > rules.maxFiles || bytes + size > rules.maxBytes));
    if (full) {
      keep[i] = false;  // everything older goes too: the oldest go first
      continue;
    }
    ++files;
    bytes = saturatingAdd(bytes, size);
  }
  return keep;
}

// Accepts "last", a real "YYYY-MM-DD" day or a count such as "7d", with blanks around it trimmed.
// "d", "0d" and "+7d" give nullopt.
std::optional<Since> parseSince(std::string_view input) {
  const std::string trimmed = text::trim(input);
  const std::string_view t = trimmed;
  if (t == "last") return Since{Since::Kind::last, 0, trimmed};
  if (auto day = civilDay(t)) return Since{Since::Kind::day, *day, trimmed};
  if (t.size() >= 2 && t.back() == 'd') {
    // Up to a hundred years back; more is no history this keeps.
    if (auto days = digits(t.substr(0, t.size() - 1)); days && *days >= 1 && *days <= 36'500)
      return Since{Since::Kind::daysAgo, *days, trimmed};
  }
  return std::nullopt;
}

// Returns the index of the newest entry before the current scan that also meets `since`. Root keys
// are not looked at, so pass the entries of one root, as listOf gives them; their order matters
// only between equal dates, where the first wins.
std::expected<std::size_t, NoEarlier> chooseEarlier(std::span<const HistoryEntry> entries,
                                                    const Since& since, std::int64_t currentMillis,
                                                    std::int64_t nowMillis) {
  std::int64_t limit = currentMillis - 1;
  // The named day counts in full: for day 1 the limit is 2 * 86,400,000 - 1 = 172,799,999, its
  // last millisecond.
  if (since.kind == Since::Kind::day) limit = std::min(limit, (since.value + 1) * kDayMillis - 1);
  if (since.kind == Since::Kind::daysAgo)
    limit = std::min(limit, nowMillis - since.value * kDayMillis);

  std::optional<std::size_t> chosen, oldest;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::int64_t at = entries[i].millis;
    if (at >= currentMillis) continue;
    if (!oldest || at < entries[*oldest].millis) oldest = i;
    if (at <= limit && (!chosen || at > entries[*chosen].millis)) chosen = i;
  }
  // Two failures are told apart: nothing earlier exists at all, or earlier scans exist but each is
  // later than asked for. The second carries the oldest date, so the caller can name it.
  if (!oldest) return std::unexpected(NoEarlier{NoEarlier::Kind::none});
  if (!chosen)
    return std::unexpected(NoEarlier{NoEarlier::Kind::beforeOldest, entries[*oldest].millis});
  return *chosen;
}

// "/home/a b" becomes "%2Fhome%2Fa%20b". Since "%" is itself escaped, two different roots short
// enough to stay uncut never share a key.
std::string ScanHistory::rootKey(std::string_view root) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string key;
  for (unsigned char c : root) {
    if (isKeyByte(static_cast<char>(c))) {
      key += static_cast<char>(c);
    } else {
      key += '%';
      key += kHex[c >> 4];
      key += kHex[c & 15];
    }
  }
  if (key.size() <= kMaxKey) return key;
  // Cut where no %XX is split, and tell long roots apart by a hash (FNV-1a).
  std::size_t cut = kCutKey;
  // An escape starting at 178 or 179 would be split by a cut at 180, so the cut moves back to its
  // "%". One starting at 177 ends exactly at the cut and stays.
  const std::size_t percent = key.rfind('%', cut - 1);
  if (percent != std::string::npos && percent + 3 > cut) cut = percent;
  std::uint64_t hash = 14695981039346656037ull;
  // Hashes the whole root, not the shortened key, so roots that differ only after the cut get
  // different tails, barring a hash collision.
  for (unsigned char c : root) hash = (hash ^ c) * 1099511628211ull;
  char tail[20];
  std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(hash));
  return key.substr(0, cut) + tail;
}

std::string ScanHistory::fileName(std::string_view root, std::int64_t millis) {
  return dateStamp(millis) + "_" + rootKey(root) + std::string(kSuffix);
}

std::optional<HistoryEntry> ScanHistory::parseName(std::string_view name) {
  // The length test runs first, which makes name[kDateLength] valid and guarantees at least one
  // byte of key.
  if (name.size() <= kDateLength + 1 + kSuffix.size() || name[kDateLength] != '_' ||
      !name.ends_with(kSuffix))
    return std::nullopt;
  auto millis = parseStamp(name.substr(0, kDateLength));
  if (!millis) return std::nullopt;
  const std::string_view key =
      name.substr(kDateLength + 1, name.size() - kDateLength - 1 - kSuffix.size());
  for (char c : key)
    if (!isKeyByte(c) && c != '%' && c != '~') return std::nullopt;
  // The size is not part of the name; it stays 0 until list fills it in.
  return HistoryEntry{std::string(name), *millis, std::string(key), 0};
}

// `encoded` must be the encoding of `scan`: the name comes from the scan and the contents from
// `encoded`, and the two are not compared here.
std::expected<HistoryEntry, std::string> ScanHistory::save(const Scan& scan,
                                                           std::string_view encoded,
                                                           std::int64_t nowMillis) {
  if (auto made = platform::ensurePrivateFolder(folder_); !made)
    return std::unexpected(made.error().message());
  removeStalePartials(folder_);

  const std::string root = scan.root->path();
  HistoryEntry entry{fileName(root, toMillis(scan.date)), toMillis(scan.date), rootKey(root),
                     static_cast<std::int64_t>(encoded.size())};
  const std::string target = joined(folder_, entry.file);

  // Written whole under a private temporary name, then linked to its own
  // name: link never replaces, so a file already there (the same scan kept
  // once already, or anything planted) stays as it is.
  std::string temp = joined(folder_, std::string(kPartial) + "XXXXXX");
  platform::FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(why(temp));
  auto discard = [&](const std::string& what) -> std::expected<HistoryEntry, std::string> {
    std::string message = why(what);
    ::unlink(temp.c_str());
    return std::unexpected(std::move(message));
  };
  if (::fchmod(fd.get(), 0600) != 0 || ::flock(fd.get(), LOCK_EX) != 0) return discard(temp);
  for (std::size_t done = 0; done < encoded.size();) {
    const ssize_t n = ::write(fd.get(), encoded.data() + done, encoded.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes also counts as failure, since repeating it could loop forever.
    if (n <= 0) return discard(temp);
    done += static_cast<std::size_t>(n);
  }
  // The contents are flushed before the link, so the final name does not appear for data that a
  // crash could still lose.
  if (::fsync(fd.get()) != 0) return discard(temp);
  const bool linked = ::link(temp.c_str(), target.c_str()) == 0;
  // EEXIST counts as success: the file already there is kept and only the partial one is removed.
  if (!linked && errno != EEXIST) return discard(target);
  ::unlink(temp.c_str());
  // The new file is weighed by its date like the others. The count is ignored, so trouble while
  // thinning does not fail the save.
  thin(nowMillis);
  return entry;
}

std::expected<std::vector<HistoryEntry>, std::string> ScanHistory::list() const {
  std::vector<HistoryEntry> entries;
  struct stat info {};
  // A folder that does not exist yet means an empty history, not an error.
  if (::lstat(folder_.c_str(), &info) != 0 && errno == ENOENT) return entries;
  if (auto checked = platform::ensurePrivateFolder(folder_); !checked)
    return std::unexpected(checked.error().message());
  DIR* dir = ::opendir(folder_.c_str());
  if (dir == nullptr) return std::unexpected(why(folder_));
  while (const dirent* item = ::readdir(dir)) {
    auto entry = parseName(item->d_name);
    if (!entry) continue;
    // A symbolic link is judged as itself, not by its target, and so is skipped, as is a file
    // removed since readdir returned it.
    if (::fstatat(::dirfd(dir), item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode))
      continue;
    entry->bytes = info.st_size;
    entries.push_back(std::move(*entry));
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(), [](const HistoryEntry& a, const HistoryEntry& b) {
    return a.millis != b.millis ? a.millis < b.millis : a.file < b.file;
  });
  return entries;
}

std::expected<std::vector<HistoryEntry>, std::string> ScanHistory::listOf(
    std::string_view root) const {
  auto all = list();
  if (!all) return all;
  const std::string key = rootKey(root);
  // Compares keys, not paths, and keeps list's order, oldest first.
  std::erase_if(*all, [&](const HistoryEntry& e) { return e.rootKey != key; });
  return all;
}

std::expected<std::shared_ptr<Scan>, std::string> ScanHistory::load(const HistoryEntry& entry,
                                                                    std::string_view root) const {
  const std::string path = joined(folder_, entry.file);
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::unexpected(why(path));
  if (!S_ISREG(info.st_mode)) return std::unexpected(path + " is not a regular file");
  auto loaded = ScanStore::load(path);
  if (!loaded) {
    const ScanStore::Error& error = loaded.error();
    return std::unexpected(error.failure == ScanStore::Failure::notAScan
                               ? path + " is damaged or cut short"
                           : error.failure == ScanStore::Failure::tooLarge ? path + " is too large"
                                                                           : error.detail);
  }
  // The name holds only a key, which for long roots includes a hash, so the path stored in the
  // scan settles it. The comparison is byte for byte: `root` must be spelled as it was when
  // scanned.
  if ((*loaded)->root->path() != root)
    return std::unexpected(path + " holds a scan of another folder");
  return std::move(*loaded);
}

// Works on all roots at once and returns how many files it really removed; one that is already
// gone or cannot be unlinked is not counted. If the folder cannot be listed, nothing is removed.
std::size_t ScanHistory::thin(std::int64_t nowMillis, const ThinningRules& rules) {
  auto entries = list();
  if (!entries) return 0;
  const std::vector<bool> keep = keptByThinning(*entries, nowMillis, rules);
  std::size_t removed = 0;
  for (std::size_t i = 0; i < entries->size(); ++i)
    if (!keep[i] && ::unlink(joined(folder_, (*entries)[i].file).c_str()) == 0) ++removed;
  return removed;
}

}  // namespace velto
