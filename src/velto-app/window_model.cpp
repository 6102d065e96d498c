/*
 * Turns what the host holds (scan, zoom, highlight, ticks, plan, trash results) into the JSON the
 * page reads, changing nothing in the host itself. The Free Up Space list is a cache: its lookups
 * first refresh it against the host's scan and tree version, then work from indexes into one
 * vector of entries. A Move to Trash passes through here in a fixed order: the moved sizes are
 * summed while the nodes are still in the tree, the host finishes the move, and then the answer is
 * built from the host's last outcomes. Values that are missing become null or an absent key,
 * depending on the field.
 */
#include "window_model.h"

#include <algorithm>
#include <cmath>

#include "model/models.h"
#include "store/scan_compare.h"
#include "text/format.h"
#include "text/text.h"
#include "tools/map_view.h"

namespace velto::window {

// Each group holds indexes into `entries`, not copies, so the vector must stay unchanged while the
// rows are built. The total is the sum of the group sizes, while "count" is the length of the
// whole list.
json::Value freeUpSpace(const std::vector<Rules::Entry>& entries, const std::string& home) {
  std::int64_t total = 0;
  json::Value categories = json::Value::array();
  for (const CategoryGroup& group : groupByCategory(entries)) {
    json::Value rows = json::Value::array();
    for (std::size_t index : group.entries) {
      const Rules::Entry& entry = entries[index];
      json::Value row = {{"path", Format::path(entry.node->path(), home)},
                         {"size", entry.node->size},
                         {"kind", entry.assessment.kind},
                         {"reason", entry.assessment.reason},
                         {"folder", entry.node->isDirectory}};
      if (entry.node->pathIsRepaired()) row["cannotTick"] = Node::repairedPathReason;
      rows.push_back(std::move(row));
    }
    total = saturatingAdd(total, group.size);
    categories.push_back({{"name", std::string(group.category)},
                          {"size", group.size},
                          {"entries", std::move(rows)}});
  }
  return {{"size", total}, {"count", entries.size()}, {"categories", std::move(categories)}};
}

// Rebuilds the entries and both indexes together, or leaves all of them alone. built_ makes the
// first call build even when the host has no scan and version 0, which would match the initial
// members.
void FreeUpSpaceList::refresh(AppHost& host) {
  const std::shared_ptr<Scan> scan = host.currentScan();
  // scan_ is only compared, never followed, so it does not keep the scan alive. The version is
  // compared too, because moving entries to the Trash changes the tree within the same scan.
  if (built_ && scan.get() == scan_ && host.treeVersion() == treeVersion_) return;
  built_ = true;
  scan_ = scan.get();
  treeVersion_ = host.treeVersion();
  entries_ = scan ? host.rules().reclaimable(scan->root) : std::vector<Rules::Entry>{};
  // The maps hold positions in entries_, so they must be emptied whenever that vector is replaced;
  // an old position could name another entry or lie past the end.
  byShownPath_.clear();
  byFullPath_.clear();
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    std::string full = entries_[i].node->path();
    // Uses `full` before the next statement moves it away. emplace keeps the first entry if two
    // paths are written the same way, so a later one cannot be found by its shown form.
    byShownPath_.emplace(Format::path(full, host.settings.home), i);
    byFullPath_.emplace(std::move(full), i);
  }
}

const std::vector<Rules::Entry>& FreeUpSpaceList::entries(AppHost& host) {
  refresh(host);
  return entries_;
}

// Paths the list does not hold are skipped, so the result can be shorter than the request, or
// empty, which the tick route answers with a 404. The request's order is kept, and a path given
// twice yields its node twice.
std::vector<NodePtr> FreeUpSpaceList::find(AppHost& host, const std::vector<std::string>& paths) {
  refresh(host);
  std::vector<NodePtr> nodes;
  for (const std::string& path : paths)
    if (auto it = byShownPath_.find(path); it != byShownPath_.end())
      nodes.push_back(entries_[it->second].node);
  return nodes;
}

