// What the window's page receives, as JSON values built from the host's state
// and its scan: the state that the page and the tools share, the map of one
// zoomed node cut down to what can be drawn, and the Free Up Space list.
// Every path is written as Format::path writes it ("~/..." under the home
// folder: the rules' or the host's, control characters escaped as in the
// tools' replies), the form the page shows and sends back; names are escaped
// the same way.
//
// Pure functions of their arguments; call them where the tree may be read,
// the app's main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "app_host.h"
#include "rules/rules.h"
#include "text/json.h"
#include "tools/map_view.h"
#include "trash_size.h"

namespace velto::window {

// The map of a node, as tools::mapOf draws it (the window's map and the
// conversation's map view share it).
using MapLimits = tools::MapLimits;
inline json::Value map(const NodePtr& zoom, const Rules& rules, const MapLimits& limits = {}) {
  return tools::mapOf(zoom, rules, limits);
}

// Free Up Space: the reclaimable entries of the root grouped by category,
// categories largest first (stable), entries in list order:
//   {"size", "count", "categories": [{"name", "size", "entries":
//    [{"path", "size", "kind", "reason", "cannotTick"}...]}...]}, "cannotTick"
// (why the entry cannot be ticked) only on an entry whose path holds a name
// that is not valid UTF-8 on disk.
json::Value freeUpSpace(const std::vector<Rules::Entry>& entries, const std::string& home);

// Free Up Space of the host's current tree, kept from one request to the
// next: the rules assess the whole tree once per tree version (a new scan,
// entries moved to the Trash), and a tick then only looks its paths up, so a
// tick costs the same on a scan of ten entries or of a million.
//
// Not thread-safe: use it where the tree may be read (the main thread).
class FreeUpSpaceList {
 public:
  // The entries as Rules::reclaimable lists them; rebuilt when the host's
  // scan or tree version changed since the last call.
  const std::vector<Rules::Entry>& entries(AppHost& host);
  // The listed entries among these paths (written as the page shows them).
  std::vector<NodePtr> find(AppHost& host, const std::vector<std::string>& paths);
  // How many entries are ticked and their total size.
  struct Total {
    std::size_t count = 0;
    std::int64_t size = 0;
  };
  Total ticked(AppHost& host);

 private:
  void refresh(AppHost& host);

  bool built_ = false;
  const Scan* scan_ = nullptr;
  std::uint64_t treeVersion_ = 0;
  std::vector<Rules::Entry> entries_;
  std::unordered_map<std::string, std::size_t> byShownPath_;
  std::unordered_map<std::string, std::size_t> byFullPath_;
};

// The Changes view: the current scan's map of the shown folder with each
// drawn entry's change since the earlier scan, and the largest changes:
//   {"since", "earlier": date, "current": date, "under", "before", "after",
//    "map": as map() (null when the folder is only in the earlier scan),
//    each NODE with "ch": "grew" | "shrank" | "new" | "same" and "b": its
//    size in the earlier scan (absent when new),
//    "grew"/"shrank": [{"path", "before", "after", "change"}...],
//    "appeared"/"gone": [{"path", "size"}...], at most `perList` each, with
//    "counts": {"grew", "shrank", "appeared", "gone"},
//    "scans": [{"date", "day"}...] the kept scans of the root, newest first}
// or {"error": text} when the earlier scan cannot be read any more.
json::Value changes(AppHost& host, const MapLimits& limits = {}, std::size_t perList = 20);

// The state the page shows beside the map (view, zoom, highlight, caption,
// ticks and, given the list, their total; scan, plan with each item's
// verdict, last Move to Trash), with the host's versions so the page knows
// when to ask for the map and the list again.
json::Value state(AppHost& host, FreeUpSpaceList* list = nullptr);

// The size the scan gives the outcomes that moved; call it before
// AppHost::finishTrash takes them out of the tree.
std::int64_t movedSize(AppHost& host, const std::vector<AppHost::TrashOutcome>& outcomes);

// The answer to a Move to Trash, after AppHost::finishTrash:
//   {"results": [{"path", "result": "moved" | "failed", "why"?}...],
//    "moved": {"count", "size"}, "trash": [{"path", "size"}...]}
// "trash" (the trash folders and what they hold now, `folders`) only on the
// Linux profile, where the space comes back only when the trash is emptied.
json::Value trashAnswer(AppHost& host, std::int64_t movedSize,
                        const std::vector<trash::FolderSize>& folders);

}  // namespace velto::window
