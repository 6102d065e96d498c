// velto-bench rules: Rules::assess of every node and Rules::reclaimable of the
// root on generated home-like scans. Without --nodes it runs 250k, 500k and 1M
// nodes to show how both scale; the RESULT line is for the largest size.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench.h"
#include "gen.h"
#include "rules/rules.h"

namespace velto::bench {
namespace {

// For each tree size, runRules has measure generate a scan, flatten it with listAll and time the
// two rule calls separately, and gets the numbers back in this struct. The timed lambdas also
// store their counts here, so the work they do feeds the printed table. The struct from the final
// size outlives the loop and supplies the closing lines.
struct Figures {
  std::size_t nodes = 0;
  std::size_t folders = 0;
  double assessSeconds = 0;
  double reclaimableSeconds = 0;
  std::size_t entries = 0;
  std::int64_t reclaimableBytes = 0;
  std::size_t safeAssessed = 0;
};

// Uses an explicit stack instead of recursion, so a deep tree cannot exhaust the call stack. The
// pointers are borrowed: the tree must stay alive and unchanged while out is in use.
void listAll(const NodePtr& root, std::vector<const Node*>& out) {
  std::vector<const Node*> pending{root.get()};
  while (!pending.empty()) {
    const Node* node = pending.back();
    pending.pop_back();
    out.push_back(node);
    for (const NodePtr& child : node->children) pending.push_back(child.get());
  }
}

Figures measure(std::size_t nodes, std::uint64_t seed, int runs) {
  const std::string home = "/Users/alex";
  const std::shared_ptr<Scan> scan = gen::generateScan(nodes, seed, home);
  // VELTO_PLATFORM chooses the profile, as for the executables.
  const Rules rules{home, chooseProfile(std::getenv("VELTO_PLATFORM"))};

  // Flattened before any timing starts, so the assess figure leaves out the tree walk.
  std::vector<const Node*> all;
  listAll(scan->root, all);
  Figures f;
  // Counted from the tree rather than copied from the requested size, so rates divide by the nodes
  // really assessed.
  f.nodes = all.size();
  for (const Node* n : all) f.folders += n->isDirectory ? 1 : 0;

  f.assessSeconds = medianSeconds(runs, [&] {
    std::size_t safe = 0;
    for (const Node* n : all) safe += rules.assess(*n).verdict == Verdict::safe ? 1 : 0;
    f.safeAssessed = safe;
  });
  f.reclaimableSeconds = medianSeconds(runs, [&] {
    const std::vector<Rules::Entry> found = rules.reclaimable(scan->root);
    f.entries = found.size();
    // Reset in each run; otherwise three runs would report three times the bytes.
    f.reclaimableBytes = 0;
    for (const Rules::Entry& e : found) f.reclaimableBytes += e.node->size;
  });
  return f;
}

int runRules(const Args& args) {
  const std::uint64_t seed = static_cast<std::uint64_t>(intOption(args, "--seed", 7));
  const int runs = static_cast<int>(intOption(args, "--runs", 3));
  // Keep these ascending: last ends up with the final size's figures, which are printed as the
  // largest.
  std::vector<std::size_t> sizes = {250'000, 500'000, 1'000'000};
  // Zero or a negative --nodes keeps the three default sizes.
  if (std::int64_t n = intOption(args, "--nodes", 0); n > 0) sizes = {static_cast<std::size_t>(n)};

  std::printf("%10s %9s %12s %14s %16s %16s %9s %12s\n", "nodes", "folders", "assess s",
              "assess nodes/s", "reclaimable ms", "reclaim nodes/s", "entries", "safe nodes");
  Figures last;
  for (std::size_t size : sizes) {
    last = measure(size, seed, runs);
    std::printf("%10zu %9zu %12.3f %14.0f %16.1f %16.0f %9zu %12zu\n", last.nodes, last.folders,
                last.assessSeconds, last.nodes / last.assessSeconds, last.reclaimableSeconds * 1000,
                last.nodes / last.reclaimableSeconds, last.entries, last.safeAssessed);
  }
  std::printf("median of %d runs; reclaimable found %" PRId64 " bytes at the largest size\n", runs,
              last.reclaimableBytes);
  std::printf(
      "RESULT nodes=%zu assess_nodes_s=%.0f reclaimable_ms=%.1f reclaimable_nodes_s=%.0f "
      "entries=%zu\n",
      last.nodes, last.nodes / last.assessSeconds, last.reclaimableSeconds * 1000,
      last.nodes / last.reclaimableSeconds, last.entries);
  return 0;
}

VELTO_BENCH_COMMAND("rules", "rules [--nodes N] [--seed S] [--runs R]", runRules);

}  // namespace
}  // namespace velto::bench
