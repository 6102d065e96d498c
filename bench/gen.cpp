/*
 * Builds synthetic disk-usage data from a seed: a gdu-style JSON export of a made-up home folder,
 * streamed in pieces, and an in-memory tree of listed nodes. For the export, HomeExport decides
 * what exists and calls Writer, which formats lines and keeps the running totals of the open
 * folders. That pair runs twice over the same options, first to fill the totals table and then to
 * print with it, so both runs must make the same random draws in the same order. The tree is built
 * separately by ScanBuilder, which counts nodes down from the request and computes folder sizes
 * last.
 */
#include "gen.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>
#include <vector>

namespace velto::gen {

namespace {

// xoshiro256** seeded through splitmix64: fixed, portable integer arithmetic,
// so the output depends on the seed only (no std distributions, no libm).
class Rng {
 public:
  // The four state words come from four different inputs through a one-to-one mix, so they differ
  // from one another. That rules out the all-zero state, from which xoshiro would yield only
  // zeros.
  explicit Rng(std::uint64_t seed) {
    for (auto& word : s_) {
      seed += 0x9e3779b97f4a7c15ULL;
      std::uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      word = z ^ (z >> 31);
    }
  }
  std::uint64_t next() {
    // Both the result and t are taken from the old s_[1], so they have to be computed before the
    // xor steps below overwrite it.
    const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }
  // Uniform in [0, n); n > 0.
  std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : next() % n; }
  // Needs lo <= hi. range(2, 5) draws below(4), which gives 0 to 3, and returns 2 to 5.
  std::int64_t range(std::int64_t lo, std::int64_t hi) {  // inclusive
    return lo + static_cast<std::int64_t>(below(static_cast<std::uint64_t>(hi - lo + 1)));
  }
  // True in num of den cases: chance(1, 3) draws 0, 1 or 2 and is true for 0 alone. Each call uses
  // up one draw whatever the answer, so adding or removing a call shifts everything generated
  // after it.
  bool chance(std::uint64_t num, std::uint64_t den) { return below(den) < num; }
  template <typename T, std::size_t N>
  const T& pick(const std::array<T, N>& items) {
    return items[below(N)];
  }
  // A heavy tail in log space: the exponent grows by one with probability
  // num/den each step (a discrete Pareto), the mantissa is uniform.
  std::int64_t heavy(int minExp, int maxExp, std::uint64_t num, std::uint64_t den) {
    // The result lies in [2^e, 2^(e+1)). With heavy(5, 13, 1, 2) half the draws stay at e = 5 and
    // give 32 to 63, a quarter reach e = 6 and give 64 to 127, and the largest possible value is
    // 16383. At maxExp the loop stops without drawing again.
    int e = minExp;
    while (e < maxExp && chance(num, den)) ++e;
    const std::int64_t base = std::int64_t{1} << e;
    return base + static_cast<std::int64_t>(below(static_cast<std::uint64_t>(base)));
  }

 private:
  // k has to be 1 to 63, since a 64-bit shift by 64 is undefined. The callers pass 7 and 45.
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::array<std::uint64_t, 4> s_{};
};

// Selects both the size range in drawSize and the set of extensions in HomeExport::fileName.
enum class SizeKind { tiny, source, blob, binary, media, huge };

// Each case covers 2^minExp up to just under 2^(maxExp + 1) bytes. A source file is therefore 512
// bytes to just under 512 KiB, a media file 512 KiB to just under 8 GiB, and a huge one 1 GiB to
// just under 64 GiB.
std::int64_t drawSize(Rng& rng, SizeKind kind) {
  switch (kind) {
    case SizeKind::tiny:
      return rng.heavy(5, 13, 1, 2);
    case SizeKind::source:
      return rng.heavy(9, 18, 3, 5);
    case SizeKind::blob:
      return rng.heavy(10, 26, 3, 5);
    case SizeKind::binary:
      return rng.heavy(12, 28, 3, 5);
    case SizeKind::media:
      return rng.heavy(19, 32, 1, 2);
    case SizeKind::huge:
      return rng.heavy(30, 35, 1, 2);
  }
  // Every enumerator returns above, so only a value outside the enum gets here.
  return 0;
}

// Rounds up to whole 4096-byte blocks: 1 gives 4096, 4096 stays 4096, and 4097 gives 8192. Zero
// and negative sizes take no blocks.
std::int64_t onDisk(std::int64_t apparent) {
  return apparent <= 0 ? 0 : (apparent + 4095) / 4096 * 4096;
}

// Words repeat freely within a folder, so the code that uses them appends a number or a random
// hash. The array length feeds the modulo in pick, so adding a word changes what an existing seed
// produces.
constexpr std::array<const char*, 40> kWords = {
    "alpha",   "buffer", "cache",   "delta",  "ember",  "falcon", "garnet", "harbor",
    "island",  "jasper", "kernel",  "lumen",  "matrix", "nova",   "orbit",  "pixel",
    "quartz",  "raven",  "summit",  "tundra", "umbra",  "vertex", "willow", "xenon",
    "yonder",  "zephyr", "render",  "loader", "parser", "router", "store",  "theme",
    "reducer", "widget", "service", "worker", "index",  "helper", "client", "model"};
constexpr std::array<const char*, 16> kSourceExt = {
    ".js", ".ts", ".tsx", ".rs",  ".swift", ".py",   ".kt",   ".go",
    ".c",  ".h",  ".rb",  ".css", ".md",    ".json", ".dart", ".jsx"};
constexpr std::array<const char*, 8> kBlobExt = {"",       ".bin", ".db",   ".dat",
                                                 ".cache", ".o",   ".pack", ".idx"};
constexpr std::array<const char*, 8> kMediaExt = {".mp4",  ".mov", ".m4a", ".jpg",
                                                  ".heic", ".pdf", ".zip", ".dmg"};
// Names that need escapes in JSON; each has a marker so names stay unique.
constexpr std::array<const char*, 8> kOddNames = {"say \"hi\"",   "back\\slash", "tab\there",
                                                  "line\nbreak",  "bell\x01",    "a<b>&c",
                                                  "quote\"\\mix", "cr\rname"};
// Non-ASCII names, each in NFC (precomposed) and NFD (decomposed) spelling.
constexpr std::array<std::pair<const char*, const char*>, 8> kUnicodeNames = {{
    {"R\xC3\xA9sum\xC3\xA9", "Re\xCC\x81sume\xCC\x81"},
    {"Caf\xC3\xA9", "Cafe\xCC\x81"},
    {"\xC3\x85ngstr\xC3\xB6m",
     "A\xCC\x8A"
     "ngstro\xCC\x88m"},
    {"\xC3\x9C"
     "berweisung",
     "U\xCC\x88"
     "berweisung"},
    {"na\xC3\xAFve", "nai\xCC\x88ve"},
    {"fa\xC3\xA7"
     "ade",
     "fac\xCC\xA7"
     "ade"},
    {"\xE5\x86\x99\xE7\x9C\x9F", "\xE5\x86\x99\xE7\x9C\x9F"},  // CJK has one form
    {"Urlaub \xF0\x9F\x8C\xB4", "Urlaub \xF0\x9F\x8C\xB4"},
}};

// JSON string body as Go's encoder writes it (gdu is written in Go).
void appendJsonString(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  // The bytes are read as unsigned. With a signed char, the UTF-8 bytes from 0x80 up would be
  // negative and fall into the control character branch below.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
      case '>':
      case '&':
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          // UTF-8 sequences pass through byte by byte, so the NFC and NFD spellings stay distinct
          // in the output.
          out += static_cast<char>(c);
        }
    }
  }
}

