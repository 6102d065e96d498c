// Rule dispatch, assessment with inheritance from opaque folders, and the
// collection of everything safe to delete. The rows themselves live in
// rule_tables.cpp.
#include "rules/rules.h"

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>

#include "rules/rule_tables.h"
#include "text/text.h"

namespace velto {

std::string_view rawValue(Verdict v) {
  switch (v) {
    case Verdict::safe:
      return "safe";
    case Verdict::yourCall:
      return "your_call";
    case Verdict::leave:
      return "leave";
  }
  return "leave";
}

std::string_view title(Verdict v) {
  switch (v) {
    case Verdict::safe:
      return "Safe to delete";
    case Verdict::yourCall:
      return "Your call";
    case Verdict::leave:
      return "Leave alone";
  }
  return "Leave alone";
}

std::optional<Verdict> verdictFromRawValue(std::string_view raw) {
  for (Verdict v : allVerdicts)
    if (text::equal(raw, rawValue(v))) return v;
  return std::nullopt;
}

namespace {

// The part of `path` after the home folder when the path is inside it: empty
// for the home folder itself, else beginning with "/". Nothing otherwise. This
// is the one inside-the-home-folder test; isInsideHome and the dispatch share
// it.
std::optional<std::string> belowHome(std::string_view home, std::string_view path) {
  std::optional<std::string> rest = text::afterPrefix(path, home);
  if (rest && !rest->empty() && rest->front() != '/') rest.reset();
  return rest;
}

// The pieces of a path between slashes, empty pieces dropped. Rules are asked
// for every folder of large trees, so the usual depths need no allocation.
class Components {
 public:
  explicit Components(std::string_view rest) {
    std::size_t from = 0;
    while (from <= rest.size()) {
      std::size_t slash = rest.find('/', from);
      if (slash == std::string_view::npos) slash = rest.size();
      if (slash > from) push(rest.substr(from, slash - from));
      from = slash + 1;
    }
  }
  std::span<const std::string_view> all() const {
    return spilled_.empty() ? std::span<const std::string_view>(inline_.data(), count_)
                            : std::span<const std::string_view>(spilled_);
  }

