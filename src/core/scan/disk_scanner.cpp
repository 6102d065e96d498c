/*
 * Runs one scan of a folder at a time and turns whatever happens into a single Result posted to
 * the main queue. scan() sends the job to walk() or work() on queue_, by kind_. Both note a Start
 * first, publish the running walker or child under lock_ so that cancel() and the destructor can
 * reach it, and stop their progress timer before delivering. A finished tree goes through
 * Start::scanOf, which adds the times, the folder's identity and the volume's figures.
 * Cancellation is tested before other outcomes, because a stopped run also looks like a failed
 * one.
 */
#include "scan/disk_scanner.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "platform/folders.h"
#include "scan/gdu_parser.h"
#include "text/text.h"

namespace velto {

namespace {

using platform::MainQueue;

constexpr double walkingInterval = 0.25;
// A reading report needs more than this many new lines, so an export of 1,000,000 lines sends at
// most 19 of them to the main queue.
constexpr std::int64_t linesPerReport = 50'000;
// Bytes of gdu's standard error kept for the failure text; what follows is still read, then
// dropped.
constexpr std::size_t errorKept = 4096;
// Large reads keep the work thread's wake-ups few while gdu writes its export.
constexpr std::size_t chunkSize = 256 * 1024;

// Why a scan was stopped at a bound, for the person.
std::string boundText(const GduParser::Failure& failure, const GduParser::Limits& limits) {
  // Whatever is not lineTooLong gets the memory wording, which lets walk() pass a GduParser
  // tooLarge failure and share the sentence.
  if (failure.kind == GduParser::Failure::Kind::lineTooLong)
    return "The scanner wrote a line longer than " + std::to_string(limits.maxLineBytes) +
           " bytes (line " + std::to_string(failure.line) +
           "), longer than any entry can be; the scan was stopped.";
  // The division drops the remainder: a budget of 1,572,864 bytes is shown as 1 MiB.
  return "The scan grew past Velto's memory budget of " +
         std::to_string(limits.memoryBudget / (1024 * 1024)) +
         " MiB for one scan tree; the scan was stopped.";
}

// The steady clock keeps elapsed times right when the system's time is changed during a scan.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

std::string DiskScanner::Failure::title() const {
  switch (kind) {
    case Kind::couldNotStart:
      return "The scan could not start";
    case Kind::scannerFailed:
      return "The scan stopped early";
    case Kind::unreadableResult:
      return "The scan result could not be read";
    case Kind::scannerMissing:
      return "The scanner is missing";
    case Kind::cancelled:
      return "Scan cancelled";
  }
  return {};
}

std::string DiskScanner::Failure::detail(Profile profile) const {
  switch (kind) {
    case Kind::couldNotStart:
    case Kind::unreadableResult:
      return text;
    case Kind::scannerFailed:
      // The scanner's own message wins, and the code is shown only without one: code 2 with empty
      // text reads "The scanner exited with code 2." A stuck walk relies on this, as it passes
      // code 0 together with a text.
      if (!text.empty()) return text;
      return "The scanner exited with code " + std::to_string(code) + ".";
    case Kind::scannerMissing:
      if (profile == Profile::linux)
        return "Velto could not find its scanner, gdu. Install it with `sudo apt install gdu`, "
               "or set VELTO_GDU to where it is.";
      return "Velto could not find its scanner, gdu. Reinstall Velto, or install gdu with `brew "
             "install gdu`.";
    case Kind::cancelled:
      return "Nothing was changed.";
  }
  return {};
}

std::string DiskScanner::describe(Kind kind) {
  return kind == Kind::gdu ? "gdu" : "built-in scanner";
}

// Once set, VELTO_SCANNER decides alone: "GDU" or an empty value picks the built-in scanner even
// when VELTO_GDU is set, since only the exact word "gdu" matches.
DiskScanner::Kind DiskScanner::chosenKind() {
  if (const char* choice = std::getenv("VELTO_SCANNER")) {
    return std::string_view(choice) == "gdu" ? Kind::gdu : Kind::builtIn;
  }
  return std::getenv("VELTO_GDU") != nullptr ? Kind::gdu : Kind::builtIn;
}

DiskScanner::DiskScanner() : DiskScanner(chosenKind()) {}

DiskScanner::DiskScanner(CandidateList candidates, GduParser::Limits limits)
    : kind_(Kind::gdu),
      candidates_(std::move(candidates)),
      limits_(limits),
      threads_(0),
      queue_(std::make_unique<platform::SerialQueue>("velto.scanner")),
      errorQueue_(std::make_unique<platform::SerialQueue>("velto.scanner.errors")) {}

DiskScanner::DiskScanner(Kind kind, GduParser::Limits limits, int threads)
    : kind_(kind),
      candidates_(&DiskScanner::scannerCandidates),
      limits_(limits),
      threads_(threads),
      queue_(std::make_unique<platform::SerialQueue>("velto.scanner")),
      errorQueue_(std::make_unique<platform::SerialQueue>("velto.scanner.errors")) {}

DiskScanner::~DiskScanner() {
  {
    // Both flags are set before the queues are torn down, so a running scan ends as cancelled and
    // not as a failure of the stopped child. The inner block releases lock_ first, because walk()
    // and work() need it to finish and the queue could otherwise never empty.
    std::lock_guard guard(lock_);
    closing_ = true;
    cancelled_ = true;
    if (process_) process_->terminate();
    if (walker_) walker_->cancel();
  }
  // Queued scans see closing_ and finish without starting gdu; the work
  // queue goes first because its work uses the error queue.
  queue_.reset();
  errorQueue_.reset();
}

std::vector<std::string> DiskScanner::scannerCandidates() {
  std::vector<std::string> candidates;
  if (const char* env = std::getenv("VELTO_GDU")) candidates.emplace_back(env);
  // Joining with "/" would turn the root folder into "//gdu", hence its own case; a folder
  // "/opt/velto" gives "/opt/velto/gdu".
  if (std::string folder = platform::executableFolder(); !folder.empty())
    candidates.push_back(folder == "/" ? "/gdu" : folder + "/gdu");
  candidates.emplace_back("/opt/homebrew/bin/gdu-go");
  candidates.emplace_back("/usr/local/bin/gdu-go");
#ifndef __APPLE__
  candidates.emplace_back("/usr/bin/gdu");
  candidates.emplace_back("/usr/local/bin/gdu");
#endif
  return candidates;
}

std::optional<std::string> DiskScanner::locateScanner() {
  return locateScanner(scannerCandidates());
}

std::optional<std::string> DiskScanner::locateScanner(const std::vector<std::string>& candidates) {
  for (const std::string& candidate : candidates)
    if (platform::isExecutableFile(candidate)) return candidate;
  return std::nullopt;
}

void DiskScanner::scan(const std::string& path, std::optional<std::string> shownAs,
                       ProgressHandler progress, CompletionHandler completion) {
  // One instance of each callback, shared by the timer and every message.
  auto sharedProgress = std::make_shared<ProgressHandler>(std::move(progress));
  // Queued messages hold their own reference, so the callbacks stay alive after scan() has
  // returned.
  auto sharedCompletion = std::make_shared<CompletionHandler>(std::move(completion));
  if (kind_ == Kind::builtIn) {
    {
      // Cleared before the job is queued, so that a cancel() arriving after scan() returns stays
      // set and is seen by walk().
      std::lock_guard guard(lock_);
      cancelled_ = false;
    }
    queue_->async([this, path, shownAs = std::move(shownAs), sharedProgress, sharedCompletion] {
      walk(path, shownAs, sharedProgress, sharedCompletion);
    });
    return;
  }
  // The list is asked for at each scan, on the calling thread, so a gdu installed after this
  // object was made can be found.
  std::optional<std::string> executable = locateScanner(candidates_());
  if (!executable) {
    // Posted, not called directly, so the completion does not run inside scan() itself.
    MainQueue::async(
        [sharedCompletion] { (*sharedCompletion)(std::unexpected(Failure::scannerMissing())); });
    return;
  }
  {
    std::lock_guard guard(lock_);
    cancelled_ = false;
  }
  queue_->async([this, executable = std::move(*executable), path, shownAs = std::move(shownAs),
                 sharedProgress, sharedCompletion] {
    work(executable, path, shownAs, sharedProgress, sharedCompletion);
  });
}

// Sets the flag and signals whatever is running, without waiting for it. The work thread notices
// when the walk returns or gdu's output ends, and then delivers `cancelled` itself. The flag stays
// set until the next scan() clears it.
void DiskScanner::cancel() {
  std::lock_guard guard(lock_);
  cancelled_ = true;
  if (process_) process_->terminate();
  if (walker_) walker_->cancel();
}

namespace {

// The device and inode of the folder a scan begins at (links followed, as
// the scan follows them to its root); zeros when it cannot be told.
std::pair<std::uint64_t, std::uint64_t> identityOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {0, 0};
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// What both scanners note as a scan begins, and the scan they make of its
// tree: the moment, the folder's identity, and the volume it is on.
struct Start {
  // Built before the walk or gdu begins. Members initialise in the order declared, so the identity
  // is looked up before the clock starts.
  explicit Start(const std::string& path) : path(path), identity(identityOf(path)) {}

