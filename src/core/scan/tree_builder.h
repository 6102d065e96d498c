// TreeBuilder: the one place that decides which entries of a scan become
// Nodes, whichever scanner reports them (gdu's export through GduParser, or
// our own walk through DiskWalker): folders from minDirectory bytes, files
// from minFile bytes, names that can be a path component (names that were
// not valid UTF-8 repaired and marked), the project marker files, and the
// memory budget of one scan tree.
//
// Threads: the budget is counted atomically, so the walker's workers share
// one builder; everything else is a pure function of its arguments. The
// nodes it makes belong to the caller.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/models.h"

namespace velto {

class TreeBuilder {
 public:
  struct Limits {
    std::int64_t minDirectory;  // a folder other than the root is listed from this size
    std::int64_t minFile;       // a file is listed from this size
    // The most memory the tree may take, as estimated per listed entry
    // (entryCost). 1 GiB holds some 3.5 million listed folders (>= 1 MB)
    // and files (>= 10 MB): more than any real disk lists.
    std::size_t memoryBudget = defaultMemoryBudget;
  };
  static constexpr std::size_t defaultMemoryBudget = Scan::memoryBudget;

  // An entry's name as the scanner gave it, with whether it had to be
  // repaired (it was not valid UTF-8, so it no longer spells the entry).
  struct Name {
    std::string text;
    bool repaired = false;
  };

  // A name from raw bytes: invalid UTF-8 replaced per sequence with U+FFFD
  // and marked.
  static Name nameFromBytes(std::string_view bytes);

  // The part of `path` after the last "/" that is followed by something;
  // "/" for "/".
  static std::string lastComponent(std::string_view path);

  // The estimated memory of one listed entry with a name of `nameBytes`:
  // the node, its control block, its slot in the parent's list and its name.
  static std::size_t entryCost(std::size_t nameBytes);

  // The marker a small file of that name sets on its folder, if any.
  static std::optional<Markers> markerOf(std::string_view fileName) {
    return Markers::byFileName(fileName);
  }

  explicit TreeBuilder(Limits limits) : limits_(limits) {}

  const Limits& limits() const { return limits_; }
  bool listsFolder(std::int64_t size) const { return size >= limits_.minDirectory; }
  bool listsFile(std::int64_t size) const { return size >= limits_.minFile; }

  // The root, listed whatever its size, named by the last component of
  // `path` and standing for `path`. nullptr once the budget is passed.
  NodePtr makeRoot(std::string path, std::int64_t size, std::int64_t items);

  // A listed entry below the root, not yet attached. nullptr when the name
  // cannot be a path component ("", ".", "..", "a/b": its bytes still count
  // in the folders above) or when the budget is passed (see overBudget).
  NodePtr makeEntry(Name name, bool isDirectory, std::int64_t size, std::int64_t items);

  // Whether a listed entry was refused for the budget; from then on every
  // entry is.
  bool overBudget() const { return overBudget_.load(std::memory_order_relaxed); }
  // The estimated memory of the entries made so far.
  std::size_t treeBytes() const { return treeBytes_.load(std::memory_order_relaxed); }

  // Orders every folder's children largest first, equal sizes by name (byte
  // order), without recursion: a walk's result then depends neither on the
  // order the file system lists names nor on which worker finished first.
  static void sortBySizeThenName(Node& root);

 private:
  bool charge(std::size_t nameBytes);

  const Limits limits_;
  std::atomic<std::size_t> treeBytes_{0};
  std::atomic<bool> overBudget_{false};
};

}  // namespace velto
