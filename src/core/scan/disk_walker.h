// DiskWalker: Velto's own scanner. Walks one folder with a pool of worker
// threads and feeds TreeBuilder, giving the same tree as gdu's export read by
// GduParser: folders from 1 MB and files from 10 MB by bytes on disk
// (st_blocks x 512), a folder's size and items summed from what is below it
// (its own blocks not counted, itself counted as one item), marker files
// seen, one file system only (entries on another device are skipped, as
// `gdu -x` skips them), symbolic links never followed, and a file with
// several hard links counted once, at the first link met. Folders it cannot
// open count as entries of no size and in `unreadable`.
//
// How: folders are the work items, on one shared stack (last in, first out,
// so folders in flight stay few). A worker opens a folder relative to its
// parent's descriptor, reads names with getdents64 into a buffer of its own
// (readdir elsewhere) and stats each relative to the folder, building no path
// string. Memory follows the listed entries and the folders in flight: a
// folder is summarised into its parent when its last subfolder is done, and
// kept as a node only when listed. A parent's descriptor stays open only
// while subfolders still have to be opened from it and only up to a cap;
// past the cap a folder is reopened name by name from the nearest ancestor
// that kept one, so neither deep trees nor paths longer than PATH_MAX need
// more descriptors or stack.
// The result does not depend on the thread count or the order names are
// listed: children are sorted by size, then name (only which of a file's
// hard links holds its bytes may differ between runs, as with gdu).
//
// Threads: walk() runs on the caller's thread and blocks until the workers
// are done; the workers (even the one opening the root) are threads of the
// walk's own, so a worker stuck in a system call (a mount whose server went
// away) cannot hold walk() past cancelGrace after a cancel, nor past
// stallAfter without one. cancel(), entries() and bytes() may be called from
// any thread; cancel stops every other worker within a folder batch
// (milliseconds). One walk per walker.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "model/models.h"
#include "scan/tree_builder.h"

namespace velto {

class DiskWalker {
 public:
  static constexpr int kMaxThreads = 8;

  struct Options {
    TreeBuilder::Limits limits;
    int threads = 1;  // 1 to kMaxThreads
    // Folders are listed down to this many levels, the root included;
    // deeper ones are summed into their ancestor at the last listed level.
    int maxDepth = 2000;
    // After a cancel, how long walk() waits for workers still in a system
    // call before it returns without them (they end when the call does).
    std::chrono::milliseconds cancelGrace{2000};
    // With no entry seen for this long while a worker is in one folder, the
    // walk stops and fails as `stuck`, naming that folder; 0: never.
    std::chrono::milliseconds stallAfter{30000};
    // Tests only: called by the worker about to open a folder (its name;
    // empty for the root).
    std::function<void(const std::string&)> beforeListing;
  };

  // $VELTO_SCAN_THREADS when it is a number from 1 to kMaxThreads, else the
  // number of cores, at most kMaxThreads.
  static int defaultThreads();

  struct Failure {
    enum class Kind { cannotOpen, tooLarge, cancelled, stuck };
    Kind kind;
    // cannotOpen: the path and the system's reason; stuck: the folder that
    // did not answer (and cancelled, when one still did not at the end).
    std::string detail;
  };

  struct Result {
    NodePtr root;
    std::int64_t unreadable = 0;  // folders that could not be read
  };

  explicit DiskWalker(Options options);
  DiskWalker(const DiskWalker&) = delete;
  DiskWalker& operator=(const DiskWalker&) = delete;

  // Walks `path` (followed if it is a symbolic link). The root carries
  // `shownAs` instead of `path` when given.
  std::expected<Result, Failure> walk(const std::string& path,
                                      const std::optional<std::string>& shownAs);

  // Stops the walk; walk() then fails with `cancelled`, within
  // cancelGrace. Any thread.
  void cancel() { counters_->cancelled.store(true); }

  // Entries met and bytes on disk counted so far. Any thread.
  std::int64_t entries() const { return counters_->entries.load(std::memory_order_relaxed); }
  std::int64_t bytes() const { return counters_->bytes.load(std::memory_order_relaxed); }

  // Walks whose workers have not all returned, in this process (a walk
  // left behind by a stuck worker counts until that worker returns).
  static int walksInFlight();

  // Shared with the workers, which may outlive the walker.
  struct Counters {
    std::atomic<bool> cancelled{false};
    std::atomic<std::int64_t> entries{0};
    std::atomic<std::int64_t> bytes{0};
  };

 private:
  const Options options_;
  std::shared_ptr<Counters> counters_;
};

}  // namespace velto
