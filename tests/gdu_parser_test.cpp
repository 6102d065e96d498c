/*
 * Feeds export text to GduParser and compares the finished tree, the line, unreadable and item
 * counters, or the failure, with exact expected values. Most tests go through parse or
 * parseChunked, which feed a parser and hand it to finish, where the tree becomes a text dump
 * inside an Outcome; others drive feed, the counters and finish themselves to look at the state
 * between calls. The text comes from inline literals, fixture files, a generator when
 * VELTO_HAVE_GEN is defined, and an installed gdu. Exports with folder totals and exports without
 * them must lead to the same tree, and the way the text is cut into chunks must not show in the
 * result.
 */
#include "scan/gdu_parser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "tree_dump.h"
#ifdef VELTO_HAVE_GEN
#include "gen.h"
#endif

namespace velto {
namespace {

// Small limits keep the hand-written sizes readable: folders are listed from
// 1000 bytes, files from 10000.
constexpr GduParser::Limits kSmall{1000, 10000, 2000};
// Folders from 1 MB and files from 10 MB. The tests that run the installed gdu write files sized
// around these two numbers, so changing them changes which of those files are listed.
constexpr GduParser::Limits kScanner{1'000'000, 10'000'000, 2000};

// What one parse leaves behind, as plain values. The defaulted comparison covers all four fields,
// so a chunked run equals a whole run only if the counters agree as well as the tree.
struct Outcome {
  std::string tree;  // the dump, or "fail: <describe>"
  std::int64_t lines = 0;
  std::int64_t unreadable = 0;
  std::int64_t expectedItems = 0;
  bool operator==(const Outcome&) const = default;
};

// GoogleTest prints a value through this operator when a comparison fails. The tree goes last
// because it spans many lines.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << "lines " << o.lines << ", unreadable " << o.unreadable << ", expectedItems "
             << o.expectedItems << "\n"
             << o.tree;
}

// The counters are read after parser.finish(), because a last line without a line feed is counted
// there and not in feed. A failed parse still gives an Outcome: the failure text takes the place
// of the tree.
Outcome finish(GduParser& parser) {
  Outcome o;
  auto root = parser.finish();
  o.tree = root ? test::dumpTree(**root) : "fail: " + root.error().describe();
  o.lines = parser.lines();
  o.unreadable = parser.unreadable();
  o.expectedItems = parser.expectedItems();
  return o;
}

// Hands over the text in a single feed. With no rootPath the root takes its name and path from the
// export's first folder entry.
Outcome parse(std::string_view text, GduParser::Limits limits = kSmall,
              std::optional<std::string> rootPath = std::nullopt) {
  GduParser parser(limits, std::move(rootPath));
  parser.feed(text);
  return finish(parser);
}

// The last piece may be shorter, since substr stops at the end of the text. A chunk of 0 would
// loop forever, and an empty text results in no feed at all.
Outcome parseChunked(std::string_view text, std::size_t chunk, GduParser::Limits limits = kSmall) {
  GduParser parser(limits, std::nullopt);
  for (std::size_t at = 0; at < text.size(); at += chunk) parser.feed(text.substr(at, chunk));
  return finish(parser);
}

const std::string kHeader = R"([1,2,{"progname":"gdu","progver":"5.37.0","timestamp":1},)"
                            "\n";

// In the expected tree each level is indented by two spaces, folders end in a slash, and size and
// item count follow the name. A trailing m1 stands for a package.json directly inside the folder,
// m2 for a Cargo.toml.
struct Case {
  const char* what;
  std::string input;
  std::string tree;
  std::int64_t unreadable = 0;
  std::int64_t expectedItems = 0;  // checked for the legacy cases
};

// Exports with folder totals, each with the whole tree it must give.
TEST(GduParser, ModernExports) {
  // The first case traces the limits: edge.bin at 10000 is listed and under.bin at 9999 is not;
  // Library at 1000 is listed and tiny at 999 is not. Dropping tiny drops all that is below it,
  // even huge with 900000 bytes, and its Cargo.toml does not mark the root. The root gets m1 from
  // its own package.json, which at 9999 bytes is just small enough to be a marker and not a node.
  const Case cases[] = {
      {"listing rules at the limits",
       kHeader + R"([{"name":"/Users/me","asize":1,"dsize":50000,"items":12},
{"name":"small.txt","dsize":500},
{"name":"big.mov","dsize":20000},
{"name":"edge.bin","dsize":10000},
{"name":"under.bin","dsize":9999},
[{"name":"Library","dsize":1000,"items":3},
{"name":"a","dsize":700},
{"name":"b","dsize":300}],
[{"name":"tiny","dsize":999,"items":4},
{"name":"Cargo.toml","dsize":10},
[{"name":"deeper","dsize":5000,"items":1},
{"name":"huge","dsize":900000}]],
{"name":"package.json","dsize":9999}]]
)",
       "me/ 50000 12 m1\n  big.mov 20000 0\n  edge.bin 10000 0\n  Library/ 1000 3\n"},
      {"the root is listed however small", kHeader + R"([{"name":"/x","dsize":5,"items":1}]]
)",
       "x/ 5 1\n"},
      {"stable sort, largest first, recursively",
       R"([{"name":"/r","dsize":99999,"items":9},
{"name":"a","dsize":10000},
{"name":"b","dsize":30000},
[{"name":"d","dsize":10000,"items":3},
{"name":"y","dsize":10000},
{"name":"z","dsize":20000}],
{"name":"c","dsize":10000},
{"name":"e","dsize":20000}]
)",
       "r/ 99999 9\n  b 30000 0\n  e 20000 0\n  a 10000 0\n  d/ 10000 3\n    z 20000 0\n    y "
       "10000 "
       "0\n  c 10000 0\n"},
      {"escaped names, names found by the full rule, nameless entries",
       R"([{"name":"/r","dsize":1,"items":1},
{"name":"say \"hi\"","dsize":10001},
{"name":"caf\u00e9 \ud83c\udf34","dsize":10002},
{"name":"back\\slash\ttab","dsize":10003},
{"dsize":10004,"name":"late"},
{ "name": "spaced", "dsize":10005},
{"name":42,"dsize":10006},
{"dsize":10007},
{"name":"bad\q","dsize":10008},
{"name":"open,"dsize":10009},
[{"dsize":5000,"items":2},
{"name":"inside a nameless folder","dsize":20000}]]
)",
       "r/ 1 1\n  open, 10009 0\n  spaced 10005 0\n  late 10004 0\n  "
       "back\\slash\ttab 10003 0\n  caf\xC3\xA9 \xF0\x9F\x8C\xB4 10002 0\n  say \"hi\" 10001 "
       "0\n"},
      {"numbers: only digits right after the key, the last key wins",
       R"([{"name":"/r","dsize":1,"items":1},
{"name":"space","dsize": 20000},
{"name":"minus","dsize":-20000},
{"name":"quoted","dsize":"20000"},
{"name":"twenty digits","dsize":12345678901234567890},
{"name":"max","dsize":9223372036854775807},
{"name":"twice","dsize":5,"dsize":20000},
{"name":"not the key","xdsize":20000},
{"name":"asize only","asize":20000}]
)",
       "r/ 1 1\n  max 9223372036854775807 0\n  twice 20000 0\n"},
      {"CR LF, trailing spaces and indentation",
       "[{\"name\":\"/r\",\"dsize\":30000,\"items\":3}\r\n"
       "   {\"name\":\"f\",\"dsize\":20000}  \r\n"
       "  [{\"name\":\"d\",\"dsize\":2000,\"items\":1} \r\n"
       "{\"name\":\"package.json\",\"dsize\":10}]\r\r\n"
       "]\r\n",
       "r/ 30000 3\n  f 20000 0\n  d/ 2000 1 m1\n"},
      {"a folder that opens and closes on its line",
       R"([{"name":"/r","dsize":9000,"items":4},
[{"name":"small","dsize":10,"items":1}],
[{"name":"big","dsize":5000,"items":1}],
{"name":"package.json","dsize":10},
{"name":"after","dsize":20000}]
)",
       "r/ 9000 4 m1\n  after 20000 0\n  big/ 5000 1\n"},
      {"a line that opens but holds no entry is skipped with its closings",
       R"([{"name":"/r","dsize":9000,"items":2},
[1,2]]]
[[
{"name":"still inside","dsize":20000}]
)",
       "r/ 9000 2\n  still inside 20000 0\n"},
      {"closings beyond the open folders are ignored",
       R"([{"name":"/r","dsize":9,"items":1}]]]]
],
)",
       "r/ 9 1\n"},
      {"a later root replaces an earlier one",
       R"([{"name":"/first","dsize":9,"items":1}]
[{"name":"/second","dsize":8,"items":2}]
)",
       "second/ 8 2\n"},
      {"invalid UTF-8 in a name is repaired",
       "[{\"name\":\"/r\",\"dsize\":1,\"items\":1},\n{\"name\":\"a\xFF"
       "b\",\"dsize\":20000}]\n",
       "r/ 1 1\n  a\xEF\xBF\xBD"
       "b 20000 0\n"},
      {"unreadable folders count, listed or not; unreadable files do not",
       R"([{"name":"/r","dsize":5000,"items":6,"read_error":true},
[{"name":"small","dsize":10,"items":3,"read_error":true},
[{"name":"below","read_error":true,"dsize":10,"items":1}
]],
{"name":"file","dsize":10,"read_error":true},
[{"name":"listed","dsize":2000,"items":1,"read_error":true}
]]
)",
       "r/ 5000 6\n  listed/ 2000 1\n", 4},
  };
  // The trace names the failing case. expectedItems is not compared here, so the cases leave that
  // field at its default.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = parse(c.input);
    EXPECT_EQ(o.tree, c.tree);
    EXPECT_EQ(o.unreadable, c.unreadable);
  }
}

