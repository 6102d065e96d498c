/*
 * Pins down the text format of a scan file and how it goes to and from disk. Trees built in memory
 * pass through encode, and the text is compared with a golden string or decoded again and compared
 * as a tree dump. Hand-written texts go straight to decode, to fix what it accepts, repairs or
 * refuses. The last tests run save and load on real files in a temporary folder or under the test
 * HOME. They cover replacing a file, clearing leftovers, the size limit and which failure is
 * reported.
 */
#include "store/scan_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"
#include "tree_dump.h"
#ifdef VELTO_HAVE_GEN
#include "gen.h"
#endif

namespace velto {
namespace {

namespace fs = std::filesystem;

// The tests build inputs as magic, header and node lines, so both constants carry their own LF.
const std::string kMagic = "velto-scan 1\n";
// There is no "nodes" count here, so a test can append any number of node lines, or leave off the
// last LF, without the count check deciding the result.
const std::string kHeader = R"({"date":1,"duration":2,"rootPath":"/r","unreadable":0})"
                            "\n";

// A scan of `root` with "/" above "Users", as the golden text expects.
std::shared_ptr<Scan> usersScan() {
  // The root takes a full path as its last argument, while its child takes none.
  auto root = Node::make("/", true, 5000, 10, std::string("/"));
  auto users = Node::make("Users", true, 4000, 5);
  users->markers = Markers::packageJSON();
  root->add(users);
  return std::make_shared<Scan>(root, 1767225600.25, 12.5, 2, 7, 8);
}

// Uses EXPECT because gtest's ASSERT macros return without a value and do not compile in a
// function that returns a string. A failed encode gives an empty string, so the caller's
// comparison fails instead of reading a missing value.
std::string encoded(const Scan& scan) {
  auto bytes = ScanStore::encode(scan);
  EXPECT_TRUE(bytes);
  return bytes ? *bytes : std::string();
}

TEST(ScanStore, EncodesTheDocumentedFormat) {
  // Node fields are depth, kind, size, items, markers and name, parted by TABs, and the header
  // keys come in alphabetical order. The last two arguments of usersScan's Scan, 7 and 8, do not
  // appear in the text, and neither does a root device or inode, which were not set.
  EXPECT_EQ(encoded(*usersScan()),
            "velto-scan 1\n"
            R"({"date":1767225600.25,"duration":12.5,"nodes":2,"rootPath":"/","unreadable":2})"
            "\n0\td\t5000\t10\t0\t/\n1\td\t4000\t5\t1\tUsers\n");
}

TEST(ScanStore, DecodesAFixture) {
  auto scan = ScanStore::decode(test::readFile(test::fixture("scans/small.txt")));
  ASSERT_TRUE(scan);
  const Scan& s = **scan;
  // The dump prints names raw, so the entry "back\slash", LF, "and", TAB, "tab" is one node spread
  // over two lines. The order is that of the file, and the "m" column appears only for nodes with
  // markers.
  EXPECT_EQ(test::dumpTree(*s.root),
            "me/ 95092 18 m1\n"
            "  proj/ 45000 6 m2\n"
            "    target/ 44900 3\n"
            "      lib.rlib 40000 0\n"
            "  Library/ 41000 5\n"
            "    Caches/ 30000 3\n"
            "      blob \"1\" 20000 0\n"
            "      R\xC3\xA9sum\xC3\xA9.pdf 10000 0\n"
            "      back\\slash\nand\ttab 9000 0\n"
            "    prefs 11000 0\n");
  EXPECT_EQ(s.root->path(), "/Users/me");
  EXPECT_EQ(s.date, 1767225600.5);
  EXPECT_EQ(s.duration, 12.25);
  EXPECT_EQ(s.unreadable, 3);
  // The volume figures are not part of the format, so decode leaves them at zero; loadScanFixture
  // sets them afterwards for tests that need them.
  EXPECT_EQ(s.volumeTotal, 0);
  EXPECT_EQ(s.volumeFree, 0);
}

TEST(ScanStore, RoundTripKeepsEveryNode) {
  auto root = Node::make("me", true, 900, 40, std::string("/Users/me"));
  // Each name strains the escaping in its own way. "two chars \n" holds a real backslash and the
  // letter n, and must not come back as a line feed; a lone backslash and a lone LF must survive
  // as whole names.
  const char* names[] = {"back\\slash",  "line\nfeed",    "tab\there", "two chars \\n",
                         "cr\rname",     "trailing\\",    "\\",        "\n",
                         "\xEF\xBF\xBD", "e\xCC\x81 NFD", " spaced "};
  std::int64_t size = 100;
  for (const char* name : names) {
    // Sizes run 100, 150, 200 and so on, so size % 200 == 0 makes folders of children 2, 6 and 10
    // and files of the others. The markers are set from the size too, so a swapped or lost field
    // shows up in the dump.
    auto child = Node::make(name, size % 200 == 0, size, size / 100);
    child->markers = Markers{static_cast<std::uint16_t>(size)};
    root->add(child);
    size += 50;
  }
  // Child 0 has size 100 and is therefore a file, so this also covers a node below a file, here
  // with a negative size.
  root->children[0]->add(Node::make("grandchild", false, -5, 0));
  // A repaired name keeps its mark (a folder and a file); a literal U+FFFD
  // beside it does not get one.
  root->children[1]->nameRepaired = true;
  root->children[2]->nameRepaired = true;
  root->markers = Markers{65535};
  Scan scan(root, -1.5e9, 0.125, 9, 100, 50);
  scan.rootDevice = 2049;
  scan.rootInode = 18446744073709551615u;  // the whole range of an inode number
  auto back = ScanStore::decode(encoded(scan));
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)->rootDevice, 2049u);
  EXPECT_EQ((*back)->rootInode, 18446744073709551615u);
  EXPECT_EQ(test::dumpTree(*(*back)->root), test::dumpTree(*root));
  EXPECT_EQ((*back)->root->path(), "/Users/me");
  EXPECT_EQ((*back)->date, -1.5e9);
  EXPECT_EQ((*back)->duration, 0.125);
  EXPECT_EQ((*back)->unreadable, 9);
  // The scan was built with 100 and 50 here; both are dropped on the way through the text.
  EXPECT_EQ((*back)->volumeTotal, 0);
  EXPECT_EQ((*back)->volumeFree, 0);
  EXPECT_FALSE((*back)->root->children[1]->isDirectory);
  EXPECT_TRUE((*back)->root->children[2]->isDirectory);
  // Child 8 is the literal U+FFFD. Its name looks just like a repaired one, so the mark has to
  // travel separately from the name.
  for (std::size_t i = 0; i < root->children.size(); ++i)
    EXPECT_EQ((*back)->root->children[i]->nameRepaired, i == 1 || i == 2) << i;
}

