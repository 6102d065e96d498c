// velto-bench: dispatches to the registered subcommands.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>

#include "bench.h"
#include "proc_status.h"

namespace velto::bench {
namespace {

struct Entry {
  std::string usage;
  Command command;
};

// The map is built on the first call. Registrations run before main, from files whose
// initialization order is not fixed, so a plain global map might not exist yet when the first one
// arrives.
std::map<std::string, Entry>& registry() {
  static std::map<std::string, Entry> commands;
  return commands;
}

}  // namespace

Registration::Registration(std::string name, std::string usage, Command command) {
  // A second registration under the same name replaces the first.
  registry()[std::move(name)] = Entry{std::move(usage), std::move(command)};
}

std::int64_t intOption(const Args& args, std::string_view flag, std::int64_t fallback) {
  // The loop stops one short of the end, so a flag given last, without a value, yields the
  // fallback. The first occurrence wins.
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == flag) return std::stoll(args[i + 1]);
  return fallback;
}

std::string stringOption(const Args& args, std::string_view flag, std::string fallback) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == flag) return args[i + 1];
  return fallback;
}

bool hasFlag(const Args& args, std::string_view flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

// Steady time has no meaningful zero; only the difference of two calls is useful.
double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Taken by value, so sorting leaves the caller's list alone. An even count averages the middle
// two: 4, 1, 3, 2 gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double medianSeconds(int runs, const std::function<void()>& fn) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    double start = now();
    fn();
    times.push_back(now() - start);
  }
  return median(times);
}

std::int64_t peakRssBytes() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
#ifdef __APPLE__
  // macOS reports bytes here, Linux kilobytes.
  return usage.ru_maxrss;
#else
  return static_cast<std::int64_t>(usage.ru_maxrss) * 1024;
#endif
}

std::int64_t currentRssBytes() { return procStatusBytes("self", "VmRSS:"); }

}  // namespace velto::bench

int main(int argc, char** argv) {
  auto& commands = velto::bench::registry();
  // The count is tested first because argv[1] may be absent. Using find leaves unknown names out
  // of the map, so the usage list stays correct.
  if (argc < 2 || commands.find(argv[1]) == commands.end()) {
    std::cerr << "usage: velto-bench COMMAND [options]\ncommands:\n";
    for (auto& [name, entry] : commands) std::cerr << "  " << entry.usage << "\n";
    return 2;
  }
  velto::bench::Args args(argv + 2, argv + argc);
  return commands[argv[1]].command(args);
}
