// The built-in scanner against gdu on generated trees, entry by entry; its
// result independent of the thread count; deep trees, long paths and cancel.
//
// Trees that need root's powers are scanned in a child process: an
// unreadable folder as the user nobody (root reads a mode-000 folder), a file
// system mounted inside in a private mount namespace (unshare), which ends
// with the child. Where neither works (not root, no namespaces) that row is
// skipped, saying why.
#include "scan/disk_walker.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_host.h"
#include "gtest/gtest.h"
#include "mcp/mcp_server.h"
#include "platform/queues.h"
#include "rules/rules.h"
#include "scan/disk_scanner.h"
#include "store/scan_store.h"
#include "test_support.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using platform::MainQueue;

constexpr uid_t kNobody = 65534;

// A scan run to its end on this thread: the scan file's bytes, or the
// failure's title and detail.
struct Scanned {
  std::string file;
  std::string failure;
};

Scanned scanNow(DiskScanner::Kind kind, const std::string& path, int threads = 0) {
  DiskScanner scanner(kind, DiskScanner::defaultLimits, threads);
  std::optional<DiskScanner::Result> result;
  scanner.scan(
      path, std::nullopt, [](const DiskScanner::Progress&) {},
      [&](DiskScanner::Result r) { result = std::move(r); });
  MainQueue::drainUntil([&] { return result.has_value(); }, 300);
  if (!result) return {{}, "no completion"};
  if (!*result) return {{}, result->error().title() + ": " + result->error().detail()};
  auto bytes = ScanStore::encode(*result->value());
  if (!bytes) return {{}, "not encoded"};
  return {std::move(*bytes), {}};
}

// Every node as one line: path below the root, kind, size, items, markers
// and whether the name was repaired; sorted, so trees compare entry by entry
// whatever the order of equal-sized siblings.
std::vector<std::string> entries(const Scan& scan) {
  std::vector<std::string> lines;
  std::vector<std::pair<const Node*, std::string>> todo{{scan.root.get(), "."}};
  while (!todo.empty()) {
    auto [node, path] = todo.back();
    todo.pop_back();
    lines.push_back(path + (node->isDirectory ? " d " : " f ") + std::to_string(node->size) + " " +
                    std::to_string(node->items) + " m" + std::to_string(node->markers.rawValue) +
                    (node->nameRepaired ? " repaired" : ""));
    for (const NodePtr& child : node->children)
      todo.emplace_back(child.get(), path + "/" + child->name);
  }
  std::ranges::sort(lines);
  return lines;
}

std::shared_ptr<Scan> decoded(const std::string& file) {
  auto scan = ScanStore::decode(file);
  return scan ? std::move(*scan) : nullptr;
}

void writeBytes(const fs::path& path, std::size_t bytes) {
  test::writeFile(path, std::string(bytes, 'v'));
}