// Names that are not one path component would let a path built from them
// walk elsewhere ("..") or name two entries as one ("a/b").
TEST(ScanStore, RefusesNamesThatAreNotEntryNames) {
  // The length 3 is needed for the last name: without it the string would end at the NUL and the
  // case would test plain "a".
  for (std::string name : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                           std::string("a\0b", 3)}) {
    SCOPED_TRACE(name);
    auto scan =
        ScanStore::decode(kMagic + kHeader + "0\td\t1\t1\t0\tr\n1\td\t1\t1\t0\t" + name + "\n");
    ASSERT_FALSE(scan);
    EXPECT_EQ(scan.error(), ScanStore::Failure::notAScan);
  }
  // The root's own name is the last component of its path: "/" for "/".
  EXPECT_TRUE(ScanStore::decode(kMagic + kHeader + "0\td\t1\t1\t0\t/\n1\td\t1\t1\t0\t...\n"));
  // Invalid UTF-8 in a name is repaired and marked.
  auto scan = ScanStore::decode(kMagic + kHeader + "0\td\t1\t1\t0\tr\n1\td\t1\t1\t0\ta\xFF\n");
  // The single byte FF becomes the three bytes of U+FFFD, so the two-byte name "a\xFF" decodes to
  // four bytes.
  ASSERT_TRUE(scan);
  EXPECT_EQ((*scan)->root->children[0]->name, "a\xEF\xBF\xBD");
  EXPECT_TRUE((*scan)->root->children[0]->nameRepaired);
}

