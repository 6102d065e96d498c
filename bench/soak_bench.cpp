// velto-bench soak [--nodes N] [--requests N] [--seed S]
// The full-size soak (bench/soak.h): by default 100,000 mixed requests
// through velto-mcp and velto-app on a generated scan of 1 million nodes.
// Prints the resident memory of both processes after the warm-up and at the
// end, the calls per tool, and fails (status 1) on any wrong or missing reply.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench.h"

#ifdef VELTO_APP_PATH
#include "soak.h"
#endif

namespace velto::bench {
namespace {

// Returns 0 when the soak passed, 1 when it ran but failed a check, and 2 when it could not start,
// either because this build has no velto-app or because no temporary folder could be made.
int runSoak(const Args& args) {
#ifndef VELTO_APP_PATH
  (void)args;
  std::fprintf(stderr, "soak: velto-app was not built\n");
  return 2;
#else
  std::string home = (std::filesystem::temp_directory_path() / "velto-soak-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so from here on `home` holds the real folder name, which
  // the options and the final removal both use.
  if (::mkdtemp(home.data()) == nullptr) {
    std::perror("soak: mkdtemp");
    return 2;
  }
  soak::Options options;
  options.mcpPath = VELTO_MCP_PATH;
  options.appPath = VELTO_APP_PATH;
  options.home = home;
  options.nodes = static_cast<std::size_t>(intOption(args, "--nodes", 1'000'000));
  options.requests = static_cast<std::size_t>(intOption(args, "--requests", 100'000));
  options.seed = static_cast<std::uint64_t>(intOption(args, "--seed", 1));
  // At most 5,000 requests, and a tenth of the run when that is less: the default 100,000 gives
  // 5,000, while 20,000 gives 2,000.
  options.warmUp = std::min<std::size_t>(5'000, options.requests / 10);
  // Progress goes to stderr, which leaves stdout to the report.
  options.log = [](const std::string& line) { std::fprintf(stderr, "soak: %s\n", line.c_str()); };
  const soak::Report report = soak::run(options);
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing, so the report is still printed.
  std::filesystem::remove_all(home, ec);

  std::printf("%zu requests (%zu lines) on a scan of %zu nodes, seed %llu\n", report.requests,
              report.lines, options.nodes, static_cast<unsigned long long>(options.seed));
  std::printf("velto-app loaded the scan and listened after %.2f s\n", report.loadSeconds);
  std::printf("%.1f s for the requests, %.0f requests/s\n\n", report.seconds,
              report.seconds > 0 ? report.requests / report.seconds : 0.0);
  std::printf("%-10s %18s %18s %8s\n", "process", "RSS after warm-up", "RSS at the end", "growth");
  // Sizes arrive in bytes and are shown in units of 1,000,000. Growth is relative to the warm-up
  // figure: 200 MB rising to 210 MB prints 5.0%. A start of zero prints 0.0% instead of dividing
  // by it.
  auto row = [](const char* name, std::int64_t before, std::int64_t after) {
    std::printf("%-10s %15.1f MB %15.1f MB %7.1f%%\n", name, before / 1e6, after / 1e6,
                before > 0 ? 100.0 * (after - before) / before : 0.0);
  };
  row("velto-mcp", report.mcpRssStart, report.mcpRssEnd);
  row("velto-app", report.appRssStart, report.appRssEnd);
  std::printf("\n%-20s %8s %8s\n", "tool", "calls", "isError");
  // The isError counts are only shown; they do not enter the verdict below.
  for (const auto& [tool, counts] : report.tools)
    std::printf("%-20s %8zu %8zu\n", tool.c_str(), counts.first, counts.second);
  std::printf("\nvelto-mcp exit %d, velto-app exit %d\n", report.mcpStatus, report.appStatus);
  for (const auto& problem : report.problems) std::printf("PROBLEM %s\n", problem.c_str());

  // The count must match too, so a run that stopped early fails even with no problem listed and
  // both exits at 0.
  const bool ok = report.problems.empty() && report.mcpStatus == 0 && report.appStatus == 0 &&
                  report.requests == options.requests;
  // Printed for failed runs as well, with memory in plain bytes.
  std::printf(
      "RESULT nodes=%zu requests=%zu ok=%d seconds=%.1f mcp_rss_start=%lld mcp_rss_end=%lld "
      "app_rss_start=%lld app_rss_end=%lld\n",
      options.nodes, report.requests, ok ? 1 : 0, report.seconds,
      static_cast<long long>(report.mcpRssStart), static_cast<long long>(report.mcpRssEnd),
      static_cast<long long>(report.appRssStart), static_cast<long long>(report.appRssEnd));
  return ok ? 0 : 1;
#endif
}

}  // namespace

VELTO_BENCH_COMMAND("soak", "soak [--nodes N] [--requests N] [--seed S]", runSoak);

}  // namespace velto::bench
