// The scan tree: Node, Scan and Markers, plus paths inside a scan.
//
// A Scan owns its root; every Node owns its children (shared_ptr) and points
// to its parent without owning it (weak_ptr), so a node the host still holds
// can outlive its tree. Nodes are shared by identity: detach, isDescendantOf
// and every lookup compare pointers, never names.
//
// Not thread-safe: a tree is built on one thread (the scanner's queue or the
// decoder's caller) and afterwards read and changed on the app's main thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velto {

// a + b, saturating at the limits of int64: sizes and counts never wrap.
// Inline, as the parser adds on every line it reads.
constexpr std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum))
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  return sum;
}

// Project marker files found directly inside a folder, as bit flags. The
// scan file stores rawValue as a number, so a bit keeps its value forever;
// new markers take new bits.
struct Markers {
  std::uint32_t rawValue = 0;

  static constexpr std::uint32_t packageJSONBit = 1;
  static constexpr std::uint32_t cargoTomlBit = 2;
  static constexpr std::uint32_t podfileBit = 4;
  static constexpr std::uint32_t pyvenvCfgBit = 8;
  static constexpr std::uint32_t pubspecBit = 16;
  static constexpr std::uint32_t gradleBit = 32;
  static constexpr std::uint32_t swiftPackageBit = 64;
  static constexpr std::uint32_t pythonProjectBit = 1u << 7;
  static constexpr std::uint32_t mavenBit = 1u << 8;
  static constexpr std::uint32_t gradleSettingsBit = 1u << 9;
  static constexpr std::uint32_t dotnetProjectBit = 1u << 10;
  static constexpr std::uint32_t stackBit = 1u << 11;
  static constexpr std::uint32_t cabalBit = 1u << 12;
  static constexpr std::uint32_t mixBit = 1u << 13;
  static constexpr std::uint32_t duneBit = 1u << 14;
  static constexpr std::uint32_t zigBit = 1u << 15;
  static constexpr std::uint32_t cmakeCacheBit = 1u << 16;
  static constexpr std::uint32_t cmakeListsBit = 1u << 17;
  static constexpr std::uint32_t terraformBit = 1u << 18;
  static constexpr std::uint32_t unityBit = 1u << 19;
  static constexpr std::uint32_t godotBit = 1u << 20;

  static constexpr Markers packageJSON() { return Markers{packageJSONBit}; }
  static constexpr Markers cargoToml() { return Markers{cargoTomlBit}; }
  static constexpr Markers podfile() { return Markers{podfileBit}; }
  static constexpr Markers pyvenvCfg() { return Markers{pyvenvCfgBit}; }
  static constexpr Markers pubspec() { return Markers{pubspecBit}; }
  static constexpr Markers gradle() { return Markers{gradleBit}; }
  static constexpr Markers swiftPackage() { return Markers{swiftPackageBit}; }
  static constexpr Markers pythonProject() { return Markers{pythonProjectBit}; }
  static constexpr Markers maven() { return Markers{mavenBit}; }
  static constexpr Markers gradleSettings() { return Markers{gradleSettingsBit}; }
  static constexpr Markers dotnetProject() { return Markers{dotnetProjectBit}; }
  static constexpr Markers stack() { return Markers{stackBit}; }
  static constexpr Markers cabal() { return Markers{cabalBit}; }
  static constexpr Markers mix() { return Markers{mixBit}; }
  static constexpr Markers dune() { return Markers{duneBit}; }
  static constexpr Markers zig() { return Markers{zigBit}; }
  static constexpr Markers cmakeCache() { return Markers{cmakeCacheBit}; }
  static constexpr Markers cmakeLists() { return Markers{cmakeListsBit}; }
  static constexpr Markers terraform() { return Markers{terraformBit}; }
  static constexpr Markers unity() { return Markers{unityBit}; }
  static constexpr Markers godot() { return Markers{godotBit}; }