// The header's node count and the final LF: a file cut anywhere is refused,
// not read as a smaller scan. Files from before the count still load.
TEST(ScanStore, RefusesAFileCutShort) {
  // With the two nodes added below, the tree is "/", Users, me and Library, which gives the
  // "nodes":4 that the count cases replace.
  auto scan = usersScan();
  scan->root->children[0]->add(Node::make("me", true, 3000, 2));
  scan->root->children[0]->children[0]->add(Node::make("Library", true, 2000, 1));
  const std::string whole = encoded(*scan);
  ASSERT_TRUE(ScanStore::decode(whole));
  // The longest cut drops only the final LF. Slightly shorter ones leave "Librar" or "Libra" as
  // the last name: there are still four node lines, so the count alone would accept them and the
  // LF check has to refuse them.
  for (std::size_t length = 0; length < whole.size(); ++length) {
    SCOPED_TRACE(length);
    auto cut = ScanStore::decode(whole.substr(0, length));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), ScanStore::Failure::notAScan);
  }
  // A count that does not match, or is not a positive whole number.
  for (std::string count : {"3", "5", "0", "-1", "4.5", "\"4\"", "null"}) {
    SCOPED_TRACE(count);
    std::string text = whole;
    // 9 is the length of the text "nodes":4 with its quotes, so only the number is swapped and the
    // rest of the file stays valid.
    text.replace(text.find("\"nodes\":4"), 9, "\"nodes\":" + count);
    EXPECT_FALSE(ScanStore::decode(text));
  }
  // Blank lines still do not count, and a file without a count is read as
  // before, cut or not.
  std::string blank = whole;
  // The first "1\td" is the start of the Users line, so the blank lines land between two nodes
  // while the count stays 4.
  blank.insert(blank.find("1\td"), "\n\n");
  EXPECT_TRUE(ScanStore::decode(blank));
  EXPECT_TRUE(ScanStore::decode(kMagic + kHeader + "0\td\t1\t1\t0\tr\n1\td\t1\t1\t0\tc"));
}

