#include "bridge/bridge_server.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/bridge.h"
#include "bridge/bridge_client.h"
#include "mcp/mcp_server.h"
#include "platform/files.h"
#include "platform/queues.h"
#include "rules/rules.h"
#include "test_support.h"
#include "text/json.h"

namespace velto {
namespace {

using platform::FileDescriptor;
using platform::MainQueue;

// A host that notes on which thread, and whether alone, every call ran. Only
// scanState and startScan are reached by the requests these tests send.
class RecordingHost : public VeltoHost {
 public:
  std::atomic<int> calls{0};
  std::atomic<int> offMainThread{0};
  std::atomic<int> overlapping{0};
  std::thread::id mainThread;

  std::string scanState() override {
    note();
    return "scanning";
  }
  void startScan() override { note(); }
  std::shared_ptr<Scan> currentScan() override {
    note();
    return nullptr;
  }
  void zoomMap(const NodePtr&) override { note(); }
  void highlightNodes(const std::vector<NodePtr>&, const std::optional<std::string>&) override {
    note();
  }
  void showPlan(const CleanupPlan&) override { note(); }
  std::string viewDescription() override {
    note();
    return "";
  }
  void openView(const std::string&) override { note(); }
  bool isTicked(const NodePtr&) override {
    note();
    return false;
  }
  void setTicked(const std::vector<NodePtr>&, bool) override { note(); }

 private:
  std::atomic<int> inside_{0};
  void note() {
    if (inside_.fetch_add(1) != 0) ++overlapping;
    if (std::this_thread::get_id() != mainThread) ++offMainThread;
    ++calls;
    std::this_thread::yield();  // widen the window in which a second call would overlap
    inside_.fetch_sub(1);
  }
};

std::string scanRequest(const std::string& id) {
  return R"({"jsonrpc":"2.0","id":")" + id +
         R"(","method":"tools/call","params":{"name":"scan","arguments":{}}})";
}
// Replies are compared as JSON values: the order of keys is the writer's.
json::Value scanReply(const std::string& id) {
  return json::Value::parse(
      R"({"jsonrpc":"2.0","id":")" + id +
      R"(","result":{"content":[{"type":"text","text":"A scan is already running."}]}})");
}
const json::Value kParseError = json::Value::parse(
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");

// A reply line as JSON; a string value "(no reply)" or "(not JSON) ..." otherwise.
json::Value asJson(const std::optional<std::string>& line) {
  if (!line) return "(no reply)";
  auto value = json::parse(*line);
  return value ? *value : json::Value("(not JSON) " + *line);
}
std::vector<json::Value> asJson(const std::vector<std::string>& lines) {
  std::vector<json::Value> out;
  for (const auto& line : lines) out.push_back(asJson(std::optional<std::string>(line)));
  return out;
}

// Runs `work` on a thread of its own while this thread drains the main queue,
// as the app's main thread does, and returns its result.
template <typename Work>
auto offMain(Work work) -> decltype(work()) {
  auto done = std::async(std::launch::async, std::move(work));
  MainQueue::drainUntil(
      [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 120);
  return done.get();
}

// A raw connection to the server, for byte-level framing tests.
FileDescriptor connectTo(const std::string& path) {
  FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM, 0));
  auto address = Bridge::address(path);
  if (!fd.valid() || !address ||
      ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0)
    return FileDescriptor();
  return fd;
}

// Reads until `count` lines have arrived or the peer closes; the lines
// (without LF) and whether the peer closed.
struct Received {
  std::vector<std::string> lines;
  bool closed = false;
};
Received readLines(int fd, std::size_t count) {
  Received got;
  std::string pending;
  char buffer[65536];
  while (got.lines.size() < count) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      got.closed = true;
      break;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t lf; (lf = pending.find('\n')) != std::string::npos;) {
      got.lines.push_back(pending.substr(0, lf));
      pending.erase(0, lf + 1);
    }
  }
  return got;
}

class BridgeServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host->mainThread = std::this_thread::get_id();
    ASSERT_TRUE(server.start().has_value());
  }
  void TearDown() override { server.stop(); }

  test::TempDir dir;
  std::string path = dir.str() + "/support/Velto/velto.sock";
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  BridgeServer server{std::make_shared<MCPServer>(host, Rules(test::testHome())), path};
};

