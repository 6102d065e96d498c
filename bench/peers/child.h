// Child processes for the benchmarks that measure whole programs (peers,
// memory): start a server with pipes on its standard input and output, feed
// it lines, read its reply lines, read its memory from /proc, and always stop
// it. A temporary home folder that removes itself keeps every run away from
// the real user's folders and from a Velto app that may really be running.
//
// Linux only (/proc). Header-only, shared by peers_bench.cpp and
// memory_bench.cpp. A Child belongs to one thread, except that writeAll may
// run on a writer thread while another thread reads lines.
//
// Kept apart from the tests' test::Child, which drains output while it writes
// from one thread: a flood of requests needs its own writer thread, and the
// benchmarks read memory from /proc, which the tests never do.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "../proc_status.h"

extern char** environ;

namespace velto::bench {

// The velto-app to measure: --app PATH, else the one built beside velto-bench,
// else empty.
inline std::string appPath(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "--app") return args[i + 1];
#ifdef VELTO_APP_PATH
  return VELTO_APP_PATH;
#else
  return "";
#endif
}

// A fresh folder under /tmp, removed with everything in it on destruction.
class TempHome {
 public:
  TempHome() {
    char pattern[] = "/tmp/velto-bench-home-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path = pattern;
  }
  ~TempHome() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  std::string path;  // empty when the folder could not be made
  // Where velto-app looks for its scan and socket under this home.
  std::string supportFolder() const { return path + "/.local/share/Velto"; }
};

// The environment of this process with HOME replaced and XDG_DATA_HOME
// removed, so the child's support folder lies under `home`.
inline std::vector<std::string> environmentWithHome(const std::string& home) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with("HOME=") || entry.starts_with("XDG_DATA_HOME=")) continue;
    env.emplace_back(entry);
  }
  env.push_back("HOME=" + home);
  return env;
}

// CPU time a process's threads have used so far, in seconds, from
// /proc/<pid>/task/*/schedstat (nanoseconds, where /proc/<pid>/stat counts
// in clock ticks of 10 ms); 0 when unknown. Threads that have ended are not
// counted.
inline double procCpuSeconds(int pid) {
  std::error_code ec;
  double ns = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream in(task.path() / "schedstat");
    double onCpu = 0;
    if (in >> onCpu) ns += onCpu;
  }
  return ns / 1e9;
}

// True once something accepts connections on the Unix socket at `path`.
inline bool socketAccepts(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

class Child {
 public:
  // Standard input and output become pipes to us unless `outputFile` is
  // given, in which case the output (and the error output) goes there and
  // standard input is the null device. Without an output file the error
  // output goes to the null device. `argv[0]` is looked up in PATH.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        const std::string& outputFile = "") {
    int toChild[2] = {-1, -1};
    int fromChild[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outputFile.empty()) {
      if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
        closeAll(toChild, fromChild);
        posix_spawn_file_actions_destroy(&actions);
        return;
      }
      posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
      posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
      posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t child = -1;
    const int rc = ::posix_spawnp(&child, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc == 0) {
      pid = child;
      in = std::exchange(toChild[1], -1);
      out = std::exchange(fromChild[0], -1);
      // Large pipes mean fewer wake-ups on both sides, for every server alike:
      // the harness should cost as little as it can next to the server. Our
      // end of the output is non-blocking so a read comes before any poll.
      ::fcntl(in, F_SETPIPE_SZ, kPipeBytes);
      ::fcntl(out, F_SETPIPE_SZ, kPipeBytes);
      ::fcntl(out, F_SETFL, ::fcntl(out, F_GETFL) | O_NONBLOCK);
    }
    closeAll(toChild, fromChild);
  }

  ~Child() { stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid > 0; }

  // Writes every byte; false when the child has stopped reading.
  bool writeAll(std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t n = ::write(in, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // The next line of output without its LF, or nothing at end of output or
  // after `timeoutSeconds` without a complete line.
  std::optional<std::string> readLine(double timeoutSeconds = 120) {
    std::optional<std::string_view> line = nextLine(timeoutSeconds);
    if (!line) return std::nullopt;
    return std::string(*line);
  }

  // Like readLine, but the view stays valid only until the next call.
  std::optional<std::string_view> nextLine(double timeoutSeconds = 120) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(timeoutSeconds));
    for (;;) {
      if (const void* lf = std::memchr(buffer.data() + start, '\n', buffer.size() - start)) {
        const std::size_t end =
            static_cast<std::size_t>(static_cast<const char*>(lf) - buffer.data());
        std::string_view line(buffer.data() + start, end - start);
        start = end + 1;
        return line;
      }
      if (start > 0) {
        buffer.erase(0, start);
        start = 0;
      }
      constexpr std::size_t kRead = 1 << 20;
      const std::size_t old = buffer.size();
      ssize_t n = 0;
      // Read straight into the buffer's end, without zero-filling it first.
      buffer.resize_and_overwrite(old + kRead, [&](char* data, std::size_t) {
        n = ::read(out, data + old, kRead);
        return old + (n > 0 ? static_cast<std::size_t>(n) : 0);
      });
      if (n > 0) continue;
      if (n == 0) return std::nullopt;  // end of output
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return std::nullopt;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      if (batching) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        continue;
      }
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) == 0) return std::nullopt;
    }
  }

  // Ends the child's input (a stdio server then exits by itself).
  void closeInput() {
    if (in >= 0) ::close(std::exchange(in, -1));
  }

  bool alive() const {
    if (pid <= 0) return false;
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
  }

  // Closes its input, gives it `graceSeconds` to exit, then SIGTERM, then
  // SIGKILL; reaps it in every case.
  void stop(double graceSeconds = 5) {
    closeInput();
    if (pid > 0) {
      if (!waitFor(graceSeconds)) {
        ::kill(pid, SIGTERM);
        if (!waitFor(5)) {
          ::kill(pid, SIGKILL);
          int status = 0;
          ::waitpid(pid, &status, 0);
        }
      }
      pid = -1;
    }
    if (out >= 0) ::close(std::exchange(out, -1));
  }

  // Asks it to quit with SIGTERM first (for a server that ignores its input).
  void terminate() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      stop(0);
    }
  }

  // When set, an empty pipe is read again after half a millisecond instead
  // of waiting in poll: replies are taken in batches, and the harness wakes
  // up at most 2,000 times a second, whatever the server's pace. For
  // throughput; a latency is measured without it.
  bool batching = false;

  pid_t pid = -1;
  int in = -1;   // its standard input, or -1
  int out = -1;  // its standard output, or -1

 private:
  static void closeAll(int a[2], int b[2]) {
    for (int fd : {a[0], a[1], b[0], b[1]})
      if (fd >= 0) ::close(fd);
  }

  // True when the child exited (and was reaped) within `seconds`.
  bool waitFor(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    for (;;) {
      int status = 0;
      const pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid || (r < 0 && errno == ECHILD)) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  static constexpr int kPipeBytes = 1 << 20;  // the usual pipe-max-size

  std::string buffer;     // output read but not yet returned as lines
  std::size_t start = 0;  // first byte of buffer not yet returned
};

}  // namespace velto::bench