// Sizes of every length, followed by the bytes gdu writes after them or by
// the end of the entry, read exactly.
TEST(GduParser, SizesOfEveryLength) {
  // Grows by one digit per round: 9, then 94, then 941. It stops at 18 digits because a signed
  // 64-bit integer holds each number of that length, so neither the parser nor std::stoll can
  // overflow.
  std::string digits;
  for (int length = 1; length <= 18; ++length) {
    digits += static_cast<char>('0' + (length * 7) % 10);
    if (length == 1) digits = "9";
    for (const char* after : {"", ",\"mtime\":1767225600", "}", " "}) {
      const std::string text =
          "[{\"name\":\"/r\",\"dsize\":1,\"items\":1},\n{\"name\":\"f\",\"dsize\":" + digits +
          after + "}]\n";
      SCOPED_TRACE(text);
      // Limits of zero list files of any size; otherwise the shorter numbers would give no child
      // to read the size from.
      GduParser parser({0, 0, 10}, std::nullopt);
      parser.feed(text);
      auto root = parser.finish();
      ASSERT_TRUE(root);
      ASSERT_EQ((*root)->children.size(), 1u);
      EXPECT_EQ((*root)->children[0]->size, std::stoll(digits));
    }
  }
}

// The name and the size of a file decide together whether it marks its folder. The file sits in a
// listed folder below the root, so the test can also see that the mark stays with the direct
// parent.
TEST(GduParser, MarkersOnlyFromSmallFilesDirectlyInsideListedFolders) {
  struct MarkerCase {
    std::string name;
    std::int64_t size;
    std::uint16_t expected;
  };
  const MarkerCase cases[] = {
      {"package.json", 9999, Markers::packageJSONBit},
      {"Cargo.toml", 0, Markers::cargoTomlBit},
      {"Podfile", 1, Markers::podfileBit},
      {"pyvenv.cfg", 1, Markers::pyvenvCfgBit},
      {"pubspec.yaml", 1, Markers::pubspecBit},
      {"build.gradle", 1, Markers::gradleBit},
      {"build.gradle.kts", 1, Markers::gradleBit},
      {"Package.swift", 1, Markers::swiftPackageBit},
      {"package.json", 10000, 0},  // large: a node, not a marker
      {"Package.json", 1, 0},      // case matters
      {"package.json ", 1, 0},
      {"package\\u002ejson", 1, 0},  // escaped names never mark
      {"build.gradle.ktsx", 1, 0},
  };
  // The name is pasted into the JSON as it stands, so a case has to bring its own escaping.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = R"([{"name":"/r","dsize":99999,"items":2},
[{"name":"p","dsize":50000,"items":1},
{"name":")" + c.name + R"(","dsize":)" +
                             std::to_string(c.size) + "}]]\n";
    GduParser parser(kSmall, std::nullopt);
    parser.feed(text);
    auto root = parser.finish();
    ASSERT_TRUE(root);
    ASSERT_EQ((*root)->children.size(), 1u);
    const Node& folder = *(*root)->children[0];
    EXPECT_EQ(folder.markers.rawValue, c.expected);
    // At minFile, 10000 here, the file turns from a possible marker into a child node; below it
    // the folder has no children, whether or not the name marks.
    EXPECT_EQ(folder.children.size(), c.size >= kSmall.minFile ? 1u : 0u);
    EXPECT_TRUE((*root)->markers.isEmpty());
  }
}

