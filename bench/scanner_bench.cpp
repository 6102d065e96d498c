// velto-bench scanner [--files N] [--runs R] [--threads T] [--path PATH] [--gdu PATH] [--ncdu PATH]
//
// Whole processes, each measured the same way (wall time, and peak memory
// from wait4's rusage), in one run, alternating after one warm-up of each:
//   - Velto's built-in scan: `velto-bench scan-once` (DiskScanner, the tree
//     built, the completion on the main queue, the scan file encoded);
//   - gdu writing its export to a file (`gdu -n -p -x -o FILE PATH`);
//   - ncdu writing its export to a file (`ncdu -x -o FILE PATH`), if installed;
//   - a plain parallel walk with the same thread count (`velto-bench
//     plain-walk`: getdents64 and fstatat relative to the folder, sizes summed,
//     nothing kept), the floor any walker stands on.
// On a generated tree of N files (made once in the cache folder and kept
// for later runs with the same N), and on PATH when given (e.g. "/").
//
// velto-bench scan-once PATH [--threads T] [--gdu] [--out FILE]   one scan
// velto-bench plain-walk PATH [--threads T]                       one plain walk
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"
#include "platform/folders.h"
#include "platform/queues.h"
#include "scan/disk_scanner.h"
#include "store/scan_store.h"

extern char** environ;

namespace velto::bench {
namespace {

namespace fs = std::filesystem;

fs::path cacheFolder() {
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/')
    return fs::path(cache) / "velto-bench";
  return fs::temp_directory_path();
}

// Folders of 50 files, ten folders to a parent, four levels deep; one file in
// a hundred holds a few bytes and one in 20,000 2 MB, so that sizes are not
// all zero and some folders are listed; the rest are empty so the tree costs
// little disk space. Files are made relative to their folder's descriptor.
fs::path makeTree(std::int64_t files) {
  char folderName[64];
  std::snprintf(folderName, sizeof folderName, "velto-bench-scanner-%lld",
                static_cast<long long>(files));
  fs::path root = cacheFolder() / folderName;
  fs::path done = root / ".complete";
  if (fs::exists(done)) return root;
  fs::remove_all(root);
  constexpr std::int64_t perFolder = 50;
  const std::string some = "some bytes of content\n";
  const std::string big(2'000'000, 'x');
  std::int64_t written = 0;
  for (std::int64_t folder = 0; written < files; ++folder) {
    char name[96];
    std::snprintf(name, sizeof name, "a%lld/b%lld/c%lld/d%lld",
                  static_cast<long long>(folder / 1000), static_cast<long long>(folder / 100 % 10),
                  static_cast<long long>(folder / 10 % 10), static_cast<long long>(folder % 10));
    fs::path dir = root / name;
    fs::create_directories(dir);
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (std::int64_t i = 0; i < perFolder && written < files; ++i, ++written) {
      std::snprintf(name, sizeof name, "file-%lld.dat", static_cast<long long>(i));
      const int fd = ::openat(dirFd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) continue;
      const std::string* content = written % 20'000 == 7 ? &big
                                   : written % 100 == 0  ? &some
                                                         : nullptr;
      if (content != nullptr && ::write(fd, content->data(), content->size()) < 0) {
        std::perror("write");
      }
      ::close(fd);
    }
    ::close(dirFd);
  }
  std::ofstream(done) << files << "\n";
  return root;
}

struct Measured {
  bool ok = false;
  double seconds = 0;
  std::int64_t peakBytes = 0;
};

// Runs a program with its output to /dev/null and measures the whole
// process: wall time and its peak resident memory.
Measured measure(const std::vector<std::string>& command) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = command;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Measured m;
  const double start = now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return m;
  int status = 0;
  struct rusage usage {};
  while (wait4(pid, &status, 0, &usage) == -1) {
  }
  m.seconds = now() - start;
  m.peakBytes = static_cast<std::int64_t>(usage.ru_maxrss) * 1024;
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return m;
}

std::string selfPath() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).string();
}

std::string findProgram(const std::string& named, const char* name) {
  if (!named.empty()) return named;
  for (const char* folder : {"/usr/bin/", "/usr/local/bin/", "/opt/homebrew/bin/"}) {
    std::string path = std::string(folder) + name;
    if (platform::isExecutableFile(path)) return path;
  }
  return {};
}

