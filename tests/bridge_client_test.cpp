#include "bridge/bridge_client.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/bridge.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/private_folder.h"
#include "socket_server.h"
#include "test_support.h"

namespace velto {
namespace {

using test::readLine;
using test::SocketServer;
using test::writeAll;

void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

// Open descriptors of this process; a client that leaks one shows here.
int openDescriptors() {
#ifdef __linux__
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  return count;
#else
  return 0;
#endif
}

// Received lines, shared between the server's threads and the test.
struct Log {
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

class BridgeClientTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::string path = dir.str() + "/velto.sock";
};

TEST_F(BridgeClientTest, NothingListeningMeansNoReplyAndNoDescriptorLeft) {
  const int before = openDescriptors();
  {
    BridgeClient client(path);  // no socket file at all
    EXPECT_EQ(client.request("{\"id\":1}"), std::nullopt);
    client.send("{}");
    EXPECT_FALSE(client.connect());
    EXPECT_FALSE(client.isConnected());
  }
  {
    // A socket file that nobody listens on any more: the connection is refused.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    auto addr = Bridge::address(path);
    ASSERT_TRUE(addr);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr), 0);
    ::close(fd);
    BridgeClient client(path);
    EXPECT_EQ(client.request("{\"id\":1}"), std::nullopt);
    client.send("{}");
    EXPECT_FALSE(client.isConnected());
  }
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(BridgeClientTest, RepliesInPiecesAreJoinedAndFramesAreExact) {
  Log log;
  std::atomic<bool> answered = false;
  SocketServer server(path, [&](int fd) {
    while (auto line = readLine(fd)) {
      log.add(*line);
      if (*line == "note") continue;  // a notification: no reply
      pause();                        // the client must wait, however long the app takes
      writeAll(fd, "{\"a\":");
      pause();
      writeAll(fd, "\"x/y\"");
      pause();
      answered = true;
      writeAll(fd, "}\n");
    }
  });
  BridgeClient client(path);
  EXPECT_FALSE(client.isConnected());  // lazy: nothing before the first call
  client.send("note");
  EXPECT_TRUE(client.isConnected());
  EXPECT_EQ(client.request("{\"id\":1}"), "{\"a\":\"x/y\"}");
  EXPECT_TRUE(answered);
  EXPECT_EQ(client.request("second"), "{\"a\":\"x/y\"}");
  EXPECT_EQ(server.accepted(), 1);  // one connection for everything
  EXPECT_EQ(log.all(), (std::vector<std::string>{"note", "{\"id\":1}", "second"}));
}

TEST_F(BridgeClientTest, TwoLinesInOneReadGiveTheFirstAndDropTheSecond) {
  SocketServer server(path, [&](int fd) {
    int n = 0;
    while (auto line = readLine(fd)) {
      if (++n == 1)
        writeAll(fd, "first\nsecond\n");
      else if (n == 2)
        writeAll(fd, "\n");  // an empty line is a reply too
      else
        writeAll(fd, "third\n");
    }
  });
  BridgeClient client(path);
  EXPECT_EQ(client.request("a"), "first");
  EXPECT_EQ(client.request("b"), "");  // not "second": nothing is kept between calls
  EXPECT_EQ(client.request("c"), "third");
}

TEST_F(BridgeClientTest, LargeReplyCrossesManyReads) {
  std::string big(3 * 65536 + 17, 'x');
  for (std::size_t i = 0; i < big.size(); i += 997) big[i] = 'y';
  SocketServer server(path, [&](int fd) {
    while (readLine(fd)) writeAll(fd, big + "\ntail");
  });
  BridgeClient client(path);
  EXPECT_EQ(client.request("big"), big);
}

// A reply without its LF that grows past the line bound is no reply (the
// front end answers that request itself), however long the peer goes on.
TEST_F(BridgeClientTest, AnEndlessReplyIsNoReply) {
  std::atomic<bool> stop{false};
  SocketServer server(path, [&](int fd) {
    if (!readLine(fd)) return;
    const std::string chunk(1 << 20, 'z');
    while (!stop && writeAll(fd, chunk)) {
    }
  });
  BridgeClient client(path);
  EXPECT_EQ(client.request("{\"id\":1}"), std::nullopt);
  EXPECT_FALSE(client.isConnected());
  stop = true;
}

TEST_F(BridgeClientTest, PeerClosingMidReplyIsNoReply) {
  SocketServer server(path, [&](int fd) {
    if (readLine(fd)) writeAll(fd, "{\"partial\":");
    // returning closes the connection
  });
  BridgeClient client(path);
  EXPECT_EQ(client.request("{\"id\":1}"), std::nullopt);
  EXPECT_FALSE(client.isConnected());
}

TEST_F(BridgeClientTest, AfterAnAppRestartTheOldConnectionFailsOnceThenReconnects) {
  const int before = openDescriptors();
  {
    BridgeClient client(path);
    {
      SocketServer first(path, [&](int fd) {
        if (readLine(fd)) writeAll(fd, "from first\n");
      });
      EXPECT_EQ(client.request("1"), "from first");
      EXPECT_TRUE(client.isConnected());
    }  // the app quits
    SocketServer second(path, [&](int fd) {
      while (readLine(fd)) writeAll(fd, "from second\n");
    });
    EXPECT_EQ(client.request("2"), std::nullopt);  // no retry on the stale connection
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(client.request("3"), "from second");
    client.send("4");
    EXPECT_EQ(client.request("5"), "from second");
    EXPECT_EQ(second.accepted(), 1);
  }
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(BridgeClientTest, SendOnADeadConnectionDropsIt) {
  auto server = std::make_unique<SocketServer>(path, [&](int fd) { readLine(fd); });
  BridgeClient client(path);
  client.send("x");
  EXPECT_TRUE(client.isConnected());
  server.reset();  // closes its end
  pause();
  client.send("y");  // the write fails: EPIPE, never SIGPIPE
  EXPECT_FALSE(client.isConnected());
}

// ---- Bridge: the socket's place, its address and its frames.

TEST(BridgeAddress, PathMustFitTheAddressWithItsZero) {
  constexpr std::size_t limit = sizeof(sockaddr_un{}.sun_path) - 1;  // 107 on Linux
  for (std::size_t size : {std::size_t{1}, limit - 1, limit}) {
    std::string path = "/" + std::string(size - 1, 'a');
    auto addr = Bridge::address(path);
    ASSERT_TRUE(addr) << size;
    EXPECT_EQ(addr->sun_family, AF_UNIX);
    EXPECT_EQ(std::memcmp(addr->sun_path, path.data(), size), 0);
    for (std::size_t i = size; i < sizeof addr->sun_path; ++i) EXPECT_EQ(addr->sun_path[i], 0) << i;
  }
  EXPECT_FALSE(Bridge::address("/" + std::string(limit, 'a')));
  // Measured in UTF-8 bytes: about half as many characters as bytes.
  std::string wide = "/";
  while (wide.size() + 2 <= limit + 1) wide += "\xC3\xA9";  // é
  while (wide.size() < limit + 1) wide += "a";
  ASSERT_EQ(wide.size(), limit + 1);
  EXPECT_FALSE(Bridge::address(wide));
  wide.pop_back();
  EXPECT_TRUE(Bridge::address(wide));
}

TEST(BridgeAddress, ClientConnectsAtTheLongestPathAndNeverBeyondIt) {
  constexpr std::size_t limit = sizeof(sockaddr_un{}.sun_path) - 1;
  test::TempDir dir;
  std::string base = dir.str() + "/";
  ASSERT_LT(base.size() + 10, limit);
  std::string fits = base + std::string(limit - base.size(), 's');
  ASSERT_EQ(fits.size(), limit);
  SocketServer server(fits, [&](int fd) {
    while (readLine(fd)) writeAll(fd, "ok\n");
  });
  BridgeClient client(fits);
  EXPECT_EQ(client.request("x"), "ok");

  const int before = openDescriptors();
  BridgeClient tooLong(fits + "s");
  EXPECT_EQ(tooLong.request("x"), std::nullopt);
  tooLong.send("x");
  EXPECT_FALSE(tooLong.isConnected());
  EXPECT_EQ(openDescriptors(), before);
}

TEST(BridgeWrite, WritesEverythingOrReportsFailureWithoutASignal) {
  EXPECT_TRUE(Bridge::write("", -1));  // no system call at all

  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_TRUE(Bridge::write("abc\n", pair[0]));
  char buf[8] = {};
  EXPECT_EQ(::read(pair[1], buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "abc\n");
  ::close(pair[1]);
  // With the default disposition a raised SIGPIPE would end the test run.
  auto previous = std::signal(SIGPIPE, SIG_DFL);
  EXPECT_FALSE(Bridge::write("lost\n", pair[0]));
  std::signal(SIGPIPE, previous);
  ::close(pair[0]);

  // Not a socket: falls back to plain write.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  EXPECT_TRUE(Bridge::write("xyz", pipeFds[1]));
  EXPECT_EQ(::read(pipeFds[0], buf, sizeof buf), 3);
  ::close(pipeFds[0]);
  EXPECT_FALSE(Bridge::write("lost", pipeFds[1]));  // SIGPIPE is ignored in tests
  ::close(pipeFds[1]);
  EXPECT_FALSE(Bridge::write("x", -1));
}

TEST(BridgeSocketPath, LivesInTheSupportFolder) {
  EXPECT_EQ(Bridge::supportFolder(), platform::supportFolder());
  EXPECT_EQ(Bridge::socketPath(), platform::supportFolder() + "/velto.sock");
#ifndef __APPLE__
  EXPECT_EQ(Bridge::socketPath(), test::testHome() + "/.local/share/Velto/velto.sock");
#endif
}

// Another user who manages to listen on the path is not our app: the client
// checks who listens (SO_PEERCRED) and treats the socket as no app at all.
// Needs root, to run the listener as another user.
TEST(BridgeClientPeer, AnotherUsersSocketIsNoApp) {
  if (::geteuid() != 0) GTEST_SKIP() << "listening as another user needs root";
  constexpr uid_t kNobody = 65534;
  test::TempDir dir;
  ASSERT_EQ(::chown(dir.str().c_str(), kNobody, kNobody), 0);
  const std::string path = dir.str() + "/velto.sock";
  auto address = Bridge::address(path);
  ASSERT_TRUE(address);

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe calls from here: the parent has threads.
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(1);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::listen(listener, 8) != 0)
      ::_exit(2);
    (void)!::write(ready[1], "x", 1);
    for (;;) {
      const int connection = ::accept(listener, nullptr, nullptr);
      if (connection < 0) ::_exit(3);
      static const char reply[] = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n";
      (void)!::write(connection, reply, sizeof reply - 1);
    }
  }
  ::close(ready[1]);
  char byte = 0;
  const bool listening = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);

  BridgeClient client(path);
  const bool connected = client.connect();
  const bool answered = client.request(R"({"jsonrpc":"2.0","id":1,"method":"ping"})").has_value();
  // A plain connection does reach that listener: only the check refuses it.
  platform::FileDescriptor raw(::socket(AF_UNIX, SOCK_STREAM, 0));
  const bool reachable =
      ::connect(raw.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0;
  const std::optional<uid_t> peer = platform::peerUser(raw.get());
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);

  ASSERT_TRUE(listening);
  EXPECT_TRUE(reachable);
  EXPECT_EQ(peer, kNobody);
  EXPECT_FALSE(connected);
  EXPECT_FALSE(answered);
  EXPECT_FALSE(client.isConnected());
}

}  // namespace
}  // namespace velto