// Every row of the marker tables, whatever its length or first letter, is
// recognised by the parser's quick filters and sets its own bit (a suffix row
// with a short and a long name before it; a name only the length of the
// suffix is none).
TEST(GduParser, RecognisesEveryMarkerOfTheTable) {
  // Puts a file of one byte with the given name into a listed folder and returns that folder's
  // markers. It uses EXPECT and an early return because the ASSERT macros need a function that
  // returns void; a failed parse therefore yields empty markers, and the caller's check reports
  // the row as well.
  auto markersOf = [](const std::string& name) {
    const std::string text = R"([{"name":"/r","dsize":99999,"items":2},
[{"name":"p","dsize":50000,"items":1},
{"name":")" + name + "\",\"dsize\":1}]]\n";
    GduParser parser(kSmall, std::nullopt);
    parser.feed(text);
    auto root = parser.finish();
    EXPECT_TRUE(root);
    if (!root || (*root)->children.size() != 1u) return Markers{};
    return (*root)->children[0]->markers;
  };
  // Asks whether the row's bit is contained, so a name that sets further bits would pass too. The
  // suffix rows below are compared exactly.
  for (const Markers::FileName& row : Markers::fileNames) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(markersOf(std::string(row.name)).contains(Markers{row.bit}));
  }
  // The long prefix has 35 letters and the short one a single letter, so a filter by length or
  // first letter that is too narrow shows up at one end or the other. The bare suffix has nothing
  // before it and must mark nothing.
  for (const Markers::FileName& row : Markers::fileSuffixes) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(markersOf("A" + std::string(row.name)).rawValue, row.bit);
    EXPECT_EQ(markersOf("AVeryLongProjectNameOfThirtyTwoPlus" + std::string(row.name)).rawValue,
              row.bit);
    EXPECT_TRUE(markersOf(std::string(row.name)).isEmpty());
  }
}

// These failures come from the content of the export, and each case expects one exact Failure
// value, including its line number where it has one.
TEST(GduParser, Failures) {
  struct FailureCase {
    const char* what;
    std::string input;
    GduParser::Failure failure;
  };
  const FailureCase cases[] = {
      {"nothing at all", "", GduParser::Failure::empty()},
      {"only lines that are not entries", kHeader + "]\n\n[]\n", GduParser::Failure::empty()},
      {"a root without a name", "[{\"dsize\":5,\"items\":1}]\n", GduParser::Failure::empty()},
      {"cut off before the closings",
       R"([{"name":"/r","dsize":9000,"items":2},
[{"name":"d","dsize":5000,"items":1},
{"name":"f","dsize":10}
)",
       GduParser::Failure::unbalanced()},
      {"too deep, counting the header and empty lines",
       kHeader + "\n" + R"([{"name":"/r","dsize":9000,"items":2},
[{"name":"d","dsize":5000,"items":1},
[{"name":"e","dsize":5000,"items":1}]]]
)",
       GduParser::Failure::tooDeep(5)},
  };
  // Depth is limited to 2 for all cases; the others stay within it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GduParser parser({1000, 10000, 2}, std::nullopt);
    parser.feed(c.input);
    auto root = parser.finish();
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error(), c.failure) << root.error().describe();
  }
  EXPECT_EQ(GduParser::Failure::tooDeep(12).describe(), "tooDeep(line: 12)");
  EXPECT_EQ(GduParser::Failure::empty().describe(), "empty");
  EXPECT_EQ(GduParser::Failure::unbalanced().describe(), "unbalanced");
}

