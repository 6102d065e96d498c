// GduParser: turns gdu's JSON export (`gdu -n -p -x -o - PATH`), as it streams
// in, into a tree of Nodes that lists only folders of at least minDirectory
// bytes and files of at least minFile bytes. Lines are read straight from the
// bytes; a JSON parser is only used for escaped names and odd entries.
//
// Exports without folder totals (gdu before 5.37, e.g. Debian's 5.22) are
// mended: such a folder gets a provisional node whose size and item count are
// summed from its entries and decided when it closes.
//
// One parser serves one export. Not thread-safe: create, feed and finish it on
// one thread. The returned tree belongs to the caller.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models.h"

namespace velto {

class GduParser {
 public:
  struct Limits {
    std::int64_t minDirectory;  // a folder other than the root is listed from this size
    std::int64_t minFile;       // a file is listed from this size
    int maxDepth;               // the most folders open at once, the root included
  };

  // The three ways an export can fail. Compare by value (kind and line).
  struct Failure {
    enum class Kind { tooDeep, empty, unbalanced };
    Kind kind;
    std::int64_t line = 0;  // tooDeep only: the 1-based offending line

    static Failure tooDeep(std::int64_t line) { return Failure{Kind::tooDeep, line}; }
    static Failure empty() { return Failure{Kind::empty, 0}; }
    static Failure unbalanced() { return Failure{Kind::unbalanced, 0}; }

    // "tooDeep(line: 12)", "empty" or "unbalanced".
    std::string describe() const;
    bool operator==(const Failure&) const = default;
  };

  GduParser(Limits limits, std::optional<std::string> rootPath);

  // The next chunk of the export, of any length, cut at any byte.
  void feed(std::string_view bytes);

  // Called once after the last chunk: the sorted root, or the first failure.
  std::expected<NodePtr, Failure> finish();

  std::int64_t lines() const { return lines_; }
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

  Limits limits_;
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
