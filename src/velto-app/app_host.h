// AppHost: the headless stand-in for the desktop app on Linux. It is the
// VeltoHost of the app's MCPServer: it holds the current scan, runs scans
// through a scanner and saves finished ones to the scan store, and keeps what
// a window would show (the view, the map's zoom, the highlight and its
// caption, the ticks of Free Up Space). Every call that changes what the
// person would see is printed as one line on `out`, so a person watching the
// terminal sees the assistant steer the app; scan progress goes to `err`.
// Plans are written as trash scripts into the support folder and kept for the
// window, whose Move to Trash button (pressed by the person, never by a tool)
// moves their items with beginTrash/finishTrash.
//
// Threads: everything, the VeltoHost calls, the window's requests and the
// scanner's callbacks alike, runs on the app's main thread
// (platform::MainQueue), but prepareComparison and prepareRequest, which
// connection threads call to decode an earlier scan and compare ahead (they
// share only the loaded scan, the prepared comparison and the current tree,
// under locks of their own). Create it with std::make_shared: the scanner's
// callbacks hold it weakly.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "model/models.h"
#include "plan/plan.h"
#include "plan/trash.h"
#include "rules/rules.h"
#include "scan/disk_scanner.h"
#include "store/scan_compare.h"
#include "store/scan_history.h"
#include "text/json.h"
#include "tools/host.h"

namespace velto {

class AppHost : public VeltoHost, public std::enable_shared_from_this<AppHost> {
 public:
  // Starts a scan of a folder; the callbacks must come on the main queue,
  // `completion` exactly once (DiskScanner::scan in the app, a fake in tests).
  using Scanner = std::function<void(const std::string& path, DiskScanner::ProgressHandler,
                                     DiskScanner::CompletionHandler)>;

  struct Settings {
    std::string root;           // the folder every scan covers
    std::string storePath;      // where finished scans are saved
    std::string supportFolder;  // plans are written to its "plans" folder
    std::string home;           // the home folder, for the rules
    // The platform profile the rules, the scripts and the failure texts speak.
    Profile profile = Profile::macos;
    // The XDG user directories and the trash (linux), for the rules.
    std::vector<std::pair<std::string, std::string>> userDirs = {};
    std::string trash = {};
    // The scan history ("scans" in the support folder); empty keeps none.
    std::string historyFolder = {};
    // The clock in milliseconds since 1970; empty means the system's.
    std::function<std::int64_t()> clock = {};
  };

  // `out` receives the event lines and `err` the progress; both must outlive
  // the host. `errIsTerminal` chooses the progress bar over a plain line.
  AppHost(Settings settings, Scanner scanner, std::ostream& out, std::ostream& err,
          bool errIsTerminal);

  const Settings settings;

  // Loads the scan saved at settings.storePath, if any, and reads its volume.
  // True when a scan was loaded.
  bool loadLastScan();

  // VeltoHost
  std::shared_ptr<Scan> currentScan() override;
  std::string scanState() override;
  void startScan() override;
  void zoomMap(const NodePtr& node) override;
  void highlightNodes(const std::vector<NodePtr>& nodes,
                      const std::optional<std::string>& caption) override;
  void showPlan(const CleanupPlan& plan) override;
  std::string viewDescription() override;
  void openView(const std::string& view) override;
  bool isTicked(const NodePtr& node) override;
  void setTicked(const std::vector<NodePtr>& nodes, bool ticked) override;
  std::expected<std::vector<HistoryEntry>, std::string> savedScans(
      const std::string& root) override;
  // Keeps the scan it loaded last, so the Changes view and the next
  // comparison with it cost no second tree.
  std::expected<std::shared_ptr<Scan>, std::string> loadSavedScan(const HistoryEntry& entry,
                                                                  const std::string& root) override;
  void showChanges(const HistoryEntry& earlier, const std::string& since,
                   const std::string& underPath) override;
  std::int64_t nowMillis() override;
  // The one prepareComparison worked out when it is of these very folders
  // and the tree has not changed since; else worked out here.
  ScanComparison comparison(const NodePtr& before, const NodePtr& after) override;
  // Comparisons worked out so far, here or ahead (for tests).
  std::size_t comparisonsMade() const { return comparisonsMade_.load(); }

