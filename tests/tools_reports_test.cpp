// The read-only reports, compared whole against the texts they must give for
// two fixture scans: one of the whole disk ("/", with the home folder inside)
// and one of the home folder itself. Expected texts name the test's home
// folder as @HOME@ and the top folder above it (under "/") as @TOP@.
#include "tools/tools_reports.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fake_host.h"
#include "mcp/mcp_server.h"
#include "platform/folders.h"
#include "platform/queues.h"
#include "scan/disk_scanner.h"
#include "scan_fixtures.h"
#include "test_support.h"

namespace velto {
namespace {

using test::FakeHost;

// "/" followed by the first component of the home folder's path.
std::string topOfHome() {
  // Cuts at the second slash: "/tmp/run/home" gives "/tmp". With no second slash find returns
  // npos, substr keeps the whole string, and the home folder is its own top folder.
  const std::string home = test::testHome();
  return home.substr(0, home.find('/', 1));
}

// Fills both arguments and expected texts, so a case can name the home folder without knowing
// where the test run put it. A text without placeholders comes back unchanged, so filling one
// twice does no harm.
std::string filled(std::string text) {
  for (auto [from, to] :
       {std::pair<std::string, std::string>{"@HOME@", test::testHome()}, {"@TOP@", topOfHome()}}) {
    // The search resumes after the inserted path, not at its start, so a home path that happened
    // to contain the placeholder could not make the loop run forever.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  }
  return text;
}

// One tool call and the whole reply it must give. The fields are bare pointers and own nothing. A
// text joined at run time can be passed with c_str() from a temporary only inside the check({...})
// call itself, where the temporary lives until check returns; anything kept longer needs a named
// string, as in HomeScanListFolder.
struct Case {
  const char* tool;
  const char* arguments;  // JSON object
  // Compared in full, so tabs, blank lines and the absence of a final newline count. A reply that
  // must be a refusal starts with "PROBLEM: ", the prefix that run adds.
  const char* expected;   // with @HOME@ and @TOP@
};

// Holds a fake host and a server that share one object. A test first installs a scan with use,
// then passes its cases to check, which goes through run to the server's normal call entry, so
// argument parsing and refusals are tested along with the report text.
class ReportsTest : public ::testing::Test {
 protected:
  // Replaces the scan on the shared host after the server was built. The server must therefore
  // look the scan up through the host on each call for the tests to see the new one.
  void use(std::shared_ptr<Scan> scan) { host->scan = std::move(scan); }

  // The reply text, or "PROBLEM: " and the message when the tool threw.
  std::string run(const std::string& tool, const std::string& arguments) {
    // Only ToolProblem becomes text, since it is the reply a caller is meant to read. Another
    // exception, such as one from malformed JSON in a case, escapes and fails the test instead of
    // being compared as a reply.
    try {
      return server.call(tool, json::Value::parse(arguments));
    } catch (const MCPServer::ToolProblem& problem) {
      return "PROBLEM: " + problem.message;
    }
  }

  // EXPECT_EQ does not stop the loop, so one run shows every case that differs, and the trace
  // names the tool and arguments of each.
  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.tool) + " " + c.arguments);
      EXPECT_EQ(run(c.tool, filled(c.arguments)), filled(c.expected));
    }
    // The reports only read: nothing in the app was changed.
    EXPECT_TRUE(host->changes().empty());
  }

  // Must stay declared before server: members are initialised in declaration order, and the
  // server's initialiser copies this pointer.
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  MCPServer server{host, Rules(test::testHome())};
};

// --- A scan of the home folder ----------------------------------------------

const char* const kHomeSafeSection3 =
    "Safe to delete under ~: 26.5 GB in 12 entries.\n"
    "\n"
    "Build output: 12 GB in 3 entries\n"
    "  5 GB\t~/Library/Developer/Xcode/DerivedData\tXcode build output\n"
    "  5 GB\t~/Projects/rust/target\tRust build output\n"
    "  2 GB\t~/Projects/web/.next\tNext.js build output\n"
    "\n"
    "App caches: 5.7 GB in 4 entries\n"
    "  2.5 GB\t~/Library/Caches/com.example.editor\tCache for com.example.editor\n"
    "  1.5 GB\t~/Library/Caches/com.apple.Safari\tCache for com.apple.Safari\n"
    "  1.2 GB\t~/Library/Caches/org.mozilla.firefox\tCache for org.mozilla.firefox\n"
    "  \u2026and 1 more.\n"
    "\n"
    "Project dependencies: 5 GB in 1 entries\n"
    "  5 GB\t~/Projects/web/node_modules\tNode.js dependencies\n"
    "\n"
    "Tool caches: 2.5 GB in 2 entries\n"
    "  1.5 GB\t~/.cache/pip\tCache for pip\n"
    "  1 GB\t~/.npm/_cacache\tnpm cache\n"
    "\n"
    "Xcode: 1 GB in 1 entries\n"
    "  1 GB\t~/Library/Developer/Xcode/iOS DeviceSupport\tDevice debugging files\n"
    "\n"
    "Logs: 300 MB in 1 entries\n"
    "  300 MB\t~/Library/Logs\tLogs";

const char* const kHomeTopRows =
    "20 GB\t~/Library/\t[leave] App settings and data\n"
    "15 GB\t~/Projects/\t[your_call] Your files\n"
    "10 GB\t~/Documents/\t[your_call] Your files\n"
    "3 GB\t~/.Trash/\t[safe] Trash\n"
    "2 GB\t~/.cache/\t[safe] Tool caches\n"
    "1.5 GB\t~/movie.mov\t[your_call] Your files\n"
    "1 GB\t~/.npm/\t[leave] Tool data";

