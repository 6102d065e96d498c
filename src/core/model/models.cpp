#include "model/models.h"

#include <algorithm>
#include <array>
#include <limits>

#include "text/text.h"

namespace velto {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

std::int64_t saturatingSub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kMax : kMin;
  return r;
}

// The parent as a raw pointer. It stays alive for the duration of a call: a
// parent that can still be locked is owned by its own parent or its Scan, and
// the tree is only touched from one thread.
const Node* parentOf(const Node& node) { return node.parent.lock().get(); }

}  // namespace

std::optional<Markers> Markers::byFileName(std::string_view fileName) {
  Markers found;
  if (fileName.size() >= minFileNameLength && fileName.size() <= maxFileNameLength) {
    for (const FileName& row : fileNames)
      if (row.name == fileName) found.insert(Markers{row.bit});
  }
  if (!fileName.empty() && mayEndASuffix(fileName.back())) {
    for (const FileName& row : fileSuffixes)
      if (fileName.size() > row.name.size() && fileName.ends_with(row.name))
        found.insert(Markers{row.bit});
  }
  if (found.isEmpty()) return std::nullopt;
  return found;
}

NodePtr Node::make(std::string name, bool isDirectory, std::int64_t size, std::int64_t items,
                   std::optional<std::string> rootPath) {
  return std::make_shared<Node>(std::move(name), isDirectory, size, items, std::move(rootPath));
}

Node::Node(std::string name, bool isDirectory, std::int64_t size, std::int64_t items,
           std::optional<std::string> rootPath)
    : name(std::move(name)),
      isDirectory(isDirectory),
      size(size),
      items(items),
      rootPath(rootPath ? std::make_unique<const std::string>(std::move(*rootPath)) : nullptr) {}

std::size_t Node::memoryCost(std::size_t nameBytes) {
  // A name that does not fit the string's own buffer is a heap block of its own.
  constexpr std::size_t inline_ = sizeof(std::string) - 1;
  return sizeof(Node) + 2 * sizeof(NodePtr) + 32 + (nameBytes > inline_ ? nameBytes + 1 : 0);
}

bool Node::isEntryName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

void Node::add(NodePtr child) {
  child->parent = weak_from_this();
  children.push_back(std::move(child));
}

void Node::sortChildren() {
  // An explicit stack rather than recursion: trees built through `add` may be
  // deeper than the call stack allows. Each folder's sort is independent, so
  // the order in which folders are visited does not matter.
  std::vector<Node*> pending{this};
  while (!pending.empty()) {
    Node* node = pending.back();
    pending.pop_back();
    auto bySizeDescending = [](const NodePtr& a, const NodePtr& b) { return a->size > b->size; };
    // A parsed folder is often sorted already; checking is cheaper than sorting.
    if (!std::is_sorted(node->children.begin(), node->children.end(), bySizeDescending))
      std::stable_sort(node->children.begin(), node->children.end(), bySizeDescending);
    for (const NodePtr& child : node->children)
      if (child->isDirectory && !child->children.empty()) pending.push_back(child.get());
  }
}

std::string Node::path() const {
  // Rules ask for the path of every node of large trees: gather the chain
  // once and build the text in a single allocation.
  std::array<const Node*, 64> inlineChain;
  std::vector<const Node*> longChain;
  std::size_t count = 0;
  const Node* top = this;
  for (const Node* up = parentOf(*this); up != nullptr; up = parentOf(*up)) {
    if (count < inlineChain.size()) {
      inlineChain[count] = top;
    } else {
      if (longChain.empty()) longChain.assign(inlineChain.begin(), inlineChain.end());
      longChain.push_back(top);
    }
    ++count;
    top = up;
  }
  auto chainAt = [&](std::size_t i) { return longChain.empty() ? inlineChain[i] : longChain[i]; };

  const std::string& base = top->rootPath ? *top->rootPath : top->name;
  std::size_t total = base.size();
  for (std::size_t i = 0; i < count; ++i) total += chainAt(i)->name.size() + 1;
  std::string result;
  result.reserve(total);
  result.append(base);
  for (std::size_t i = count; i-- > 0;) {
    if (result.empty() || result.back() != '/') result.push_back('/');
    result.append(chainAt(i)->name);
  }
  return result;
}

bool Node::pathIsRepaired() const {
  for (const Node* up = this; up != nullptr; up = parentOf(*up))
    if (up->nameRepaired) return true;
  return false;
}

int Node::depth() const {
  int d = 0;
  for (const Node* up = parentOf(*this); up != nullptr; up = parentOf(*up)) ++d;
  return d;
}

bool Node::isDescendantOf(const Node& other) const {
  for (const Node* up = parentOf(*this); up != nullptr; up = parentOf(*up))
    if (up == &other) return true;
  return false;
}

void Node::detach() {
  NodePtr parentNode = parent.lock();
  if (!parentNode) return;
  // The parent may be the last owner of this node: keep it alive until done.
  NodePtr self = weak_from_this().lock();

  const std::int64_t itemsWithSelf = saturatingAdd(items, 1);
  for (Node* up = parentNode.get(); up != nullptr;) {
    up->size = std::max<std::int64_t>(0, saturatingSub(up->size, size));
    up->items = std::max<std::int64_t>(0, saturatingSub(up->items, itemsWithSelf));
    up = const_cast<Node*>(parentOf(*up));
  }
  parent.reset();
  std::erase_if(parentNode->children, [this](const NodePtr& child) { return child.get() == this; });
}

std::int64_t Node::remainder() const {
  std::int64_t rest = size;
  for (const NodePtr& child : children) rest = saturatingSub(rest, child->size);
  return rest > 0 ? rest : 0;
}

