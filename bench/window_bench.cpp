// velto-bench window: the window on a big scan. A realistic scan of --nodes
// listed nodes is generated, then:
//   1. In this process, what the server does for the page's first requests:
//      the map of the root (window::map and its JSON text), the state, and
//      Free Up Space; median of --runs, with the size of each answer. Then
//      a tick of Free Up Space: as it was (the whole list assessed again) and
//      with the kept list.
//      And map_data of the root through the server for an MCP Apps client
//      (the map view's zoom in a conversation), the whole reply line.
//   2. With velto-app (when built) serving the same scan from a temporary
//      home: the first paint of the page in headless Chromium (Debian's,
//      through tests/e2e/window-paint.mjs and playwright-core), from the
//      start of the navigation to the first drawn tile; median of --paints.
//
//   velto-bench window [--nodes 1000000] [--seed 1] [--runs 20] [--paints 3]
//                      [--app PATH] [--chromium /usr/bin/chromium]
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app_host.h"
#include "bench.h"
#include "gen.h"
#include "mcp/mcp_server.h"
#include "peers/child.h"
#include "platform/folders.h"
#include "store/scan_store.h"
#include "text/format.h"
#include "text/json.h"
#include "window_model.h"

namespace velto::bench {
namespace {

struct Figure {
  double ms = 0;
  std::size_t bytes = 0;
};

Figure measure(int runs, const std::function<json::Value()>& answer) {
  std::size_t bytes = 0;
  const double seconds = medianSeconds(runs, [&] { bytes = json::dump(answer())->size(); });
  return {seconds * 1000, bytes};
}

// The first paint of the window served by velto-app, in ms; 0 on failure.
double firstPaint(const std::string& app, const TempHome& home, const std::string& chromium,
                  int* tiles) {
  const std::string node =
      platform::isExecutableFile("/usr/bin/node") ? "/usr/bin/node" : "/usr/local/bin/node";
  const std::string script = std::string(VELTO_SOURCE_DIR) + "/tests/e2e/window-paint.mjs";
  if (!platform::isExecutableFile(node) || !std::filesystem::exists(script) ||
      !platform::isExecutableFile(chromium))
    return 0;
  Child velto({app, "--root", home.path}, environmentWithHome(home.path));
  std::string url;
  while (auto line = velto.readLine(300)) {
    if (line->starts_with("Window: ")) {
      url = line->substr(8);
      break;
    }
  }
  if (url.empty()) return 0;
  Child paint({node, script, url, chromium}, environmentWithHome(home.path));
  auto line = paint.readLine(120);
  velto.terminate();
  if (!line) return 0;
  auto figures = json::parse(*line);
  if (!figures || !figures->is_object()) return 0;
  *tiles = figures->value("tiles", 0);
  return figures->value("firstTileMs", 0.0);
}

int runWindow(const Args& args) {
  ::signal(SIGPIPE, SIG_IGN);
  const auto nodes = static_cast<std::size_t>(intOption(args, "--nodes", 1'000'000));
  const auto seed = static_cast<std::uint64_t>(intOption(args, "--seed", 1));
  const int runs = static_cast<int>(intOption(args, "--runs", 20));
  const int paints = static_cast<int>(intOption(args, "--paints", 3));
  const std::string chromium = stringOption(args, "--chromium", "/usr/bin/chromium");

  TempHome home;
  if (home.path.empty()) return 1;
  setenv("HOME", home.path.c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  // The tree's home is a made-up one (under /tmp the rules would see a
  // system folder); the app's own HOME is the temporary folder.
  const std::string treeHome = "/home/alex";
  std::shared_ptr<Scan> scan = gen::generateScan(nodes, seed, treeHome);
  std::filesystem::create_directories(home.supportFolder());
  if (!ScanStore::save(*scan, home.supportFolder() + "/last-scan.txt")) {
    std::fprintf(stderr, "window: the scan could not be saved\n");
    return 1;
  }

  // 1. The server's work, on a host holding the scan.
  std::ostringstream out, err;
  auto host = std::make_shared<AppHost>(
      AppHost::Settings{.root = home.path,
                        .storePath = home.supportFolder() + "/last-scan.txt",
                        .supportFolder = home.supportFolder(),
                        .home = treeHome},
      [](const std::string&, DiskScanner::ProgressHandler, DiskScanner::CompletionHandler) {}, out,
      err, false);
  host->loadLastScan();
  const NodePtr root = host->currentScan()->root;
  const Figure map = measure(runs, [&] { return window::map(root, host->rules()); });
  const Figure state = measure(runs, [&] { return window::state(*host); });
  const Figure free = measure(std::max(1, runs / 4), [&] {
    return window::freeUpSpace(host->rules().reclaimable(root), treeHome);
  });
  // A tick as POST /api/tick handles it, with the state event it causes:
  // the entry found in Free Up Space, ticked (and unticked on the next run).
  // As it was: the rules assessed the whole tree for every tick. Now: the
  // list of this tree version is kept, and a tick looks its path up.
  const std::vector<Rules::Entry> listed = host->rules().reclaimable(root);
  const std::string tickPath =
      listed.empty() ? std::string() : Format::path(listed.front().node->path(), treeHome);
  bool on = false;
  const double tickBeforeMs = 1000 * medianSeconds(std::max(1, runs / 4), [&] {
                                std::vector<NodePtr> nodes;
                                for (const Rules::Entry& entry : host->rules().reclaimable(root))
                                  if (Format::path(entry.node->path(), treeHome) == tickPath)
                                    nodes.push_back(entry.node);
                                on = !on;
                                host->setTicked(nodes, on);
                                (void)json::dump(window::state(*host));
                              });
  window::FreeUpSpaceList list;
  (void)list.entries(*host);  // once per tree version, as /api/free does
  const double tickAfterMs = 1000 * medianSeconds(runs, [&] {
                               std::vector<NodePtr> nodes = list.find(*host, {tickPath});
                               on = !on;
                               host->setTicked(nodes, on);
                               (void)json::dump(window::state(*host, &list));
                             });

  // The map view's zoom in a conversation: map_data of the root through the
  // server, as an MCP Apps client asks for it (the whole reply line).
  MCPServer server(host, host->rules());
  MCPServer::Session apps;
  server.handle(
      R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":)"
      R"({"extensions":{"io.modelcontextprotocol/ui":{"mimeTypes":["text/html;profile=mcp-app"]}}}}})",
      apps);
  std::size_t mapDataBytes = 0;
  const double mapDataMs = 1000 * medianSeconds(runs, [&] {
                             mapDataBytes =
                                 server
                                     .handle(R"({"id":2,"method":"tools/call","params":{"name":)"
                                             R"("map_data","arguments":{}}})",
                                             apps)
                                     .value_or("")
                                     .size();
                           });

  json::Value answer = window::map(root, host->rules());
  std::size_t drawn = 0;
  std::vector<const json::Value*> pending{&answer["tree"]};
  while (!pending.empty()) {
    const json::Value* n = pending.back();
    pending.pop_back();
    if (!n->contains("c")) continue;
    for (const json::Value& child : (*n)["c"]) {
      ++drawn;
      pending.push_back(&child);
    }
  }

  // 2. First paint in Chromium.
  const std::string app = appPath(args);
  std::vector<double> paintsMs;
  int tiles = 0;
  if (!app.empty())
    for (int i = 0; i < paints; ++i)
      if (double ms = firstPaint(app, home, chromium, &tiles); ms > 0) paintsMs.push_back(ms);
  const double paintMs = median(paintsMs);

  std::printf("window: %zu listed nodes (seed %llu), median of %d runs\n\n", nodes,
              static_cast<unsigned long long>(seed), runs);
  std::printf("  %-34s %10s %12s\n", "answer", "ms", "bytes");
  std::printf("  %-34s %10.2f %12zu\n", "map of the root (GET /api/map)", map.ms, map.bytes);
  std::printf("  %-34s %10.2f %12zu\n", "state (GET /api/state, each event)", state.ms,
              state.bytes);
  std::printf("  %-34s %10.2f %12zu\n", "Free Up Space (GET /api/free)", free.ms, free.bytes);
  std::printf("  %-34s %10.2f %12zu\n", "map_data of the root (MCP App view)", mapDataMs,
              mapDataBytes);
  std::printf("  %-34s %10.2f\n", "tick, whole list assessed (before)", tickBeforeMs);
  std::printf("  %-34s %10.2f\n", "tick, kept list (POST /api/tick)", tickAfterMs);
  std::printf("\n  map: %zu entries drawn of %zu listed\n", drawn, nodes);
  if (paintsMs.empty())
    std::printf("  first paint: not measured (needs velto-app, node, playwright-core, chromium)\n");
  else
    std::printf(
        "  first paint in headless Chromium: %.0f ms to the first tile (%d tiles), "
        "median of %zu\n",
        paintMs, tiles, paintsMs.size());
  std::printf(
      "RESULT nodes=%zu map_ms=%.2f map_kb=%.1f map_tiles=%zu state_ms=%.3f free_ms=%.2f "
      "free_kb=%.1f tick_before_ms=%.2f tick_ms=%.3f first_paint_ms=%.0f map_data_ms=%.2f "
      "map_data_kb=%.1f\n",
      nodes, map.ms, static_cast<double>(map.bytes) / 1000, drawn, state.ms, free.ms,
      static_cast<double>(free.bytes) / 1000, tickBeforeMs, tickAfterMs, paintMs, mapDataMs,
      static_cast<double>(mapDataBytes) / 1000);
  return 0;
}

}  // namespace

VELTO_BENCH_COMMAND("window",
                    "window [--nodes 1000000] [--seed 1] [--runs 20] [--paints 3] [--app PATH] "
                    "[--chromium PATH]",
                    runWindow);

}  // namespace velto::bench
