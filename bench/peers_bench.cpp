// velto-bench peers: velto-mcp against the server a developer would write
// with the official MCP TypeScript SDK (bench/peers/sdk_server.mjs), measured
// in the same run on the same machine:
//   - start-up: process start to the initialize reply, median of --runs;
//   - throughput: --requests tools/list and as many tools/call requests piped
//     through stdio (all written by a writer thread while the replies are
//     read), messages per second, median of --rounds;
//   - peak RSS (VmHWM) of each server after all of that, before it exits;
//   - through the bridge: velto-mcp forwarding to velto-app that holds a
//     --nodes scan, tools/list throughput.
// Start-ups alternate between the two servers, and so do the floods: every
// server is started once and kept, and each round floods each in turn, so a
// change in the machine's load reaches all of them alike. The harness reads
// replies in batches (see Child::batching) so that its own wake-ups weigh
// little next to the server's work. velto-mcp runs with a temporary HOME, so with no app it answers
// from its offline server, as the SDK server answers with its fixed text. Every process is stopped
// and every temporary folder removed before returning.
//
//   velto-bench peers [--runs 20] [--requests 10000] [--rounds 5]
//                     [--nodes 1000000] [--node node] [--app PATH] [--no-bridge]
#include <signal.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench.h"
#include "gen.h"
#include "peers/child.h"
#include "store/scan_store.h"

namespace velto::bench {
namespace {

constexpr double kMB = 1e6;

const char* const kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"velto-bench","version":"1"}}})"
    "\n";
const char* const kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                                 "\n";

// The members after "id" of each kind of request. Calls go round every tool
// with valid arguments, so the SDK's argument validation passes.
const std::vector<std::string> kList = {R"("method":"tools/list")"};
const std::vector<std::string> kCalls = [] {
  const char* arguments[] = {
      R"("disk_overview","arguments":{})",
      R"("list_folder","arguments":{"path":"~/Library","limit":5})",
      R"("explain","arguments":{"path":"~/Library/Caches"})",
      R"("find_reclaimable","arguments":{"under":"~","limit":3})",
      R"("largest_files","arguments":{"limit":10})",
      R"("search","arguments":{"name":"node_modules"})",
      R"("show","arguments":{"path":"~/Developer"})",
      R"("highlight","arguments":{"paths":["~/Library/Caches"],"label":"Caches"})",
      R"("propose_cleanup","arguments":{"title":"Caches","items":[{"path":"~/Library/Caches",)"
      R"("reason":"They download again."}]})",
      R"("scan","arguments":{})",
      R"("current_view","arguments":{})",
      R"("open_view","arguments":{"view":"free_up_space"})",
      R"("select_for_cleanup","arguments":{"tick":["Build output"]})",
  };
  std::vector<std::string> calls;
  for (const char* a : arguments)
    calls.push_back(std::string(R"("method":"tools/call","params":{"name":)") + a + "}");
  return calls;
}();

const std::string kNotOpen = "Velto is not open.";

struct Server {
  std::string name;
  std::vector<std::string> argv;
};

// The id of a reply line (its first "id" member: neither server writes one
// inside a result), or -1.
long long replyId(std::string_view line) {
  const std::size_t at = line.find("\"id\":");
  if (at == std::string_view::npos) return -1;
  long long id = -1;
  const char* first = line.data() + at + 5;
  std::from_chars(first, line.data() + line.size(), id);
  return id;
}

// Start-up: spawn, send initialize at once (the pipe holds it until the
// server reads), wait for its reply line. Seconds, or a negative value.
double startupOnce(const Server& server, const std::vector<std::string>& env) {
  const double start = now();
  Child child(server.argv, env);
  if (!child.started() || !child.writeAll(kInitialize)) return -1;
  std::optional<std::string_view> reply = child.nextLine(60);
  const double seconds = now() - start;
  if (!reply || replyId(*reply) != 0) return -1;
  return seconds;
}

bool handshake(Child& child) {
  if (!child.writeAll(kInitialize)) return false;
  std::optional<std::string_view> reply = child.nextLine(60);
  return reply && replyId(*reply) == 0 && child.writeAll(kInitialized);
}

struct Rate {
  double perSecond = 0;      // messages per second of wall-clock time, 0 on failure
  double cpuPerMessage = 0;  // the server's CPU seconds per message
};