// The host keeps ticks as full paths, hence the second index. A ticked path that is not listed now
// adds nothing, so this count can be lower than the number of paths state() sends as "ticked".
FreeUpSpaceList::Total FreeUpSpaceList::ticked(AppHost& host) {
  refresh(host);
  Total total;
  for (const std::string& path : host.tickedPaths())
    if (auto it = byFullPath_.find(path); it != byFullPath_.end()) {
      ++total.count;
      total.size = saturatingAdd(total.size, entries_[it->second].node->size);
    }
  return total;
}

json::Value changes(AppHost& host, const MapLimits& limits, std::size_t perList) {
  const std::string& home = host.settings.home;
  const std::shared_ptr<Scan> current = host.currentScan();
  const auto& shown = host.changes();
  if (!current || !shown) return {{"error", "Changes shows nothing yet: ask for compare_scans."}};
  const std::shared_ptr<Scan> earlier = host.changesScan();
  if (!earlier) return {{"error", "The earlier scan cannot be read any more."}};

  // Either node can be null: `after` when the folder is gone from the current scan, `before` when
  // the earlier scan did not have it.
  const NodePtr after = current->nodeAt(shown->under, home);
  const NodePtr before = earlier->nodeAt(shown->under, home);
  const ScanComparison cmp = host.comparison(before, after);
  // For entries found in both scans: both sides are read without a check. The rows stop at perList
  // while "counts" gives the full lengths, so 57 grown entries with a limit of 20 give 20 rows and
  // a count of 57.
  auto changed = [&](const std::vector<EntryChange>& list) {
    json::Value rows = json::Value::array();
    for (std::size_t i = 0; i < list.size() && i < perList; ++i)
      rows.push_back({{"path", Format::path(list[i].after->path(), home)},
                      {"before", list[i].before->size},
                      {"after", list[i].after->size},
                      {"change", list[i].change()}});
    return rows;
  };
  // For entries found in one scan only: an appeared one is read from its later side, a gone one
  // from its earlier side.
  auto present = [&](const std::vector<EntryChange>& list) {
    json::Value rows = json::Value::array();
    for (std::size_t i = 0; i < list.size() && i < perList; ++i) {
      const Node& node = list[i].after ? *list[i].after : *list[i].before;
      rows.push_back({{"path", Format::path(node.path(), home)}, {"size", node.size}});
    }
    return rows;
  };

  json::Value mapValue = nullptr;
  if (after) {
    mapValue = tools::changesMapOf(after, earlier, host.rules(), limits);
  }
  json::Value scans = json::Value::array();
  if (auto kept = host.savedScans(current->root->path())) {
    // Walked backwards to put the newest scan first.
    for (auto it = kept->rbegin(); it != kept->rend(); ++it) {
      const std::string date = Format::isoDate(static_cast<double>(it->millis) / 1000);
      // The first ten characters of an ISO date are the day: "2024-03-05T10:20:30" gives
      // "2024-03-05".
      scans.push_back({{"date", date}, {"day", date.substr(0, 10)}});
    }
  }
  return {{"since", shown->since},
          {"earlier", Format::isoDate(earlier->date)},
          {"current", Format::isoDate(current->date)},
          {"under", Format::path(shown->under, home)},
          {"before", cmp.beforeSize},
          {"after", cmp.afterSize},
          {"map", std::move(mapValue)},
          {"grew", changed(cmp.grew)},
          {"shrank", changed(cmp.shrank)},
          {"appeared", present(cmp.appeared)},
          {"gone", present(cmp.gone)},
          {"counts",
           {{"grew", cmp.grew.size()},
            {"shrank", cmp.shrank.size()},
            {"appeared", cmp.appeared.size()},
            {"gone", cmp.gone.size()}}},
          {"scans", std::move(scans)}};
}

