// velto-app and velto-mcp as the person runs them: separate processes that
// meet on the bridge socket in a temporary HOME. Every process started here is
// killed and reaped by the test that started it.
#ifdef VELTO_APP_PATH

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json.h"
#include "models.h"
#include "platform.h"
#include "scan_store.h"
#include "test_support.h"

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
  ASSERT_TRUE(app->readUntil("Velto is running").back().starts_with("Velto is running"));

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
  ASSERT_TRUE(app->readUntil("Velto is running").back().starts_with("Velto is running"));
  EXPECT_EQ(callText(mcp, 5, "open_view", R"({"view":"free_up_space"})"),
            "Velto now shows Free Up Space.");
  EXPECT_EQ(app->readLine(), "View: Free Up Space");

  // SIGTERM ends it cleanly: socket removed, exit status 0.
  EXPECT_EQ(app->signal(SIGTERM), 0);
  EXPECT_EQ(app->restOfOutput(), "Velto stopped.\n");
  EXPECT_FALSE(std::filesystem::exists(home.socket()));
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
      {{"--help"}, home.dir.str(), 0, "Usage: velto-app [--root PATH] [--scan]\n", ""},
      {{"--version"}, home.dir.str(), 0, "velto-app " VELTO_VERSION "\n", ""},
      {{"--bogus"}, home.dir.str(), 2, "", "velto-app: unknown argument '--bogus'"},
      {{"--root"}, home.dir.str(), 2, "", "velto-app: --root needs a folder"},
      {{"--root", home.dir.str() + "/missing"}, home.dir.str(), 2, "", "is not a folder"},
      {{}, blocked.str(), 1, "", "velto-app: cannot serve on " + blocked.str()},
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

}  // namespace
}  // namespace velto

#endif  // VELTO_APP_PATH