void appendInt(std::string& out, std::int64_t v) {
  // The longest 64-bit value has 20 characters with its sign, so 24 leaves room for the
  // terminator. The count snprintf returns leaves the terminator out, and so does the append.
  char digits[24];
  const int n = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(v));
  out.append(digits, static_cast<std::size_t>(n));
}

// ---------------------------------------------------------------------------
// The export writer. The tree is produced twice from the same seed: the first
// pass only sums each folder's totals (by folder number in pre-order), the
// second writes the lines, so a folder line can carry totals of entries that
// come after it without holding the tree.

struct Totals {
  // Sum of the apparent sizes, while dsize sums the same files rounded up to blocks by onDisk.
  std::int64_t asize = 0;
  std::int64_t dsize = 0;
  // Counts the folder itself as well as everything below it; closeDir adds the one for the folder.
  std::int64_t items = 0;
  std::int64_t mtime = 0;  // the newest inside, as a folder's own mtime
};

// Turns a sequence of openDir, file and closeDir calls into export lines. With a null sink it only
// counts lines and fills the totals table; with a sink it reads that table and writes text. The
// calls must nest properly, with header first and end last. The options, sink and totals are held
// by reference or pointer and have to outlive the writer.
class Writer {
 public:
  Writer(const ExportOptions& options, const std::function<void(std::string_view)>* sink,
         std::vector<Totals>* totals)
      : options_(options), sink_(sink), totals_(totals) {
    // Size is checked only between entries, so the buffer can run past kFlushAt by one entry. The
    // extra 4096 bytes make room for that.
    if (sink_) buffer_.reserve(kFlushAt + 4096);
  }

  // HomeExport sizes its last folder from this count, so the count must advance identically with
  // and without a sink. That is why the increments stand outside the sink checks.
  std::int64_t lines() const { return lines_; }

  void header() {
    lines_ = 1;
    if (!sink_) return;
    // The outer array opened here is closed by end. The header supplies its own trailing comma, so
    // separator adds none for the root.
    buffer_ += "[1,2,{\"progname\":\"gdu\",\"progver\":\"";
    buffer_ += options_.modern ? "5.37.0" : "5.22.0-1+b1";
    buffer_ += "\",\"timestamp\":1767225600},\n";
  }

  void openDir(std::string_view name, bool readError, std::int64_t mtime) {
    // Must run before the new folder is pushed, because it marks the current top of the stack as
    // having a child.
    separator();
    // Folders are numbered in the order they open. The two passes open the same folders in the
    // same order, so a number means the same folder in both.
    const std::size_t index = nextFolder_++;
    // Reserves the slot at this index now; closeDir fills it once the contents are known.
    if (!sink_) totals_->emplace_back();
    open_.push_back(Open{index, {}, false});
    // Starts from the folder's own time, and files and closed subfolders can only raise it.
    open_.back().sums.mtime = mtime;
    if (!sink_) return;
    buffer_ += "[{\"name\":\"";
    appendJsonString(buffer_, name);
    buffer_ += '"';
    if (options_.modern) {
      // These are the finished sums from the counting pass. The sums of this pass are still empty
      // here, because the children have not been visited yet.
      const Totals& t = (*totals_)[index];
      buffer_ += ",\"asize\":";
      appendInt(buffer_, t.asize);
      buffer_ += ",\"dsize\":";
      appendInt(buffer_, t.dsize);
      buffer_ += ",\"items\":";
      appendInt(buffer_, t.items);
    }
    if (readError) buffer_ += ",\"read_error\":true";
    buffer_ += ",\"mtime\":";
    // The stored time is written instead of the argument, as something inside the folder may be
    // newer. Both formats use it.
    appendInt(buffer_, (*totals_)[index].mtime);
    buffer_ += '}';
  }

