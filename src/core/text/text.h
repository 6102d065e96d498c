// Unicode text services over utf8proc: canonical-equivalence comparison,
// lower-casing, trimming and UTF-8 repair. Every unit compares names, paths and
// categories through these; none re-implements them.
//
// All functions are pure and thread-safe. Strings are UTF-8; invalid input is
// treated as if it had been repaired first (see repairUtf8).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velto::text {

// True when every byte is below 0x80.
bool isAscii(std::string_view s);

// ASCII lower-casing of one byte; other bytes come back unchanged. For loops
// over ASCII text that must not allocate.
constexpr char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// The bytes decoded as UTF-8 with every invalid sequence replaced by U+FFFD,
// encoded again. Valid input comes back unchanged.
std::string repairUtf8(std::string_view bytes);

// Canonical composition (NFC) of the text. ASCII comes back unchanged.
std::string nfc(std::string_view s);

// Equality under canonical equivalence; byte-equal or pure-ASCII texts are
// decided without normalising.
bool equal(std::string_view a, std::string_view b);

// Prefix and suffix tests under canonical equivalence.
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);

// If `s` begins with `prefix` (canonical equivalence), the rest of `s` after
// the prefix's characters, in `s`'s own bytes (only invalid UTF-8 repaired);
// otherwise nothing. Used where a path is cut after a prefix (the home
// folder, a scan's root). Only when no cut of `s` itself matches (a character
// of `s` straddles the prefix's end) is the rest taken from `s`'s NFC form.
std::optional<std::string> afterPrefix(std::string_view s, std::string_view prefix);

// Simple lower-case mapping of every code point.
std::string lower(std::string_view s);

// Removes spaces, tabs and the other Unicode space separators (category Zs)
// from both ends. Line breaks (LF, CR, U+2028, ...) are not removed.
std::string trim(std::string_view s);

// Removes white space and line breaks from both ends (ASCII control spaces,
// NEL, LS, PS and the separators trim removes), until none is left. For texts
// read from other programs, such as a scanner's error output.
std::string trimWhiteSpaceAndLineBreaks(std::string_view s);

// Number of code points.
std::size_t length(std::string_view s);

// The characters a name must never carry raw into a reply, a terminal, a
// script or the page: C0 controls and DEL, C1 controls, the line and
// paragraph separators, every character of Unicode's Bidi_Control property,
// and the invisible format characters (soft hyphen, zero-width space and
// joiners, word joiner and invisible operators, the byte-order mark, the tag
// characters). The one table (inclusive ranges of code points); the page's
// copy is checked against it by a test.
struct CodePointRange {
  char32_t first;
  char32_t last;
};
std::span<const CodePointRange> hiddenCharacters();
bool isHidden(char32_t cp);

// The text as a terminal may show it on one line without being steered by
// it: C0 controls and DEL become "\t", "\n", "\r" or "\xHH", the other
// hidden characters "\uHHHH" (or "\UHHHHHHHH" beyond U+FFFF), and bytes that
// are not UTF-8 "\xHH". Everything else (the backslash too) is kept as it
// is, so plain names read unchanged.
std::string escapeControls(std::string_view s);

// The escapes escapeControls writes read back ("\t", "\n", "\r", "\xHH" as
// that byte, "\uHHHH" and "\UHHHHHHHH" as that character); any other
// backslash is kept. For
// a path the assistant copied from a reply: the caller tries the text as
// typed first, since a name may hold a backslash of its own. Nothing when
// the text has no such escape.
std::optional<std::string> unescapeControls(std::string_view s);

}  // namespace velto::text