// What one parity row needs of the child it is scanned in.
struct Row {
  const char* name;
  std::function<void(const fs::path&)> build;
  bool asNobody = false;        // scanned without root's powers (an unreadable folder)
  bool mountInside = false;     // a tmpfs mounted at root/"mounted", holding 3 MB
  std::int64_t unreadable = 0;  // what the built-in scan reports
};

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"hardLinks",
       [](const fs::path& root) {
         fs::create_directories(root / "links/x");
         fs::create_directories(root / "links/y");
         // One 2 MB file with two links in one folder, one 600 KB file linked
         // from two folders: each is counted once in every total.
         writeBytes(root / "links/a", 2'000'000);
         fs::create_hard_link(root / "links/a", root / "links/b");
         writeBytes(root / "links/x/shared", 600'000);
         fs::create_hard_link(root / "links/x/shared", root / "links/y/shared");
       }},
      {"sparseFiles",
       [](const fs::path& root) {
         fs::create_directories(root / "holes");
         {
           // 100 MB long, 1.5 MB of it on disk; and 200 MB with nothing.
           const int fd = ::open((root / "holes/partly").c_str(), O_WRONLY | O_CREAT, 0644);
           const std::string data(1'500'000, 's');
           ASSERT_EQ(::pwrite(fd, data.data(), data.size(), 50'000'000),
                     static_cast<ssize_t>(data.size()));
           ASSERT_EQ(::ftruncate(fd, 100'000'000), 0);
           ::close(fd);
         }
         fs::resize_file((writeBytes(root / "holes/empty", 0), root / "holes/empty"), 200'000'000);
       }},
      {"symlinkLoop",
       [](const fs::path& root) {
         fs::create_directories(root / "loop/inner");
         fs::create_directory_symlink(".", root / "loop/self");
         fs::create_directory_symlink("..", root / "loop/inner/up");
         fs::create_directory_symlink(root, root / "loop/absolute");
         writeBytes(root / "loop/inner/data", 2'000'000);
       }},
      {"unreadableFolder",
       [](const fs::path& root) {
         fs::create_directories(root / "open/locked/deeper");
         writeBytes(root / "open/locked/deeper/five", 5'000'000);
         writeBytes(root / "open/visible", 1'200'000);
         ::chmod((root / "open/locked").c_str(), 0);
       },
       true, false, 1},
      {"fileSystemInside",
       [](const fs::path& root) {
         fs::create_directories(root / "mounted");
         fs::create_directories(root / "beside");
         writeBytes(root / "beside/local", 2'000'000);
       },
       false, true, 0},
      {"oddNames",
       [](const fs::path& root) {
         for (const std::string& name :
              std::vector<std::string>{"tab\there", "new\nline", "back\\slash", "quote\"s",
                                       std::string("\x01"
                                                   "ctl\x1f"),
                                       "del\x7f", "bad-\x80-\xff-\xc3-", "\xc3\xa9t\xc3\xa9",
                                       " space ", "-dash", "%s"}) {
           fs::create_directories(root / name);
           writeBytes(root / name / "f", 1'100'000);
         }
       }},
      {"emptyFolders",
       [](const fs::path& root) {
         fs::create_directories(root / "empty/a/b/c");
         fs::create_directories(root / "empty/d");
         fs::create_directories(root / "full/none");
         writeBytes(root / "full/data", 2'000'000);
       }},
      {"markerFiles",
       [](const fs::path& root) {
         fs::create_directories(root / "project/src");
         for (const char* marker : {"package.json", "Cargo.toml", "build.gradle.kts", "Podfile"})
           test::writeFile(root / "project" / marker, "{}");
         writeBytes(root / "project/src/main", 1'500'000);
         // A large file with a marker's name sets nothing: it is listed.
         writeBytes(root / "project/src/package.json", 11'000'000);
         fs::create_directories(root / "small");
         test::writeFile(root / "small/pyvenv.cfg", "home = /usr\n");
       }},
  };
  return table;
}

