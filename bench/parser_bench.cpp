// Benchmarks of the scanner output parser and the scan file, and a tool that
// writes a generated export:
//   velto-bench parser [--lines N | --export FILE] [--seed S] [--rounds R]
//   velto-bench store [--nodes N] [--seed S]
//   velto-bench export [--lines N] [--seed S] [--legacy] [--root PATH]   (to stdout)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "bench.h"
#include "gen.h"
#include "scan/gdu_parser.h"
#include "store/scan_store.h"

#ifdef VELTO_HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace velto::bench {
namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr double kMB = 1e6;

const GduParser::Limits kLimits{1'000'000, 10'000'000, 2000};

// Counts the node itself and everything below it, so a leaf gives 1. The recursion goes as deep as
// the folders are nested.
std::int64_t countNodes(const Node& node) {
  std::int64_t n = 1;
  for (auto& child : node.children) n += countNodes(*child);
  return n;
}

// Resets the kernel's peak-RSS mark so the parser's own peak can be read
// after generating the export in the same process (Linux only).
void resetPeakRss() {
  // The text reaches the kernel when the stream is destroyed on return, so the mark is already
  // reset when the caller goes on. If the file cannot be opened, nothing happens and the peak
  // keeps what came before.
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// CPU time of the calling thread: on a shared machine wall time also counts
// the time other processes hold the core.
double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Reads the export through a 64 KiB buffer, feeding the parser as the disk
// scanner does with the child's pipe.
struct StreamResult {
  double seconds = 0;
  std::int64_t nodes = 0;
  std::int64_t lines = 0;
  std::int64_t bytes = 0;
  // Stays false when the file cannot be opened or the parser returns no tree; the node and line
  // counts are then still 0.
  bool ok = false;
};

StreamResult parseFile(const std::string& path) {
  StreamResult r;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return r;
  std::string buffer(kChunk, '\0');
  // The clock covers the read calls as well as the parsing, but not the allocation of the buffer.
  const double start = threadCpuSeconds();
  GduParser parser(kLimits, std::nullopt);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    r.bytes += n;
    // A read can end anywhere, even in the middle of a line, so the parser has to join the pieces
    // itself. The view covers only the n bytes just read, and the next read overwrites them.
    parser.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  auto root = parser.finish();
  // Taken before the nodes are counted and while the tree is still alive, so neither counting nor
  // freeing it is in the figure.
  r.seconds = threadCpuSeconds() - start;
  ::close(fd);
  if (!root) return r;
  r.ok = true;
  r.nodes = countNodes(**root);
  r.lines = parser.lines();
  return r;
}

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

#ifdef VELTO_HAVE_SIMDJSON
struct WalkStats {
  std::int64_t values = 0;
  std::int64_t numbers = 0;
  std::size_t stringBytes = 0;
};

// On-Demand parses a value only when it is asked for, so every key, string and number is read here
// to make the work comparable to real parsing. For {"a":[1,2]} the walk counts 4 values (the
// object, the array and two numbers), 1 string byte for the key, and a number sum of 3.
void walk(simdjson::ondemand::value value, WalkStats& stats) {
  ++stats.values;
  switch (value.type()) {
    case simdjson::ondemand::json_type::array:
      for (auto child : value.get_array()) walk(child.value(), stats);
      break;
    case simdjson::ondemand::json_type::object:
      for (auto field : value.get_object()) {
        // The key has to be read before the value, because On-Demand moves through the text in one
        // direction.
        stats.stringBytes += field.unescaped_key().value().size();
        walk(field.value(), stats);
      }
      break;
    case simdjson::ondemand::json_type::number:
      // Adds up the numbers rather than counting them, so each conversion has a result that is
      // used.
      stats.numbers += static_cast<std::int64_t>(value.get_double());
      break;
    case simdjson::ondemand::json_type::string:
      stats.stringBytes += value.get_string().value().size();
      break;
    case simdjson::ondemand::json_type::boolean:
      // A true adds one more to the count, which puts the decoded boolean to use.
      stats.values += value.get_bool() ? 1 : 0;
      break;
    case simdjson::ondemand::json_type::null:
      break;
  }
}
#endif

int runParser(const Args& args) {
  const std::int64_t lines = intOption(args, "--lines", 5'000'000);
  const std::string given = stringOption(args, "--export", "");
  const auto seed = static_cast<std::uint64_t>(intOption(args, "--seed", 1));
  std::string path = given;
  bool temporary = false;
  if (path.empty()) {
    char name[] = "/tmp/velto-bench-export-XXXXXX";
    // mkstemp replaces the X's in place, so the name must be a writable array, and it creates and
    // opens the file in one step.
    int fd = ::mkstemp(name);
    if (fd < 0) return 1;
    FILE* out = ::fdopen(fd, "wb");
    gen::ExportOptions options;
    options.seed = seed;
    options.lines = static_cast<std::size_t>(lines);
    const double start = now();
    gen::writeExport(
        options, [&](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), out); });
    // Closing flushes the last buffered piece and closes the descriptor that fdopen took over. The
    // file must be complete before it is opened again by name.
    std::fclose(out);
    std::printf("generated %lld-line export (seed %llu) in %.1f s\n", static_cast<long long>(lines),
                static_cast<unsigned long long>(seed), now() - start);
    path = name;
    temporary = true;
  }

  // 1. Streaming from the file, as the scanner does: time and peak memory.
  resetPeakRss();
  // The order matters: the reset comes after generation, and this pass runs before the whole file
  // is read into memory below, which would raise the peak by the size of the export.
  const std::int64_t baseRss = currentRssBytes();
  StreamResult stream = parseFile(path);
  const std::int64_t peak = peakRssBytes();
  if (!stream.ok) {
    std::fprintf(stderr, "parser: the export did not parse\n");
    // Only a file made here is removed; one given with --export is left in place.
    if (temporary) ::unlink(path.c_str());
    return 1;
  }

  // 2. The same bytes in memory: memchr, the parser, simdjson, in interleaved
  // rounds, timed by this thread's CPU time; the best round of each counts
  // (the machine may be shared, and interference only ever adds time).
  std::string bytes = readWhole(path);
  if (temporary) ::unlink(path.c_str());
  const double mb = static_cast<double>(bytes.size()) / kMB;
  const int rounds = static_cast<int>(intOption(args, "--rounds", 5));
  std::int64_t lf = 0;
  // Finding the line ends is the least work a line-based parser must do, so this speed serves as a
  // yardstick. The count restarts in each pass and so never adds up over the rounds.
  auto memchrPass = [&] {
    lf = 0;
    for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
      const char* p = bytes.data() + at;
      // The last piece may be short: 100,000 bytes are handled as 65,536 and then 34,464.
      const char* end = bytes.data() + std::min(bytes.size(), at + kChunk);
      while (p < end) {
        const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        if (hit == nullptr) break;
        ++lf;
        p = static_cast<const char*>(hit) + 1;
      }
    }
  };
  std::int64_t nodes = 0;
  auto parserPass = [&] {
    GduParser parser(kLimits, std::nullopt);
    for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
      parser.feed(std::string_view(bytes).substr(at, kChunk));
    }
    auto root = parser.finish();
    // Counting the nodes, and freeing the tree as the pass returns, fall inside the timed part
    // here, unlike in parseFile.
    nodes = root ? countNodes(**root) : 0;
  };
