#include "bridge/bridge_server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "bridge/bridge.h"
#include "platform/files.h"
#include "platform/private_folder.h"
#include "platform/queues.h"

namespace velto {

namespace {

// errno as a POSIX error; values the system does not know as error codes
// become EIO.
std::error_code posixError(int value) {
#if defined(__GLIBC__)
  const bool known = value > 0 && strerrordesc_np(value) != nullptr;
#elif defined(ELAST)
  const bool known = value > 0 && value <= ELAST;
#else
  const bool known = value > 0;
#endif
  return std::error_code(known ? value : EIO, std::generic_category());
}

int newSocket() {
#ifdef SOCK_CLOEXEC
  return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#endif
}

int acceptConnection(int listener) {
#ifdef __linux__
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
#else
  int fd = ::accept(listener, nullptr, nullptr);
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#endif
}

// Whether a server accepts connections on `path` now.
bool answers(const std::string& path) {
  const std::optional<sockaddr_un> address = Bridge::address(path);
  if (!address) return false;
  platform::FileDescriptor probe(newSocket());
  return probe.valid() && ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&*address),
                                    sizeof(sockaddr_un)) == 0;
}

// What every connection shares: how many are served, and the bytes their
// unfinished lines hold together.
std::atomic<int> liveConnections{0};
std::atomic<std::size_t> pendingInAll{0};

// A connection's claim on pendingInAll, given back whatever way it ends.
class PendingShare {
 public:
  ~PendingShare() { pendingInAll.fetch_sub(held_); }
  // Holds `bytes` from now on; false (holding what it held) when all
  // connections together would pass the budget.
  bool hold(std::size_t bytes) {
    if (bytes > held_) {
      const std::size_t more = bytes - held_;
      if (pendingInAll.fetch_add(more) + more > BridgeServer::maxPendingInAll) {
        pendingInAll.fetch_sub(more);
        return false;
      }
    } else {
      pendingInAll.fetch_sub(held_ - bytes);
    }
    held_ = bytes;
    return true;
  }

 private:
  std::size_t held_ = 0;
};

// One connection, on its own thread: cut the bytes into lines, have each
// non-empty line answered on the main thread, write the reply back.
void serveConnection(platform::FileDescriptor connection, std::shared_ptr<MCPServer> server,
                     BridgeServer::Prepare prepare) {
  struct Leave {
    ~Leave() { liveConnections.fetch_sub(1); }
  } leave;
  const int fd = connection.get();
  auto buffer = std::make_unique<char[]>(BridgeServer::readSize);
  std::string pending;
  PendingShare share;
  std::size_t searched = 0;    // bytes at the start of `pending` known to hold no LF
  MCPServer::Session session;  // what this connection's client negotiated
  for (;;) {
    const ssize_t got = ::read(fd, buffer.get(), BridgeServer::readSize);
    if (got <= 0) return;  // the peer closed, or the read failed: drop what is pending
    if (!share.hold(pending.size() + static_cast<std::size_t>(got))) return;
    pending.append(buffer.get(), static_cast<std::size_t>(got));

    std::size_t start = 0;
    for (std::size_t lf; (lf = pending.find('\n', searched)) != std::string::npos;) {
      const std::string_view line(pending.data() + start, lf - start);
      start = searched = lf + 1;
      if (line.empty()) continue;
      if (prepare) prepare(line);
      std::optional<std::string> reply;
      platform::MainQueue::sync([&] { reply = server->handle(line, session); });
      if (!reply) continue;  // a notification
      reply->push_back('\n');
      // A failed write is not acted on: the next read tells whether the peer is gone.
      (void)Bridge::write(*reply, fd);
    }
    pending.erase(0, start);
    searched = pending.size();
    if (pending.size() > BridgeServer::maxPending) return;
    // A long line once read leaves no large buffer behind.
    if (pending.empty() && pending.capacity() > 4 * BridgeServer::readSize)
      std::string().swap(pending);
    share.hold(pending.size());
  }
}

// Whether accept failed for a reason that passes (descriptors, memory, a
// peer that left), so the loop goes on; any other failure (the socket shut
// down by stop()) ends it.
bool passingAcceptFailure(int error) {
  switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EAGAIN:
      return true;
    default:
      return false;
  }
}

