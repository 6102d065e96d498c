// The map of one node cut down to what can be drawn: what Velto's window
// draws and what the map view in an assistant's conversation draws (one
// source for both). Paths are written as Format::path writes them under the
// rules' home, names escaped as in the tools' replies.
//
// Pure functions of their arguments; call them where the tree may be read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "model/models.h"
#include "rules/rules.h"
#include "text/json.h"

namespace velto::tools {

// How much of a tree one map answer holds. A map is drawn in about a
// million pixels, so an entry below 1/minFractionDenominator of the zoomed
// node's size (some 10 x 10 pixels) would be a speck: those are summed into
// their folder's "smaller items". On a generated 1M-node scan the root's
// answer holds about a thousand entries in under 60 KB (velto-bench window).
struct MapLimits {
  std::size_t maxTiles = 1'500;  // entries, the zoomed node not counted
  int maxDepth = 4;              // levels below the zoomed node
  std::int64_t minFractionDenominator = 10'000;
};

// The zoomed node down to what can be drawn:
//   {"path", "size", "ancestors": [{"name", "path"}...], "assessments":
//    [{"verdict", "kind", "reason"}...], "tree": NODE}
// NODE is {"n": name, "s": size, "a": index into assessments, "d": 1 for a
// folder, "p": its path only where it is not the parent's path + "/" + name,
// "c": [NODE...] largest first when any child is drawn, "o"/"on": size and
// count of the folder's entries too small to draw (its unlisted remainder
// included in "o")}. Children are drawn largest first across the whole tree,
// so a big grandchild wins over a tiny child.
json::Value mapOf(const NodePtr& zoom, const Rules& rules, const MapLimits& limits = {});

// mapOf(zoom) with every node marked with its change against the earlier
// scan: "ch": "grew" | "shrank" | "new" | "same" and "b": its earlier size
// (absent when new).
json::Value changesMapOf(const NodePtr& zoom, std::shared_ptr<const Scan> earlier,
                         const Rules& rules, const MapLimits& limits = {});

}  // namespace velto::tools
