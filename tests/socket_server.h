// A tiny Unix-socket server for tests that stands in for the app's end of the
// bridge: it listens on a path, runs a handler for each connection on a thread
// of its own, and on stop (or destruction) wakes and joins every thread it
// started and removes the socket file. Nothing it starts outlives it.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velto::test {

// The bytes up to the next LF (without it), or nothing at end of stream.
// Reads one byte at a time so nothing after the line is consumed.
inline std::optional<std::string> readLine(int fd) {
  std::string line;
  char c;
  for (;;) {
    ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line.push_back(c);
  }
}

inline bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());  // SIGPIPE is ignored in tests
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

class SocketServer {
 public:
  using Handler = std::function<void(int connection)>;

  SocketServer(std::string path, Handler handler)
      : path_(std::move(path)), handler_(std::move(handler)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path_.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long");
    std::memcpy(addr.sun_path, path_.data(), path_.size());
    ::unlink(path_.c_str());
    listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (listener_ >= 0) ::fcntl(listener_, F_SETFD, FD_CLOEXEC);  // never inherited by children
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 8) != 0) {
      if (listener_ >= 0) ::close(listener_);
      throw std::runtime_error("cannot listen on " + path_);
    }
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~SocketServer() { stop(); }
  SocketServer(const SocketServer&) = delete;
  SocketServer& operator=(const SocketServer&) = delete;

  // Stops accepting, ends every open connection, joins every thread.
  void stop() {
    if (!acceptor_.joinable()) return;
    ::shutdown(listener_, SHUT_RDWR);  // wakes the blocked accept
    acceptor_.join();
    ::close(listener_);
    ::unlink(path_.c_str());
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

  int accepted() {
    std::lock_guard lock(mutex_);
    return accepted_;
  }

 private:
  void acceptLoop() {
    for (;;) {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      std::lock_guard lock(mutex_);
      ++accepted_;
      open_.insert(fd);
      threads_.emplace_back([this, fd] {
        handler_(fd);
        std::lock_guard lock(mutex_);
        open_.erase(fd);
        ::close(fd);
      });
    }
  }

  std::string path_;
  Handler handler_;
  int listener_ = -1;
  std::thread acceptor_;
  std::mutex mutex_;
  std::set<int> open_;  // connections whose handler still runs
  std::vector<std::thread> threads_;
  int accepted_ = 0;
};

}  // namespace velto::test