  // Needs an open folder, since the sizes are added to the top of the stack. A file of 5000 bytes
  // adds 5000 to asize, 8192 to dsize and 1 to items.
  void file(std::string_view name, std::int64_t apparent, std::int64_t mtime) {
    separator();
    const std::int64_t disk = onDisk(apparent);
    Totals& parent = open_.back().sums;
    parent.asize += apparent;
    parent.dsize += disk;
    parent.items += 1;
    parent.mtime = std::max(parent.mtime, mtime);
    if (!sink_) return;
    buffer_ += "{\"name\":\"";
    appendJsonString(buffer_, name);
    buffer_ += '"';
    if (apparent > 0) {  // gdu leaves zero sizes out
      buffer_ += ",\"asize\":";
      appendInt(buffer_, apparent);
      buffer_ += ",\"dsize\":";
      appendInt(buffer_, disk);
    }
    buffer_ += ",\"mtime\":";
    appendInt(buffer_, mtime);
    buffer_ += '}';
  }

  void closeDir() {
    // Copied, not referenced: the next line removes the element from the stack, and the sums are
    // still needed for the table and the parent.
    Open done = open_.back();
    open_.pop_back();
    done.sums.items += 1;                          // the folder itself
    // Only asize is set, so an empty folder adds 512 to its parent's asize and nothing to its
    // dsize. A folder marked as unreadable has no children either and ends up here too.
    if (!done.hasChildren) done.sums.asize = 512;  // what an empty folder reports
    if (!sink_) (*totals_)[done.index] = done.sums;
    // Passing the sums up on close means each parent is complete by the time it closes itself. The
    // root has no parent and only keeps its table entry.
    if (!open_.empty()) {
      Totals& parent = open_.back().sums;
      parent.asize += done.sums.asize;
      parent.dsize += done.sums.dsize;
      parent.items += done.sums.items;
      parent.mtime = std::max(parent.mtime, done.sums.mtime);
    }
    // A folder with children closes on the line of its last child, so the count stays put. One
    // without children takes two lines in all, one to open and one to close.
    if (!done.hasChildren) {
      ++lines_;  // an empty folder closes on a line of its own
      if (sink_) buffer_ += "\n]";
    } else if (sink_) {
      buffer_ += ']';
    }
  }

  int depth() const { return static_cast<int>(open_.size()); }

  // Closes the outer array and hands over what is still buffered. Without this call the text since
  // the last flush would never reach the sink.
  void end() {
    if (!sink_) return;
    buffer_ += "]\n";
    (*sink_)(buffer_);
    buffer_.clear();
  }

 private:
  static constexpr std::size_t kFlushAt = 256 * 1024;
  // One folder on the path from the root to the current position. Its index points into the totals
  // table, and its sums cover the children seen so far.
  struct Open {
    std::size_t index;
    Totals sums;
    bool hasChildren;
  };

  // Runs before each entry and starts its line. Inside a folder the comma is right even for the
  // first child, because the folder's own object comes before it in the array.
  void separator() {
    if (!open_.empty()) {
      open_.back().hasChildren = true;
      ++lines_;
      if (sink_) {
        buffer_ += ",\n";
        // Flushing here means a piece ends right after a comma and newline, never inside an entry.
        // The view points into the buffer, which is cleared next, so a sink has to use or copy the
        // text before it returns.
        if (buffer_.size() >= kFlushAt) {
          (*sink_)(buffer_);
          buffer_.clear();
        }
      }
    } else {
      ++lines_;  // the root's line follows the header
    }
  }

  const ExportOptions& options_;
  const std::function<void(std::string_view)>* sink_;
  std::vector<Totals>* totals_;
  std::vector<Open> open_;
  std::size_t nextFolder_ = 0;
  std::int64_t lines_ = 0;
  std::string buffer_;
};

// What a home folder holds, spending a budget of lines. Every method spends
// at most about its budget; the last folder of the home takes what is left so
// the export ends near the target.
class HomeExport {
 public:
  // The generator starts from the seed in the options, so a second HomeExport with the same
  // options repeats the same draws.
  HomeExport(const ExportOptions& options, Writer& w) : o_(options), w_(w), rng_(options.seed) {}

  void run() {
    w_.header();
    // The floor of 60 keeps b at 20 or more. For small targets the fixed folders and minimum
    // counts alone can pass the target, and then Documents stays empty.
    const std::int64_t target = std::max<std::int64_t>(static_cast<std::int64_t>(o_.lines), 60);
    const std::int64_t b = target - 40;  // the fixed skeleton takes about 40 lines
    dir(o_.root, [&] {
      for (const char* dot :
           {".zshrc", ".gitconfig", ".DS_Store", ".zsh_history", ".CFUserTextEncoding"}) {
        file(dot, SizeKind::tiny);
      }
      // For about one seed in three the Trash is unreadable. Its body is then skipped, and the
      // lines it would have used go to Documents.
      dir(".Trash", rng_.chance(1, 3), [&] { media(b / 100, 200); });
      dir("Library", [&] {
        dir("Caches", [&] { caches(b * 12 / 100); });
        dir("Developer", [&] {
          dir("Xcode", [&] {
            dir("DerivedData", [&] { derivedData(b * 8 / 100); });
            dir("iOS DeviceSupport", [&] { generic(b / 100, 0, SizeKind::binary); });
          });
          dir("CoreSimulator", [&] { generic(b * 2 / 100, 0, SizeKind::blob); });
        });
        dir("Application Support", [&] { appSupport(b * 9 / 100); });
        dir("Containers", [&] { generic(b * 3 / 100, 0, SizeKind::blob); });
        dir("Logs", [&] { generic(b / 100, 0, SizeKind::source); });
      });
      dir("Developer", [&] { projects(b * 30 / 100); });
      dir(".npm", [&] { dir("_cacache", [&] { npmCache(b * 8 / 100); }); });
      dir(".cache", [&] { dotCache(b * 4 / 100); });
      dir(".cargo", [&] { generic(b * 3 / 100, 0, SizeKind::source); });
      dir(".rustup", [&] { generic(b * 2 / 100, 0, SizeKind::binary); });
      dir(".gradle", [&] { generic(b * 2 / 100, 0, SizeKind::blob); });
      dir(".vscode", [&] { generic(b / 100, 0, SizeKind::source); });
      dir("Pictures",
          [&] { dir("Photos Library.photoslibrary", [&] { media(b * 2 / 100, 30000); }); });
      dir("Movies", [&] { media(b / 100, 400); });
      dir("Music", [&] { media(b / 100, 8000); });
      dir("Downloads", [&] { media(b * 2 / 100, 2000); });
      // Documents takes whatever is left, as flat files in a few folders.
      dir("Documents", [&] {
        std::int64_t left = target - w_.lines();
        int folder = 0;
        while (left > 1) {
          // The folder line takes one, so n is at most left - 1. With 500 lines left and a draw of
          // 900, n is 499 and the folder uses up exactly 500. The loop therefore ends on the
          // target or one line short of it.
          const std::int64_t n = std::min<std::int64_t>(left - 1, rng_.range(200, 3000));
          dir("Archive " + std::to_string(++folder), [&] {
            for (std::int64_t i = 0; i < n; ++i)
              file(fileName(SizeKind::source, i), SizeKind::source);
          });
          left = target - w_.lines();
        }
      });
    });
    w_.end();
  }

