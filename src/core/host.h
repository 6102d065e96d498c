// VeltoHost: what the app offers the tool handlers, to read its scan and steer
// its window. The app implements it; the tool server holds it without owning
// it. Every call comes on the thread that runs the tool call (the app's main
// thread), one at a time, and every Node passed belongs to the scan that
// currentScan gave for that same call.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models.h"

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
};

}  // namespace velto