Scan::Scan(NodePtr root, double date, double duration, std::int64_t unreadable,
           std::int64_t volumeTotal, std::int64_t volumeFree)
    : root(std::move(root)),
      date(date),
      duration(duration),
      unreadable(unreadable),
      volumeTotal(volumeTotal),
      volumeFree(volumeFree) {}

namespace {

// normalize without the trim: "~", the data volume, trailing slashes.
std::string expanded(std::string result, std::string_view home) {
  if (result == "~" || result.starts_with("~/")) result.replace(0, 1, home);

  constexpr std::string_view kDataVolume = "/System/Volumes/Data";
  if (result == kDataVolume) {
    result = "/";
  } else if (result.size() > kDataVolume.size() && result.starts_with(kDataVolume) &&
             result[kDataVolume.size()] == '/') {
    result.erase(0, kDataVolume.size());
  }

  // The last "/" is one character, so while the text ends with one, "at least
  // two characters" is the same as "at least two bytes".
  while (result.size() >= 2 && result.back() == '/') result.pop_back();
  return result;
}

// The first child whose name is canonically equivalent to `piece`. Only
// asked when no child has exactly that name.
const NodePtr* equivalentChild(const Node& parent, std::string_view piece) {
  const std::string pieceNfc = text::nfc(piece);
  for (const NodePtr& child : parent.children) {
    const std::string& name = child->name;
    if (name == pieceNfc || (!text::isAscii(name) && text::nfc(name) == pieceNfc)) return &child;
  }
  return nullptr;
}

// The node at `wanted` (already normalised or expanded), walking down from
// the root with `exactChild` (byte-equal name, first such child) at every
// step and canonical equivalence only where that finds nothing. A repaired
// name never matches exactly: its real bytes are not the ones it shows.
template <class ExactChild>
NodePtr walk(const NodePtr& root, const std::string& wanted, ExactChild&& exactChild) {
  const std::string rootPath = root->path();
  if (wanted == rootPath) return root;

  std::string prefix = rootPath;
  if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
  std::string restOfWanted;
  if (wanted.starts_with(prefix)) {
    restOfWanted = wanted.substr(prefix.size());
  } else if (text::equal(wanted, rootPath)) {
    return root;
  } else if (std::optional<std::string> rest = text::afterPrefix(wanted, prefix)) {
    restOfWanted = std::move(*rest);
  } else {
    return nullptr;
  }

  NodePtr current = root;
  std::string_view remaining = restOfWanted;
  while (!remaining.empty()) {
    const std::size_t slash = remaining.find('/');
    const std::string_view piece = remaining.substr(0, slash);
    remaining = slash == std::string_view::npos ? std::string_view() : remaining.substr(slash + 1);
    if (piece.empty()) continue;
    const NodePtr* found = exactChild(*current, piece);
    if (found == nullptr) found = equivalentChild(*current, piece);
    if (found == nullptr) return nullptr;
    current = *found;
  }
  return current;
}

// The exact text first; the trimmed text only when that names nothing; and
// last the text with the escapes of our replies read back, so that a path
// copied from a reply (where a name's line break reads "\n") finds its entry.
template <class ExactChild>
NodePtr lookUp(const NodePtr& root, std::string_view input, std::string_view home,
               ExactChild&& exactChild) {
  if (!root) return nullptr;
  const std::string asGiven = expanded(std::string(input), home);
  if (NodePtr node = walk(root, asGiven, exactChild)) return node;
  const std::string trimmed = Scan::normalize(input, home);
  if (trimmed != asGiven)
    if (NodePtr node = walk(root, trimmed, exactChild)) return node;
  // Escapes are read back from the trimmed text and what they give is kept
  // whole: "~/a\t" names a folder "a" and a tab, never "a" (nor " \t/" the root).
  const std::optional<std::string> readBack = text::unescapeControls(text::trim(input));
  return readBack ? walk(root, expanded(*readBack, home), exactChild) : nullptr;
}

}  // namespace

std::string Scan::normalize(std::string_view input, std::string_view home) {
  return expanded(text::trim(input), home);
}

std::string Scan::expand(std::string_view input, std::string_view home) {
  return expanded(std::string(input), home);
}

NodePtr Scan::nodeAt(std::string_view input, std::string_view home) const {
  return lookUp(root, input, home,
                [](const Node& parent, std::string_view piece) -> const NodePtr* {
                  for (const NodePtr& child : parent.children)
                    if (child->name == piece && !child->nameRepaired) return &child;
                  return nullptr;
                });
}

NodePtr NodeFinder::find(std::string_view text, std::string_view home) {
  if (!scan_) return nullptr;
  return lookUp(scan_->root, text, home, [this](const Node& parent, std::string_view piece) {
    return exactChild(parent, piece);
  });
}

const NodePtr* NodeFinder::exactChild(const Node& parent, std::string_view name) {
  // A short list is searched faster than an index is built.
  constexpr std::size_t kIndexFrom = 16;
  if (parent.children.size() < kIndexFrom) {
    for (const NodePtr& child : parent.children)
      if (child->name == name && !child->nameRepaired) return &child;
    return nullptr;
  }
  auto [it, added] = index_.try_emplace(&parent);
  if (added) {
    it->second.reserve(parent.children.size());
    // try_emplace keeps the first of equal names, as the linear search does.
    for (const NodePtr& child : parent.children)
      if (!child->nameRepaired) it->second.try_emplace(child->name, &child);
  }
  auto found = it->second.find(name);
  return found == it->second.end() ? nullptr : found->second;
}

}  // namespace velto
