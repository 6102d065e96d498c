// DiskScanner: makes a Scan of one folder, with Velto's own walker
// (DiskWalker, the default) or by running gdu as a child process
// (`gdu -n -p -x -o - PATH`) and parsing its JSON export with GduParser while
// the export streams in. It reports progress, can be cancelled, fills in the
// volume's capacity, and delivers the Scan or a Failure with texts for the
// person. Both scanners feed TreeBuilder, so they list the same entries.
//
// Threads: scan() and the callbacks belong to the app's main thread (the
// callbacks always run on platform::MainQueue). The work runs on the serial
// queue "velto.scanner", one scan at a time: the walk (whose workers are
// threads of its own) or gdu and the parser; gdu's standard error is drained
// on "velto.scanner.errors". `lock_` guards the running child or walker and
// the cancel flag, so cancel() may come from any thread.
// The finished Scan belongs to whoever receives it. Destroying the scanner
// stops a running child, reports queued scans as cancelled without starting
// them, and waits for the queues to finish (a few seconds at most, whatever
// gdu and its children do: see platform::ChildProcess).
//
// Bounds: gdu runs in a process group of its own, which cancel() stops
// whole. A line longer than the parser's limit, or a tree past its memory
// budget, stops gdu at once and fails the scan (unreadableResult).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/models.h"
#include "model/profile.h"
#include "platform/process.h"
#include "platform/queues.h"
#include "platform/volume.h"
#include "scan/disk_walker.h"
#include "scan/gdu_parser.h"

namespace velto {

class DiskScanner {
 public:
  // Which program walks the disk.
  enum class Kind { builtIn, gdu };
  // "built-in scanner" or "gdu".
  static std::string describe(Kind kind);
  // gdu when $VELTO_SCANNER is "gdu", or when it is unset and $VELTO_GDU is
  // set (that names gdu, as before the built-in scanner existed); else
  // built-in. Reads the environment afresh.
  static Kind chosenKind();

  // What a scan is doing: walking the disk (for the built-in scanner with the
  // entries met and bytes counted so far; gdu tells nothing until it
  // writes), or the share of gdu's export read so far.
  struct Progress {
    enum class Kind { walking, reading };
    Kind kind;
    double value;              // walking: seconds since the scan began; reading: 0 to 1
    std::int64_t entries = 0;  // walking: entries met so far (0 from gdu)
    std::int64_t bytes = 0;    // walking: bytes on disk counted so far (0 from gdu)

    static Progress walking(double elapsed, std::int64_t entries = 0, std::int64_t bytes = 0) {
      return {Kind::walking, elapsed, entries, bytes};
    }
    static Progress reading(double fraction) { return {Kind::reading, fraction, 0, 0}; }
    double elapsed() const { return value; }
    double fraction() const { return value; }
    bool operator==(const Progress&) const = default;
  };

  // How a scan can fail; fields a case does not carry stay at their defaults,
  // so two failures are equal when case and carried values are.
  struct Failure {
    enum class Kind { couldNotStart, scannerFailed, unreadableResult, scannerMissing, cancelled };
    Kind kind;
    std::int32_t code = 0;  // scannerFailed: the exit status
    std::string text;       // couldNotStart, unreadableResult: the carried text;
                            // scannerFailed: the scanner's message (may be empty)

    static Failure couldNotStart(std::string why) {
      return {Kind::couldNotStart, 0, std::move(why)};
    }
    static Failure scannerFailed(std::int32_t code, std::string message) {
      return {Kind::scannerFailed, code, std::move(message)};
    }
    static Failure unreadableResult(std::string what) {
      return {Kind::unreadableResult, 0, std::move(what)};
    }
    static Failure scannerMissing() { return {Kind::scannerMissing, 0, {}}; }
    static Failure cancelled() { return {Kind::cancelled, 0, {}}; }

    std::string title() const;
    // The profile chooses the wording of scannerMissing (how to get gdu).
    std::string detail(Profile profile = Profile::macos) const;
    bool operator==(const Failure&) const = default;
  };

  using Result = std::expected<std::shared_ptr<Scan>, Failure>;
  using ProgressHandler = std::function<void(const Progress&)>;
  using CompletionHandler = std::function<void(Result)>;
  // Produces the candidate paths of gdu, best first.
  using CandidateList = std::function<std::vector<std::string>()>;

  // The listing limits and bounds of every scan: folders from 1 MB, files
  // from 10 MB, 2000 levels, and GduParser's default line and memory bounds.
  static constexpr GduParser::Limits defaultLimits{1'000'000, 10'000'000, 2000};

  // The scanner chosenKind() names.
  DiskScanner();
  // gdu, looked for only among `candidates` (read at each scan), its export
  // parsed with `limits`.
  explicit DiskScanner(CandidateList candidates, GduParser::Limits limits = defaultLimits);
  // `kind` with the default candidates of gdu; the walker uses `threads`
  // workers (DiskWalker::defaultThreads() when 0) and the listing limits and
  // bounds of `limits` (its line bound aside).
  explicit DiskScanner(Kind kind, GduParser::Limits limits = defaultLimits, int threads = 0);
  ~DiskScanner();
  DiskScanner(const DiskScanner&) = delete;
  DiskScanner& operator=(const DiskScanner&) = delete;

  // Where gdu may be, best first: $VELTO_GDU when set (even empty), "gdu"
  // beside the running executable, the two Homebrew paths, and on Linux
  // /usr/bin/gdu and /usr/local/bin/gdu. Reads the environment afresh.
  static std::vector<std::string> scannerCandidates();

  // The first candidate that is an executable file, or nothing.
  static std::optional<std::string> locateScanner();
  static std::optional<std::string> locateScanner(const std::vector<std::string>& candidates);

  // Starts a scan of `path` and returns at once. The result's root carries
  // `shownAs` instead of `path` when given. Both callbacks run on the main
  // queue; `completion` runs exactly once, after every `progress` call of
  // this scan. A scan started while another runs waits for it.
  void scan(const std::string& path, std::optional<std::string> shownAs, ProgressHandler progress,
            CompletionHandler completion);

  Kind kind() const { return kind_; }

  // Asks the running scan to stop (the walk's workers, or SIGTERM to gdu); it
  // then completes with `cancelled`. Before gdu starts nothing is stopped,
  // but the scan is still reported as cancelled; a walk not yet begun stops
  // as soon as it begins. Any thread.
  void cancel();

  // Sets the volume fields of `scan` (total, both free figures, whether
  // `path` is a mount point) for the volume holding `path`; 0 and false when
  // the query fails.
  static void readVolume(Scan& scan, const std::string& path);

 private:
  void walk(const std::string& path, const std::optional<std::string>& shownAs,
            const std::shared_ptr<ProgressHandler>& progress,
            const std::shared_ptr<CompletionHandler>& completion);
  void work(const std::string& executable, const std::string& path,
            const std::optional<std::string>& shownAs,
            const std::shared_ptr<ProgressHandler>& progress,
            const std::shared_ptr<CompletionHandler>& completion);

  const Kind kind_;
  CandidateList candidates_;
  const GduParser::Limits limits_;
  const int threads_;
  DiskWalker* walker_ = nullptr;  // guarded by lock_: the running walk
  std::unique_ptr<platform::SerialQueue> queue_;
  std::unique_ptr<platform::SerialQueue> errorQueue_;
  std::shared_ptr<platform::ChildProcess> process_;  // guarded by lock_
  bool cancelled_ = false;                           // guarded by lock_
  bool closing_ = false;                             // guarded by lock_: the scanner is going
  std::mutex lock_;
};

}  // namespace velto
