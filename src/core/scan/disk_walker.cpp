#include "scan/disk_walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/sysmacros.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

namespace velto {

namespace {

constexpr int kOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// A folder reached by a walk of at least this many folders keeps its
// descriptor even past the cap, within kChainFds more descriptors (and never
// more than the cap again, which stays within half the process's limit).
constexpr int kChainStep = 32;
constexpr int kChainFds = 256;
// getdents64 reads many names per call into a buffer of this size.
constexpr std::size_t kBufferBytes = 64 * 1024;

// A folder being walked: from the moment it is found until its last
// subfolder is done and it is summed into its parent.
struct Dir {
  Dir(Dir* parent_, std::string name_, int depth_)
      : parent(parent_), name(std::move(name_)), depth(depth_) {}

  Dir* parent;
  std::string name;  // raw bytes; empty for the root
  int depth;
  // Open while anyone still needs it, -1 otherwise: `refs` counts its
  // subfolders not yet opened plus the walks from it now under way (a
  // deeper folder whose own parent kept no descriptor reopens from the
  // nearest ancestor that has one, holding it meanwhile). Written by its
  // lister before the subfolders are queued, and by whoever brings `refs`
  // to 0, who closes it.
  std::atomic<int> fd{-1};
  std::atomic<int> refs{0};
  // How many folders up the walk to it had to start (0: from its parent).
  int reopenedFrom = 0;
  std::atomic<std::int64_t> size{0};
  std::atomic<std::int64_t> items{0};
  // Its own listing plus each subfolder not yet done.
  std::atomic<int> pending{1};
  Markers markers;                // written by its lister only
  std::vector<NodePtr> children;  // listed entries; guarded by Walk::childMutex
};

// Files with more than one link, by (device, inode): the first link met
// counts the bytes. Sharded so the workers rarely wait for each other.
class LinkSet {
 public:
  bool firstSight(dev_t dev, ino_t ino) {
    const std::size_t h = std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(ino) * 31 +
                                                     static_cast<std::uint64_t>(dev));
    Shard& shard = shards_[h % shards_.size()];
    std::lock_guard guard(shard.mutex);
    return shard.seen.insert({static_cast<std::uint64_t>(dev), static_cast<std::uint64_t>(ino)})
        .second;
  }

 private:
  struct Key {
    std::uint64_t dev, ino;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      return std::hash<std::uint64_t>{}(k.ino ^ (k.dev << 40 | k.dev >> 24));
    }
  };
  struct Shard {
    std::mutex mutex;
    std::unordered_set<Key, KeyHash> seen;
  };
  std::array<Shard, 64> shards_;
};

// What an entry's one look tells.
struct Info {
  bool folder = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t links = 0;
  std::int64_t blocks = 0;
};

// The entry `name` in the folder `fd`, its link not followed. On Linux the
// cached attributes are taken and nothing is mounted on the way, so a
// mount point whose server stopped answering (sshfs, NFS) is told by its
// device without a call into it.
bool infoOf(int fd, const char* name, Info& info) {
#if defined(__linux__) && defined(STATX_BASIC_STATS)
  struct statx sx {};
  if (::statx(fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC,
              STATX_TYPE | STATX_MODE | STATX_INO | STATX_NLINK | STATX_BLOCKS, &sx) != 0)
    return false;
  info.folder = S_ISDIR(sx.stx_mode);
  info.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  info.inode = static_cast<ino_t>(sx.stx_ino);
  info.links = sx.stx_nlink;
  info.blocks = static_cast<std::int64_t>(sx.stx_blocks);
#else
  struct stat st {};
  if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  info.folder = S_ISDIR(st.st_mode);
  info.device = st.st_dev;
  info.inode = st.st_ino;
  info.links = static_cast<std::uint64_t>(st.st_nlink);
  info.blocks = static_cast<std::int64_t>(st.st_blocks);
#endif
  return true;
}

int descriptorCap() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 256;
  return static_cast<int>(std::clamp<rlim_t>(limit.rlim_cur / 4, 8, 1024));
}

std::atomic<int> walksInFlight{0};

using Clock = std::chrono::steady_clock;