// Bounds: a line past the limit (whole in one chunk, grown across chunks, or
// never ended) and a tree past the memory budget fail the export, and the
// parser keeps nothing more once they have.
TEST(GduParser, LineAndMemoryBounds) {
  const std::string root = "[{\"name\":\"/r\",\"dsize\":90000000,\"items\":9},\n";
  // At 20000000 bytes each of these files is far above the 10000 limit, so it becomes a node and
  // takes up memory budget. A one-digit i gives a name of two bytes, which is what entryCost(2)
  // below counts on.
  auto bigFile = [](int i) {
    return "{\"name\":\"f" + std::to_string(i) + "\",\"dsize\":20000000},\n";
  };
  // This line is 229 bytes long without its line feed: 200 for the name and 29 for the JSON around
  // it.
  const std::string longName = "{\"name\":\"" + std::string(200, 'n') + "\",\"dsize\":20000000},\n";
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    GduParser::Limits limits;
    GduParser::Failure failure;
  };
  // The fourth field is the longest line allowed, 100 bytes here, and the fifth the memory budget.
  // The header and root lines fit within 100 bytes, so only the long lines can fail.
  const GduParser::Limits narrow{1000, 10000, 100, 100, GduParser::defaultMemoryBudget};
  const Case cases[] = {
      {"a whole line past the limit",
       {kHeader + root + longName},
       narrow,
       GduParser::Failure::lineTooLong(3)},
      {"a line grown past the limit over chunks",
       {kHeader + root, longName.substr(0, 60), longName.substr(60)},
       narrow,
       GduParser::Failure::lineTooLong(3)},
      {"an endless line",
       {root, std::string(60, 'x'), std::string(60, 'x')},
       narrow,
       GduParser::Failure::lineTooLong(2)},
      {"a tree past the budget",
       {root + bigFile(1) + bigFile(2) + bigFile(3) + bigFile(4) + "]]\n"},
       GduParser::Limits{1000, 10000, 100, GduParser::defaultMaxLineBytes,
                         4 * GduParser::entryCost(2)},
       GduParser::Failure::tooLarge()},
  };
  // The failure has to be visible through failure() before finish is called, so a caller can stop
  // reading early. isBound() tells these limits apart as a group.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GduParser parser(c.limits, std::nullopt);
    for (const std::string& chunk : c.chunks) parser.feed(chunk);
    ASSERT_TRUE(parser.failure());
    EXPECT_TRUE(parser.failure()->isBound());
    const std::int64_t lines = parser.lines();
    // This text holds complete lines, so the line count would move if the parser still read it.
    parser.feed(root + bigFile(9) + std::string(1000, 'x'));  // ignored from now on
    EXPECT_EQ(parser.lines(), lines);
    // The budget may be overrun by the one entry that broke it, here with a name of two bytes, but
    // by no more than that.
    EXPECT_LE(parser.treeBytes(), c.limits.memoryBudget + GduParser::entryCost(2));
    auto result = parser.finish();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.failure) << result.error().describe();
  }
  // Exactly at the bounds is fine.
  GduParser parser({1000, 10000, 100, longName.size() - 1,
                    4 * GduParser::entryCost(2) + GduParser::entryCost(200)},
                   std::nullopt);
  // The line limit is now exactly the 229 bytes of the long line, which shows that the line feed
  // is not counted. The budget covers four short names and the long one: the root, three files and
  // the long-named file.
  parser.feed(root + longName + bigFile(1) + bigFile(2) + bigFile(3) + "]]\n");
  auto fits = parser.finish();
  ASSERT_TRUE(fits) << fits.error().describe();
  EXPECT_EQ((*fits)->children.size(), 4u);
  EXPECT_EQ(GduParser::Failure::lineTooLong(7).describe(), "lineTooLong(line: 7)");
  EXPECT_EQ(GduParser::Failure::tooLarge().describe(), "tooLarge");
}

// The root and 1999 nested folders may be open; the next folder fails with
// its own line number, and nothing after it is read.
TEST(GduParser, DepthLimitAtTwoThousand) {
  std::string text = kHeader + "\n";                          // lines 1 and 2
  text += "[{\"name\":\"/r\",\"dsize\":9000,\"items\":1}\n";  // line 3
  for (int i = 0; i < 1999; ++i) text += "[{\"name\":\"d\",\"dsize\":5000,\"items\":1}\n";
  std::string balanced = text + "{\"name\":\"leaf\",\"dsize\":20000}" + std::string(2000, ']');
  Outcome ok = parse(balanced, kSmall);
  EXPECT_EQ(ok.tree.substr(0, 12), "r/ 9000 1\n  ");
  EXPECT_EQ(ok.lines, 2003);

  GduParser parser(kSmall, std::nullopt);
  parser.feed(text);
  EXPECT_EQ(parser.lines(), 2002);
  parser.feed("[{\"name\":\"one too many\",\"dsize\":5000,\"items\":1}\n");
  parser.feed("{\"name\":\"ignored\"}\n" + std::string(2001, ']') + "\n");
  auto root = parser.finish();
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error(), GduParser::Failure::tooDeep(2003));
  EXPECT_EQ(parser.lines(), 2003);
}