// The limit of 1 has no effect on the expected text: all seven rows appear, and each group of the
// safe-to-delete part shows up to three entries. App caches has four, so it ends in "and 1 more".
TEST_F(ReportsTest, HomeScanOverview) {
  use(test::loadScanFixture("home.txt"));
  // No volume figures, nothing unreadable, and the home folder is the root:
  // none of the optional lines and no home block.
  check({{"disk_overview", R"({"limit": 1})",
          ("Scan of @HOME@ from 2025-12-16T13:05:00Z: 61 GB in 250000 items.\n"
           "\n"
           "Largest folders:\n" +
           std::string(kHomeTopRows) + "\n\n" + kHomeSafeSection3)
              .c_str()}});
}

// Covers the row limit, the remainder line and the clean-up of paths. " ~/Library/Application
// Support/ " must find its folder despite the outer spaces and the closing slash, while the space
// inside the name stays.
TEST_F(ReportsTest, HomeScanListFolder) {
  use(test::loadScanFixture("home.txt"));
  // The replies for the different limits are put together from shared pieces, so they can differ
  // only in the rows after the third and in the line that counts the rest. They are named strings
  // because their c_str() pointers are used later.
  const std::string cachesHead =
      "~/Library/Caches: 6 GB, 50000 items. [safe] App caches\n"
      "\n"
      "2.5 GB\t~/Library/Caches/com.example.editor/\t[safe] Cache for com.example.editor\n"
      "1.5 GB\t~/Library/Caches/com.apple.Safari/\t[safe] Cache for com.apple.Safari\n"
      "1.2 GB\t~/Library/Caches/org.mozilla.firefox/\t[safe] Cache for org.mozilla.firefox\n";
  const std::string cachesRest =
      "500 MB\t~/Library/Caches/com.spotify.client/\t[safe] Cache for com.spotify.client\n"
      "15 MB\t~/Library/Caches/big.cache\t[safe] Cache for big.cache\n";
  // The same at each limit, since it is measured against every listed child, not just the rows
  // shown: 6 GB less 2.5, 1.5 and 1.2 GB, 500 MB and 15 MB leaves 285 MB. Rows cut by the limit
  // are counted in their own line instead.
  const std::string cachesRemainder = "285 MB in smaller files and folders that are not listed.";
  const std::string caches3 = cachesHead + "\u2026and 2 more listed entries.\n" + cachesRemainder;
  const std::string caches4 = cachesHead +
                              "500 MB\t~/Library/Caches/com.spotify.client/\t[safe] Cache for "
                              "com.spotify.client\n"
                              "\u2026and 1 more listed entries.\n" +
                              cachesRemainder;
  // Expected both for a limit of 5 and for no limit. With five listed children nothing is cut, so
  // there is no "more listed entries" line.
  const std::string caches5 = cachesHead + cachesRest + cachesRemainder;
  check({
      {"list_folder", R"({"path": "~"})",
       ("~: 61 GB, 250000 items. [your_call] Home folder\n\n" + std::string(kHomeTopRows) +
        "\n8.5 GB in smaller files and folders that are not listed.")
           .c_str()},
      {"list_folder", R"({"path": "~/Library/Caches", "limit": 3})", caches3.c_str()},
      {"list_folder", R"({"path": "~/Library/Caches", "limit": 4})", caches4.c_str()},
      {"list_folder", R"({"path": "~/Library/Caches", "limit": 5})", caches5.c_str()},
      {"list_folder", R"({"path": "~/Library/Caches"})", caches5.c_str()},
      // Children that add up to the whole size: no remainder line.
      {"list_folder", R"({"path": " ~/Library/Application Support/ "})",
       "~/Library/Application Support: 4 GB, 20000 items. [leave] App data\n"
       "\n"
       "4 GB\t~/Library/Application Support/Foo/\t[your_call] Data for Foo"},
      // The assessment of an entry inside an opaque folder is that folder's.
      {"list_folder", R"({"path": "@HOME@/Projects/web/node_modules"})",
       "~/Projects/web/node_modules: 5 GB, 50000 items. [safe] Node.js dependencies\n"
       "\n"
       "300 MB\t~/Projects/web/node_modules/lodash/\t[safe] Node.js dependencies\n"
       "4.7 GB in smaller files and folders that are not listed."},
      // A file: the first line, the empty line and its whole size.
      {"list_folder", R"({"path": "~/movie.mov"})",
       "~/movie.mov: 1.5 GB, 0 items. [your_call] Your files\n"
       "\n"
       "1.5 GB in smaller files and folders that are not listed."},
      {"list_folder", R"({"path": "~/Nope"})",
       "PROBLEM: @HOME@/Nope is not in the scan. It may not exist, or it may be smaller than "
       "what Velto lists (folders under 1 MB, files under 10 MB). Use list_folder on its "
       "parent."},
  });
}