#ifdef VELTO_HAVE_SIMDJSON
  // simdjson may read a little past the end of its input, so it needs a padded copy. The copy is
  // made once, outside the timing.
  simdjson::padded_string padded(bytes);
  // One parser serves all rounds, so its buffers are reused after the first.
  simdjson::ondemand::parser json;
  WalkStats stats;
  auto simdPass = [&] {
    stats = {};
    auto doc = json.iterate(padded);
    walk(doc.get_value(), stats);
  };
#endif
  auto timed = [](const std::function<void()>& fn) {
    const double start = threadCpuSeconds();
    fn();
    return threadCpuSeconds() - start;
  };
  // The first two start huge so that any real time replaces them. simdSeconds starts at 0, which
  // later means that simdjson was not built in and hides its row.
  double memchrSeconds = 1e30, parserSeconds = 1e30, simdSeconds = 0;
  for (int round = 0; round < rounds; ++round) {
    memchrSeconds = std::min(memchrSeconds, timed(memchrPass));
    parserSeconds = std::min(parserSeconds, timed(parserPass));
#ifdef VELTO_HAVE_SIMDJSON
    const double s = timed(simdPass);
    // The first round is taken as it is, since a minimum with the starting 0 would stay 0.
    simdSeconds = round == 0 ? s : std::min(simdSeconds, s);
#endif
  }