// Writes `count` requests (the bodies in turn, ids from `firstId`) from a
// writer thread while this thread reads the replies. perSecond is 0 when a
// reply is missing, repeated or unknown.
Rate flood(Child& child, const std::vector<std::string>& bodies, int count, long long firstId) {
  std::string requests;
  requests.reserve(static_cast<std::size_t>(count) * 160);
  for (int i = 0; i < count; ++i) {
    requests += R"({"jsonrpc":"2.0","id":)";
    requests += std::to_string(firstId + i);
    requests += ',';
    requests += bodies[static_cast<std::size_t>(i) % bodies.size()];
    requests += "}\n";
  }
  std::vector<char> seen(static_cast<std::size_t>(count), 0);
  const double cpuBefore = procCpuSeconds(child.pid);
  child.batching = true;
  const double start = now();
  bool written = false;
  std::thread writer([&] { written = child.writeAll(requests); });
  int replies = 0;
  bool ok = true;
  for (; replies < count; ++replies) {
    std::optional<std::string_view> line = child.nextLine(120);
    if (!line) {
      ok = false;
      break;
    }
    const long long index = replyId(*line) - firstId;
    if (index < 0 || index >= count || seen[static_cast<std::size_t>(index)]) {
      ok = false;
      break;
    }
    seen[static_cast<std::size_t>(index)] = 1;
  }
  const double seconds = now() - start;
  const double cpu = procCpuSeconds(child.pid) - cpuBefore;
  child.batching = false;
  if (!ok) ::kill(child.pid, SIGKILL);  // its input closes, which unblocks the writer
  writer.join();
  if (!ok || !written) return {};
  return {count / seconds, cpu / count};
}

struct Figures {
  double startup = 0;  // seconds, median
  double list = 0;     // messages per second, median
  double call = 0;
  double listCpu = 0;  // server CPU seconds per message, median
  double callCpu = 0;
  std::int64_t idleRss = 0;  // after initialize
  std::int64_t peakRss = 0;  // VmHWM after every flood
};

// A server kept running through every round, and what it measured.
struct Running {
  std::unique_ptr<Child> child;
  long long nextId = 1;
  std::vector<double> list, call, listCpu, callCpu;

  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    child = std::make_unique<Child>(argv, env);
    return child->started() && handshake(*child);
  }
  // One flood of `bodies`; false when a reply went wrong.
  bool run(const std::vector<std::string>& bodies, int requests, std::vector<double>& rates,
           std::vector<double>& cpu) {
    const Rate rate = flood(*child, bodies, requests, nextId);
    nextId += requests;
    rates.push_back(rate.perSecond);
    cpu.push_back(rate.cpuPerMessage);
    return rate.perSecond > 0;
  }
};

std::int64_t countNodes(const Node& node) {
  std::int64_t n = 1;
  for (const auto& child : node.children) n += countNodes(*child);
  return n;
}

// velto-app holding a generated scan in a temporary home, and a velto-mcp
// that forwards to it.
struct Bridged {
  TempHome home;
  std::unique_ptr<Child> app;
  Running front;
  std::int64_t nodes = 0;
  std::string problem;  // empty when ready

  bool start(const std::string& binary, std::size_t count) {
    if (home.path.empty()) return fail("no temporary folder");
    const double made = now();
    {
      auto scan = gen::generateScan(count, 1, home.path);
      nodes = countNodes(*scan->root);
      std::filesystem::create_directories(home.supportFolder());
      if (!ScanStore::save(*scan, home.supportFolder() + "/last-scan.txt"))
        return fail("the scan could not be saved");
    }
    std::printf("bridge: generated and saved a %lld-node scan in %.1f s\n",
                static_cast<long long>(nodes), now() - made);
    const auto env = environmentWithHome(home.path);
    const std::string socket = home.supportFolder() + "/velto.sock";
    app = std::make_unique<Child>(std::vector<std::string>{binary}, env, home.path + "/app.log");
    if (!app->started()) return fail("velto-app did not start");
    const double started = now();
    while (!socketAccepts(socket)) {
      if (!app->alive() || now() - started > 300) {
        std::ifstream log(home.path + "/app.log");
        std::printf("%s\n", std::string(std::istreambuf_iterator<char>(log), {}).c_str());
        return fail("velto-app never listened (its output is above)");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::printf("bridge: velto-app listening %.1f s after its start\n", now() - started);
    if (!front.start({VELTO_MCP_PATH}, env)) return fail("velto-mcp did not start");
    // A tool call proves that the app answers, not the front end's offline server.
    front.child->writeAll(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)"
                          R"({"name":"explain","arguments":{"path":"~/Library"}}})"
                          "\n");
    std::optional<std::string> probe = front.child->readLine(60);
    if (!probe || probe->find(kNotOpen) != std::string::npos)
      return fail("velto-mcp did not reach velto-app");
    front.nextId = 2;
    return true;
  }
  bool fail(std::string why) {
    problem = std::move(why);
    return false;
  }
  ~Bridged() {
    if (front.child) front.child->stop();
    if (app) app->terminate();
  }
};

std::string ratioText(double ratio) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1fx", ratio);
  return text;
}

