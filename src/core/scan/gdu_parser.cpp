#include "scan/gdu_parser.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <nlohmann/json.hpp>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <utility>

#include "text/text.h"

namespace velto {

namespace {

constexpr std::string_view kDsizeKey = "\"dsize\":";
constexpr std::string_view kItemsKey = "\"items\":";
constexpr std::string_view kReadErrorKey = "\"read_error\"";
constexpr std::string_view kNamePrefix = "{\"name\":\"";

// [length][first byte] of every marker file name, made from Markers' table.
constexpr auto kMarkerCandidates = [] {
  std::array<std::array<bool, 256>, Markers::maxFileNameLength + 1> table{};
  for (const Markers::FileName& row : Markers::fileNames)
    table[row.name.size()][static_cast<unsigned char>(row.name[0])] = true;
  return table;
}();

// The last bytes of the suffix table's names.
constexpr auto kSuffixLastBytes = [] {
  std::array<bool, 256> table{};
  for (const Markers::FileName& row : Markers::fileSuffixes)
    table[static_cast<unsigned char>(row.name.back())] = true;
  return table;
}();

std::uint64_t load8(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

// The position right after the last occurrence of `key` (8 bytes: a quoted
// key and its colon) in [begin, end), or nullptr. Searched from the end: in
// gdu's lines the sizes sit near the end, after the name, so this touches a
// few dozen bytes.
[[gnu::always_inline]] inline const char* afterLastKey(const char* begin, const char* end,
                                                       std::string_view key) {
  static_assert(kDsizeKey.size() == 8 && kItemsKey.size() == 8);
  const std::uint64_t wanted = load8(key.data());
  const char* p = end;  // candidates for the colon lie before p
#if defined(__SSE2__)
  // Candidate colons checked sixteen at a time against four bytes of the key
  // (its quotes, first letter and colon, which tell "dsize" from "asize" and
  // "mtime"); the rare survivor is confirmed whole. Two blocks per step: in
  // gdu's lines the size key sits within the last 32 bytes.
  auto match = [](const char* at, char c) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), _mm_set1_epi8(c));
  };
  auto candidates = [&](const char* block) {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(
        _mm_and_si128(_mm_and_si128(match(block, ':'), match(block - 1, '"')),
                      _mm_and_si128(match(block - 6, key[1]), match(block - 7, '"')))));
  };
  while (p - begin >= 16 + 7) {
    const bool two = p - begin >= 32 + 7;
    const char* block = two ? p - 32 : p - 16;
    std::uint32_t mask = candidates(p - 16);
    if (two) mask = mask << 16 | candidates(block);
    while (mask != 0) {
      const int bit = 31 - __builtin_clz(mask);
      if (load8(block + bit - 7) == wanted) return block + bit + 1;
      mask &= ~(std::uint32_t{1} << bit);
    }
    p = block;
  }
#endif
  for (const char* at = p - 1; at - begin >= 7; --at) {
    if (*at == ':' && load8(at - 7) == wanted) return at + 1;
  }
  return nullptr;
}

// Whether `needle` (at least 4 bytes) occurs in [begin, end). Asked of every
// line for marks that are rare, so it must cost little when they are absent:
// candidates are the positions where the needle's first two and last two
// bytes all match, sixteen positions at a time; survivors are confirmed whole.
[[gnu::always_inline]] inline bool containsMark(const char* begin, const char* end,
                                                std::string_view needle) {
  const std::size_t n = needle.size();
  if (static_cast<std::size_t>(end - begin) < n) return false;
  const char* p = begin;
  const char* last = end - n;  // the latest possible start
#if defined(__SSE2__)
  auto match = [](const char* at, char c) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), _mm_set1_epi8(c));
  };
  for (; last - p >= 15; p += 16) {
    std::uint32_t mask = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_and_si128(
        _mm_and_si128(match(p, needle[0]), match(p + 1, needle[1])),
        _mm_and_si128(match(p + n - 2, needle[n - 2]), match(p + n - 1, needle[n - 1])))));
    for (; mask != 0; mask &= mask - 1) {
      if (std::memcmp(p + __builtin_ctz(mask), needle.data(), n) == 0) return true;
    }
  }
#endif
  for (; p <= last; ++p) {
    if (*p == needle[0] && std::memcmp(p, needle.data(), n) == 0) return true;
  }
  return false;
}

bool containsReadError(const char* begin, const char* end) {
  return containsMark(begin, end, kReadErrorKey);
}

// Whether the entry carries gdu's mark of a hard link met before,
// "hlnkc":true.
bool containsHardLinkMark(const char* begin, const char* end) {
  return containsMark(begin, end, "\"hlnkc\":true");
}