  struct FileName {
    std::string_view name;
    std::uint32_t bit;
  };
  // Every marker file, by exact (case-sensitive) name: the one table. The
  // parser's quick filter is derived from it, so a new marker is one row.
  static constexpr std::array<FileName, 26> fileNames{{
      {"package.json", packageJSONBit},
      {"Cargo.toml", cargoTomlBit},
      {"Podfile", podfileBit},
      {"pyvenv.cfg", pyvenvCfgBit},
      {"pubspec.yaml", pubspecBit},
      {"build.gradle", gradleBit},
      {"build.gradle.kts", gradleBit},
      {"Package.swift", swiftPackageBit},
      {"pyproject.toml", pythonProjectBit},
      {"setup.py", pythonProjectBit},
      {"setup.cfg", pythonProjectBit},
      {"tox.ini", pythonProjectBit},
      {"noxfile.py", pythonProjectBit},
      {"requirements.txt", pythonProjectBit},
      {"pom.xml", mavenBit},
      {"settings.gradle", gradleSettingsBit},
      {"settings.gradle.kts", gradleSettingsBit},
      {"stack.yaml", stackBit},
      {"cabal.project", cabalBit},
      {"mix.exs", mixBit},
      {"dune-project", duneBit},
      {"build.zig", zigBit},
      {"CMakeCache.txt", cmakeCacheBit},
      {"CMakeLists.txt", cmakeListsBit},
      {"project.godot", godotBit},
      {"Assembly-CSharp.csproj", unityBit},
  }};
  // Marker files by the end of their name (a project file names its project):
  // the name must be longer than the suffix. A name may match both tables;
  // it then sets both bits (Unity's generated project is a .NET project too).
  static constexpr std::array<FileName, 5> fileSuffixes{{
      {".csproj", dotnetProjectBit},
      {".fsproj", dotnetProjectBit},
      {".vbproj", dotnetProjectBit},
      {".cabal", cabalBit},
      {".tf", terraformBit},
  }};

  // The members a marker file name sets, if any.
  static std::optional<Markers> byFileName(std::string_view fileName);
  // Shortest and longest name of the exact table, in bytes: a quick filter.
  static constexpr std::size_t minFileNameLength = [] {
    std::size_t n = fileNames[0].name.size();
    for (const FileName& f : fileNames) n = std::min(n, f.name.size());
    return n;
  }();
  static constexpr std::size_t maxFileNameLength = [] {
    std::size_t n = 0;
    for (const FileName& f : fileNames) n = std::max(n, f.name.size());
    return n;
  }();
  // Whether a name ending in this byte can match the suffix table.
  static constexpr bool mayEndASuffix(char last) {
    for (const FileName& f : fileSuffixes)
      if (f.name.back() == last) return true;
    return false;
  }

  constexpr bool contains(Markers m) const { return (rawValue & m.rawValue) == m.rawValue; }
  constexpr bool isEmpty() const { return rawValue == 0; }
  constexpr void insert(Markers m) { rawValue |= m.rawValue; }
  constexpr void remove(Markers m) { rawValue &= ~m.rawValue; }
  constexpr Markers operator|(Markers m) const { return Markers{rawValue | m.rawValue}; }
  constexpr Markers operator&(Markers m) const { return Markers{rawValue & m.rawValue}; }
  constexpr Markers subtracting(Markers m) const { return Markers{rawValue & ~m.rawValue}; }
  constexpr bool operator==(const Markers&) const = default;
};

class Node;
using NodePtr = std::shared_ptr<Node>;

// One listed folder or file of a scan.
class Node : public std::enable_shared_from_this<Node> {
 public:
  // Nodes are always held by shared_ptr; `rootPath` only for a root.
  static NodePtr make(std::string name, bool isDirectory, std::int64_t size, std::int64_t items,
                      std::optional<std::string> rootPath = std::nullopt);

  Node(std::string name, bool isDirectory, std::int64_t size, std::int64_t items,
       std::optional<std::string> rootPath);

  const std::string name;
  const bool isDirectory;
  // True when the name on disk was not valid UTF-8 and the scanner put U+FFFD
  // in place of the bad bytes: `name` then no longer spells the entry, so the
  // entry cannot be named exactly (the plan builder refuses it).
  bool nameRepaired = false;
  // Beside isDirectory, in padding that is there anyway: a node (with its
  // shared_ptr control block) then fits a 144-byte malloc chunk, not 160.
  Markers markers;
  std::int64_t size;
  std::int64_t items;
  std::vector<NodePtr> children;
  std::weak_ptr<Node> parent;
  // Only on a root: the full path it stands for. A pointer rather than an
  // optional keeps every other node 32 bytes smaller.
  const std::unique_ptr<const std::string> rootPath;

  // The estimated memory of one node with a name of `nameBytes`: the node,
  // its control block, its slot in the parent's list and its name. What a
  // tree may take in all is Scan::memoryBudget.
  static std::size_t memoryCost(std::size_t nameBytes);