 private:
  template <typename F>
  void dir(const std::string& name, F&& body) {
    dir(name, false, std::forward<F>(body));
  }
  template <typename F>
  void dir(const std::string& name, bool readError, F&& body) {
    // An unreadable folder is still opened and closed, so it appears in the export without
    // contents.
    w_.openDir(name, readError, mtime());
    if (!readError) body();
    w_.closeDir();
  }
  void file(const std::string& name, SizeKind kind) {
    // One file in 200 is empty, which exercises the entries where the writer leaves the sizes out.
    const std::int64_t size = rng_.chance(1, 200) ? 0 : drawSize(rng_, kind);
    w_.file(name, size, mtime());
  }
  // Covers 1700000000 to 1767000000, so no entry is newer than the timestamp in the header.
  std::int64_t mtime() { return 1700000000 + rng_.range(0, 67000000); }

  std::string word() { return rng_.pick(kWords); }

  // A unique-in-folder name for the i-th file, now and then odd or non-ASCII.
  std::string fileName(SizeKind kind, std::int64_t i) {
    std::string name;
    // With an option off, its chance call is skipped too. Switching escapes or unicode therefore
    // changes the names and sizes that follow, not just the odd names.
    if (o_.escapes && rng_.chance(1, 400)) {
      name = rng_.pick(kOddNames);
    } else if (o_.unicode && rng_.chance(1, 40)) {
      const auto& pair = rng_.pick(kUnicodeNames);
      name = rng_.chance(1, 2) ? pair.first : pair.second;
    } else {
      name = word();
    }
    // The index makes the name unique, as in "falcon-12.ts", provided the caller uses each i once
    // per folder.
    name += '-';
    name += std::to_string(i);
    switch (kind) {
      case SizeKind::tiny:
      case SizeKind::source:
        name += rng_.pick(kSourceExt);
        break;
      case SizeKind::media:
      case SizeKind::huge:
        name += rng_.pick(kMediaExt);
        break;
      default:
        name += rng_.pick(kBlobExt);
    }
    return name;
  }