// Runs `body` in a child process that first enters the row's conditions;
// returns the bytes it wrote, or "SKIP: why".
std::string inChild(const Row& row, const fs::path& root,
                    const std::function<std::string()>& body) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "SKIP: no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    std::string out;
    auto fail = [&](const std::string& why) { out = "SKIP: " + why; };
    if (row.mountInside) {
      if (::unshare(CLONE_NEWNS) != 0)
        fail("cannot make a mount namespace (unshare needs root or user namespaces)");
      else if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
               ::mount("velto-test", (root / "mounted").c_str(), "tmpfs", 0, "size=16m") != 0)
        fail("cannot mount a tmpfs (needs root)");
      else
        writeBytes(root / "mounted/other", 3'000'000);
    }
    if (out.empty() && row.asNobody && ::geteuid() == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
        fail("cannot become nobody");
    }
    if (out.empty() && row.asNobody && ::access((root / "open/locked").c_str(), R_OK) == 0)
      fail("the mode-000 folder is readable here");
    if (out.empty()) out = body();
    for (std::size_t at = 0; at < out.size();) {
      const ssize_t n = ::write(pipeFds[1], out.data() + at, out.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string out;
  char buffer[65536];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

// Runs `body` in a child process with a FUSE file system mounted on
// `mountPoint` whose server never answers (as an sshfs whose host went
// away: every call that reaches it waits); returns what `body` returned, or
// "SKIP: why". The child's end takes the mount with it.
std::string withHungMount(const fs::path& mountPoint, const std::function<std::string()>& body) {
  return inChild(Row{"hungMount", {}, false, false, 0}, mountPoint, [&]() -> std::string {
    ::alarm(60);  // a call that waits on the mount ends the child, not the test run
    if (::unshare(CLONE_NEWNS) != 0) return "SKIP: cannot make a mount namespace";
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return "SKIP: cannot make the mounts private";
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) return "SKIP: no /dev/fuse";
    const std::string options =
        "fd=" + std::to_string(fuse) + ",rootmode=40000,user_id=0,group_id=0";
    if (::mount("velto-hung", mountPoint.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) !=
        0)
      return "SKIP: cannot mount FUSE (needs root)";
    return body();
  });
}

// A mount point whose server stopped answering: a scan of the folder that
// holds it skips it without calling into it; a walk that has to enter it
// stops and names it (after stallAfter, or within cancelGrace of a cancel).
TEST(DiskWalker, AMountThatStoppedAnsweringNeitherHoldsTheScanNorGoesUnnamed) {
  test::TempDir dir;
  const fs::path root = dir.path() / "tree";
  fs::create_directories(root / "hung");
  writeBytes(root / "data", 2'000'000);
  const std::string out = withHungMount(root / "hung", [&] {
    std::string seen;
    DiskWalker::Options options;
    options.stallAfter = std::chrono::milliseconds(400);
    options.cancelGrace = std::chrono::milliseconds(200);
    {
      DiskWalker walker(options);
      auto walked = walker.walk(root.string(), "~/tree");
      seen += walked ? "walked " + std::to_string(walked->root->items) : "failed";
    }
    {
      DiskWalker walker(options);
      auto walked = walker.walk((root / "hung").string(), "~/tree/hung");
      seen += walked ? " | walked"
                     : " | stuck=" +
                           std::to_string(walked.error().kind == DiskWalker::Failure::Kind::stuck) +
                           " " + walked.error().detail;
    }
    {
      options.stallAfter = {};
      DiskWalker walker(options);
      std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        walker.cancel();
      });
      const auto start = std::chrono::steady_clock::now();
      auto walked = walker.walk((root / "hung").string(), std::nullopt);
      canceller.join();
      const auto took = std::chrono::steady_clock::now() - start;
      seen += " | cancelled=" + std::to_string(!walked && walked.error().kind ==
                                                              DiskWalker::Failure::Kind::cancelled);
      seen += " within=" + std::to_string(took < std::chrono::seconds(5));
    }
    seen += " | left behind " + std::to_string(DiskWalker::walksInFlight());
    return seen;
  });
  if (out.starts_with("SKIP: ")) GTEST_SKIP() << out.substr(6);
  EXPECT_EQ(out, "walked 2 | stuck=1 ~/tree/hung | cancelled=1 within=1 | left behind 2");
}

class Parity : public ::testing::TestWithParam<Row> {};