// Pins the layout of the reply and the three forms of its last line: an entry that can go in a
// plan, the Trash with its own instruction, and an entry marked to leave alone. ~/.npm is one of
// the last kind although ~/.npm/_cacache inside it is reported as safe to delete, so a verdict on
// a folder does not settle that of its contents.
TEST_F(ReportsTest, HomeScanExplain) {
  use(test::loadScanFixture("home.txt"));
  check({
      {"explain", R"({"path": "~/Library/Developer/Xcode/DerivedData"})",
       "~/Library/Developer/Xcode/DerivedData\n"
       "Size: 5 GB, 20000 items\n"
       "What it is: Xcode build output\n"
       "Verdict: Safe to delete. Xcode's build products and indexes. Xcode rebuilds them when "
       "you open a project.\n"
       "To remove: it can go in a cleanup plan (propose_cleanup)."},
      {"explain", R"({"path": "~/.Trash"})",
       "~/.Trash\n"
       "Size: 3 GB, 2000 items\n"
       "What it is: Trash\n"
       "Verdict: Safe to delete. Things you already threw away. Emptying the Trash frees the "
       "space.\n"
       "To remove: Empty the Trash from the Dock or Finder."},
      {"explain", R"({"path": "~/.npm"})",
       "~/.npm\n"
       "Size: 1 GB, 3000 items\n"
       "What it is: Tool data\n"
       "Verdict: Leave alone. Settings or installed files of a command-line tool.\n"
       "To remove: not something to delete."},
      // A file has no items part.
      {"explain", R"({"path": "~/Documents/Taxes 2024.pdf"})",
       "~/Documents/Taxes 2024.pdf\n"
       "Size: 600 MB\n"
       "What it is: Your files\n"
       "Verdict: Your call. Velto does not recognise this, so it is treated as yours to "
       "decide.\n"
       "To remove: it can go in a cleanup plan (propose_cleanup)."},
      // Inherited from the enclosing node_modules, reason and remedy included.
      {"explain", R"({"path": "~/Projects/web/node_modules/lodash"})",
       "~/Projects/web/node_modules/lodash\n"
       "Size: 300 MB, 200 items\n"
       "What it is: Node.js dependencies\n"
       "Verdict: Safe to delete. Downloaded packages for this project. `npm install` brings "
       "them back.\n"
       "To remove: it can go in a cleanup plan (propose_cleanup)."},
      {"explain", R"({"path": ""})", "PROBLEM: Missing path."},
  });
}

// Groups are ordered by their total, not by a fixed list. Over the whole home folder Build output
// leads with 12 GB; under ~/Library only 5 GB of it remains, so App caches with 5.7 GB comes
// first. A limit of 0 still shows one entry per group. The header counts entries that the limit
// hides: 5.7 + 5 + 1 GB + 300 MB makes 12 GB in 7 entries.
TEST_F(ReportsTest, HomeScanFindReclaimable) {
  use(test::loadScanFixture("home.txt"));
  // The 15 MB file big.cache is missing from App caches even though list_folder marks it safe: the
  // four folders alone make the 5.7 GB. An empty, null or numeric "under" is refused, whereas
  // leaving the key out means the whole scan.
  check({
      {"find_reclaimable", "{}",
       "Safe to delete under ~: 26.5 GB in 12 entries.\n"
       "\n"
       "Build output: 12 GB in 3 entries\n"
       "  5 GB\t~/Library/Developer/Xcode/DerivedData\tXcode build output\n"
       "  5 GB\t~/Projects/rust/target\tRust build output\n"
       "  2 GB\t~/Projects/web/.next\tNext.js build output\n"
       "\n"
       "App caches: 5.7 GB in 4 entries\n"
       "  2.5 GB\t~/Library/Caches/com.example.editor\tCache for com.example.editor\n"
       "  1.5 GB\t~/Library/Caches/com.apple.Safari\tCache for com.apple.Safari\n"
       "  1.2 GB\t~/Library/Caches/org.mozilla.firefox\tCache for org.mozilla.firefox\n"
       "  500 MB\t~/Library/Caches/com.spotify.client\tCache for com.spotify.client\n"
       "\n"
       "Project dependencies: 5 GB in 1 entries\n"
       "  5 GB\t~/Projects/web/node_modules\tNode.js dependencies\n"
       "\n"
       "Tool caches: 2.5 GB in 2 entries\n"
       "  1.5 GB\t~/.cache/pip\tCache for pip\n"
       "  1 GB\t~/.npm/_cacache\tnpm cache\n"
       "\n"
       "Xcode: 1 GB in 1 entries\n"
       "  1 GB\t~/Library/Developer/Xcode/iOS DeviceSupport\tDevice debugging files\n"
       "\n"
       "Logs: 300 MB in 1 entries\n"
       "  300 MB\t~/Library/Logs\tLogs"},
      {"find_reclaimable", R"({"under": "~/Library", "limit": 0})",
       "Safe to delete under ~/Library: 12 GB in 7 entries.\n"
       "\n"
       "App caches: 5.7 GB in 4 entries\n"
       "  2.5 GB\t~/Library/Caches/com.example.editor\tCache for com.example.editor\n"
       "  \u2026and 3 more.\n"
       "\n"
       "Build output: 5 GB in 1 entries\n"
       "  5 GB\t~/Library/Developer/Xcode/DerivedData\tXcode build output\n"
       "\n"
       "Xcode: 1 GB in 1 entries\n"
       "  1 GB\t~/Library/Developer/Xcode/iOS DeviceSupport\tDevice debugging files\n"
       "\n"
       "Logs: 300 MB in 1 entries\n"
       "  300 MB\t~/Library/Logs\tLogs"},
      {"find_reclaimable", R"({"under": "~/Documents"})",
       "Nothing under ~/Documents is recognised as safe to delete."},
      // Nothing is collected inside the Trash, not even a node_modules.
      {"find_reclaimable", R"({"under": "~/.Trash"})",
       "Nothing under ~/.Trash is recognised as safe to delete."},
      {"find_reclaimable", R"({"under": ""})", "PROBLEM: Missing under."},
      {"find_reclaimable", R"({"under": null})", "PROBLEM: Missing under."},
      {"find_reclaimable", R"({"under": 5})", "PROBLEM: Missing under."},
  });
}

