// Test helper: a scan tree written as indented text (one node a line: name,
// "/" for folders, size, items, markers), so whole trees compare as one
// string and a failure shows where they differ.
#pragma once

#include <string>

#include "model/models.h"

namespace velto::test {

inline void dumpTree(const Node& node, int depth, std::string& out) {
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
  out += node.name;
  if (node.isDirectory) out += '/';
  out += ' ' + std::to_string(node.size) + ' ' + std::to_string(node.items);
  if (!node.markers.isEmpty()) out += " m" + std::to_string(node.markers.rawValue);
  out += '\n';
  for (const auto& child : node.children) {
    auto parent = child->parent.lock();
    if (parent.get() != &node) out += "!! child with a wrong parent\n";
    dumpTree(*child, depth + 1, out);
  }
}

inline std::string dumpTree(const Node& node) {
  std::string out;
  dumpTree(node, 0, out);
  return out;
}

}  // namespace velto::test
