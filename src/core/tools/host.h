// VeltoHost: what the app offers the tool handlers, to read its scan and steer
// its window. The app implements it; the tool server holds it without owning
// it. Every call comes on the thread that runs the tool call (the app's main
// thread), one at a time, and every Node passed belongs to the scan that
// currentScan gave for that same call.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/models.h"
#include "store/scan_compare.h"
#include "store/scan_history.h"

namespace velto {

struct CleanupPlan;

class VeltoHost {
 public:
  virtual ~VeltoHost() = default;

  // The latest finished scan; nullptr until one finishes.
  virtual std::shared_ptr<Scan> currentScan() = 0;
  // "scanning", "idle", or the reason the last scan failed.
  virtual std::string scanState() = 0;
  // Starts a fresh scan and returns at once.
  virtual void startScan() = 0;
  // Zooms the map to a folder, or to a file that has no parent.
  virtual void zoomMap(const NodePtr& node) = 0;
  // Replaces any earlier highlight; an empty list clears it.
  virtual void highlightNodes(const std::vector<NodePtr>& nodes,
                              const std::optional<std::string>& caption) = 0;
  // Shows the plan with its Move to Trash button; removes nothing by itself.
  virtual void showPlan(const CleanupPlan& plan) = 0;
  // What the person is looking at, in a sentence or two.
  virtual std::string viewDescription() = 0;
  // "map" or "free_up_space".
  virtual void openView(const std::string& view) = 0;
  virtual bool isTicked(const NodePtr& node) = 0;
  // Ticks (true) or unticks (false) exactly the listed entries.
  virtual void setTicked(const std::vector<NodePtr>& nodes, bool ticked) = 0;

  // The scan history, for compare_scans. Defaults stand for an app that
  // keeps none, so a host that predates it still builds and answers.
  // The kept scans of `root`, oldest first, or why they cannot be read.
  virtual std::expected<std::vector<HistoryEntry>, std::string> savedScans(
      const std::string& root) {
    (void)root;
    return std::vector<HistoryEntry>{};
  }
  // The scan in one of them (the host may keep the last one loaded), or why
  // not, in words (a damaged file is skipped by the caller).
  virtual std::expected<std::shared_ptr<Scan>, std::string> loadSavedScan(const HistoryEntry& entry,
                                                                          const std::string& root) {
    (void)root;
    return std::unexpected(entry.file + " cannot be read");
  }
  // Brings the Changes view into view: the current scan against `earlier`
  // (its scan as loadSavedScan gave it), from the folder `underPath`, with
  // the `since` text that chose it.
  virtual void showChanges(const HistoryEntry& earlier, const std::string& since,
                           const std::string& underPath) {
    (void)earlier, (void)since, (void)underPath;
  }
  // The comparison of two folders (compareFolders); a host may have worked
  // it out before the call reached it.
  virtual ScanComparison comparison(const NodePtr& before, const NodePtr& after) {
    return compareFolders(before, after);
  }
  // The clock, in milliseconds since 1970 (UTC).
  virtual std::int64_t nowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace velto