TEST_F(BridgeServerTest, ReplacesAStaleSocketFileAndIsOwnerOnly) {
  server.stop();
  test::writeFile(path, "left over from an earlier run");
  ASSERT_TRUE(server.start().has_value());
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(asJson(offMain([&] { return BridgeClient(path).request(scanRequest("a")); })),
            scanReply("a"));
}

TEST_F(BridgeServerTest, FramesLinesOnOneConnection) {
  FileDescriptor fd = connectTo(path);
  ASSERT_TRUE(fd.valid());
  const int c = fd.get();
  auto send = [c](const std::string& bytes) { ASSERT_TRUE(Bridge::write(bytes, c)); };

  // Two requests in one write: both answered, in order.
  send(scanRequest("1") + "\n" + scanRequest("2") + "\n");
  EXPECT_EQ(asJson(offMain([c] { return readLines(c, 2).lines; })),
            (std::vector<json::Value>{scanReply("1"), scanReply("2")}));

  // One request split over several writes: answered once its LF arrives.
  const std::string request = scanRequest("3");
  send(request.substr(0, 10));
  MainQueue::runFor(0.05);
  send(request.substr(10));
  MainQueue::runFor(0.05);
  EXPECT_EQ(host->calls.load(), 2);
  send("\n");
  EXPECT_EQ(asJson(offMain([c] { return readLines(c, 1).lines; })),
            std::vector<json::Value>{scanReply("3")});

  // Empty lines and a notification give nothing; the connection stays open,
  // and the next line read is the reply to the request after them.
  send("\n\n" + std::string(R"({"jsonrpc":"2.0","method":"notifications/initialized"})") + "\n");
  send(scanRequest("4") + "\n");
  EXPECT_EQ(asJson(offMain([c] { return readLines(c, 1).lines; })),
            std::vector<json::Value>{scanReply("4")});

  // Anything that is not JSON is still given to the dispatcher.
  send("hello\r\n");
  EXPECT_EQ(asJson(offMain([c] { return readLines(c, 1).lines; })),
            std::vector<json::Value>{kParseError});
  EXPECT_EQ(host->offMainThread.load(), 0);
}

TEST_F(BridgeServerTest, CapsAnUnfinishedLine) {
  // Exactly the cap is still a line once its LF comes.
  FileDescriptor atCap = connectTo(path);
  ASSERT_TRUE(atCap.valid());
  const int a = atCap.get();
  auto answered = offMain([a] {
    std::string bytes(BridgeServer::maxPending, 'x');
    if (!Bridge::write(bytes, a) || !Bridge::write("\n", a)) return Received{};
    return readLines(a, 1);
  });
  EXPECT_EQ(asJson(answered.lines), std::vector<json::Value>{kParseError});

  // One byte more without an LF: dropped unanswered.
  FileDescriptor overCap = connectTo(path);
  ASSERT_TRUE(overCap.valid());
  const int o = overCap.get();
  auto dropped = offMain([o] {
    std::string bytes(BridgeServer::maxPending + 1, 'x');
    (void)Bridge::write(bytes, o);
    return readLines(o, 1);
  });
  EXPECT_TRUE(dropped.closed);
  EXPECT_TRUE(dropped.lines.empty());
}

TEST_F(BridgeServerTest, AFinalLineWithoutLFIsNeverHandled) {
  FileDescriptor fd = connectTo(path);
  ASSERT_TRUE(fd.valid());
  ASSERT_TRUE(Bridge::write(scanRequest("1"), fd.get()));
  ASSERT_EQ(::shutdown(fd.get(), SHUT_WR), 0);
  const int c = fd.get();
  auto got = offMain([c] { return readLines(c, 1); });
  EXPECT_TRUE(got.closed);
  EXPECT_TRUE(got.lines.empty());
  EXPECT_EQ(host->calls.load(), 0);
}