int runPeers(const Args& args) {
  ::signal(SIGPIPE, SIG_IGN);
  const int runs = static_cast<int>(intOption(args, "--runs", 20));
  const int requests = static_cast<int>(intOption(args, "--requests", 10'000));
  const int rounds = static_cast<int>(intOption(args, "--rounds", 5));
  const auto nodes = static_cast<std::size_t>(intOption(args, "--nodes", 1'000'000));
  const std::string node = stringOption(args, "--node", "node");
  const std::string script = std::string(VELTO_SOURCE_DIR) + "/bench/peers/sdk_server.mjs";
  const std::string sdk = std::string(VELTO_SOURCE_DIR) +
                          "/tests/e2e/node_modules/@modelcontextprotocol/sdk/package.json";
  if (!std::filesystem::exists(sdk)) {
    std::fprintf(stderr, "peers: the MCP SDK is not installed; run scripts/install-deps\n");
    return 1;
  }

  TempHome home;  // no app listens under it: velto-mcp answers offline
  if (home.path.empty()) return 1;
  const auto env = environmentWithHome(home.path);
  const Server ours{"velto-mcp", {VELTO_MCP_PATH}};
  const Server theirs{"SDK server", {node, script}};

  // Start-up, interleaved so that a change in the machine's load hits both.
  Figures velto, peer;
  {
    std::vector<double> a, b;
    for (int i = 0; i < runs; ++i) {
      a.push_back(startupOnce(ours, env));
      b.push_back(startupOnce(theirs, env));
      if (a.back() < 0 || b.back() < 0) {
        std::fprintf(stderr, "peers: a server did not answer initialize (%s)\n",
                     a.back() < 0 ? "velto-mcp" : "SDK server");
        return 1;
      }
    }
    velto.startup = median(a);
    peer.startup = median(b);
  }
  // Everything else runs with every server started once and kept, round
  // after round, interleaved for the same reason.
  std::unique_ptr<Bridged> bridged;
  const std::string app = appPath(args);
  std::string bridgeProblem;
  if (hasFlag(args, "--no-bridge")) {
    bridgeProblem = "skipped (--no-bridge)";
  } else if (app.empty()) {
    bridgeProblem = "velto-app is not built (or give --app PATH)";
  } else {
    bridged = std::make_unique<Bridged>();
    if (!bridged->start(app, nodes)) {
      bridgeProblem = bridged->problem;
      bridged.reset();
    }
  }
  Running a, b;
  if (!a.start(ours.argv, env) || !b.start(theirs.argv, env)) {
    std::fprintf(stderr, "peers: a server did not answer initialize\n");
    return 1;
  }
  // Let both settle (a runtime may still be loading lazily).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  velto.idleRss = procStatusBytes(a.child->pid, "VmRSS:");
  peer.idleRss = procStatusBytes(b.child->pid, "VmRSS:");
  std::vector<double> bridgeList, unused;
  for (int r = 0; r < rounds; ++r) {
    bool ok =
        a.run(kList, requests, a.list, a.listCpu) && b.run(kList, requests, b.list, b.listCpu);
    if (ok && bridged) ok = bridged->front.run(kList, requests, bridgeList, unused);
    ok = ok && a.run(kCalls, requests, a.call, a.callCpu) &&
         b.run(kCalls, requests, b.call, b.callCpu);
    if (!ok) {
      std::fprintf(stderr, "peers: a server lost, repeated or mixed up replies\n");
      return 1;
    }
    std::printf("round %d of %d done\n", r + 1, rounds);
  }
  for (auto [figures, running] : {std::pair{&velto, &a}, std::pair{&peer, &b}}) {
    figures->list = median(running->list);
    figures->call = median(running->call);
    figures->listCpu = median(running->listCpu);
    figures->callCpu = median(running->callCpu);
    figures->peakRss = procStatusBytes(running->child->pid, "VmHWM:");
    running->child->stop();
  }
  const double bridgeRate = bridged ? median(bridgeList) : 0;
  const std::int64_t appRss = bridged ? procStatusBytes(bridged->app->pid, "VmRSS:") : 0;
  const std::int64_t frontPeak = bridged ? procStatusBytes(bridged->front.child->pid, "VmHWM:") : 0;
  const std::int64_t bridgeNodes = bridged ? bridged->nodes : 0;
  bridged.reset();  // stops velto-mcp and velto-app, removes their home

  const double startupRatio = peer.startup / velto.startup;
  const double listRatio = velto.list / peer.list;
  const double callRatio = velto.call / peer.call;
  const double rssRatio = static_cast<double>(peer.peakRss) /
                          static_cast<double>(std::max<std::int64_t>(1, velto.peakRss));
  const double bridgeRatio = bridgeRate > 0 ? bridgeRate / peer.list : 0;
  auto met = [](double ratio, double target) { return ratio >= target ? "yes" : "NO"; };

  std::printf(
      "\nvelto-mcp (offline: no app) against the official MCP TypeScript SDK server, stdio.\n"
      "Start-up: median of %d; throughput: %d requests piped, median of %d rounds.\n"
      "ratio: always oriented so that bigger means velto is better (SDK time / velto time,\n"
      "velto messages per second / SDK messages per second, SDK memory / velto memory).\n\n",
      runs, requests, rounds);
  std::printf("%-36s %12s %12s %9s %8s %5s\n", "measure", "velto-mcp", "SDK server", "ratio",
              "target", "met");
  std::printf("%-36s %12.2f %12.2f %9s %8s %5s\n", "start-up to initialize reply (ms)",
              velto.startup * 1e3, peer.startup * 1e3, ratioText(startupRatio).c_str(), ">=20x",
              met(startupRatio, 20));
  std::printf("%-36s %12.0f %12.0f %9s %8s %5s\n", "tools/list (messages/s)", velto.list, peer.list,
              ratioText(listRatio).c_str(), ">=10x", met(listRatio, 10));
  std::printf("%-36s %12.0f %12.0f %9s %8s %5s\n", "tools/call (messages/s)", velto.call, peer.call,
              ratioText(callRatio).c_str(), ">=10x", met(callRatio, 10));
  std::printf("%-36s %12.1f %12.1f %9s %8s %5s\n", "peak RSS, VmHWM (MB)",
              static_cast<double>(velto.peakRss) / kMB, static_cast<double>(peer.peakRss) / kMB,
              ratioText(rssRatio).c_str(), ">=10x", met(rssRatio, 10));
  auto cpuLine = [](const char* what, double ours, double theirs) {
    std::printf("%-36s %12.1f %12.1f %9s\n", what, ours * 1e6, theirs * 1e6,
                ratioText(theirs / ours).c_str());
  };
  cpuLine("tools/list, server CPU (us/message)", velto.listCpu, peer.listCpu);
  cpuLine("tools/call, server CPU (us/message)", velto.callCpu, peer.callCpu);
  std::printf("%-36s %12.1f %12.1f %9s\n", "RSS after initialize (MB)",
              static_cast<double>(velto.idleRss) / kMB, static_cast<double>(peer.idleRss) / kMB,
              ratioText(static_cast<double>(peer.idleRss) /
                        static_cast<double>(std::max<std::int64_t>(1, velto.idleRss)))
                  .c_str());
  if (bridgeRate > 0) {
    std::printf("\nthrough the bridge: velto-mcp -> velto-app holding a %lld-node scan\n\n",
                static_cast<long long>(bridgeNodes));
    std::printf("%-36s %12s %12s %9s %8s %5s\n", "measure", "velto", "SDK server", "ratio",
                "target", "met");
    std::printf("%-36s %12.0f %12.0f %9s %8s %5s\n", "tools/list (messages/s)", bridgeRate,
                peer.list, ratioText(bridgeRatio).c_str(), ">=5x", met(bridgeRatio, 5));
    std::printf("%-36s %12.1f\n", "velto-app RSS, scan loaded (MB)",
                static_cast<double>(appRss) / kMB);
    std::printf("%-36s %12.1f\n", "velto-mcp peak RSS, bridged (MB)",
                static_cast<double>(frontPeak) / kMB);
  } else {
    std::printf("\nthrough the bridge: not measured: %s\n", bridgeProblem.c_str());
  }
  std::printf(
      "RESULT startup_ratio=%.1f list_throughput_ratio=%.1f call_throughput_ratio=%.1f "
      "rss_ratio=%.1f bridge_list_ratio=%.1f velto_startup_ms=%.2f sdk_startup_ms=%.2f "
      "velto_list_per_s=%.0f sdk_list_per_s=%.0f velto_call_per_s=%.0f sdk_call_per_s=%.0f "
      "velto_peak_rss_mb=%.1f sdk_peak_rss_mb=%.1f bridge_list_per_s=%.0f\n",
      startupRatio, listRatio, callRatio, rssRatio, bridgeRatio, velto.startup * 1e3,
      peer.startup * 1e3, velto.list, peer.list, velto.call, peer.call,
      static_cast<double>(velto.peakRss) / kMB, static_cast<double>(peer.peakRss) / kMB,
      bridgeRate);
  return 0;
}

}  // namespace

VELTO_BENCH_COMMAND("peers",
                    "peers [--runs 20] [--requests 10000] [--rounds 5] [--nodes 1000000] "
                    "[--node node] [--app PATH] [--no-bridge]",
                    runPeers);

}  // namespace velto::bench
