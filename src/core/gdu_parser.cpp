#include "gdu_parser.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <utility>

#include "text.h"

namespace velto {

namespace {

constexpr std::string_view kDsizeKey = "\"dsize\":";
constexpr std::string_view kItemsKey = "\"items\":";
constexpr std::string_view kReadErrorKey = "\"read_error\"";
constexpr std::string_view kNamePrefix = "{\"name\":\"";

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
  return sum;
}

std::uint64_t load8(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

// The position right after the last occurrence of `key` (8 bytes: a quoted
// key and its colon) in [begin, end), or nullptr. Searched from the end: in
// gdu's lines the sizes sit near the end, after the name, so this touches a
// few dozen bytes.
const char* afterLastKey(const char* begin, const char* end, std::string_view key) {
  static_assert(kDsizeKey.size() == 8 && kItemsKey.size() == 8);
  const std::uint64_t wanted = load8(key.data());
  const char* p = end;
#if defined(__SSE2__)
  // Sixteen bytes at a time from the end, candidates found by their colon.
  const __m128i colon = _mm_set1_epi8(':');
  while (p - begin >= 16) {
    const char* block = p - 16;
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)), colon)));
    while (mask != 0) {
      const int bit = 31 - __builtin_clz(mask);
      const char* at = block + bit;
      if (at - begin >= 7 && load8(at - 7) == wanted) return at + 1;
      mask &= ~(1u << bit);
    }
    p = block;
  }
#endif
  for (const char* at = p - 1; at - begin >= 7; --at) {
    if (*at == ':' && load8(at - 7) == wanted) return at + 1;
  }
  return nullptr;
}

// Whether `key` occurs in [begin, end). Candidates are found by the key's
// rarest byte ('_' in "read_error"), so a line costs one pass of compares.
bool containsKey(const char* begin, const char* end, std::string_view key) {
  static_assert(kReadErrorKey[5] == '_');
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(key.size());
  if (end - begin < n) return false;
  const char* first = begin + 5;   // where the '_' of the earliest match would sit
  const char* last = end - n + 5;  // and of the latest
  for (const char* p = first; p <= last;) {
    const char* hit =
        static_cast<const char*>(std::memchr(p, '_', static_cast<std::size_t>(last - p + 1)));
    if (hit == nullptr) return false;
    if (std::memcmp(hit - 5, key.data(), key.size()) == 0) return true;
    p = hit + 1;
  }
  return false;
}