// A given rootPath wins over the name in the export. The path is kept exactly as given, trailing
// slash included, while the node's name is its last component: /Volumes/Disk/ gives Disk, and a
// path made only of slashes gives a single slash.
TEST(GduParser, RootPathAndRootName) {
  struct RootCase {
    std::optional<std::string> rootPath;
    std::string entryName;
    std::string name;
    std::string path;
  };
  const RootCase cases[] = {
      {std::nullopt, "/Users/me", "me", "/Users/me"},
      {std::nullopt, "/", "/", "/"},
      {"/Volumes/Disk/", "/tmp/x", "Disk", "/Volumes/Disk/"},
      {"/", "whatever", "/", "/"},
      {"//", "whatever", "/", "//"},
      {"relative", "x", "relative", "relative"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    GduParser parser(kSmall, c.rootPath);
    parser.feed("[{\"name\":\"" + c.entryName + "\",\"dsize\":7,\"items\":3}]\n");
    auto root = parser.finish();
    ASSERT_TRUE(root);
    EXPECT_EQ((*root)->name, c.name);
    ASSERT_TRUE((*root)->rootPath);
    EXPECT_EQ(*(*root)->rootPath, c.path);
    EXPECT_EQ(parser.expectedItems(), 3);
  }
}

// Every line counts, also empty and skipped ones; the last line needs no LF.
TEST(GduParser, CountsLinesAndReadsALastLineWithoutLineFeed) {
  // The header, two empty lines and the root make four lines. expectedItems is known as soon as
  // the root line has been read, without waiting for finish. The file line has no line feed, so it
  // stays pending and the count moves to 5 in finish.
  GduParser parser(kSmall, std::nullopt);
  parser.feed(kHeader + "\n\n[{\"name\":\"/r\",\"dsize\":7,\"items\":3}\n");
  EXPECT_EQ(parser.lines(), 4);
  EXPECT_EQ(parser.expectedItems(), 3);
  parser.feed("{\"name\":\"f\",\"dsize\":20000}]");
  EXPECT_EQ(parser.lines(), 4);
  Outcome o = finish(parser);
  EXPECT_EQ(o.tree, "r/ 7 3\n  f 20000 0\n");
  EXPECT_EQ(o.lines, 5);
}

// A line split anywhere (also between CR and LF) gives the same result.
TEST(GduParser, ChunkSplitsAtEveryByte) {
  // The first comparison makes sure that the whole text parses; otherwise every split could agree
  // on the same failure and prove nothing.
  for (const char* name : {"gdu/modern.json", "gdu/legacy.json", "gdu/odd-lines.json"}) {
    SCOPED_TRACE(name);
    const std::string text = test::readFile(test::fixture(name));
    ASSERT_FALSE(text.empty());
    const Outcome whole = parse(text);
    ASSERT_EQ(whole.tree.rfind("fail", 0), std::string::npos) << whole;
    // Both ends are included, so an empty first chunk and an empty last chunk are tried as well.
    for (std::size_t split = 0; split <= text.size(); ++split) {
      GduParser parser(kSmall, std::nullopt);
      parser.feed(std::string_view(text).substr(0, split));
      parser.feed(std::string_view(text).substr(split));
      ASSERT_EQ(finish(parser), whole) << "split at " << split;
    }
    // Small chunks cut one line several times, which a single split cannot do.
    for (std::size_t chunk : {1, 2, 3, 7, 64, 65}) {
      ASSERT_EQ(parseChunked(text, chunk), whole) << "chunks of " << chunk;
    }
  }
}

// The same tree written by gdu 5.37 (folder totals) and by Debian's 5.22 (no
// folder totals).
TEST(GduParser, LegacyAndModernFixturesGiveTheSameTree) {
  // Both fixtures are compared with a literal tree and with each other, so an error that hits both
  // formats alike still shows.
  const Outcome modern = parse(test::readFile(test::fixture("gdu/modern.json")));
  const Outcome legacy = parse(test::readFile(test::fixture("gdu/legacy.json")));
  EXPECT_EQ(modern.tree,
            "me/ 95092 18 m1\n"
            "  proj/ 45000 6 m2\n"
            "    target/ 44900 3\n"
            "      lib.rlib 40000 0\n"
            "  Library/ 41000 5\n"
            "    Caches/ 30000 3\n"
            "      blob \"1\" 20000 0\n"
            "      R\xC3\xA9sum\xC3\xA9.pdf 10000 0\n"
            "    prefs 11000 0\n");
  EXPECT_EQ(legacy.tree, modern.tree);
  EXPECT_EQ(legacy.unreadable, 1);
  EXPECT_EQ(modern.unreadable, 1);
  EXPECT_EQ(legacy.lines, modern.lines);
  EXPECT_EQ(modern.expectedItems, 18);
  // The export without folder totals has no item count on its root line, so there is nothing to
  // expect and the value stays 0.
  EXPECT_EQ(legacy.expectedItems, 0);
}

// Without totals a folder's size is known only once it closes, so it has to be kept until then and
// dropped afterwards if it is too small. An entry counts as one item, folders included, and its
// bytes go up to all folders around it whether or not it is listed.
TEST(GduParser, LegacyFoldersAreSummedAndDecidedOnClose) {
  // In the first case the root adds up 400 for f1, 1100 for keep, 400 for drop and 20000 for big,
  // which gives 21900; its 12 items are the 12 entry lines. The package.json sits in drop, which
  // is below 1000, so its marker disappears with that folder. In the hard link case both links add
  // 0 bytes, leaving two with the 1200 of own, but they still count among its 4 items.
  const Case cases[] = {
      {"sizes and items as gdu 5.37 counts them",
       R"([1,2,{"progname":"gdu","progver":"5.22.0"},
[{"name":"/r","mtime":1},
{"name":"f1","asize":1,"dsize":400,"mtime":1},
[{"name":"keep","mtime":1},
{"name":"a","dsize":600},
{"name":"b","dsize":500}],
[{"name":"drop","mtime":1},
{"name":"package.json","dsize":100},
[{"name":"inner","mtime":1},
{"name":"x","dsize":300}]],
[{"name":"empty","mtime":1}
],
{"name":"zero","mtime":1},
{"name":"big","dsize":20000}]]
)",
       "r/ 21900 12\n  big 20000 0\n  keep/ 1100 3\n"},
      {"a folder dropped below the limit still counts in its ancestors",
       R"([{"name":"/r"},
[{"name":"outer"},
[{"name":"small","mtime":1},
{"name":"s","dsize":999}],
{"name":"t","dsize":1}]]
)",
       "r/ 1000 5\n  outer/ 1000 4\n"},
      {"markers and large files in a folder that is dropped go with it",
       R"([{"name":"/r"},
[{"name":"p"},
{"name":"package.json","dsize":10}],
[{"name":"q"},
{"name":"Cargo.toml","dsize":10},
{"name":"lib.rs","dsize":2000}]]
)",
       "r/ 2020 6\n  q/ 2010 3 m2\n"},
      {"a later hard link (\"hlnkc\") adds no bytes, listed or not, but counts as an entry",
       R"([{"name":"/r","mtime":1},
[{"name":"one","mtime":1},
{"name":"big","asize":20000,"dsize":20480,"mtime":1}],
[{"name":"two","mtime":1},
{"name":"link","asize":20000,"dsize":20480,"mtime":1,"ino":7,"hlnkc":true},
{"name":"small","asize":9,"dsize":4096,"mtime":1,"ino":8,"hlnkc":true},
{"name":"own","dsize":1200}]]
)",
       "r/ 21680 7\n  one/ 20480 2\n    big 20480 0\n  two/ 1200 4\n"},
      {"an unreadable legacy folder counts and is dropped",
       R"([{"name":"/r","mtime":1},
[{"name":"locked","read_error":true,"mtime":1}
]]
)",
       "r/ 0 2\n", 1},
      {"a folder with totals inside one without",
       R"([{"name":"/r"},
[{"name":"modern","dsize":5000,"items":7}
],
{"name":"f","dsize":10}]
)",
       "r/ 5010 9\n  modern/ 5000 7\n"},
      {"a folder without totals inside a skipped folder is skipped too",
       R"([{"name":"/r","dsize":90000,"items":9},
[{"name":"small","dsize":500,"items":4},
[{"name":"legacy"},
{"name":"big","dsize":50000}]]]
)",
       "r/ 90000 9\n", 0, 9},
      {"a size key that is present but unreadable is a total of 0",
       R"([{"name":"/r"},
[{"name":"odd","dsize":-1,"items":3},
{"name":"big","dsize":50000}]]
)",
       "r/ 0 4\n"},
      {"a legacy root alone", "[{\"name\":\"/r\"}]\n", "r/ 0 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GduParser parser(kSmall, std::nullopt);
    parser.feed(c.input);
    // Checked before finish and again after it: summing the folders must not turn into an expected
    // count. Only the case whose root line carries items has a value other than 0.
    EXPECT_EQ(parser.expectedItems(), c.expectedItems);
    Outcome o = finish(parser);
    EXPECT_EQ(o.tree, c.tree);
    EXPECT_EQ(o.unreadable, c.unreadable);
    EXPECT_EQ(o.expectedItems, c.expectedItems);
  }
}