// The 10 MB threshold applies to what is listed, and "under" names the place whose contents are
// walked. A file is therefore accepted as "under" but has nothing below it, while a path below a
// file is not in the scan at all and is refused.
TEST_F(ReportsTest, HomeScanLargestFiles) {
  use(test::loadScanFixture("home.txt"));
  check({
      // Equal sizes keep the order of the walk.
      {"largest_files", "{}",
       "1.5 GB\t~/movie.mov\t[your_call] Your files\n"
       "600 MB\t~/Projects/web/Demo Video.mp4\t[your_call] Your files\n"
       "600 MB\t~/Documents/Taxes 2024.pdf\t[your_call] Your files\n"
       "600 MB\t~/Documents/taxes-backup.zip\t[your_call] Your files\n"
       "50 MB\t~/Documents/Cafe\u0301.txt\t[your_call] Your files\n"
       "15 MB\t~/Library/Caches/big.cache\t[safe] Cache for big.cache"},
      // No line about the files left out.
      {"largest_files", R"({"limit": 3})",
       "1.5 GB\t~/movie.mov\t[your_call] Your files\n"
       "600 MB\t~/Projects/web/Demo Video.mp4\t[your_call] Your files\n"
       "600 MB\t~/Documents/Taxes 2024.pdf\t[your_call] Your files"},
      {"largest_files", R"({"under": "~/Projects", "limit": 1})",
       "600 MB\t~/Projects/web/Demo Video.mp4\t[your_call] Your files"},
      {"largest_files", R"({"under": "~/Library/Developer"})",
       "No files of 10 MB or more under ~/Library/Developer."},
      {"largest_files", R"({"under": "~/movie.mov"})",
       "No files of 10 MB or more under ~/movie.mov."},
      {"largest_files", R"({"under": "~/movie.mov/x"})",
       "PROBLEM: @HOME@/movie.mov/x is not in the scan. It may not exist, or it may be smaller "
       "than what Velto lists (folders under 1 MB, files under 10 MB). Use list_folder on its "
       "parent."},
  });
}

// Matching looks for the name anywhere in an entry's own name, and the reply quotes the query in
// lower case. Unlike find_reclaimable, search goes into the Trash and into node_modules, so all
// three folders called node_modules are found, the two inner ones with the label of the folder
// around them.
TEST_F(ReportsTest, HomeScanSearch) {
  use(test::loadScanFixture("home.txt"));
  const char* const taxes =
      "600 MB\t~/Documents/Taxes 2024.pdf\t[your_call] Your files\n"
      "600 MB\t~/Documents/taxes-backup.zip\t[your_call] Your files";
  const char* const cafe = "50 MB\t~/Documents/Cafe\u0301.txt\t[your_call] Your files";
  check({
      // Capitals or not, the same matches; folders and files alike.
      {"search", R"({"name": "TAXES"})", taxes},
      {"search", R"({"name": "taxes"})", taxes},
      {"search", R"({"name": "node_modules", "limit": 2})",
       "5 GB\t~/Projects/web/node_modules/\t[safe] Node.js dependencies\n"
       "1.5 GB\t~/.Trash/old-project/node_modules/\t[safe] Trash\n"
       "\u2026and 1 more."},
      {"search", R"({"name": "node_modules"})",
       "5 GB\t~/Projects/web/node_modules/\t[safe] Node.js dependencies\n"
       "1.5 GB\t~/.Trash/old-project/node_modules/\t[safe] Trash\n"
       "100 MB\t~/Projects/web/node_modules/lodash/node_modules/\t[safe] Node.js dependencies"},
      // The name is stored decomposed; composed, decomposed and capital
      // spellings all find it.
      {"search", R"({"name": "caf\u00e9"})", cafe},
      {"search", R"({"name": "CAFE\u0301"})", cafe},
      {"search", R"({"name": "CAF\u00c9.TXT"})", cafe},
      // The root itself is not tested.
      {"search", R"({"name": "ROOTNAME"})", "Nothing listed has \"rootname\" in its name."},
      {"search", R"({"name": "Zzz Q"})", "Nothing listed has \"zzz q\" in its name."},
      {"search", R"({})", "PROBLEM: Missing name."},
      {"search", R"({"name": ""})", "PROBLEM: Missing name."},
      {"search", R"({"name": 7})", "PROBLEM: Missing name."},
  });
}

// --- A scan of the whole disk -----------------------------------------------

const char* const kRootTopRows =
    "100 GB\t@TOP@/\t[leave] System\n"
    "60 GB\t/System/\t[leave] macOS\n"
    "40 GB\t/Applications/\t[your_call] Applications\n"
    "15 GB\t/usr/\t[leave] System\n"
    "10 GB\t/opt/\t[leave] Installed tools\n"
    "8 GB\t/private/\t[leave] System\n"
    "7 GB\t/Library/\t[leave] System\n"
    "3 GB\t/swapfile\t[leave] System";