// How many of the eight bytes of `word` (in memory order) are ASCII digits
// before the first one that is not.
int leadingDigits(std::uint64_t word) {
  constexpr std::uint64_t high = 0xF0F0F0F0F0F0F0F0ULL, zeros = 0x3030303030303030ULL;
  // A byte is a digit when its high nibble is 3 and adding 6 keeps it so. A
  // carry out of a byte only disturbs bytes after a non-digit.
  const std::uint64_t other =
      ((word & high) ^ zeros) | (((word + 0x0606060606060606ULL) & high) ^ zeros);
  return other == 0 ? 8 : __builtin_ctzll(other) / 8;
}

// The value of the first `count` (1 to 8) digits of `word`, without a loop.
std::int64_t digitsValue(std::uint64_t word, int count) {
  word <<= 8 * (8 - count);  // leading zero bytes read as 0 digits
  word = (word & 0x0F0F0F0F0F0F0F0FULL) * 2561 >> 8;
  word = (word & 0x00FF00FF00FF00FFULL) * 6553601 >> 16;
  return static_cast<std::int64_t>((word & 0x0000FFFF0000FFFFULL) * 42949672960001ULL >> 32);
}

// The decimal number starting at `p`: digits only, fitting int64. nullopt when
// the first byte is not a digit or the value overflows.
[[gnu::always_inline]] inline std::optional<std::int64_t> digitsAt(const char* p, const char* end) {
  if (end - p >= 8) {
    // Sizes have up to ten digits or so: eight at a time.
    const std::uint64_t word = load8(p);
    const int n = leadingDigits(word);
    if (n == 0) return std::nullopt;
    if (n < 8) return digitsValue(word, n);
  } else if (p >= end || *p < '0' || *p > '9') {
    return std::nullopt;
  }
  // Eighteen digits always fit; only longer numbers need overflow checks.
  std::int64_t value = 0;
  const char* safe = end - p > 18 ? p + 18 : end;
  for (; p < safe && *p >= '0' && *p <= '9'; ++p) value = value * 10 + (*p - '0');
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    if (__builtin_mul_overflow(value, 10, &value) ||
        __builtin_add_overflow(value, *p - '0', &value)) {
      return std::nullopt;
    }
  }
  return value;
}

// nullopt when the key is missing; 0 when it is there but unreadable.
[[gnu::always_inline]] inline std::optional<std::int64_t> numberField(const char* begin,
                                                                      const char* end,
                                                                      std::string_view key) {
  const char* at = afterLastKey(begin, end, key);
  if (at == nullptr) return std::nullopt;
  return digitsAt(at, end).value_or(0);
}

bool startsWithNamePrefix(const char* begin, const char* end) {
  static_assert(kNamePrefix.size() == 9);
  return end - begin > 9 && load8(begin) == load8(kNamePrefix.data()) && begin[8] == '"';
}

// Fast rule: the raw bytes of the name when the entry starts with {"name":"
// and the closing quote is found. `escaped` tells whether a backslash occurs.
struct RawName {
  std::string_view bytes;
  bool escaped;
};

std::optional<RawName> fastName(const char* begin, const char* end) {
  if (!startsWithNamePrefix(begin, end)) return std::nullopt;
  const char* start = begin + kNamePrefix.size();
  const char* quote =
      static_cast<const char*>(std::memchr(start, '"', static_cast<std::size_t>(end - start)));
  if (quote == nullptr) return std::nullopt;
  if (std::memchr(start, '\\', static_cast<std::size_t>(quote - start)) == nullptr) {
    return RawName{std::string_view(start, static_cast<std::size_t>(quote - start)), false};
  }
  // A backslash skips itself and the byte after it.
  for (const char* p = start; p < end; ++p) {
    if (*p == '\\') {
      ++p;
    } else if (*p == '"') {
      return RawName{std::string_view(start, static_cast<std::size_t>(p - start)), true};
    }
  }
  return std::nullopt;
}

// A name as read from the export. gdu writes each byte of a name that is not
// valid UTF-8 as the escape \ufffd (a real U+FFFD comes as its own bytes),
// and older or other writers may pass the bad bytes through: either way the
// name is repaired and marked, since it no longer spells the entry's bytes.
using EntryName = TreeBuilder::Name;

