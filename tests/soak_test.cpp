// The soak at CI size: 100,000 mixed requests (20,000 under the sanitizers)
// through velto-mcp and velto-app on a generated scan of 20,000 nodes (see
// bench/soak.h; `velto-bench soak` runs a 1-million-node scan). No reply may be missing, extra, out
// of order or carry another request's id; neither process may crash, write to standard error (the
// front end) or report a sanitizer finding (the app); and the resident memory of both may grow by
// less than half between the warm-up and the end.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>

#include "test_support.h"

#if defined(VELTO_APP_PATH) && defined(VELTO_HAVE_GEN)
#include "soak.h"
#endif

namespace velto {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

TEST(Soak, MixedRequestsThroughTheFrontEndAndTheApp) {
#if !defined(VELTO_APP_PATH) || !defined(VELTO_HAVE_GEN)
  GTEST_SKIP() << "needs velto-app and the scan generator";
#else
  test::TempDir home;
  soak::Options options;
  options.mcpPath = VELTO_MCP_PATH;
  options.appPath = VELTO_APP_PATH;
  options.home = home.str();
  options.nodes = 20'000;
  options.requests = kSanitized ? 20'000 : 100'000;
  options.seed = 20'261'216;
  const soak::Report report = soak::run(options);

  auto mb = [](std::int64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    return std::string(text);
  };
  std::printf("soak: %zu requests (%zu lines, %zu tool errors) in %.1f s\n", report.requests,
              report.lines, report.toolErrors, report.seconds);
  std::printf("soak: velto-mcp RSS %s -> %s, velto-app RSS %s -> %s\n",
              mb(report.mcpRssStart).c_str(), mb(report.mcpRssEnd).c_str(),
              mb(report.appRssStart).c_str(), mb(report.appRssEnd).c_str());
  for (const auto& [tool, counts] : report.tools)
    std::printf("soak: %-20s %6zu calls, %6zu isError\n", tool.c_str(), counts.first,
                counts.second);

  for (const auto& problem : report.problems) ADD_FAILURE() << problem;
  EXPECT_EQ(report.requests, options.requests);
  EXPECT_EQ(report.mcpStatus, 0);
  EXPECT_EQ(report.appStatus, 0) << report.appErrors.substr(0, 2000);
  for (const char* finding : {"Sanitizer", "runtime error", "terminate called"})
    EXPECT_EQ(report.appErrors.find(finding), std::string::npos)
        << report.appErrors.substr(0, 4000);
  // Under the address sanitizer freed memory waits in quarantine, so resident
  // memory says nothing about leaks there (the sanitizer reports them itself).
  if (!kSanitized) {
    for (auto [name, before, after] :
         {std::tuple{"velto-mcp", report.mcpRssStart, report.mcpRssEnd},
          std::tuple{"velto-app", report.appRssStart, report.appRssEnd}}) {
      if (before == 0 || after == 0) continue;  // no /proc here
      EXPECT_LT(after, before * 3 / 2) << name << " grew from " << before << " to " << after;
    }
  }
#endif
}

}  // namespace
}  // namespace velto
