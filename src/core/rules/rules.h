// Assessments: what an entry of a scan is, whether it may go, why, and how it
// is removed; and the collection of everything safe to delete.
//
// Rules is an immutable value holding the home folder's path, the platform
// profile whose tables it speaks, and the few other folders of the person's
// account that the executables read at start (the personal folders, the
// trash, Velto's own folder). Its operations are pure functions of the tree
// and those values: they never touch the disk and cache nothing. Use on the
// thread that reads the tree.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/models.h"
#include "model/profile.h"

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

// Folders of the person's account beyond the home folder, read by the
// executables at start and passed in.
struct UserFolders {
  // The XDG user directories from user-dirs.dirs: key ("DESKTOP", "VIDEOS",
  // ...) and full path. Keys not given take their default folder in the home
  // folder. Read by the linux profile only.
  std::vector<std::pair<std::string, std::string>> userDirs = {};
  // The person's trash ($XDG_DATA_HOME/Trash); empty means
  // ~/.local/share/Trash. Read by the linux profile only.
  std::string trash = {};
  // Velto's own folder (socket, scan file, plans); empty when not known.
  std::string support = {};
};

class Rules {
 public:
  // `home` is kept exactly as passed, never normalised. The profile's
  // personal folders are put together here, once.
  explicit Rules(std::string home, Profile profile = Profile::macos, UserFolders folders = {});

  std::string home;
  Profile profile;
  // Full paths of the person's top-level folders ("Your files", never
  // planned whole), in the order of the profile's table.
  std::vector<std::string> personalFolders;
  // linux: the person's trash folder; empty for macos (its table names
  // ~/.Trash).
  std::string trash;
  // Velto's own folder; empty when not known.
  std::string support;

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

  // The personal folder the path is, if any (its index in personalFolders).
  std::optional<std::size_t> personalFolderAt(std::string_view path) const;

  // linux: true when the path is a trash folder (the person's, or a volume's
  // .Trash-UID or .Trash) or lies inside one. Always false for macos, whose
  // ~/.Trash is a row of its table.
  bool isInTrash(std::string_view path) const;

  // linux: the trash folders at or below `root` (the person's, a volume's
  // .Trash-UID or .Trash), outermost ones only, in tree order. Empty for
  // macos, whose ~/.Trash is a row of its table.
  std::vector<NodePtr> trashFolders(const NodePtr& root) const;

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