// A dropped provisional folder is detached without touching its ancestors and
// leaves no dangling parent link.
TEST(GduParser, DroppedLegacyFoldersAreFreed) {
  // The folder gone adds up to 5 bytes, below the limit of 1000, and is dropped on close. The root
  // keeps its 5 bytes and counts three items: itself, gone and a.
  GduParser parser(kSmall, std::nullopt);
  parser.feed("[{\"name\":\"/r\"},\n[{\"name\":\"gone\"},\n{\"name\":\"a\",\"dsize\":5}]]\n");
  auto root = parser.finish();
  ASSERT_TRUE(root);
  EXPECT_TRUE((*root)->children.empty());
  EXPECT_EQ((*root)->size, 5);
  EXPECT_EQ((*root)->items, 3);
}

#ifdef VELTO_HAVE_GEN
// Generated exports of realistic shape: both formats of one tree give the same
// scan, and the chunking never matters.
TEST(GduParser, GeneratedModernAndLegacyExportsGiveTheSameScan) {
  // Seed and line count are the same for both texts, so they describe one tree in two formats.
  for (std::uint64_t seed : {1, 2, 3}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    gen::ExportOptions options;
    options.seed = seed;
    options.lines = 30'000;
    const std::string modernText = gen::generateExport(options);
    options.modern = false;
    const std::string legacyText = gen::generateExport(options);
    // If the generator ignored the modern option, the comparisons below would hold without testing
    // the format without totals.
    ASSERT_NE(modernText, legacyText);
    for (const auto& limits : {kScanner, GduParser::Limits{20'000, 200'000, 2000}}) {
      // The two formats are also cut differently, 65536 bytes against 4093, so chunk borders fall
      // in different places.
      const Outcome modern = parseChunked(modernText, 64 * 1024, limits);
      const Outcome legacy = parseChunked(legacyText, 4093, limits);
      ASSERT_EQ(modern.tree.rfind("fail", 0), std::string::npos) << modern.tree;
      // A tree of a few lines would agree too easily; this asks for more than 20 listed nodes.
      EXPECT_GT(std::count(modern.tree.begin(), modern.tree.end(), '\n'), 20);
      EXPECT_EQ(legacy.tree, modern.tree);
      EXPECT_EQ(legacy.unreadable, modern.unreadable);
      EXPECT_EQ(legacy.lines, modern.lines);
      EXPECT_NEAR(static_cast<double>(modern.lines), 30'000.0, 2.0);
      EXPECT_EQ(legacy.expectedItems, 0);
      // The root's count is the number of entry lines.
      const auto rootItems =
          std::stoll(modern.tree.substr(modern.tree.find(' ', modern.tree.find(' ') + 1)));
      // In the dump the root's item count follows the second space, provided the root's name has
      // none. std::stoll skips that space and stops at the first character that is not a digit, so
      // a marker or the next line does no harm.
      EXPECT_EQ(modern.expectedItems, rootItems);
      EXPECT_EQ(parseChunked(modernText, 1021, limits), modern);
    }
  }
}

// Searches the dump for names that need decoding, since a generated tree has no literal to compare
// with.
TEST(GduParser, GeneratedExportListsEscapedAndNonAsciiNames) {
  gen::ExportOptions options;
  options.seed = 7;
  options.lines = 20'000;
  const Outcome o = parse(gen::generateExport(options), GduParser::Limits{0, 0, 2000});
  // With no limits every entry is a node: names with quotes, backslashes,
  // control characters and both normal forms come through decoded.
  EXPECT_NE(o.tree.find("say \"hi\""), std::string::npos);
  EXPECT_NE(o.tree.find("back\\slash"), std::string::npos);
  EXPECT_NE(o.tree.find("line\nbreak"), std::string::npos);
  EXPECT_NE(o.tree.find("a<b>&c"), std::string::npos);
  EXPECT_NE(o.tree.find("R\xC3\xA9sum\xC3\xA9"), std::string::npos);
  // Here the accent is a separate combining character, while the line above looks for the composed
  // letter. Both must be found, so the parser may not normalise names.
  EXPECT_NE(o.tree.find("Re\xCC\x81sume\xCC\x81"), std::string::npos);
  // No backslash followed by u is left, which would be an escape that was not decoded.
  EXPECT_EQ(o.tree.find("\\u"), std::string::npos);
}
#endif

// Debian's gdu (5.22) writes no folder totals; the mended parser must still
// list exactly what the limits allow, with sizes that add up.
// gdu writes each byte of a name that is not UTF-8 as the escape \ufffd and a
// real U+FFFD as its own bytes; both come out as U+FFFD, only the first
// marked. Names that are not one path component are not listed at all.
TEST(GduParser, NamesAreMarkedWhenRepairedAndRefusedWhenNoComponent) {
  // All these folders have the same size of 5000, so the stable sort keeps them in input order and
  // the result can be compared as a list.
  auto folderLine = [](const std::string& quotedName) {
    return "[{\"name\":" + quotedName +
           ",\"dsize\":5000,\"items\":1},\n{\"name\":\"f\",\"dsize\":1}],\n";
  };
  const std::string names[] = {
      R"("a\ufffd")",  "\"a\xEF\xBF\xBD\"", "\"b\xFF\"", R"("c\uFFFD\"")",
      R"("d\\ufffd")", R"("..")",           R"(".")",    R"("")",
      R"("e\/f")",     R"("g\u0000h")",     R"("...")",  "\"\xEF\xBF\xBD\"",
  };
  std::string input = kHeader + "[{\"name\":\"/r\",\"dsize\":90000,\"items\":30},\n";
  for (const std::string& name : names) input += folderLine(name);
  input += "{\"name\":\"last\",\"dsize\":1}]]\n";
  GduParser parser(kSmall, std::nullopt);
  parser.feed(input);
  auto root = parser.finish();
  ASSERT_TRUE(root) << root.error().describe();
  std::vector<std::pair<std::string, bool>> listed;
  for (const auto& child : (*root)->children) listed.emplace_back(child->name, child->nameRepaired);
  const std::vector<std::pair<std::string, bool>> expected = {
      {"a\xEF\xBF\xBD", true},   {"a\xEF\xBF\xBD", false}, {"b\xEF\xBF\xBD", true},
      {"c\xEF\xBF\xBD\"", true}, {"d\\ufffd", false},      {"...", false},
      {"\xEF\xBF\xBD", false},
  };
  // Seven of the twelve folders remain. The first two have equal names and differ only in
  // nameRepaired.
  EXPECT_EQ(listed, expected);
}

