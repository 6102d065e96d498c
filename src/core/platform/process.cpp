#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace velto::platform {

namespace {

using Clock = std::chrono::steady_clock;

std::string systemMessage(int error) { return std::generic_category().message(error); }

// A close-on-exec descriptor numbered 3 or higher: a process started with
// a standard descriptor closed must not have a pipe end land on 0, 1 or 2,
// where the child's own redirections would overwrite it.
int aboveStandardDescriptors(int fd) {
  if (fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

bool makePipe(FileDescriptor& readEnd, FileDescriptor& writeEnd, int& error) {
  int fds[2];
#ifdef __APPLE__
  if (::pipe(fds) != 0) {
    error = errno;
    return false;
  }
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#else
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error = errno;
    return false;
  }
#endif
  readEnd.reset(aboveStandardDescriptors(fds[0]));
  writeEnd.reset(aboveStandardDescriptors(fds[1]));
  if (!readEnd.valid() || !writeEnd.valid()) {
    error = errno;
    return false;
  }
  return true;
}

int decodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::ptrdiff_t readRetrying(int fd, char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// The spawn attributes and file actions, released with the object.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // `flags` with every signal at its default and none blocked in the child:
  // the front end ignores SIGPIPE, and ignored signals survive exec.
  int withDefaultSignals(short flags) {
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    flags |= POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    int rc = posix_spawnattr_setflags(&attributes, flags);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attributes, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attributes, &all);
    return rc;
  }
};

}  // namespace

ChildProcess::ChildProcess(pid_t pid, FileDescriptor output, FileDescriptor error)
    : pid_(pid), output_(std::move(output)), error_(std::move(error)) {}

std::expected<std::unique_ptr<ChildProcess>, std::string> ChildProcess::launch(
    const std::string& executable, const std::vector<std::string>& arguments) {
  int error = 0;
  FileDescriptor outRead, outWrite, errRead, errWrite;
  if (!makePipe(outRead, outWrite, error) || !makePipe(errRead, errWrite, error))
    return std::unexpected(systemMessage(error));

  SpawnSetup setup;
  int rc = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, outWrite.get(), 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, errWrite.get(), 2);
#ifndef __APPLE__
  // Descriptors other parts of the process opened without close-on-exec
  // (or opened by a library) must not reach the child either.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
#endif
  // A group of its own (numbered by its pid): terminate() and the sweep
  // after its exit reach whatever it starts, and a Ctrl-C meant for us
  // reaches it only through us.
  short flags = POSIX_SPAWN_SETPGROUP;
#ifdef __APPLE__
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  if (rc == 0) rc = setup.withDefaultSignals(flags);
  if (rc == 0) rc = posix_spawnattr_setpgroup(&setup.attributes, 0);
  if (rc != 0) return std::unexpected(systemMessage(rc));

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  rc = posix_spawn(&pid, executable.c_str(), &setup.actions, &setup.attributes, argv.data(),
                   environ);
  if (rc != 0) return std::unexpected(executable + ": " + systemMessage(rc));
  // Only the child keeps the write ends, so its exit is our end of file.
  outWrite.reset();
  errWrite.reset();
  return std::unique_ptr<ChildProcess>(
      new ChildProcess(pid, std::move(outRead), std::move(errRead)));
}

ChildProcess::~ChildProcess() {
  std::lock_guard lock(mutex_);
  if (reaped_) return;
  // Until it is reaped, the child's pid (and so its group's id) cannot be
  // reused, so the group is still ours to signal.
  ::kill(-pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) == -1 && errno == EINTR) {
  }
}

std::ptrdiff_t ChildProcess::readOutput(char* buffer, std::size_t size) {
  return read(output_.get(), buffer, size);
}

std::ptrdiff_t ChildProcess::readError(char* buffer, std::size_t size) {
  return read(error_.get(), buffer, size);
}

std::ptrdiff_t ChildProcess::read(int fd, char* buffer, std::size_t size) {
  constexpr int tickMs = 100;
  std::optional<Clock::time_point> quietSince;  // since the child was found gone
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    const int n = ::poll(&ready, 1, tickMs);
    if (n < 0 && errno != EINTR) return -1;
    if (n > 0) return readRetrying(fd, buffer, size);  // data, or the end
    if (n < 0 || !exitedAndSwept()) continue;
    // The child is gone, and with it its group; only a descendant that left
    // the group can still hold the pipe. What it has not written by now is
    // not the child's.
    if (!quietSince) quietSince = Clock::now();
    if (Clock::now() - *quietSince >= std::chrono::duration<double>(lingerSeconds)) return 0;
  }
}

bool ChildProcess::exitedAndSwept() {
  std::lock_guard lock(mutex_);
  if (reaped_) return true;
  siginfo_t info{};
  const int rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  if (rc == -1 && errno == ECHILD) {
    // Reaped behind our back (SIGCHLD ignored): its id is no longer ours.
    swept_ = true;
    return true;
  }
  if (rc == 0 && info.si_pid == pid_) {
    if (!swept_) ::kill(-pid_, SIGKILL);  // the zombie keeps the group's id ours
    swept_ = true;
    return true;
  }
  if (terminatedAt_ &&
      Clock::now() - *terminatedAt_ >= std::chrono::duration<double>(killAfterSeconds)) {
    ::kill(-pid_, SIGKILL);
    terminatedAt_.reset();  // once
  }
  return false;
}

void ChildProcess::terminate() {
  std::lock_guard lock(mutex_);
  // Once reaped, the process id may already belong to someone else.
  if (reaped_) return;
  ::kill(-pid_, SIGTERM);
  if (!terminatedAt_) terminatedAt_ = Clock::now();
}

int ChildProcess::wait() {
  {
    std::lock_guard lock(mutex_);
    if (reaped_) return status_;
  }
  // Watch without reaping, so terminate() can still signal safely meanwhile
  // and an unheeded one turns into a kill; the reaping happens under the lock.
  while (!exitedAndSwept()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::lock_guard lock(mutex_);
  if (!reaped_) {
    if (!swept_) ::kill(-pid_, SIGKILL);
    int status = 0;
    pid_t rc;
    while ((rc = ::waitpid(pid_, &status, 0)) == -1 && errno == EINTR) {
    }
    status_ = rc == pid_ ? decodeStatus(status) : -1;
    reaped_ = true;
  }
  return status_;
}

std::expected<void, std::string> showInFileManager(const std::string& folder) {
#ifdef __APPLE__
  const char* opener = "/usr/bin/open";
#else
  const char* opener = "xdg-open";
#endif
  SpawnSetup setup;
  int rc = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
#ifndef __APPLE__
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  if (rc == 0) rc = setup.withDefaultSignals(POSIX_SPAWN_SETSID);
#else
  if (rc == 0) rc = setup.withDefaultSignals(POSIX_SPAWN_CLOEXEC_DEFAULT | POSIX_SPAWN_SETPGROUP);
#endif
  if (rc != 0) return std::unexpected(systemMessage(rc));
  std::string name = opener, path = folder;
  char* argv[] = {name.data(), path.data(), nullptr};
  pid_t pid = 0;
  rc = posix_spawnp(&pid, opener, &setup.actions, &setup.attributes, argv, environ);
  if (rc != 0) return std::unexpected(std::string(opener) + ": " + systemMessage(rc));
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace velto::platform
