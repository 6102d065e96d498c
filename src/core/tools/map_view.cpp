#include "tools/map_view.h"

#include <algorithm>
#include <map>
#include <queue>
#include <tuple>
#include <unordered_set>

#include "model/models.h"
#include "text/format.h"
#include "text/text.h"

namespace velto::tools {

namespace {

// Gives every distinct assessment one index, so that a thousand tiles of
// the same kind carry its reason once.
class Assessments {
 public:
  explicit Assessments(const Rules& rules) : rules_(rules) {}

  std::size_t indexOf(const Node& node) {
    Assessment a = rules_.assess(node);
    auto key = std::make_tuple(static_cast<int>(a.verdict), a.kind, a.reason);
    auto [it, added] = index_.try_emplace(std::move(key), list_.size());
    if (added)
      list_.push_back({{"verdict", rawValue(a.verdict)}, {"kind", a.kind}, {"reason", a.reason}});
    return it->second;
  }

  json::Value take() { return std::move(list_); }

 private:
  const Rules& rules_;
  std::map<std::tuple<int, std::string, std::string>, std::size_t> index_;
  json::Value list_ = json::Value::array();
};

std::string childPath(const std::string& parent, const std::string& name) {
  return parent.ends_with('/') ? parent + name : parent + "/" + name;
}

json::Value nodeValue(const Node& node, const std::string& shownPath, const std::string& expected,
                      const std::unordered_set<const Node*>& drawn, const std::string& home,
                      Assessments& assessments, bool isZoomed = false) {
  json::Value out = {
      {"n", text::escapeControls(node.name)}, {"s", node.size}, {"a", assessments.indexOf(node)}};
  if (node.isDirectory) out["d"] = 1;
  if (shownPath != expected) out["p"] = shownPath;
  json::Value children = json::Value::array();
  std::int64_t other = node.remainder();
  // Counted as the tools count items: a file is one, a folder its items.
  // What the scan counted below this node but did not list is smaller too.
  auto itemCount = [](const Node& entry) { return entry.isDirectory ? entry.items : 1; };
  std::int64_t listedCount = 0;
  for (const NodePtr& child : node.children)
    listedCount = saturatingAdd(listedCount, itemCount(*child));
  std::int64_t otherCount = std::max<std::int64_t>(0, node.items - listedCount);
  for (const NodePtr& child : node.children) {
    if (!drawn.contains(child.get())) {
      other = saturatingAdd(other, child->size);
      otherCount = saturatingAdd(otherCount, itemCount(*child));
      continue;
    }
    const std::string expectedChild = childPath(shownPath, text::escapeControls(child->name));
    const std::string shownChild = Format::path(child->path(), home);
    children.push_back(nodeValue(*child, shownChild, expectedChild, drawn, home, assessments));
  }
  // The zoomed node always gets its list, even an empty one, so that the
  // page draws its smaller items (or "empty") rather than nothing.
  if (!children.empty() || isZoomed) {
    out["c"] = std::move(children);
    if (other > 0 || otherCount > 0) {
      out["o"] = other;
      out["on"] = otherCount;
    }
  }
  return out;
}

// Marks every node of a mapOf() tree with its change against `earlier`.
void markChanges(json::Value& node, const std::string& path, NodeFinder& earlier,
                 const std::string& home) {
  if (NodePtr before = earlier.find(path, home)) {
    const std::int64_t size = node["s"].get<std::int64_t>();
    node["b"] = before->size;
    node["ch"] = size > before->size ? "grew" : size < before->size ? "shrank" : "same";
  } else {
    node["ch"] = "new";
  }
  if (!node.contains("c")) return;
  for (json::Value& child : node["c"]) {
    const std::string childPathText = child.contains("p")
                                          ? child["p"].get<std::string>()
                                          : childPath(path, child["n"].get<std::string>());
    markChanges(child, childPathText, earlier, home);
  }
}

}  // namespace

json::Value mapOf(const NodePtr& zoom, const Rules& rules, const MapLimits& limits) {
  // Largest first across the tree: a max-heap of candidates by size.
  const std::int64_t threshold = std::max<std::int64_t>(
      1, zoom->size / std::max<std::int64_t>(1, limits.minFractionDenominator));
  using Candidate = std::pair<std::int64_t, std::pair<const Node*, int>>;
  std::priority_queue<Candidate> candidates;
  auto offer = [&](const Node& parent, int depth) {
    for (const NodePtr& child : parent.children)
      if (child->size >= threshold) candidates.push({child->size, {child.get(), depth}});
  };
  offer(*zoom, 1);
  std::unordered_set<const Node*> drawn;
  while (!candidates.empty() && drawn.size() < limits.maxTiles) {
    auto [node, depth] = candidates.top().second;
    candidates.pop();
    drawn.insert(node);
    if (node->isDirectory && depth < limits.maxDepth) offer(*node, depth + 1);
  }

  Assessments assessments(rules);
  const std::string zoomPath = Format::path(zoom->path(), rules.home);
  json::Value tree =
      nodeValue(*zoom, zoomPath, zoomPath, drawn, rules.home, assessments, /*isZoomed=*/true);
  tree["n"] = zoomPath;

  json::Value ancestors = json::Value::array();
  for (NodePtr up = zoom->parent.lock(); up; up = up->parent.lock()) {
    const std::string path = Format::path(up->path(), rules.home);
    ancestors.insert(
        ancestors.begin(),
        json::Value{{"name", up->parent.expired() ? path : text::escapeControls(up->name)},
                    {"path", path}});
  }
  return {{"path", zoomPath},
          {"size", zoom->size},
          {"ancestors", std::move(ancestors)},
          {"assessments", assessments.take()},
          {"tree", std::move(tree)}};
}

// Marks every node of a map() tree with its change against `earlier`.
json::Value changesMapOf(const NodePtr& zoom, std::shared_ptr<const Scan> earlier,
                         const Rules& rules, const MapLimits& limits) {
  json::Value out = mapOf(zoom, rules, limits);
  NodeFinder finder(std::move(earlier));
  markChanges(out["tree"], out["path"].get<std::string>(), finder, rules.home);
  return out;
}

}  // namespace velto::tools