// Both scanners list the same entries with the same sizes, item counts and
// markers; only the built-in one says what it could not read (gdu 5.22
// writes an unreadable folder as an empty one and says nothing).
TEST_P(Parity, BuiltInAndGduAgreeEntryByEntry) {
  const Row& row = GetParam();
  if (!DiskScanner::locateScanner()) GTEST_SKIP() << "gdu is not installed";
  test::TempDir dir;
  const fs::path root = dir.path() / "tree";
  fs::create_directories(root);
  ::chmod(dir.str().c_str(), 0755);  // nobody must reach the tree
  row.build(root);
  const std::string separator = "\n--velto-test-separator--\n";
  const std::string out = inChild(row, root, [&] {
    const Scanned builtIn = scanNow(DiskScanner::Kind::builtIn, root.string());
    const Scanned gdu = scanNow(DiskScanner::Kind::gdu, root.string());
    return builtIn.failure + "|" + builtIn.file + separator + gdu.failure + "|" + gdu.file;
  });
  ::chmod((root / "open/locked").c_str(), 0755);
  if (out.starts_with("SKIP: ")) GTEST_SKIP() << out.substr(6);
  const std::size_t cut = out.find(separator);
  ASSERT_NE(cut, std::string::npos) << out;
  const std::string builtInText = out.substr(0, cut);
  const std::string gduText = out.substr(cut + separator.size());
  ASSERT_TRUE(builtInText.starts_with("|")) << builtInText;
  ASSERT_TRUE(gduText.starts_with("|")) << gduText;
  auto builtIn = decoded(builtInText.substr(1));
  auto gdu = decoded(gduText.substr(1));
  ASSERT_TRUE(builtIn && gdu);
  EXPECT_EQ(entries(*builtIn), entries(*gdu));
  EXPECT_EQ(builtIn->unreadable, row.unreadable);
  EXPECT_EQ(gdu->unreadable, 0);
  EXPECT_GE(builtIn->root->size, 1'000'000);  // each tree lists something
}