// The decimal number starting at `p`: digits only, fitting int64. nullopt when
// the first byte is not a digit or the value overflows.
std::optional<std::int64_t> digitsAt(const char* p, const char* end) {
  if (p >= end || *p < '0' || *p > '9') return std::nullopt;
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
std::optional<std::int64_t> numberField(const char* begin, const char* end, std::string_view key) {
  const char* at = afterLastKey(begin, end, key);
  if (at == nullptr) return std::nullopt;
  return digitsAt(at, end).value_or(0);
}

// The part after the last "/" that is followed by something; "/" for "/".
std::string lastComponent(std::string_view path) {
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  path = path.substr(0, end);
  if (path == "/") return "/";
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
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

// Invalid UTF-8 is repaired before the JSON reader sees it: nlohmann rejects
// it, and a file name with an odd byte should still be listed.
std::optional<std::string> decodeEscaped(std::string_view raw) {
  std::string quoted;
  quoted.reserve(raw.size() + 2);
  quoted += '"';
  quoted += raw;
  quoted += '"';
  if (!text::isAscii(quoted)) quoted = text::repairUtf8(quoted);
  auto value = nlohmann::json::parse(quoted, nullptr, false);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::optional<std::string> fullName(const char* begin, const char* end) {
  std::string_view entry(begin, static_cast<std::size_t>(end - begin));
  std::string repaired;
  if (!text::isAscii(entry)) {
    repaired = text::repairUtf8(entry);
    entry = repaired;
  }
  auto value = nlohmann::json::parse(entry, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  auto it = value.find("name");
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> entryName(const char* begin, const char* end) {
  if (auto raw = fastName(begin, end)) {
    if (raw->escaped) return decodeEscaped(raw->bytes);
    if (text::isAscii(raw->bytes)) return std::string(raw->bytes);
    return text::repairUtf8(raw->bytes);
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
  }
  return "unbalanced";
}

GduParser::GduParser(Limits limits, std::optional<std::string> rootPath)
    : limits_(limits), rootPath_(std::move(rootPath)) {
  stack_.reserve(64);
}

void GduParser::feed(std::string_view bytes) {
  if (failure_) return;
  const char* p = bytes.data();  // where the current line starts
  const char* const end = p + bytes.size();
  // Processes the line that ends at `lf`; false once a failure froze us.
  auto endLine = [&](const char* lf) {
    if (carry_.empty()) {
      line(p, lf);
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
  if (containsKey(begin, end, kReadErrorKey)) ++unreadable_;

  // Without a "dsize" key the folder's total is unknown until it closes, so a
  // folder under a listed one gets a provisional node and is decided then.
  const bool provisional = !knownSize;
  bool listed = stack_.empty() ||
                (stack_.back().node != nullptr && (provisional || size >= limits_.minDirectory));
  std::optional<std::string> name;
  if (listed) {
    name = entryName(begin, end);
    listed = name.has_value();
  }

  Open open{nullptr, knownSize.value_or(-1), -1, 0, 0, false};
  // Item counts matter for a listed folder, and for any folder whose total
  // flows into an open provisional one.
  if (listed || provisionalOpen_ > 0) {
    open.knownItems = numberField(begin, end, kItemsKey).value_or(-1);
  }
  if (listed) {
    const std::int64_t items = open.knownItems < 0 ? 0 : open.knownItems;
    NodePtr node;
    if (stack_.empty()) {
      std::string path = rootPath_ ? *rootPath_ : *name;
      std::string rootName = lastComponent(path);
      node = Node::make(std::move(rootName), true, size, items, std::move(path));
      root_ = node;
      expectedItems_ = provisional ? 0 : items;
    } else {
      node = Node::make(std::move(*name), true, size, items);
      stack_.back().node->add(node);
    }
    open.node = node.get();
    open.provisional = provisional;
    if (provisional) ++provisionalOpen_;
  }
  stack_.push_back(open);
}

void GduParser::file(const char* begin, const char* end) {
  if (stack_.empty()) return;
  Open& top = stack_.back();
  const bool summing = provisionalOpen_ > 0;
  if (top.node == nullptr && !summing) return;
  const std::int64_t size = numberField(begin, end, kDsizeKey).value_or(0);
  if (summing) {
    top.sumSize = saturatingAdd(top.sumSize, size);
    top.sumItems = saturatingAdd(top.sumItems, 1);
  }
  if (top.node == nullptr) return;

  if (size < limits_.minFile) {
    // Small files only matter as project markers. The fast rule, but only as
    // far as the longest marker name: a longer or escaped name cannot match.
    if (!startsWithNamePrefix(begin, end)) return;
    const char* name = begin + kNamePrefix.size();
    static_assert(Markers::maxFileNameLength == 16);
    std::size_t length = 0;
#if defined(__SSE2__)
    if (end - name > 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(name));
      const unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
          _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')))));
      length = stops == 0 ? 16 : static_cast<std::size_t>(__builtin_ctz(stops));
      if (name[length] != '"') return;
    } else
#endif
    {
      const char* limit = std::min(end, name + Markers::maxFileNameLength + 1);
      const char* p = name;
      while (p < limit && *p != '"' && *p != '\\') ++p;
      if (p == limit || *p != '"') return;
      length = static_cast<std::size_t>(p - name);
    }
    if (length < Markers::minFileNameLength) return;
    const char c = *name;
    if (c != 'p' && c != 'C' && c != 'P' && c != 'b') return;  // no marker starts otherwise
    if (auto marker = Markers::byFileName(std::string_view(name, length))) {
      top.node->markers.insert(*marker);
    }
    return;
  }
  auto name = entryName(begin, end);
  if (!name) return;
  top.node->add(Node::make(std::move(*name), false, size, 0));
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
