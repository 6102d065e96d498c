// Faults between velto-mcp and the app. velto-mcp runs as a child process with
// a temporary HOME, and a scripted app on that HOME's bridge socket misbehaves
// in one way per scenario: it hangs up in the middle of a reply, answers with
// text that is not JSON or with more lines than asked, stalls, dies, or the
// socket file and its folder are not what they should be. Whatever the app
// does, the front end must answer every request exactly once and in order
// (checked by id), write nothing to standard output but those reply lines,
// nothing to standard error but the line that names the socket it found no
// app on, and end with status 0 when its input ends.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "mcp/mcp_server.h"
#include "rules/rules.h"
#include "socket_server.h"
#include "test_support.h"
#include "text/json.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using json::Value;

// What the scripted app does with the n-th line it receives (counted over the
// whole run, whatever connection it came on).
enum class Act {
  answer,         // the reply a request deserves; nothing for a notification
  answerAnyway,   // a reply even to a notification (with "id" null)
  halfThenClose,  // half the reply, then the connection closes
  notJson,        // a line that is not JSON
  twoLines,       // the reply and a stray line, in one write
  twoLinesLarge,  // a reply of 1 MB and a stray line, in one write
  strayLater,     // the reply, then a stray line 200 ms later
  inPieces,       // the reply a few bytes per write
  stall,          // 500 ms of silence, then the reply
  closeSilently,  // the connection closes without a reply; the app lives on
  die,            // the app is gone: no listener, no connection, the socket file left
  dieAndRestart,  // as die, then a new app listens at the same path
  replaceSocket,  // the socket file becomes a regular file, then the connection closes
};

constexpr const char* kNotJson = "this is not JSON \xC3\xA9";
constexpr const char* kStray = R"({"jsonrpc":"2.0","id":"stray","result":{}})";

std::string appReply(const Value& id, std::string_view extra = {}) {
  return R"({"jsonrpc":"2.0","id":)" + id.dump() + R"(,"result":{"app":true)" + std::string(extra) +
         "}}";
}

int listenOn(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  ::unlink(path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 8) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot listen on " + path);
  }
  return fd;
}

// The app's end of the bridge, following a script. Every thread it starts is
// joined by stop() (or the destructor); the socket file is removed then.
class ScriptedApp {
 public:
  ScriptedApp(std::string path, std::vector<Act> script)
      : path_(std::move(path)), script_(std::move(script)) {
    listen();
  }
  ~ScriptedApp() { stop(); }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    die();
    for (;;) {
      std::vector<std::thread> threads;
      {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
      }
      if (threads.empty()) break;
      for (auto& t : threads) t.join();
    }
    ::unlink(path_.c_str());
  }

  int linesReceived() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  // Starts listening (again) at the path, replacing whatever file is there.
  void listen() {
    std::lock_guard life(life_);
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    int fd = listenOn(path_);
    listener_ = fd;
    acceptor_ = std::thread([this, fd] { acceptLoop(fd); });
  }

  // Ends the accept loop; the listening socket refuses connections at once
  // (shut down), and its thread closes it. The socket file stays.
  void die() {
    std::lock_guard life(life_);
    if (!acceptor_.joinable()) return;
    ::shutdown(listener_.load(), SHUT_RDWR);
    acceptor_.join();
  }

  void acceptLoop(int listener) {
    for (;;) {
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) break;
      std::lock_guard lock(mutex_);
      if (stopping_) {
        ::close(fd);
        break;
      }
      open_.insert(fd);
      threads_.emplace_back([this, fd] {
        serve(fd);
        std::lock_guard lock(mutex_);
        open_.erase(fd);
        ::close(fd);
      });
    }
    ::close(listener);
  }

  // Returns when the connection is to be closed.
  void serve(int fd) {
    while (auto line = test::readLine(fd)) {
      Act act = Act::answer;
      {
        std::lock_guard lock(mutex_);
        if (static_cast<std::size_t>(received_) < script_.size()) act = script_[received_];
        ++received_;
      }
      auto message = json::parse(*line);
      Value id;
      if (message && message->is_object() && message->contains("id")) id = (*message)["id"];
      // A notification gets no reply, unless the script says so; hanging up
      // and dying happen whatever the line.
      const bool writes = act != Act::closeSilently && act != Act::die &&
                          act != Act::dieAndRestart && act != Act::replaceSocket;
      if (id.is_null() && writes && act != Act::answerAnyway) continue;
      const std::string reply = appReply(id) + "\n";
      using namespace std::chrono_literals;
      switch (act) {
        case Act::answer:
        case Act::answerAnyway:
          test::writeAll(fd, reply);
          break;
        case Act::halfThenClose:
          test::writeAll(fd, reply.substr(0, reply.size() / 2));
          return;
        case Act::notJson:
          test::writeAll(fd, std::string(kNotJson) + "\n");
          break;
        case Act::twoLines:
          test::writeAll(fd, reply + kStray + "\n");
          break;
        case Act::twoLinesLarge:
          test::writeAll(fd, appReply(id, R"(,"pad":")" + std::string(1 << 20, 'x') + "\"") + "\n" +
                                 kStray + "\n");
          break;
        case Act::strayLater:
          test::writeAll(fd, reply);
          std::this_thread::sleep_for(200ms);
          test::writeAll(fd, std::string(kStray) + "\n");
          break;
        case Act::inPieces:
          for (std::size_t i = 0; i < reply.size(); i += 7) {
            test::writeAll(fd, reply.substr(i, 7));
            std::this_thread::sleep_for(1ms);
          }
          break;
        case Act::stall:
          std::this_thread::sleep_for(500ms);
          test::writeAll(fd, reply);
          break;
        case Act::closeSilently:
          return;
        case Act::die:
          die();
          return;
        case Act::dieAndRestart:
          die();
          listen();
          return;
        case Act::replaceSocket:
          ::unlink(path_.c_str());
          test::writeFile(path_, "a regular file\n");
          return;
      }
    }
  }

  const std::string path_;
  const std::vector<Act> script_;
  std::mutex life_;  // guards acceptor_: listen and die come from any thread
  std::thread acceptor_;
  std::atomic<int> listener_{-1};
  std::mutex mutex_;
  bool stopping_ = false;
  std::set<int> open_;
  std::vector<std::thread> threads_;
  int received_ = 0;
};

