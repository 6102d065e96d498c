// What the system takes from the operating system: the user's folders, and
// (further down) queues, child processes and volume capacity. Each piece is a
// small layer of our own so the rest of the code stays portable between Linux
// and macOS.
//
// Folder functions are thread-safe and read the environment afresh each call.
// SerialQueue, MainQueue, ChildProcess and the file helpers say per class or
// function which threads may use them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace velto::platform {

// The current user's home folder: $HOME when set and absolute, else the
// password database's entry for the user. No trailing slash (except "/").
std::string homeFolder();

// The per-user application-support folder followed by "Velto":
// macOS "~/Library/Application Support/Velto"; elsewhere
// "$XDG_DATA_HOME/Velto" when that is set and absolute, else
// "~/.local/share/Velto". Nothing is created.
std::string supportFolder();

// Why a folder cannot hold the user's private files (the support folder,
// the plans, the socket's folder), with a sentence for the person.
struct FolderProblem {
  enum class Kind {
    cannotCreate,      // `code` says why
    notAFolder,        // something else is in the way
    symbolicLink,      // a link could lead anywhere, another user's folder too
    notOwned,          // `owner` is someone else
    writableByOthers,  // group or others may write: `mode` shows it
  };
  Kind kind;
  std::string path;
  std::error_code code;
  unsigned owner = 0;
  unsigned mode = 0;
  std::string message() const;
};

// Creates `path` and any missing parents as folders of mode 0700, whatever
// the umask, then checks `path` as an ssh or gpg agent checks its folder: a
// real folder (not a symbolic link), owned by the current user, writable by
// nobody else. Existing folders are never changed, only judged. Thread-safe.
std::expected<void, FolderProblem> ensurePrivateFolder(const std::string& path);

// The user at the other end of a connected Unix-domain socket (the one who
// created the listening socket, for a client), or nothing when the system
// cannot tell.
std::optional<uid_t> peerUser(int socket);

// The person's trash where freedesktop.org file managers keep it:
// "$XDG_DATA_HOME/Trash" when that is set and absolute, else
// "~/.local/share/Trash". Nothing is created.
std::string trashFolder();

// The XDG user directories: key ("DESKTOP", "VIDEOS", ...) and absolute
// path, from user-dirs.dirs in $XDG_CONFIG_HOME (when set and absolute) or
// ~/.config. Empty when the file is missing or unreadable.
std::vector<std::pair<std::string, std::string>> userDirs();

// The entries of a user-dirs.dirs text: lines XDG_{KEY}_DIR="{path}" where
// the path is "$HOME" or "$HOME/..." (the home folder put in) or absolute;
// comments and other lines are skipped. The shell's escapes \" \\ \$ \`
// inside the quotes are undone. Later lines of a key win.
std::vector<std::pair<std::string, std::string>> parseUserDirs(std::string_view text,
                                                               std::string_view home);

// A labelled work queue served by one thread of its own, first in, first out.
// The thread carries the label as its name (cut to 15 bytes on Linux) so it
// can be told apart in a debugger. Destruction runs every job already queued,
// then joins the thread; jobs must not destroy their own queue, nor throw.
//
// async and sync may be called from any thread.
class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return label_; }

  // Queues `job` and returns at once.
  void async(std::function<void()> job);

  // Queues `job` and waits until it has run. Called from the queue's own
  // thread it runs `job` inline rather than waiting for itself forever.
  void sync(const std::function<void()>& job);

  // True on the queue's own thread.
  bool isCurrent() const;

 private:
  void serve();

  const std::string label_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool closing_ = false;
  std::thread thread_;  // last: started once everything above exists
};

// The process-wide queue of the app's main thread: the host drains it with
// run(), tests with runFor or drainUntil. The thread that drains it becomes
// the main thread (and stays so until another thread drains). Jobs and timer
// firings run one at a time, in the order they became due.
//
// Every function may be called from any thread; drains must not overlap.
// Jobs and timer callbacks must not throw.
class MainQueue {
 public:
  class Timer;
  using TimerHandle = std::shared_ptr<Timer>;

  // Queues `job` and returns at once.
  static void async(std::function<void()> job);

  // Runs `job` on the main thread and returns when it has run: inline when
  // already there, else waiting (forever if nobody drains the queue).
  static void sync(const std::function<void()>& job);

