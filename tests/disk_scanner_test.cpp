// DiskScanner against fake scanners (shell scripts this file writes, found
// through VELTO_GDU or an injected candidate list) and against the real gdu.
// Every test drains the main queue itself and waits for its scan's
// completion, so no child process outlives its test.
#include "scan/disk_scanner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/folders.h"
#include "platform/queues.h"
#include "platform/volume.h"
#include "test_support.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using platform::MainQueue;
using Failure = DiskScanner::Failure;
using Progress = DiskScanner::Progress;

// Sets an environment variable for one scope and restores what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A folder holding fake scanners and their data files.
class Bench {
 public:
  // A shell script with `body`; $DIR names this folder inside it.
  std::string script(const std::string& name, const std::string& body, bool executable = true) {
    std::string path = file(name, "#!/bin/sh\nDIR='" + dir_.str() + "'\n" + body + "\n");
    ::chmod(path.c_str(), executable ? 0755 : 0644);
    return path;
  }
  std::string file(const std::string& name, const std::string& bytes) {
    std::string path = dir_.str() + "/" + name;
    test::writeFile(path, bytes);
    return path;
  }
  std::string path(const std::string& name) const { return dir_.str() + "/" + name; }
  const std::string& folder() const { return folderPath_; }

 private:
  test::TempDir dir_;
  std::string folderPath_ = dir_.str();
};

// Everything the callbacks of one scan saw, in order.
struct Outcome {
  std::vector<Progress> progress;
  std::optional<DiskScanner::Result> result;
  int completions = 0;
  bool offMainThread = false;
  bool progressAfterCompletion = false;

  const Failure* failure() const {
    return result && !result->has_value() ? &result->error() : nullptr;
  }
  std::shared_ptr<Scan> scan() const { return result && result->has_value() ? **result : nullptr; }
  int count(Progress::Kind kind) const {
    int n = 0;
    for (const Progress& p : progress) n += p.kind == kind;
    return n;
  }
};

// Starts a scan whose callbacks record into `outcome`; `onProgress` runs
// after each recorded progress value.
void start(DiskScanner& scanner, Outcome& outcome, const std::string& path,
           std::optional<std::string> shownAs = std::nullopt,
           std::function<void(const Progress&)> onProgress = {}) {
  scanner.scan(
      path, std::move(shownAs),
      [&outcome, onProgress](const Progress& p) {
        outcome.offMainThread |= !MainQueue::isMainThread();
        outcome.progressAfterCompletion |= outcome.completions > 0;
        outcome.progress.push_back(p);
        if (onProgress) onProgress(p);
      },
      [&outcome](DiskScanner::Result r) {
        outcome.offMainThread |= !MainQueue::isMainThread();
        ++outcome.completions;
        outcome.result = std::move(r);
      });
}

// Drains the main queue until the scan completed, then a little longer to
// catch a second completion or a late progress call.
void finish(Outcome& outcome) {
  EXPECT_TRUE(MainQueue::drainUntil([&] { return outcome.completions > 0; }, 60));
  MainQueue::runFor(0.1);
  EXPECT_EQ(outcome.completions, 1);
  EXPECT_FALSE(outcome.offMainThread);
  EXPECT_FALSE(outcome.progressAfterCompletion);
}

Outcome scanWith(DiskScanner& scanner, const std::string& path,
                 std::optional<std::string> shownAs = std::nullopt) {
  Outcome outcome;
  start(scanner, outcome, path, std::move(shownAs));
  finish(outcome);
  return outcome;
}

// Lines of a modern export (folders carry totals).
std::string header() {
  return "[1,2,{\"progname\":\"gdu\",\"progver\":\"5.37.0\",\"timestamp\":1767225600},\n";
}
std::string folderLine(const std::string& name, std::int64_t dsize, std::int64_t items) {
  return "[{\"name\":\"" + name + "\",\"asize\":" + std::to_string(dsize) +
         ",\"dsize\":" + std::to_string(dsize) + ",\"items\":" + std::to_string(items) + "}";
}
std::string fileLine(const std::string& name, std::int64_t dsize) {
  return "{\"name\":\"" + name + "\",\"asize\":" + std::to_string(dsize) +
         ",\"dsize\":" + std::to_string(dsize) + "}";
}