  std::string hexName(int length) {
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < length; ++i) s += hex[rng_.below(16)];
    return s;
  }

  // A fan-out from 1 to thousands, heavy-tailed.
  std::int64_t fanOut(std::int64_t budget) {
    // Starts at 1 to 6 and doubles with probability 11/20 until it reaches 4096 or more. A start
    // of 5 can go through 2560 to 5120. The result is then cut to the budget but never falls below
    // 1.
    std::int64_t n = rng_.range(1, 6);
    while (n < 4096 && rng_.chance(11, 20)) n *= 2;
    return std::max<std::int64_t>(1, std::min(n, budget));
  }

  // Splits `budget` into `parts` heavy-tailed shares.
  std::vector<std::int64_t> shares(std::int64_t budget, std::int64_t parts) {
    std::vector<std::int64_t> weights(static_cast<std::size_t>(parts));
    std::int64_t total = 0;
    // Each weight is at least 1, so the total is positive whenever there are parts.
    for (auto& weight : weights) total += weight = rng_.heavy(0, 12, 1, 2);
    std::vector<std::int64_t> out;
    out.reserve(weights.size());
    // Division rounds down, so the shares of a positive budget never add up to more than it: 100
    // split by weights 1, 2 and 4 gives 14, 28 and 57. A negative budget gives shares of zero or
    // less, which generic ignores.
    for (auto weight : weights) out.push_back(total == 0 ? 0 : budget * weight / total);
    return out;
  }

  // A folder tree of about `budget` lines: files and subfolders interleaved.
  void generic(std::int64_t budget, int depth, SizeKind kind) {
    if (budget <= 0) return;
    // The entries placed directly in this folder; what remains of the budget goes to its
    // subfolders. With a budget of 100, direct 12 and a divisor of 3, there are 4 folders and 8
    // files, and 88 lines are shared among the 4.
    const std::int64_t direct = fanOut(budget);
    std::int64_t folders = 0;
    // Subfolders are made only if there is budget left to fill them. From depth 12 on there are
    // files alone, which bounds the recursion, and the unspent rest ends up in Documents.
    if (budget > direct && depth < 12) {
      folders = std::max<std::int64_t>(1, direct / rng_.range(2, 5));
    }
    const std::int64_t files = direct - folders;
    auto inner = shares(budget - direct, folders);
    std::int64_t f = 0, d = 0;
    while (f < files || d < folders) {
      // Folders come up in proportion to their number. Once the files run out the rest are
      // folders, and the other way round, so both counts are met exactly.
      if (d < folders && (f == files || rng_.chance(static_cast<std::uint64_t>(folders),
                                                    static_cast<std::uint64_t>(direct)))) {
        // Read before the dir call, which advances d before the body runs.
        const std::int64_t share = inner[static_cast<std::size_t>(d)];
        // Now and then a folder the scanner may not read (its budget goes
        // to Documents at the end).
        dir(word() + "_" + std::to_string(d++), rng_.chance(1, 3000),
            [&] { generic(share, depth + 1, kind); });
      } else {
        // One file in 300 gets the size of a binary, while its extension still follows kind.
        file(fileName(kind, f++), rng_.chance(1, 300) ? SizeKind::binary : kind);
      }
    }
  }

  void caches(std::int64_t budget) {
    static constexpr std::array<const char*, 12> apps = {"com.apple.Safari",
                                                         "com.spotify.client",
                                                         "Google",
                                                         "com.microsoft.VSCode.ShipIt",
                                                         "Homebrew",
                                                         "pip",
                                                         "Yarn",
                                                         "CocoaPods",
                                                         "ms-playwright",
                                                         "com.apple.dt.Xcode",
                                                         "JetBrains",
                                                         "com.tinyspeck.slackmacgap"};
    // Twelve lines are set aside for the app folders themselves. The 12 has to match the length of
    // apps, since the loop indexes parts by it.
    auto parts = shares(budget - 12, 12);
    for (std::size_t i = 0; i < apps.size(); ++i) {
      dir(apps[i], [&] { generic(parts[i], 1, SizeKind::blob); });
    }
  }

  void derivedData(std::int64_t budget) {
    // One project per 400 lines, from 1 to 12. The 8 per project below covers its fixed lines: the
    // project folder, info.plist, Build and its two folders, Index.noindex, DataStore and Logs.
    const std::int64_t count = std::clamp<std::int64_t>(budget / 400, 1, 12);
    auto parts = shares(budget - count * 8, count);
    for (std::int64_t i = 0; i < count; ++i) {
      const std::int64_t part = parts[static_cast<std::size_t>(i)];
      dir(word() + "App-" + hexName(28), [&] {
        file("info.plist", SizeKind::tiny);
        dir("Build", [&] {
          dir("Intermediates.noindex", [&] { generic(part / 2, 2, SizeKind::binary); });
          dir("Products", [&] { generic(part / 6, 2, SizeKind::binary); });
        });
        dir("Index.noindex",
            [&] { dir("DataStore", [&] { generic(part / 3, 2, SizeKind::blob); }); });
        dir("Logs", [&] { generic(part / 20, 2, SizeKind::source); });
      });
    }
  }

  void appSupport(std::int64_t budget) {
    static constexpr std::array<const char*, 8> apps = {"Code",  "Slack",   "Google",  "MobileSync",
                                                        "Steam", "discord", "Spotify", "zoom.us"};
    auto parts = shares(budget - 8, 8);
    for (std::size_t i = 0; i < apps.size(); ++i) {
      // Indexes 3 and 4 are MobileSync and Steam, which get the larger binary sizes. Reordering
      // apps would move that to other folders.
      dir(apps[i],
          [&] { generic(parts[i], 1, i == 3 || i == 4 ? SizeKind::binary : SizeKind::blob); });
    }
  }

  void npmCache(std::int64_t budget) {
    dir("content-v2", [&] {
      dir("sha512", [&] {
        // The limit of 256 keeps the bucket names at two hex digits, 00 to ff, which is what the
        // three-byte name buffer holds.
        const std::int64_t buckets = std::clamp<std::int64_t>(budget / 8, 1, 256);
        // Three quarters of the budget is spread over the buckets, less one line for each bucket
        // folder. A budget of 4000 gives 256 buckets, 3000 / 256 = 11, and so 10 files in each.
        const std::int64_t per = std::max<std::int64_t>(0, budget * 3 / 4 / buckets - 1);
        for (std::int64_t b = 0; b < buckets; ++b) {
          char name[3];
          std::snprintf(name, sizeof name, "%02x", static_cast<unsigned>(b));
          dir(name, [&] {
            for (std::int64_t i = 0; i < per; ++i) file(hexName(40), SizeKind::blob);
          });
        }
      });
    });
    dir("index-v5", [&] { generic(budget / 5, 1, SizeKind::tiny); });
  }

  void dotCache(std::int64_t budget) {
    dir("pip", [&] { generic(budget / 3, 1, SizeKind::blob); });
    dir("huggingface", [&] {
      dir("hub", [&] {
        dir("models--bert-base-uncased", [&] {
          dir("blobs", [&] {
            // Four very large files whatever the budget, so even a small export holds folders
            // dominated by a few entries.
            for (int i = 0; i < 4; ++i) file(hexName(40), SizeKind::huge);
          });
        });
      });
    });
    dir("yarn", [&] { generic(budget / 2, 1, SizeKind::source); });
  }

  // Up to `cap` media files (the rest of the budget is left to Documents),
  // in folders of at most a thousand.
  void media(std::int64_t budget, std::int64_t cap) {
    // At least one file is made even for a budget of zero, so these folders are not empty when
    // they can be read.
    const std::int64_t n = std::clamp<std::int64_t>(budget, 1, cap);
    if (n <= 1000) {
      for (std::int64_t i = 0; i < n; ++i) file(fileName(SizeKind::media, i), SizeKind::media);
      return;
    }
    // With n = 2500 this makes folders 2012, 2013 and 2014 holding 1000, 1000 and 500 files. The
    // index i runs on across them, and the folder lines come on top of n.
    for (std::int64_t from = 0, year = 2012; from < n; from += 1000, ++year) {
      dir(std::to_string(year), [&] {
        for (std::int64_t i = from; i < std::min(n, from + 1000); ++i) {
          file(fileName(SizeKind::media, i), SizeKind::media);
        }
      });
    }
  }

  // One project of each kind in turn, with its marker file and build output.
  void projects(std::int64_t budget) {
    // One project per 300 lines. The minimum of 7 makes each kind appear at least once, since the
    // kind is i % 7.
    const std::int64_t count = std::clamp<std::int64_t>(budget / 300, 7, 400);
    auto parts = shares(budget - count * 6, count);
    for (std::int64_t i = 0; i < count; ++i) {
      const std::int64_t part = parts[static_cast<std::size_t>(i)];
      const std::string name = word() + "-" + word() + "-" + std::to_string(i);
      dir(name, [&] { project(static_cast<int>(i % 7), part); });
    }
  }

  // The fractions of part in each case, together with the eighth for src, stay at or below the
  // whole. For kind 0 they are 1/8, 3/4 and 1/10.
  void project(int kind, std::int64_t part) {
    file("README.md", SizeKind::source);
    dir("src", [&] { generic(part / 8, 2, SizeKind::source); });
    switch (kind) {
      case 0:
        file("package.json", SizeKind::tiny);
        file("package-lock.json", SizeKind::source);
        dir("node_modules", [&] { nodeModules(part * 3 / 4, 0); });
        dir("dist", [&] { generic(part / 10, 2, SizeKind::source); });
        break;
      case 1:
        file("Cargo.toml", SizeKind::tiny);
        file("Cargo.lock", SizeKind::source);
        dir("target", [&] {
          file("CACHEDIR.TAG", SizeKind::tiny);
          dir("debug", [&] {
            dir("deps", [&] { generic(part / 2, 3, SizeKind::binary); });
            dir("build", [&] { generic(part / 6, 3, SizeKind::blob); });
            dir("incremental", [&] { generic(part / 6, 3, SizeKind::blob); });
          });
        });
        break;
      case 2:
        file("Podfile", SizeKind::tiny);
        file("Podfile.lock", SizeKind::tiny);
        dir("Pods", [&] { generic(part * 3 / 4, 2, SizeKind::source); });
        break;
      case 3:
        file("requirements.txt", SizeKind::tiny);
        dir(".venv", [&] {
          file("pyvenv.cfg", SizeKind::tiny);
          dir("lib", [&] {
            dir("python3.12",
                [&] { dir("site-packages", [&] { generic(part * 3 / 4, 4, SizeKind::source); }); });
          });
        });
        break;
      case 4:
        file("pubspec.yaml", SizeKind::tiny);
        dir("build", [&] { generic(part / 2, 2, SizeKind::binary); });
        dir(".dart_tool", [&] { generic(part / 4, 2, SizeKind::blob); });
        break;
      case 5:
        file(rng_.chance(1, 2) ? "build.gradle.kts" : "build.gradle", SizeKind::tiny);
        file("settings.gradle", SizeKind::tiny);
        dir("build", [&] { generic(part / 2, 2, SizeKind::binary); });
        dir(".gradle", [&] { generic(part / 4, 2, SizeKind::blob); });
        break;
      // Kind 6, the last value that i % 7 can give.
      default:
        file("Package.swift", SizeKind::tiny);
        dir(".build", [&] { generic(part * 3 / 4, 2, SizeKind::binary); });
    }
  }

  void nodeModules(std::int64_t budget, int nesting) {
    // One package per 12 lines, with at least one even when the budget is zero or less. In that
    // case the shares are not positive, and lib stays empty.
    const std::int64_t count = std::clamp<std::int64_t>(budget / 12, 1, 3000);
    auto parts = shares(budget - count * 3, count);
    for (std::int64_t i = 0; i < count; ++i) {
      const std::int64_t part = parts[static_cast<std::size_t>(i)];
      // Kept as a lambda so that the plain and the scoped layout below share it. It captures by
      // reference and is run within the same iteration.
      auto body = [&] {
        file("package.json", SizeKind::tiny);
        file("README.md", SizeKind::source);
        file("index.js", SizeKind::source);
        // Nested node_modules go at most two levels below the first, and only in packages with
        // enough budget. The part is then halved between the nested packages and lib.
        if (nesting < 2 && part > 60 && rng_.chance(1, 8)) {
          dir("node_modules", [&] { nodeModules(part / 2, nesting + 1); });
          dir("lib", [&] { generic(part / 2, 3, SizeKind::source); });
        } else {
          dir("lib", [&] { generic(part, 3, SizeKind::source); });
        }
      };
      const std::string name = word() + "-" + word() + "-" + std::to_string(i);
      if (rng_.chance(1, 10)) {
        // The index in the scope name keeps scopes apart, so each scope folder holds a single
        // package.
        dir("@" + word() + std::to_string(i), [&] { dir(name, body); });
      } else {
        dir(name, body);
      }
    }
  }

  const ExportOptions& o_;
  Writer& w_;
  Rng rng_;
};

