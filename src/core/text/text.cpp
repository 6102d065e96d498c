#include "text/text.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace velto::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes one code point at p (n > 0 bytes available). On an invalid
// sequence returns -1 and sets `len` to its maximal subpart, so repair
// replaces each broken piece with one U+FFFD the way the Unicode Standard
// recommends (and the way browsers and Foundation do).
std::int32_t decodeOne(const unsigned char* p, std::size_t n, std::size_t& len) {
  const unsigned char b0 = p[0];
  len = 1;
  if (b0 < 0x80) return b0;
  if (b0 < 0xC2) return -1;
  if (b0 < 0xE0) {
    if (n < 2 || !isContinuation(p[1])) return -1;
    len = 2;
    return ((b0 & 0x1F) << 6) | (p[1] & 0x3F);
  }
  if (b0 < 0xF0) {
    // E0 excludes overlong forms, ED excludes surrogates.
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    if (n < 2 || p[1] < lo || p[1] > hi) return -1;
    len = 2;
    if (n < 3 || !isContinuation(p[2])) return -1;
    len = 3;
    return ((b0 & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
  }
  if (b0 < 0xF5) {
    // F0 excludes overlong forms, F4 code points above U+10FFFF.
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (n < 2 || p[1] < lo || p[1] > hi) return -1;
    len = 2;
    if (n < 3 || !isContinuation(p[2])) return -1;
    len = 3;
    if (n < 4 || !isContinuation(p[3])) return -1;
    len = 4;
    return ((b0 & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
  }
  return -1;
}

const unsigned char* bytesOf(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Index of the first non-ASCII byte, or s.size().
std::size_t asciiPrefixLength(std::string_view s) {
  const unsigned char* p = bytesOf(s);
  const std::size_t n = s.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word & 0x8080808080808080ULL) break;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

bool isValidUtf8(std::string_view s) {
  std::size_t i = asciiPrefixLength(s);
  const unsigned char* p = bytesOf(s);
  while (i < s.size()) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    if (decodeOne(p + i, s.size() - i, len) < 0) return false;
    i += len;
  }
  return true;
}

void append(std::string& out, std::int32_t cp) {
  utf8proc_uint8_t buffer[4];
  const auto n = utf8proc_encode_char(cp, buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

// Every code point below U+0300 is a starter that nothing composes onto from
// before, so text made only of those (lead bytes below 0xCC) is in NFC
// already and normalising cannot change it.
bool belowCombiningRange(std::string_view s) {
  for (unsigned char b : s)
    if (b >= 0xCC) return false;
  return true;
}

// NFC of text that is valid UTF-8.
std::string nfcOfValid(std::string_view s) {
  if (belowCombiningRange(s)) return std::string(s);
  utf8proc_uint8_t* out = nullptr;
  const utf8proc_ssize_t n =
      utf8proc_map(bytesOf(s), static_cast<utf8proc_ssize_t>(s.size()), &out,
                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  if (n < 0) {
    std::free(out);
    return std::string(s);  // only on allocation failure: keep the text as it is
  }
  std::string result(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
  std::free(out);
  return result;
}

// True when a cut of `s` at byte `at` is also a cut of its NFC form: the next
// character is ASCII, which never combines with what stands before it.
bool asciiBoundary(std::string_view s, std::size_t at) {
  return at >= s.size() || static_cast<unsigned char>(s[at]) < 0x80;
}

// The character at the end of s[0, end): its first byte and code point
// (-1 when the bytes there are not a valid character).
std::int32_t lastCodePoint(std::string_view s, std::size_t end, std::size_t& start) {
  std::size_t i = end - 1;
  while (i > 0 && end - i < 4 && isContinuation(static_cast<unsigned char>(s[i]))) --i;
  std::size_t len;
  std::int32_t cp = decodeOne(bytesOf(s) + i, end - i, len);
  if (cp < 0 || i + len != end) {
    start = end - 1;
    return -1;
  }
  start = i;
  return cp;
}

bool isTrimmedSpace(std::int32_t cp) {
  return cp == '\t' || (cp >= 0 && utf8proc_category(cp) == UTF8PROC_CATEGORY_ZS);
}

}  // namespace

bool isAscii(std::string_view s) { return asciiPrefixLength(s) == s.size(); }

std::string repairUtf8(std::string_view bytes) {
  if (isValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  const unsigned char* p = bytesOf(bytes);
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t len;
    const std::int32_t cp = decodeOne(p + i, bytes.size() - i, len);
    if (cp < 0)
      append(out, static_cast<std::int32_t>(kReplacement));
    else
      out.append(bytes.data() + i, len);
    i += len;
  }
  return out;
}

std::string nfc(std::string_view s) {
  if (isAscii(s)) return std::string(s);
  if (isValidUtf8(s)) return nfcOfValid(s);
  return nfcOfValid(repairUtf8(s));
}

bool equal(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (isAscii(a) && isAscii(b)) return false;
  return nfc(a) == nfc(b);
}

bool startsWith(std::string_view s, std::string_view prefix) {
  if (s.starts_with(prefix) && asciiBoundary(s, prefix.size())) return true;
  if (isAscii(s) && isAscii(prefix)) return false;
  return nfc(s).starts_with(nfc(prefix));
}

bool endsWith(std::string_view s, std::string_view suffix) {
  if (s.ends_with(suffix) && (suffix.empty() || static_cast<unsigned char>(suffix[0]) < 0x80))
    return true;
  if (isAscii(s) && isAscii(suffix)) return false;
  return nfc(s).ends_with(nfc(suffix));
}

std::optional<std::string> afterPrefix(std::string_view s, std::string_view prefix) {
  const bool bytePrefix = s.starts_with(prefix);
  if (bytePrefix && asciiBoundary(s, prefix.size())) {
    std::string_view rest = s.substr(prefix.size());
    return isAscii(rest) ? std::string(rest) : repairUtf8(rest);
  }
  if (isAscii(s) && isAscii(prefix)) return std::nullopt;
  const std::string ns = nfc(s);
  const std::string np = nfc(prefix);
  if (!ns.starts_with(np)) return std::nullopt;

  // The rest is cut from the caller's own bytes, never from their NFC form:
  // a path written back must name the bytes on disk. The cut is the shortest
  // prefix of `s` whose NFC is the prefix's and across which normalising
  // joins nothing. NFC changes a text's length by at most three times, which
  // bounds the search.
  const std::size_t limit = std::min(s.size(), 3 * np.size() + 4);
  const bool asciiEnd = !np.empty() && static_cast<unsigned char>(np.back()) < 0x80;
  auto cutAt = [&](std::size_t i, bool checkJoin) -> std::optional<std::string> {
    if (asciiEnd && (i == 0 || s[i - 1] != np.back())) return std::nullopt;
    if (nfc(s.substr(0, i)) != np) return std::nullopt;
    if (checkJoin && np + nfc(s.substr(i)) != ns) return std::nullopt;
    return repairUtf8(s.substr(i));
  };
  // First the cuts before an ASCII character (or at the end): nothing joins
  // across those. Then, rarely, any cut between two characters.
  for (std::size_t i = 0; i <= limit; ++i)
    if (i == s.size() || static_cast<unsigned char>(s[i]) < 0x80)
      if (auto rest = cutAt(i, false)) return rest;
  for (std::size_t i = 1; i < limit; ++i)
    if (!isContinuation(static_cast<unsigned char>(s[i])) &&
        static_cast<unsigned char>(s[i]) >= 0x80)
      if (auto rest = cutAt(i, true)) return rest;
  return ns.substr(np.size());
}

std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const std::size_t asciiEnd = asciiPrefixLength(s);
  for (std::size_t i = 0; i < asciiEnd; ++i) {
    char c = s[i];
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c);
  }
  const unsigned char* p = bytesOf(s);
  std::size_t i = asciiEnd;
  while (i < s.size()) {
    std::size_t len;
    const std::int32_t cp = decodeOne(p + i, s.size() - i, len);
    append(out, cp < 0 ? static_cast<std::int32_t>(kReplacement) : utf8proc_tolower(cp));
    i += len;
  }
  return out;
}

std::string trim(std::string_view s) {
  std::size_t begin = 0;
  std::size_t end = s.size();
  while (begin < end) {
    std::size_t len;
    const std::int32_t cp = decodeOne(bytesOf(s) + begin, end - begin, len);
    if (!isTrimmedSpace(cp)) break;
    begin += len;
  }
  while (end > begin) {
    std::size_t start;
    const std::int32_t cp = lastCodePoint(s, end, start);
    if (start < begin || !isTrimmedSpace(cp)) break;
    end = start;
  }
  const std::string_view kept = s.substr(begin, end - begin);
  return isAscii(kept) ? std::string(kept) : repairUtf8(kept);
}

std::size_t length(std::string_view s) {
  std::size_t i = asciiPrefixLength(s);
  std::size_t count = i;
  const unsigned char* p = bytesOf(s);
  while (i < s.size()) {
    std::size_t len;
    decodeOne(p + i, s.size() - i, len);
    i += len;
    ++count;
  }
  return count;
}

std::string trimWhiteSpaceAndLineBreaks(std::string_view s) {
  auto lineBreakAt = [](std::string_view t, std::size_t i) -> std::size_t {
    // The byte length of a white space or line break starting at i, else 0.
    unsigned char c = static_cast<unsigned char>(t[i]);
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    if (t.substr(i, 2) == "\xC2\x85") return 2;                                          // NEL
    if (t.substr(i, 3) == "\xE2\x80\xA8" || t.substr(i, 3) == "\xE2\x80\xA9") return 3;  // LS, PS
    return 0;
  };
  std::string current(s);
  for (;;) {
    std::size_t begin = 0;
    while (begin < current.size()) {
      std::size_t n = lineBreakAt(current, begin);
      if (n == 0) break;
      begin += n;
    }
    std::size_t end = current.size();
    for (bool found = true; found && end > begin;) {
      found = false;
      for (std::size_t n : {1, 2, 3}) {
        if (end - begin >= n && lineBreakAt(current, end - n) == n) {
          end -= n;
          found = true;
          break;
        }
      }
    }
    std::string next = trim(std::string_view(current).substr(begin, end - begin));
    if (next == current) return next;
    current = std::move(next);
  }
}

namespace {

constexpr CodePointRange kHidden[] = {
    {0x0000, 0x001F},    // C0 controls
    {0x007F, 0x009F},    // DEL, C1 controls
    {0x00AD, 0x00AD},    // soft hyphen
    {0x061C, 0x061C},    // Arabic letter mark (Bidi_Control)
    {0x200B, 0x200D},    // zero-width space, non-joiner, joiner
    {0x200E, 0x200F},    // left-to-right and right-to-left marks (Bidi_Control)
    {0x2028, 0x2029},    // line and paragraph separators
    {0x202A, 0x202E},    // embeddings, overrides, pop (Bidi_Control)
    {0x2060, 0x2064},    // word joiner, invisible operators
    {0x2066, 0x2069},    // isolates (Bidi_Control)
    {0xFEFF, 0xFEFF},    // byte-order mark, zero-width no-break space
    {0xE0000, 0xE007F},  // tag characters
};

}  // namespace

std::span<const CodePointRange> hiddenCharacters() { return kHidden; }

bool isHidden(char32_t cp) {
  for (const CodePointRange& range : kHidden)
    if (cp >= range.first && cp <= range.last) return true;
  return false;
}

std::string escapeControls(std::string_view s) {
  auto plain = [](unsigned char c) { return c >= 0x20 && c < 0x7F; };
  if (std::all_of(s.begin(), s.end(), [&](char c) { return plain(static_cast<unsigned char>(c)); }))
    return std::string(s);
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto hex = [](std::string& out, std::uint32_t value, int digits) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
      out.push_back(kHex[(value >> shift) & 0xF]);
  };
  std::string out;
  out.reserve(s.size() + 16);
  const unsigned char* p = bytesOf(s);
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    const std::int32_t cp = decodeOne(p + i, s.size() - i, len);
    if (cp < 0) {
      for (std::size_t k = 0; k < len; ++k) {
        out += "\\x";
        hex(out, p[i + k], 2);
      }
    } else if (cp < 0x20 || cp == 0x7F) {
      if (cp == '\t')
        out += "\\t";
      else if (cp == '\n')
        out += "\\n";
      else if (cp == '\r')
        out += "\\r";
      else {
        out += "\\x";
        hex(out, static_cast<std::uint32_t>(cp), 2);
      }
    } else if (isHidden(static_cast<char32_t>(cp))) {
      const bool wide = cp > 0xFFFF;
      out += wide ? "\\U" : "\\u";
      hex(out, static_cast<std::uint32_t>(cp), wide ? 8 : 4);
    } else {
      out.append(s.data() + i, len);
    }
    i += len;
  }
  return out;
}

std::optional<std::string> unescapeControls(std::string_view s) {
  if (s.find('\\') == std::string_view::npos) return std::nullopt;
  auto hexValue = [](std::string_view digits) -> std::optional<std::uint32_t> {
    std::uint32_t value = 0;
    for (char c : digits) {
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                               : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
  };
  std::string out;
  out.reserve(s.size());
  bool changed = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char kind = s[i + 1];
    if (kind == 't' || kind == 'n' || kind == 'r') {
      out += kind == 't' ? '\t' : kind == 'n' ? '\n' : '\r';
      ++i;
      changed = true;
    } else if (kind == 'x' && i + 4 <= s.size()) {
      if (auto byte = hexValue(s.substr(i + 2, 2))) {
        out += static_cast<char>(*byte);
        i += 3;
        changed = true;
      } else {
        out += s[i];
      }
    } else if ((kind == 'u' && i + 6 <= s.size()) || (kind == 'U' && i + 10 <= s.size())) {
      const std::size_t digits = kind == 'u' ? 4 : 8;
      auto cp = hexValue(s.substr(i + 2, digits));
      if (cp && *cp <= 0x10FFFF && !(*cp >= 0xD800 && *cp <= 0xDFFF)) {
        append(out, static_cast<std::int32_t>(*cp));
        i += digits + 1;
        changed = true;
      } else {
        out += s[i];
      }
    } else {
      out += s[i];
    }
  }
  if (!changed) return std::nullopt;
  return out;
}

}  // namespace velto::text