  // Whether `name` can be the name of an entry below a root: not empty, not
  // "." or "..", and without "/" or NUL. Scanner output and scan files with
  // any other name are refused, so a path built from names always walks down.
  static bool isEntryName(std::string_view name);

  // Sets the child's parent to this node and appends it to `children`. Sizes
  // are not changed, and the child is not taken out of another list. This node
  // must be owned by a shared_ptr.
  void add(NodePtr child);

  // Children by size, largest first, stable; then each child folder likewise.
  void sortChildren();

  // The full path, rebuilt from the parents on every call.
  std::string path() const;

  // True when this node's name or one above it was repaired: its path then
  // names no entry on disk exactly, so it can be neither planned nor ticked.
  bool pathIsRepaired() const;

  // Why such an entry cannot be planned or ticked, for the person.
  static constexpr std::string_view repairedPathReason =
      "A name on this path is not valid UTF-8 on disk, so Velto cannot name it exactly. "
      "Move it to the Trash in the file manager instead.";

  // 0 for a node without a parent, else the parent's depth plus 1.
  int depth() const;

  // True when `other` is a strict ancestor (by identity).
  bool isDescendantOf(const Node& other) const;

  // Removes this node from its parent's children and subtracts its size and
  // items (+1) from every ancestor, floored at 0. No-op without a parent.
  void detach();

  // size minus the children's sizes, or 0 when that is not positive.
  std::int64_t remainder() const;
};

// A finished scan: the tree and what is known about it.
class Scan {
 public:
  // The most memory one scan tree may take, by Node::memoryCost per node:
  // 1 GiB holds some 3.5 million listed folders (>= 1 MB) and files
  // (>= 10 MB), more than any real disk lists. Scanners and the scan file's
  // reader both hold to it.
  static constexpr std::size_t memoryBudget = std::size_t{1} << 30;

  Scan(NodePtr root, double date, double duration, std::int64_t unreadable,
       std::int64_t volumeTotal = 0, std::int64_t volumeFree = 0);

  const NodePtr root;
  const double date;      // seconds since 1970, when the scan started
  const double duration;  // seconds
  const std::int64_t unreadable;
  std::int64_t volumeTotal;
  std::int64_t volumeFree;  // what the person can still write
  // Free including the blocks the file system keeps in reserve for the
  // system (ext4 keeps 5%); the linux overview counts what is in use from it.
  std::int64_t volumeFreeIncludingReserved = 0;
  // The scan's root is the top of its file system (a mount point): only then
  // can the scan be compared with what the file system has in use.
  bool rootIsMountPoint = false;
  // Which folder the scan covered, as the file system tells it when the scan
  // began (device and inode): Move to Trash acts only inside that same
  // folder, whatever its path leads to later. 0: not known (a scan file
  // written before it was kept).
  std::uint64_t rootDevice = 0;
  std::uint64_t rootInode = 0;

  // Trims, expands "~" to `home`, folds "/System/Volumes/Data" and drops
  // trailing slashes.
  static std::string normalize(std::string_view text, std::string_view home);
  // The same without the trimming, for text trimmed already whose ends may
  // belong to a name (a tab read back from "\t").
  static std::string expand(std::string_view text, std::string_view home);

  // The node at that path ("~" meaning `home`), or nullptr. On Linux names
  // that differ in bytes are different files, so at every step the child
  // whose name matches byte for byte wins; only where no child matches
  // exactly is the first canonically equivalent one taken. White space
  // around the text is trimmed only when the text as given names nothing.
  // Only when that finds nothing either are the escapes of a reply ("\n",
  // "\x1B", "\u202E", see text::escapeControls) read back, so a path copied
  // from a reply names the entry whose name holds those characters.
  NodePtr nodeAt(std::string_view text, std::string_view home) const;
};

// Finds many paths in one scan: the children of a folder with many entries
// are indexed by name the first time a lookup passes through it, so n
// lookups cost O(n * depth) rather than O(n * siblings). Same answers as
// Scan::nodeAt. Holds pointers into the tree: use it only while the tree is
// not changed, on the thread that reads the scan.
class NodeFinder {
 public:
  explicit NodeFinder(std::shared_ptr<const Scan> scan) : scan_(std::move(scan)) {}

  // As Scan::nodeAt.
  NodePtr find(std::string_view text, std::string_view home);

 private:
  const NodePtr* exactChild(const Node& parent, std::string_view name);

  std::shared_ptr<const Scan> scan_;
  std::unordered_map<const Node*, std::unordered_map<std::string_view, const NodePtr*>> index_;
};

}  // namespace velto