// ---------------------------------------------------------------------------
// generateScan: the tree built directly, listed nodes only.

class ScanBuilder {
 public:
  // Counts down from the requested number of nodes as folders and files are added. The count can
  // go below zero, because the fixed folders are made whatever the request.
  ScanBuilder(std::size_t nodes, std::uint64_t seed)
      : rng_(seed), left_(static_cast<std::int64_t>(nodes)) {}

  // Adds a new child even if the name is already there; ensure is the one that looks first. The
  // size stays zero until settle runs.
  NodePtr folder(const NodePtr& parent, const std::string& name, Markers markers = {}) {
    auto node = Node::make(name, true, 0, 0);
    node->markers = markers;
    parent->add(node);
    --left_;
    return node;
  }
  // The folder `name` in `parent`, made if missing.
  NodePtr ensure(const NodePtr& parent, const std::string& name) {
    for (auto& child : parent->children)
      if (child->isDirectory && child->name == name) return child;
    return folder(parent, name);
  }
  void bigFile(const NodePtr& parent, const std::string& name, SizeKind kind = SizeKind::media) {
    // Listed files take 10 MB or more: the limit plus a heavy tail.
    auto node = Node::make(name, false, 10'000'000 + drawSize(rng_, kind), 0);
    parent->add(node);
    --left_;
  }

