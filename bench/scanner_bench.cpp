// velto-bench scanner [--files N] [--runs R] [--gdu PATH]
//
// A whole DiskScanner scan (gdu as a child process, the export parsed while
// it streams, the tree built, the completion delivered on the main queue)
// against gdu alone writing its export to /dev/null, on the same generated
// folder tree, alternating runs after one warm-up of each. The tree is made
// once in the temporary folder and kept for later runs with the same N.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench.h"
#include "disk_scanner.h"
#include "platform.h"

extern char** environ;

namespace velto::bench {
namespace {

namespace fs = std::filesystem;

// Folders of 50 files, ten folders to a parent, three levels deep; one file
// in a hundred holds a few bytes so that sizes are not all zero, the rest are
// empty so the tree costs little disk space.
fs::path makeTree(std::int64_t files) {
  char folderName[64];
  std::snprintf(folderName, sizeof folderName, "velto-bench-scanner-%lld",
                static_cast<long long>(files));
  fs::path root = fs::temp_directory_path() / folderName;
  fs::path done = root / ".complete";
  if (fs::exists(done)) return root;
  fs::remove_all(root);
  constexpr std::int64_t perFolder = 50;
  std::int64_t written = 0;
  for (std::int64_t folder = 0; written < files; ++folder) {
    // snprintf rather than string concatenation: GCC 12 at -O3 warns falsely
    // (-Wrestrict) about the latter.
    char name[96];
    std::snprintf(name, sizeof name, "a%lld/b%lld/c%lld", static_cast<long long>(folder / 100),
                  static_cast<long long>(folder / 10 % 10), static_cast<long long>(folder % 10));
    fs::path dir = root / name;
    fs::create_directories(dir);
    for (std::int64_t i = 0; i < perFolder && written < files; ++i, ++written) {
      std::snprintf(name, sizeof name, "file-%lld.dat", static_cast<long long>(i));
      std::ofstream out(dir / name);
      if (written % 100 == 0) out << "some bytes of content\n";
    }
  }
  std::ofstream(done) << files << "\n";
  return root;
}

// gdu alone: its export goes to /dev/null.
bool runGduAlone(const std::string& gdu, const std::string& path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {gdu, "-n", "-p", "-x", "-o", "-", path};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, gdu.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) == -1) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct VeltoRun {
  bool ok = false;
  std::int64_t rootSize = 0;
  std::int64_t rootItems = 0;
  std::string failure;
};

VeltoRun runVelto(DiskScanner& scanner, const std::string& path) {
  VeltoRun run;
  bool done = false;
  scanner.scan(
      path, std::nullopt, [](const DiskScanner::Progress&) {},
      [&](DiskScanner::Result result) {
        done = true;
        if (!result) {
          run.failure = result.error().detail();
          return;
        }
        run.ok = true;
        run.rootSize = (*result)->root->size;
        run.rootItems = (*result)->root->items;
      });
  platform::MainQueue::drainUntil([&] { return done; }, 3600);
  return run;
}

int runScanner(const Args& args) {
  std::int64_t files = intOption(args, "--files", 200'000);
  int runs = static_cast<int>(intOption(args, "--runs", 5));
  std::string gdu = stringOption(args, "--gdu", "");
  if (gdu.empty()) gdu = DiskScanner::locateScanner().value_or("");
  if (gdu.empty() || !platform::isExecutableFile(gdu)) {
    std::fprintf(stderr, "scanner: no gdu found (name one with --gdu PATH)\n");
    return 1;
  }
  // The scanner must run the same gdu as the baseline.
  setenv("VELTO_GDU", gdu.c_str(), 1);

  double made = now();
  fs::path tree = makeTree(files);
  std::printf("tree: %s (%lld files, ready in %.1f s)\n", tree.c_str(),
              static_cast<long long>(files), now() - made);

  DiskScanner scanner;
  // One warm-up each, so both find the same file-system caches.
  if (!runGduAlone(gdu, tree.string())) {
    std::fprintf(stderr, "scanner: gdu failed on %s\n", tree.c_str());
    return 1;
  }
  VeltoRun warm = runVelto(scanner, tree.string());
  if (!warm.ok) {
    std::fprintf(stderr, "scanner: scan failed: %s\n", warm.failure.c_str());
    return 1;
  }

  std::vector<double> gduTimes, veltoTimes;
  for (int i = 0; i < runs; ++i) {
    double start = now();
    runGduAlone(gdu, tree.string());
    gduTimes.push_back(now() - start);
    start = now();
    runVelto(scanner, tree.string());
    veltoTimes.push_back(now() - start);
  }
  double gduS = median(gduTimes);
  double veltoS = median(veltoTimes);
  double ratio = gduS > 0 ? veltoS / gduS : 0;

  std::printf("%-34s %10s %10s %10s\n", "", "median s", "min s", "max s");
  auto row = [](const char* name, std::vector<double> t) {
    std::sort(t.begin(), t.end());
    std::printf("%-34s %10.3f %10.3f %10.3f\n", name, median(t), t.front(), t.back());
  };
  row("gdu alone (export to /dev/null)", gduTimes);
  row("DiskScanner whole scan", veltoTimes);
  std::printf("root: %lld bytes, %lld items; %d runs each; gdu %s\n",
              static_cast<long long>(warm.rootSize), static_cast<long long>(warm.rootItems), runs,
              gdu.c_str());
  std::printf("RESULT files=%lld gdu_s=%.3f velto_s=%.3f ratio=%.3f\n",
              static_cast<long long>(files), gduS, veltoS, ratio);
  return 0;
}

}  // namespace

VELTO_BENCH_COMMAND("scanner", "scanner [--files N] [--runs R] [--gdu PATH]", runScanner);

}  // namespace velto::bench