// A root with `files` small files and one large one, balanced.
std::string flatExport(const std::string& root, int files, std::int64_t rootItems) {
  std::string out = header() + folderLine(root, 50'000'000, rootItems) + ",\n";
  out += fileLine("movie.mov", 20'000'000) + ",\n";
  for (int i = 0; i < files; ++i) out += fileLine("f" + std::to_string(i), 4096) + ",\n";
  out += fileLine("last", 4096) + "]]\n";
  return out;
}

TEST(DiskScannerFailure, TitlesAndDetails) {
  struct Case {
    Failure failure;
    std::string title;
    std::string detail;
  };
  const Case cases[] = {
      {Failure::couldNotStart("No such file or directory"), "The scan could not start",
       "No such file or directory"},
      {Failure::scannerFailed(1, ""), "The scan stopped early", "The scanner exited with code 1."},
      {Failure::scannerFailed(-3, ""), "The scan stopped early",
       "The scanner exited with code -3."},
      {Failure::scannerFailed(2, "Error: stat /x"), "The scan stopped early", "Error: stat /x"},
      {Failure::unreadableResult("The scanner returned nothing."),
       "The scan result could not be read", "The scanner returned nothing."},
      {Failure::scannerMissing(), "The scanner is missing",
       "Velto could not find its scanner, gdu. Reinstall Velto, or install gdu with `brew "
       "install gdu`."},
      {Failure::cancelled(), "Scan cancelled", "Nothing was changed."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.failure.title(), c.title);
    EXPECT_EQ(c.failure.detail(), c.detail);
    EXPECT_EQ(c.failure.detail(Profile::macos), c.detail);
    // Only the missing scanner is told differently on Linux.
    if (c.failure.kind != Failure::Kind::scannerMissing) {
      EXPECT_EQ(c.failure.detail(Profile::linux), c.detail);
    }
  }
  EXPECT_EQ(Failure::scannerMissing().detail(Profile::linux),
            "Velto could not find its scanner, gdu. Install it with `sudo apt install gdu`, or set "
            "VELTO_GDU to where it is.");
  EXPECT_EQ(Failure::scannerFailed(1, "a"), Failure::scannerFailed(1, "a"));
  EXPECT_NE(Failure::scannerFailed(1, "a"), Failure::scannerFailed(2, "a"));
  EXPECT_NE(Failure::couldNotStart("a"), Failure::unreadableResult("a"));
  EXPECT_EQ(Progress::walking(0.5), Progress::walking(0.5));
  EXPECT_NE(Progress::walking(0.5), Progress::reading(0.5));
}

TEST(DiskScannerLocate, CandidatesInOrderAndFallThrough) {
  Bench bench;
  std::string fake = bench.script("fake-gdu", "exit 0");
  std::string missing = bench.path("missing-gdu");
  std::string own = platform::executableFolder() + "/gdu";
  std::vector<std::string> fixed = {own, "/opt/homebrew/bin/gdu-go", "/usr/local/bin/gdu-go"};
#ifndef __APPLE__
  fixed.insert(fixed.end(), {"/usr/bin/gdu", "/usr/local/bin/gdu"});
#endif
  {
    ScopedEnv env("VELTO_GDU", std::nullopt);
    EXPECT_EQ(DiskScanner::scannerCandidates(), fixed);
  }
  {
    ScopedEnv env("VELTO_GDU", "");  // set but empty: still a candidate (never executable)
    std::vector<std::string> expected = fixed;
    expected.insert(expected.begin(), "");
    EXPECT_EQ(DiskScanner::scannerCandidates(), expected);
  }
  {
    ScopedEnv env("VELTO_GDU", fake);
    EXPECT_EQ(DiskScanner::scannerCandidates().front(), fake);
    EXPECT_EQ(DiskScanner::locateScanner(), fake);
  }
  {
    ScopedEnv env("VELTO_GDU", missing);
    EXPECT_EQ(DiskScanner::locateScanner(), DiskScanner::locateScanner(fixed));
  }
  std::string plain = bench.script("plain-gdu", "exit 0", false);
  EXPECT_EQ(DiskScanner::locateScanner({missing, plain, bench.folder(), fake}), fake);
  EXPECT_EQ(DiskScanner::locateScanner({missing, plain, bench.folder()}), std::nullopt);
}

