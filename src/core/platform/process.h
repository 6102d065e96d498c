// Child processes started with posix_spawn, each in a process group of its
// own so that nothing it starts outlives it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace velto::platform {

// A child process started with posix_spawn: standard input from /dev/null,
// standard output and standard error to pipes of their own, every other
// descriptor of this process closed in the child, signals at their defaults,
// and a process group of its own, so that what it starts is stopped with it.
//
// terminate() may be called from any thread, also while another thread waits;
// it never signals a process (or group) that has already been reaped. The
// pipes are read by one thread each. Destroying a child that was not waited
// for kills its group (SIGKILL) and reaps it, so none outlives its owner.
// Only the scanner uses it; tests and benchmarks that drive our own
// executables through their standard input have helpers of their own
// (tests/child.h, bench/peers/child.h).
//
// Nothing the child does can hold its reader or waiter forever: once the
// child has exited, whatever is left of its group is killed, and a pipe that
// an escaped descendant still holds reads as ended after `lingerSeconds`
// without data. Once terminate() has asked, the group is killed if the child
// has not exited `killAfterSeconds` later.
class ChildProcess {
 public:
  static constexpr double lingerSeconds = 1.0;
  static constexpr double killAfterSeconds = 2.0;

  // Starts `executable` with `arguments` (argv[0] is the executable's path).
  // On failure: the system's description of why it could not start.
  static std::expected<std::unique_ptr<ChildProcess>, std::string> launch(
      const std::string& executable, const std::vector<std::string>& arguments);

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Also the id of its process group.
  pid_t pid() const { return pid_; }

  // Reads up to `size` bytes, blocking until some arrive: the count, 0 at
  // end of file, -1 on error (interrupted reads are retried).
  std::ptrdiff_t readOutput(char* buffer, std::size_t size);
  std::ptrdiff_t readError(char* buffer, std::size_t size);

  // The polite stop: SIGTERM to the child's group, SIGKILL later if the child
  // has not exited (see above). No effect once the child has been reaped.
  void terminate();

  // Waits for the child to exit, kills what is left of its group, and reaps
  // it: its exit status, or 128 plus the signal number when a signal ended it
  // (as a shell reports it). Later calls return the same value at once.
  int wait();

 private:
  ChildProcess(pid_t pid, FileDescriptor output, FileDescriptor error);

  std::ptrdiff_t read(int fd, char* buffer, std::size_t size);
  // True once the child has exited (reaped or not). Kills the rest of the
  // group the first time it sees that, and the whole group when a
  // terminate() has gone unheeded for killAfterSeconds.
  bool exitedAndSwept();

  const pid_t pid_;
  FileDescriptor output_;
  FileDescriptor error_;
  std::mutex mutex_;  // guards everything below against terminate()
  bool reaped_ = false;
  bool swept_ = false;  // the group was killed after the child exited
  int status_ = 0;
  std::optional<std::chrono::steady_clock::time_point> terminatedAt_;
};

// Opens `folder` in the person's file manager: xdg-open (on macOS, open)
// with the folder as its one argument, never through a shell, in a session
// of its own with nothing of ours inherited, so the file manager it starts
// lives on after us. The opener is reaped by a thread of its own. Fails only
// when the opener cannot be started (not installed).
std::expected<void, std::string> showInFileManager(const std::string& folder);

}  // namespace velto::platform
