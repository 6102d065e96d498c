// velto-mcp as the MCP client sees it: a child process fed on standard input.
// Every child runs with HOME set to a fresh temporary folder, so no app is
// listening unless a test puts a socket server at that HOME's socket path.
#include "front/front_end.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "child.h"
#include "fake_host.h"
#include "socket_server.h"
#include "test_support.h"
#include "text/json.h"

namespace velto {
namespace {

using json::Value;

constexpr const char* kNotOpen =
    "Velto is not open. Ask the person to open the Velto app, then try again.";

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;  // exit status, 128 + the signal that ended it, -1 for a hang
};

// One run of velto-mcp, with SIGPIPE at its default as an MCP client would
// start it, so the front end must ignore the signal itself. A child that is
// still running when the test ends is killed and reaped.
class FrontEndProcess {
 public:
  explicit FrontEndProcess(const std::string& home, bool keepStdout = true)
      : child_(VELTO_MCP_PATH, options(home, keepStdout)) {}

  // Writes `input` to standard input (then closes it when `close`), reading
  // standard output and standard error meanwhile so neither side can block.
  void write(std::string_view input, bool close = true) {
    child_.write(input, kPatience);
    if (close) child_.closeInput();
  }

  // Reads until standard output holds `lines` complete lines (or ends).
  void readLines(std::size_t lines) {
    if (!child_.waitForLines(lines, kPatience)) throw std::runtime_error("velto-mcp hangs");
  }

  // Closes standard input, reads everything to the end and reaps the child.
  Outcome finish() {
    const int status = child_.finish(kPatience);
    return {child_.out(), child_.err(), status};
  }

 private:
  static constexpr double kPatience = 10;  // seconds of silence that mean a hang

  static test::Child::Options options(const std::string& home, bool keepStdout) {
    test::Child::Options o;
    o.home = home;
    o.closeStdout = !keepStdout;
    return o;
  }

