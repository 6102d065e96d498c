// Small scan trees for the plan and selection tests, built from paths in code.
// "~" at the start of a path stands for the test's HOME (a temporary folder),
// so the rules see entries inside the home folder without touching a real one.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "model/models.h"
#include "test_support.h"

namespace velto::test {

class TreeBuilder {
 public:
  // A root standing for `rootPath` ("~" allowed), e.g. "/" or "~".
  explicit TreeBuilder(std::string_view rootPath = "/") {
    std::string full = expand(rootPath);
    std::string name = full == "/" ? full : full.substr(full.rfind('/') + 1);
    root = Node::make(name, true, 0, 0, full);
  }

  // The entry at `path` (below the root), created with the folders above it
  // (size 0) when they are missing. An existing entry gets the new size.
  NodePtr add(std::string_view path, std::int64_t size, bool isDirectory = true) {
    std::string full = expand(path);
    std::string base = *root->rootPath == "/" ? "/" : *root->rootPath + "/";
    if (full.rfind(base, 0) != 0) throw std::invalid_argument("outside the root: " + full);
    NodePtr at = root;
    std::size_t pos = base.size();
    while (pos < full.size()) {
      std::size_t end = full.find('/', pos);
      if (end == std::string::npos) end = full.size();
      std::string piece = full.substr(pos, end - pos);
      pos = end + 1;
      bool last = pos >= full.size();
      NodePtr next;
      for (const auto& c : at->children)
        if (c->name == piece) next = c;
      if (!next) {
        next = Node::make(piece, last ? isDirectory : true, 0, 0);
        at->add(next);
      }
      at = next;
    }
    at->size = size;
    return at;
  }

  std::shared_ptr<Scan> scan() const { return std::make_shared<Scan>(root, 0.0, 0.0, 0); }

  static std::string expand(std::string_view path) {
    if (path == "~") return testHome();
    if (path.starts_with("~/")) return testHome() + std::string(path.substr(1));
    return std::string(path);
  }

  NodePtr root;
};

}  // namespace velto::test