  std::int64_t left() const { return left_; }
  Rng& rng() { return rng_; }

  // Random listed content of about `budget` nodes below `parent`.
  void fill(const NodePtr& parent, std::int64_t budget, int depth) {
    // Folders and files share one counter, so no number is used twice within one call.
    std::int64_t n = 0;
    while (budget > 0) {
      // A folder needs a budget above 1, so that at least one node is left to put inside it. From
      // depth 8 on only files are added.
      if (depth < 8 && budget > 1 && rng_.chance(2, 3)) {
        // One node is kept back for the folder itself. With a budget of 10 and a draw of 20 the
        // share is 9, and folder and contents use up all 10. In this way fill adds exactly as many
        // nodes as it was given.
        const std::int64_t share = std::min<std::int64_t>(budget - 1, rng_.heavy(0, 10, 2, 3));
        auto child = folder(parent, std::string(rng_.pick(kWords)) + "_" + std::to_string(n++));
        fill(child, share, depth + 1);
        budget -= share + 1;
      } else {
        bigFile(parent, std::string(rng_.pick(kWords)) + "-" + std::to_string(n++) + ".bin",
                SizeKind::binary);
        budget -= 1;
      }
    }
  }

  // Sizes and item counts bottom-up: a folder holds its children plus some
  // unlisted bytes and entries (small files), at least 1 MB in all.
  void settle(Node& node) {
    // Files keep the size bigFile gave them.
    if (!node.isDirectory) return;
    std::int64_t size = 0, items = 0;
    for (auto& child : node.children) {
      // Children first: their final sizes, including any raise to the minimum, go into this sum,
      // so a folder is never smaller than its children together.
      settle(*child);
      size += child->size;
      items += child->items + 1;
    }
    // Stands for the unlisted content: 64 KiB to just under 2 GiB, and up to 200 entries.
    size += rng_.heavy(16, 30, 3, 5);
    items += rng_.range(0, 200);
    node.size = std::max<std::int64_t>(size, 1'000'000 + rng_.range(0, 1'000'000));
    node.items = items;
  }

 private:
  Rng rng_;
  std::int64_t left_;
};

}  // namespace

// The first pass runs without a sink and fills totals; the second reads them while it writes. Both
// get the same options, so folder numbers and contents match. The sink is called several times for
// a large export, with pieces in order.
void writeExport(const ExportOptions& options, const std::function<void(std::string_view)>& sink) {
  std::vector<Totals> totals;
  {
    Writer counting(options, nullptr, &totals);
    HomeExport(options, counting).run();
  }
  Writer writing(options, &sink, &totals);
  HomeExport(options, writing).run();
}

// Holds the whole export in memory, unlike writeExport, which keeps only its buffer and one Totals
// per folder.
std::string generateExport(const ExportOptions& options) {
  std::string out;
  writeExport(options, [&](std::string_view piece) { out += piece; });
  return out;
}

