/*
 * Makes the nodes of a scan tree while keeping their estimated memory within one budget. Both
 * makers charge the cost of the entry's name before creating the node, so a refused entry returns
 * null without one. Names are repaired or cut from a path first, since the charge depends on their
 * final length.
 */
#include "scan/tree_builder.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "text/text.h"

namespace velto {

TreeBuilder::Name TreeBuilder::nameFromBytes(std::string_view bytes) {
  if (text::isAscii(bytes)) return Name{std::string(bytes), false};
  std::string fixed = text::repairUtf8(bytes);
  const bool repaired = fixed != bytes;
  return Name{std::move(fixed), repaired};
}

std::string TreeBuilder::lastComponent(std::string_view path) {
  // Stops at one byte so that "//" still gives "/", while "/a/b//" gives "b".
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  path = path.substr(0, end);
  if (path == "/") return "/";
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::size_t TreeBuilder::entryCost(std::size_t nameBytes) { return Node::memoryCost(nameBytes); }

bool TreeBuilder::charge(std::size_t nameBytes) {
  if (overBudget()) return false;
  const std::size_t cost = entryCost(nameBytes);
  // fetch_add returns the total before this charge, hence the second + cost: with 90 of 100 used,
  // 10 fits and 11 does not.
  if (treeBytes_.fetch_add(cost, std::memory_order_relaxed) + cost <= limits_.memoryBudget)
    return true;
  overBudget_.store(true, std::memory_order_relaxed);
  return false;
}

NodePtr TreeBuilder::makeRoot(std::string path, std::int64_t size, std::int64_t items) {
  std::string name = lastComponent(path);
  if (!charge(name.size())) return nullptr;
  return Node::make(std::move(name), true, size, items, std::move(path));
}

NodePtr TreeBuilder::makeEntry(Name name, bool isDirectory, std::int64_t size, std::int64_t items) {
  // The name is tested first, so an unlistable one uses no budget.
  if (!Node::isEntryName(name.text) || !charge(name.text.size())) return nullptr;
  NodePtr node = Node::make(std::move(name.text), isDirectory, size, isDirectory ? items : 0);
  node->nameRepaired = name.repaired;
  return node;
}

void TreeBuilder::sortBySizeThenName(Node& root) {
  std::vector<Node*> folders{&root};
  while (!folders.empty()) {
    Node* folder = folders.back();
    folders.pop_back();
    std::ranges::sort(folder->children, [](const NodePtr& a, const NodePtr& b) {
      if (a->size != b->size) return a->size > b->size;
      return a->name < b->name;
    });
    // Raw pointers suffice here, as the tree keeps owning the nodes.
    for (const NodePtr& child : folder->children)
      if (child->isDirectory) folders.push_back(child.get());
  }
}

}  // namespace velto