#ifdef VELTO_HAVE_GEN
TEST(ScanStore, RoundTripOfAGeneratedScan) {
  auto scan = gen::generateScan(5000, 3, "/Users/alex");
  const std::string bytes = encoded(*scan);
  auto back = ScanStore::decode(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(test::dumpTree(*(*back)->root), test::dumpTree(*scan->root));
  // Encoding the decoded scan again must give the same bytes, which also compares the header, not
  // just the tree that dumpTree prints.
  EXPECT_EQ(encoded(**back), bytes);
}
#endif

TEST(ScanStore, DecodeIsLenientWhereTheFormatAllows) {
  struct Lenient {
    const char* what;
    std::string text;
    std::string tree;
    std::string rootPath;
  };
  const Lenient cases[] = {
      {"blank lines anywhere and no final LF",
       "\n\nvelto-scan 1\n\n" + kHeader + "\n0\td\t5\t1\t0\tr\n\n\n1\tf\t3\t0\t0\tf",
       "r/ 5 1\n  f 3 0\n", "/r"},
      {"an escaped slash and other number forms in the header",
       kMagic +
           R"({"rootPath":"\/Users\/me","date":1.7e9,"duration":-0.0,"unreadable":3.0,"x":[]})" +
           "\n0\td\t+5\t-1\t+0\tme\n",
       "me/ 5 -1\n", "/Users/me"},
      {"any kind other than d and D is a file; the name keeps its TABs",
       kMagic + kHeader + "0\td\t1\t1\t0\tr\n1\tx\t2\t0\t0\ta\tb\tc\n1\tfd\t3\t0\t0\t \n",
       "r/ 1 1\n  a\tb\tc 2 0\n    3 0\n", "/r"},
      {"unescaping: marked characters stand for themselves, a last backslash goes",
       kMagic + kHeader + "0\td\t1\t1\t0\ta\\tb\\\\n\\n\\\n",
       "a"
       "tb\\n\n/ 1 1\n",
       "/r"},
      {"children may sit below a file, and the order is kept",
       kMagic + kHeader + "0\tf\t1\t1\t0\tr\n1\tf\t2\t0\t0\tsmall\n1\tf\t9\t0\t0\tbig\n",
       "r 1 1\n  small 2 0\n  big 9 0\n", "/r"},
      {"invalid UTF-8 is repaired before unescaping",
       kMagic + kHeader + "0\td\t1\t1\t0\ta\xC3\\\xA9\n", "a\xEF\xBF\xBD\xEF\xBF\xBD/ 1 1\n", "/r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto scan = ScanStore::decode(c.text);
    ASSERT_TRUE(scan);
    EXPECT_EQ(test::dumpTree(*(*scan)->root), c.tree);
    // The root's path comes from the header's rootPath, not from the name on the depth 0 line.
    EXPECT_EQ((*scan)->root->path(), c.rootPath);
  }
}

TEST(ScanStore, HeaderValuesThatAreMissingOrOddReadAsZero) {
  struct HeaderCase {
    std::string header;
    double date;
    double duration;
    std::int64_t unreadable;
    std::uint64_t rootInode = 0;  // an identity only when both halves are numbers
  };
  // A bad value costs only its own field, not the whole scan: 2.5, "4" and a number past int64
  // read as 0, while -7 fits and is kept. The inode 77 survives only beside a device that is a
  // non-negative number, since an inode number means something only within one device.
  const HeaderCase cases[] = {
      {R"({"rootPath":"/"})", 0, 0, 0},
      {R"({"rootPath":"/","date":"today","duration":null,"unreadable":2.5})", 0, 0, 0},
      {R"({"rootPath":"/","date":12.5,"duration":3,"unreadable":"4"})", 12.5, 3, 0},
      {R"({"rootPath":"/","unreadable":18446744073709551615})", 0, 0, 0},
      {R"({"rootPath":"/","unreadable":-7})", 0, 0, -7},
      {R"({"rootPath":"/","rootDevice":3,"rootInode":77})", 0, 0, 0, 77},
      {R"({"rootPath":"/","rootInode":77})", 0, 0, 0, 0},
      {R"({"rootPath":"/","rootDevice":-3,"rootInode":77})", 0, 0, 0, 0},
      {R"({"rootPath":"/","rootDevice":3,"rootInode":"77"})", 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    auto scan = ScanStore::decode(kMagic + c.header + "\n0\td\t1\t1\t0\t/\n");
    ASSERT_TRUE(scan);
    EXPECT_EQ((*scan)->date, c.date);
    EXPECT_EQ((*scan)->duration, c.duration);
    EXPECT_EQ((*scan)->unreadable, c.unreadable);
    EXPECT_EQ((*scan)->rootInode, c.rootInode);
  }
}

TEST(ScanStore, RejectsWhatIsNotAScan) {
  const std::string node = "0\td\t1\t1\t0\tr\n";
  // Apart from the empty inputs, each text departs from a loadable file in one respect, so a
  // failure points at one rule. After a line at depth 0 the next may be at depth 1 but not 2, and
  // a second depth 0 would be another root. The last case shows that a good start is not returned
  // as a partial tree.
  const std::pair<const char*, std::string> cases[] = {
      {"nothing", ""},
      {"only blank lines", "\n\n\n"},
      {"another version", "velto-scan 2\n" + kHeader + node},
      {"a byte order mark", "\xEF\xBB\xBF" + kMagic + kHeader + node},
      {"a CR after the magic", "velto-scan 1\r\n" + kHeader + node},
      {"no header", kMagic},
      {"a header that is not JSON", kMagic + "{date:1}\n" + node},
      {"a header that is not an object", kMagic + "[\"/r\"]\n" + node},
      {"no rootPath", kMagic + "{\"date\":1}\n" + node},
      {"a rootPath that is not text", kMagic + "{\"rootPath\":7}\n" + node},
      {"no node lines", kMagic + kHeader},
      {"five fields", kMagic + kHeader + "0\td\t1\t1\t0\n"},
      {"a depth of x", kMagic + kHeader + "x\td\t1\t1\t0\tr\n"},
      {"a negative depth", kMagic + kHeader + "-1\td\t1\t1\t0\tr\n"},
      {"a first line below depth 0", kMagic + kHeader + "1\td\t1\t1\t0\tr\n"},
      {"a depth one more than allowed", kMagic + kHeader + node + "2\td\t1\t1\t0\tc\n"},
      {"a second root", kMagic + kHeader + node + "0\td\t1\t1\t0\tr\n"},
      {"an empty size", kMagic + kHeader + "0\td\t\t1\t0\tr\n"},
      {"a size with a space", kMagic + kHeader + "0\td\t 1\t1\t0\tr\n"},
      {"a size with a unit", kMagic + kHeader + "0\td\t1k\t1\t0\tr\n"},
      {"a lone sign", kMagic + kHeader + "0\td\t-\t1\t0\tr\n"},
      {"a size past int64", kMagic + kHeader + "0\td\t9223372036854775808\t1\t0\tr\n"},
      {"items past int64", kMagic + kHeader + "0\td\t1\t-9223372036854775809\t0\tr\n"},
      {"two children of one name",
       kMagic + kHeader + "0\td\t1\t1\t0\tr\n1\td\t1\t1\t0\ta\n1\td\t1\t1\t0\ta\n"},
      {"markers past 32 bits", kMagic + kHeader + "0\td\t1\t1\t4294967296\tr\n"},
      {"negative markers", kMagic + kHeader + "0\td\t1\t1\t-1\tr\n"},
      {"a good tree, then a bad line", kMagic + kHeader + node + "1\td\t1\t1\t0\n"},
  };
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    auto scan = ScanStore::decode(text);
    ASSERT_FALSE(scan);
    EXPECT_EQ(scan.error(), ScanStore::Failure::notAScan);
  }
  // The extremes that do fit.
  auto scan = ScanStore::decode(kMagic + kHeader +
                                "0\td\t9223372036854775807\t-9223372036854775808\t65535\tr\n");
  // These are the ends of the int64 range, one step inside the size and items refused above.
  ASSERT_TRUE(scan);
  EXPECT_EQ((*scan)->root->size, INT64_MAX);
  EXPECT_EQ((*scan)->root->items, INT64_MIN);
  EXPECT_EQ((*scan)->root->markers.rawValue, 65535);
}

// Deeper than any parsed tree can be: refused so that no reader of the tree
// runs out of stack.
TEST(ScanStore, RefusesAbsurdDepth) {
  std::string text = kMagic + kHeader;
  // Each line is one level below the line before it and has no siblings, so the lines break no
  // other rule and only the depth can cause the refusal.
  for (int depth = 0; depth <= 5000; ++depth) {
    text += std::to_string(depth) + "\td\t1\t1\t0\tn\n";
  }
  auto scan = ScanStore::decode(text);
  ASSERT_FALSE(scan);
  EXPECT_EQ(scan.error(), ScanStore::Failure::notAScan);
}

// The limit is the encoded size: exactly 100,000,000 bytes is fine, one more
// is not. Few nodes with huge names keep this cheap.
TEST(ScanStore, EncodeRefusesMoreThanMaxBytes) {
  // An x needs no escaping and the node count stays at 2, so each extra byte of name adds exactly
  // one byte to the encoded text.
  auto make = [](std::size_t nameBytes) {
    auto root = Node::make("r", true, 1, 1, std::string("/r"));
    root->add(Node::make(std::string(nameBytes, 'x'), false, 1, 0));
    return Scan(root, 1, 2, 0);
  };
  // An encode with an empty name measures everything but the name; the remainder up to maxBytes is
  // the name length that hits the limit exactly.
  const std::size_t fill = static_cast<std::size_t>(ScanStore::maxBytes) - encoded(make(0)).size();
  auto exact = ScanStore::encode(make(fill));
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), static_cast<std::size_t>(ScanStore::maxBytes));
  auto over = ScanStore::encode(make(fill + 1));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), ScanStore::Failure::tooLarge);
}

