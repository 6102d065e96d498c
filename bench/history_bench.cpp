// velto-bench history: compare_scans on two generated scans of about a
// million nodes each, as the app runs it: the earlier scan is read from the
// history folder (decoded), compared with the current one, and the reply
// written. Prints wall and CPU time (medians) and how much the process grew
// during the call, against the size of one decoded tree.
//   velto-bench history [--nodes N] [--runs R]
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "gen.h"
#include "mcp/mcp_server.h"
#include "store/scan_history.h"
#include "store/scan_store.h"
#include "tools/host.h"

namespace velto::bench {
namespace {

constexpr double kMB = 1e6;

double cpuNow() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A host with a current scan and a real history folder; it keeps nothing
// loaded between calls, so every call decodes the earlier scan afresh, and
// notes the process's size right after each load.
class HistoryHost : public VeltoHost {
 public:
  HistoryHost(std::shared_ptr<Scan> scan, std::string folder, std::int64_t now)
      : scan_(std::move(scan)), history_(std::move(folder)), now_(now) {}
  std::shared_ptr<Scan> currentScan() override { return scan_; }
  std::string scanState() override { return "idle"; }
  void startScan() override {}
  void zoomMap(const NodePtr&) override {}
  void highlightNodes(const std::vector<NodePtr>&, const std::optional<std::string>&) override {}
  void showPlan(const CleanupPlan&) override {}
  std::string viewDescription() override { return ""; }
  void openView(const std::string&) override {}
  bool isTicked(const NodePtr&) override { return false; }
  void setTicked(const std::vector<NodePtr>&, bool) override {}
  std::expected<std::vector<HistoryEntry>, std::string> savedScans(
      const std::string& root) override {
    return history_.listOf(root);
  }
  std::expected<std::shared_ptr<Scan>, std::string> loadSavedScan(
      const HistoryEntry& entry, const std::string& root) override {
    auto loaded = history_.load(entry, root);
    rssAfterLoad = currentRssBytes();
    return loaded;
  }
  std::int64_t nowMillis() override { return now_; }

  std::int64_t rssAfterLoad = 0;

 private:
  std::shared_ptr<Scan> scan_;
  ScanHistory history_;
  std::int64_t now_;
};

// The later scan: the earlier one with every 10th file half as large again,
// every 300th entry gone and a new 20 MB file in every 100th folder.
std::shared_ptr<Scan> changed(const std::string& bytes, double date) {
  auto copy = ScanStore::decode(bytes);
  if (!copy) return nullptr;
  std::vector<Node*> all;
  std::vector<Node*> pending{(*copy)->root.get()};
  while (!pending.empty()) {
    Node* node = pending.back();
    pending.pop_back();
    all.push_back(node);
    for (const NodePtr& child : node->children) pending.push_back(child.get());
  }
  std::size_t files = 0, folders = 0;
  std::vector<NodePtr> gone;  // held, so a detached folder's entries stay alive
  for (std::size_t i = 1; i < all.size(); ++i) {
    Node* node = all[i];
    if (i % 300 == 0) gone.push_back(node->shared_from_this());
    if (!node->isDirectory && ++files % 10 == 0) node->size += node->size / 2;
    if (node->isDirectory && ++folders % 100 == 0)
      node->add(Node::make("new-" + std::to_string(i) + ".bin", false, 20'000'000, 0));
  }
  for (const NodePtr& node : gone)
    if (!node->parent.expired()) node->detach();
  return std::make_shared<Scan>((*copy)->root, date, 1.0, 0);
}

int runHistory(const Args& args) {
  const auto nodes = static_cast<std::size_t>(intOption(args, "--nodes", 1'000'000));
  const int runs = static_cast<int>(intOption(args, "--runs", 3));
  const std::string home = "/Users/alex";
  const double date = 1'797'000'000;
  const std::int64_t clock = 1'797'500'000'000;

  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("velto-bench-history-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  ScanHistory history((folder / "scans").string());

  std::shared_ptr<Scan> later;
  double fileMb = 0;
  std::int64_t treeBytes = 0;
  {
    auto earlier = gen::generateScan(nodes, 1, home);
    auto bytes = ScanStore::encode(*std::make_shared<Scan>(earlier->root, date, 1.0, 0));
    if (!bytes) return 1;
    fileMb = static_cast<double>(bytes->size()) / kMB;
    if (!history.save(Scan(earlier->root, date, 1.0, 0), *bytes, clock)) return 1;
    earlier.reset();
    later = changed(*bytes, date + 86'400);
    // The size of one decoded tree, as the process sees it.
    malloc_trim(0);
    const std::int64_t before = currentRssBytes();
    auto one = ScanStore::decode(*bytes);
    treeBytes = currentRssBytes() - before;
  }
  malloc_trim(0);

  auto host = std::make_shared<HistoryHost>(later, history.folder(), clock);
  MCPServer server(host, Rules(home));
  std::vector<double> wall, cpu;
  std::int64_t grown = 0;
  std::string reply;
  for (int i = 0; i < runs; ++i) {
    malloc_trim(0);
    const std::int64_t base = currentRssBytes();
    const double w0 = now(), c0 = cpuNow();
    reply = server.call("compare_scans", json::Value::object());
    cpu.push_back(cpuNow() - c0);
    wall.push_back(now() - w0);
    grown = std::max(grown, std::max(host->rssAfterLoad, currentRssBytes()) - base);
  }
  std::filesystem::remove_all(folder);

  std::size_t count = 0;
  std::vector<const Node*> pending{later->root.get()};
  while (!pending.empty()) {
    const Node* node = pending.back();
    pending.pop_back();
    ++count;
    for (const NodePtr& child : node->children) pending.push_back(child.get());
  }
  const std::string firstLines = reply.substr(0, reply.find("\n\n"));
  std::printf("history: compare_scans, earlier scan %.1f MB on disk, %zu nodes now\n%s\n\n", fileMb,
              count, firstLines.c_str());
  std::printf("%-34s %10s\n", "median of runs", "value");
  std::printf("%-34s %10.3f\n", "wall s (decode + compare + reply)", median(wall));
  std::printf("%-34s %10.3f\n", "cpu s", median(cpu));
  std::printf("%-34s %10.1f\n", "process grew during the call, MB",
              static_cast<double>(grown) / kMB);
  std::printf("%-34s %10.1f\n", "one decoded tree, MB", static_cast<double>(treeBytes) / kMB);
  std::printf("RESULT nodes=%zu wall_s=%.3f cpu_s=%.3f grew_mb=%.1f tree_mb=%.1f ratio=%.2f\n",
              count, median(wall), median(cpu), static_cast<double>(grown) / kMB,
              static_cast<double>(treeBytes) / kMB,
              treeBytes > 0 ? static_cast<double>(grown) / static_cast<double>(treeBytes) : 0.0);
  return reply.starts_with("Compared the scan") ? 0 : 1;
}

}  // namespace

VELTO_BENCH_COMMAND("history", "history [--nodes N] [--runs R]", runHistory);

}  // namespace velto::bench
