// A VeltoHost for tests: returns scripted values and records every call with
// its arguments (paths of nodes, in order), so tests can check which host
// operations a tool used and in what order.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "plan/plan.h"
#include "tools/host.h"

namespace velto::test {

class FakeHost : public VeltoHost {
 public:
  // Scripted answers.
  std::shared_ptr<Scan> scan;
  std::string state = "idle";
  std::string description = "The Map is showing /.";
  std::set<std::string> ticked;  // paths of ticked entries

  // Every call, e.g. "openView map", "zoomMap /Users/me/Library",
  // "highlightNodes [/a, /b] caption", "setTicked true [/a]", "isTicked /a",
  // "showPlan Title", "startScan", "currentScan", "scanState", "viewDescription".
  std::vector<std::string> calls;
  std::vector<CleanupPlan> plans;  // every plan shown

  // The scan history: savedScans answers the entries of the asked root (by
  // key), loadSavedScan the scan stored under the entry's file name, or
  // "damaged" when there is none; the clock is `now`.
  std::vector<HistoryEntry> history;
  std::map<std::string, std::shared_ptr<Scan>> saved;
  std::int64_t now = 0;

  std::shared_ptr<Scan> currentScan() override {
    calls.push_back("currentScan");
    return scan;
  }
  std::string scanState() override {
    calls.push_back("scanState");
    return state;
  }
  void startScan() override { calls.push_back("startScan"); }
  void zoomMap(const NodePtr& node) override { calls.push_back("zoomMap " + node->path()); }
  void highlightNodes(const std::vector<NodePtr>& nodes,
                      const std::optional<std::string>& caption) override {
    calls.push_back("highlightNodes " + list(nodes) + (caption ? " " + *caption : ""));
  }
  void showPlan(const CleanupPlan& plan) override {
    calls.push_back("showPlan " + plan.title);
    plans.push_back(plan);
  }
  std::string viewDescription() override {
    calls.push_back("viewDescription");
    return description;
  }
  void openView(const std::string& view) override { calls.push_back("openView " + view); }
  bool isTicked(const NodePtr& node) override {
    calls.push_back("isTicked " + node->path());
    return ticked.count(node->path()) > 0;
  }
  void setTicked(const std::vector<NodePtr>& nodes, bool tick) override {
    calls.push_back(std::string("setTicked ") + (tick ? "true " : "false ") + list(nodes));
    for (const auto& n : nodes) {
      if (tick)
        ticked.insert(n->path());
      else
        ticked.erase(n->path());
    }
  }

  std::expected<std::vector<HistoryEntry>, std::string> savedScans(
      const std::string& root) override {
    calls.push_back("savedScans " + root);
    std::vector<HistoryEntry> out;
    for (const auto& e : history)
      if (e.rootKey == ScanHistory::rootKey(root)) out.push_back(e);
    return out;
  }
  std::expected<std::shared_ptr<Scan>, std::string> loadSavedScan(const HistoryEntry& entry,
                                                                  const std::string&) override {
    calls.push_back("loadSavedScan " + entry.file);
    auto it = saved.find(entry.file);
    if (it == saved.end()) return std::unexpected(entry.file + " is damaged or cut short");
    return it->second;
  }
  void showChanges(const HistoryEntry& earlier, const std::string& since,
                   const std::string& underPath) override {
    calls.push_back("showChanges " + earlier.file + " " + since + " " + underPath);
  }
  std::int64_t nowMillis() override { return now; }

  // Calls other than the reads every tool makes (currentScan, scanState,
  // isTicked, viewDescription): what changed the app.
  std::vector<std::string> changes() const {
    std::vector<std::string> out;
    for (const auto& c : calls)
      if (c != "currentScan" && c != "scanState" && c != "viewDescription" &&
          c.rfind("isTicked ", 0) != 0 && c.rfind("savedScans ", 0) != 0 &&
          c.rfind("loadSavedScan ", 0) != 0)
        out.push_back(c);
    return out;
  }

  static std::string list(const std::vector<NodePtr>& nodes) {
    std::string out = "[";
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (i) out += ", ";
      out += nodes[i]->path();
    }
    return out + "]";
  }
};

}  // namespace velto::test
