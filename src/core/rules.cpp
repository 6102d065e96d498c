// Rule dispatch, assessment with inheritance from opaque folders, and the
// collection of everything safe to delete. The rows themselves live in
// rule_tables.cpp.
#include "rules.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>

#include "rule_tables.h"
#include "text.h"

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

Assessment appBundle() {
  return {Verdict::yourCall,
          "App",
          "An installed app. Deleting it uninstalls it; you can download it again.",
          Remedy::trash(),
          std::nullopt,
          true,
          false};
}

Assessment homeFolder() {
  return {Verdict::yourCall,
          "Home folder",
          "Everything of yours.",
          Remedy::trash(),
          std::nullopt,
          false,
          true};
}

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
  // The node is ~/Library/Developer: the collection walks into it although
  // its assessment is opaque, because the Xcode folders below it that the
  // Library table names as safe would otherwise never be collected.
  bool libraryDeveloper = false;
};

// rule(for:) with the one extra fact the collection needs; computes the path
// and the components once.
OwnRule ownRule(std::string_view home, const Node& node) {
  // App bundles first, wherever they are.
  if (node.isDirectory && text::endsWith(node.name, ".app")) return {appBundle()};

  const std::string path = node.path();
  const std::optional<std::string> rest = belowHome(home, path);
  if (!rest) return {rule_tables::systemRule(path, node.name)};

  const Components pieces(*rest);
  const std::span<const std::string_view> parts = pieces.all();
  if (parts.empty()) return {homeFolder()};

  const std::string_view first = parts.front();
  const std::size_t count = parts.size();
  const bool inLibrary = text::equal(first, "Library");

  // Project folders: anywhere in the home folder except under ~/Library and
  // inside hidden top-level folders other than the Trash.
  const bool hiddenTopLevel =
      text::startsWith(first, ".") && count >= 2 && !text::equal(first, ".Trash");
  if (node.isDirectory && !inLibrary && !hiddenTopLevel) {
    const NodePtr parent = node.parent.lock();
    const Markers parentMarkers = parent ? parent->markers : Markers{};
    if (auto project = rule_tables::projectFolderRule(node.name, node.markers, parentMarkers))
      return {std::move(project)};
  }

  const bool libraryDeveloper = inLibrary && count == 2 && text::equal(parts[1], "Developer");
  return {rule_tables::homePlaceRule(parts, node.name), libraryDeveloper};
}

}  // namespace

bool Rules::isInsideHome(std::string_view path) const { return belowHome(home, path).has_value(); }

std::optional<Assessment> Rules::rule(const Node& node) const {
  return ownRule(home, node).assessment;
}

Assessment Rules::fallback(const Node& node) const {
  if (isInsideHome(node.path()))
    return {Verdict::yourCall,
            "Your files",
            "Velto does not recognise this, so it is treated as yours to decide.",
            Remedy::trash(),
            std::nullopt,
            false,
            true};
  return {Verdict::leave,
          "System",
          "Part of macOS or installed software.",
          Remedy::none(),
          std::nullopt,
          false,
          true};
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
  std::vector<const NodePtr*> pending{&node};
  while (!pending.empty()) {
    const NodePtr& current = *pending.back();
    pending.pop_back();

    OwnRule own = ownRule(home, *current);
    if (own.assessment && own.assessment->opaque && !own.libraryDeveloper) {
      const Assessment& a = *own.assessment;
      if (a.verdict == Verdict::safe && a.remedy.kind == Remedy::Case::trash)
        found.push_back({current, std::move(*own.assessment)});
      continue;
    }
    const std::vector<NodePtr>& children = current->children;
    for (auto child = children.rbegin(); child != children.rend(); ++child)
      if ((*child)->isDirectory) pending.push_back(&*child);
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