TEST(ScanStore, DecodeRefusesMoreThanMaxBytes) {
  // The root's name is the filler here, and it can run to the end of the text because a header
  // without a count does not require a final LF.
  const std::string head = kMagic + kHeader + "0\td\t1\t1\t0\t";
  std::string text =
      head + std::string(static_cast<std::size_t>(ScanStore::maxBytes) - head.size(), 'n');
  auto exact = ScanStore::decode(text);
  ASSERT_TRUE(exact);
  // Comparing the length proves that the long name was read whole and not cut.
  EXPECT_EQ((*exact)->root->name.size(), text.size() - head.size());
  text += 'n';
  auto over = ScanStore::decode(text);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), ScanStore::Failure::tooLarge);
}

TEST(ScanStore, SaveReplacesTheFileAndLoadReadsItBack) {
  const std::string path = ScanStore::defaultPath();
  EXPECT_EQ(path, test::testHome() + "/.local/share/Velto/last-scan.txt");
  // Clears what an earlier test or run may have left; remove just returns false when there is no
  // file.
  fs::remove(path);

  auto first = usersScan();
  ASSERT_TRUE(ScanStore::save(*first, path));
  EXPECT_EQ(test::readFile(path), encoded(*first));
  auto root = Node::make("other", true, 1, 1, std::string("/other"));
  Scan second(root, 5, 6, 0);
  ASSERT_TRUE(ScanStore::save(second, path));
  // The second scan's text is shorter than the first's, so any bytes left from the old file would
  // show in this comparison.
  EXPECT_EQ(test::readFile(path), encoded(second));
  // No temporary file is left beside it: it was renamed over the target.
  for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) {
    // The dot at the end of the prefix keeps last-scan.txt itself from matching.
    EXPECT_FALSE(entry.path().filename().string().starts_with("last-scan.txt.")) << entry.path();
  }

  auto loaded = ScanStore::load(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(test::dumpTree(*(*loaded)->root), "other/ 1 1\n");
  EXPECT_EQ((*loaded)->root->path(), "/other");
  fs::remove(path);
}