// Owned jointly by walk() and its workers: a worker stuck in a system call
// (a mount that stopped answering) may outlive walk(), which then returns
// without it; the last one out frees the walk.
class Walk : public std::enable_shared_from_this<Walk> {
 public:
  Walk(const DiskWalker::Options& options, std::shared_ptr<DiskWalker::Counters> counters)
      : options_(options),
        builder_(options.limits),
        counters_(std::move(counters)),
        cancelled_(counters_->cancelled),
        entries_(counters_->entries),
        bytes_(counters_->bytes),
        fdCap_(descriptorCap()) {
    walksInFlight.fetch_add(1);
  }
  ~Walk() {
    if (rootFd_ >= 0) ::close(rootFd_);
    walksInFlight.fetch_sub(1);
  }

  std::expected<DiskWalker::Result, DiskWalker::Failure> run(
      const std::string& path, const std::optional<std::string>& shownAs);

 private:
  struct Worker {
    std::unique_ptr<char[]> buffer{new char[kBufferBytes]};
    std::vector<Dir*> found;
    std::vector<NodePtr> files;
    int slot = 0;
  };
  // The folder each worker is in and since when, so a stuck one can be
  // named; `dir` stays alive while set (its lister clears it first).
  struct Slot {
    std::mutex mutex;
    Dir* dir = nullptr;
    Clock::time_point since;
  };

  bool stopped() const {
    return cancelled_.load(std::memory_order_relaxed) || builder_.overBudget();
  }
  Dir* next();
  void serve(int slot);
  void busy(Worker& worker, Dir* dir);
  void idle(Worker& worker);
  std::optional<std::string> stuckFolder(Clock::duration longerThan);
  std::string pathOf(const Dir* dir) const;
  void list(Dir* dir, Worker& worker);
  int open(Dir* dir);
  bool hold(Dir* dir);
  void release(Dir* dir);
  void readEntries(Dir* dir, int fd, Worker& worker);
  void entry(Dir* dir, int fd, const char* name, Worker& worker, std::int64_t& size,
             std::int64_t& items);
  void done(Dir* dir);

  const DiskWalker::Options options_;
  TreeBuilder builder_;
  const std::shared_ptr<DiskWalker::Counters> counters_;
  std::atomic<bool>& cancelled_;
  std::atomic<std::int64_t>& entries_;
  std::atomic<std::int64_t>& bytes_;
  const int fdCap_;
  std::atomic<int> openFds_{0};
  LinkSet links_;
  std::atomic<std::int64_t> unreadable_{0};
  dev_t device_ = 0;
  int rootFd_ = -1;
  Dir* rootDir_ = nullptr;
  std::string path_;       // as given, opened by the root's lister
  std::string rootPath_;   // as shown
  std::string openError_;  // written by the root's lister before the end
  NodePtr root_;
  std::array<Slot, DiskWalker::kMaxThreads> slots_;
  int running_ = 0;  // workers not yet returned; guarded by queueMutex_

  std::mutex childMutex_;
  std::mutex queueMutex_;
  std::condition_variable wake_;
  std::condition_variable ended_;  // a worker returned
  std::vector<Dir*> stack_;        // guarded by queueMutex_
  bool finished_ = false;          // guarded by queueMutex_: the root is done
};

