// Assessments: what an entry of a scan is, whether it may go, why, and how it
// is removed; and the collection of everything safe to delete.
//
// Rules is an immutable value holding the home folder's path. Its operations
// are pure functions of the tree and `home`: they never touch the disk and
// cache nothing. Use on the thread that reads the tree.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models.h"

namespace velto {

enum class Verdict { safe, yourCall, leave };

// "safe", "your_call", "leave".
std::string_view rawValue(Verdict v);
// "Safe to delete", "Your call", "Leave alone".
std::string_view title(Verdict v);
// Exact, case-sensitive match of a raw value.
std::optional<Verdict> verdictFromRawValue(std::string_view raw);
inline constexpr std::array<Verdict, 3> allVerdicts = {Verdict::safe, Verdict::yourCall,
                                                       Verdict::leave};

// How an entry is removed.
struct Remedy {
  enum class Case { manual, trash, none };
  Case kind = Case::none;
  std::string text;  // only for manual

  static Remedy manual(std::string text) { return Remedy{Case::manual, std::move(text)}; }
  static Remedy trash() { return Remedy{Case::trash, {}}; }
  static Remedy none() { return Remedy{Case::none, {}}; }
  bool operator==(const Remedy&) const = default;
};

struct Assessment {
  Verdict verdict = Verdict::leave;
  std::string kind;
  std::string reason;
  Remedy remedy;
  std::optional<std::string> category;
  bool opaque = false;
  bool generic = false;
  bool operator==(const Assessment&) const = default;
};

class Rules {
 public:
  // Kept exactly as passed; never normalised.
  explicit Rules(std::string home) : home(std::move(home)) {}

  std::string home;

  // The assessment of any node; never absent.
  Assessment assess(const Node& node) const;

  struct Entry {
    NodePtr node;
    Assessment assessment;
  };
  // Everything safe to delete under `node`, largest first, never nested.
  std::vector<Entry> reclaimable(const NodePtr& node) const;

  // True when the path equals `home` or begins with `home` + "/".
  bool isInsideHome(std::string_view path) const;

 private:
  std::optional<Assessment> rule(const Node& node) const;
  Assessment fallback(const Node& node) const;
};

// The entries of one category of a reclaimable list.
struct CategoryGroup {
  std::string_view category;         // "Other" when the assessments carry none
  std::int64_t size = 0;             // saturating sum of the entries' sizes
  std::vector<std::size_t> entries;  // indices into the list, in list order
};

// Groups a reclaimable list by category, largest total first, ties in the
// order each category first appears. The groups view into `entries`, which
// must outlive them.
std::vector<CategoryGroup> groupByCategory(const std::vector<Rules::Entry>& entries);

}  // namespace velto