 private:
  void push(std::string_view piece) {
    if (count_ < inline_.size()) {
      inline_[count_++] = piece;
      return;
    }
    if (spilled_.empty()) spilled_.assign(inline_.begin(), inline_.end());
    spilled_.push_back(piece);
  }
  std::array<std::string_view, 32> inline_;
  std::size_t count_ = 0;
  std::vector<std::string_view> spilled_;
};

struct OwnRule {
  std::optional<Assessment> assessment;
  // The collection walks into this entry although its assessment is opaque,
  // because folders below it that a table names as safe would otherwise
  // never be collected: macos ~/Library/Developer (the Xcode folders), linux
  // a Flatpak app's folder (its cache).
  bool walkInside = false;
};

using rule_tables::Fixed;
using rule_tables::fixedAssessment;

// The project-folder rules for a folder, from its own and its parent's markers.
std::optional<Assessment> projectRule(const Node& node, Profile profile) {
  if (!node.isDirectory) return std::nullopt;
  const NodePtr parent = node.parent.lock();
  const Markers parentMarkers = parent ? parent->markers : Markers{};
  return rule_tables::projectFolderRule(node.name, node.markers, parentMarkers, profile);
}

// rule(for:) of the macos profile, with the one extra fact the collection
// needs; computes the path and the components once.
OwnRule macosRule(const Rules& rules, const Node& node) {
  // App bundles first, wherever they are.
  if (node.isDirectory && text::endsWith(node.name, ".app"))
    return {fixedAssessment(Fixed::appBundle, Profile::macos)};

  const std::string path = node.path();
  const std::optional<std::string> rest = belowHome(rules.home, path);
  if (!rest) return {rule_tables::systemRule(path, node.name)};

  const Components pieces(*rest);
  const std::span<const std::string_view> parts = pieces.all();
  if (parts.empty()) return {fixedAssessment(Fixed::homeFolder, Profile::macos)};

  // What is never safe comes before every table that could call it safe.
  if (auto guarded = rule_tables::protectedHomeRule(parts, node.name, Profile::macos))
    return {std::move(guarded)};
  if (rule_tables::insideProtected(parts, Profile::macos)) return {};

  const std::string_view first = parts.front();
  const std::size_t count = parts.size();
  const bool inLibrary = text::equal(first, "Library");

  // Project folders: anywhere in the home folder except under ~/Library and
  // inside hidden top-level folders other than the Trash.
  const bool hiddenTopLevel =
      text::startsWith(first, ".") && count >= 2 && !text::equal(first, ".Trash");
  if (!inLibrary && !hiddenTopLevel) {
    if (auto project = projectRule(node, Profile::macos)) return {std::move(project)};
  }
  // The personal folders' row of the home table, from the one table of them.
  if (count == 1 && rules.personalFolderAt(path))
    return {fixedAssessment(Fixed::personalFolder, Profile::macos)};

  const bool libraryDeveloper = inLibrary && count == 2 && text::equal(parts[1], "Developer");
  return {rule_tables::homePlaceRule(parts, node.name), libraryDeveloper};
}

// rule(for:) of the linux profile.
OwnRule linuxRule(const Rules& rules, const Node& node) {
  const std::string path = node.path();
  // The trash first: nothing in it is a project folder or anything else of
  // its own, so everything in it takes the trash's assessment.
  if (rules.isInTrash(path)) {
    if (node.parent.expired() || !rules.isInTrash(node.parent.lock()->path()))
      return {fixedAssessment(Fixed::trash, Profile::linux)};
    return {};
  }
  if (rules.personalFolderAt(path)) return {fixedAssessment(Fixed::personalFolder, Profile::linux)};

  const std::optional<std::string> rest = belowHome(rules.home, path);
  if (!rest) {
    // Outside the home folder project folders count too (a data disk, /srv),
    // but not below the operating system's own folders nor in other people's
    // home folders.
    const Components pieces(path);
    const std::span<const std::string_view> parts = pieces.all();
    if (rule_tables::PlaceRule system = rule_tables::linuxSystemRule(parts, node.name);
        system.assessment)
      return {std::move(system.assessment), system.walkInside};
    if (parts.empty() || text::equal(parts.front(), "home")) return {};
    // /tmp is the one system folder where people keep projects of their own.
    if (rule_tables::isLinuxSystemFolder(parts.front()) && !text::equal(parts.front(), "tmp"))
      return {};
    return {projectRule(node, Profile::linux)};
  }

  const Components pieces(*rest);
  const std::span<const std::string_view> parts = pieces.all();
  if (parts.empty()) return {fixedAssessment(Fixed::homeFolder, Profile::linux)};
  // What is never safe comes before every table that could call it safe;
  // inside it nothing has a rule of its own.
  if (auto guarded = rule_tables::protectedHomeRule(parts, node.name, Profile::linux))
    return {std::move(guarded)};
  if (rule_tables::insideProtected(parts, Profile::linux)) return {};
  // Not inside hidden top-level folders (~/.local, ~/.cache, ~/.var, ...).
  const bool hiddenTopLevel = text::startsWith(parts.front(), ".") && parts.size() >= 2;
  if (!hiddenTopLevel) {
    if (auto project = projectRule(node, Profile::linux)) return {std::move(project)};
  }
  rule_tables::PlaceRule place = rule_tables::linuxHomeRule(parts, node.name);
  return {std::move(place.assessment), place.walkInside};
}

OwnRule ownRule(const Rules& rules, const Node& node) {
  return rules.profile == Profile::macos ? macosRule(rules, node) : linuxRule(rules, node);
}

// A component that names a volume's trash: ".Trash-" followed by digits (the
// user's id).
bool isVolumeTrashName(std::string_view name) {
  constexpr std::string_view prefix = ".Trash-";
  if (name.size() <= prefix.size() || !name.starts_with(prefix)) return false;
  for (char c : name.substr(prefix.size()))
    if (c < '0' || c > '9') return false;
  return true;
}

// Whether a never-safe row names something below `folder`, whose
// components below the home folder are `parts` (a row may still lie below).
bool protectedBelow(const Node& folder, std::vector<std::string_view>& parts, Profile profile) {
  for (const NodePtr& child : folder.children) {
    parts.push_back(child->name);
    const bool found = rule_tables::protectedHomeRule(parts, child->name, profile).has_value() ||
                       (child->isDirectory && rule_tables::mayHoldProtected(parts, profile) &&
                        protectedBelow(*child, parts, profile));
    parts.pop_back();
    if (found) return true;
  }
  return false;
}

// Whether a safe folder holds something a never-safe row protects, so that
// the collection takes its other entries rather than the folder whole.
bool holdsProtected(const Rules& rules, const Node& node) {
  if (!node.isDirectory) return false;
  const std::string path = node.path();
  const std::optional<std::string> rest = belowHome(rules.home, path);
  if (!rest) return false;
  const Components pieces(*rest);
  std::vector<std::string_view> parts(pieces.all().begin(), pieces.all().end());
  if (parts.empty() || !rule_tables::mayHoldProtected(parts, rules.profile)) return false;
  return protectedBelow(node, parts, rules.profile);
}

}  // namespace

Rules::Rules(std::string home, Profile profile, UserFolders folders)
    : home(std::move(home)),
      profile(profile),
      trash(std::move(folders.trash)),
      support(std::move(folders.support)) {
  for (const rule_tables::PersonalFolder& folder : rule_tables::personalFolders(profile)) {
    std::string path = this->home + "/" + std::string(folder.name);
    if (profile == Profile::linux) {
      for (const auto& [key, moved] : folders.userDirs)
        if (key == folder.key) path = moved;
    }
    // A user directory set to the home folder itself is switched off.
    if (!text::equal(path, this->home) && !personalFolderAt(path))
      personalFolders.push_back(std::move(path));
  }
  if (profile == Profile::linux && trash.empty()) trash = this->home + "/.local/share/Trash";
}

bool Rules::isInsideHome(std::string_view path) const { return belowHome(home, path).has_value(); }

// Asked for every node of a scan: ASCII paths, nearly all of them, are
// compared as bytes without normalising.
std::optional<std::size_t> Rules::personalFolderAt(std::string_view path) const {
  const bool ascii = text::isAscii(path);
  for (std::size_t i = 0; i < personalFolders.size(); ++i) {
    const std::string& folder = personalFolders[i];
    if (ascii && text::isAscii(folder) ? path == folder : text::equal(path, folder)) return i;
  }
  return std::nullopt;
}

bool Rules::isInTrash(std::string_view path) const {
  if (profile != Profile::linux) return false;
  if (!trash.empty()) {
    if (text::isAscii(path) && text::isAscii(trash)) {
      if (path.starts_with(trash) && (path.size() == trash.size() || path[trash.size()] == '/'))
        return true;
    } else if (belowHome(trash, path)) {
      return true;
    }
  }
  // A volume's trash: a component ".Trash-UID" anywhere, or ".Trash" outside
  // the home folder (trash-cli's two forms at the top of a volume).
  if (path.find("/.Trash") == std::string_view::npos) return false;
  const bool inside = isInsideHome(path);
  const Components pieces(path);
  for (std::string_view piece : pieces.all())
    if (isVolumeTrashName(piece) || (!inside && piece == ".Trash")) return true;
  return false;
}

std::vector<NodePtr> Rules::trashFolders(const NodePtr& root) const {
  std::vector<NodePtr> found;
  if (profile != Profile::linux || !root) return found;
  // Names first: only a folder called like a trash costs a path.
  auto mayBeTrash = [](const Node& node) {
    return node.isDirectory && (node.name == "Trash" || node.name.starts_with(".Trash"));
  };
  std::vector<const NodePtr*> pending{&root};
  while (!pending.empty()) {
    const NodePtr& current = *pending.back();
    pending.pop_back();
    if ((mayBeTrash(*current) || current == root) && isInTrash(current->path())) {
      found.push_back(current);
      continue;
    }
    const std::vector<NodePtr>& children = current->children;
    for (auto child = children.rbegin(); child != children.rend(); ++child)
      if ((*child)->isDirectory) pending.push_back(&*child);
  }
  return found;
}

std::optional<Assessment> Rules::rule(const Node& node) const {
  return ownRule(*this, node).assessment;
}

Assessment Rules::fallback(const Node& node) const {
  const std::string path = node.path();
  if (isInsideHome(path)) return fixedAssessment(Fixed::fallbackInsideHome, profile);
  if (profile == Profile::linux) {
    // Below one of the system's folders (a scan of /usr/lib): that folder's
    // answer, as a scan of "/" would give it.
    const Components pieces(path);
    const std::span<const std::string_view> parts = pieces.all();
    if (!parts.empty() && rule_tables::isLinuxSystemFolder(parts.front())) {
      if (auto system = rule_tables::linuxSystemRule(parts.first(1), parts.front()).assessment)
        return std::move(*system);
    }
  }
  return fixedAssessment(Fixed::fallbackOutsideHome, profile);
}

Assessment Rules::assess(const Node& node) const {
  if (std::optional<Assessment> own = rule(node)) return std::move(*own);
  // The first ancestor with a rule decides: its assessment when it is opaque,
  // else the fallback. Higher ancestors are not asked.
  for (NodePtr up = node.parent.lock(); up; up = up->parent.lock()) {
    if (std::optional<Assessment> theirs = rule(*up))
      return theirs->opaque ? std::move(*theirs) : fallback(node);
  }
  return fallback(node);
}

std::vector<Rules::Entry> Rules::reclaimable(const NodePtr& node) const {
  std::vector<Entry> found;
  if (!node) return found;

  // Depth first, a folder's entries before its later siblings. An explicit
  // stack keeps deep trees off the call stack; children are pushed in reverse
  // so they are visited in the order of `children`. The tree is not changed
  // during the walk, so pointers into the children lists stay valid.
  //
  // A safe folder that holds something never safe is opened instead of taken
  // whole: its entries (files too) inherit its assessment unless they have a
  // rule of their own, and are collected or opened in turn.
  struct Pending {
    const NodePtr* node;
    std::shared_ptr<const Assessment> inherited;  // set inside an opened folder
  };
  std::vector<Pending> pending{{&node, nullptr}};
  while (!pending.empty()) {
    Pending item = std::move(pending.back());
    pending.pop_back();
    const NodePtr& current = *item.node;

    OwnRule own = ownRule(*this, *current);
    if (!own.assessment && item.inherited) own.assessment = *item.inherited;
    if (own.assessment && own.assessment->opaque && !own.walkInside) {
      const Assessment& a = *own.assessment;
      if (a.verdict != Verdict::safe || a.remedy.kind != Remedy::Case::trash) continue;
      if (!holdsProtected(*this, *current)) {
        found.push_back({current, std::move(*own.assessment)});
        continue;
      }
      auto shared = std::make_shared<const Assessment>(std::move(*own.assessment));
      const std::vector<NodePtr>& children = current->children;
      for (auto child = children.rbegin(); child != children.rend(); ++child)
        pending.push_back({&*child, shared});
      continue;
    }
    const std::vector<NodePtr>& children = current->children;
    for (auto child = children.rbegin(); child != children.rend(); ++child)
      if ((*child)->isDirectory) pending.push_back({&*child, nullptr});
  }

  std::stable_sort(found.begin(), found.end(),
                   [](const Entry& a, const Entry& b) { return a.node->size > b.node->size; });
  return found;
}

std::vector<CategoryGroup> groupByCategory(const std::vector<Rules::Entry>& entries) {
  std::vector<CategoryGroup> groups;
  std::unordered_map<std::string_view, std::size_t> index;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& category = entries[i].assessment.category;
    const std::string_view name = category ? std::string_view(*category) : "Other";
    auto [it, inserted] = index.try_emplace(name, groups.size());
    if (inserted) groups.push_back(CategoryGroup{name, 0, {}});
    CategoryGroup& group = groups[it->second];
    group.size = saturatingAdd(group.size, entries[i].node->size);
    group.entries.push_back(i);
  }
  std::stable_sort(groups.begin(), groups.end(),
                   [](const CategoryGroup& a, const CategoryGroup& b) { return a.size > b.size; });
  return groups;
}

}  // namespace velto
