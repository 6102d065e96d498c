// velto-bench plan: PlanBuilder::build with many proposals, as the
// propose_cleanup tool runs it on the app's main thread (every other client
// waits meanwhile). Two shapes of the same number of proposals:
//   nested: ~/proj<p>/node_modules/pkg<k>, every pkg proposed, then every
//           project's node_modules (each folds its packages into one item);
//   flat:   ~/work/big/item<i>, all in one folder, every item proposed, then
//           every item again (repeats are dropped).
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "model/models.h"
#include "plan/plan.h"
#include "rules/rules.h"

namespace velto::bench {
namespace {

struct Shape {
  const char* name;
  std::shared_ptr<Scan> scan;
  std::vector<PlanBuilder::Proposal> proposals;
};

NodePtr folder(const NodePtr& parent, std::string name, std::int64_t size) {
  NodePtr node = Node::make(std::move(name), true, size, 1);
  parent->add(node);
  return node;
}

Shape nested(const std::string& home, std::int64_t count) {
  NodePtr root = Node::make("alex", true, 0, 0, home);
  Shape shape{"nested", nullptr, {}};
  const std::int64_t perProject = 200;
  const std::int64_t projects = (count + perProject - 1) / perProject;
  std::vector<std::string> modules;
  std::int64_t made = 0;
  for (std::int64_t p = 0; p < projects && made < count; ++p) {
    const std::string project = "proj" + std::to_string(p);
    NodePtr modulesNode = folder(folder(root, project, 0), "node_modules", 0);
    modules.push_back("~/" + project + "/node_modules");
    for (std::int64_t k = 0; k < perProject && made < count; ++k, ++made) {
      const std::string name = "pkg" + std::to_string(k);
      folder(modulesNode, name, 2'000'000 + k);
      shape.proposals.push_back({modules.back() + "/" + name, std::nullopt});
    }
  }
  for (std::size_t i = 0; i < modules.size(); i += 2)
    shape.proposals.push_back({modules[i], std::nullopt});
  shape.scan = std::make_shared<Scan>(root, 0.0, 0.0, 0);
  return shape;
}

Shape flat(const std::string& home, std::int64_t count) {
  NodePtr root = Node::make("alex", true, 0, 0, home);
  NodePtr big = folder(folder(root, "work", 0), "big", 0);
  Shape shape{"flat", nullptr, {}};
  for (std::int64_t i = 0; i < count; ++i) {
    const std::string name = "item" + std::to_string(i);
    folder(big, name, 3'000'000 + i);
    shape.proposals.push_back({"~/work/big/" + name, std::nullopt});
  }
  for (std::int64_t i = 0; i < count; i += 4)
    shape.proposals.push_back({"~/work/big/item" + std::to_string(i), std::string("again")});
  shape.scan = std::make_shared<Scan>(root, 0.0, 0.0, 0);
  return shape;
}

// Processor time of this thread: on a busy machine it says more about the
// work than the wall clock does.
double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

int runPlan(const Args& args) {
  const std::int64_t count = intOption(args, "--proposals", 40'000);
  const int runs = static_cast<int>(intOption(args, "--runs", 3));
  // Paths are written with "~"; a fixed, made-up home keeps the figures the
  // same everywhere. Nothing reads or writes that folder.
  const std::string home = "/Users/alex";
  setenv("HOME", home.c_str(), 1);

  std::printf("plan: PlanBuilder::build, %lld leaf proposals per shape, median of %d runs\n",
              static_cast<long long>(count), runs);
  std::printf("%-8s %10s %8s %10s %12s %12s\n", "shape", "proposals", "items", "rejected",
              "build s", "cpu s");
  double nestedSeconds = 0, flatSeconds = 0, nestedCpu = 0, flatCpu = 0;
  for (Shape shape : {nested(home, count), flat(home, count)}) {
    PlanBuilder builder(shape.scan, Rules(home));
    std::size_t items = 0, rejected = 0;
    std::vector<double> cpu;
    const double seconds = medianSeconds(runs, [&] {
      const double cpuStart = cpuSeconds();
      auto result = builder.build("bench", shape.proposals, CleanupPlan::Author::claude);
      cpu.push_back(cpuSeconds() - cpuStart);
      items = result.plan.items.size();
      rejected = result.rejected.size();
    });
    const double cpuMedian = median(cpu);
    std::printf("%-8s %10zu %8zu %10zu %12.3f %12.3f\n", shape.name, shape.proposals.size(), items,
                rejected, seconds, cpuMedian);
    const bool isNested = std::string(shape.name) == "nested";
    (isNested ? nestedSeconds : flatSeconds) = seconds;
    (isNested ? nestedCpu : flatCpu) = cpuMedian;
  }
  std::printf("build s is wall time, cpu s this thread's processor time (the machine is shared)\n");
  std::printf("RESULT proposals=%lld nested_s=%.3f flat_s=%.3f nested_cpu_s=%.3f flat_cpu_s=%.3f\n",
              static_cast<long long>(count), nestedSeconds, flatSeconds, nestedCpu, flatCpu);
  return 0;
}

VELTO_BENCH_COMMAND("plan", "plan [--proposals N] [--runs N]", runPlan);

}  // namespace
}  // namespace velto::bench
