// The platform's queues, child processes and file helpers.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/folders.h"
#include "platform/process.h"
#include "platform/queues.h"
#include "platform/volume.h"
#include "test_support.h"

namespace velto {
namespace {

using platform::ChildProcess;
using platform::MainQueue;
using platform::SerialQueue;

// The buffer starts zeroed, so a name that cannot be read comes back as an empty string. It asks
// about the calling thread, so it has to run inside the job whose thread is meant.
std::string currentThreadName() {
  char name[64] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// The jobs push into plain vectors without a lock. That works because one thread runs them all and
// the test reads the vectors only after sync has returned or the queue has gone.
TEST(PlatformSerialQueue, RunsJobsInOrderOnOneNamedThread) {
  struct Case {
    std::string label;
    std::string threadName;
  };
  // Linux keeps 15 bytes of a thread's name.
  for (const Case& c :
       {Case{"velto.scanner", "velto.scanner"}, Case{"velto.scanner.errors", "velto.scanner.e"}}) {
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::string name;
    {
      SerialQueue queue(c.label);
      EXPECT_EQ(queue.label(), c.label);
      for (int i = 0; i < 100; ++i)
        queue.async([&, i] {
          order.push_back(i);
          threads.push_back(std::this_thread::get_id());
        });
      // Goes in behind the hundred async jobs, so its return means they have run; without it the
      // size check below could see a half-filled vector.
      queue.sync([&] { name = currentThreadName(); });
      EXPECT_EQ(order.size(), 100u) << "sync returns after every earlier job";
    }
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
    for (const auto& id : threads) EXPECT_EQ(id, threads.front());
    EXPECT_NE(threads.front(), std::this_thread::get_id());
#ifndef __APPLE__
    // "velto.scanner" has 13 characters and stays whole; "velto.scanner.errors" has 20 and loses
    // its last five.
    EXPECT_EQ(name, c.threadName) << c.label;
#endif
  }
}

// A queue that waited for its own thread would never go on, so a nested sync has to run its job on
// the spot.
TEST(PlatformSerialQueue, SyncFromItsOwnThreadRunsInlineAndDestructionDrains) {
  std::atomic<int> ran = 0;
  bool inner = false;
  {
    SerialQueue queue("test.queue");
    queue.sync([&] {
      EXPECT_TRUE(queue.isCurrent());
      queue.sync([&] { inner = true; });
    });
    EXPECT_TRUE(inner);
    EXPECT_FALSE(queue.isCurrent());
    // The sleep keeps the ten jobs after it waiting when the scope closes, so the destructor has
    // to run them: 1 + 10 = 11.
    queue.async([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ++ran;
    });
    for (int i = 0; i < 10; ++i) queue.async([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 11) << "every queued job runs before the queue goes";
}

// Only jobs on the draining thread, here the test's own, touch the plain vector. The other thread
// just queues them, and its sync holds it back until job 2 has run, so job 3 cannot come earlier.
TEST(PlatformMainQueue, DrainingThreadRunsJobsInOrderAndSyncWaitsForIt) {
  std::vector<int> order;
  std::atomic<bool> syncReturned = false;
  std::thread other([&] {
    EXPECT_FALSE(MainQueue::isMainThread());
    MainQueue::async([&] { order.push_back(1); });
    MainQueue::sync([&] {
      EXPECT_TRUE(MainQueue::isMainThread());
      order.push_back(2);
    });
    syncReturned = true;
    MainQueue::async([&] { order.push_back(3); });
  });
  EXPECT_TRUE(MainQueue::drainUntil([&] { return order.size() == 3; }, 10));
  other.join();
  EXPECT_TRUE(syncReturned);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(MainQueue::isMainThread());

  // On the main thread sync runs at once, even with jobs still queued.
  bool inline_ = false;
  MainQueue::async([&] { order.push_back(4); });
  // Job 4 is still queued, so a size of 3 shows that sync ran ahead of it.
  MainQueue::sync([&] { inline_ = order.size() == 3; });
  EXPECT_TRUE(inline_);
  MainQueue::runFor(0.05);
  EXPECT_EQ(order.back(), 4);
}

TEST(PlatformMainQueue, RepeatingTimerFiresAtOnceThenUntilCancelled) {
  // An interval far longer than the wait shows the first firing comes at once.
  int slow = 0;
  auto slowTimer = MainQueue::repeating(3600, [&] { ++slow; });
  EXPECT_TRUE(MainQueue::drainUntil([&] { return slow == 1; }, 10));
  slowTimer->cancel();
  EXPECT_TRUE(slowTimer->isCancelled());

  int fast = 0;
  auto fastTimer = MainQueue::repeating(0.01, [&] { ++fast; });
  EXPECT_TRUE(MainQueue::drainUntil([&] { return fast >= 5; }, 10));
  // Cancelled from another thread, as the scanner's work queue does.
  std::thread([&] { fastTimer->cancel(); }).join();
  // Read after the cancelling thread is joined and before the queue runs again, so any later
  // firing shows as a difference.
  int atCancel = fast;
  bool after = false;
  // Proves that the queue was served during the wait, which is ten times the timer's interval.
  // Otherwise an unchanged count could also come from a queue that ran nothing.
  MainQueue::async([&] { after = true; });
  MainQueue::runFor(0.1);
  EXPECT_TRUE(after);
  EXPECT_EQ(fast, atCancel);
  EXPECT_EQ(slow, 1);
}

TEST(PlatformMainQueue, RunReturnsOnStop) {
  // A stop that comes first makes run return at once.
  MainQueue::stop();
  MainQueue::run();

  int ran = 0;
  std::thread other([&] {
    // This sync returns before the stop is queued, so the count is 1 by the time run ends.
    MainQueue::sync([&] { ++ran; });
    MainQueue::async([] { MainQueue::stop(); });
  });
  MainQueue::run();
  other.join();
  EXPECT_EQ(ran, 1);
  // A condition that stays false ends at the time limit with false.
  EXPECT_FALSE(MainQueue::drainUntil([] { return false; }, 0.05));
}

// The status is the exit code, or 128 plus the signal's number when a signal ended the child;
// runToEnd uses -1 for a child that never started.
struct Finished {
  int status;
  std::string out;
  std::string err;
};

// Reads both pipes at the same time, stderr on a helper thread. Read one after the other, a child
// that fills the second pipe would block on its write while the parent waits for the first to end.
Finished runToEnd(const std::vector<std::string>& arguments) {
  auto child = ChildProcess::launch("/bin/sh", arguments);
  EXPECT_TRUE(child.has_value()) << child.error();
  if (!child) return {-1, "", ""};
  std::string err;
  std::thread drain([&] {
    char buffer[256];
    for (std::ptrdiff_t n; (n = (*child)->readError(buffer, sizeof buffer)) > 0;)
      err.append(buffer, static_cast<std::size_t>(n));
  });
  std::string out;
  char buffer[256];
  for (std::ptrdiff_t n; (n = (*child)->readOutput(buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  drain.join();
  return {(*child)->wait(), out, err};
}

TEST(PlatformChildProcess, PipesStatusAndInheritedState) {
  // A descriptor this process opened without close-on-exec stays here.
  int leaky[2];
  ASSERT_EQ(::pipe(leaky), 0);
  // The child's shell redirects to the parent's descriptor number: this prints "leaked" if the
  // descriptor was inherited and "closed" if the redirect fails.
  std::string probe = "if { true >&" + std::to_string(leaky[1]) +
                      "; } 2>/dev/null; then echo leaked; else echo closed; fi";
  struct Case {
    std::string script;
    Finished expected;
  };
  const Case cases[] = {
      {"printf out; printf err >&2; exit 3", {3, "out", "err"}},
      {"cat; echo stdin-was-empty", {0, "stdin-was-empty\n", ""}},
      {probe, {0, "closed\n", ""}},
      {"kill -TERM $$", {128 + SIGTERM, "", ""}},
      // The tests ignore SIGPIPE; the child must get it back at its default.
      {"kill -PIPE $$; echo survived", {128 + SIGPIPE, "", ""}},
      {"echo \"$0|$1|$2\"", {0, "sh|a b|\n", ""}},
  };
  for (const Case& c : cases) {
    // After the script, "sh" becomes $0, "a b" $1 and the empty string $2, so "sh|a b|" shows that
    // spaces and empty arguments arrive unchanged.
    Finished f = runToEnd({"-c", c.script, "sh", "a b", ""});
    EXPECT_EQ(f.status, c.expected.status) << c.script;
    EXPECT_EQ(f.out, c.expected.out) << c.script;
    EXPECT_EQ(f.err, c.expected.err) << c.script;
  }
  ::close(leaky[0]);
  ::close(leaky[1]);
}

TEST(PlatformChildProcess, TerminateAndDestroy) {
  auto child = ChildProcess::launch("/bin/sleep", {"30"});
  ASSERT_TRUE(child.has_value()) << child.error();
  std::thread stopper([&] { (*child)->terminate(); });
  EXPECT_EQ((*child)->wait(), 128 + SIGTERM);
  stopper.join();
  (*child)->terminate();  // after reaping: no effect
  // A reaped child cannot be waited for twice, so the second wait has to answer from the status
  // kept by the first.
  EXPECT_EQ((*child)->wait(), 128 + SIGTERM);

  // A child nobody waited for dies and is reaped with its owner.
  auto orphan = ChildProcess::launch("/bin/sleep", {"30"});
  ASSERT_TRUE(orphan.has_value());
  pid_t pid = (*orphan)->pid();
  orphan->reset();
  // Signal 0 only looks the process up. A dead child that was not reaped would still be found, so
  // ESRCH proves both. The pid is copied before reset because the object is gone afterwards.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(PlatformChildProcess, LaunchFailuresAreDescribed) {
  test::TempDir dir;
  std::string plain = dir.str() + "/plain";
  test::writeFile(plain, "#!/bin/sh\n");
  for (const std::string& path : {dir.str() + "/missing", plain, dir.str()}) {
    auto child = ChildProcess::launch(path, {});
    ASSERT_FALSE(child.has_value()) << path;
    EXPECT_NE(child.error().find(path), std::string::npos) << child.error();
  }
}

TEST(PlatformFiles, ExecutableFilesVolumesAndOwnFolder) {
  test::TempDir dir;
  std::string script = dir.str() + "/script";
  std::string plain = dir.str() + "/plain";
  std::string link = dir.str() + "/link";
  test::writeFile(script, "#!/bin/sh\n");
  test::writeFile(plain, "#!/bin/sh\n");
  ::chmod(script.c_str(), 0755);
  ::chmod(plain.c_str(), 0644);
  std::filesystem::create_symlink(script, link);
  std::filesystem::create_directory(dir.path() / "folder");
  ::chmod((dir.str() + "/folder").c_str(), 0755);
  struct Case {
    std::string path;
    bool executable;
  };
  // The link counts because its target is executable; the folder does not, although its mode has
  // the execute bits.
  for (const Case& c :
       {Case{script, true}, Case{link, true}, Case{plain, false},
        Case{dir.str() + "/folder", false}, Case{dir.str() + "/missing", false}, Case{"", false}})
    EXPECT_EQ(platform::isExecutableFile(c.path), c.executable) << c.path;

  platform::VolumeCapacity volume = platform::readVolume(dir.str());
  EXPECT_GT(volume.total, 0);
  EXPECT_GE(volume.available, 0);
  EXPECT_LE(volume.available, volume.total);
  // A volume that cannot be read is reported as two zeros.
  platform::VolumeCapacity none = platform::readVolume(dir.str() + "/missing");
  EXPECT_EQ(none.total, 0);
  EXPECT_EQ(none.available, 0);

#ifndef __APPLE__
  EXPECT_EQ(platform::executableFolder(),
            std::filesystem::canonical("/proc/self/exe").parent_path().string());
#else
  EXPECT_FALSE(platform::executableFolder().empty());
#endif
}

}  // namespace
}  // namespace velto