std::expected<DiskWalker::Result, DiskWalker::Failure> Walk::run(
    const std::string& path, const std::optional<std::string>& shownAs) {
  using Failure = DiskWalker::Failure;
  path_ = path;
  rootPath_ = shownAs ? *shownAs : path;
  rootDir_ = new Dir(nullptr, {}, 0);
  stack_.push_back(rootDir_);

  // Even the root is opened by a worker: the caller must be able to give up
  // on a folder that never answers.
  const int threads = std::clamp(options_.threads, 1, DiskWalker::kMaxThreads);
  running_ = threads;
  for (int i = 0; i < threads; ++i)
    std::thread([self = shared_from_this(), i] { self->serve(i); }).detach();

  std::optional<Clock::time_point> cancelSeen;
  std::int64_t lastEntries = -1;
  Clock::time_point lastProgress = Clock::now();
  std::unique_lock lock(queueMutex_);
  while (running_ > 0) {
    ended_.wait_for(lock, std::chrono::milliseconds(50));
    if (running_ == 0) break;
    lock.unlock();
    const Clock::time_point now = Clock::now();
    if (const std::int64_t seen = entries_.load(); seen != lastEntries) {
      lastEntries = seen;
      lastProgress = now;
    }
    if (cancelled_.load() && !cancelSeen) cancelSeen = now;
    if (cancelSeen && now - *cancelSeen > options_.cancelGrace) {
      // The workers left behind end when their call returns.
      return std::unexpected(Failure{Failure::Kind::cancelled, stuckFolder({}).value_or("")});
    }
    if (!cancelSeen && options_.stallAfter.count() > 0 &&
        now - lastProgress > options_.stallAfter) {
      if (auto folder = stuckFolder(options_.stallAfter)) {
        cancelled_.store(true);
        return std::unexpected(Failure{Failure::Kind::stuck, *folder});
      }
    }
    lock.lock();
  }
  lock.unlock();

  if (cancelled_.load()) return std::unexpected(Failure{Failure::Kind::cancelled, {}});
  if (!openError_.empty())
    return std::unexpected(Failure{Failure::Kind::cannotOpen, path + ": " + openError_});
  if (builder_.overBudget() || !root_) return std::unexpected(Failure{Failure::Kind::tooLarge, {}});
  TreeBuilder::sortBySizeThenName(*root_);
  return DiskWalker::Result{std::move(root_), unreadable_.load()};
}

void Walk::busy(Worker& worker, Dir* dir) {
  Slot& slot = slots_[static_cast<std::size_t>(worker.slot)];
  std::lock_guard guard(slot.mutex);
  slot.dir = dir;
  slot.since = Clock::now();
}

void Walk::idle(Worker& worker) {
  Slot& slot = slots_[static_cast<std::size_t>(worker.slot)];
  std::lock_guard guard(slot.mutex);
  slot.dir = nullptr;
}

// The shown path of the folder a worker has been in the longest, when that
// is longer than `longerThan`.
std::optional<std::string> Walk::stuckFolder(Clock::duration longerThan) {
  const Clock::time_point now = Clock::now();
  std::optional<std::string> oldest;
  Clock::time_point oldestSince = now;
  for (Slot& slot : slots_) {
    std::lock_guard guard(slot.mutex);
    if (slot.dir == nullptr || now - slot.since <= longerThan || slot.since >= oldestSince)
      continue;
    oldestSince = slot.since;
    oldest = pathOf(slot.dir);  // its ancestors wait for it, so they are alive too
  }
  return oldest;
}

std::string Walk::pathOf(const Dir* dir) const {
  std::vector<const std::string*> names;
  for (; dir != nullptr && dir != rootDir_; dir = dir->parent) names.push_back(&dir->name);
  std::string path = rootPath_;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!path.ends_with('/')) path += '/';
    path += **it;
  }
  return path;
}

Dir* Walk::next() {
  std::unique_lock lock(queueMutex_);
  for (;;) {
    if (finished_) return nullptr;
    if (!stack_.empty()) {
      Dir* dir = stack_.back();
      stack_.pop_back();
      return dir;
    }
    // Woken for new folders and for the end; the timeout bounds how long a
    // cancel can go unseen by an idle worker.
    wake_.wait_for(lock, std::chrono::milliseconds(20));
  }
}

void Walk::serve(int slot) {
  {
    Worker worker;
    worker.slot = slot;
    while (Dir* dir = next()) list(dir, worker);
  }
  {
    std::lock_guard guard(queueMutex_);
    --running_;
  }
  ended_.notify_all();
}

// Gives back one hold on `dir`'s descriptor; the last one closes it.
void Walk::release(Dir* dir) {
  if (dir == rootDir_) return;
  if (dir->refs.fetch_sub(1) == 1) {
    ::close(dir->fd.exchange(-1));
    openFds_.fetch_sub(1);
  }
}

// Takes a hold on `dir`'s descriptor if it still has one.
bool Walk::hold(Dir* dir) {
  if (dir == rootDir_) return true;
  int refs = dir->refs.load();
  while (refs > 0 && !dir->refs.compare_exchange_weak(refs, refs + 1)) {
  }
  return refs > 0;
}

