// velto-app and velto-mcp as the person runs them: separate processes that
// meet on the bridge socket in a temporary HOME. Every process started here is
// killed and reaped by the test that started it.
#ifdef VELTO_APP_PATH

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "model/models.h"
#include "platform/files.h"
#include "store/scan_store.h"
#include "test_support.h"
#include "text/json.h"

extern char** environ;

namespace velto {
namespace {

using platform::FileDescriptor;

// A child with pipes to its standard input, output and error, and HOME set to
// `home`. Destruction kills (SIGKILL) and reaps it if it still runs.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::string& home) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
      return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "HOME=", 5) != 0 && std::strncmp(*e, "XDG_DATA_HOME=", 14) != 0)
        env.emplace_back(*e);
    env.push_back("HOME=" + home);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    input_.reset(in[1]);
    output_.reset(out[0]);
    error_.reset(err[0]);
  }
  ~Process() {
    if (running()) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool running() const { return pid_ > 0 && !status_; }
  void closeInput() { input_.reset(); }

  bool writeLine(const std::string& line) {
    std::string bytes = line + "\n";
    return ::write(input_.get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  // The next line of standard output, or nothing after 60 seconds or at its end.
  std::optional<std::string> readLine() {
    for (;;) {
      if (auto lf = pending_.find('\n'); lf != std::string::npos) {
        std::string line = pending_.substr(0, lf);
        pending_.erase(0, lf + 1);
        return line;
      }
      pollfd p{output_.get(), POLLIN, 0};
      if (::poll(&p, 1, 60'000) <= 0) return std::nullopt;
      char buffer[65536];
      ssize_t n = ::read(output_.get(), buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // Lines of standard output until one starts with `prefix` (included).
  std::vector<std::string> readUntil(const std::string& prefix) {
    std::vector<std::string> lines;
    while (auto line = readLine()) {
      lines.push_back(*line);
      if (line->starts_with(prefix)) break;
    }
    return lines;
  }
  // Everything left on standard output and standard error (after the child ended).
  std::string restOfOutput() {
    std::string all = pending_;
    pending_.clear();
    drain(output_.get(), all);
    return all;
  }
  std::string errors() {
    std::string all;
    drain(error_.get(), all);
    return all;
  }

  // The exit status, or 128 + the signal that ended it.
  int wait() {
    if (status_) return *status_;
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return *status_;
  }
  pid_t pid() const { return pid_; }
  // The exit status if the child has ended, without waiting.
  std::optional<int> poll() {
    if (status_) return status_;
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) != pid_) return std::nullopt;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return status_;
  }
  int signal(int sig) {
    ::kill(pid_, sig);
    return wait();
  }

 private:
  static void drain(int fd, std::string& into) {
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
      into.append(buffer, static_cast<std::size_t>(n));
  }

  pid_t pid_ = -1;
  std::optional<int> status_;
  FileDescriptor input_, output_, error_;
  std::string pending_;
};

// A HOME with a saved scan of itself: ~ (5 GB) holding ~/Movies (4 GB).
struct Home {
  test::TempDir dir;
  Home() {
    NodePtr root = Node::make(dir.path().filename().string(), true, 5'000'000'000, 3, dir.str());
    root->add(Node::make("Movies", true, 4'000'000'000, 2));
    const std::string store = dir.str() + "/.local/share/Velto/last-scan.txt";
    EXPECT_TRUE(ScanStore::save(Scan(root, 0, 1, 0), store).has_value());
  }
  std::string socket() const { return dir.str() + "/.local/share/Velto/velto.sock"; }
};

std::string callText(Process& mcp, int id, const std::string& tool,
                     const std::string& arguments = "{}") {
  const std::string request = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                              R"(,"method":"tools/call","params":{"name":")" + tool +
                              R"(","arguments":)" + arguments + "}}";
  if (!mcp.writeLine(request)) return "(write failed)";
  auto line = mcp.readLine();
  if (!line) return "(no reply)";
  auto reply = json::parse(*line);
  if (!reply) return "(not JSON) " + *line;
  const std::string text = (*reply)["result"]["content"][0]["text"].get<std::string>();
  return reply->at("result").value("isError", false) ? "error: " + text : text;
}

const std::string kNotOpen =
    "error: Velto is not open. Ask the person to open the Velto app, then try again.";

TEST(VeltoApp, TheFrontEndFollowsTheAppAcrossAKillAndARestart) {
  Home home;
  auto app = std::make_unique<Process>(std::vector<std::string>{VELTO_APP_PATH}, home.dir.str());
  ASSERT_TRUE(app->readUntil("Window: ").back().starts_with("Window: http://127.0.0.1:"));

  Process mcp({VELTO_MCP_PATH}, home.dir.str());
  ASSERT_TRUE(mcp.writeLine(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"));
  ASSERT_TRUE(mcp.readLine().has_value());
  EXPECT_EQ(callText(mcp, 2, "show", R"({"path":"~/Movies"})"),
            "The map now shows ~/Movies (4 GB).");
  EXPECT_EQ(app->readLine(), "Map: zoomed to ~/Movies (4 GB)");

  // Killed mid-session: the next call is answered by velto-mcp itself.
  EXPECT_EQ(app->signal(SIGKILL), 128 + SIGKILL);
  app.reset();
  EXPECT_EQ(callText(mcp, 3, "show", R"({"path":"~/Movies"})"), kNotOpen);
  EXPECT_EQ(callText(mcp, 4, "open_view", R"({"view":"map"})"), kNotOpen);

  // Started again (over the stale socket): the following call reaches it.
  app = std::make_unique<Process>(std::vector<std::string>{VELTO_APP_PATH}, home.dir.str());
  ASSERT_TRUE(app->readUntil("Window: ").back().starts_with("Window: http://127.0.0.1:"));
  EXPECT_EQ(callText(mcp, 5, "open_view", R"({"view":"free_up_space"})"),
            "Velto now shows Free Up Space.");
  EXPECT_EQ(app->readLine(), "View: Free Up Space");
  // The new app was given the session's handshake: its tools carry the
  // titles and hints of the revision negotiated before the kill.
  ASSERT_TRUE(mcp.writeLine(R"({"jsonrpc":"2.0","id":51,"method":"tools/list"})"));
  auto tools = json::parse(mcp.readLine().value_or(""));
  ASSERT_TRUE(tools);
  EXPECT_EQ((*tools)["result"]["tools"][0]["annotations"]["readOnlyHint"], true);

  // SIGTERM ends it cleanly: socket removed, exit status 0.
  EXPECT_EQ(app->signal(SIGTERM), 0);
  EXPECT_EQ(app->restOfOutput(), "Velto stopped.\n");
  EXPECT_FALSE(std::filesystem::exists(home.socket()));
  EXPECT_FALSE(std::filesystem::exists(home.dir.path() / ".local/share/Velto/window-url"));
  EXPECT_EQ(callText(mcp, 6, "open_view", R"({"view":"map"})"), kNotOpen);
  mcp.closeInput();
  EXPECT_EQ(mcp.wait(), 0);
}

TEST(VeltoApp, ArgumentsAndStartFailures) {
  Home home;
  test::TempDir blocked;  // its support folder is a file, so the socket cannot be made
  test::writeFile(blocked.path() / ".local/share/Velto", "a file where the folder should be");
  struct Case {
    std::vector<std::string> args;
    std::string home;
    int status;
    std::string out;  // beginning of standard output
    std::string err;  // part of standard error
  } cases[] = {
      {{"--help"}, home.dir.str(), 0, "Usage: velto-app [--root PATH] [--scan] [--no-window]", ""},
      {{"--version"}, home.dir.str(), 0, "velto-app " VELTO_VERSION "\n", ""},
      {{"--bogus"}, home.dir.str(), 2, "", "velto-app: unknown argument '--bogus'"},
      {{"--root"}, home.dir.str(), 2, "", "velto-app: --root needs a folder"},
      {{"--window-port", "65536"}, home.dir.str(), 2, "", "--window-port needs a port number"},
      {{"--window-port"}, home.dir.str(), 2, "", "--window-port needs a port number"},
      {{"--root", home.dir.str() + "/missing"}, home.dir.str(), 2, "", "is not a folder"},
      {{"--root", ""}, home.dir.str(), 2, "", "velto-app: '' is not a folder\n"},
      {{"--window-url"},
       home.dir.str(),
       1,
       "",
       "velto-app: Velto is not running (nothing answers on " + home.socket() + ")\n"},
      {{},
       blocked.str(),
       1,
       "",
       "velto-app: refusing to start: " + blocked.str() + "/.local/share/Velto is not a folder"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{VELTO_APP_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Process app(argv, c.home);
    const std::string name = c.args.empty() ? "(no arguments)" : c.args[0];
    EXPECT_EQ(app.wait(), c.status) << name;
    EXPECT_TRUE(app.restOfOutput().starts_with(c.out)) << name;
    const std::string err = app.errors();
    if (c.err.empty()) {
      EXPECT_EQ(err, "") << name;
    } else {
      EXPECT_NE(err.find(c.err), std::string::npos) << name << ": " << err;
    }
  }
}

// The support folder holds the plans the person runs and the socket that
// answers for Velto: the app refuses to start in one that others could
// change or that leads elsewhere.
TEST(VeltoApp, RefusesASupportFolderThatOthersCouldChange) {
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path& support)> spoil;
    std::string err;  // how standard error's one line begins, after the home folder
  } cases[] = {
      {"support folder is a link",
       [](const std::filesystem::path& support) {
         std::filesystem::create_directories(support.parent_path() / "elsewhere");
         std::filesystem::create_directory_symlink("elsewhere", support);
       },
       "/.local/share/Velto is a symbolic link"},
      {"support folder 0777",
       [](const std::filesystem::path& support) {
         std::filesystem::create_directories(support);
         ::chmod(support.c_str(), 0777);
       },
       "/.local/share/Velto can be changed by other users (permissions 0777)"},
      {"plans group-writable",
       [](const std::filesystem::path& support) {
         std::filesystem::create_directories(support / "plans");
         ::chmod((support / "plans").c_str(), 0770);
       },
       "/.local/share/Velto/plans can be changed by other users (permissions 0770)"},
      {"plans is a link",
       [](const std::filesystem::path& support) {
         std::filesystem::create_directories(support);
         std::filesystem::create_directory_symlink("/tmp", support / "plans");
       },
       "/.local/share/Velto/plans is a symbolic link"},
      {"support folder of another user",
       [](const std::filesystem::path& support) {
         std::filesystem::create_directories(support);
         if (::chown(support.c_str(), 65534, 65534) != 0) throw std::runtime_error("chown");
       },
       "/.local/share/Velto belongs to another user (uid 65534)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name.ends_with("another user") && ::geteuid() != 0) {
      std::cout << "[ SKIPPED  ] " << c.name << ": giving a folder away needs root\n";
      continue;
    }
    test::TempDir home;
    const std::filesystem::path support = home.path() / ".local/share/Velto";
    c.spoil(support);
    Process app({VELTO_APP_PATH}, home.str());
    EXPECT_EQ(app.wait(), 1);
    EXPECT_EQ(app.restOfOutput(), "");
    const std::string err = app.errors();
    EXPECT_TRUE(err.starts_with("velto-app: refusing to start: " + home.str() + c.err)) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(support / "velto.sock")));
  }
}

// VELTO_GDU for the processes a test starts while it lives.
class ScopedGdu {
 public:
  explicit ScopedGdu(const std::string& path) {
    if (const char* old = std::getenv("VELTO_GDU")) saved_ = old;
    ::setenv("VELTO_GDU", path.c_str(), 1);
  }
  ~ScopedGdu() {
    if (saved_)
      ::setenv("VELTO_GDU", saved_->c_str(), 1);
    else
      ::unsetenv("VELTO_GDU");
  }
  ScopedGdu(const ScopedGdu&) = delete;
  ScopedGdu& operator=(const ScopedGdu&) = delete;

 private:
  std::optional<std::string> saved_;
};

// With a umask that lets everyone write, what the app creates is still its
// owner's alone: the folders 0700, the socket and the scan file 0600.
TEST(VeltoApp, WhatItCreatesIsPrivateWhateverTheUmask) {
  test::TempDir home, bin;
  const std::string gdu = bin.str() + "/gdu";
  test::writeFile(gdu,
                  "#!/bin/sh\nprintf '%s\\n' '[1,2,{\"progname\":\"gdu\"},' "
                  "'[{\"name\":\"/r\",\"asize\":9,\"dsize\":9,\"items\":1}]]'\n");
  ::chmod(gdu.c_str(), 0755);
  ScopedGdu scanner(gdu);
  const mode_t old = ::umask(0);
  Process app({VELTO_APP_PATH, "--scan"}, home.str());
  ::umask(old);
  auto lines = app.readUntil("Scan: finished");
  ASSERT_FALSE(lines.empty());
  ASSERT_TRUE(lines.back().starts_with("Scan: finished")) << lines.back();
  auto mode = [](const std::filesystem::path& p) {
    struct stat info {};
    EXPECT_EQ(::lstat(p.c_str(), &info), 0) << p;
    return info.st_mode & 07777;
  };
  const std::filesystem::path support = home.path() / ".local/share/Velto";
  // Saved right after the line is printed.
  for (int i = 0; i < 500 && !std::filesystem::exists(support / "last-scan.txt"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(mode(home.path() / ".local"), 0700u);
  EXPECT_EQ(mode(home.path() / ".local/share"), 0700u);
  EXPECT_EQ(mode(support), 0700u);
  EXPECT_EQ(mode(support / "plans"), 0700u);
  EXPECT_EQ(mode(support / "velto.sock"), 0600u);
  EXPECT_EQ(mode(support / "last-scan.txt"), 0600u);
  EXPECT_EQ(app.signal(SIGTERM), 0);
}

// One app per user: a second one finds the first serving and leaves its
// socket alone; the first goes on answering.
TEST(VeltoApp, ASecondAppSaysTheFirstIsRunningAndLeavesItsSocket) {
  Home home;
  Process first({VELTO_APP_PATH}, home.dir.str());
  const std::string window = first.readUntil("Window: ").back();
  ASSERT_TRUE(window.starts_with("Window: http://127.0.0.1:")) << window;
  struct stat before {};
  ASSERT_EQ(::lstat(home.socket().c_str(), &before), 0);

  // The second, and --window-url, name where the first one's window is.
  Process second({VELTO_APP_PATH}, home.dir.str());
  EXPECT_EQ(second.wait(), 1);
  EXPECT_EQ(second.restOfOutput(), window + "\n");
  EXPECT_EQ(second.errors(), "velto-app: Velto is already running\n");
  Process url({VELTO_APP_PATH, "--window-url"}, home.dir.str());
  EXPECT_EQ(url.wait(), 0);
  EXPECT_EQ(url.restOfOutput(), window + "\n");
  EXPECT_EQ(url.errors(), "");

  struct stat after {};
  ASSERT_EQ(::lstat(home.socket().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  Process mcp({VELTO_MCP_PATH}, home.dir.str());
  EXPECT_EQ(callText(mcp, 1, "open_view", R"({"view":"free_up_space"})"),
            "Velto now shows Free Up Space.");
  mcp.closeInput();
  EXPECT_EQ(mcp.wait(), 0);
  EXPECT_EQ(first.signal(SIGTERM), 0);
  EXPECT_FALSE(std::filesystem::exists(home.socket()));
  Process gone({VELTO_APP_PATH, "--window-url"}, home.dir.str());
  EXPECT_EQ(gone.wait(), 1);
  EXPECT_EQ(gone.restOfOutput(), "");
}

// A killed app leaves its window's address behind; it leads nowhere and is
// never given out: not while nothing runs, nor by an app without a window.
TEST(VeltoApp, AWindowAddressLeftByAKilledAppIsNotGivenOut) {
  Home home;
  auto app = std::make_unique<Process>(std::vector<std::string>{VELTO_APP_PATH}, home.dir.str());
  ASSERT_TRUE(app->readUntil("Window: ").back().starts_with("Window: http://"));
  EXPECT_EQ(app->signal(SIGKILL), 128 + SIGKILL);
  const std::filesystem::path urlFile = home.dir.path() / ".local/share/Velto/window-url";
  ASSERT_TRUE(std::filesystem::exists(urlFile));
  Process none({VELTO_APP_PATH, "--window-url"}, home.dir.str());
  EXPECT_EQ(none.wait(), 1);

  Process windowless({VELTO_APP_PATH, "--no-window"}, home.dir.str());
  ASSERT_FALSE(windowless.readUntil("Velto is running").empty());
  EXPECT_FALSE(std::filesystem::exists(urlFile));
  Process url({VELTO_APP_PATH, "--window-url"}, home.dir.str());
  EXPECT_EQ(url.wait(), 3);
  EXPECT_EQ(url.restOfOutput(), "");
  EXPECT_NE(url.errors().find("the running Velto serves no window"), std::string::npos);
  EXPECT_EQ(windowless.signal(SIGTERM), 0);
}

// SIGTERM ends the app within seconds whatever its scanner does: here one
// that ignores SIGTERM and has a child that does too.
TEST(VeltoApp, SigtermEndsTheAppWhateverItsScannerDoes) {
  Home home;
  test::TempDir bin;
  const std::string gdu = bin.str() + "/gdu";
  test::writeFile(gdu, "#!/bin/sh\ntrap '' TERM\nsleep 60 &\necho $! > '" + bin.str() +
                           "/child'\nwhile :; do wait; done\n");
  ::chmod(gdu.c_str(), 0755);
  ScopedGdu scanner(gdu);
  Process app({VELTO_APP_PATH, "--scan"}, home.dir.str());
  ASSERT_FALSE(app.readUntil("Scan: started").empty());
  for (int i = 0; i < 500 && !std::filesystem::exists(bin.path() / "child"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(std::filesystem::exists(bin.path() / "child"));

  ::kill(app.pid(), SIGTERM);
  std::optional<int> status;
  for (int i = 0; i < 1500 && !(status = app.poll()); ++i)  // 30 s: far beyond the few it takes
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(status) << "velto-app did not end after SIGTERM";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(app.restOfOutput(), "Velto stopped.\n");
  const pid_t child = static_cast<pid_t>(std::stol(test::readFile(bin.path() / "child")));
  bool childGone = false;
  for (int i = 0; i < 500 && !childGone; ++i) {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string line;
    childGone = !std::getline(stat, line) || line.find(") Z ") != std::string::npos;
    if (!childGone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(childGone);
}

// A FUSE mount in the scanned folder whose server never answers (an sshfs
// whose host went away): the scan ends without waiting on it, and SIGTERM
// ends the app within moments. Root only (mounting FUSE needs it here).
TEST(VeltoApp, AHungMountInTheTreeHoldsNeitherTheScanNorSigterm) {
  if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0 ||
      ::access("/usr/bin/unshare", X_OK) != 0)
    GTEST_SKIP() << "needs root, /dev/fuse and unshare to mount a FUSE file system";
  Home home;
  test::TempDir tree;
  std::filesystem::create_directories(tree.path() / "sshfs");
  test::writeFile(tree.path() / "notes.txt", "kept\n");
  // The app keeps /dev/fuse open (descriptor 3) and so the mount alive, and
  // never answers it; its end takes the mount namespace with it.
  const std::string script =
      "exec 3<>/dev/fuse && mount -i -t fuse -o fd=3,rootmode=40000,user_id=0,group_id=0 "
      "velto-hung \"$1/sshfs\" && exec \"$2\" --no-window --root \"$1\" --scan";
  Process app({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c", script, "sh",
               tree.str(), VELTO_APP_PATH},
              home.dir.str());
  const std::vector<std::string> said = app.readUntil("Scan: finished");
  ASSERT_FALSE(said.empty());
  ASSERT_TRUE(said.back().starts_with("Scan: finished")) << said.back() << app.errors();
  const auto start = std::chrono::steady_clock::now();
  ::kill(app.pid(), SIGTERM);
  std::optional<int> status;
  for (int i = 0; i < 1500 && !(status = app.poll()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(status) << "velto-app did not end after SIGTERM";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(*status, 0);
}

// The built-in scanner (the default) on a chain of 10,000 folders: SIGTERM
// during the scan still ends the app cleanly, and it said which scanner ran.
TEST(VeltoApp, SigtermDuringABuiltInScanOfADeepTree) {
  Home home;
  test::TempDir tree;
  int fd = ::open(tree.str().c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < 10'000; ++i) {
    ::mkdirat(fd, "d", 0755);
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  ::close(fd);
  Process app({VELTO_APP_PATH, "--no-window", "--root", tree.str(), "--scan"}, home.dir.str());
  ASSERT_FALSE(app.readUntil("Scan: started").empty());
  ::kill(app.pid(), SIGTERM);
  std::optional<int> status;
  for (int i = 0; i < 1500 && !(status = app.poll()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(status) << "velto-app did not end after SIGTERM";
  EXPECT_EQ(*status, 0);
  EXPECT_NE(app.errors().find("velto-app: scanning with the built-in scanner ("), std::string::npos)
      << app.errors();
  // The tree goes bottom-up: no path could name its deepest folders.
  std::vector<int> fds{::open(tree.str().c_str(), O_RDONLY | O_DIRECTORY)};
  for (int next; (next = ::openat(fds.back(), "d", O_RDONLY | O_DIRECTORY)) >= 0;)
    fds.push_back(next);
  for (std::size_t i = fds.size(); i-- > 1;) {
    ::close(fds[i]);
    ::unlinkat(fds[i - 1], "d", AT_REMOVEDIR);
  }
  ::close(fds[0]);
}

}  // namespace
}  // namespace velto

#endif  // VELTO_APP_PATH