  // A repeating timer: fires at once (as soon as the drain gets to it), then
  // every `interval` seconds, until cancelled. Firings that fall behind are
  // dropped rather than bunched.
  static TimerHandle repeating(double interval, std::function<void()> fire);

  // Drains until stop() is called, returning once the job in progress has
  // finished; jobs still queued stay queued. A stop() that came before run()
  // makes the next run() return at once. Not async-signal-safe.
  static void run();
  static void stop();

  // Drains for `seconds`, then returns.
  static void runFor(double seconds);

  // Drains until `predicate` (checked on the main thread before each wait)
  // holds or `timeout` seconds have passed; returns the predicate's last value.
  static bool drainUntil(const std::function<bool()>& predicate, double timeout);

  static bool isMainThread();
};

// A repeating timer of the main queue. Dropping the handle does not cancel it.
class MainQueue::Timer {
 public:
  // Thread-safe. Once it returns no new firing is picked up; a firing the
  // main thread has already picked up still runs (on the main thread itself,
  // none does). Jobs queued after cancel() therefore run after every firing.
  void cancel();
  bool isCancelled() const;

  // The main queue's bookkeeping, shared between the handle and the queue.
  struct State;

 private:
  friend class MainQueue;
  std::shared_ptr<State> state_;
};

// A file descriptor that closes itself.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Steps relative to an open folder, for a walk that a folder swapped for a
// symbolic link cannot redirect: nothing below follows a link in the last
// component it names (`name`, one component, no "/"). Failures carry the
// system's error code. Portable to macOS: where Linux has a call of its own
// (O_PATH, renameat2) there is a fallback that keeps the same guarantee.
// Thread-safe; the descriptors are the caller's.

// Opens the folder at `path`, following links: the one place a walk starts.
std::expected<FileDescriptor, std::error_code> openFolder(const std::string& path);
// Opens the folder `name` inside `folder`; a link there fails (ELOOP, or
// ENOTDIR where the system reports that instead).
std::expected<FileDescriptor, std::error_code> openFolderAt(int folder, const std::string& name);
// lstat of `name` inside `folder`, and fstat of an open descriptor.
std::expected<struct stat, std::error_code> statAt(int folder, const std::string& name);
std::expected<struct stat, std::error_code> statOf(int fd);
// Makes the folder `name` inside `folder` with exactly `mode` (the umask
// does not cut it) unless something of that name is there already, which is
// no error: the caller opens and judges what is there.
std::error_code makeFolderAt(int folder, const std::string& name, mode_t mode);
// Creates the new file `name` inside `folder` for writing with exactly
// `mode`; anything already there (a link too) fails with EEXIST.
std::expected<FileDescriptor, std::error_code> createFileAt(int folder, const std::string& name,
                                                            mode_t mode);
// Writes all of `bytes`, retrying short and interrupted writes.
std::error_code writeAll(int fd, std::string_view bytes);
// Removes the file (not a folder) `name` inside `folder`.
std::error_code removeFileAt(int folder, const std::string& name);
// Renames `fromName` in `fromFolder` to `toName` in `toFolder`, never
// replacing what is there (EEXIST). Links are renamed, not followed. Across
// file systems it fails with EXDEV: nothing is copied.
std::error_code renameAtExclusive(int fromFolder, const std::string& fromName, int toFolder,
                                  const std::string& toName);
// The canonical absolute path of an existing folder (links resolved).
std::expected<std::string, std::error_code> realPath(const std::string& path);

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

// Total and available capacity of the volume that holds a path, in bytes.
struct VolumeCapacity {
  std::int64_t total = 0;
  std::int64_t available = 0;
  std::int64_t free = 0;      // available plus the blocks reserved for the system
  bool isMountPoint = false;  // the path is the top of its file system
};

// statvfs of `path`: total = blocks x fragment size, available = blocks
// available to unprivileged users x fragment size, free = free blocks x
// fragment size. All 0 when the query fails. A mount point is a folder on
// another device than its parent, or "/".
VolumeCapacity readVolume(const std::string& path);

// True when `path` names an existing file (not a folder; symbolic links
// followed) that the current user may execute.
bool isExecutableFile(const std::string& path);

// The folder of the running executable, or empty when it cannot be found.
std::string executableFolder();

}  // namespace velto::platform
