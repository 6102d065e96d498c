#include "platform.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

extern char** environ;

namespace velto::platform {

namespace {

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string homeFolder() {
  const char* env = std::getenv("HOME");
  if (env != nullptr && env[0] == '/') return withoutTrailingSlashes(env);
  struct passwd pwd {};
  struct passwd* result = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &pwd, buffer, sizeof buffer, &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr && result->pw_dir[0] == '/')
    return withoutTrailingSlashes(result->pw_dir);
  return "/";
}

std::string supportFolder() {
#ifdef __APPLE__
  return homeFolder() + "/Library/Application Support/Velto";
#else
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return withoutTrailingSlashes(xdg) + "/Velto";
  std::string home = homeFolder();
  return (home == "/" ? std::string() : home) + "/.local/share/Velto";
#endif
}

std::string trashFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return withoutTrailingSlashes(xdg) + "/Trash";
  std::string home = homeFolder();
  return (home == "/" ? std::string() : home) + "/.local/share/Trash";
}

std::vector<std::pair<std::string, std::string>> parseUserDirs(std::string_view text,
                                                               std::string_view home) {
  std::vector<std::pair<std::string, std::string>> dirs;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(from, end - from);
    from = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    constexpr std::string_view prefix = "XDG_";
    constexpr std::string_view suffix = "_DIR=\"";
    const std::size_t keyEnd = line.find(suffix);
    if (!line.starts_with(prefix) || keyEnd == std::string_view::npos || keyEnd <= prefix.size())
      continue;
    const std::string key(line.substr(prefix.size(), keyEnd - prefix.size()));
    // The quoted value, with the shell's backslash escapes undone.
    std::string value;
    bool closed = false;
    for (std::size_t i = keyEnd + suffix.size(); i < line.size(); ++i) {
      const char c = line[i];
      if (c == '"') {
        closed = true;
        break;
      }
      if (c == '\\' && i + 1 < line.size()) {
        value += line[++i];
        continue;
      }
      value += c;
    }
    if (!closed) continue;
    std::string path;
    if (value == "$HOME") {
      path = std::string(home);
    } else if (value.starts_with("$HOME/")) {
      path = std::string(home) + value.substr(5);
    } else if (value.starts_with("/")) {
      path = value;
    } else {
      continue;  // relative paths are not allowed by the format
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::erase_if(dirs, [&key](const auto& dir) { return dir.first == key; });
    dirs.emplace_back(key, std::move(path));
  }
  return dirs;
}

std::vector<std::pair<std::string, std::string>> userDirs() {
  const std::string home = homeFolder();
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const std::string config = xdg != nullptr && xdg[0] == '/'
                                 ? withoutTrailingSlashes(xdg)
                                 : (home == "/" ? std::string() : home) + "/.config";
  std::ifstream file(config + "/user-dirs.dirs", std::ios::binary);
  if (!file) return {};
  std::ostringstream text;
  text << file.rdbuf();
  return parseUserDirs(text.str(), home);
}

// ---------------------------------------------------------------------------
// Private folders and peers

std::string FolderProblem::message() const {
  switch (kind) {
    case Kind::cannotCreate:
      return path + " could not be created: " + code.message();
    case Kind::notAFolder:
      return path + " is not a folder";
    case Kind::symbolicLink:
      return path + " is a symbolic link; it must be a real folder of yours";
    case Kind::notOwned:
      return path + " belongs to another user (uid " + std::to_string(owner) + ")";
    case Kind::writableByOthers: {
      char octal[8];
      std::snprintf(octal, sizeof octal, "%04o", mode & 07777);
      return path + " can be changed by other users (permissions " + octal +
             "); make it private with: chmod 700 '" + path + "'";
    }
  }
  return path;
}

namespace {

// mkdir with exactly 0700: mkdir's mode is cut by the umask, so the new
// folder's mode is set again through a descriptor that cannot follow a link.
int makePrivateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0) return errno;
  FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid() || ::fchmod(folder.get(), 0700) != 0) return errno;
  return 0;
}

}  // namespace

