// GduParser: turns gdu's JSON export (`gdu -n -p -x -o - PATH`), as it streams
// in, into a tree of Nodes that lists only folders of at least minDirectory
// bytes and files of at least minFile bytes. Lines are read straight from the
// bytes; a JSON parser is only used for escaped names and odd entries.
//
// Which entries are listed, their names, markers and the memory budget are
// TreeBuilder's, shared with our own walker. A later hard link that gdu marks
// "hlnkc" adds no bytes: the file is counted once, at the first link.
//
// Exports without folder totals (gdu before 5.37, e.g. Debian's 5.22) are
// mended: such a folder gets a provisional node whose size and item count are
// summed from its entries and decided when it closes.
//
// One parser serves one export. Not thread-safe: create, feed and finish it on
// one thread. The returned tree belongs to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/models.h"
#include "scan/tree_builder.h"

namespace velto {

class GduParser {
 public:
  struct Limits {
    std::int64_t minDirectory;  // a folder other than the root is listed from this size
    std::int64_t minFile;       // a file is listed from this size
    int maxDepth;               // the most folders open at once, the root included
    // The longest line read. An entry's line holds a name of at most 255
    // bytes (a root path: 4096), each byte escaped at most six times
    // ("\u00XX"), its numbers and flags, and at most one "]," per open
    // folder: 64 KiB is far beyond any of that, yet stops an endless line.
    std::size_t maxLineBytes = defaultMaxLineBytes;
    // The most memory the tree may take, as estimated per listed entry
    // (entryCost). 1 GiB holds some 3.5 million listed folders (>= 1 MB)
    // and files (>= 10 MB): more than any real disk lists.
    std::size_t memoryBudget = defaultMemoryBudget;
  };
  static constexpr std::size_t defaultMaxLineBytes = 64 * 1024;
  static constexpr std::size_t defaultMemoryBudget = TreeBuilder::defaultMemoryBudget;
  // The estimated memory of one listed entry (TreeBuilder::entryCost).
  static std::size_t entryCost(std::size_t nameBytes);

  // The ways an export can fail. Compare by value (kind and line). The last
  // two are bounds: once one is hit, nothing more is read, so the caller can
  // stop the scanner at once.
  struct Failure {
    enum class Kind { tooDeep, empty, unbalanced, lineTooLong, tooLarge };
    Kind kind;
    std::int64_t line = 0;  // tooDeep, lineTooLong: the 1-based offending line

    static Failure tooDeep(std::int64_t line) { return Failure{Kind::tooDeep, line}; }
    static Failure empty() { return Failure{Kind::empty, 0}; }
    static Failure unbalanced() { return Failure{Kind::unbalanced, 0}; }
    static Failure lineTooLong(std::int64_t line) { return Failure{Kind::lineTooLong, line}; }
    static Failure tooLarge() { return Failure{Kind::tooLarge, 0}; }

    // "tooDeep(line: 12)", "empty", "unbalanced", "lineTooLong(line: 12)" or
    // "tooLarge".
    std::string describe() const;
    bool isBound() const { return kind == Kind::lineTooLong || kind == Kind::tooLarge; }
    bool operator==(const Failure&) const = default;
  };

  GduParser(Limits limits, std::optional<std::string> rootPath);

  // The next chunk of the export, of any length, cut at any byte.
  void feed(std::string_view bytes);

  // Called once after the last chunk: the sorted root, or the first failure.
  std::expected<NodePtr, Failure> finish();

  std::int64_t lines() const { return lines_; }
  // The failure met so far, if any (finish() may still find one).
  const std::optional<Failure>& failure() const { return failure_; }
  // The estimated memory of the tree so far (see Limits::memoryBudget).
  std::size_t treeBytes() const { return builder_.treeBytes(); }
  std::int64_t unreadable() const { return unreadable_; }
  // The root's item count, 0 until known (and for exports without folder
  // totals, whose root count is only known at the end).
  std::int64_t expectedItems() const { return expectedItems_; }

 private:
  // One open folder: a node, or a placeholder (node == nullptr) for a folder
  // that is not listed. Folders without totals sum what streams past inside
  // them; `known*` are the totals the export gave (negative when it gave none).
  struct Open {
    Node* node;
    std::int64_t knownSize;
    std::int64_t knownItems;
    std::int64_t sumSize;
    std::int64_t sumItems;
    bool provisional;  // node's size and items decided on close
  };

  bool plainFileLine(const char* begin, const char* end);
  void line(const char* begin, const char* end);
  void folder(const char* begin, const char* end);
  void file(const char* begin, const char* end);
  void fileIn(Open& top, const char* begin, const char* end);  // top: listed, or summing
  void close();
  // True when the builder made no node; sets tooLarge when that was the
  // budget.
  bool refused(const NodePtr& node);

  Limits limits_;
  TreeBuilder builder_;
  std::optional<std::string> rootPath_;
  std::vector<Open> stack_;
  NodePtr root_;
  std::string carry_;
  std::optional<Failure> failure_;
  std::int64_t lines_ = 0;
  std::int64_t unreadable_ = 0;
  std::int64_t expectedItems_ = 0;
  // Open folders without totals (the sums only matter while one is open).
  int provisionalOpen_ = 0;
};

}  // namespace velto
