// velto-bench memory: what one listed node of a loaded scan costs in memory.
//
// A realistic scan of --nodes listed nodes is generated and saved as the scan
// file of a temporary home. Then:
//   1. velto-app (when built) is started twice with that home, once without
//      the scan file and once with it; each time, once its socket accepts (it
//      loads the scan before it listens) and it has settled, its VmRSS is
//      read. bytes per node = (RSS with - RSS without) / nodes. Median of
//      --runs pairs.
//   2. The same load inside this process: VmRSS right before and after
//      ScanStore::load (the scan was made in a child process, so this heap is
//      fresh), as a check that needs no app.
//   3. What the heap should hold, counted node by node from the tree (the
//      node with its shared_ptr control block, a name too long for the
//      string's inline buffer, the children list), in glibc malloc chunks.
//
//   velto-bench memory [--nodes 1000000] [--seed 1] [--runs 3] [--app PATH]
#include <malloc.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"
#include "gen.h"
#include "peers/child.h"
#include "store/scan_store.h"

namespace velto::bench {
namespace {

constexpr double kMB = 1e6;

// Bytes glibc malloc takes for a request of n bytes (its chunk).
std::size_t chunk(std::size_t n) {
  return std::max<std::size_t>(32, (n + 8 + 15) & ~std::size_t{15});
}

struct Layout {
  std::int64_t nodes = 0;
  std::int64_t nodeBytes = 0;      // make_shared blocks: node + control block
  std::int64_t nameBytes = 0;      // names longer than the inline buffer
  std::int64_t childrenBytes = 0;  // children lists (their capacity)
  std::int64_t longNames = 0;
  std::int64_t slots = 0;  // capacity of every children list
};

void measureLayout(const Node& root, Layout& layout) {
  // std::make_shared<Node> puts the control block (two counts and a vtable
  // pointer) in front of the node.
  const std::size_t block = sizeof(Node) + 16;
  std::vector<const Node*> pending{&root};
  while (!pending.empty()) {
    const Node* node = pending.back();
    pending.pop_back();
    ++layout.nodes;
    layout.nodeBytes += static_cast<std::int64_t>(chunk(block));
    if (node->name.capacity() > 15) {
      ++layout.longNames;
      layout.nameBytes += static_cast<std::int64_t>(chunk(node->name.capacity() + 1));
    }
    if (node->children.capacity() > 0) {
      layout.slots += static_cast<std::int64_t>(node->children.capacity());
      layout.childrenBytes +=
          static_cast<std::int64_t>(chunk(node->children.capacity() * sizeof(NodePtr)));
    }
    for (const NodePtr& child : node->children) pending.push_back(child.get());
  }
}

// VmRSS of velto-app once it listens, with the given home; 0 on failure.
std::int64_t appRss(const std::string& binary, const TempHome& home) {
  Child app({binary}, environmentWithHome(home.path), home.path + "/app.log");
  if (!app.started()) return 0;
  const std::string socket = home.supportFolder() + "/velto.sock";
  const double start = now();
  while (!socketAccepts(socket)) {
    if (!app.alive() || now() - start > 300) {
      app.terminate();
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Listening comes after loading; give its other threads a moment too.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::int64_t rss = procStatusBytes(app.pid, "VmRSS:");
  app.terminate();
  return rss;
}

int runMemory(const Args& args) {
  ::signal(SIGPIPE, SIG_IGN);
  const auto nodes = static_cast<std::size_t>(intOption(args, "--nodes", 1'000'000));
  const auto seed = static_cast<std::uint64_t>(intOption(args, "--seed", 1));
  const int runs = static_cast<int>(intOption(args, "--runs", 3));

  TempHome withScan;
  if (withScan.path.empty()) return 1;
  const std::string file = withScan.supportFolder() + "/last-scan.txt";
  // Generated and saved in a child process, so that this one's heap is as
  // fresh as an app's when it loads the file.
  const pid_t generator = ::fork();
  if (generator == 0) {
    auto scan = gen::generateScan(nodes, seed, withScan.path);
    std::filesystem::create_directories(withScan.supportFolder());
    ::_exit(ScanStore::save(*scan, file) ? 0 : 1);
  }
  int status = -1;
  if (generator < 0 || ::waitpid(generator, &status, 0) != generator || status != 0) {
    std::fprintf(stderr, "memory: the scan could not be generated and saved\n");
    return 1;
  }
  const auto fileBytes = static_cast<std::int64_t>(std::filesystem::file_size(file));

  // 2. In this process.
  const std::int64_t before = currentRssBytes();
  const struct mallinfo2 heapBefore = ::mallinfo2();
  std::shared_ptr<Scan> loaded = ScanStore::load(file).value_or(nullptr);
  const std::int64_t after = currentRssBytes();
  const struct mallinfo2 heapAfter = ::mallinfo2();
  // Bytes handed out by malloc, and bytes free inside the heap (holes that
  // RSS counts but the tree does not use).
  const auto inUse = static_cast<double>(heapAfter.uordblks + heapAfter.hblkhd) -
                     static_cast<double>(heapBefore.uordblks + heapBefore.hblkhd);
  const auto holes =
      static_cast<double>(heapAfter.fordblks) - static_cast<double>(heapBefore.fordblks);
  if (!loaded) {
    std::fprintf(stderr, "memory: the scan file did not load\n");
    return 1;
  }
  Layout layout;
  measureLayout(*loaded->root, layout);
  const auto count = static_cast<double>(layout.nodes);
  loaded.reset();
  const double inProcess = static_cast<double>(after - before) / count;

  // 1. In velto-app.
  double appPerNode = 0;
  std::int64_t appWithout = 0, appWith = 0;
  std::string appNote;
  const std::string app = appPath(args);
  if (app.empty()) {
    appNote = "velto-app is not built (or give --app PATH)";
  } else {
    TempHome empty;  // the same app, no scan file
    std::vector<double> perNode;
    std::vector<std::int64_t> withouts, withs;
    for (int i = 0; i < runs; ++i) {
      const std::int64_t without = appRss(app, empty);
      const std::int64_t with = appRss(app, withScan);
      if (without == 0 || with == 0) {
        appNote = "velto-app did not start or never listened";
        break;
      }
      withouts.push_back(without);
      withs.push_back(with);
      perNode.push_back(static_cast<double>(with - without) / count);
    }
    if (appNote.empty() && !perNode.empty()) {
      appPerNode = median(perNode);
      std::ranges::sort(withouts);
      std::ranges::sort(withs);
      appWithout = withouts[withouts.size() / 2];
      appWith = withs[withs.size() / 2];
    }
  }

  const double counted =
      static_cast<double>(layout.nodeBytes + layout.nameBytes + layout.childrenBytes) / count;
  std::printf("scan: %lld listed nodes, scan file %.1f MB\n\n",
              static_cast<long long>(layout.nodes), static_cast<double>(fileBytes) / kMB);
  std::printf("%-52s %14s %12s\n", "measure", "MB", "bytes/node");
  if (appNote.empty()) {
    std::printf("%-52s %14.1f\n", "velto-app RSS, no scan file (median)",
                static_cast<double>(appWithout) / kMB);
    std::printf("%-52s %14.1f\n", "velto-app RSS, scan loaded (median)",
                static_cast<double>(appWith) / kMB);
    std::printf("%-52s %14.1f %12.0f\n", "velto-app: loaded minus empty (median of pairs)",
                appPerNode * count / kMB, appPerNode);
  } else {
    std::printf("velto-app: not measured: %s\n", appNote.c_str());
  }
  std::printf("%-52s %14.1f %12.0f\n", "this process: RSS after ScanStore::load minus before",
              static_cast<double>(after - before) / kMB, inProcess);
  std::printf("%-52s %14.1f %12.0f\n", "  of which malloc says in use (mallinfo2)", inUse / kMB,
              inUse / count);
  std::printf("%-52s %14.1f %12.0f\n", "  of which free inside the heap (mallinfo2)", holes / kMB,
              holes / count);
  std::printf("%-52s %14.1f %12.0f\n",
              "heap held by the tree, counted (malloc chunks):", counted * count / kMB, counted);
  std::printf(
      "%-52s %14.1f %12.0f\n",
      ("  nodes with control block (" + std::to_string(sizeof(Node)) + " + 16 bytes)").c_str(),
      static_cast<double>(layout.nodeBytes) / kMB, static_cast<double>(layout.nodeBytes) / count);
  std::printf("%-52s %14.1f %12.0f\n",
              ("  names over 15 bytes (" + std::to_string(layout.longNames) + " of them)").c_str(),
              static_cast<double>(layout.nameBytes) / kMB,
              static_cast<double>(layout.nameBytes) / count);
  std::printf("%-52s %14.1f %12.0f\n",
              ("  children lists (" + std::to_string(layout.slots) + " slots)").c_str(),
              static_cast<double>(layout.childrenBytes) / kMB,
              static_cast<double>(layout.childrenBytes) / count);
  std::printf("\ntarget: under 200 bytes per node in velto-app: %s\n",
              appNote.empty() ? (appPerNode < 200 ? "met" : "NOT met") : "not measured");
  std::printf(
      "RESULT nodes=%lld bytes_per_node=%.0f in_process_bytes_per_node=%.0f "
      "counted_bytes_per_node=%.0f method=%s\n",
      static_cast<long long>(layout.nodes), appNote.empty() ? appPerNode : inProcess, inProcess,
      counted, appNote.empty() ? "velto-app" : "in-process");
  return 0;
}

}  // namespace

VELTO_BENCH_COMMAND("memory", "memory [--nodes 1000000] [--seed 1] [--runs 3] [--app PATH]",
                    runMemory);

}  // namespace velto::bench
