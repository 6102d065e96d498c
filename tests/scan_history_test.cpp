#include "store/scan_history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store/scan_store.h"
#include "test_support.h"

namespace velto {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 24 * kHour;
// 2026-12-17T12:00:00Z, a Thursday.
constexpr std::int64_t kNow = 1'797'508'800'000;

HistoryEntry entry(std::int64_t millis, std::string root = "/home/a", std::int64_t bytes = 1000) {
  return {ScanHistory::fileName(root, millis), millis, ScanHistory::rootKey(root), bytes};
}

// Ages in hours before kNow in, the ones kept out.
std::vector<std::int64_t> keptAges(const std::vector<std::int64_t>& agesInHours,
                                   const ThinningRules& rules = {}) {
  std::vector<HistoryEntry> entries;
  for (std::int64_t age : agesInHours) entries.push_back(entry(kNow - age * kHour));
  const std::vector<bool> keep = keptByThinning(entries, kNow, rules);
  std::vector<std::int64_t> out;
  for (std::size_t i = 0; i < keep.size(); ++i)
    if (keep[i]) out.push_back(agesInHours[i]);
  return out;
}

TEST(ScanHistoryThinning, KeepsRecentDailyAndWeeklyScans) {
  struct Case {
    const char* what;
    std::vector<std::int64_t> ages;  // hours before now
    std::vector<std::int64_t> kept;
  };
  const Case cases[] = {
      {"everything of the last two days", {1, 5, 20, 30, 47}, {1, 5, 20, 30, 47}},
      // Day 2026-12-14 (hours 60..83 back): the newest of it stays.
      {"one a day after two days", {61, 70, 80}, {61}},
      {"days apart each keep one", {50, 60, 74, 98, 99}, {50, 74, 98}},
      // 40 and 41 days back fall in one week (Mon 11-02 .. Sun 11-08): the newer stays.
      {"one a week after thirty days", {40 * 24, 41 * 24, 47 * 24}, {40 * 24, 47 * 24}},
      {"nothing older than a year but the newest",
       {366 * 24, 400 * 24},
       {366 * 24}},  // the newest is always kept
      {"a year-old scan goes when newer ones exist", {1, 366 * 24}, {1}},
      {"a scan from the future counts as now", {-5, 1}, {-5, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(keptAges(c.ages), c.kept) << c.what;
}

TEST(ScanHistoryThinning, CapsDropTheOldestFirst) {
  std::vector<std::int64_t> ages;
  for (int i = 0; i < 70; ++i) ages.push_back(i / 2);  // 70 scans in the last 35 hours
  std::vector<std::int64_t> expected(ages.begin(), ages.begin() + 60);
  EXPECT_EQ(keptAges(ages), expected);

  // Bytes: 1000 each, a cap of 2500 keeps the newest two.
  EXPECT_EQ(keptAges({1, 2, 3, 4}, ThinningRules{.maxBytes = 2500}),
            (std::vector<std::int64_t>{1, 2}));
  // A single file over the cap is kept: it is the newest.
  EXPECT_EQ(keptAges({1, 2}, ThinningRules{.maxBytes = 10}), (std::vector<std::int64_t>{1}));
}

TEST(ScanHistoryThinning, TiersApplyPerRootAndCapsToAll) {
  // Two roots scanned on the same old day: each keeps its own scan of it.
  std::vector<HistoryEntry> entries{entry(kNow - 70 * kHour, "/a"), entry(kNow - 72 * kHour, "/b"),
                                    entry(kNow - 75 * kHour, "/a")};
  EXPECT_EQ(keptByThinning(entries, kNow), (std::vector<bool>{true, true, false}));
  EXPECT_EQ(keptByThinning(entries, kNow, ThinningRules{.maxFiles = 1}),
            (std::vector<bool>{true, false, false}));
}

TEST(ScanHistoryNames, RoundTripAndRefuseForeignNames) {
  const std::int64_t millis = kNow + 123;
  const std::string name = ScanHistory::fileName("/home/alex/My Files", millis);
  EXPECT_EQ(name, "2026-12-17T120000.123Z_%2Fhome%2Falex%2FMy%20Files.txt");
  auto parsed = ScanHistory::parseName(name);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->millis, millis);
  EXPECT_EQ(parsed->rootKey, ScanHistory::rootKey("/home/alex/My Files"));

  // A long root is cut, told apart by its hash, and stays a valid name.
  const std::string longA = "/" + std::string(300, 'a');
  const std::string longB = longA + "b";
  EXPECT_NE(ScanHistory::rootKey(longA), ScanHistory::rootKey(longB));
  EXPECT_LE(ScanHistory::fileName(longB, millis).size(), 255u);
  EXPECT_TRUE(ScanHistory::parseName(ScanHistory::fileName(longB, millis)));

  for (const char* foreign :
       {"notes.txt", "2026-12-17T120000.123Z_.txt", "2026-13-17T120000.123Z_%2F.txt",
        "2026-02-30T120000.123Z_%2F.txt", "2026-12-17T120000.123Z_a/b.txt",
        "2026-12-17T120000.123Z_%2F.txt.bak", ".partial-abcdef"})
    EXPECT_FALSE(ScanHistory::parseName(foreign)) << foreign;
}

TEST(ScanHistorySince, ParsesTheThreeForms) {
  EXPECT_EQ(parseSince("last")->kind, Since::Kind::last);
  EXPECT_EQ(parseSince(" 7d ")->value, 7);
  EXPECT_EQ(parseSince("2026-12-01")->kind, Since::Kind::day);
  for (const char* bad : {"", "yesterday", "0d", "7", "d", "2026-12-32", "2026-2-1", "-3d", "7 d"})
    EXPECT_FALSE(parseSince(bad)) << bad;
}

TEST(ScanHistorySince, ChoosesTheScanItNames) {
  // Scans of one root at these days before now; the current one is the newest.
  const std::vector<HistoryEntry> entries{entry(kNow - 40 * kDay), entry(kNow - 10 * kDay),
                                          entry(kNow - 3 * kDay), entry(kNow - 1 * kDay),
                                          entry(kNow)};
  const std::int64_t current = kNow;
  struct Case {
    const char* since;
    std::optional<std::size_t> chosen;  // nullopt: before the oldest
  };
  const Case cases[] = {
      {"last", 3},
      {"2d", 2},
      {"3d", 2},  // exactly three days back counts
      {"11d", 0},
      {"41d", std::nullopt},
      {"2026-12-14", 2},  // the day of the scan 3 days back
      {"2026-12-13", 1},
      {"2026-11-07", 0},
      {"2026-11-06", std::nullopt},
      {"2030-01-01", 3},  // a day after the current scan: the previous one
  };
  for (const Case& c : cases) {
    auto chosen = chooseEarlier(entries, *parseSince(c.since), current, kNow);
    if (c.chosen) {
      ASSERT_TRUE(chosen) << c.since;
      EXPECT_EQ(*chosen, *c.chosen) << c.since;
    } else {
      ASSERT_FALSE(chosen) << c.since;
      EXPECT_EQ(chosen.error().kind, NoEarlier::Kind::beforeOldest) << c.since;
      EXPECT_EQ(chosen.error().oldestMillis, kNow - 40 * kDay) << c.since;
    }
  }
  // Only the current scan: there is no earlier one.
  auto none =
      chooseEarlier(std::vector<HistoryEntry>{entry(kNow)}, *parseSince("last"), current, kNow);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, NoEarlier::Kind::none);
}

std::shared_ptr<Scan> scanOf(const std::string& root, double date, std::int64_t size) {
  auto node = Node::make(fs::path(root).filename().string(), true, size, 1, root);
  node->add(Node::make("big.bin", false, size, 0));
  return std::make_shared<Scan>(node, date, 1.0, 0);
}

std::string encode(const Scan& scan) { return ScanStore::encode(scan).value(); }

TEST(ScanHistoryFolder, SavesPrivateFilesThatLoadBack) {
  test::TempDir dir;
  ScanHistory history(dir.str() + "/support/scans");
  auto first = scanOf("/home/a", 1'797'000'000.5, 20'000'000);
  auto other = scanOf("/srv", 1'797'100'000.0, 30'000'000);
  auto second = scanOf("/home/a", 1'797'200'000.0, 50'000'000);
  for (const auto& scan : {first, other, second}) {
    auto saved = history.save(*scan, encode(*scan), kNow);
    ASSERT_TRUE(saved) << saved.error();
  }
  // The same scan saved twice is kept once.
  ASSERT_TRUE(history.save(*second, encode(*second), kNow));

  struct stat info {};
  ASSERT_EQ(::stat(history.folder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  auto all = history.list();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  for (const HistoryEntry& e : *all) {
    ASSERT_EQ(::stat((history.folder() + "/" + e.file).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << e.file;
  }

  auto mine = history.listOf("/home/a");
  ASSERT_TRUE(mine);
  ASSERT_EQ(mine->size(), 2u);
  EXPECT_EQ((*mine)[0].millis, 1'797'000'000'500);  // oldest first
  auto loaded = history.load((*mine)[0], "/home/a");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ((*loaded)->root->size, 20'000'000);
  EXPECT_EQ((*loaded)->date, 1'797'000'000.5);
  // Asked as another root's scan, it is refused.
  EXPECT_FALSE(history.load((*mine)[0], "/srv"));
}

TEST(ScanHistoryFolder, DamagedAndForeignFilesAreSkippedNotFatal) {
  test::TempDir dir;
  ScanHistory history(dir.str() + "/scans");
  auto scan = scanOf("/home/a", 1'797'000'000.0, 20'000'000);
  ASSERT_TRUE(history.save(*scan, encode(*scan), kNow));
  const std::string damagedName = ScanHistory::fileName("/home/a", 1'797'100'000'000);
  std::string bytes = encode(*scan);
  test::writeFile(history.folder() + "/" + damagedName, bytes.substr(0, bytes.size() / 2));
  test::writeFile(history.folder() + "/notes.txt", "mine");
  fs::create_symlink(history.folder() + "/notes.txt",
                     history.folder() + "/" + ScanHistory::fileName("/home/a", 1'797'200'000'000));

  auto listed = history.listOf("/home/a");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);  // the link is not listed
  auto damaged = history.load((*listed)[1], "/home/a");
  ASSERT_FALSE(damaged);
  EXPECT_NE(damaged.error().find("damaged"), std::string::npos) << damaged.error();
  EXPECT_TRUE(history.load((*listed)[0], "/home/a"));
  // Thinning leaves foreign files alone.
  history.thin(kNow, ThinningRules{.maxFiles = 1});
  EXPECT_TRUE(fs::exists(history.folder() + "/notes.txt"));
}

TEST(ScanHistoryFolder, RefusesAFolderOthersCouldChange) {
  test::TempDir dir;
  auto scan = scanOf("/home/a", 1'797'000'000.0, 20'000'000);
  fs::create_directory(dir.path() / "real");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "linked");
  fs::create_directory(dir.path() / "shared");
  ::chmod((dir.path() / "shared").c_str(), 0770);
  for (const char* name : {"linked", "shared"}) {
    ScanHistory history((dir.path() / name).string());
    EXPECT_FALSE(history.save(*scan, encode(*scan), kNow)) << name;
    EXPECT_FALSE(history.list()) << name;
  }
  EXPECT_TRUE(fs::is_empty(dir.path() / "real"));
}

}  // namespace
}  // namespace velto