std::expected<void, FolderProblem> ensurePrivateFolder(const std::string& path) {
  const std::string folder = withoutTrailingSlashes(path);
  auto problem = [&](FolderProblem::Kind kind) { return FolderProblem{kind, folder, {}, 0, 0}; };
  // Missing folders from the top down; each one made here is private.
  struct stat info {};
  for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string prefix = folder.substr(0, slash);
    if (::lstat(prefix.c_str(), &info) != 0) {
      const int error = errno == ENOENT ? makePrivateFolder(prefix) : errno;
      if (error != 0 && error != EEXIST) {
        FolderProblem p = problem(FolderProblem::Kind::cannotCreate);
        p.code = std::error_code(error, std::generic_category());
        return std::unexpected(p);
      }
    }
    if (slash == std::string::npos) break;
  }
  if (::lstat(folder.c_str(), &info) != 0) {
    FolderProblem p = problem(FolderProblem::Kind::cannotCreate);
    p.code = std::error_code(errno, std::generic_category());
    return std::unexpected(p);
  }
  if (S_ISLNK(info.st_mode)) return std::unexpected(problem(FolderProblem::Kind::symbolicLink));
  if (!S_ISDIR(info.st_mode)) return std::unexpected(problem(FolderProblem::Kind::notAFolder));
  if (info.st_uid != ::geteuid()) {
    FolderProblem p = problem(FolderProblem::Kind::notOwned);
    p.owner = info.st_uid;
    return std::unexpected(p);
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    FolderProblem p = problem(FolderProblem::Kind::writableByOthers);
    p.mode = info.st_mode;
    return std::unexpected(p);
  }
  return {};
}

std::optional<uid_t> peerUser(int socket) {
#if defined(SO_PEERCRED)
  struct ucred credentials {};
  socklen_t size = sizeof credentials;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
      size != sizeof credentials)
    return std::nullopt;
  return credentials.uid;
#else
  uid_t user = 0;
  gid_t group = 0;
  if (::getpeereid(socket, &user, &group) != 0) return std::nullopt;
  return user;
#endif
}

// ---------------------------------------------------------------------------
// SerialQueue

namespace {

void nameCurrentThread(const std::string& label) {
#ifdef __APPLE__
  pthread_setname_np(label.c_str());
#else
  // Linux keeps at most 15 bytes and refuses longer names outright.
  pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
#endif
}

// Runs `job` through `submit` and waits until it has run.
template <typename Submit>
void runAndWait(const std::function<void()>& job, Submit submit) {
  std::mutex mutex;
  std::condition_variable doneChanged;
  bool done = false;
  submit([&] {
    job();
    std::lock_guard lock(mutex);
    done = true;
    doneChanged.notify_one();
  });
  std::unique_lock lock(mutex);
  doneChanged.wait(lock, [&] { return done; });
}

}  // namespace