// The same with the gdu installed: a folder named with an invalid byte beside
// one named with a real U+FFFD.
TEST(GduParser, RealGduMarksNamesThatAreNotUtf8) {
  // The test is skipped, not failed, on a machine without this program.
  const char* gdu = "/usr/bin/gdu";
  struct stat info {};
  if (::stat(gdu, &info) != 0) GTEST_SKIP() << "gdu is not installed";
  test::TempDir dir;
  namespace fs = std::filesystem;
  const fs::path root = dir.path() / "scan";
  // Each folder gets 2,000,000 bytes, enough to be listed with kScanner, while the file inside
  // stays below the 10 MB needed for a node. The first name ends in a byte that is not UTF-8, so
  // the file system has to accept such names.
  for (const char* name : {"a\xFF", "a\xEF\xBF\xBD"}) {
    fs::create_directories(root / name);
    std::ofstream out(root / name / "data.bin", std::ios::binary);
    for (int i = 0; i < 2000; ++i) out << std::string(1000, static_cast<char>('a' + i % 26));
  }
  const std::string command =
      std::string(gdu) + " -n -p -x -o - '" + root.string() + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  GduParser parser(kScanner, std::nullopt);
  char buffer[4096];
  // Reads of up to 4096 bytes end at arbitrary points, so lines reach the parser in pieces.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    parser.feed(std::string_view(buffer, n));
  // The pipe has been read to its end before it is closed. The exit status must be 0, or a broken
  // run could pass for a short export.
  ASSERT_EQ(::pclose(pipe), 0);
  auto result = parser.finish();
  ASSERT_TRUE(result);
  std::vector<bool> repaired;
  for (const auto& child : (*result)->children) {
    EXPECT_EQ(child->name, "a\xEF\xBF\xBD");
    repaired.push_back(child->nameRepaired);
  }
  // Both folders come out with the same name and similar sizes, so their order depends on gdu's
  // output. Sorting puts false before true and leaves just the question whether exactly one was
  // marked.
  std::sort(repaired.begin(), repaired.end());
  EXPECT_EQ(repaired, (std::vector<bool>{false, true}));
}