  // Called once the tree is complete: the volume's figures are those at the end of the scan, while
  // the date and identity are from its beginning.
  std::shared_ptr<Scan> scanOf(NodePtr root, std::int64_t unreadable) const {
    auto scan = std::make_shared<Scan>(std::move(root), date, secondsSince(clock), unreadable);
    DiskScanner::readVolume(*scan, path);
    scan->rootDevice = identity.first;
    scan->rootInode = identity.second;
    return scan;
  }

  const std::string path;
  const std::pair<std::uint64_t, std::uint64_t> identity;
  // This clock measures the duration only; `date` is wall-clock time, in seconds since the Unix
  // epoch.
  const std::chrono::steady_clock::time_point clock = std::chrono::steady_clock::now();
  const double date =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
};

// Hands a result to the completion on the main thread.
auto deliverer(const std::shared_ptr<DiskScanner::CompletionHandler>& completion) {
  // The returned function refers to the caller's shared pointer and must not outlive it. Each
  // posted message copies that pointer, so the message itself may run after the caller has
  // returned.
  return [&completion](DiskScanner::Result result) {
    MainQueue::async(
        [completion, result = std::move(result)]() mutable { (*completion)(std::move(result)); });
  };
}

}  // namespace

void DiskScanner::readVolume(Scan& scan, const std::string& path) {
  platform::VolumeCapacity capacity = platform::readVolume(path);
  scan.volumeTotal = capacity.total;
  scan.volumeFree = capacity.available;
  scan.volumeFreeIncludingReserved = capacity.free;
  scan.rootIsMountPoint = capacity.isMountPoint;
}

// Runs on queue_ and blocks it until the walk ends, which is what makes a later scan wait. Each
// path out delivers exactly once.
void DiskScanner::walk(const std::string& path, const std::optional<std::string>& shownAs,
                       const std::shared_ptr<ProgressHandler>& progress,
                       const std::shared_ptr<CompletionHandler>& completion) {
  const Start start(path);
  auto deliver = deliverer(completion);
  DiskWalker::Options options;
  // The parser's line bound has no counterpart here, as the walker reads no export.
  options.limits = {limits_.minDirectory, limits_.minFile, limits_.memoryBudget};
  options.threads = threads_ > 0 ? threads_ : DiskWalker::defaultThreads();
  options.maxDepth = limits_.maxDepth;
  auto walker = std::make_shared<DiskWalker>(std::move(options));
  {
    // Testing closing_ and publishing walker_ under one lock leaves no gap: the destructor either
    // is noticed here or finds the walker and cancels it.
    std::lock_guard guard(lock_);
    if (closing_) {
      deliver(std::unexpected(Failure::cancelled()));
      return;
    }
    // A plain pointer is enough, because the local shared pointer keeps the walker alive until
    // walker_ is cleared below.
    walker_ = walker.get();
    // A cancel between scan() and now stops the walk at once.
    if (cancelled_) walker->cancel();
  }
  // The timer holds the walker only to read its counters.
  MainQueue::TimerHandle walking =
      MainQueue::repeating(walkingInterval, [progress, startClock = start.clock, walker] {
        (*progress)(
            Progress::walking(secondsSince(startClock), walker->entries(), walker->bytes()));
      });
  auto walked = walker->walk(path, shownAs);
  // Stopped before anything is delivered, to keep progress calls ahead of the completion.
  walking->cancel();
  bool wasCancelled;
  {
    std::lock_guard guard(lock_);
    walker_ = nullptr;
    wasCancelled = cancelled_;
  }
  // A cancel that lands just after the walk has finished still counts, and the complete tree is
  // then dropped.
  if (wasCancelled || (!walked && walked.error().kind == DiskWalker::Failure::Kind::cancelled)) {
    deliver(std::unexpected(Failure::cancelled()));
    return;
  }
  if (!walked) {
    if (walked.error().kind == DiskWalker::Failure::Kind::tooLarge)
      deliver(std::unexpected(
          Failure::unreadableResult(boundText(GduParser::Failure::tooLarge(), limits_))));
    else if (walked.error().kind == DiskWalker::Failure::Kind::stuck)
      deliver(std::unexpected(Failure::scannerFailed(
          0, "The folder " + walked.error().detail +
                 " stopped answering (a network or removable disk that went away?), so the "
                 "scan was stopped there. Scan a folder without it, or reconnect the disk "
                 "and scan again.")));
    else
      deliver(std::unexpected(Failure::couldNotStart("Velto could not open the folder " +
                                                     walked.error().detail + ".")));
    return;
  }
  deliver(start.scanOf(std::move(walked->root), walked->unreadable));
}

// Runs on queue_: starts gdu, feeds its output to the parser as it arrives, waits for it to exit,
// and only then decides the outcome.
void DiskScanner::work(const std::string& executable, const std::string& path,
                       const std::optional<std::string>& shownAs,
                       const std::shared_ptr<ProgressHandler>& progress,
                       const std::shared_ptr<CompletionHandler>& completion) {
  const Start start(path);
  auto deliver = deliverer(completion);

  {
    // Only closing_ prevents the launch. A cancel() made before this point is honoured at the end,
    // through wasCancelled.
    std::lock_guard guard(lock_);
    if (closing_) {
      deliver(std::unexpected(Failure::cancelled()));
      return;
    }
  }
  // gdu runs without its interactive screen (-n) or progress output (-p), stays on one file system
  // (-x), and writes its JSON export to standard output (-o -).
  auto launched = platform::ChildProcess::launch(executable, {"-n", "-p", "-x", "-o", "-", path});
  if (!launched) {
    deliver(std::unexpected(Failure::couldNotStart(launched.error())));
    return;
  }
  std::shared_ptr<platform::ChildProcess> process = std::move(*launched);
  {
    // gdu is launched outside the lock, so closing_ may have been set since the first test; the
    // destructor found no process_ to stop then, and it is stopped here.
    std::lock_guard guard(lock_);
    process_ = process;
    // The scanner began going away while gdu started.
    if (closing_) process->terminate();
  }

  MainQueue::TimerHandle walking =
      MainQueue::repeating(walkingInterval, [progress, startClock = start.clock] {
        (*progress)(Progress::walking(secondsSince(startClock)));
      });

  // The drain alone writes `errors`; the work reads it only after waiting
  // for the drain to finish (errorQueue_ is serial).
  auto errors = std::make_shared<std::string>();
  // Standard error is drained alongside the output. Left unread, a full pipe would block gdu, and
  // the read loop below would wait for an end that never comes.
  errorQueue_->async([process, errors] {
    char buffer[16 * 1024];
    for (std::ptrdiff_t n; (n = process->readError(buffer, sizeof buffer)) > 0;) {
      // With 4000 bytes kept and 500 just read, room is 96 and only 96 are added. The inner min
      // keeps the unsigned subtraction from going below zero; at the limit room is 0 and reading
      // goes on.
      std::size_t room = errorKept - std::min(errorKept, errors->size());
      errors->append(buffer, std::min(room, static_cast<std::size_t>(n)));
    }
  });

  GduParser parser(limits_, shownAs);
  std::unique_ptr<char[]> chunk(new char[chunkSize]);
  bool firstChunk = true;
  std::int64_t lastReport = 0;
  for (;;) {
    std::ptrdiff_t n = process->readOutput(chunk.get(), chunkSize);
    if (n < 0) {
      // Nobody would read the rest: stop gdu rather than leave it blocked.
      process->terminate();
      break;
    }
    if (n == 0) break;
    // The first bytes show that gdu has begun its export, so the walking reports give way to
    // reading ones.
    if (firstChunk) {
      walking->cancel();
      firstChunk = false;
    }
    parser.feed(std::string_view(chunk.get(), static_cast<std::size_t>(n)));
    // Only a bound stops gdu early. After other parse failures the loop reads on, so gdu can exit
    // by itself and its exit status is considered before the parser's complaint.
    if (parser.failure() && parser.failure()->isBound()) {
      // Nothing more would be read: stop gdu and what it started now.
      process->terminate();
      break;
    }
    // Without an expected count there is nothing to divide by, so no fraction is reported.
    if (parser.expectedItems() > 0 && parser.lines() - lastReport > linesPerReport) {
      // 150,000 lines of an expected 600,000 give 0.25; the cap holds when the export has more
      // lines than expected.
      double fraction = std::min(
          1.0, static_cast<double>(parser.lines()) / static_cast<double>(parser.expectedItems()));
      MainQueue::async([progress, fraction] { (*progress)(Progress::reading(fraction)); });
      lastReport = parser.lines();
    }
  }
  // Needed again for runs that end before any output; otherwise the timer has already been
  // cancelled at the first chunk.
  walking->cancel();
  chunk.reset();
  int status = process->wait();
  // The empty job returns only after the drain queued before it, which makes `errors` complete and
  // no longer shared with a writer.
  errorQueue_->sync([] {});

  bool wasCancelled;
  {
    std::lock_guard guard(lock_);
    // Released only after wait(), so cancel() can reach gdu for as long as it runs.
    process_.reset();
    wasCancelled = cancelled_;
  }

  // The order of these tests matters. A cancelled gdu may also leave a cut-off export and a
  // non-zero status, and one stopped at a bound may leave a non-zero status, so the causes known
  // here are reported before the status is looked at.
  if (wasCancelled) {
    deliver(std::unexpected(Failure::cancelled()));
    return;
  }
  if (parser.failure() && parser.failure()->isBound()) {
    deliver(std::unexpected(Failure::unreadableResult(boundText(*parser.failure(), limits_))));
    return;
  }
  if (status != 0) {
    // Keeping only the first 4096 bytes can split a character in two, so the text is repaired
    // before it is trimmed and shown.
    deliver(std::unexpected(
        Failure::scannerFailed(static_cast<std::int32_t>(status),
                               text::trimWhiteSpaceAndLineBreaks(text::repairUtf8(*errors)))));
    return;
  }
  // Reached only when gdu exited with 0, so an error here concerns the export itself: nothing
  // written, or not in the expected form.
  std::expected<NodePtr, GduParser::Failure> root = parser.finish();
  if (!root) {
    if (root.error().kind == GduParser::Failure::Kind::empty)
      deliver(std::unexpected(Failure::unreadableResult("The scanner returned nothing.")));
    else
      deliver(std::unexpected(Failure::unreadableResult(
          "The scanner's output was not in the expected form (" + root.error().describe() + ").")));
    return;
  }
  deliver(start.scanOf(std::move(*root), parser.unreadable()));
}

}  // namespace velto