TEST(ScanStore, SaveReportsFailures) {
  test::TempDir dir;
  test::writeFile(dir.path() / "file", "x");
  // A regular file stands where the folder should be, so the write fails whatever rights the test
  // runs with, even as root.
  auto result = ScanStore::save(*usersScan(), (dir.path() / "file" / "scan.txt").string());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().failure, ScanStore::Failure::writeFailed);
  EXPECT_NE(result.error().detail.find("file"), std::string::npos) << result.error().detail;

  // Too large: nothing is written, not even the folder.
  auto root = Node::make("r", true, 1, 1, std::string("/r"));
  // The name alone has maxBytes bytes, so the header and the other fields push the text over the
  // limit.
  root->add(
      Node::make(std::string(static_cast<std::size_t>(ScanStore::maxBytes), 'x'), false, 1, 0));
  const fs::path target = dir.path() / "new" / "scan.txt";
  auto large = ScanStore::save(Scan(root, 1, 2, 0), target.string());
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error(), (ScanStore::Error{ScanStore::Failure::tooLarge, ""}));
  // The missing folder shows that the size is checked before anything on disk is touched.
  EXPECT_FALSE(fs::exists(target.parent_path()));
}

// A save killed between creating its temporary file and renaming it leaves
// the file behind; the next save removes it, but not the file of a save
// still running (it holds a lock on it) nor other files.
TEST(ScanStore, SaveRemovesTheTemporaryFilesOfKilledSaves) {
  test::TempDir dir;
  const fs::path target = dir.path() / "last-scan.txt";
  // The leftovers that must go have the target's name, a dot and six letters or digits. "running"
  // has seven, and other.txt.a1B2c3 belongs to another target, so both stay although nobody holds
  // a lock on them.
  test::writeFile(dir.path() / "last-scan.txt.a1B2c3", "half a scan");
  test::writeFile(dir.path() / "last-scan.txt.Zz9yY8", "another");
  test::writeFile(dir.path() / "last-scan.txt.running", "not ours");
  test::writeFile(dir.path() / "other.txt.a1B2c3", "not ours either");
  const fs::path live = dir.path() / "last-scan.txt.L1v3xx";
  test::writeFile(live, "being written");
  const int held = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // An flock lock belongs to the open file, not to the process, so it also conflicts with a
  // descriptor that save opens in this same process. An fcntl record lock would not, and the test
  // could not play the part of another running save.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  // The lock has to be held until save returns, because closing the descriptor releases it and the
  // file would then look like a leftover.
  ASSERT_TRUE(ScanStore::save(*usersScan(), target.string()));
  ::close(held);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    left.push_back(entry.path().filename().string());
  // The directory iterator gives entries in no fixed order. Sorting is by byte value, which puts
  // "L1v3xx" before "running".
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"last-scan.txt", "last-scan.txt.L1v3xx",
                                            "last-scan.txt.running", "other.txt.a1B2c3"}));
}