bool hasReplacementEscape(std::string_view raw) {
  for (std::size_t at = raw.find("\\u"); at != std::string_view::npos;
       at = raw.find("\\u", at + 2)) {
    // An escaped backslash before the "u" makes it plain text.
    std::size_t backslashes = 0;
    while (at > backslashes && raw[at - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 != 0) continue;
    const std::string_view hex = raw.substr(at + 2, 4);
    if (hex.size() == 4 && text::lower(hex) == "fffd") return true;
  }
  return false;
}

// Invalid UTF-8 is repaired before the JSON reader sees it: nlohmann rejects
// it, and a file name with an odd byte should still be listed.
std::optional<EntryName> decodeEscaped(std::string_view raw) {
  std::string quoted;
  quoted.reserve(raw.size() + 2);
  quoted += '"';
  quoted += raw;
  quoted += '"';
  bool repaired = hasReplacementEscape(raw);
  if (!text::isAscii(quoted)) {
    std::string fixed = text::repairUtf8(quoted);
    repaired = repaired || fixed != quoted;
    quoted = std::move(fixed);
  }
  auto value = nlohmann::json::parse(quoted, nullptr, false);
  if (!value.is_string()) return std::nullopt;
  return EntryName{value.get<std::string>(), repaired};
}

std::optional<EntryName> fullName(const char* begin, const char* end) {
  std::string_view entry(begin, static_cast<std::size_t>(end - begin));
  std::string fixed;
  bool repaired = false;
  if (!text::isAscii(entry)) {
    fixed = text::repairUtf8(entry);
    repaired = fixed != entry;
    entry = fixed;
  }
  auto value = nlohmann::json::parse(entry, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  auto it = value.find("name");
  if (it == value.end() || !it->is_string()) return std::nullopt;
  std::string name = it->get<std::string>();
  // Which member held an escaped U+FFFD is not known here; only the name's
  // own U+FFFD can have come from one.
  if (!repaired && name.find("\xEF\xBF\xBD") != std::string::npos)
    repaired = hasReplacementEscape(entry);
  return EntryName{std::move(name), repaired};
}

std::optional<EntryName> entryName(const char* begin, const char* end) {
  if (auto raw = fastName(begin, end)) {
    if (raw->escaped) return decodeEscaped(raw->bytes);
    return TreeBuilder::nameFromBytes(raw->bytes);
  }
  return fullName(begin, end);
}

}  // namespace

std::string GduParser::Failure::describe() const {
  switch (kind) {
    case Kind::tooDeep:
      return "tooDeep(line: " + std::to_string(line) + ")";
    case Kind::empty:
      return "empty";
    case Kind::unbalanced:
      return "unbalanced";
    case Kind::lineTooLong:
      return "lineTooLong(line: " + std::to_string(line) + ")";
    case Kind::tooLarge:
      return "tooLarge";
  }
  return "unbalanced";
}

std::size_t GduParser::entryCost(std::size_t nameBytes) {
  return TreeBuilder::entryCost(nameBytes);
}

// A listed entry the builder refused for the budget freezes the parser.
bool GduParser::refused(const NodePtr& node) {
  if (node) return false;
  if (builder_.overBudget()) failure_ = Failure::tooLarge();
  return true;
}

GduParser::GduParser(Limits limits, std::optional<std::string> rootPath)
    : limits_(limits),
      builder_({limits.minDirectory, limits.minFile, limits.memoryBudget}),
      rootPath_(std::move(rootPath)) {
  stack_.reserve(64);
}

// The common line, a file entry with no indentation and no CR: the rules of
// `line` reduce to this (the '{' ends the scan for closings). False for any
// other line. Inline in `feed`, where most lines end.
[[gnu::always_inline]] inline bool GduParser::plainFileLine(const char* begin, const char* end) {
  if (end - begin < 2 || *begin != '{' || end[-1] == ' ' || end[-1] == '\r') return false;
  ++lines_;
  const char* last = end;
  int closings = 0;
  if (last[-1] == ',' && last[-2] == '}') {
    --last;  // "{...}," the usual ending
  } else {
    for (; last[-1] == ',' || last[-1] == ']'; --last) closings += last[-1] == ']';
  }
  // A file in a skipped folder costs nothing more, unless sizes are summed.
  if (!stack_.empty() && (stack_.back().node != nullptr || provisionalOpen_ > 0)) {
    fileIn(stack_.back(), begin, last);
  }
  for (; closings > 0 && !stack_.empty(); --closings) close();
  return true;
}

void GduParser::feed(std::string_view bytes) {
  if (failure_) return;
  const char* p = bytes.data();  // where the current line starts
  const char* const end = p + bytes.size();
  // Processes the line that ends at `lf`; false once a failure froze us.
  const std::size_t maxLine = limits_.maxLineBytes;
  auto endLine = [&](const char* lf) __attribute__((always_inline)) {
    if (carry_.size() + static_cast<std::size_t>(lf - p) > maxLine) [[unlikely]] {
      failure_ = Failure::lineTooLong(lines_ + 1);
      return false;
    }
    if (carry_.empty()) [[likely]] {
      if (!plainFileLine(p, lf)) line(p, lf);
    } else {
      carry_.append(p, lf);
      line(carry_.data(), carry_.data() + carry_.size());
      carry_.clear();
    }
    p = lf + 1;
    return !failure_;
  };
  const char* scanned = p;  // no LF before this, after p
#if defined(__SSE2__)
  // Lines are short: one mask of LF positions per 64 bytes, then each line in
  // it, costs less than a search call per line.
  const __m128i lf = _mm_set1_epi8('\n');
  auto mask16 = [&](const char* at) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), lf))));
  };
  for (; end - scanned >= 64; scanned += 64) {
    std::uint64_t mask = mask16(scanned) | mask16(scanned + 16) << 16 | mask16(scanned + 32) << 32 |
                         mask16(scanned + 48) << 48;
    while (mask != 0) {
      const char* at = scanned + __builtin_ctzll(mask);
      mask &= mask - 1;
      if (!endLine(at)) return;
    }
  }