// The folder's descriptor, or -1 when it cannot be opened.
int Walk::open(Dir* dir) {
  if (dir == rootDir_) {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
      openError_ = std::strerror(errno);
      if (fd >= 0) ::close(fd);
      return -1;
    }
    device_ = st.st_dev;
    rootFd_ = fd;
    rootDir_->fd.store(fd);
    return fd;
  }
  Dir* parent = dir->parent;
  // The parent keeps its descriptor until its last subfolder is opened, so
  // while this one is not, the descriptor is there if it was kept at all.
  if (const int from = parent->fd.load(); from >= 0) {
    const int fd = ::openat(from, dir->name.c_str(), kOpenFlags);
    release(parent);
    return fd;
  }
  // The parent kept none: down from the nearest ancestor that still has
  // one (held meanwhile), name by name. The root always has one.
  std::vector<const std::string*> names{&dir->name};
  Dir* start = parent;
  for (; start != rootDir_; start = start->parent) {
    if (start->fd.load() >= 0 && hold(start)) break;
    names.push_back(&start->name);
  }
  dir->reopenedFrom = static_cast<int>(names.size()) - 1;
  int fd = start == rootDir_ ? rootFd_ : start->fd.load();
  bool own = false;  // `fd` is one this walk opened
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    const int child = ::openat(fd, (*it)->c_str(), kOpenFlags);
    if (own) ::close(fd);
    own = true;
    if (child < 0) {
      fd = -1;
      break;
    }
    fd = child;
  }
  release(start);
  return fd;
}

void Walk::list(Dir* dir, Worker& worker) {
  if (stopped()) {
    done(dir);
    return;
  }
  busy(worker, dir);
  if (options_.beforeListing) options_.beforeListing(dir->name);
  const int fd = open(dir);
  if (fd < 0) {
    if (dir != rootDir_) unreadable_.fetch_add(1);
    idle(worker);
    done(dir);
    return;
  }
  readEntries(dir, fd, worker);

  const int subfolders = static_cast<int>(worker.found.size());
  if (!worker.files.empty()) {
    std::lock_guard guard(childMutex_);
    for (NodePtr& file : worker.files) dir->children.push_back(std::move(file));
  }
  worker.files.clear();
  if (dir != rootDir_) {
    // Past the cap a folder keeps its descriptor only when reaching it took
    // a long walk: then its own subfolders start from it, not from far up,
    // so a deep branch costs time linear in its depth.
    const int open = openFds_.load();
    const bool keep =
        subfolders > 0 && (open < fdCap_ || (dir->reopenedFrom >= kChainStep &&
                                             open < fdCap_ + std::min(kChainFds, fdCap_)));
    if (keep) {
      openFds_.fetch_add(1);
      dir->refs.store(subfolders);
      dir->fd.store(fd);
    } else {
      ::close(fd);
    }
  } else {
    dir->refs.store(subfolders);
  }
  if (subfolders > 0) {
    dir->pending.fetch_add(subfolders);
    {
      std::lock_guard guard(queueMutex_);
      // Reversed, so the first found is walked first.
      stack_.insert(stack_.end(), worker.found.rbegin(), worker.found.rend());
    }
    if (subfolders > 1)
      wake_.notify_all();
    else
      wake_.notify_one();
  }
  worker.found.clear();
  idle(worker);
  done(dir);
}

void Walk::readEntries(Dir* dir, int fd, Worker& worker) {
  std::int64_t size = 0, items = 0;
  bool failed = false;
  // Progress is counted as it goes, so a folder of millions of names is not
  // taken for one that stopped answering.
  std::int64_t counted = 0, countedBytes = 0;
  auto count = [&] {
    const std::int64_t seen = items + static_cast<std::int64_t>(worker.found.size());
    entries_.fetch_add(seen - counted, std::memory_order_relaxed);
    bytes_.fetch_add(size - countedBytes, std::memory_order_relaxed);
    counted = seen;
    countedBytes = size;
  };
#if defined(__linux__)
  for (;;) {
    const ssize_t n = getdents64(fd, worker.buffer.get(), kBufferBytes);
    if (n <= 0) {
      failed = n < 0;
      break;
    }
    for (ssize_t at = 0; at < n;) {
      auto* d = reinterpret_cast<dirent64*>(worker.buffer.get() + at);
      at += d->d_reclen;
      entry(dir, fd, d->d_name, worker, size, items);
    }
    count();
    if (stopped()) break;
  }
#else
  // readdir on a duplicate, so closing the stream leaves `fd` open.
  const int copy = ::dup(fd);
  DIR* stream = copy < 0 ? nullptr : fdopendir(copy);
  if (stream == nullptr) {
    if (copy >= 0) ::close(copy);
    failed = true;
  } else {
    // Entries between two looks at the cancel flag (getdents64 above looks
    // once per buffer).
    constexpr int kBatch = 256;
    int listed = 0;
    errno = 0;
    while (dirent* d = readdir(stream)) {
      entry(dir, fd, d->d_name, worker, size, items);
      if (++listed % kBatch == 0) {
        count();
        if (stopped()) break;
      }
      errno = 0;
    }
    failed = errno != 0;
    closedir(stream);
  }
#endif
  if (failed) unreadable_.fetch_add(1);
  dir->size.fetch_add(size);
  dir->items.fetch_add(items);
  count();
}

