// velto-bench tools: the six read-only reports on a generated scan of about a
// million listed nodes, each called through MCPServer::call as the app would,
// with its default arguments. Prints the median of several runs per tool.
#if __has_include("gen.h")

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "gen.h"
#include "mcp/mcp_server.h"

namespace velto::bench {
namespace {

// Only what the reports need: a scan. They never call anything else.
class BenchHost : public VeltoHost {
 public:
  explicit BenchHost(std::shared_ptr<Scan> scan) : scan_(std::move(scan)) {}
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

 private:
  std::shared_ptr<Scan> scan_;
};

// Processor time of this thread: on a busy machine it says more about the
// work than the wall clock does.
double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Counts {
  std::size_t nodes = 0;
  const Node* deepest = nullptr;
  int depth = -1;
};

Counts count(const Node& root) {
  Counts out;
  std::vector<std::pair<const Node*, int>> pending{{&root, 0}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    ++out.nodes;
    if (depth > out.depth) out.depth = depth, out.deepest = node;
    for (const auto& child : node->children) pending.emplace_back(child.get(), depth + 1);
  }
  return out;
}

int runTools(const Args& args) {
  const auto nodes = static_cast<std::size_t>(intOption(args, "--nodes", 1'000'000));
  const int runs = static_cast<int>(intOption(args, "--runs", 7));
  const std::string needle = stringOption(args, "--name", "cache");
  // Paths are written relative to the home folder ("~"); a fixed, made-up
  // home keeps the figures the same on every machine. Nothing reads or
  // writes that folder.
  const std::string home = "/Users/alex";

  double start = now();
  std::shared_ptr<Scan> scan = gen::generateScan(nodes, 1, home);
  const double generateSeconds = now() - start;
  const Counts counts = count(*scan->root);

  auto host = std::make_shared<BenchHost>(scan);
  MCPServer server{host, Rules(home)};

  struct Tool {
    const char* key;
    const char* name;
    json::Value arguments;
    double ms = 0;
    double cpuMs = 0;
    std::size_t bytes = 0;
  };
  std::vector<Tool> tools = {
      {"disk_overview", "disk_overview", json::Value::object()},
      {"list_folder", "list_folder", {{"path", "~"}}},
      // The deepest entry: an assessment climbs through all its ancestors.
      {"explain", "explain", {{"path", counts.deepest->path()}}},
      {"find_reclaimable", "find_reclaimable", json::Value::object()},
      {"largest_files", "largest_files", json::Value::object()},
      {"search", "search", {{"name", needle}}},
  };

  std::printf("tools: %zu listed nodes (generated in %.0f ms), deepest at depth %d\n", counts.nodes,
              generateSeconds * 1000, counts.depth);
  std::printf("%-18s %12s %12s %12s\n", "tool", "median ms", "cpu ms", "reply bytes");
  for (Tool& tool : tools) {
    std::string reply;
    std::vector<double> wall, cpu;
    for (int i = 0; i < runs; ++i) {
      const double cpuStart = cpuSeconds();
      const double wallStart = now();
      reply = server.call(tool.name, tool.arguments);
      wall.push_back(now() - wallStart);
      cpu.push_back(cpuSeconds() - cpuStart);
    }
    tool.ms = median(wall) * 1000;
    tool.cpuMs = median(cpu) * 1000;
    tool.bytes = reply.size();
    std::printf("%-18s %12.2f %12.2f %12zu\n", tool.name, tool.ms, tool.cpuMs, tool.bytes);
  }
  std::printf("median of %d runs; cpu ms is this thread's processor time (the machine is shared)\n",
              runs);

  std::printf("RESULT nodes=%zu", counts.nodes);
  for (const Tool& tool : tools) std::printf(" %s_ms=%.2f", tool.key, tool.ms);
  for (const Tool& tool : tools) std::printf(" %s_cpu_ms=%.2f", tool.key, tool.cpuMs);
  std::printf("\n");
  return 0;
}

VELTO_BENCH_COMMAND("tools", "tools [--nodes N] [--runs R] [--name TEXT]", runTools);

}  // namespace
}  // namespace velto::bench

#endif  // __has_include("gen.h")
