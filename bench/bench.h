// The benchmark harness: subcommands register themselves with
// VELTO_BENCH_COMMAND, and share timing, medians, peak memory and argument
// helpers. Each subcommand prints a readable table and ends with one line
// "RESULT key=value ..." so runs can be compared by a script.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::bench {

using Args = std::vector<std::string>;
using Command = std::function<int(const Args&)>;

struct Registration {
  Registration(std::string name, std::string usage, Command command);
};

#define VELTO_BENCH_CONCAT2(a, b) a##b
#define VELTO_BENCH_CONCAT(a, b) VELTO_BENCH_CONCAT2(a, b)
// VELTO_BENCH_COMMAND("parser", "parser [--lines N]", runParser);
#define VELTO_BENCH_COMMAND(name, usage, fn) \
  static ::velto::bench::Registration VELTO_BENCH_CONCAT(velto_bench_reg_, __LINE__)(name, usage, fn)

// The value after `flag` in args ("--lines 5000"), or `fallback`.
std::int64_t intOption(const Args& args, std::string_view flag, std::int64_t fallback);
std::string stringOption(const Args& args, std::string_view flag, std::string fallback);
bool hasFlag(const Args& args, std::string_view flag);

// Seconds since an arbitrary start, monotonic.
double now();
// Runs fn `runs` times and returns the median duration in seconds.
double medianSeconds(int runs, const std::function<void()>& fn);
double median(std::vector<double> values);

// Peak resident set size of this process so far, and the current one, in bytes.
std::int64_t peakRssBytes();
std::int64_t currentRssBytes();

}  // namespace velto::bench