#ifdef VELTO_HAVE_SIMDJSON
  std::printf("simdjson walked %lld values\n", static_cast<long long>(stats.values));
#endif

  const double parserMbS = mb / parserSeconds;
  const double memchrMbS = mb / memchrSeconds;
  const double simdMbS = simdSeconds > 0 ? mb / simdSeconds : 0;
  // Counted by the streaming pass, but every pass handles the same bytes, so it serves for all the
  // lines/s figures.
  const double lineCount = static_cast<double>(stream.lines);
  std::printf("\nexport: %s, %.1f MB, %lld lines, %lld listed nodes\n\n",
              given.empty() ? "generated" : given.c_str(), mb, static_cast<long long>(stream.lines),
              static_cast<long long>(nodes));
  std::printf("CPU time, best of %d interleaved rounds, 64 KiB chunks\n", rounds);
  std::printf("%-34s %10s %14s\n", "pass", "MB/s", "lines/s");
  std::printf("%-34s %10.0f %14.0f\n", "memchr line count (memory)", memchrMbS,
              lineCount / memchrSeconds);
  std::printf("%-34s %10.0f %14.0f\n", "GduParser (memory)", parserMbS, lineCount / parserSeconds);
  std::printf("%-34s %10.0f %14.0f\n", "GduParser (file, read(2), once)", mb / stream.seconds,
              lineCount / stream.seconds);
  if (simdMbS > 0) {
    std::printf("%-34s %10.0f %14.0f\n", "simdjson On-Demand walk (memory)", simdMbS,
                lineCount / simdSeconds);
  }
  std::printf("\nparser / memchr: %.2f   parser / simdjson: %.2f\n", parserMbS / memchrMbS,
              simdMbS > 0 ? parserMbS / simdMbS : 0.0);
  // The peak is that of the whole process, including what it held before parsing. A peak of 30 MB
  // for a 600 MB export prints as 5.0%.
  std::printf("peak RSS while streaming: %.1f MB (%.1f MB before; %.1f%% of the export)\n",
              static_cast<double>(peak) / kMB, static_cast<double>(baseRss) / kMB,
              100.0 * static_cast<double>(peak) / static_cast<double>(stream.bytes));
  std::printf(
      "RESULT parser_mb_s=%.0f memchr_mb_s=%.0f simdjson_mb_s=%.0f ratio_memchr=%.2f "
      "ratio_simdjson=%.2f peak_rss_mb=%.1f export_mb=%.1f nodes=%lld\n",
      parserMbS, memchrMbS, simdMbS, parserMbS / memchrMbS, simdMbS > 0 ? parserMbS / simdMbS : 0,
      static_cast<double>(peak) / kMB, mb, static_cast<long long>(nodes));
  // Succeeds only if the last memchr pass found a line end, so a run with --rounds 0 returns 1.
  return lf > 0 ? 0 : 1;
}