// Serves both /api/state and every event of the stream, so it should stay cheap. Without a list
// the answer has no "tickedTotal", and the rules do not assess the tree for it.
json::Value state(AppHost& host, FreeUpSpaceList* list) {
  const std::string& home = host.settings.home;
  json::Value out = {
      {"version", host.version()}, {"treeVersion", host.treeVersion()}, {"view", host.view()}};
  const std::shared_ptr<Scan> scan = host.currentScan();
  const NodePtr zoom = host.zoomed();
  out["zoom"] = zoom ? json::Value(Format::path(zoom->path(), home)) : json::Value();

  // The highlight and what it covers now: entries moved away since drop out.
  json::Value highlight = json::Value::array();
  std::int64_t litSize = 0;
  for (const NodePtr& node : host.highlighted()) {
    highlight.push_back(Format::path(node->path(), home));
    litSize = saturatingAdd(litSize, node->size);
  }
  // The count has to be read before the next statement moves the array out.
  out["highlightTotal"] = {{"count", highlight.size()}, {"size", litSize}};
  out["highlight"] = std::move(highlight);
  out["caption"] = host.caption() ? json::Value(*host.caption()) : json::Value();
  out["home"] = home;

  json::Value ticked = json::Value::array();
  for (const std::string& path : host.tickedPaths()) ticked.push_back(Format::path(path, home));
  out["ticked"] = std::move(ticked);
  if (list) {
    const FreeUpSpaceList::Total total = list->ticked(host);
    out["tickedTotal"] = {{"count", total.count}, {"size", total.size}};
  }

  json::Value scanState = {{"root", Format::path(host.settings.root, home)}};
  if (host.isScanning()) {
    scanState["state"] = "scanning";
    // A scan may be running with no progress to report yet; then "phase" and its numbers are
    // absent and only the state is sent.
    if (const auto& p = host.scanProgress()) {
      if (p->kind == DiskScanner::Progress::Kind::walking) {
        scanState["phase"] = "walking";
        scanState["elapsed"] = static_cast<std::int64_t>(p->elapsed());
        scanState["entries"] = p->entries;
        scanState["bytes"] = p->bytes;
      } else {
        scanState["phase"] = "reading";
        // The clamp keeps the percentage within 0 to 100 whatever the fraction is; 0.426 becomes
        // 43.
        scanState["percent"] =
            static_cast<int>(std::lround(std::clamp(p->fraction(), 0.0, 1.0) * 100));
      }
    }
    // What the walk is likely to find, for a progress bar: the volume's used
    // bytes when the root is the volume's top, else the last scan's size of
    // the same root.
    if (scan && scan->root->path() == host.settings.root) {
      // Stays 0 unless the total is known and the free space is not negative, and 0 makes the next
      // statement fall back to the last scan's size. A total of 500 with 200 free gives 300.
      const std::int64_t used = scan->volumeTotal > 0 && scan->volumeFreeIncludingReserved >= 0
                                    ? scan->volumeTotal - scan->volumeFreeIncludingReserved
                                    : 0;
      scanState["expected"] = scan->rootIsMountPoint && used > 0 ? used : scan->root->size;
    }
  } else {
    scanState["state"] = host.scanFailure() ? "failed" : "idle";
  }
  if (host.scanFailure()) scanState["failure"] = *host.scanFailure();
  // These describe the scan the host holds now, so they are sent during a new scan as well.
  if (scan) {
    scanState["date"] = Format::isoDate(scan->date);
    scanState["size"] = scan->root->size;
  }
  out["scan"] = std::move(scanState);

  if (const auto& plan = host.plan()) {
    const AppHost::PlanState planState = host.planState();
    const auto& outcomes = host.planOutcomes();
    json::Value items = json::Value::array();
    std::size_t moved = 0;
    std::int64_t movedSize = 0;
    for (std::size_t i = 0; i < plan->items.size(); ++i) {
      const CleanupPlan::Item& item = plan->items[i];
      json::Value row = {{"path", Format::path(item.path, home)},
                         {"size", item.size},
                         {"kind", item.kind},
                         {"reason", item.reason}};
      // Null once the entry has left the tree, or when there is no scan; the verdict and "back"
      // below both depend on it.
      const NodePtr node = scan ? scan->nodeAt(item.path, home) : nullptr;
      // The verdict the map shows for it, while the scan still lists it;
      // once moved, the one it had at the press.
      if (node)
        row["verdict"] = rawValue(host.rules().assess(*node).verdict);
      else if (i < outcomes.size() && !outcomes[i].verdict.empty())
        row["verdict"] = outcomes[i].verdict;
      // Outcomes are matched to plan items by position, so both lists must keep the same order.
      // The bound check covers a shorter outcome list.
      if (host.planTrashed() && i < outcomes.size()) {
        row["result"] = outcomes[i].moved ? "moved" : "failed";
        if (outcomes[i].moved) {
          ++moved;
          // Adds the size written in the plan, not the scan's: the node may no longer be in the
          // tree.
          movedSize = saturatingAdd(movedSize, item.size);
        } else if (!outcomes[i].why.empty()) {
          row["why"] = outcomes[i].why;
        }
        // After a rescan: put back from the trash (or made again) since.
        if (planState == AppHost::PlanState::stale && outcomes[i].moved)
          row["back"] = node != nullptr;
      }
      items.push_back(std::move(row));
    }
    // Indexed by the numeric value of PlanState, so the texts must follow the enum's order, and a
    // new state needs its text here.
    static constexpr const char* kStates[] = {"planned", "moved", "partly-moved", "stale"};
    out["plan"] = {{"id", CleanupPlan::idString(plan->id)},
                   {"title", plan->title},
                   {"total", plan->total()},
                   {"items", std::move(items)},
                   {"trashed", host.planTrashed()},
                   {"state", kStates[static_cast<int>(planState)]},
                   {"moved", {{"count", moved}, {"size", movedSize}}}};
  } else {
    out["plan"] = nullptr;
  }
  if (const auto& shown = host.changes())
    out["changes"] = {
        {"since", shown->since},
        {"earlier", Format::isoDate(static_cast<double>(shown->earlier.millis) / 1000)},
        {"under", Format::path(shown->under, home)}};
  else
    out["changes"] = nullptr;
  out["trashing"] = host.isTrashing();
  json::Value trash = json::Value::array();
  for (const AppHost::TrashOutcome& outcome : host.lastTrash()) {
    json::Value row = {{"path", Format::path(outcome.path, home)},
                       {"result", outcome.moved ? "moved" : "failed"}};
    if (!outcome.moved) row["why"] = outcome.why;
    trash.push_back(std::move(row));
  }
  out["trash"] = std::move(trash);
  out["trashNote"] = host.trashNote();
  return out;
}