#endif
  while (scanned < end) {
    const char* at = static_cast<const char*>(
        std::memchr(scanned, '\n', static_cast<std::size_t>(end - scanned)));
    if (at == nullptr) break;
    if (!endLine(at)) return;
    scanned = p;
  }
  // An unfinished line is kept only up to the longest a line may be.
  if (carry_.size() + static_cast<std::size_t>(end - p) > maxLine) {
    failure_ = Failure::lineTooLong(lines_ + 1);
    carry_.clear();
    carry_.shrink_to_fit();
    return;
  }
  carry_.append(p, end);
}

std::expected<NodePtr, GduParser::Failure> GduParser::finish() {
  if (!carry_.empty()) {
    std::string last = std::move(carry_);
    carry_.clear();
    line(last.data(), last.data() + last.size());
  }
  if (failure_) return std::unexpected(*failure_);
  if (!root_) return std::unexpected(Failure::empty());
  if (!stack_.empty()) return std::unexpected(Failure::unbalanced());
  root_->sortChildren();
  return root_;
}

void GduParser::line(const char* begin, const char* end) {
  if (failure_) return;
  ++lines_;
  while (end > begin && (end[-1] == ' ' || end[-1] == '\r')) --end;
  if (begin == end) return;
  while (begin < end && *begin == ' ') ++begin;
  int openings = 0;
  while (begin < end && *begin == '[') {
    ++openings;
    ++begin;
  }
  if (begin == end) return;
  const char first = *begin;
  const char* last = end;
  int closings = 0;
  while (last > begin && (last[-1] == ',' || last[-1] == ']')) {
    if (last[-1] == ']') ++closings;
    --last;
  }
  if (last > begin && first == '{') {
    if (openings > 0) {
      folder(begin, last);
      if (failure_) return;
    } else {
      file(begin, last);
    }
  } else if (openings > 0) {
    return;  // not an entry: skipped whole, its closings too
  }
  for (; closings > 0 && !stack_.empty(); --closings) close();
}

void GduParser::folder(const char* begin, const char* end) {
  const std::optional<std::int64_t> knownSize = numberField(begin, end, kDsizeKey);
  const std::int64_t size = knownSize.value_or(0);
  if (stack_.size() >= static_cast<std::size_t>(limits_.maxDepth < 0 ? 0 : limits_.maxDepth)) {
    failure_ = Failure::tooDeep(lines_);
    return;
  }
  if (containsReadError(begin, end)) ++unreadable_;

  // Without a "dsize" key the folder's total is unknown until it closes, so a
  // folder under a listed one gets a provisional node and is decided then.
  const bool provisional = !knownSize;
  bool listed = stack_.empty() ||
                (stack_.back().node != nullptr && (provisional || size >= limits_.minDirectory));
  std::optional<EntryName> name;
  if (listed) {
    name = entryName(begin, end);
    // A name that cannot be a path component ("..", "a/b", ...) is not
    // listed: its bytes still count in the folders above.
    listed = name.has_value() && (stack_.empty() || Node::isEntryName(name->text));
  }

  Open open{nullptr, knownSize.value_or(-1), -1, 0, 0, false};
  // Item counts matter for a listed folder, and for any folder whose total
  // flows into an open provisional one.
  if (listed || provisionalOpen_ > 0) {
    open.knownItems = numberField(begin, end, kItemsKey).value_or(-1);
  }
  if (listed) {
    const std::int64_t items = open.knownItems < 0 ? 0 : open.knownItems;
    if (stack_.empty()) {
      root_ = builder_.makeRoot(rootPath_ ? *rootPath_ : name->text, size, items);
      if (!root_) {
        failure_ = Failure::tooLarge();
        return;
      }
      open.node = root_.get();
      expectedItems_ = provisional ? 0 : items;
    } else {
      NodePtr node = builder_.makeEntry(std::move(*name), true, size, items);
      if (refused(node)) return;
      open.node = node.get();
      stack_.back().node->add(std::move(node));
    }
    open.provisional = provisional;
    if (provisional) ++provisionalOpen_;
  }
  stack_.push_back(open);
}