int runStore(const Args& args) {
  const std::int64_t nodes = intOption(args, "--nodes", 1'000'000);
  const auto seed = static_cast<std::uint64_t>(intOption(args, "--seed", 1));
  auto scan = gen::generateScan(static_cast<std::size_t>(nodes), seed, "/Users/alex");
  // The generator only comes close to the number asked for, so the real count is taken for the
  // rates and for the check at the end.
  const std::int64_t count = countNodes(*scan->root);
  // Medians of the thread's CPU time, as for the parser.
  auto cpuMedian = [](int runs, const std::function<void()>& fn) {
    // Works like medianSeconds but on this thread's CPU time, which other processes on the machine
    // disturb less.
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
      const double start = threadCpuSeconds();
      fn();
      times.push_back(threadCpuSeconds() - start);
    }
    return median(times);
  };
  std::string encoded;
  const double encodeSeconds = cpuMedian(5, [&] {
    auto bytes = ScanStore::encode(*scan);
    // Emptied first so that a failed encode in the last run leaves nothing behind, which the check
    // after the runs detects.
    encoded.clear();
    if (bytes) encoded.swap(*bytes);  // the old buffer is freed after the run
  });
  if (encoded.empty()) {
    std::fprintf(stderr, "store: encode failed\n");
    return 1;
  }
  // Decoded trees are kept until all runs are done, so freeing them is not
  // counted as decoding.
  std::vector<std::shared_ptr<Scan>> decoded;
  const double decodeSeconds = cpuMedian(5, [&] {
    auto scan = ScanStore::decode(encoded);
    // A failed decode adds a null entry, so the list has one entry per run and its last one can be
    // tested.
    decoded.push_back(scan ? *scan : nullptr);
  });
  // Looks at the last decoded tree only. A failed decode counts as 0 nodes, which cannot match the
  // generated tree, so the command returns 1.
  const std::int64_t decodedNodes = decoded.back() ? countNodes(*decoded.back()->root) : 0;
  decoded.clear();
  const double mb = static_cast<double>(encoded.size()) / kMB;
  std::printf("scan: %lld nodes, file %.1f MB\n\n", static_cast<long long>(count), mb);
  std::printf("CPU time, median of 5 runs\n");
  std::printf("%-10s %10s %12s %14s\n", "pass", "seconds", "MB/s", "nodes/s");
  std::printf("%-10s %10.3f %12.0f %14.0f\n", "encode", encodeSeconds, mb / encodeSeconds,
              static_cast<double>(count) / encodeSeconds);
  std::printf("%-10s %10.3f %12.0f %14.0f\n", "decode", decodeSeconds, mb / decodeSeconds,
              static_cast<double>(count) / decodeSeconds);
  std::printf("RESULT encode_mb_s=%.0f decode_mb_s=%.0f file_mb=%.1f nodes=%lld\n",
              mb / encodeSeconds, mb / decodeSeconds, mb, static_cast<long long>(count));
  return decodedNodes == count ? 0 : 1;
}

int runExport(const Args& args) {
  gen::ExportOptions options;
  options.lines = static_cast<std::size_t>(intOption(args, "--lines", 100'000));
  options.seed = static_cast<std::uint64_t>(intOption(args, "--seed", 1));
  options.modern = !hasFlag(args, "--legacy");
  // Passing the current value as the fallback keeps the default root when --root is not given.
  options.root = stringOption(args, "--root", options.root);
  // Nothing but the export goes to standard output, so it can be redirected straight into a file
  // and read back with parser --export.
  gen::writeExport(
      options, [](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); });
  return 0;
}

VELTO_BENCH_COMMAND("parser", "parser [--lines N | --export FILE] [--seed S] [--rounds R]",
                    runParser);
VELTO_BENCH_COMMAND("store", "store [--nodes N] [--seed S]", runStore);
VELTO_BENCH_COMMAND("export", "export [--lines N] [--seed S] [--legacy] [--root PATH]", runExport);

}  // namespace
}  // namespace velto::bench
