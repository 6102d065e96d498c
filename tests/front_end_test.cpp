// velto-mcp as the MCP client sees it: a child process fed on standard input.
// Every child runs with HOME set to a fresh temporary folder, so no app is
// listening unless a test puts a socket server at that HOME's socket path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "json.h"
#include "socket_server.h"
#include "test_support.h"

extern char** environ;

namespace velto {
namespace {

using json::Value;

constexpr const char* kNotOpen =
    "Velto is not open. Ask the person to open the Velto app, then try again.";

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or -1 when the process did not exit normally
};

// One run of velto-mcp. The destructor kills and reaps a child that is still
// running (a failed assertion never leaves one behind).
class FrontEnd {
 public:
  explicit FrontEnd(const std::string& home, bool keepStdout = true) {
    int in[2], out[2], err[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
      posix_spawn_file_actions_addclose(&actions, fd);
    // The child starts with SIGPIPE at its default, as an MCP client would
    // start it, so the front end must ignore the signal itself.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view entry(*e);
      if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_DATA_HOME="))
        env.emplace_back(entry);
    }
    env.push_back("HOME=" + home);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(VELTO_MCP_PATH), nullptr};

    int rc = posix_spawn(&pid_, VELTO_MCP_PATH, &actions, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    if (!keepStdout) {
      ::close(out_);
      out_ = -1;
    }
    if (rc != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start velto-mcp");
    }
  }