TEST(ScanStore, LoadTellsNoFileFromADamagedOne) {
  test::TempDir dir;
  // Gives an empty optional when the load succeeds by surprise, so the comparison at the call
  // fails too instead of reading an error that is not there.
  auto failure = [](const fs::path& path) {
    auto loaded = ScanStore::load(path.string());
    EXPECT_FALSE(loaded);
    return loaded ? std::optional<ScanStore::Failure>() : loaded.error().failure;
  };
  EXPECT_EQ(failure(dir.path() / "missing.txt"), ScanStore::Failure::noFile);
  // A folder does exist at this path but cannot be read as a file, so it must not be reported as
  // noFile.
  EXPECT_EQ(failure(dir.path()), ScanStore::Failure::readFailed);
  test::writeFile(dir.path() / "bad.txt", "velto-scan 1\n{}\n");
  EXPECT_EQ(failure(dir.path() / "bad.txt"), ScanStore::Failure::notAScan);
  const std::string saved = encoded(*usersScan());
  // Taking three bytes off turns the last name "Users" and its LF into "Use". Both node lines are
  // still there and the count of 2 matches, so only the absent LF gives the damage away.
  test::writeFile(dir.path() / "cut.txt", saved.substr(0, saved.size() - 3));
  EXPECT_EQ(failure(dir.path() / "cut.txt"), ScanStore::Failure::notAScan);

  // A sparse file far larger than memory: refused by its size, never read.
  const fs::path huge = dir.path() / "huge.txt";
  test::writeFile(huge, kMagic + kHeader + "0\td\t1\t1\t0\tr\n");
  // 64 << 30 bytes is 64 GiB. Growing the file this way adds a hole instead of written data, so it
  // takes almost no disk space on file systems with sparse files.
  fs::resize_file(huge, std::uintmax_t{64} << 30);
  EXPECT_EQ(failure(huge), ScanStore::Failure::tooLarge);
  // Shrinks the same file to one byte over the limit, the smallest size that must be refused.
  fs::resize_file(huge, static_cast<std::uintmax_t>(ScanStore::maxBytes) + 1);
  EXPECT_EQ(failure(huge), ScanStore::Failure::tooLarge);

  const fs::path good = dir.path() / "good.txt";
  // This is the text huge.txt began with, so its refusals above came from the size and not the
  // content.
  test::writeFile(good, kMagic + kHeader + "0\td\t1\t1\t0\tr\n");
  auto loaded = ScanStore::load(good.string());
  ASSERT_TRUE(loaded);
  EXPECT_NE(*loaded, nullptr);
}

}  // namespace
}  // namespace velto
