// Writing paths, byte counts and dates for reading. Stateless and thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velto::Format {

// "~" for the home folder `home` and "~/..." below it; any other text
// unchanged. Control characters, bidirectional controls and line separators
// are written as visible escapes (text::escapeControls), so a path is always
// one line that reads as it is stored; Scan::nodeAt reads the escapes back.
std::string path(std::string_view text, std::string_view home);

// Decimal units KB to TB, as the Finder writes file sizes: "Zero KB",
// "0 KB", "1.1 MB", "1.23 GB", "1,000 TB".
std::string bytes(std::int64_t count);

// ISO 8601 internet date-time in UTC to the second ("2026-12-16T13:45:00Z"),
// the fraction rounded to the millisecond first.
std::string isoDate(double secondsSince1970);

}  // namespace velto::Format
