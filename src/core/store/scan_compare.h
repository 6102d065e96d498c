// Comparing one folder in two scans of the same root: what grew, shrank,
// appeared and disappeared among the listed entries below it.
//
// Entries are matched by name within their matched parent folders, so by
// path within the root: a name with the same bytes first, else the first
// canonically equivalent name (the lookup rules of Scan::nodeAt). A folder
// that moved is a different path, so it shows as gone in one place and new
// in the other. A folder in one scan and a file of the same name in the
// other are gone and new as well.
//
// Pure: reads both trees and keeps pointers into them. Use it on the thread
// that reads the scans, while neither tree changes.
#pragma once

#include <cstdint>
#include <vector>

#include "model/models.h"

namespace velto {

struct EntryChange {
  NodePtr before;  // null for an entry that appeared
  NodePtr after;   // null for an entry that disappeared
  std::int64_t change() const;
};

struct ScanComparison {
  // The compared folder (or file) in each scan; one of them may be null
  // when it exists in one scan only.
  NodePtr before;
  NodePtr after;
  std::int64_t beforeSize = 0;
  std::int64_t afterSize = 0;
  // Largest change first (by its magnitude); equal ones in the order of the
  // tree (larger siblings first). An entry that appeared or disappeared is
  // listed, not the entries inside it. A folder whose change is nine tenths
  // or more the change of one folder inside it is left out for that folder,
  // so a chain of folders above one change is told once.
  std::vector<EntryChange> grew;
  std::vector<EntryChange> shrank;
  std::vector<EntryChange> appeared;
  std::vector<EntryChange> gone;
  // What the scans hold below the folder beyond their listed files: folders
  // under 1 MB, files under 10 MB and what could not be read, in bytes.
  std::int64_t unlistedBefore = 0;
  std::int64_t unlistedAfter = 0;
};

// Compares `before` (the earlier scan's node) with `after` (the current
// one's); either may be null, not both.
ScanComparison compareFolders(const NodePtr& before, const NodePtr& after);

// The child of `parent` that matches `name` by the rules above, or null.
NodePtr matchingChild(const Node& parent, const std::string& name);

}  // namespace velto