INSTANTIATE_TEST_SUITE_P(Trees, Parity, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

// What the built-in scanner could not read shows in disk_overview.
TEST(DiskWalker, UnreadableFolderShowsInTheOverview) {
  const Row& row = *std::ranges::find_if(rows(), [](const Row& r) { return r.asNobody; });
  test::TempDir dir;
  const fs::path root = dir.path() / "tree";
  fs::create_directories(root);
  ::chmod(dir.str().c_str(), 0755);
  row.build(root);
  const std::string out = inChild(row, root, [&] {
    const Scanned s = scanNow(DiskScanner::Kind::builtIn, root.string());
    return s.failure.empty() ? s.file : "FAILED " + s.failure;
  });
  ::chmod((root / "open/locked").c_str(), 0755);
  if (out.starts_with("SKIP: ")) GTEST_SKIP() << out.substr(6);
  auto scan = decoded(out);
  ASSERT_TRUE(scan) << out;
  auto host = std::make_shared<test::FakeHost>();
  host->scan = scan;
  MCPServer server(host, Rules(test::testHome(), Profile::linux));
  const std::string overview = server.call("disk_overview", json::Value::object());
  EXPECT_NE(overview.find("\n1 folders could not be read."), std::string::npos) << overview;
}

// The scan file is the same, byte for byte apart from the date and the
// duration, with 1, 2 or 8 workers, however the file system lists names.
TEST(DiskWalker, ThreadCountDoesNotChangeTheScan) {
  test::TempDir dir;
  const fs::path root = dir.path() / "tree";
  for (int a = 0; a < 6; ++a) {
    for (int b = 0; b < 5; ++b) {
      const fs::path folder = root / ("a" + std::to_string(a)) / ("b" + std::to_string(b));
      fs::create_directories(folder);
      // Equal sizes everywhere, so only the name can order siblings.
      writeBytes(folder / "same1", 600'000);
      writeBytes(folder / "same2", 600'000);
      for (int f = 0; f < 20; ++f) writeBytes(folder / ("small" + std::to_string(f)), 100);
    }
    writeBytes(root / ("a" + std::to_string(a)) / "big", 10'000'000);
  }
  test::writeFile(root / "a3/b2/package.json", "{}");
  auto withoutHeader = [](const std::string& file) {
    const std::size_t first = file.find('\n');
    const std::size_t second = file.find('\n', first + 1);
    return file.substr(0, first) + file.substr(second);
  };
  const Scanned one = scanNow(DiskScanner::Kind::builtIn, root.string(), 1);
  ASSERT_EQ(one.failure, "");
  EXPECT_NE(one.file.find("\tbig\n"), std::string::npos);
  for (int threads : {2, 8}) {
    const Scanned other = scanNow(DiskScanner::Kind::builtIn, root.string(), threads);
    ASSERT_EQ(other.failure, "");
    EXPECT_EQ(withoutHeader(other.file), withoutHeader(one.file)) << threads << " threads";
  }
}

// A chain of 10,000 folders: paths far beyond PATH_MAX. Made relative to each
// folder's descriptor, as no path could name the bottom.
fs::path deepTree(const fs::path& base) {
  fs::create_directories(base / "deep");
  int fd = ::open((base / "deep").c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < 10'000; ++i) {
    ::mkdirat(fd, "d", 0755);
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  const int file = ::openat(fd, "bottom", O_WRONLY | O_CREAT, 0644);
  const std::string data(2'000'000, 'b');
  EXPECT_EQ(::write(file, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  ::close(file);
  ::close(fd);
  return base / "deep";
}

void removeDeep(const fs::path& root) {
  // std::filesystem would need the long paths: remove from the bottom up,
  // relative to descriptors.
  std::vector<int> fds{::open(root.c_str(), O_RDONLY | O_DIRECTORY)};
  for (int next; (next = ::openat(fds.back(), "d", O_RDONLY | O_DIRECTORY)) >= 0;)
    fds.push_back(next);
  ::unlinkat(fds.back(), "bottom", 0);
  for (std::size_t i = fds.size(); i-- > 1;) {
    ::close(fds[i]);
    ::unlinkat(fds[i - 1], "d", AT_REMOVEDIR);
  }
  ::close(fds[0]);
}

TEST(DiskWalker, DeepTreeScansAndListsDownToTheDepthBound) {
  test::TempDir dir;
  const fs::path root = deepTree(dir.path());
  const Scanned s = scanNow(DiskScanner::Kind::builtIn, root.string(), 2);
  removeDeep(root);
  ASSERT_EQ(s.failure, "");
  auto scan = decoded(s.file);
  ASSERT_TRUE(scan);
  EXPECT_GE(scan->root->size, 2'000'000);
  EXPECT_EQ(scan->root->items, 10'000 + 1 + 1);  // the folders, the file, the root
  int depth = 0;
  for (const Node* node = scan->root.get(); !node->children.empty(); node = node->children[0].get())
    ++depth;
  // Listed down to 2000 levels, the root included; below, summed into the last.
  EXPECT_EQ(depth, DiskScanner::defaultLimits.maxDepth - 1);
}

// With few descriptors to spare, folders whose parents could not keep theirs
// open are reopened from the nearest folder above that still has one (held
// while the walk goes down), name by name: same scan.
TEST(DiskWalker, FewDescriptorsGiveTheSameScan) {
  test::TempDir dir;
  const fs::path root = dir.path() / "tree";
  fs::path level = root;
  for (int i = 0; i < 300; ++i) {
    // Two subfolders a level, so every parent still has one to open when
    // the walk goes down the other.
    fs::create_directories(level / "side");
    test::writeFile(level / "side" / "f", "x");
    level /= "down";
  }
  fs::create_directories(level);
  writeBytes(level / "bottom", 1'500'000);
  const Scanned plenty = scanNow(DiskScanner::Kind::builtIn, root.string(), 2);
  ASSERT_EQ(plenty.failure, "");
  const Row few{"fewDescriptors", nullptr};
  const std::string out = inChild(few, root, [&] {
    const rlimit limit{64, 64};  // a quarter of it for the walk: 16
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("SKIP: setrlimit");
    const Scanned s = scanNow(DiskScanner::Kind::builtIn, root.string(), 2);
    return s.failure.empty() ? s.file : "FAILED " + s.failure;
  });
  if (out.starts_with("SKIP: ")) GTEST_SKIP() << out.substr(6);
  auto a = decoded(plenty.file), b = decoded(out);
  ASSERT_TRUE(a && b) << out;
  EXPECT_EQ(entries(*a), entries(*b));
  EXPECT_EQ(a->root->items, b->root->items);
  EXPECT_EQ(b->root->items, 300 * 3 + 1 + 1);  // side, f and down per level; bottom, root
}

TEST(DiskWalker, CancelStopsTheWalk) {
  test::TempDir dir;
  const fs::path root = deepTree(dir.path());
  for (int threads : {1, 8}) {
    DiskScanner scanner(DiskScanner::Kind::builtIn, DiskScanner::defaultLimits, threads);
    std::optional<DiskScanner::Result> result;
    scanner.scan(
        root.string(), std::nullopt, [](const DiskScanner::Progress&) {},
        [&](DiskScanner::Result r) { result = std::move(r); });
    scanner.cancel();
    MainQueue::drainUntil([&] { return result.has_value(); }, 60);
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error(), DiskScanner::Failure::cancelled());
  }
  removeDeep(root);
}

// Walking progress carries what was seen so far, and ends before the
// completion.
TEST(DiskWalker, ProgressCountsEntriesAndBytes) {
  test::TempDir dir;
  const fs::path root = deepTree(dir.path());
  DiskScanner scanner(DiskScanner::Kind::builtIn, DiskScanner::defaultLimits, 1);
  std::vector<DiskScanner::Progress> seen;
  std::optional<DiskScanner::Result> result;
  scanner.scan(
      root.string(), std::nullopt,
      [&](const DiskScanner::Progress& p) {
        EXPECT_FALSE(result.has_value());
        seen.push_back(p);
      },
      [&](DiskScanner::Result r) { result = std::move(r); });
  MainQueue::drainUntil([&] { return result.has_value(); }, 120);
  removeDeep(root);
  ASSERT_TRUE(result && *result);
  ASSERT_FALSE(seen.empty());
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].kind, DiskScanner::Progress::Kind::walking);
    EXPECT_GE(seen[i].entries, seen[i - 1].entries);
    EXPECT_LE(seen[i].bytes, (**result)->root->size);
  }
}

TEST(DiskWalker, MissingRootFailsToStart) {
  const Scanned s = scanNow(DiskScanner::Kind::builtIn, "/nonexistent/velto-test");
  EXPECT_TRUE(
      s.failure.starts_with("The scan could not start: Velto could not open the folder "
                            "/nonexistent/velto-test: "))
      << s.failure;
}

// VELTO_SCANNER chooses; VELTO_GDU alone still means gdu.
TEST(DiskScanner, ChoosesTheScannerFromTheEnvironment) {
  struct Case {
    const char* scanner;
    const char* gdu;
    DiskScanner::Kind expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, DiskScanner::Kind::builtIn},
      {"gdu", nullptr, DiskScanner::Kind::gdu},
      {nullptr, "/usr/bin/gdu", DiskScanner::Kind::gdu},
      {"builtin", "/usr/bin/gdu", DiskScanner::Kind::builtIn},
      {"gdu", "/usr/bin/gdu", DiskScanner::Kind::gdu},
  };
  auto saved = [](const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  const auto oldScanner = saved("VELTO_SCANNER"), oldGdu = saved("VELTO_GDU");
  auto set = [](const char* name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  };
  for (const Case& c : cases) {
    set("VELTO_SCANNER", c.scanner ? std::optional<std::string>(c.scanner) : std::nullopt);
    set("VELTO_GDU", c.gdu ? std::optional<std::string>(c.gdu) : std::nullopt);
    EXPECT_EQ(DiskScanner::chosenKind(), c.expected)
        << (c.scanner ? c.scanner : "-") << " " << (c.gdu ? c.gdu : "-");
  }
  set("VELTO_SCANNER", oldScanner);
  set("VELTO_GDU", oldGdu);
}

}  // namespace
}  // namespace velto