TEST(DiskScannerScan, NoCandidateGivesScannerMissingWithoutWork) {
  Bench bench;
  // Would leave a mark if anything ran it; it is not executable.
  std::string plain = bench.script("plain-gdu", "touch \"$DIR/ran\"", false);
  DiskScanner scanner([&] {
    return std::vector<std::string>{bench.path("missing"), plain, bench.folder()};
  });
  Outcome outcome;
  start(scanner, outcome, bench.folder());
  EXPECT_EQ(outcome.completions, 0) << "delivered through the main queue, not inline";
  finish(outcome);
  ASSERT_NE(outcome.failure(), nullptr);
  EXPECT_EQ(*outcome.failure(), Failure::scannerMissing());
  EXPECT_TRUE(outcome.progress.empty());
  EXPECT_FALSE(fs::exists(bench.path("ran")));
}

TEST(DiskScannerScan, RunsTheFirstExecutableCandidateWithExactArguments) {
  Bench bench;
  std::string exportPath = bench.file("export.json", flatExport("/ignored", 3, 5));
  std::string fake =
      bench.script("fake-gdu",
                   "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$DIR/args\"\n"
                   "cat '" +
                       exportPath + "'");
  std::string target = bench.path("a folder with spaces");
  fs::create_directory(target);
  ScopedEnv env("VELTO_GDU", bench.path("missing"));  // names nothing: falls through
  DiskScanner scanner([&] {
    std::vector<std::string> candidates = DiskScanner::scannerCandidates();
    candidates.erase(candidates.begin() + 1, candidates.end());
    candidates.push_back(fake);
    return candidates;
  });
  double before =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  Outcome outcome = scanWith(scanner, target);
  EXPECT_EQ(test::readFile(bench.path("args")), "-n\n-p\n-x\n-o\n-\n" + target + "\n");
  std::shared_ptr<Scan> scan = outcome.scan();
  ASSERT_NE(scan, nullptr) << (outcome.failure() ? outcome.failure()->detail() : "");
  EXPECT_EQ(scan->root->name, "ignored");
  ASSERT_EQ(scan->root->children.size(), 1u);
  EXPECT_EQ(scan->root->children[0]->name, "movie.mov");
  EXPECT_GE(scan->date, before - 1);
  EXPECT_GE(scan->duration, 0);
  // The capacities are those of the scanned path's volume.
  platform::VolumeCapacity volume = platform::readVolume(target);
  EXPECT_GT(scan->volumeTotal, 0);
  EXPECT_EQ(scan->volumeTotal, volume.total);
}