SerialQueue::SerialQueue(std::string label)
    : label_(std::move(label)), thread_([this] { serve(); }) {}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void SerialQueue::async(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void SerialQueue::sync(const std::function<void()>& job) {
  if (isCurrent()) {
    job();
    return;
  }
  runAndWait(job, [this](std::function<void()> wrapped) { async(std::move(wrapped)); });
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

void SerialQueue::serve() {
  nameCurrentThread(label_);
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // closing, and everything queued has run
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // release what the job holds before taking the lock again
    lock.lock();
  }
}

// ---------------------------------------------------------------------------
// MainQueue

using Clock = std::chrono::steady_clock;

struct MainQueue::Timer::State {
  std::function<void()> fire;
  Clock::duration interval;
  Clock::time_point next;
  bool cancelled = false;  // guarded by the main queue's mutex
};

namespace {

struct MainState {
  struct Job {
    std::function<void()> run;
    Clock::time_point queued;
  };
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> jobs;
  std::vector<std::shared_ptr<MainQueue::Timer::State>> timers;
  bool stopRequested = false;
  std::atomic<std::thread::id> mainThread{};
};

// Never destroyed: jobs may still be queued from other threads while static
// objects are torn down at exit.
MainState& mainState() {
  static MainState* state = new MainState;
  return *state;
}

enum class Drained { ran, stopped, timedOut };

Clock::time_point after(double seconds) {
  if (!(seconds > 0)) return Clock::now();
  if (seconds > 1e9) return Clock::time_point::max();
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Runs the job or timer firing that became due first, or waits until one is
// due, `until` has passed or (when `honourStop`) a stop was requested.
Drained drainOne(Clock::time_point until, bool honourStop) {
  MainState& st = mainState();
  st.mainThread.store(std::this_thread::get_id());
  std::function<void()> job;
  std::shared_ptr<MainQueue::Timer::State> timer;
  {
    std::unique_lock lock(st.mutex);
    for (;;) {
      if (honourStop && st.stopRequested) return Drained::stopped;
      Clock::time_point now = Clock::now();
      std::erase_if(st.timers, [](const auto& t) { return t->cancelled; });
      auto due = std::min_element(st.timers.begin(), st.timers.end(),
                                  [](const auto& a, const auto& b) { return a->next < b->next; });
      bool timerDue = due != st.timers.end() && (*due)->next <= now;
      if (!st.jobs.empty() && (!timerDue || st.jobs.front().queued <= (*due)->next)) {
        job = std::move(st.jobs.front().run);
        st.jobs.pop_front();
        break;
      }
      if (timerDue) {
        timer = *due;
        // Late firings are dropped rather than bunched up.
        timer->next += timer->interval;
        if (timer->next <= now) timer->next = now + timer->interval;
        break;
      }
      if (now >= until) return Drained::timedOut;
      Clock::time_point wakeAt = until;
      if (due != st.timers.end()) wakeAt = std::min(wakeAt, (*due)->next);
      if (wakeAt == Clock::time_point::max())
        st.wake.wait(lock);
      else
        st.wake.wait_until(lock, wakeAt);
    }
  }
  if (job) job();
  if (timer) timer->fire();
  return Drained::ran;
}

void wakeMain() { mainState().wake.notify_all(); }

}  // namespace

void MainQueue::async(std::function<void()> job) {
  MainState& st = mainState();
  {
    std::lock_guard lock(st.mutex);
    st.jobs.push_back({std::move(job), Clock::now()});
  }
  wakeMain();
}

void MainQueue::sync(const std::function<void()>& job) {
  if (isMainThread()) {
    job();
    return;
  }
  runAndWait(job, [](std::function<void()> wrapped) { async(std::move(wrapped)); });
}

MainQueue::TimerHandle MainQueue::repeating(double interval, std::function<void()> fire) {
  auto state = std::make_shared<Timer::State>();
  state->fire = std::move(fire);
  // A floor keeps a zero or negative interval from spinning the main thread.
  state->interval =
      std::max<Clock::duration>(std::chrono::milliseconds(1),
                                std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(interval > 0 ? interval : 0)));
  state->next = Clock::now();
  auto handle = std::make_shared<Timer>();
  handle->state_ = state;
  MainState& st = mainState();
  {
    std::lock_guard lock(st.mutex);
    st.timers.push_back(std::move(state));
  }
  wakeMain();
  return handle;
}

void MainQueue::Timer::cancel() {
  MainState& st = mainState();
  std::lock_guard lock(st.mutex);
  state_->cancelled = true;
  // The callback (and what it holds) is released on the main thread's next
  // pass, when the timer leaves the list.
}

bool MainQueue::Timer::isCancelled() const {
  MainState& st = mainState();
  std::lock_guard lock(st.mutex);
  return state_->cancelled;
}

void MainQueue::run() {
  while (drainOne(Clock::time_point::max(), true) != Drained::stopped) {
  }
  std::lock_guard lock(mainState().mutex);
  mainState().stopRequested = false;
}

void MainQueue::stop() {
  {
    std::lock_guard lock(mainState().mutex);
    mainState().stopRequested = true;
  }
  wakeMain();
}

void MainQueue::runFor(double seconds) {
  Clock::time_point until = after(seconds);
  while (drainOne(until, false) != Drained::timedOut) {
  }
}

bool MainQueue::drainUntil(const std::function<bool()>& predicate, double timeout) {
  mainState().mainThread.store(std::this_thread::get_id());
  Clock::time_point until = after(timeout);
  for (;;) {
    if (predicate()) return true;
    Clock::time_point now = Clock::now();
    if (now >= until) return false;
    // Short waits, so a predicate that watches another thread is seen soon.
    drainOne(std::min(until, now + std::chrono::milliseconds(10)), false);
  }
}

bool MainQueue::isMainThread() {
  return mainState().mainThread.load() == std::this_thread::get_id();
}

// ---------------------------------------------------------------------------
// FileDescriptor and ChildProcess

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int FileDescriptor::release() { return std::exchange(fd_, -1); }

void FileDescriptor::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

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
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP;
#ifdef __APPLE__
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  // The front end ignores SIGPIPE, and ignored signals survive exec: the
  // child gets every signal at its default and none blocked.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  if (rc == 0) rc = posix_spawnattr_setflags(&setup.attributes, flags);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attributes, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attributes, &all);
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

// ---------------------------------------------------------------------------
// Files and volumes

namespace {

std::int64_t saturatingProduct(std::uint64_t a, std::uint64_t b) {
  constexpr auto limit = static_cast<std::uint64_t>(INT64_MAX);
  if (a != 0 && b > limit / a) return INT64_MAX;
  return static_cast<std::int64_t>(a * b);
}

}  // namespace

namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

// A descriptor that only names a folder for the *at calls: O_PATH where the
// system has it (no read permission needed, as for the walk itself), else a
// read-only one.
#ifdef O_PATH
constexpr int kFolderAccess = O_PATH;
#else
constexpr int kFolderAccess = O_RDONLY;
#endif

}  // namespace