void compare(const std::string& label, const std::string& path, int runs, int threads,
             const std::string& gdu, const std::string& ncdu) {
  const std::string self = selfPath();
  const std::string out = (fs::temp_directory_path() / "velto-bench-scanner-out").string();
  struct Contender {
    std::string name;
    std::vector<std::string> command;
    std::vector<double> times;
    std::vector<double> peaks;
  };
  std::vector<Contender> contenders;
  const std::string t = std::to_string(threads);
  contenders.push_back({"velto built-in (scan-once)",
                        {self, "scan-once", path, "--threads", t, "--out", out},
                        {},
                        {}});
  contenders.push_back({"plain parallel walk", {self, "plain-walk", path, "--threads", t}, {}, {}});
  if (!gdu.empty())
    contenders.push_back(
        {"gdu -n -p -x -o FILE", {gdu, "-n", "-p", "-x", "-o", out, path}, {}, {}});
  if (!ncdu.empty())
    contenders.push_back({"ncdu -x -o FILE", {ncdu, "-x", "-o", out, path}, {}, {}});

  for (Contender& c : contenders) {
    if (!measure(c.command).ok)
      std::fprintf(stderr, "scanner: %s failed on %s\n", c.name.c_str(), path.c_str());
  }
  for (int i = 0; i < runs; ++i) {
    for (Contender& c : contenders) {
      Measured m = measure(c.command);
      c.times.push_back(m.seconds);
      c.peaks.push_back(static_cast<double>(m.peakBytes));
    }
  }
  fs::remove(out);

  std::printf("\n%s: %s, %d runs each, %d threads\n", label.c_str(), path.c_str(), runs, threads);
  std::printf("%-30s %10s %10s %10s %12s\n", "", "median s", "min s", "max s", "peak MB");
  for (Contender& c : contenders) {
    std::vector<double> sorted = c.times;
    std::sort(sorted.begin(), sorted.end());
    std::printf("%-30s %10.3f %10.3f %10.3f %12.1f\n", c.name.c_str(), median(c.times),
                sorted.front(), sorted.back(), median(c.peaks) / 1e6);
  }
  const double velto = median(contenders[0].times), walk = median(contenders[1].times);
  const double veltoPeak = median(contenders[0].peaks);
  std::printf("RESULT target=%s velto_s=%.3f walk_s=%.3f velto_per_walk=%.2f", label.c_str(), velto,
              walk, walk > 0 ? velto / walk : 0);
  for (std::size_t i = 2; i < contenders.size(); ++i) {
    const double s = median(contenders[i].times), peak = median(contenders[i].peaks);
    const char* key = contenders[i].command[0] == gdu ? "gdu" : "ncdu";
    std::printf(" %s_s=%.3f velto_per_%s=%.2f %s_peak_mb=%.1f velto_peak_per_%s=%.3f", key, s, key,
                s > 0 ? velto / s : 0, key, peak / 1e6, key, peak > 0 ? veltoPeak / peak : 0);
  }
  std::printf(" velto_peak_mb=%.1f\n", veltoPeak / 1e6);
}

int runScanner(const Args& args) {
  const std::int64_t files = intOption(args, "--files", 1'000'000);
  const int runs = static_cast<int>(intOption(args, "--runs", 5));
  const int threads = static_cast<int>(intOption(args, "--threads", DiskWalker::defaultThreads()));
  const std::string gdu = findProgram(stringOption(args, "--gdu", ""), "gdu");
  const std::string ncdu = findProgram(stringOption(args, "--ncdu", ""), "ncdu");
  const std::string path = stringOption(args, "--path", "");
  if (gdu.empty()) std::fprintf(stderr, "scanner: no gdu found (name one with --gdu PATH)\n");
  if (ncdu.empty()) std::fprintf(stderr, "scanner: no ncdu found (name one with --ncdu PATH)\n");

  const double made = now();
  const fs::path tree = makeTree(files);
  std::printf("tree: %s (%lld files, ready in %.1f s)\n", tree.c_str(),
              static_cast<long long>(files), now() - made);
  compare("tree", tree.string(), runs, threads, gdu, ncdu);
  if (!path.empty()) compare("path", path, runs, threads, gdu, ncdu);
  return 0;
}