  // Any thread but the main one (a bridge or window connection's, before
  // its request hops to the main thread): decodes the earlier scan that a
  // comparison with `since` would choose and keeps it as the loaded one,
  // then compares the folder `under` (default the root) of both scans, so
  // the main thread finds both done instead of doing them itself. Does
  // nothing when they cannot be chosen (the main thread then says why).
  // One at a time.
  void prepareComparison(const std::string& since, const std::string& under = {});
  // The same for a bridge line that calls compare_scans; other lines cost
  // only a search for the tool's name.
  void prepareRequest(std::string_view line);

  // The Changes view: the earlier scan it compares with, the since text that
  // chose it and the folder it shows; nullopt until compare_scans (or the
  // window's picker) chose one.
  struct Changes {
    HistoryEntry earlier;
    std::string since;
    std::string under;
  };
  const std::optional<Changes>& changes() const { return changes_; }
  // The earlier scan of the Changes view, loaded (or kept) for it; null
  // when there is none or it cannot be read any more.
  std::shared_ptr<Scan> changesScan();
  // The window's picker: chooses the earlier scan as compare_scans would,
  // from the shown folder, and shows it. The error is the tool's sentence.
  std::expected<void, std::string> compareSince(const std::string& since);

  // What the window holds, for the window's page, tests and the description.
  const std::string& view() const { return view_; }
  bool isScanning() const { return scanning_; }
  const Rules& rules() const { return rules_; }
  // The zoomed node of the current scan: the zoom path when it is still
  // listed, else the root. Null without a scan.
  NodePtr zoomed() const;
  // The highlighted entries still in the scan, and the caption.
  std::vector<NodePtr> highlighted() const;
  const std::optional<std::string>& caption() const { return caption_; }
  // Full paths of the ticked entries; only entries Free Up Space lists.
  const std::set<std::string>& tickedPaths() const { return ticked_; }
  // The last progress of the running scan, if it reported any.
  const std::optional<DiskScanner::Progress>& scanProgress() const { return progress_; }
  const std::optional<std::string>& scanFailure() const { return failure_; }
  // The plan shown last, and whether its Move to Trash has been pressed.
  const std::optional<CleanupPlan>& plan() const { return plan_; }
  bool planTrashed() const { return planTrashed_; }
  // Where the shown plan stands: planned (not moved), moved (every item),
  // partlyMoved (some refused), or stale (moved before the current scan,
  // which may hold some of its items again, put back from the trash).
  enum class PlanState { planned, moved, partlyMoved, stale };
  PlanState planState() const;
  // What its Move to Trash did to each item, in the plan's order; empty
  // before the press. `verdict` is the one the map showed at the press.
  struct PlanItemOutcome {
    bool moved = false;
    std::string why;
    std::string verdict;
  };
  const std::vector<PlanItemOutcome>& planOutcomes() const { return planOutcomes_; }
  // Takes the plan away (its id must be the shown one's); the person's choice.
  std::expected<void, std::string> dismissPlan(const std::string& planId);
  // Stops a running scan; the scan before it stays.
  void cancelScan();
  void setScanCanceller(std::function<void()> cancel) { cancelScan_ = std::move(cancel); }
  // What the last Move to Trash freed and where it went (as the window's
  // answer to the press gave it), so every tab and a reload tell it too;
  // null when there is nothing to tell (a new plan, a new scan).
  const json::Value& trashNote() const { return trashNote_; }
  void setTrashNote(json::Value note);
  // Counts every change of what the window shows; treeVersion only the
  // changes of the tree itself (a new scan, entries moved to the Trash).
  std::uint64_t version() const { return version_; }
  std::uint64_t treeVersion() const { return treeVersion_.load(); }

  // Called on the main thread after every change of what the window shows.
  void setListener(std::function<void()> listener) { listener_ = std::move(listener); }

