#include "text/format.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "text/text.h"

namespace velto::Format {

namespace {

struct Unit {
  const char* name;
  std::uint64_t bytes;   // one of the unit
  std::uint64_t step;    // bytes per last written digit
  std::uint64_t digits;  // 10^(fraction digits)
};

constexpr std::array<Unit, 4> kUnits{{
    {"KB", 1'000ULL, 1'000ULL, 1},
    {"MB", 1'000'000ULL, 100'000ULL, 10},
    {"GB", 1'000'000'000ULL, 10'000'000ULL, 100},
    {"TB", 1'000'000'000'000ULL, 10'000'000'000ULL, 100},
}};

std::string grouped(std::uint64_t value) {
  std::string digits = std::to_string(value);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

}  // namespace

std::string path(std::string_view input, std::string_view home) {
  if (text::equal(input, home)) return "~";
  std::string prefix(home);
  prefix.push_back('/');
  if (std::optional<std::string> rest = text::afterPrefix(input, prefix))
    return text::escapeControls("~/" + *rest);
  return text::escapeControls(input);
}

std::string bytes(std::int64_t count) {
  if (count == 0) return "Zero KB";
  // The magnitude in unsigned arithmetic, so the most negative count is fine.
  const std::uint64_t magnitude =
      count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);

  std::size_t unit = 0;
  while (unit + 1 < kUnits.size() && magnitude >= kUnits[unit + 1].bytes) ++unit;

  // Round half away from zero in units of the last digit; step is even, and
  // magnitude + step / 2 stays far below 2^64.
  std::uint64_t scaled = (magnitude + kUnits[unit].step / 2) / kUnits[unit].step;
  if (unit + 1 < kUnits.size() && scaled >= 1000 * kUnits[unit].digits) {
    ++unit;  // 999,999 rounds to 1000 KB: write 1 MB instead
    scaled = (magnitude + kUnits[unit].step / 2) / kUnits[unit].step;
  }

  const Unit& u = kUnits[unit];
  std::string out = count < 0 ? "-" : "";
  out += grouped(scaled / u.digits);
  std::uint64_t fraction = scaled % u.digits;
  if (fraction != 0) {
    std::string digits = std::to_string(fraction + u.digits).substr(1);  // zero-padded
    while (digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  out += ' ';
  out += u.name;
  return out;
}

std::string isoDate(double secondsSince1970) {
  // Years 0001 to 9999 keep the four-digit form; anything outside is clamped.
  constexpr double kFirst = -62135596800.0;  // 0001-01-01T00:00:00Z
  constexpr double kLast = 253402300799.0;   // 9999-12-31T23:59:59Z
  double seconds = std::isnan(secondsSince1970) ? 0.0 : secondsSince1970;
  seconds = std::fmin(std::fmax(seconds, kFirst), kLast);

  const auto millis = static_cast<std::int64_t>(std::floor(seconds * 1000.0 + 0.5));
  std::int64_t whole = millis / 1000;
  if (millis % 1000 < 0) --whole;  // floor, for dates before 1970
  std::int64_t days = whole / 86400;
  std::int64_t secondOfDay = whole % 86400;
  if (secondOfDay < 0) {
    secondOfDay += 86400;
    --days;
  }

  // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  char buffer[96];  // room for any int64 fields, to keep the compiler's check quiet
  std::snprintf(buffer, sizeof buffer, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(secondOfDay / 3600),
                static_cast<long long>(secondOfDay / 60 % 60),
                static_cast<long long>(secondOfDay % 60));
  return buffer;
}

}  // namespace velto::Format
