// Placeholder until the model unit lands.
#include "models.h"
namespace velto {
// Builds the node tree and the scan record from the values given, while lookups and tree queries
// give fixed answers and sorting or detaching changes nothing. A parent owns its children, and the
// link back up is weak, so the two form no ownership cycle.
std::optional<Markers> Markers::byFileName(std::string_view) { return std::nullopt; }
NodePtr Node::make(std::string name, bool isDirectory, std::int64_t size, std::int64_t items,
                   std::optional<std::string> rootPath) {
  return std::make_shared<Node>(std::move(name), isDirectory, size, items, std::move(rootPath));
}
Node::Node(std::string n, bool d, std::int64_t s, std::int64_t i, std::optional<std::string> r)
    : name(std::move(n)),
      isDirectory(d),
      size(s),
      items(i),
      rootPath(r ? std::make_unique<const std::string>(*r) : nullptr) {}
void Node::add(NodePtr child) {
  // weak_from_this is empty unless a shared_ptr already owns this node, as with one from make. The
  // parent is set first because the move below leaves child null.
  child->parent = weak_from_this();
  children.push_back(std::move(child));
}
void Node::sortChildren() {}
std::string Node::path() const { return rootPath ? *rootPath : name; }
int Node::depth() const { return 0; }
bool Node::isDescendantOf(const Node&) const { return false; }
void Node::detach() {}
std::int64_t Node::remainder() const { return 0; }
Scan::Scan(NodePtr r, double d, double du, std::int64_t u, std::int64_t t, std::int64_t f)
    : root(std::move(r)), date(d), duration(du), unreadable(u), volumeTotal(t), volumeFree(f) {}
std::string Scan::normalize(std::string_view text) { return std::string(text); }
NodePtr Scan::nodeAt(std::string_view) const { return nullptr; }
}  // namespace velto