void GduParser::file(const char* begin, const char* end) {
  if (stack_.empty()) return;
  Open& top = stack_.back();
  if (top.node == nullptr && provisionalOpen_ == 0) return;
  fileIn(top, begin, end);
}

void GduParser::fileIn(Open& top, const char* begin, const char* end) {
  const bool summing = provisionalOpen_ > 0;
  std::int64_t size = numberField(begin, end, kDsizeKey).value_or(0);
  // A later link to a file already met (gdu marks it "hlnkc") takes no more
  // room: its bytes were counted at the first link, as du counts them. Only
  // asked where the size is used: in a sum, or for a file large enough to be
  // listed (a small file's size decides nothing else).
  if (size > 0 && (summing || size >= limits_.minFile) && containsHardLinkMark(begin, end))
    size = 0;
  if (summing) {
    top.sumSize = saturatingAdd(top.sumSize, size);
    top.sumItems = saturatingAdd(top.sumItems, 1);
  }
  if (top.node == nullptr) return;

  if (size < limits_.minFile) {
    // Small files only matter as project markers: an exact name (length and
    // first byte filter first) or a project file's suffix (its last byte
    // first). The name's end is found sixteen bytes at a time.
    if (!startsWithNamePrefix(begin, end)) return;
    const char* name = begin + kNamePrefix.size();
    const char* stop = name;
#if defined(__SSE2__)
    for (;; stop += 16) {
      if (end - stop <= 16) {
        while (stop < end && *stop != '"' && *stop != '\\') ++stop;
        break;
      }
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stop));
      const unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
          _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')))));
      if (stops != 0) {
        stop += __builtin_ctz(stops);
        break;
      }
    }
#else
    while (stop < end && *stop != '"' && *stop != '\\') ++stop;
#endif
    // gdu escapes only what no marker name holds.
    if (stop == end || *stop == '\\') return;
    const std::size_t length = static_cast<std::size_t>(stop - name);
    const bool exact = length <= Markers::maxFileNameLength &&
                       kMarkerCandidates[length][static_cast<unsigned char>(*name)];
    if (!exact && (length == 0 || !kSuffixLastBytes[static_cast<unsigned char>(stop[-1])])) return;
    if (auto marker = TreeBuilder::markerOf(std::string_view(name, length))) {
      top.node->markers.insert(*marker);
    }
    return;
  }
  auto name = entryName(begin, end);
  if (!name) return;
  NodePtr node = builder_.makeEntry(std::move(*name), false, size, 0);
  if (refused(node)) return;
  top.node->add(std::move(node));
}

void GduParser::close() {
  const Open open = stack_.back();
  stack_.pop_back();
  const std::int64_t size = open.knownSize >= 0 ? open.knownSize : open.sumSize;
  const std::int64_t items =
      open.knownItems >= 0 ? open.knownItems : saturatingAdd(open.sumItems, 1);
  if (open.provisional) {
    --provisionalOpen_;
    open.node->size = size;
    open.node->items = items;
    if (open.node != root_.get() && size < limits_.minDirectory && !stack_.empty() &&
        stack_.back().node != nullptr) {
      // Dropped like a folder that was never listed: only the parent's list
      // changes; its bytes still count in the ancestors' sums below.
      auto& siblings = stack_.back().node->children;
      for (auto it = siblings.end(); it != siblings.begin();) {
        --it;
        if (it->get() == open.node) {
          (*it)->parent.reset();
          siblings.erase(it);
          break;
        }
      }
    }
  }
  if (provisionalOpen_ > 0 && !stack_.empty()) {
    Open& parent = stack_.back();
    parent.sumSize = saturatingAdd(parent.sumSize, size);
    parent.sumItems = saturatingAdd(parent.sumItems, items);
  }
}

}  // namespace velto