void Walk::entry(Dir* dir, int fd, const char* name, Worker& worker, std::int64_t& size,
                 std::int64_t& items) {
  if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) return;
  Info st;
  if (!infoOf(fd, name, st)) return;  // gone meanwhile
  if (st.folder) {
    // Another file system mounted here is not part of the scan.
    if (st.device != device_) return;
    worker.found.push_back(new Dir(dir, name, dir->depth + 1));
    return;
  }
  ++items;
  std::int64_t blocks = st.blocks * 512;
  if (st.links > 1 && blocks > 0 && !links_.firstSight(st.device, st.inode)) blocks = 0;
  size = saturatingAdd(size, blocks);
  if (builder_.listsFile(blocks)) {
    if (dir->depth < options_.maxDepth) {
      if (NodePtr node = builder_.makeEntry(TreeBuilder::nameFromBytes(name), false, blocks, 0))
        worker.files.push_back(std::move(node));
    }
  } else if (auto marker = TreeBuilder::markerOf(name)) {
    dir->markers.insert(*marker);
  }
}

// One more piece of `dir` is done; the last one sums the folder into its
// parent, keeps it as a node when it is listed, and goes on upwards.
void Walk::done(Dir* dir) {
  while (dir->pending.fetch_sub(1) == 1) {
    if (dir->fd.load() >= 0 && dir != rootDir_) {
      // Subfolders left unopened by a cancel.
      ::close(dir->fd.exchange(-1));
      openFds_.fetch_sub(1);
    }
    const std::int64_t size = dir->size.load();
    const std::int64_t items = saturatingAdd(dir->items.load(), 1);
    Dir* parent = dir->parent;
    if (parent == nullptr) {
      if (!stopped()) {
        root_ = builder_.makeRoot(rootPath_, size, items);
        if (root_) {
          root_->markers = dir->markers;
          for (NodePtr& child : dir->children) root_->add(std::move(child));
        }
      }
      delete dir;
      {
        std::lock_guard guard(queueMutex_);
        finished_ = true;
      }
      wake_.notify_all();
      return;
    }
    if (!stopped() && dir->depth < options_.maxDepth && builder_.listsFolder(size)) {
      if (NodePtr node =
              builder_.makeEntry(TreeBuilder::nameFromBytes(dir->name), true, size, items)) {
        node->markers = dir->markers;
        for (NodePtr& child : dir->children) node->add(std::move(child));
        std::lock_guard guard(childMutex_);
        parent->children.push_back(std::move(node));
      }
    }
    parent->size.fetch_add(size);
    parent->items.fetch_add(items);
    delete dir;
    dir = parent;
  }
}

}  // namespace

int DiskWalker::defaultThreads() {
  if (const char* env = std::getenv("VELTO_SCAN_THREADS")) {
    char* end = nullptr;
    const long n = std::strtol(env, &end, 10);
    if (end != env && *end == 0 && n >= 1 && n <= kMaxThreads) return static_cast<int>(n);
  }
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(static_cast<int>(cores == 0 ? 1 : cores), 1, kMaxThreads);
}

DiskWalker::DiskWalker(Options options)
    : options_(std::move(options)), counters_(std::make_shared<Counters>()) {}

std::expected<DiskWalker::Result, DiskWalker::Failure> DiskWalker::walk(
    const std::string& path, const std::optional<std::string>& shownAs) {
  return std::make_shared<Walk>(options_, counters_)->run(path, shownAs);
}

int DiskWalker::walksInFlight() { return velto::walksInFlight.load(); }

}  // namespace velto