TEST(DiskScannerScan, FailuresOfTheScannerAndItsExport) {
  Bench bench;
  // 10,000 bytes on standard error; the first 4096 are kept and trimmed.
  std::string firstPart = "\n\t " + std::string(4090, 'e') + "  \n";
  bench.file("err.txt", firstPart + std::string(10'000 - firstPart.size(), 'z'));
  std::string tooDeep = header() + folderLine("/root", 5'000'000, 3000) + "\n";
  for (int i = 0; i < 2100; ++i) tooDeep += folderLine("d", 5'000'000, 3000) + "\n";
  bench.file("deep.json", tooDeep);
  bench.file("cut.json", header() + folderLine("/root", 5'000'000, 3) + ",\n" +
                             folderLine("sub", 4'000'000, 1) + ",\n" + fileLine("f", 10) + "\n");
  bench.file("fine.json", flatExport("/root", 2, 4));
  struct Case {
    std::string name;
    std::string body;
    Failure expected;
  };
  const Case cases[] = {
      {"exit 1, silent", "exit 1", Failure::scannerFailed(1, "")},
      {"long complaint", "cat \"$DIR/err.txt\" >&2; cat \"$DIR/fine.json\"; exit 2",
       Failure::scannerFailed(2, std::string(4090, 'e'))},
      {"killed", "kill -KILL $$", Failure::scannerFailed(128 + 9, "")},
      {"empty export", "exit 0", Failure::unreadableResult("The scanner returned nothing.")},
      {"only a header", "printf '[1,2,{}\\n'",
       Failure::unreadableResult("The scanner returned nothing.")},
      {"unbalanced", "cat \"$DIR/cut.json\"",
       Failure::unreadableResult(
           "The scanner's output was not in the expected form (unbalanced).")},
      // Line 1 is the header, line 2 the root: 2000 folders are open after
      // line 2001, so the folder on line 2002 is one too many.
      {"too deep", "cat \"$DIR/deep.json\"",
       Failure::unreadableResult(
           "The scanner's output was not in the expected form (tooDeep(line: 2002)).")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env("VELTO_GDU", bench.script("fake-gdu", c.body));
    DiskScanner scanner;
    Outcome outcome = scanWith(scanner, bench.folder());
    ASSERT_NE(outcome.failure(), nullptr);
    EXPECT_EQ(*outcome.failure(), c.expected) << outcome.failure()->detail();
  }
}

TEST(DiskScannerScan, ComplaintsOnStandardErrorDoNotFailASuccessfulScan) {
  Bench bench;
  bench.file("fine.json", flatExport("/root", 2, 4));
  ScopedEnv env("VELTO_GDU",
                bench.script("fake-gdu", "echo 'could not read x' >&2; cat \"$DIR/fine.json\""));
  DiskScanner scanner;
  Outcome outcome = scanWith(scanner, bench.folder(), "/");
  ASSERT_NE(outcome.scan(), nullptr);
  EXPECT_EQ(outcome.scan()->root->name, "/");
  ASSERT_NE(outcome.scan()->root->rootPath, nullptr);
  EXPECT_EQ(*outcome.scan()->root->rootPath, "/");
}

TEST(DiskScannerScan, ALaunchFailureIsCouldNotStart) {
  Bench bench;
  // Executable, but its interpreter does not exist.
  std::string broken = bench.file("broken-gdu", "#!/nonexistent/interpreter\n");
  ::chmod(broken.c_str(), 0755);
  ScopedEnv env("VELTO_GDU", broken);
  DiskScanner scanner;
  Outcome outcome = scanWith(scanner, bench.folder());
  ASSERT_NE(outcome.failure(), nullptr);
  EXPECT_EQ(outcome.failure()->kind, Failure::Kind::couldNotStart);
  EXPECT_FALSE(outcome.failure()->detail().empty());
  EXPECT_EQ(outcome.failure()->title(), "The scan could not start");
}

TEST(DiskScannerScan, CancelDuringTheWalkStopsTheScanner) {
  Bench bench;
  ScopedEnv env("VELTO_GDU", bench.script("fake-gdu", "exec sleep 30"));
  DiskScanner scanner;
  Outcome outcome;
  // The walking timer starts once gdu runs, so its first firing means there
  // is a child to stop.
  start(scanner, outcome, bench.folder(), std::nullopt, [&](const Progress& p) {
    if (p.kind == Progress::Kind::walking && outcome.progress.size() == 1) scanner.cancel();
  });
  finish(outcome);
  ASSERT_NE(outcome.failure(), nullptr);
  EXPECT_EQ(*outcome.failure(), Failure::cancelled());
  EXPECT_EQ(outcome.failure()->title(), "Scan cancelled");
  EXPECT_EQ(outcome.failure()->detail(), "Nothing was changed.");
  EXPECT_EQ(outcome.count(Progress::Kind::reading), 0);
}

TEST(DiskScannerScan, DestroyingTheScannerStopsGduAndCancelsQueuedScans) {
  Bench bench;
  ScopedEnv env("VELTO_GDU",
                bench.script("fake-gdu", "echo started >> \"$DIR/launches\"\nexec sleep 30"));
  auto scanner = std::make_unique<DiskScanner>();
  Outcome running, queued;
  start(*scanner, running, bench.folder());
  start(*scanner, queued, bench.folder());
  EXPECT_TRUE(MainQueue::drainUntil(
      [&] { return !running.progress.empty() && fs::exists(bench.path("launches")); }, 30));
  scanner.reset();  // returns once gdu is stopped and both scans are settled
  finish(running);
  finish(queued);
  ASSERT_NE(running.failure(), nullptr);
  ASSERT_NE(queued.failure(), nullptr);
  EXPECT_EQ(*running.failure(), Failure::cancelled());
  EXPECT_EQ(*queued.failure(), Failure::cancelled());
  EXPECT_TRUE(queued.progress.empty());
  EXPECT_EQ(test::readFile(bench.path("launches")), "started\n");
}

TEST(DiskScannerScan, CancelBeforeTheLaunchIsReportedAndTheNextScanClearsIt) {
  Bench bench;
  bench.file("fine.json", flatExport("/root", 2, 4));
  ScopedEnv env("VELTO_GDU", bench.script("fake-gdu", "cat \"$DIR/fine.json\""));
  DiskScanner scanner;
  Outcome cancelled;
  start(scanner, cancelled, bench.folder());
  scanner.cancel();  // whether or not gdu has started yet
  finish(cancelled);
  ASSERT_NE(cancelled.failure(), nullptr);
  EXPECT_EQ(*cancelled.failure(), Failure::cancelled());

  Outcome next = scanWith(scanner, bench.folder());
  EXPECT_NE(next.scan(), nullptr);
}

// Whether process `pid` still runs (a zombie waiting for its reaper does not).
bool alive(const std::string& pidText) {
  const std::string stat = "/proc/" + std::to_string(std::stol(pidText)) + "/stat";
  std::ifstream in(stat);
  std::string line;
  if (!std::getline(in, line)) return false;
  const std::size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z';
}

// Waits up to 10 s for `pid` (text) to stop running.
bool ends(const std::string& pidText) {
  for (int i = 0; i < 500 && alive(pidText); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return !alive(pidText);
}

// Scanners that would run, write or hold the scan forever: each is stopped,
// its whole process group with it, and the scan ends with a clear failure
// (or, when gdu itself finished, with its scan).
TEST(DiskScannerBounds, EndlessScannersAndTheirChildrenAreStopped) {
  Bench bench;
  bench.file("fine.json", flatExport("/root", 2, 4));
  GduParser::Limits limits = DiskScanner::defaultLimits;
  limits.memoryBudget = 1 << 20;
  const std::string endlessLine =
      "The scan result could not be read: The scanner wrote a line longer than 65536 bytes "
      "(line 1), longer than any entry can be; the scan was stopped.";
  const std::string pastBudget =
      "The scan result could not be read: The scan grew past Velto's memory budget of 1 MiB for "
      "one scan tree; the scan was stopped.";
  struct Case {
    std::string name, body, outcome;  // "ok", or the failure's title and detail
    bool cancel = false;
  } cases[] = {
      // A child of gdu writes the endless stream, so stopping gdu alone
      // would leave it running.
      {"an endless line", "tr '\\0' x < /dev/zero & echo $! > \"$DIR/child\"; wait", endlessLine},
      {"an endless stream of entries",
       "printf '%s\\n' '[{\"name\":\"/r\",\"dsize\":1,\"items\":1},'\n"
       "yes '{\"name\":\"big\",\"dsize\":20000000},' & echo $! > \"$DIR/child\"; wait",
       pastBudget},
      // gdu is done, but a child it left behind holds its standard output
      // (and error): the scan ends, and the child is stopped.
      {"stdout held by a grandchild", "cat \"$DIR/fine.json\"; sleep 60 & echo $! > \"$DIR/child\"",
       "ok"},
      // A cancel reaches the whole group, also children that ignore SIGTERM.
      {"cancelled with a child", "sleep 60 & echo $! > \"$DIR/child\"; wait",
       "Scan cancelled: Nothing was changed.", true},
      {"cancelled, deaf to SIGTERM",
       "trap '' TERM; sleep 60 & echo $! > \"$DIR/child\"; while :; do wait; done",
       "Scan cancelled: Nothing was changed.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(bench.path("child"));
    const std::string gdu = bench.script("fake-gdu", c.body);
    DiskScanner scanner([gdu] { return std::vector<std::string>{gdu}; }, limits);
    Outcome outcome;
    start(scanner, outcome, bench.folder(), std::nullopt, [&](const Progress&) {
      if (c.cancel && fs::exists(bench.path("child"))) scanner.cancel();
    });
    finish(outcome);
    ASSERT_TRUE(outcome.result);
    EXPECT_EQ(
        outcome.failure() ? outcome.failure()->title() + ": " + outcome.failure()->detail() : "ok",
        c.outcome);
    ASSERT_TRUE(fs::exists(bench.path("child")));
    EXPECT_TRUE(ends(test::readFile(bench.path("child"))));
  }
}

// A descendant that left gdu's group cannot be stopped with it; once gdu
// is done, a pipe it still holds no longer keeps the scan open.
TEST(DiskScannerBounds, AnEscapedDescendantDoesNotHoldTheScan) {
  Bench bench;
  bench.file("fine.json", flatExport("/root", 2, 4));
  ScopedEnv env("VELTO_GDU", bench.script("fake-gdu",
                                          "cat \"$DIR/fine.json\"; setsid sleep 60 & "
                                          "echo $! > \"$DIR/child\""));
  DiskScanner scanner;
  Outcome outcome = scanWith(scanner, bench.folder());
  EXPECT_NE(outcome.scan(), nullptr);
  const std::string child = test::readFile(bench.path("child"));
  EXPECT_TRUE(alive(child));  // not ours to stop
  ::kill(static_cast<pid_t>(std::stol(child)), SIGKILL);
}

// Walks for `walk` seconds, writes the first part of an export, leaves a mark, waits for a go file,
// then writes the rest, so a test can watch the time between.
std::string pausingScanner(Bench& bench, const std::string& exportText, std::size_t firstBytes,
                           const std::string& walk = "0") {
  bench.file("export.json", exportText);
  return bench.script("fake-gdu", "sleep " + walk + "\nhead -c " + std::to_string(firstBytes) +
                                      " \"$DIR/export.json\"\n"
                                      "touch \"$DIR/wrote\"\n"
                                      "while [ ! -e \"$DIR/go\" ]; do sleep 0.02; done\n"
                                      "tail -c +" +
                                      std::to_string(firstBytes + 1) + " \"$DIR/export.json\"");
}

TEST(DiskScannerProgress, WalkingStopsAtTheFirstChunkAndARootCountOfZeroSendsNoReading) {
  Bench bench;
  std::string exportText = flatExport("/root", 120'000, 0);
  ScopedEnv env("VELTO_GDU", pausingScanner(bench, exportText, exportText.size() / 2, "0.5"));
  DiskScanner scanner;
  Outcome outcome;
  start(scanner, outcome, bench.folder());
  // Walking progress comes while nothing has been written...
  EXPECT_TRUE(MainQueue::drainUntil([&] { return !outcome.progress.empty(); }, 30));
  EXPECT_TRUE(MainQueue::drainUntil([&] { return fs::exists(bench.path("wrote")); }, 30));
  // ...and none once the first chunk is read, however long gdu then pauses.
  MainQueue::runFor(0.2);
  std::size_t seen = outcome.progress.size();
  MainQueue::runFor(1.0);
  EXPECT_EQ(outcome.progress.size(), seen);
  test::writeFile(bench.path("go"), "");
  finish(outcome);
  ASSERT_NE(outcome.scan(), nullptr);
  EXPECT_GE(outcome.count(Progress::Kind::walking), 1);
  EXPECT_EQ(outcome.count(Progress::Kind::reading), 0);
  EXPECT_EQ(outcome.count(Progress::Kind::walking), static_cast<int>(outcome.progress.size()));
}

TEST(DiskScannerProgress, ReadingProgressEveryFiftyThousandLinesCappedAtOne) {
  struct Case {
    std::int64_t rootItems;
    double lastFraction;  // the last report's fraction, roughly
  };
  // About 190,000 lines: reports after a little over 50,000, 100,000 and
  // 150,000 lines (a report waits for the end of its chunk).
  for (const Case& c : {Case{200'000, 0.8}, Case{60'000, 1.0}}) {
    Bench bench;
    std::string exportText = flatExport("/root", 190'000, c.rootItems);
    ScopedEnv env("VELTO_GDU", pausingScanner(bench, exportText, 100));
    DiskScanner scanner;
    Outcome outcome;
    start(scanner, outcome, bench.folder());
    EXPECT_TRUE(MainQueue::drainUntil([&] { return fs::exists(bench.path("wrote")); }, 30));
    MainQueue::runFor(0.05);
    test::writeFile(bench.path("go"), "");
    finish(outcome);
    ASSERT_NE(outcome.scan(), nullptr);
    std::vector<double> fractions;
    bool walkingAfterReading = false;
    for (const Progress& p : outcome.progress) {
      if (p.kind == Progress::Kind::reading) fractions.push_back(p.fraction());
      walkingAfterReading |= p.kind == Progress::Kind::walking && !fractions.empty();
    }
    EXPECT_FALSE(walkingAfterReading);
    ASSERT_EQ(fractions.size(), 3u) << c.rootItems;
    for (std::size_t i = 0; i < fractions.size(); ++i) {
      EXPECT_GT(fractions[i], 0);
      EXPECT_LE(fractions[i], 1);
      if (i > 0) {
        EXPECT_GE(fractions[i], fractions[i - 1]);
      }
    }
    EXPECT_NEAR(fractions.back(), c.lastFraction, 0.1) << c.rootItems;
  }
}

void writeSized(const fs::path& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::string block(64 * 1024, 'v');
  for (std::size_t written = 0; written < bytes; written += block.size())
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - written)));
}

TEST(DiskScannerRealGdu, ScansATreeOnDisk) {
  if (!platform::isExecutableFile("/usr/bin/gdu")) GTEST_SKIP() << "no /usr/bin/gdu";
  test::TempDir dir;
  fs::path root = dir.path() / "tree";
  fs::create_directories(root / "big folder" / "inner");
  fs::create_directories(root / "small folder");
  writeSized(root / "large.bin", 12'000'000);               // a listed file
  writeSized(root / "medium.bin", 2'000'000);               // under the file limit
  writeSized(root / "big folder" / "part.bin", 3'000'000);  // makes its folder listed
  writeSized(root / "big folder" / "inner" / "x", 20'000);  // a folder under the limit
  writeSized(root / "small folder" / "y", 20'000);
  ScopedEnv env("VELTO_GDU", "/usr/bin/gdu");
  DiskScanner scanner;
  for (std::optional<std::string> shownAs :
       {std::optional<std::string>(), std::optional<std::string>("/")}) {
    Outcome outcome = scanWith(scanner, root.string(), shownAs);
    std::shared_ptr<Scan> scan = outcome.scan();
    ASSERT_NE(scan, nullptr) << outcome.failure()->detail();
    EXPECT_EQ(scan->root->name, shownAs ? "/" : "tree");
    ASSERT_NE(scan->root->rootPath, nullptr);
    EXPECT_EQ(*scan->root->rootPath, shownAs ? "/" : root.string());
    EXPECT_GT(scan->volumeTotal, 0);
    EXPECT_GT(scan->root->size, 17'000'000);
    std::vector<std::string> names;
    for (const NodePtr& child : scan->root->children) names.push_back(child->name);
    EXPECT_EQ(names, (std::vector<std::string>{"large.bin", "big folder"}));
    ASSERT_EQ(scan->root->children.size(), 2u);
    EXPECT_FALSE(scan->root->children[0]->isDirectory);
    EXPECT_TRUE(scan->root->children[1]->isDirectory);
    EXPECT_TRUE(scan->root->children[1]->children.empty());
    EXPECT_EQ(scan->unreadable, 0);
  }
}

}  // namespace
}  // namespace velto
