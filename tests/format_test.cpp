/*
 * Pins the exact text that Format writes for byte counts, paths and dates, comparing each result
 * with a literal string. The tests share no state: every call gets its whole input as arguments,
 * the home folder included, so they can run in any order. The rows sit mostly at the edges where
 * rounding, a unit or a prefix match changes the result, and a failed row prints its input while
 * the loop goes on.
 */
#include "text/format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

#include "test_support.h"

namespace velto {
namespace {

TEST(FormatBytes, Table) {
  struct Case {
    std::int64_t count;
    const char* text;
  };
  // Units are decimal, and rounding comes before the unit is settled: 999'500 would round to 1,000
  // KB, so it reads 1 MB. MB keeps at most one decimal, GB and TB two, with trailing zeros
  // dropped. Halves round away from zero, and TB, the last unit, groups its thousands instead. The
  // int64 minimum has no positive counterpart in 64 bits, so plain negation would overflow.
  const Case cases[] = {
      {0, "Zero KB"},
      {1, "0 KB"},
      {499, "0 KB"},
      {500, "1 KB"},
      {999, "1 KB"},
      {1'499, "1 KB"},
      {1'500, "2 KB"},
      {10'500, "11 KB"},
      {999'499, "999 KB"},
      {999'500, "1 MB"},
      {999'999, "1 MB"},
      {1'000'000, "1 MB"},
      {1'049'999, "1 MB"},
      {1'050'000, "1.1 MB"},
      {12'345'678, "12.3 MB"},
      {999'949'999, "999.9 MB"},
      {999'950'000, "1 GB"},
      {1'234'567'890, "1.23 GB"},
      {1'235'000'000, "1.24 GB"},
      {1'005'000'000, "1.01 GB"},
      {1'100'000'000, "1.1 GB"},
      {92'000'000'000, "92 GB"},
      {999'995'000'000, "1 TB"},
      {12'345'678'901'234, "12.35 TB"},
      {999'994'999'999'999, "999.99 TB"},
      {999'995'000'000'000, "1,000 TB"},
      {1'000'000'000'000'000, "1,000 TB"},
      {5'000'000'000'000'000'000, "5,000,000 TB"},
      {1'234'567'890'000'000'000, "1,234,567.89 TB"},
      {std::numeric_limits<std::int64_t>::max(), "9,223,372.04 TB"},
      {-1, "-0 KB"},
      {-1'500'000, "-1.5 MB"},
      {-999'999, "-1 MB"},
      {std::numeric_limits<std::int64_t>::min(), "-9,223,372.04 TB"},
  };
  for (const Case& c : cases) EXPECT_EQ(Format::bytes(c.count), c.text) << c.count;
}

TEST(FormatPath, HomeBecomesTilde) {
  const std::string home = test::testHome();
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {home, "~"},
      {home + "/", "~/"},
      {home + "/Library/Caches", "~/Library/Caches"},
      {home + "g/x", home + "g/x"},  // a sibling that only starts with the same letters
      {"/Applications", "/Applications"},
      {"relative/path", "relative/path"},
      {home + "/Library/", "~/Library/"},  // not normalised
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Format::path(c.in, home), c.out) << c.in;
}

TEST(FormatPath, HomeComparedUnderCanonicalEquivalence) {
  const std::string home = "/home/Ren\xC3\xA9";
  // The composed home is 11 bytes long and the decomposed one 12, so neither a byte comparison nor
  // cutting off the home's length would work.
  EXPECT_EQ(Format::path("/home/Rene\xCC\x81/x", home), "~/x");
  EXPECT_EQ(Format::path("/home/Rene\xCC\x81", home), "~");
}

// The rest after "~" keeps its own bytes whatever form the home folder and
// the path are in: a path copied from a reply must name the bytes on disk.
TEST(FormatPath, WritesTheRestWithItsOwnBytes) {
  const std::string composed = "/home/Ren\xC3\xA9", decomposed = "/home/Rene\xCC\x81";
  for (const auto& [homeForm, pathForm] :
       {std::pair{composed, decomposed}, std::pair{decomposed, composed}}) {
    // The mark after the slash and the trailing no-break space would be lost to normalising or
    // trimming.
    for (std::string rest : {"cafe\xCC\x81/x", "caf\xC3\xA9", "\xCC\x81lone mark", "a\xC2\xA0"})
      EXPECT_EQ(Format::path(pathForm + "/" + rest, homeForm), "~/" + rest)
          << homeForm << " " << rest;
  }
}

TEST(FormatIsoDate, UtcToTheSecondAfterMillisecondRounding) {
  // 2026-12-16T11:45:00Z
  constexpr double base = 1797421500.0;
  struct Case {
    double seconds;
    const char* text;
  };
  // The time is rounded to milliseconds, then floored to the second: .9994 becomes .999 and is
  // dropped, .9996 carries. Before 1970, -0.0006 becomes -1 ms and floors to 23:59:59, where
  // truncating toward zero would give midnight.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {base, "2026-12-16T11:45:00Z"},
      {base + 0.9994, "2026-12-16T11:45:00Z"},
      {base + 0.9996, "2026-12-16T11:45:01Z"},
      {base + 0.5, "2026-12-16T11:45:00Z"},
      {951782400.0, "2000-02-29T00:00:00Z"},
      {1735689599.9996, "2025-01-01T00:00:00Z"},  // rounding carries over into a new year
      {-1.0, "1969-12-31T23:59:59Z"},
      {-0.0004, "1970-01-01T00:00:00Z"},
      {-0.0006, "1969-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(Format::isoDate(c.seconds), c.text) << c.seconds;
}

}  // namespace
}  // namespace velto