// The overview's home block ends after twelve rows with no line about the rest. The folder has
// fourteen listed entries, as the list_folder case with a limit of 2 shows when it reports twelve
// more. The top-level rows are cut in the same way, at eight of ten.
const char* const kRootHomeRows =
    "30 GB\t~/Library/\t[leave] App settings and data\n"
    "25 GB\t~/Movies/\t[your_call] Your files\n"
    "12 GB\t~/Documents/\t[your_call] Your files\n"
    "8 GB\t~/Downloads/\t[your_call] Your files\n"
    "6 GB\t~/Pictures/\t[your_call] Your files\n"
    "4 GB\t~/Music/\t[your_call] Your files\n"
    "3 GB\t~/Desktop/\t[your_call] Your files\n"
    "2.5 GB\t~/.Trash/\t[safe] Trash\n"
    "2 GB\t~/.cache/\t[safe] Tool caches\n"
    "1.5 GB\t~/.npm/\t[leave] Tool data\n"
    "1.2 GB\t~/.cargo/\t[leave] Tool data\n"
    "1 GB\t~/.gradle/\t[leave] Tool data";

// Installs the whole-disk scan before each test and supplies the expected overview, in which only
// the lines between the heading and the folder rows vary.
class RootScanTest : public ReportsTest {
 protected:
  // A skip in SetUp also keeps the test body from running, so the bodies can rely on host->scan
  // being set.
  void SetUp() override {
    // The rows above assume the home folder lies at least two levels below
    // "/", as the temporary homes of the test runs do.
    if (test::testHome().find('/', 1) == std::string::npos)
      GTEST_SKIP() << "home folder directly under /";
    // The volume total and free space. With 250 GB scanned, 500 - 200 - 250 leaves the 50 GB that
    // the overview reports as not visible.
    use(test::loadScanFixture("root.txt", 500'000'000'000, 200'000'000'000));
  }

  // Each optional line must bring its own newline, and an empty string leaves no gap. The disk
  // lines come before the unreadable line, and the blank line ahead of "Largest folders" is added
  // here in either case. The placeholders are already filled in the result.
  std::string overviewWith(const std::string& diskLines, const std::string& unreadableLine) {
    return filled("Scan of / from 2025-12-16T13:05:00Z: 250 GB in 900000 items.\n" + diskLines +
                  unreadableLine + "\nLargest folders:\n" + kRootTopRows +
                  "\n\nInside the home folder:\n" + kRootHomeRows +
                  "\n\nNothing under / is recognised as safe to delete.");
  }
};

TEST_F(RootScanTest, Overview) {
  check({{"disk_overview", "{}",
          overviewWith("Disk: 500 GB total, 200 GB free.\n"
                       "50 GB is in use but was not visible to the scan (protected folders, "
                       "snapshots or other volumes).\n",
                       "3 folders could not be read. Giving Velto Full Disk Access in System "
                       "Settings fixes that.\n")
              .c_str()}});
}

// The hidden figure is total less free less the 250 GB scanned, and its line appears only above 5
// GB. Without a positive total there are no disk lines at all, whatever the free figure says.
TEST_F(RootScanTest, OverviewDiskAndUnreadableLines) {
  // With -1 MB free, total minus free would pass the top of the 64-bit range. The expected figure
  // is the same as with zero free, 9,223,372.04 TB less 0.25 TB, where a wrapped sum would give a
  // negative number and lose the line.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::string unreadable3 =
      "3 folders could not be read. Giving Velto Full Disk Access in System Settings fixes "
      "that.\n";
  const std::string hiddenTail =
      " is in use but was not visible to the scan (protected folders, snapshots or other "
      "volumes).\n";
  struct DiskCase {
    std::int64_t total, free;
    std::string lines;
  } cases[] = {
      {0, 0, ""},
      {0, 100'000'000'000, ""},
      {-5, 0, ""},
      // Hidden exactly 5,000,000,000 bytes: no line; one byte more: the line.
      {455'000'000'000, 200'000'000'000, "Disk: 455 GB total, 200 GB free.\n"},
      {455'000'000'001, 200'000'000'000, "Disk: 455 GB total, 200 GB free.\n5 GB" + hiddenTail},
      // More free than total minus the scan: negative, no line.
      {100'000'000'000, 50'000'000'000, "Disk: 100 GB total, 50 GB free.\n"},
      // Sums at the edge of the range do not wrap.
      {kMax, -1'000'000, "Disk: 9,223,372.04 TB total, -1 MB free.\n9,223,371.79 TB" + hiddenTail},
      {kMax, 0, "Disk: 9,223,372.04 TB total, Zero KB free.\n9,223,371.79 TB" + hiddenTail},
  };
  // Every case overwrites both figures on the same scan, so nothing carries over from one to the
  // next. The other fields keep their fixture values, including the three unreadable folders.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.total) + " " + std::to_string(c.free));
    host->scan->volumeTotal = c.total;
    host->scan->volumeFree = c.free;
    EXPECT_EQ(run("disk_overview", "{}"), overviewWith(c.lines, unreadable3));
  }
}