// One scan as velto-app runs it, in a process of its own so its peak memory
// is measured like the others'.
int runScanOnce(const Args& args) {
  if (args.empty()) return 2;
  const std::string path = args[0];
  const bool gdu = hasFlag(args, "--gdu");
  const int threads = static_cast<int>(intOption(args, "--threads", 0));
  const std::string out = stringOption(args, "--out", "");
  DiskScanner scanner(gdu ? DiskScanner::Kind::gdu : DiskScanner::Kind::builtIn,
                      DiskScanner::defaultLimits, threads);
  bool done = false;
  int status = 1;
  scanner.scan(
      path, std::nullopt, [](const DiskScanner::Progress&) {},
      [&](DiskScanner::Result result) {
        done = true;
        if (!result) {
          std::fprintf(stderr, "scan-once: %s: %s\n", result.error().title().c_str(),
                       result.error().detail().c_str());
          return;
        }
        const Scan& scan = **result;
        std::printf("root: %lld bytes, %lld items, %lld unreadable\n",
                    static_cast<long long>(scan.root->size),
                    static_cast<long long>(scan.root->items),
                    static_cast<long long>(scan.unreadable));
        status = 0;
        if (!out.empty()) {
          auto bytes = ScanStore::encode(scan);
          if (!bytes) {
            status = 1;
            return;
          }
          std::ofstream(out, std::ios::binary)
              .write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
        }
      });
  platform::MainQueue::drainUntil([&] { return done; }, 24 * 3600);
  return status;
}

// The floor: a parallel walk over folders with getdents64 and fstatat
// relative to the folder's descriptor, one file system, sizes summed, and
// nothing else (no tree, no names kept, no hard-link set).
int runPlainWalk(const Args& args) {
  if (args.empty()) return 2;
  const int threads = static_cast<int>(intOption(args, "--threads", DiskWalker::defaultThreads()));
  const int root = ::open(args[0].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat rootStat {};
  if (root < 0 || fstat(root, &rootStat) != 0) return 1;
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<int> folders{root};
  int busy = 0;
  std::atomic<std::int64_t> total{0}, entries{0};
  auto work = [&] {
    std::vector<char> buffer(64 * 1024);
    std::vector<int> found;
    for (;;) {
      int fd;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return !folders.empty() || busy == 0; });
        if (folders.empty()) return;
        fd = folders.back();
        folders.pop_back();
        ++busy;
      }
      std::int64_t size = 0, count = 0;
#if defined(__linux__)
      for (ssize_t n; (n = getdents64(fd, buffer.data(), buffer.size())) > 0;) {
        for (ssize_t at = 0; at < n;) {
          auto* d = reinterpret_cast<dirent64*>(buffer.data() + at);
          at += d->d_reclen;
          const char* name = d->d_name;
          if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
          struct stat st {};
          if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
          ++count;
          if (S_ISDIR(st.st_mode)) {
            if (st.st_dev != rootStat.st_dev) continue;
            const int child = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) found.push_back(child);
          } else {
            size += static_cast<std::int64_t>(st.st_blocks) * 512;
          }
        }
      }
#endif
      ::close(fd);
      total += size;
      entries += count;
      std::lock_guard lock(mutex);
      folders.insert(folders.end(), found.begin(), found.end());
      found.clear();
      --busy;
      wake.notify_all();
    }
  };
  std::vector<std::thread> pool;
  for (int i = 1; i < threads; ++i) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  std::printf("root: %lld bytes, %lld entries\n", static_cast<long long>(total.load()),
              static_cast<long long>(entries.load()));
  return 0;
}

}  // namespace

VELTO_BENCH_COMMAND("scanner",
                    "scanner [--files N] [--runs R] [--threads T] [--path PATH] [--gdu PATH] "
                    "[--ncdu PATH]",
                    runScanner);
VELTO_BENCH_COMMAND("scan-once", "scan-once PATH [--threads T] [--gdu] [--out FILE]", runScanOnce);
VELTO_BENCH_COMMAND("plain-walk", "plain-walk PATH [--threads T]", runPlainWalk);

}  // namespace velto::bench