std::shared_ptr<velto::Scan> generateScan(std::size_t nodes, std::uint64_t seed,
                                          const std::string& home) {
  ScanBuilder b(nodes, seed);
  // The root is made directly, not through the builder, so it is not part of the node count.
  auto root = Node::make("/", true, 0, 0, std::string("/"));
  const std::int64_t total = static_cast<std::int64_t>(nodes);
  // Whole percent of the request, rounded down: 2 percent of 5000 is 100. For a small request it
  // can be 0, and fill then adds nothing.
  auto share = [&](int percent) { return std::max<std::int64_t>(0, total * percent / 100); };

  // The home folder, wherever it is.
  NodePtr homeNode = root;
  // Starts after the leading slash. "/Users/me" gives "Users" and then "me"; empty parts from
  // doubled slashes are skipped, and "/" leaves the root as the home folder.
  std::size_t start = 1;
  while (start < home.size()) {
    std::size_t slash = home.find('/', start);
    if (slash == std::string::npos) slash = home.size();
    if (slash > start) homeNode = b.ensure(homeNode, home.substr(start, slash - start));
    start = slash + 1;
  }
  // A reference, so that draws made here and inside fill advance the same generator.
  Rng& rng = b.rng();

  // Library: caches, Xcode's build data, app data.
  auto library = b.ensure(homeNode, "Library");
  auto caches = b.folder(library, "Caches");
  for (const char* app : {"com.apple.Safari", "com.spotify.client", "Google", "Homebrew", "pip",
                          "Yarn", "CocoaPods", "ms-playwright", "JetBrains"}) {
    b.fill(b.folder(caches, app), share(1), 1);
  }
  auto developer = b.folder(library, "Developer");
  auto xcode = b.folder(developer, "Xcode");
  auto derived = b.folder(xcode, "DerivedData");
  for (int i = 0; i < 3; ++i) {
    std::string hash;
    for (int k = 0; k < 28; ++k) hash += static_cast<char>('a' + rng.below(26));
    auto project = b.folder(derived, std::string(rng.pick(kWords)) + "App-" + hash);
    auto build = b.folder(project, "Build");
    b.fill(b.folder(build, "Intermediates.noindex"), share(2), 3);
    b.fill(b.folder(build, "Products"), share(1), 3);
    b.fill(b.folder(b.folder(project, "Index.noindex"), "DataStore"), share(1), 3);
  }
  b.fill(b.folder(xcode, "Archives"), share(1), 2);
  b.fill(b.folder(xcode, "iOS DeviceSupport"), share(1), 2);
  b.fill(b.folder(b.folder(developer, "CoreSimulator"), "Devices"), share(3), 2);
  auto support = b.folder(library, "Application Support");
  for (const char* app : {"Code", "Slack", "Google", "MobileSync", "Steam", "discord"}) {
    b.fill(b.folder(support, app), share(2), 1);
  }
  b.fill(b.folder(library, "Containers"), share(3), 1);
  b.fill(b.folder(library, "Mail"), share(1), 1);
  b.fill(b.folder(library, "Logs"), share(1), 1);

  // Developer caches in dot folders.
  auto cache = b.folder(homeNode, ".cache");
  for (const char* tool : {"pip", "huggingface", "yarn", "puppeteer"}) {
    b.fill(b.folder(cache, tool), share(1), 1);
  }
  b.fill(b.folder(b.folder(b.folder(homeNode, ".npm"), "_cacache"), "content-v2"), share(3), 1);
  b.fill(b.folder(homeNode, ".cargo"), share(1), 1);
  b.fill(b.folder(homeNode, ".rustup"), share(1), 1);
  b.fill(b.folder(homeNode, ".gradle"), share(1), 1);
  auto trash = b.folder(homeNode, ".Trash");
  for (int i = 0; i < 3; ++i) b.bigFile(trash, "Old Backup " + std::to_string(i) + ".zip");

  // Projects with their marker and build output.
  auto projects = b.folder(homeNode, "Developer");
  struct Kind {
    Markers marker;
    const char* output;
  };
  // The order matters: the loop below treats i % 7 == 0 as the node_modules case.
  const std::array<Kind, 7> kinds = {{{Markers::packageJSON(), "node_modules"},
                                      {Markers::cargoToml(), "target"},
                                      {Markers::podfile(), "Pods"},
                                      {Markers::pyvenvCfg(), ".venv"},
                                      {Markers::pubspec(), "build"},
                                      {Markers::gradle(), "build"},
                                      {Markers::swiftPackage(), ".build"}}};
  // A quarter of the nodes at about 40 per project. A request of 40000 gives 10000 / 40 = 250
  // projects with a part of 40, of which 26 go to the output folder and 13 to src.
  const std::int64_t projectCount = std::clamp<std::int64_t>(share(25) / 40, 7, 500);
  for (std::int64_t i = 0; i < projectCount; ++i) {
    const Kind& kind = kinds[static_cast<std::size_t>(i % 7)];
    // The pyvenv marker belongs on the output folder, .venv, so the project itself gets none. For
    // the other kinds the marker sits on the project and the output has none.
    auto project = b.folder(
        projects, std::string(rng.pick(kWords)) + "-" + rng.pick(kWords) + "-" + std::to_string(i),
        kind.marker.rawValue == Markers::pyvenvCfgBit ? Markers{} : kind.marker);
    const std::int64_t part = share(25) / projectCount;
    auto output = b.folder(project, kind.output,
                           kind.marker.rawValue == Markers::pyvenvCfgBit ? kind.marker : Markers{});
    if (i % 7 == 0) {
      // node_modules: packages, each with its own package.json.
      for (std::int64_t p = 0; p < std::max<std::int64_t>(1, part * 2 / 3); ++p) {
        b.folder(output, std::string(rng.pick(kWords)) + "-" + std::to_string(p),
                 Markers::packageJSON());
      }
    } else {
      b.fill(output, part * 2 / 3, 2);
    }
    b.fill(b.folder(project, "src"), part / 3, 2);
  }

  // The person's own files.
  for (const char* name : {"Documents", "Downloads", "Movies", "Pictures", "Music"}) {
    auto folder = b.folder(homeNode, name);
    for (int i = 0; i < 2; ++i) {
      b.bigFile(folder, std::string(kUnicodeNames[rng.below(kUnicodeNames.size())].first) + " " +
                            std::to_string(i) + ".mov");
    }
    b.fill(folder, share(2), 1);
  }

  // Outside the home folder: the system, apps and tools.
  auto system = b.ensure(root, "System");
  b.fill(b.folder(b.folder(system, "Library"), "Frameworks"), share(3), 2);
  b.fill(b.folder(system, "Applications"), share(1), 2);
  auto usr = b.ensure(root, "usr");
  for (const char* part : {"lib", "libexec", "share", "bin"})
    b.fill(b.folder(usr, part), share(1), 2);
  b.fill(b.folder(b.folder(usr, "local"), "Cellar"), share(1), 2);
  auto apps = b.ensure(root, "Applications");
  for (const char* app :
       {"Xcode.app", "Google Chrome.app", "Slack.app", "Docker.app", "Visual Studio Code.app"}) {
    auto contents = b.folder(b.folder(apps, app), "Contents");
    b.fill(contents, share(1), 2);
  }
  auto rootLibrary = b.ensure(root, "Library");
  b.fill(b.folder(rootLibrary, "Application Support"), share(1), 2);
  b.fill(b.folder(b.folder(rootLibrary, "Developer"), "CommandLineTools"), share(1), 2);
  b.fill(b.folder(b.folder(b.ensure(root, "private"), "var"), "folders"), share(1), 2);

  // Whatever is left goes to Documents/Archive.
  if (b.left() > 0) {
    auto archive = b.folder(b.ensure(homeNode, "Documents"), "Archive");
    // left is read again after the archive folder was counted, so the tree ends with exactly the
    // requested number of nodes below the root.
    b.fill(archive, b.left(), 1);
  }
  // Runs after the last node is added, since sizes are summed from the children and folders have
  // size zero until then.
  b.settle(*root);
  root->sortChildren();
  return std::make_shared<velto::Scan>(root, 1767225600.0, 42.5, 3);
}

}  // namespace velto::gen