  // Move to Trash, pressed by the person in the window. What moves comes
  // from the app's own state only: the shown plan's items (when `planId` is
  // its id) or, without a plan id, the ticked entries of Free Up Space.
  using TrashItem = trash::Item;
  using TrashOutcome = trash::Outcome;
  // The items to move, or the text for the person when nothing may move
  // now (a scan runs, another move runs, an unknown or already moved plan,
  // nothing ticked). A plan counts as moved from here on, so it never moves
  // twice; finishTrash must follow.
  std::expected<std::vector<TrashItem>, std::string> beginTrash(
      const std::optional<std::string>& planId);
  // What beginTrash would move, with the sizes the scan has for them (the
  // press compares them with what the entries take now); empty when it
  // would refuse.
  struct PlannedSize {
    std::string path;
    std::int64_t size = 0;
  };
  std::vector<PlannedSize> plannedSizes(const std::optional<std::string>& planId) const;
  // Takes the moved entries out of the scan (sizes subtracted up the tree,
  // no rescan) and keeps the outcomes for the window.
  void finishTrash(const std::vector<TrashOutcome>& outcomes);
  const std::vector<TrashOutcome>& lastTrash() const { return lastTrash_; }
  bool isTrashing() const { return trashing_; }

 private:
  void say(const std::string& line);
  void progress(const DiskScanner::Progress& progress);
  void finished(DiskScanner::Result result);
  void adopt(std::shared_ptr<Scan> scan);
  // The loaded earlier scan when it is `entry`'s of `root`; else lets the
  // loaded one go (freed outside the lock) and returns null.
  std::shared_ptr<Scan> loadedOrRelease(const HistoryEntry& entry, const std::string& root);
  void keepLoaded(const HistoryEntry& entry, std::shared_ptr<Scan> scan);
  void changed();

  Scanner scanner_;
  std::ostream& out_;
  std::ostream& err_;
  const bool errIsTerminal_;
  const Rules rules_;

  std::shared_ptr<Scan> scan_;
  bool scanning_ = false;
  std::optional<std::string> failure_;  // "{title}: {detail}" of the last scan, if it failed
  bool progressShown_ = false;          // a bar is on the terminal's last line

  // The window's state, by path so that it carries over to a new scan for
  // entries that are still listed.
  std::string view_ = "map";
  std::optional<std::string> zoom_;
  std::vector<std::string> highlight_;
  std::optional<std::string> caption_;
  std::set<std::string> ticked_;

  std::optional<DiskScanner::Progress> progress_;
  std::optional<CleanupPlan> plan_;
  bool planTrashed_ = false;
  bool planStale_ = false;
  std::vector<PlanItemOutcome> planOutcomes_;
  std::function<void()> cancelScan_;
  json::Value trashNote_;
  bool trashing_ = false;
  std::vector<TrashOutcome> lastTrash_;
  // The paths a Move to Trash of the plan (or of the ticks) takes, or why none.
  std::expected<std::vector<std::string>, std::string> trashPaths(
      const std::optional<std::string>& planId) const;
  std::optional<Changes> changes_;
  // The one earlier scan kept in memory, by its file name; guarded by
  // loadedMutex_, as prepareComparison sets it from another thread.
  mutable std::mutex loadedMutex_;
  std::string loadedFile_;
  std::shared_ptr<Scan> loadedScan_;
  // scan_, for prepareComparison on other threads; guarded by loadedMutex_.
  std::shared_ptr<Scan> currentScan_;
  // The comparison worked out ahead, for the tree version it read.
  std::optional<ScanComparison> prepared_;
  std::uint64_t preparedVersion_ = 0;
  // Held shared by prepareComparison while it reads the current tree, and
  // exclusively by the main thread while Move to Trash takes entries out
  // of it (the only change made to a tree in place).
  std::shared_mutex treeMutex_;
  std::atomic<std::size_t> comparisonsMade_{0};
  std::mutex preparing_;  // held for a whole prepareComparison
  std::uint64_t version_ = 0;
  // Written on the main thread only; prepareComparison reads it too.
  std::atomic<std::uint64_t> treeVersion_{0};
  std::function<void()> listener_;
};

}  // namespace velto