// The profiles count hidden space differently: macos from the available
// space; linux only for a scan of a whole file system, and from the free
// blocks, so the blocks ext4 reserves for the system are not "hidden".
TEST_F(RootScanTest, OverviewHiddenSpaceByProfile) {
  const std::string head = "Scan of / from 2025-12-16T13:05:00Z: 250 GB in 900000 items.\n";
  const std::string disk = "Disk: 500 GB total, 200 GB free.\n";
  const std::string hidden50 =
      "50 GB is in use but was not visible to the scan (protected folders, snapshots or other "
      "volumes).\n";
  const std::string macosUnreadable =
      "3 folders could not be read. Giving Velto Full Disk Access in System Settings fixes "
      "that.\n";
  const std::string linuxUnreadable =
      "3 folders could not be read. Velto scans with your account's permissions, so folders "
      "only other accounts or the system may open are left out.\n";
  // The total, the ordinary free figure and the scan stay at 500, 200 and 250 GB, so macos expects
  // 50 GB hidden in all three cases. For linux the first case gives 500 - 250 - 250, which is
  // nothing, and the second 500 - 200 - 250, which is 50 GB.
  struct ProfileCase {
    std::int64_t freeIncludingReserved;
    bool mountPoint;
    std::string macosLines, linuxLines;
  } cases[] = {
      // 50 GB reserved, the scan saw all that is in use.
      {250'000'000'000, true, disk + hidden50, disk},
      // 50 GB in use that the scan did not see, on a whole file system.
      {200'000'000'000, true, disk + hidden50, disk + hidden50},
      // The same for a scan of one folder: it leaves the rest out on purpose.
      {200'000'000'000, false, disk + hidden50, disk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.freeIncludingReserved) + (c.mountPoint ? " top" : " folder"));
    host->scan->volumeFreeIncludingReserved = c.freeIncludingReserved;
    host->scan->rootIsMountPoint = c.mountPoint;
    for (Profile profile : {Profile::macos, Profile::linux}) {
      // Replaces the rules on the running server, so one host and one scan serve both profiles.
      // The profile also decides the advice in the unreadable line.
      server.rules = Rules(test::testHome(), profile);
      const std::string text = run("disk_overview", "{}");
      const bool macos = profile == Profile::macos;
      // Compares only the part above the folder rows. The newline in the search text is the one
      // that makes the blank line, so the part cut out still ends with the newline of its last
      // line.
      EXPECT_EQ(text.substr(0, text.find("\nLargest folders:")),
                head + (macos ? c.macosLines : c.linuxLines) +
                    (macos ? macosUnreadable : linuxUnreadable))
          << name(profile);
    }
  }
}

TEST_F(RootScanTest, OverviewUnreadableLine) {
  // Keeps the fixture's scan alive while use replaces the one on the host, so each round can build
  // a new scan around the same tree.
  auto base = host->scan;
  for (auto [count, line] : {std::pair<std::int64_t, std::string>{0, ""},
                             {1,
                              "1 folders could not be read. Giving Velto Full Disk Access in "
                              "System Settings fixes that.\n"}}) {
    SCOPED_TRACE(count);
    // The count is given at construction, so a new scan is needed for each value. The volume
    // figures are not passed on, which is why no disk lines are expected here.
    use(std::make_shared<Scan>(base->root, base->date, base->duration, count));
    EXPECT_EQ(run("disk_overview", "{}"), overviewWith("", line));
  }
}

// Paths under /System/Volumes/Data, where macOS keeps the writable part of the disk, are answered
// under their short form, so /Applications is named the same whichever way it was asked for. For
// the root, the ten listed rows make 246 of 250 GB and leave a 4 GB remainder.
TEST_F(RootScanTest, ListFolder) {
  check({
      {"list_folder", R"({"path": "/"})",
       ("/: 250 GB, 900000 items. [leave] System\n\n" + std::string(kRootTopRows) +
        "\n2 GB\t/Volumes/\t[leave] System\n"
        "1 GB\t/cores/\t[leave] System\n"
        "4 GB in smaller files and folders that are not listed.")
           .c_str()},
      {"list_folder", R"({"path": "/System/Volumes/Data/Applications/"})",
       "/Applications: 40 GB, 20000 items. [your_call] Applications\n"
       "\n"
       "15 GB\t/Applications/Xcode.app/\t[your_call] App\n"
       "5 GB\t/Applications/Utilities/\t[leave] System\n"
       "20 GB in smaller files and folders that are not listed."},
      {"list_folder", R"({"path": "~", "limit": 2})",
       "~: 100 GB, 500000 items. [your_call] Home folder\n"
       "\n"
       "30 GB\t~/Library/\t[leave] App settings and data\n"
       "25 GB\t~/Movies/\t[your_call] Your files\n"
       "\u2026and 12 more listed entries.\n"
       "2.1 GB in smaller files and folders that are not listed."},
  });
}

// The reply names the cleaned path, not the one asked for: the Data volume prefix and the closing
// slash of "/opt/" are gone.
TEST_F(RootScanTest, Explain) {
  check({
      {"explain", R"({"path": "/usr"})",
       "/usr\n"
       "Size: 15 GB, 50000 items\n"
       "What it is: System\n"
       "Verdict: Leave alone. Files macOS and installed software manage for themselves, "
       "including temporary files it clears on its own.\n"
       "To remove: not something to delete."},
      {"explain", R"({"path": "/opt/"})",
       "/opt\n"
       "Size: 10 GB, 30000 items\n"
       "What it is: Installed tools\n"
       "Verdict: Leave alone. Command-line tools, usually installed with Homebrew. Use `brew "
       "uninstall` and `brew cleanup` instead of deleting files.\n"
       "To remove: not something to delete."},
      {"explain", R"({"path": "/System/Volumes/Data/Applications/Xcode.app/Xcode Data.bin"})",
       "/Applications/Xcode.app/Xcode Data.bin\n"
       "Size: 11 GB\n"
       "What it is: App\n"
       "Verdict: Your call. An installed app. Deleting it uninstalls it; you can download it "
       "again.\n"
       "To remove: it can go in a cleanup plan (propose_cleanup)."},
      {"explain", R"({"path": "~"})",
       "~\n"
       "Size: 100 GB, 500000 items\n"
       "What it is: Home folder\n"
       "Verdict: Your call. Everything of yours.\n"
       "To remove: it can go in a cleanup plan (propose_cleanup)."},
  });
}

// A [safe] mark on a folder row is not enough to be collected here: ~/.Trash and ~/.cache carry it
// in this scan, yet the report under "~" is empty.
TEST_F(RootScanTest, FindReclaimable) {
  check({
      {"find_reclaimable", "{}", "Nothing under / is recognised as safe to delete."},
      {"find_reclaimable", R"({"under": "~"})", "Nothing under ~ is recognised as safe to delete."},
      {"find_reclaimable", R"({"under": "/Applications/Xcode.app"})",
       "Nothing under /Applications/Xcode.app is recognised as safe to delete."},
  });
}

// Files from the home folder, applications and system areas share one list ordered by size, and
// those marked to leave alone are listed too.
TEST_F(RootScanTest, LargestFiles) {
  check({
      {"largest_files", "{}",
       "20 GB\t~/Movies/Holiday.mov\t[your_call] Your files\n"
       "11 GB\t/Applications/Xcode.app/Xcode Data.bin\t[your_call] App\n"
       "4 GB\t/private/var/vm/sleepimage\t[leave] System\n"
       "3 GB\t/swapfile\t[leave] System"},
      {"largest_files", R"({"under": "/private"})",
       "4 GB\t/private/var/vm/sleepimage\t[leave] System"},
      {"largest_files", R"({"under": "~/Documents"})",
       "No files of 10 MB or more under ~/Documents."},
  });
}

// System, home and top-level folders called Library are found in one search and ordered by size.
// The query ".app" finds Xcode.app but not Applications, whose name has no dot.
TEST_F(RootScanTest, Search) {
  check({
      {"search", R"({"name": "LIBRARY"})",
       "59 GB\t/System/Library/\t[leave] System\n"
       "30 GB\t~/Library/\t[leave] App settings and data\n"
       "7 GB\t/Library/\t[leave] System"},
      {"search", R"({"name": "library", "limit": 1})",
       "59 GB\t/System/Library/\t[leave] System\n"
       "\u2026and 2 more."},
      {"search", R"({"name": ".app"})", "15 GB\t/Applications/Xcode.app/\t[your_call] App"},
  });
}

// --- The safe-to-delete report on its own -------------------------------------

Rules::Entry entry(const std::string& path, std::int64_t size, std::optional<std::string> category,
                   const std::string& kind) {
  // The node takes its name from the part after the last slash, so "/x/a" becomes "a", and keeps
  // the full path for the report. The verdict is safe in every entry made here; size, category and
  // kind are what the tests vary.
  return Rules::Entry{
      Node::make(path.substr(path.rfind('/') + 1), true, size, 1, path),
      Assessment{Verdict::safe, kind, "", Remedy::trash(), std::move(category), true, false}};
}

// Calls the report function directly, with no scan or server, to reach entries that have no
// category.
TEST(ReclaimableReportTest, GroupsWithoutCategoryGoUnderOther) {
  std::vector<Rules::Entry> entries = {
      entry("/x/a", 4'000'000, "Logs", "Log A"),
      entry("/x/b", 3'500'000, std::nullopt, "Thing B"),
      entry("/x/c", 2'000'000, std::nullopt, "Thing C"),
      entry("/x/d", 1'000'000, "Logs", "Log D"),
  };
  // Grouping comes before ordering: the largest single entry is in Logs, but Other totals 3.5 + 2
  // = 5.5 MB against 4 + 1 = 5 MB and so comes first. The limit of 1 shortens the rows of each
  // group, not its count or total.
  EXPECT_EQ(tools::reclaimableReport("/x", test::testHome(), entries, 1),
            "Safe to delete under /x: 10.5 MB in 4 entries.\n"
            "\n"
            "Other: 5.5 MB in 2 entries\n"
            "  3.5 MB\t/x/b\tThing B\n"
            "  \u2026and 1 more.\n"
            "\n"
            "Logs: 5 MB in 2 entries\n"
            "  4 MB\t/x/a\tLog A\n"
            "  \u2026and 1 more.");
  EXPECT_EQ(tools::reclaimableReport("/x", test::testHome(), {}, 3),
            "Nothing under /x is recognised as safe to delete.");
}

TEST(ReclaimableReportTest, SumsSaturate) {
  // Half the range rounded up, 2^62. Two of them make 2^63, one more than the type can hold, so a
  // plain sum would overflow and the group could sort last as a negative number.
  constexpr std::int64_t kHalf = std::numeric_limits<std::int64_t>::max() / 2 + 1;
  std::vector<Rules::Entry> entries = {
      entry("/x/a", kHalf, "Logs", "A"),
      entry("/x/b", kHalf, "Logs", "B"),
      entry("/x/c", 1, "Trash", "C"),
  };
  // Both the Logs total and the overall total stop at the largest value, and adding the one byte
  // of the third entry leaves the latter there. That single byte is shown as "0 KB", while an
  // exact zero is written "Zero KB" in the disk line.
  EXPECT_EQ(tools::reclaimableReport("/x", test::testHome(), entries, 5),
            "Safe to delete under /x: 9,223,372.04 TB in 3 entries.\n"
            "\n"
            "Logs: 9,223,372.04 TB in 2 entries\n"
            "  4,611,686.02 TB\t/x/a\tA\n"
            "  4,611,686.02 TB\t/x/b\tB\n"
            "\n"
            "Trash: 0 KB in 1 entries\n"
            "  0 KB\t/x/c\tC");
}

}  // namespace
}  // namespace velto

namespace velto {
namespace {

// A file system made for the test: an ext4 image (sparse, so it costs little
// disk) mounted on a loop device, with 6 GB allocated in a folder that a
// second mount then hides from the scan. Needs root and the tools; the
// mounts go when the object does.
class HiddenSpaceVolume {
 public:
  // Stops at the first step that fails and records the reason, so a machine without root or the
  // tools skips the test instead of failing it. Each flag is set straight after its mount
  // succeeds, which lets the destructor undo a volume that was only half made.
  HiddenSpaceVolume() {
    const std::string image = dir_.str() + "/image";
    mountPoint_ = dir_.str() + "/mnt";
    if (::geteuid() != 0) {
      why_ = "mounting needs root";
      return;
    }
    // The -F is needed because mkfs.ext4 otherwise objects to a target that is an ordinary file
    // and not a device.
    if (!sh("truncate -s 20G '" + image + "' && mkfs.ext4 -q -F '" + image + "' && mkdir '" +
            mountPoint_ + "' && mount -o loop '" + image + "' '" + mountPoint_ + "'")) {
      why_ = "cannot make and mount an ext4 image";
      return;
    }
    mounted_ = true;
    // The order matters: the blob must be allocated before the tmpfs covers its folder, or it
    // would go into the tmpfs. fallocate reserves the blocks without writing data, so the file
    // system counts 6 x 2^30 = 6,442,450,944 bytes as used while a walk of the tree cannot reach
    // them.
    if (!sh("mkdir '" + mountPoint_ + "/hidden' && fallocate -l 6G '" + mountPoint_ +
            "/hidden/blob' && mount -t tmpfs -o size=1m tmpfs '" + mountPoint_ + "/hidden'")) {
      why_ = "cannot hide a folder under a second mount";
      return;
    }
    hidden_ = true;
  }
  ~HiddenSpaceVolume() {
    // The inner mount goes first, since a file system cannot be unmounted while another is mounted
    // inside it.
    if (hidden_) sh("umount '" + mountPoint_ + "/hidden'");
    if (mounted_) sh("umount '" + mountPoint_ + "'");
  }
  // Empty when the volume is ready, else why not.
  const std::string& why() const { return why_; }
  const std::string& mountPoint() const { return mountPoint_; }

 private:
  // True only for exit status 0. The commands are joined with &&, so a failing step stops the ones
  // after it and decides the result.
  static bool sh(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  }
  // Holds both the image and the mount point. Members are destroyed after the destructor's body
  // has run, so the volume is unmounted before this folder goes.
  test::TempDir dir_;
  std::string mountPoint_;
  std::string why_;
  bool mounted_ = false;
  bool hidden_ = false;
};

// Checks the linux counting with figures from a real file system and a real scan, where the other
// tests set the fields by hand.
TEST(OverviewRealVolume, LinuxShowsWhatTheScanOfAWholeFileSystemMissed) {
  if (!platform::isExecutableFile("/usr/bin/gdu")) GTEST_SKIP() << "no /usr/bin/gdu";
  HiddenSpaceVolume volume;
  if (!volume.why().empty()) GTEST_SKIP() << volume.why();

  DiskScanner scanner([] { return std::vector<std::string>{"/usr/bin/gdu"}; });
  std::optional<DiskScanner::Result> result;
  // The result arrives through a callback, so the test has to drain the main queue until the
  // callback has filled the variable.
  scanner.scan(
      volume.mountPoint(), std::nullopt, [](const DiskScanner::Progress&) {},
      [&result](DiskScanner::Result r) { result = std::move(r); });
  ASSERT_TRUE(platform::MainQueue::drainUntil([&] { return result.has_value(); }, 60));
  ASSERT_TRUE(result->has_value()) << result->error().detail();
  // Two layers are unwrapped: the optional that says the callback ran, and the result that holds
  // either a scan or an error. Both were asserted just above.
  std::shared_ptr<Scan> scan = **result;
  EXPECT_TRUE(scan->rootIsMountPoint);
  EXPECT_GT(scan->volumeFreeIncludingReserved, scan->volumeFree);  // ext4 keeps a reserve

  auto host = std::make_shared<FakeHost>();
  // The host shares this scan with the local variable, so changing a field through scan below
  // changes what the server reports.
  host->scan = scan;
  MCPServer server(host, Rules(test::testHome(), Profile::linux));
  const std::string overview = server.call("disk_overview", json::Value::object());
  // The 6 GB allocated under the hidden folder (6.44 GB in decimal units) and
  // nothing more: the reserved blocks are not counted as hidden.
  EXPECT_NE(overview.find("\n6.44 GB is in use but was not visible to the scan"), std::string::npos)
      << overview;

  // A scan of one folder of the same file system claims nothing.
  scan->rootIsMountPoint = false;
  // Only the mount-point flag has changed, so the same 6.44 GB is still unaccounted for; the line
  // must go because a scan of one folder is not expected to cover the rest of the file system.
  EXPECT_EQ(server.call("disk_overview", json::Value::object()).find("not visible"),
            std::string::npos);
}

}  // namespace
}  // namespace velto