// Outcomes that failed, or whose path the scan does not hold, add nothing. The server runs this,
// finishTrash and trashAnswer in one main-thread job, so no other job there can change the tree
// between them.
std::int64_t movedSize(AppHost& host, const std::vector<AppHost::TrashOutcome>& outcomes) {
  const std::shared_ptr<Scan> scan = host.currentScan();
  std::int64_t total = 0;
  for (const AppHost::TrashOutcome& outcome : outcomes)
    if (NodePtr node =
            outcome.moved && scan ? scan->nodeAt(outcome.path, host.settings.home) : nullptr)
      total = saturatingAdd(total, node->size);
  return total;
}

// The rows and the count come from the host's last outcomes, but the size comes from the caller,
// since the moved nodes are out of the tree by now. Both must describe the same move.
json::Value trashAnswer(AppHost& host, std::int64_t movedSize,
                        const std::vector<trash::FolderSize>& folders) {
  const std::string& home = host.settings.home;
  json::Value results = json::Value::array();
  std::size_t moved = 0;
  for (const AppHost::TrashOutcome& outcome : host.lastTrash()) {
    json::Value row = {{"path", Format::path(outcome.path, home)},
                       {"result", outcome.moved ? "moved" : "failed"}};
    if (outcome.moved)
      ++moved;
    else
      row["why"] = outcome.why;
    results.push_back(std::move(row));
  }
  json::Value out = {{"results", std::move(results)},
                     {"moved", {{"count", moved}, {"size", movedSize}}}};
  if (host.settings.profile == Profile::linux) {
    // The variable does not get in the way of trash::FolderSize below, because a name before "::"
    // is looked up among namespaces and types only. With no folders the key is still sent, as an
    // empty array; the server copies it into the note when it is present.
    json::Value trash = json::Value::array();
    for (const trash::FolderSize& folder : folders)
      trash.push_back({{"path", Format::path(folder.path, home)}, {"size", folder.size}});
    out["trash"] = std::move(trash);
  }
  return out;
}

}  // namespace velto::window