  ~FrontEnd() {
    for (int fd : {in_, out_, err_})
      if (fd >= 0) ::close(fd);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Writes `input` to standard input (then closes it when `close`), reading
  // standard output and standard error meanwhile so neither side can block.
  void write(std::string_view input, bool close = true) {
    while (!input.empty()) {
      pollAll(true);
      ssize_t n = ::write(in_, input.data(), input.size());
      if (n < 0 && errno == EAGAIN) continue;
      if (n <= 0) break;
      input.remove_prefix(static_cast<std::size_t>(n));
    }
    if (close) {
      ::close(in_);
      in_ = -1;
    }
  }

  // Reads until standard output holds `lines` complete lines (or ends).
  void readLines(std::size_t lines) {
    while (out_ >= 0 && std::count(outcome_.out.begin(), outcome_.out.end(), '\n') < long(lines))
      pollAll(false);
  }

  // Closes standard input, reads everything to the end and reaps the child.
  Outcome finish() {
    if (in_ >= 0) {
      ::close(in_);
      in_ = -1;
    }
    while (out_ >= 0 || err_ >= 0) pollAll(false);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    outcome_.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome_;
  }

 private:
  void pollAll(bool wantWrite) {
    std::vector<pollfd> fds;
    if (out_ >= 0) fds.push_back({out_, POLLIN, 0});
    if (err_ >= 0) fds.push_back({err_, POLLIN, 0});
    if (wantWrite && in_ >= 0) fds.push_back({in_, POLLOUT, 0});
    if (fds.empty()) return;
    if (::poll(fds.data(), fds.size(), 10000) <= 0) throw std::runtime_error("velto-mcp hangs");
    for (const auto& p : fds) {
      if (p.fd == in_ || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = ::read(p.fd, buf, sizeof buf);
      std::string& sink = p.fd == out_ ? outcome_.out : outcome_.err;
      if (n > 0) {
        sink.append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(p.fd);
        (p.fd == out_ ? out_ : err_) = -1;
      }
    }
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  Outcome outcome_;
};

Outcome run(const std::string& home, std::string_view input) {
  FrontEnd frontEnd(home);
  frontEnd.write(input);
  return frontEnd.finish();
}

std::vector<std::string> lines(const std::string& out) {
  std::vector<std::string> result;
  std::size_t start = 0;
  for (std::size_t lf; (lf = out.find('\n', start)) != std::string::npos; start = lf + 1)
    result.push_back(out.substr(start, lf - start));
  EXPECT_EQ(start, out.size()) << "output does not end with LF: " << out;
  return result;
}

Value parsed(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Value();
}

class FrontEndTest : public ::testing::Test {
 protected:
  test::TempDir home;
};

TEST_F(FrontEndTest, WithoutTheAppEachRequestGetsOneOfflineLine) {
  struct Case {
    std::string input;
    std::vector<std::string> replies;  // JSON, compared as values
  };
  const std::string repaired = "(the repaired initialize reply)";
  const std::string pong0 = R"({"jsonrpc":"2.0","id":0,"result":{}})";
  const Case cases[] = {
      {"", {}},
      {"\n", {}},
      {"\r\n", {}},
      {"\n\n\n", {}},
      {"{\"id\":0,\"method\":\"ping\"}\n", {pong0}},
      {"{\"id\":0,\"method\":\"ping\"}\r\n", {pong0}},
      {"{\"id\":0,\"method\":\"ping\"}", {pong0}},  // the last line needs no LF
      {"{\"id\":\"\",\"method\":\"ping\"}\n", {R"({"jsonrpc":"2.0","id":"","result":{}})"}},
      {"{\"id\":false,\"method\":\"ping\"}\n", {R"({"jsonrpc":"2.0","id":false,"result":{}})"}},
      {"{\"id\":{},\"method\":\"ping\"}\n", {R"({"jsonrpc":"2.0","id":{},"result":{}})"}},
      {"{\"id\":null,\"method\":\"ping\"}\n", {}},
      {"{\"method\":\"notifications/initialized\"}\n", {}},
      {"{}\n", {}},
      {"[1,2]\n", {}},
      {"[{\"id\":1,\"method\":\"ping\"}]\n", {}},
      {"garbage\n", {}},
      {"42\n", {}},
      {"{\"id\":1,\"method\":\"nope\"}\n",
       {R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Unknown method nope"}})"}},
      {"{\"id\":5,\"method\":\"tools/call\",\"params\":{\"name\":\"disk_overview\"}}\n",
       {std::string(
            R"({"jsonrpc":"2.0","id":5,"result":{"isError":true,"content":[{"type":"text","text":")") +
        kNotOpen + "\"}]}}"}},
      // Invalid UTF-8 is repaired to U+FFFD before the message is read.
      {"{\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"v\xFF\xC3\"}}\n",
       {repaired}},
  };
  for (const auto& c : cases) {
    const std::vector<std::string>& expected = c.replies;
    Outcome o = run(home.str(), c.input);
    SCOPED_TRACE(c.input);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    auto got = lines(o.out);
    ASSERT_EQ(got.size(), expected.size()) << o.out;
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (expected[i] == repaired) {
        Value reply = parsed(got[i]);
        EXPECT_EQ(reply["result"]["protocolVersion"], "v\xEF\xBF\xBD\xEF\xBF\xBD");
        EXPECT_NE(got[i].find("\"v\xEF\xBF\xBD\xEF\xBF\xBD\""),
                  std::string::npos);  // raw, not \u escapes
      } else {
        EXPECT_EQ(parsed(got[i]), parsed(expected[i])) << got[i];
      }
    }
  }
}

TEST_F(FrontEndTest, ASessionAnswersInOrderAndEndsWithStatusZero) {
  Outcome o = run(home.str(),
                  "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{"
                  "\"protocolVersion\":\"2025-06-18\"}}\r\n"
                  "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
                  "\n"
                  "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}\n"
                  "not json\n"
                  "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/"
                  "call\",\"params\":{\"name\":\"no_such_tool\"}}\n");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  auto got = lines(o.out);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(parsed(got[0])["result"]["protocolVersion"], "2025-06-18");
  EXPECT_EQ(parsed(got[1])["result"]["tools"].size(), 13u);
  EXPECT_EQ(parsed(got[2])["result"]["content"][0]["text"], kNotOpen);
  EXPECT_EQ(parsed(got[2])["id"], 3);
}

TEST_F(FrontEndTest, AGoneReaderDoesNotKillIt) {
  FrontEnd frontEnd(home.str(), /*keepStdout=*/false);
  frontEnd.write("{\"id\":1,\"method\":\"ping\"}\n{\"id\":2,\"method\":\"ping\"}\n");
  Outcome o = frontEnd.finish();
  EXPECT_EQ(o.status, 0);  // not ended by SIGPIPE
  EXPECT_EQ(o.err, "");
}

// With an app at the socket path: requests and real notifications reach it,
// lines that are not JSON objects never do, so every reply stays matched to
// its request.
TEST_F(FrontEndTest, ForwardsToTheAppAndKeepsRepliesMatched) {
  const std::string folder = home.str() + "/.local/share/Velto";
  std::filesystem::create_directories(folder);
  std::mutex mutex;
  std::vector<std::string> received;
  test::SocketServer app(folder + "/velto.sock", [&](int fd) {
    while (auto line = test::readLine(fd)) {
      {
        std::lock_guard lock(mutex);
        received.push_back(*line);
      }
      // Like the app's dispatcher: a parse error for anything that is not an
      // object, nothing for a notification, a reply for a request.
      auto message = json::parse(*line);
      if (!message || !message->is_object()) {
        test::writeAll(
            fd, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"
                "\n");
        continue;
      }
      auto id = message->find("id");
      if (id == message->end() || id->is_null()) continue;
      if (*id == "drop") return;  // the app goes away in the middle of a request
      if (*id == "raw") {
        test::writeAll(fd, "not JSON at all \xC3\xA9\n");  // copied unchanged
        continue;
      }
      test::writeAll(fd, R"({"jsonrpc":"2.0","id":)" + id->dump() +
                             R"(,"result":{"app":true}})"
                             "\n");
    }
  });

  Outcome o = run(home.str(),
                  "{\"id\":1,\"method\":\"ping\"}\n"
                  "garbage\n"
                  "[1,2]\n"
                  "\"scalar\"\n"
                  "{\"method\":\"notifications/initialized\"}\n"
                  "{\"id\":null,\"method\":\"x\"}\n"
                  "{}\n"
                  "{\"id\":2,\"method\":\"ping\"}\r\n"
                  "{\"id\":\"raw\",\"method\":\"ping\"}\n"
                  "{\"id\":\"drop\",\"method\":\"tools/call\",\"params\":{\"name\":\"scan\"}}\n"
                  "{\"id\":3,\"method\":\"ping\"}\n");
  app.stop();
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  auto got = lines(o.out);
  ASSERT_EQ(got.size(), 5u) << o.out;
  EXPECT_EQ(parsed(got[0]), parsed(R"({"jsonrpc":"2.0","id":1,"result":{"app":true}})"));
  EXPECT_EQ(parsed(got[1]), parsed(R"({"jsonrpc":"2.0","id":2,"result":{"app":true}})"));
  EXPECT_EQ(got[2], "not JSON at all \xC3\xA9");
  // The app went away mid-request: answered by the front end's own server...
  EXPECT_EQ(parsed(got[3])["result"]["content"][0]["text"], kNotOpen);
  EXPECT_EQ(parsed(got[3])["id"], "drop");
  // ...and the next request reaches the app again on a fresh connection.
  EXPECT_EQ(parsed(got[4]), parsed(R"({"jsonrpc":"2.0","id":3,"result":{"app":true}})"));
  EXPECT_EQ(app.accepted(), 2);

  std::lock_guard lock(mutex);
  EXPECT_EQ(received,
            (std::vector<std::string>{
                "{\"id\":1,\"method\":\"ping\"}",
                "{\"method\":\"notifications/initialized\"}",
                "{\"id\":null,\"method\":\"x\"}",
                "{}",
                "{\"id\":2,\"method\":\"ping\"}",  // CR removed
                "{\"id\":\"raw\",\"method\":\"ping\"}",
                "{\"id\":\"drop\",\"method\":\"tools/call\",\"params\":{\"name\":\"scan\"}}",
                "{\"id\":3,\"method\":\"ping\"}",
            }));
}

TEST_F(FrontEndTest, FollowsTheAppWhenItStartsLater) {
  FrontEnd frontEnd(home.str());
  frontEnd.write("{\"id\":1,\"method\":\"ping\"}\n", /*close=*/false);
  frontEnd.readLines(1);  // answered offline: nobody listens yet

  const std::string folder = home.str() + "/.local/share/Velto";
  std::filesystem::create_directories(folder);
  std::mutex mutex;
  std::vector<std::string> received;
  test::SocketServer app(folder + "/velto.sock", [&](int fd) {
    while (auto line = test::readLine(fd)) {
      {
        std::lock_guard lock(mutex);
        received.push_back(*line);
      }
      test::writeAll(fd, "{\"from\":\"app\"}\n");
    }
  });
  // Invalid UTF-8 reaches the app repaired.
  frontEnd.write("{\"id\":2,\"method\":\"ping\",\"x\":\"\xFF\"}\n");
  Outcome o = frontEnd.finish();
  app.stop();
  auto got = lines(o.out);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(parsed(got[0]), parsed(R"({"jsonrpc":"2.0","id":1,"result":{}})"));
  EXPECT_EQ(got[1], "{\"from\":\"app\"}");
  std::lock_guard lock(mutex);
  EXPECT_EQ(received,
            std::vector<std::string>{"{\"id\":2,\"method\":\"ping\",\"x\":\"\xEF\xBF\xBD\"}"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
}

}  // namespace
}  // namespace velto