TEST_F(BridgeServerTest, StopRefusesNewConnectionsAndServesOldOnes) {
  BridgeClient before(path);
  EXPECT_EQ(asJson(offMain([&] { return before.request(scanRequest("1")); })), scanReply("1"));
  server.stop();
  EXPECT_FALSE(server.isListening());
  EXPECT_FALSE(std::filesystem::exists(path));
  BridgeClient after(path);
  EXPECT_EQ(after.request(scanRequest("2")), std::nullopt);
  EXPECT_FALSE(after.isConnected());
  EXPECT_EQ(asJson(offMain([&] { return before.request(scanRequest("3")); })), scanReply("3"));

  // Serving again on the same path works, for new and old front ends alike.
  ASSERT_TRUE(server.start().has_value());
  EXPECT_EQ(asJson(offMain([&] { return after.request(scanRequest("4")); })), scanReply("4"));
  EXPECT_EQ(asJson(offMain([&] { return before.request(scanRequest("5")); })), scanReply("5"));
}

TEST_F(BridgeServerTest, ManyFrontEndsAreAnsweredOneAtATimeOnTheMainThread) {
  constexpr int kClients = 8;
  constexpr int kRequests = 2000;
  auto mismatches = offMain([&] {
    std::vector<std::future<int>> clients;
    for (int c = 0; c < kClients; ++c)
      clients.push_back(std::async(std::launch::async, [&, c] {
        BridgeClient client(path);
        int wrong = 0;
        for (int r = 0; r < kRequests; ++r) {
          const std::string id = std::to_string(c) + "-" + std::to_string(r);
          if (asJson(client.request(scanRequest(id))) != scanReply(id)) ++wrong;
        }
        return wrong;
      }));
    int wrong = 0;
    for (auto& c : clients) wrong += c.get();
    return wrong;
  });
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(host->calls.load(), kClients * kRequests);
  EXPECT_EQ(host->offMainThread.load(), 0);
  EXPECT_EQ(host->overlapping.load(), 0);
}

// Out of descriptors, the app keeps its socket: accepts that fail for want
// of descriptors are retried, so once they are back a new client is served.
// Then past the cap on connections the newest is closed, and those served
// go on; half-sent lines together never hold more than the budget.
TEST_F(BridgeServerTest, ExhaustionPassesAndTheServerGoesOnServing) {
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  {
    std::vector<FileDescriptor> held;
    struct rlimit low = saved;
    low.rlim_cur = 128;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // Client ends take every descriptor left; their server ends cannot be accepted.
    for (int i = 0; i < 1100; ++i) {
      FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0));
      if (!fd.valid()) break;
      auto address = Bridge::address(path);
      (void)::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un));
      held.push_back(std::move(fd));
    }
    EXPECT_GT(held.size(), 50u);
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * BridgeServer::acceptBackoffMs));
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  // The next client is served once the held connections have been let go.
  auto pinged = offMain([this] {
    for (int attempt = 0; attempt < 10; ++attempt) {
      FileDescriptor fd = connectTo(path);
      // A connection never accepted would wait forever: a second is plenty.
      struct timeval wait {
        1, 0
      };
      ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      if (fd.valid() &&
          Bridge::write("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n", fd.get())) {
        Received got = readLines(fd.get(), 1);
        if (!got.lines.empty()) return got.lines.front();
      }
    }
    return std::string();
  });
  EXPECT_EQ(asJson(std::optional<std::string>(pinged)),
            json::Value::parse(R"({"jsonrpc":"2.0","id":1,"result":{}})"));

  // The cap: the connection past it closes unanswered at once.
  std::vector<FileDescriptor> served;
  for (int i = 0; i < BridgeServer::maxConnections; ++i) served.push_back(connectTo(path));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  FileDescriptor extra = connectTo(path);
  ASSERT_TRUE(extra.valid());
  const int e = extra.get();
  EXPECT_TRUE(offMain([e] { return readLines(e, 1); }).closed);
  const int first = served.front().get();
  auto answered = offMain([first] {
    if (!Bridge::write("{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n", first))
      return Received{};
    return readLines(first, 1);
  });
  EXPECT_EQ(
      asJson(answered.lines),
      std::vector<json::Value>{json::Value::parse(R"({"jsonrpc":"2.0","id":2,"result":{}})")});
  served.clear();

  // Unfinished lines: a few connections of near-cap lines pass the budget in
  // all; the one that would pass it is dropped.
  std::vector<FileDescriptor> halves;
  int dropped = 0;
  const std::string almost(BridgeServer::maxPending - 1, 'x');
  for (std::size_t i = 0; i < BridgeServer::maxPendingInAll / BridgeServer::maxPending + 2; ++i) {
    FileDescriptor fd = connectTo(path);
    ASSERT_TRUE(fd.valid());
    const int h = fd.get();
    const bool whole = offMain([h, &almost] { return Bridge::write(almost, h); });
    struct timeval wait {
      0, 300000
    };
    ::setsockopt(h, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char byte;
    if (!whole || ::read(h, &byte, 1) == 0) ++dropped;
    halves.push_back(std::move(fd));
  }
  EXPECT_GE(dropped, 1);
}

