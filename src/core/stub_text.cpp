// Placeholder until the text unit lands.
#include "text.h"
namespace velto::text {
// Treats text as plain bytes: comparisons are byte for byte, and the normalising, lowering,
// trimming and repairing calls return an unchanged copy. length counts bytes too, so a two-byte
// UTF-8 letter counts as 2.
bool isAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}
std::string repairUtf8(std::string_view b) { return std::string(b); }
std::string nfc(std::string_view s) { return std::string(s); }
bool equal(std::string_view a, std::string_view b) { return a == b; }
bool startsWith(std::string_view s, std::string_view p) { return s.starts_with(p); }
bool endsWith(std::string_view s, std::string_view p) { return s.ends_with(p); }
std::optional<std::string> afterPrefix(std::string_view s, std::string_view p) {
  // nullopt means no match; text equal to the prefix gives an empty string instead.
  if (!s.starts_with(p)) return std::nullopt;
  return std::string(s.substr(p.size()));
}
std::string lower(std::string_view s) { return std::string(s); }
std::string trim(std::string_view s) { return std::string(s); }
std::size_t length(std::string_view s) { return s.size(); }
}  // namespace velto::text