// Builds a small tree on disk, runs gdu on it and works out the expected dump from the file
// system's own block counts, so the test does not depend on how much space a file takes there.
TEST(GduParser, RealGduRun) {
  const char* gdu = "/usr/bin/gdu";
  struct stat info {};
  if (::stat(gdu, &info) != 0) GTEST_SKIP() << "gdu is not installed";
  test::TempDir dir;
  namespace fs = std::filesystem;
  // Real bytes (not holes): gdu reports the blocks a file takes on disk.
  auto writeBytes = [](const fs::path& path, std::size_t size) {
    // Creates the parent folders first, so a call with a nested path needs no preparation.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::string block(64 * 1024, '\0');
    std::uint32_t x = static_cast<std::uint32_t>(size);
    // A simple generator seeded with the file size, so runs are repeatable. The unsigned
    // multiplication wraps by definition, and the top byte is taken because the low bits of such a
    // generator repeat quickly.
    for (auto& c : block) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
    // Writes whole blocks of 64 KiB and a shorter one at the end, so the file has exactly the
    // requested size.
    for (std::size_t left = size; left > 0;) {
      const std::size_t n = std::min(left, block.size());
      out.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
  };
  const fs::path root = dir.path() / "scan";
  // The sizes keep clear of the limits: big.bin is above 10 MB and under.bin below it, kept and
  // inner are above 1 MB, and dropped is well below. more.bin at 1.2 MB makes its folder large
  // enough without being listed itself.
  writeBytes(root / "big.bin", 11'000'000);
  writeBytes(root / "under.bin", 9'000'000);
  writeBytes(root / "package.json", 20);
  writeBytes(root / "kept" / "data.bin", 1'500'000);
  writeBytes(root / "kept" / "inner" / "more.bin", 1'200'000);
  writeBytes(root / "kept" / "inner" / "Cargo.toml", 30);
  writeBytes(root / "dropped" / "small.bin", 200'000);
  writeBytes(root / "dropped" / "Podfile", 10);
  fs::create_directories(root / "empty");

  const std::string command =
      std::string(gdu) + " -n -p -x -o - '" + root.string() + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  GduParser parser(kScanner, std::nullopt);
  std::string exportText;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    parser.feed(std::string_view(buffer, n));
    // Keeps the raw export so that a failed check can print what gdu wrote.
    exportText.append(buffer, n);
  }
  ASSERT_EQ(::pclose(pipe), 0);
  auto result = parser.finish();
  ASSERT_TRUE(result) << exportText;
  const Node& scan = **result;

  // st_blocks counts units of 512 bytes, whatever the block size of the file system. The struct
  // starts zeroed, so a failed stat gives 0 and the comparison below fails.
  auto disk = [](const fs::path& path) {
    struct stat s {};
    ::stat(path.c_str(), &s);
    return static_cast<std::int64_t>(s.st_blocks) * 512;
  };
  const std::int64_t inner =
      disk(root / "kept/inner/more.bin") + disk(root / "kept/inner/Cargo.toml");
  const std::int64_t kept = inner + disk(root / "kept/data.bin");
  const std::int64_t dropped = disk(root / "dropped/small.bin") + disk(root / "dropped/Podfile");
  // Files that are not listed still count in the root, and the folders add no bytes of their own.
  const std::int64_t total = kept + dropped + disk(root / "big.bin") + disk(root / "under.bin") +
                             disk(root / "package.json");
  // The 13 items are the root, four folders below it and eight files. kept counts 5: itself,
  // data.bin, inner and the two files in inner. The Podfile leaves no marker because its folder is
  // dropped, and the empty folder shows only in the item count.
  const std::string expected = "scan/ " + std::to_string(total) + " 13 m1\n" + "  big.bin " +
                               std::to_string(disk(root / "big.bin")) + " 0\n" + "  kept/ " +
                               std::to_string(kept) + " 5\n" + "    inner/ " +
                               std::to_string(inner) + " 3 m2\n";
  EXPECT_EQ(test::dumpTree(scan), expected) << exportText;
  // Without a given rootPath the path comes from the export, where gdu writes the full path it was
  // started with.
  EXPECT_EQ(*scan.rootPath, root.string());
  EXPECT_EQ(parser.unreadable(), 0);
}

}  // namespace
}  // namespace velto