// The accept loop, on its own thread. It ends when accept fails for good,
// which is how stop() ends it; a passing failure (no descriptor left, no
// memory) waits a moment and accepts again, so the app never stops serving.
// It owns `listener` (a descriptor of its own for the listening socket), so
// the number cannot be reused under it.
void acceptLoop(platform::FileDescriptor listener, std::shared_ptr<MCPServer> server,
                BridgeServer::Prepare prepare) {
  for (;;) {
    platform::FileDescriptor connection(acceptConnection(listener.get()));
    if (!connection.valid()) {
      const int error = errno;
      if (!passingAcceptFailure(error)) return;
      if (error != EINTR && error != ECONNABORTED)
        std::this_thread::sleep_for(std::chrono::milliseconds(BridgeServer::acceptBackoffMs));
      continue;
    }
    // Past the cap the connection closes unanswered: its velto-mcp answers
    // by itself, and the connections already served go on.
    if (liveConnections.fetch_add(1) >= BridgeServer::maxConnections) {
      liveConnections.fetch_sub(1);
      continue;
    }
    Bridge::suppressBrokenPipe(connection.get());
    try {
      std::thread(serveConnection, std::move(connection), server, prepare).detach();
    } catch (const std::system_error&) {
      // No thread for it: the connection closes unanswered and the peer
      // falls back to its own server.
      liveConnections.fetch_sub(1);
    }
  }
}

}  // namespace

std::string BridgeServer::Error::message() const {
  switch (kind) {
    case Kind::invalidFileName:
      return "invalid file name";
    case Kind::alreadyRunning:
      return "Velto is already running";
    case Kind::unsafeFolder:
      return detail;
    case Kind::folder:
    case Kind::posix:
      break;
  }
  return code.message();
}

BridgeServer::BridgeServer(std::shared_ptr<MCPServer> server, std::string path)
    : server(std::move(server)), path(std::move(path)) {}

std::expected<void, BridgeServer::Error> BridgeServer::start() {
  // 1. The folder that holds the socket: only its owner may reach it.
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!folder.empty()) {
    auto made = platform::ensurePrivateFolder(folder.string());
    if (!made) {
      using Problem = platform::FolderProblem::Kind;
      const Problem why = made.error().kind;
      if (why == Problem::cannotCreate)
        return std::unexpected(Error{Error::Kind::folder, made.error().code, {}});
      if (why == Problem::notAFolder)
        return std::unexpected(
            Error{Error::Kind::folder, std::make_error_code(std::errc::not_a_directory), {}});
      return std::unexpected(Error{Error::Kind::unsafeFolder, {}, made.error().message()});
    }
  }
  // 2. A socket file left by an earlier run, unless an app still answers
  // on it: one app per user.
  if (answers(path)) return std::unexpected(Error{Error::Kind::alreadyRunning, {}, {}});
  ::unlink(path.c_str());
  // 3. The address.
  const std::optional<sockaddr_un> address = Bridge::address(path);
  if (!address) return std::unexpected(Error{Error::Kind::invalidFileName, {}, {}});
  // 4. The socket.
  listener.reset(newSocket());
  if (!listener.valid()) return std::unexpected(Error{Error::Kind::posix, posixError(errno), {}});
  const auto fail = [this](int saved) {
    listener.reset();
    return std::unexpected(Error{Error::Kind::posix, posixError(saved), {}});
  };
  // 5. Bind and listen. The socket file is born 0600: the umask is the only
  // mode bind knows (chmod afterwards would leave a moment in which others
  // could connect). The umask belongs to the process, so this narrows it for
  // an instant for any thread creating files meanwhile; it only ever narrows.
  const mode_t umask = ::umask(0177);
  const int bound =
      ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un));
  const int bindError = errno;
  ::umask(umask);
  if (bound != 0) {
    // Another app bound the path between our look and our bind.
    if (bindError == EADDRINUSE && answers(path)) {
      listener.reset();
      return std::unexpected(Error{Error::Kind::alreadyRunning, {}, {}});
    }
    return fail(bindError);
  }
  if (::listen(listener.get(), backlog) != 0) return fail(errno);
  // 6. Only the owner may connect (already so; kept for platforms where bind
  // ignores the umask).
  ::chmod(path.c_str(), 0600);
  struct stat boundFile {};
  if (::lstat(path.c_str(), &boundFile) == 0) {
    boundDevice_ = boundFile.st_dev;
    boundInode_ = boundFile.st_ino;
  }
  // 7. The accept thread gets a descriptor of its own: stop() closes
  // `listener`, and the thread closes its copy when accept has failed.
  platform::FileDescriptor forThread(::fcntl(listener.get(), F_DUPFD_CLOEXEC, 0));
  if (!forThread.valid()) return fail(errno);
  try {
    std::thread(acceptLoop, std::move(forThread), server, prepare).detach();
  } catch (const std::system_error& error) {
    return fail(error.code().value());
  }
  return {};
}

void BridgeServer::stop() {
  if (listener.valid()) {
    // Closing alone does not wake a thread blocked in accept on Linux (and the
    // accept thread holds a descriptor of its own); shutting the socket down
    // makes that accept fail and refuses new connections.
    ::shutdown(listener.get(), SHUT_RDWR);
    listener.reset();
  }
  // Only our own socket file: a second app may have taken the path over.
  struct stat info {};
  if (boundInode_ != 0 && ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) &&
      info.st_dev == boundDevice_ && info.st_ino == boundInode_)
    ::unlink(path.c_str());
  boundDevice_ = 0;
  boundInode_ = 0;
}

}  // namespace velto