  test::Child child_;
};

Outcome run(const std::string& home, std::string_view input) {
  FrontEndProcess frontEnd(home);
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
  // What velto-mcp writes to standard error when it finds no app: the socket
  // it tried, so a client with another HOME or XDG_DATA_HOME shows it.
  std::string notice() const {
    return "velto-mcp: Velto is not running: nothing answers on " + home.str() +
           "/.local/share/Velto/velto.sock (velto-app must run as the same user, with the same "
           "HOME and XDG_DATA_HOME)\n";
  }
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
    // Only an object is for the app: then it was looked for, once.
    EXPECT_EQ(o.err, c.input.starts_with('{') ? notice() : "");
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
  EXPECT_EQ(o.err, notice());  // once, however many lines found no app
  auto got = lines(o.out);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(parsed(got[0])["result"]["protocolVersion"], "2025-06-18");
  EXPECT_EQ(parsed(got[1])["result"]["tools"].size(), 14u);
  EXPECT_EQ(parsed(got[2])["result"]["content"][0]["text"], kNotOpen);
  EXPECT_EQ(parsed(got[2])["id"], 3);
}

TEST_F(FrontEndTest, AGoneReaderDoesNotKillIt) {
  FrontEndProcess frontEnd(home.str(), /*keepStdout=*/false);
  frontEnd.write("{\"id\":1,\"method\":\"ping\"}\n{\"id\":2,\"method\":\"ping\"}\n");
  Outcome o = frontEnd.finish();
  EXPECT_EQ(o.status, 0);  // not ended by SIGPIPE
  EXPECT_EQ(o.err, notice());
}

// A person at a terminal may try these two; an MCP client passes no
// arguments, and any other is ignored.
TEST_F(FrontEndTest, VersionAndHelpPrintAndExitWithoutReadingInput) {
  struct Case {
    std::vector<std::string> arguments;
    std::string outStart;
  } cases[] = {
      {{"--version"}, "velto-mcp " VELTO_VERSION "\n"},
      {{"--stdio", "--version"}, "velto-mcp " VELTO_VERSION "\n"},
      {{"--help"}, "Usage: velto-mcp [--help] [--version]\n"},
      {{"-h"}, "Usage: velto-mcp [--help] [--version]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    test::Child::Options options;
    options.home = home.str();
    options.arguments = c.arguments;
    test::Child child(VELTO_MCP_PATH, options);  // its input stays open: it must not wait on it
    EXPECT_EQ(child.wait(10), 0);
    EXPECT_TRUE(child.out().starts_with(c.outStart)) << child.out();
    EXPECT_EQ(child.err(), "");
  }
  // The help names the socket it would use, and how to start the app.
  test::Child::Options options;
  options.home = home.str();
  options.arguments = {"--help"};
  test::Child help(VELTO_MCP_PATH, options);
  EXPECT_EQ(help.wait(10), 0);
  EXPECT_NE(help.out().find(home.str() + "/.local/share/Velto/velto.sock"), std::string::npos);
  EXPECT_NE(help.out().find("systemctl --user start velto-app"), std::string::npos);
  // Other arguments change nothing: it serves as usual.
  options.arguments = {"--stdio"};
  test::Child serving(VELTO_MCP_PATH, options);
  serving.write("{\"id\":1,\"method\":\"ping\"}\n", 10);
  EXPECT_EQ(serving.finish(10), 0);
  EXPECT_EQ(serving.out(), "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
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
  FrontEndProcess frontEnd(home.str());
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
  EXPECT_EQ(o.err, notice());  // for the first ping only
}

// ---------------------------------------------------------------------------
// The same logic in process, with a fake app and fake streams.

// The app as a script: absent, or answering each request with `answer`.
class FakeApp : public AppLink {
 public:
  bool present = true;
  std::function<std::optional<std::string>(std::string_view)> answer =
      [](std::string_view message) -> std::optional<std::string> {
    auto parsed = json::parse(message);
    return R"({"id":)" + (*parsed)["id"].dump() + R"(,"from":"app"})";
  };
  std::vector<std::string> requests, sent;
  int connects = 0, disconnects = 0;
  bool open = false;

  bool connect() override {
    ++connects;
    open = present;
    return present;
  }
  bool isConnected() const override { return open; }
  std::optional<std::string> request(std::string_view message) override {
    requests.emplace_back(message);
    return answer(message);
  }
  void send(std::string_view message) override { sent.emplace_back(message); }
  void disconnect() override {
    ++disconnects;
    open = false;
  }
};

struct InProcess {
  FakeApp app;
  std::string out;
  int writes = 0;

  // Runs a front end on `input`, handed over `chunk` bytes per read.
  void run(std::string_view input, std::size_t chunk = 1 << 16) {
    velto::FrontEnd front(app, MCPServer(std::weak_ptr<VeltoHost>(), Rules("/home/u")),
                          [this](std::string_view bytes) {
                            ++writes;
                            out.append(bytes);
                            return true;
                          });
    front.run([&](char* buffer, std::size_t size) -> std::ptrdiff_t {
      const std::size_t n = std::min({size, chunk, input.size()});
      std::copy_n(input.data(), n, buffer);
      input.remove_prefix(n);
      return static_cast<std::ptrdiff_t>(n);
    });
  }
};

TEST(FrontEndInProcess, RepliesDoNotDependOnHowTheInputIsCut) {
  const std::string input =
      "{\"id\":1,\"method\":\"ping\"}\r\n"
      "\n"
      "garbage\n"
      "{\"method\":\"notifications/initialized\"}\n"
      "{\"id\":\"x\",\"method\":\"ping\",\"p\":\"\xFF\"}\n"
      "{\"id\":2,\"method\":\"tools/call\"}";
  const std::string expected =
      "{\"id\":1,\"from\":\"app\"}\n{\"id\":\"x\",\"from\":\"app\"}\n{\"id\":2,\"from\":\"app\"}\n";
  for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 16}) {
    SCOPED_TRACE(chunk);
    InProcess p;
    p.run(input, chunk);
    EXPECT_EQ(p.out, expected);
    EXPECT_EQ(p.app.requests,
              (std::vector<std::string>{
                  "{\"id\":1,\"method\":\"ping\"}",
                  "{\"id\":\"x\",\"method\":\"ping\",\"p\":\"\xEF\xBF\xBD\"}",  // repaired
                  "{\"id\":2,\"method\":\"tools/call\"}"}));
    EXPECT_EQ(p.app.sent, std::vector<std::string>{"{\"method\":\"notifications/initialized\"}"});
  }
}

TEST(FrontEndInProcess, AStrayReplyIsDroppedAndTheRequestAnsweredOffline) {
  InProcess p;
  p.app.answer = [](std::string_view) -> std::optional<std::string> {
    return R"({"id":99,"result":{}})";
  };
  p.run("{\"id\":1,\"method\":\"ping\"}\n");
  EXPECT_EQ(p.app.disconnects, 1);
  EXPECT_EQ(p.out, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

TEST(FrontEndInProcess, WithoutTheAppABlockIsAnsweredInOneWriteAfterOneLookForIt) {
  InProcess p;
  p.app.present = false;
  const std::string ping = "{\"id\":1,\"method\":\"ping\"}\n";
  p.run(ping + ping + ping);
  EXPECT_EQ(p.app.connects, 1);
  EXPECT_EQ(p.writes, 1);
  EXPECT_EQ(p.out,
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n"
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n"
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  // Every block of input looks for the app again.
  InProcess q;
  q.app.present = false;
  q.run(ping + ping, ping.size());
  EXPECT_EQ(q.app.connects, 2);
}

// The app drops a line longer than it accepts without a word; the front end
// answers such a line itself, and never keeps all of it.
TEST(FrontEndInProcess, ALineLongerThanTheAppAcceptsGetsAnErrorNotNotOpen) {
  const std::string tooLarge = FrontEnd::tooLargeReply() + "\n";
  EXPECT_EQ(json::parse(tooLarge)->at("error")["code"], -32600);
  EXPECT_TRUE(json::parse(tooLarge)->at("id").is_null());
  const std::string ping2 = "{\"id\":2,\"method\":\"ping\"}\n";
  // A request of exactly the most the app accepts, then one byte more.
  std::string fits = "{\"id\":1,\"pad\":\"";
  fits += std::string(FrontEnd::maxMessage - fits.size() - 2, 'a') + "\"}";
  ASSERT_EQ(fits.size(), FrontEnd::maxMessage);
  std::string over = fits;
  over.insert(over.size() - 2, "a");
  struct Case {
    std::string name, input, out;
    std::size_t requests;  // that reached the app
  } cases[] = {
      {"fits, CR LF", fits + "\r\n" + ping2,
       "{\"id\":1,\"from\":\"app\"}\n{\"id\":2,\"from\":\"app\"}\n", 2},
      {"one byte over", over + "\n" + ping2, tooLarge + "{\"id\":2,\"from\":\"app\"}\n", 1},
      {"over at the end of input", ping2 + over, "{\"id\":2,\"from\":\"app\"}\n" + tooLarge, 1},
      {"endless", ping2 + std::string(3 * FrontEnd::maxMessage, '['),
       "{\"id\":2,\"from\":\"app\"}\n" + tooLarge, 1},
      {"over after repair",
       "{\"id\":1,\"p\":\"" + std::string(FrontEnd::maxMessage / 2, '\xFF') + "\"}\n", tooLarge, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InProcess p;
    p.run(c.input);
    EXPECT_EQ(p.out, c.out);
    EXPECT_EQ(p.app.requests.size(), c.requests);
  }
}

// One line of millions of brackets is answered with an error before any of
// it is built, and never reaches the app; the next request goes on as usual.
TEST(FrontEndInProcess, ALineNestedTooDeepGetsAnErrorAndNeverReachesTheApp) {
  const std::string tooDeep = MCPServer::tooDeepReply() + "\n";
  EXPECT_EQ(json::parse(tooDeep)->at("error")["message"],
            "Invalid Request: the message is nested deeper than 512 levels");
  const std::string ping2 = "{\"id\":2,\"method\":\"ping\"}\n";
  const std::string brackets(3'900'000, '[');
  const std::string deep = brackets + std::string(3'900'000, ']');
  const std::string within = std::string(511, '[') + std::string(511, ']');
  struct Case {
    std::string name, input, out;
    std::size_t requests;  // that reached the app
  } cases[] = {
      {"a request", "{\"id\":1,\"x\":" + deep + "}\n" + ping2,
       tooDeep + "{\"id\":2,\"from\":\"app\"}\n", 1},
      {"a notification", "{\"method\":\"x\",\"x\":" + deep + "}\n" + ping2,
       tooDeep + "{\"id\":2,\"from\":\"app\"}\n", 1},
      {"unbalanced", brackets + "\n" + ping2, tooDeep + "{\"id\":2,\"from\":\"app\"}\n", 1},
      {"at the limit", "{\"id\":1,\"x\":" + within + "}\n", "{\"id\":1,\"from\":\"app\"}\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InProcess p;
    p.run(c.input);
    EXPECT_EQ(p.out, c.out);
    EXPECT_EQ(p.app.requests.size(), c.requests);
  }
}

// What the client negotiated holds whoever answers: the app, velto-mcp's own
// server while the app is away, and the app again on a new connection, which
// is given the client's initialize first. The absence is told once for each
// time the app goes.
TEST(FrontEndInProcess, TheNegotiatedRevisionHoldsAcrossTheAppComingAndGoing) {
  const std::string list = R"({"jsonrpc":"2.0","id":9,"method":"tools/list"})";
  for (const char* version : {"2024-11-05", "2025-06-18"}) {
    SCOPED_TRACE(version);
    const std::string init =
        std::string(
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")") +
        version + R"("}})";
    // The catalogue this revision gets from a server that saw the handshake.
    MCPServer reference(std::weak_ptr<VeltoHost>(), Rules("/home/u"));
    reference.handle(init);
    const std::string expected = reference.handle(list).value_or("");

    // The app: a server with a host, and a session for each connection.
    auto host = std::make_shared<test::FakeHost>();
    MCPServer appServer(host, Rules("/home/u"));
    MCPServer::Session connection;
    FakeApp app;
    app.answer = [&](std::string_view message) { return appServer.handle(message, connection); };
    int notices = 0;
    std::string out;
    velto::FrontEnd front(
        app, MCPServer(std::weak_ptr<VeltoHost>(), Rules("/home/u")),
        [&](std::string_view bytes) {
          out.append(bytes);
          return true;
        },
        [&] { ++notices; });
    // One line per read; between reads the app goes away and comes back
    // (a new connection, a new session).
    const std::vector<std::pair<std::string, std::function<void()>>> steps = {
        {init, [] {}},
        {list, [] {}},
        {list, [&] { app.present = app.open = false; }},
        {list, [] {}},
        {list,
         [&] {
           app.present = true;
           connection = MCPServer::Session();
         }},
        {list, [&] { app.present = app.open = false; }},
    };
    std::size_t step = 0;
    std::vector<int> noticesSeen;
    front.run([&](char* buffer, std::size_t) -> std::ptrdiff_t {
      if (step > 0) noticesSeen.push_back(notices);
      if (step == steps.size()) return 0;
      steps[step].second();
      const std::string line = steps[step++].first + "\n";
      std::copy(line.begin(), line.end(), buffer);
      return static_cast<std::ptrdiff_t>(line.size());
    });
    // Every tools/list reply is the same, from the app or not.
    const std::vector<std::string> replies = lines(out);
    ASSERT_EQ(replies.size(), 6u);
    for (std::size_t i = 1; i < replies.size(); ++i) EXPECT_EQ(replies[i], expected) << i;
    // The app got the handshake again before the first request on its new connection.
    EXPECT_EQ(app.requests, (std::vector<std::string>{init, list, init, list}));
    EXPECT_EQ(noticesSeen, (std::vector<int>{0, 0, 1, 1, 1, 2}));
  }
}

}  // namespace
}  // namespace velto
