// What the fuzz targets share: a small home-like scan built around the home
// folder the process sees (so "~" paths resolve in it), and a VeltoHost that
// serves it and checks, on every call a tool makes, what the host interface
// promises: every node belongs to the scan of the call, zoomMap gets a folder
// (or a parentless file), openView a known view, startScan comes only when
// no scan runs. A broken promise aborts, which the fuzzer reports.
//
// One thread; the scan is built once per process and only read afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_target.h"
#include "model/models.h"
#include "plan/plan.h"
#include "tools/host.h"

namespace velto::fuzz {

struct FixtureEntry {
  const char* path;  // "~/..." below the home folder, or absolute
  bool isDirectory;
  std::int64_t size;  // bytes not accounted for by listed children
  std::uint16_t markers = 0;
};

// Names with a quote, a dollar sign, spaces, a line break, and "é" both
// precomposed and decomposed, next to the folders the rules know.
inline const std::vector<FixtureEntry>& fixtureEntries() {
  static const std::vector<FixtureEntry> entries = {
      {"~/Library/Caches/com.apple.Safari", true, 400'000'000},
      {"~/Library/Caches/Homebrew", true, 1'200'000'000},
      {"~/Library/Developer/Xcode/DerivedData/App-abcdef", true, 5'000'000'000},
      {"~/Library/Developer/CoreSimulator/Devices", true, 8'000'000'000},
      {"~/Library/Application Support/Slack", true, 700'000'000},
      {"~/Library/Containers/com.apple.mail", true, 2'000'000'000},
      {"~/Library/Mobile Documents", true, 3'000'000'000},
      {"~/.Trash/old.zip", false, 900'000'000},
      {"~/.cache/pip", true, 300'000'000},
      {"~/.npm/_cacache", true, 1'000'000'000},
      {"~/code/web", true, 5'000'000, Markers::packageJSONBit},
      {"~/code/web/node_modules/react", true, 50'000'000},
      {"~/code/web/dist", true, 20'000'000},
      {"~/code/rust", true, 2'000'000, Markers::cargoTomlBit},
      {"~/code/rust/target/debug", true, 3'000'000'000},
      {"~/code/py/.venv", true, 200'000'000, Markers::pyvenvCfgBit},
      {"~/Documents/Taxes/2023.pdf", false, 15'000'000},
      {"~/Documents/R\xC3\xA9sum\xC3\xA9.pdf", false, 12'000'000},
      {"~/Documents/Re\xCC\x81sume\xCC\x81 draft.pdf", false, 11'000'000},
      {"~/Downloads/It's here.dmg", false, 2'000'000'000},
      {"~/Downloads/$HOME `x` \\", true, 5'000'000},
      {"~/Movies/line\nbreak.mov", false, 40'000'000},
      {"~/Music/Music Library", true, 4'000'000'000},
      {"/Applications/Xcode.app", true, 12'000'000'000},
      {"/Applications/Numbers.app", true, 600'000'000},
      {"/System/Library/Caches", true, 2'000'000'000},
      {"/usr/lib", true, 1'000'000'000},
      {"/private/var/folders", true, 3'000'000'000},
      {"/Library/Caches", true, 500'000'000},
  };
  return entries;
}

namespace detail {

inline NodePtr childNamed(const NodePtr& parent, std::string_view name, bool isDirectory) {
  for (const auto& child : parent->children)
    if (child->name == name) return child;
  NodePtr child = Node::make(std::string(name), isDirectory, 0, 0);
  parent->add(child);
  return child;
}

// Sizes and item counts from the children up, as a scanner would give them.
inline void total(Node& node) {
  for (const auto& child : node.children) {
    total(*child);
    node.size += child->size;
    node.items += child->items + 1;
  }
}

}  // namespace detail

// The fixture scan rooted at "/" with `home` (absolute) inside it, children
// sorted largest first.
inline std::shared_ptr<Scan> fixtureScan(const std::string& home) {
  NodePtr root = Node::make("/", true, 0, 0, std::string("/"));
  for (const auto& entry : fixtureEntries()) {
    std::string path = entry.path;
    if (path.starts_with("~")) path = home + path.substr(1);
    NodePtr node = root;
    std::size_t start = 1;
    while (start <= path.size()) {
      std::size_t slash = path.find('/', start);
      if (slash == std::string::npos) slash = path.size();
      if (slash > start) {
        const bool last = slash == path.size();
        node = detail::childNamed(node, std::string_view(path).substr(start, slash - start),
                                  !last || entry.isDirectory);
      }
      start = slash + 1;
    }
    node->size += entry.size;
    node->markers.insert(Markers{entry.markers});
  }
  detail::total(*root);
  root->sortChildren();
  return std::make_shared<Scan>(root, 1'767'225'600.5, 42.0, 3, 994'662'584'320, 123'456'789'012);
}

// True when `node` is in the tree under `root` (by identity).
inline bool belongsTo(const Node& node, const Node& root) {
  return &node == &root || node.isDescendantOf(root);
}

class FuzzHost : public VeltoHost {
 public:
  std::shared_ptr<Scan> scan;
  std::string state = "idle";
  std::set<const Node*> ticked;
  std::size_t plansShown = 0;

  // Back to the state every input starts from.
  void reset(std::shared_ptr<Scan> withScan, std::string withState) {
    scan = std::move(withScan);
    state = std::move(withState);
    ticked.clear();
    plansShown = 0;
  }

  std::shared_ptr<Scan> currentScan() override { return scan; }
  std::string scanState() override { return state; }
  void startScan() override { VELTO_FUZZ_CHECK(state != "scanning"); }
  void zoomMap(const NodePtr& node) override {
    mine(node);
    VELTO_FUZZ_CHECK(node->isDirectory || node->parent.expired());
  }
  void highlightNodes(const std::vector<NodePtr>& nodes,
                      const std::optional<std::string>&) override {
    for (const auto& node : nodes) mine(node);
  }
  void showPlan(const CleanupPlan& plan) override {
    VELTO_FUZZ_CHECK(plan.author == CleanupPlan::Author::claude);
    for (const auto& item : plan.items) VELTO_FUZZ_CHECK(scan && scan->nodeAt(item.path, "/"));
    ++plansShown;
  }
  std::string viewDescription() override { return "The Map is showing /."; }
  void openView(const std::string& view) override {
    VELTO_FUZZ_CHECK(view == "map" || view == "free_up_space");
  }
  bool isTicked(const NodePtr& node) override {
    mine(node);
    return ticked.count(node.get()) > 0;
  }
  void setTicked(const std::vector<NodePtr>& nodes, bool tick) override {
    for (const auto& node : nodes) {
      mine(node);
      if (tick)
        ticked.insert(node.get());
      else
        ticked.erase(node.get());
    }
  }

 private:
  void mine(const NodePtr& node) const {
    VELTO_FUZZ_CHECK(node != nullptr && scan != nullptr && belongsTo(*node, *scan->root));
  }
};

}  // namespace velto::fuzz