std::expected<FileDescriptor, std::error_code> openFolder(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), kFolderAccess | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(lastError());
  return fd;
}

std::expected<FileDescriptor, std::error_code> openFolderAt(int folder, const std::string& name) {
  FileDescriptor fd(
      ::openat(folder, name.c_str(), kFolderAccess | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(lastError());
  return fd;
}

std::expected<struct stat, std::error_code> statAt(int folder, const std::string& name) {
  struct stat info {};
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(lastError());
  return info;
}

std::expected<struct stat, std::error_code> statOf(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(lastError());
  return info;
}

std::error_code makeFolderAt(int folder, const std::string& name, mode_t mode) {
  if (::mkdirat(folder, name.c_str(), mode) != 0)
    return errno == EEXIST ? std::error_code() : lastError();
  // mkdirat's mode is cut by the umask: set it again through a descriptor
  // that cannot follow a link put there in between.
  FileDescriptor made(
      ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!made.valid() || ::fchmod(made.get(), mode) != 0) return lastError();
  return {};
}

std::expected<FileDescriptor, std::error_code> createFileAt(int folder, const std::string& name,
                                                            mode_t mode) {
  FileDescriptor fd(
      ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) return std::unexpected(lastError());
  if (::fchmod(fd.get(), mode) != 0) {
    const std::error_code error = lastError();
    ::unlinkat(folder, name.c_str(), 0);
    return std::unexpected(error);
  }
  return fd;
}

std::error_code writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code removeFileAt(int folder, const std::string& name) {
  if (::unlinkat(folder, name.c_str(), 0) != 0) return lastError();
  return {};
}

std::error_code renameAtExclusive(int fromFolder, const std::string& fromName, int toFolder,
                                  const std::string& toName) {
#if defined(__APPLE__)
  if (::renameatx_np(fromFolder, fromName.c_str(), toFolder, toName.c_str(), RENAME_EXCL) == 0)
    return {};
  if (errno != ENOTSUP && errno != EINVAL) return lastError();
#elif defined(__linux__) && defined(RENAME_NOREPLACE)
  if (::renameat2(fromFolder, fromName.c_str(), toFolder, toName.c_str(), RENAME_NOREPLACE) == 0)
    return {};
  // Older kernels and some file systems do not know the flag.
  if (errno != EINVAL && errno != ENOSYS) return lastError();
#endif
  // Without an exclusive rename: look first. Only the owner of the target
  // folder (the trash's owner) can put something there in between.
  struct stat info {};
  if (::fstatat(toFolder, toName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
    return std::make_error_code(std::errc::file_exists);
  if (::renameat(fromFolder, fromName.c_str(), toFolder, toName.c_str()) != 0) return lastError();
  return {};
}

std::expected<std::string, std::error_code> realPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::unexpected(lastError());
  return std::string(resolved);
}

VolumeCapacity readVolume(const std::string& path) {
  struct statvfs info {};
  if (path.empty() || ::statvfs(path.c_str(), &info) != 0) return {};
  VolumeCapacity capacity{saturatingProduct(info.f_blocks, info.f_frsize),
                          saturatingProduct(info.f_bavail, info.f_frsize),
                          saturatingProduct(info.f_bfree, info.f_frsize), false};
  struct stat self {};
  struct stat parent {};
  if (::stat(path.c_str(), &self) == 0 && S_ISDIR(self.st_mode) &&
      ::stat((path + "/..").c_str(), &parent) == 0)
    capacity.isMountPoint = self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
  return capacity;
}

bool isExecutableFile(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return false;
  return S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string executableFolder() {
  std::string path;
#ifdef __APPLE__
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string raw(size, '\0');
  if (_NSGetExecutablePath(raw.data(), &size) != 0) return {};
  char resolved[PATH_MAX];
  if (::realpath(raw.c_str(), resolved) == nullptr) return {};
  path = resolved;
#else
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return {};
  path.assign(buffer, static_cast<std::size_t>(n));
#endif
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace velto::platform