// One session of the client: requests with ids of every kind, a notification
// in the middle.
const std::vector<std::string> kSession = {
    R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
    R"({"jsonrpc":"2.0","id":"two","method":"tools/list"})",
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
    R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"disk_overview"}})",
    R"({"jsonrpc":"2.0","id":{"n":4},"method":"ping"})",
    R"({"jsonrpc":"2.0","id":5.5,"method":"tools/list"})",
    R"({"jsonrpc":"2.0","id":"six","method":"tools/call","params":{"name":"list_folder","arguments":{"path":"~"}}})",
};

struct Scenario {
  std::string name;
  // Prepares the support folder (which exists, empty) before anything starts.
  std::function<void(const fs::path& folder)> before;
  bool app;  // whether a scripted app listens at the start
  std::vector<Act> script;
  // Permissions given to the support folder once the app listens (-1: kept).
  int folderMode;
  // Per line of kSession: 'a' the app's reply, 'o' the front end's own
  // (offline) reply, 'r' the app's text that is not JSON copied unchanged,
  // '*' either 'a' or 'o', '-' no reply (a notification).
  std::string expect;
};

const std::vector<Scenario>& scenarios() {
  using enum Act;
  static const std::vector<Scenario> all = {
      {"the app answers", nullptr, true, {}, -1, "aa-aaaa"},
      {"half a reply, then the connection closes",
       nullptr,
       true,
       {answer, halfThenClose},
       -1,
       "ao-aaaa"},
      {"a reply that is not JSON", nullptr, true, {answer, notJson}, -1, "ar-aaaa"},
      {"the reply and a stray line in one write", nullptr, true, {answer, twoLines}, -1, "aa-aaaa"},
      // The stray line may arrive in the reply's last read (discarded) or after
      // it (found out of step when it is read as the next reply).
      {"a 1 MB reply and a stray line in one write",
       nullptr,
       true,
       {answer, twoLinesLarge},
       -1,
       "aa-*aaa"},
      {"a stray line after the reply", nullptr, true, {answer, strayLater}, -1, "aa-oaaa"},
      {"a reply to a notification", nullptr, true, {answer, answer, answerAnyway}, -1, "aa-oaaa"},
      {"replies in pieces", nullptr, true, std::vector<Act>(7, inPieces), -1, "aa-aaaa"},
      {"a stall, then the reply", nullptr, true, {stall, answer, answer, stall}, -1, "aa-aaaa"},
      {"the connection closes without a reply",
       nullptr,
       true,
       {answer, closeSilently, answer, closeSilently},
       -1,
       "ao-oaaa"},
      {"the app dies between request and reply", nullptr, true, {answer, die}, -1, "ao-oooo"},
      {"the app dies and starts again", nullptr, true, {answer, dieAndRestart}, -1, "ao-aaaa"},
      {"the socket file replaced by a regular file",
       nullptr,
       true,
       {answer, replaceSocket},
       -1,
       "ao-oooo"},
      {"a regular file at the socket path",
       [](const fs::path& folder) { test::writeFile(folder / "velto.sock", "not a socket\n"); },
       false,
       {},
       -1,
       "oo-oooo"},
      {"a folder at the socket path",
       [](const fs::path& folder) { fs::create_directory(folder / "velto.sock"); },
       false,
       {},
       -1,
       "oo-oooo"},
      {"a socket file that nobody listens on",
       [](const fs::path& folder) { ::close(listenOn((folder / "velto.sock").string())); },
       false,
       {},
       -1,
       "oo-oooo"},
      {"the support folder not writable", nullptr, false, {}, 0555, "oo-oooo"},
      // Without search permission nobody but root reaches the socket inside.
      {"the support folder closed to everyone, the app inside", nullptr, true, {}, 0, "**-****"},
      {"the support folder is a regular file",
       [](const fs::path& folder) {
         fs::remove(folder);
         test::writeFile(folder, "not a folder\n");
       },
       false,
       {},
       -1,
       "oo-oooo"},
  };
  return all;
}

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class FaultInjectionTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(FaultInjectionTest, EveryRequestIsAnsweredOnceInOrder) {
  const Scenario& scenario = GetParam();
  test::TempDir home;
  const fs::path folder = home.path() / ".local/share/Velto";
  fs::create_directories(folder);
  if (scenario.before) scenario.before(folder);
  std::unique_ptr<ScriptedApp> app;
  if (scenario.app)
    app = std::make_unique<ScriptedApp>((folder / "velto.sock").string(), scenario.script);
  if (scenario.folderMode >= 0) ::chmod(folder.c_str(), static_cast<mode_t>(scenario.folderMode));

  test::Child::Options options;
  options.home = home.str();
  test::Child frontEnd(VELTO_MCP_PATH, options);
  std::string input;
  for (const auto& line : kSession) input += line + "\n";
  frontEnd.write(input);
  const int status = frontEnd.finish(60);
  ::chmod(folder.c_str(), 0700);
  if (app) app->stop();

  EXPECT_EQ(status, 0);
  const std::string notice = "velto-mcp: Velto is not running: nothing answers on " +
                             (folder / "velto.sock").string() +
                             " (velto-app must run as the same user, with the same HOME and "
                             "XDG_DATA_HOME)\n";
  std::string err = frontEnd.err();
  while (err.starts_with(notice)) err.erase(0, notice.size());
  EXPECT_EQ(err, "") << frontEnd.err();
  const std::string& out = frontEnd.out();
  ASSERT_TRUE(out.empty() || out.ends_with('\n'))
      << out.substr(out.size() - std::min<std::size_t>(out.size(), 200));
  std::vector<std::string> replies;
  for (std::size_t start = 0, lf; (lf = out.find('\n', start)) != std::string::npos; start = lf + 1)
    replies.push_back(out.substr(start, lf - start));

  MCPServer offline(std::weak_ptr<VeltoHost>(), Rules(home.str()));
  std::size_t next = 0;
  for (std::size_t i = 0; i < kSession.size(); ++i) {
    const char expect = scenario.expect[i];
    if (expect == '-') continue;
    SCOPED_TRACE("request " + kSession[i] + ", expected '" + expect + "'");
    ASSERT_LT(next, replies.size()) << "no reply";
    const std::string& reply = replies[next++];
    if (expect == 'r') {
      EXPECT_EQ(reply, kNotJson);
      continue;
    }
    const Value id = json::parse(kSession[i])->at("id");
    const bool fromApp = reply == appReply(id) || (reply.size() > (1 << 20) && json::parse(reply) &&
                                                   json::parse(reply)->at("id") == id);
    const bool fromOffline = reply == *offline.handle(kSession[i]);
    const bool ok = expect == 'a' ? fromApp : expect == 'o' ? fromOffline : fromApp || fromOffline;
    EXPECT_TRUE(ok) << reply.substr(0, 300);
  }
  EXPECT_EQ(next, replies.size()) << "more reply lines than requests:\n" << out.substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultInjectionTest, ::testing::ValuesIn(scenarios()),
                         [](const auto& info) {
                           std::string name;
                           for (char c : info.param.name)
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

}  // namespace
}  // namespace velto