TEST(BridgeServerStart, Failures) {
  test::TempDir dir;
  test::writeFile(dir.path() / "file", "not a folder");
  std::filesystem::create_directories(dir.path() / "folder-in-the-way");
  struct Case {
    std::string path;
    BridgeServer::Error::Kind kind;
    std::string message;
  } cases[] = {
      {dir.str() + "/file/velto.sock", BridgeServer::Error::Kind::folder, ""},
      {dir.str() + "/" + std::string(sizeof(sockaddr_un{}.sun_path), 'a'),
       BridgeServer::Error::Kind::invalidFileName, "invalid file name"},
      {dir.str() + "/folder-in-the-way", BridgeServer::Error::Kind::posix,
       std::error_code(EADDRINUSE, std::generic_category()).message()},
  };
  auto host = std::make_shared<RecordingHost>();
  for (const Case& c : cases) {
    BridgeServer server(std::make_shared<MCPServer>(host, Rules(test::testHome())), c.path);
    auto started = server.start();
    ASSERT_FALSE(started.has_value()) << c.path;
    EXPECT_EQ(started.error().kind, c.kind) << c.path;
    if (!c.message.empty()) {
      EXPECT_EQ(started.error().message(), c.message) << c.path;
    }
    EXPECT_FALSE(server.isListening()) << c.path;
  }
}

// One server per path: a second one finds the first answering and leaves
// it alone; a server stops by removing only the socket file it bound.
TEST_F(BridgeServerTest, OneServerPerPathAndStopRemovesOnlyItsOwnSocket) {
  BridgeServer second(std::make_shared<MCPServer>(host, Rules(test::testHome())), path);
  auto refused = second.start();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, BridgeServer::Error::Kind::alreadyRunning);
  EXPECT_EQ(refused.error().message(), "Velto is already running");
  EXPECT_EQ(asJson(offMain([&] { return BridgeClient(path).request(scanRequest("a")); })),
            scanReply("a"));

  // The first one's file is taken away (as an old app's stop used to do),
  // a second server takes the path, and then the first one stops.
  ::unlink(path.c_str());
  ASSERT_TRUE(second.start().has_value());
  server.stop();
  EXPECT_EQ(asJson(offMain([&] { return BridgeClient(path).request(scanRequest("b")); })),
            scanReply("b"));
  second.stop();
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(BridgeServerStart, RefusesAFolderOthersCouldReach) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "real");
  std::filesystem::create_directory_symlink("real", dir.path() / "link");
  std::filesystem::create_directories(dir.path() / "open");
  ::chmod((dir.path() / "open").c_str(), 0777);
  struct Case {
    std::string folder, message;
  } cases[] = {
      {"link", "link is a symbolic link; it must be a real folder of yours"},
      {"open", "open can be changed by other users (permissions 0777)"},
  };
  auto host = std::make_shared<RecordingHost>();
  for (const Case& c : cases) {
    const std::string path = dir.str() + "/" + c.folder + "/velto.sock";
    BridgeServer server(std::make_shared<MCPServer>(host, Rules(test::testHome())), path);
    auto started = server.start();
    ASSERT_FALSE(started.has_value()) << c.folder;
    EXPECT_EQ(started.error().kind, BridgeServer::Error::Kind::unsafeFolder) << c.folder;
    EXPECT_TRUE(started.error().message().starts_with(dir.str() + "/" + c.message))
        << started.error().message();
    EXPECT_FALSE(server.isListening());
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path))) << c.folder;
  }
}

}  // namespace
}  // namespace velto
