// The soak: many mixed requests through velto-mcp and velto-app on a
// generated scan, shared by the soak test (a CI-sized run) and
// `velto-bench soak` (the full size). A home-like scan is generated and saved
// as the last scan in a temporary HOME, velto-app is started there (it loads
// the scan, then listens) and velto-mcp with it; then every tool is called
// with seeded random arguments, valid and invalid, between pings, lists,
// unknown methods, notifications and lines that are not requests at all.
// Every request must be answered by the app exactly once and in order, with
// its own id; the resident memory of both processes is read after a warm-up
// and at the end. Nothing it starts outlives run().
//
// One thread. Linux: memory is read from /proc (0 elsewhere).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../tests/child.h"
#include "gen.h"
#include "model/models.h"
#include "proc_status.h"
#include "store/scan_store.h"
#include "text/json.h"

namespace velto::soak {

struct Options {
  std::string mcpPath;
  std::string appPath;
  std::string home;  // an empty temporary folder: the processes' HOME
  std::size_t nodes = 20'000;
  std::size_t requests = 20'000;  // requests that want a reply
  std::uint64_t seed = 1;
  std::size_t warmUp = 1'000;  // requests before the first memory reading
  std::size_t batch = 64;      // lines written before their replies are read
  std::function<void(const std::string&)> log = [](const std::string&) {};
};

struct Report {
  std::vector<std::string> problems;  // empty when every reply was right
  std::size_t requests = 0;
  std::size_t lines = 0;       // every line written, notifications and noise too
  std::size_t toolErrors = 0;  // tool results marked "isError"
  // Per tool: calls answered with a result, and those marked "isError".
  std::map<std::string, std::pair<std::size_t, std::size_t>> tools;
  std::int64_t mcpRssStart = 0, mcpRssEnd = 0;
  std::int64_t appRssStart = 0, appRssEnd = 0;
  double loadSeconds = 0;  // from the app's start to its socket
  double seconds = 0;      // the requests, warm-up included
  int mcpStatus = -1, appStatus = -1;
  std::string appErrors;  // what velto-app wrote on standard error
};

// One line for velto-mcp and what must come back for it.
struct Line {
  std::string text;
  bool wantsReply = false;
  json::Value id;        // the id the reply must carry
  std::string tool;      // for tools/call: the tool's name
  bool tooDeep = false;  // an id that cannot be echoed: an Invalid Request error
};

// The seeded mix of lines. Paths come from a sample of the scan's nodes.
class Requests {
 public:
  Requests(std::uint64_t seed, std::vector<std::string> paths, std::vector<std::string> names)
      : rng_(seed), paths_(std::move(paths)), names_(std::move(names)) {}

  Line next() {
    ++count_;
    const std::size_t roll = below(100);
    if (roll < 4) return notification();
    if (roll < 8) return noise();
    if (roll < 10) return request("resources/list", json::Value());
    if (roll < 16) {
      static const char* methods[] = {"ping", "tools/list", "initialize"};
      return request(methods[below(3)], json::Value::object());
    }
    return toolCall();
  }

 private:
  static constexpr const char* kTools[] = {
      "disk_overview", "list_folder", "explain",           "find_reclaimable", "largest_files",
      "search",        "show",        "highlight",         "propose_cleanup",  "scan",
      "current_view",  "open_view",   "select_for_cleanup"};
  static constexpr const char* kCategories[] = {
      "Project dependencies", "Build output", "Tool caches", "Trash",
      "App caches",           "Logs",         "Xcode",       "No such category"};

  std::size_t below(std::size_t n) { return n == 0 ? 0 : rng_() % n; }
  bool chance(std::size_t oneIn) { return below(oneIn) == 0; }

  // A path of the scan as the assistant might write it, or one that is not.
  json::Value path() {
    switch (below(12)) {
      case 0:
        return nullptr;
      case 1:
        return static_cast<std::int64_t>(below(1000));
      case 2:
        return "/no/such/folder/" + std::to_string(below(1000));
      case 3:
        return "";
      case 4:
        return "~";
      case 5:
        return paths_[below(paths_.size())] + "/";
      case 6:
        return " " + paths_[below(paths_.size())] + " ";
      default:
        return paths_[below(paths_.size())];
    }
  }

  json::Value limit() {
    switch (below(6)) {
      case 0:
        return "10";
      case 1:
        return nullptr;
      case 2:
        return static_cast<std::int64_t>(below(400)) - 50;
      case 3:
        return 2.5;
      default:
        return static_cast<std::int64_t>(1 + below(30));
    }
  }

  json::Value list(const std::function<json::Value()>& element, std::size_t max) {
    json::Value out = json::Value::array();
    for (std::size_t n = below(max + 1); n > 0; --n) out.push_back(element());
    return out;
  }

  json::Value target() {
    if (chance(3)) return kCategories[below(std::size(kCategories))];
    return path();
  }

  json::Value arguments(std::string_view tool) {
    json::Value args = json::Value::object();
    auto maybe = [&](const char* key, json::Value value) {
      if (!chance(4)) args[key] = std::move(value);
    };
    if (tool == "list_folder" || tool == "explain" || tool == "show") {
      maybe("path", path());
      if (tool == "list_folder") maybe("limit", limit());
    } else if (tool == "find_reclaimable" || tool == "largest_files") {
      if (chance(2)) args["under"] = path();
      maybe("limit", limit());
    } else if (tool == "search") {
      std::string name = names_[below(names_.size())];
      if (name.size() > 3) name = name.substr(below(name.size() - 2), 2 + below(4));
      maybe("name", chance(8) ? json::Value(42) : json::Value(name));
      maybe("limit", limit());
    } else if (tool == "highlight") {
      maybe("paths", list([&] { return path(); }, 5));
      maybe("label", "Soak " + std::to_string(count_));
    } else if (tool == "propose_cleanup") {
      maybe("title", chance(8) ? json::Value(7) : json::Value("Plan " + std::to_string(count_)));
      maybe("items", list(
                         [&] {
                           json::Value item = json::Value::object();
                           item["path"] = path();
                           if (chance(2)) item["reason"] = "Because " + std::to_string(count_);
                           return item;
                         },
                         5));
    } else if (tool == "open_view") {
      static const char* views[] = {"map", "free_up_space", "settings"};
      maybe("view", views[below(3)]);
    } else if (tool == "select_for_cleanup") {
      for (const char* key : {"tick", "untick", "only"})
        if (chance(2)) args[key] = list([&] { return target(); }, 4);
    }
    if (chance(20)) args["unexpected"] = json::Value::array({1, 2});
    return args;
  }

  json::Value nextId() {
    switch (below(8)) {
      case 0:
        return "r" + std::to_string(count_);
      case 1:
        return json::Value::object({{"n", count_}});
      default:
        return static_cast<std::int64_t>(count_);
    }
  }

  Line request(const std::string& method, json::Value params) {
    Line line;
    line.wantsReply = true;
    line.id = nextId();
    json::Value message =
        json::Value::object({{"jsonrpc", "2.0"}, {"id", line.id}, {"method", method}});
    if (!params.is_null()) message["params"] = std::move(params);
    line.text = json::dump(message).value();
    return line;
  }

  Line toolCall() {
    if (chance(500)) {  // an id nested too deep to be echoed
      Line line;
      line.wantsReply = true;
      line.tooDeep = true;
      line.text = R"({"jsonrpc":"2.0","id":)" + std::string(600, '[') + std::string(600, ']') +
                  R"(,"method":"tools/call","params":{"name":"disk_overview"}})";
      return line;
    }
    std::string tool = chance(40) ? "no_such_tool" : kTools[below(std::size(kTools))];
    json::Value params = json::Value::object({{"name", tool}});
    if (chance(30))
      params["arguments"] = "not an object";
    else if (!chance(10))
      params["arguments"] = arguments(tool);
    Line line = request("tools/call", std::move(params));
    line.tool = tool;
    return line;
  }

  Line notification() {
    Line line;
    line.text = chance(2) ? R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                          : R"({"jsonrpc":"2.0","id":null,"method":"ping"})";
    return line;
  }

  Line noise() {
    static const char* lines[] = {"", "not json", "[1,2]", "42", "{}", "\r"};
    Line line;
    line.text = lines[below(std::size(lines))];
    return line;
  }

  std::mt19937_64 rng_;
  std::vector<std::string> paths_;  // "~" and absolute forms
  std::vector<std::string> names_;
  std::int64_t count_ = 0;
};

// Paths and names of about `count` nodes picked evenly from the tree.
inline void sample(const Scan& scan, const std::string& home, std::size_t total, std::size_t count,
                   std::vector<std::string>& paths, std::vector<std::string>& names) {
  const std::size_t step = std::max<std::size_t>(1, total / count);
  std::size_t seen = 0;
  std::vector<const Node*> pending{scan.root.get()};
  while (!pending.empty()) {
    const Node* node = pending.back();
    pending.pop_back();
    if (seen++ % step == 0) {
      std::string path = node->path();
      if (path.rfind(home + "/", 0) == 0 && seen % 2 == 0) path = "~" + path.substr(home.size());
      paths.push_back(std::move(path));
      names.push_back(node->name);
    }
    for (const auto& child : node->children) pending.push_back(child.get());
  }
}

inline Report run(const Options& options) {
  Report report;
  auto problem = [&](std::string text) {
    if (report.problems.size() < 20) report.problems.push_back(std::move(text));
  };
  const std::string folder = options.home + "/.local/share/Velto";
  const std::string socket = folder + "/velto.sock";

  std::vector<std::string> paths, names;
  {
    auto scan = gen::generateScan(options.nodes, options.seed, options.home);
    sample(*scan, options.home, options.nodes, 2'000, paths, names);
    if (auto saved = ScanStore::save(*scan, folder + "/last-scan.txt"); !saved) {
      problem("the scan could not be saved: " + saved.error().detail);
      return report;
    }
  }
  options.log("scan of " + std::to_string(options.nodes) + " nodes saved");

  // Scans fail at once, so the generated scan stays the app's current one.
  test::Child::Options appOptions;
  appOptions.home = options.home;
  appOptions.environment = {"VELTO_GDU=/bin/false"};
  appOptions.stdoutFile = options.home + "/app.out";
  appOptions.stderrFile = options.home + "/app.err";
  test::Child app(options.appPath, appOptions);
  const auto loadStart = std::chrono::steady_clock::now();
  struct stat st {};
  while (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
    if (!app.running() ||
        std::chrono::steady_clock::now() - loadStart > std::chrono::seconds(300)) {
      problem("velto-app never listened");
      report.appStatus = app.wait(5);
      return report;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  report.loadSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - loadStart).count();
  options.log("velto-app listening after " + std::to_string(report.loadSeconds) + " s");

  test::Child::Options mcpOptions;
  mcpOptions.home = options.home;
  test::Child mcp(options.mcpPath, mcpOptions);

  Requests generator(options.seed, paths, names);
  const auto start = std::chrono::steady_clock::now();
  std::vector<Line> pending;
  while (report.requests < options.requests && report.problems.empty()) {
    if (report.requests >= options.warmUp && report.mcpRssStart == 0 && report.appRssStart == 0) {
      report.mcpRssStart = bench::procStatusBytes(mcp.pid(), "VmRSS:");
      report.appRssStart = bench::procStatusBytes(app.pid(), "VmRSS:");
    }
    // A batch of lines, then their replies.
    std::string input;
    pending.clear();
    std::size_t wanted = 0;
    while (pending.size() < options.batch && report.requests + wanted < options.requests) {
      Line line = generator.next();
      input += line.text + "\n";
      wanted += line.wantsReply;
      pending.push_back(std::move(line));
    }
    report.lines += pending.size();
    mcp.write(input, 120);
    if (!mcp.waitForLines(wanted, 120)) {
      // Name the first request left without a reply: that is where it hangs.
      const std::size_t got = mcp.takeLines().size();
      std::size_t seen = 0;
      std::string stuck;
      for (const Line& line : pending)
        if (line.wantsReply && seen++ == got) stuck = line.text.substr(0, 400);
      problem("no reply within 120 s (" + std::to_string(report.requests + got) +
              " answered); waiting for: " + stuck);
      break;
    }
    std::vector<std::string> replies = mcp.takeLines();
    std::size_t r = 0;
    for (const Line& line : pending) {
      if (!line.wantsReply) continue;
      if (r >= replies.size()) break;
      const std::string& reply = replies[r++];
      ++report.requests;
      const auto parsed = json::parse(reply);
      const std::string quoted = " for " + line.text.substr(0, 200) + ": " + reply.substr(0, 200);
      if (!parsed || !parsed->is_object() || !parsed->contains("id")) {
        problem("a reply that is not a JSON object with an id" + quoted);
        continue;
      }
      if (line.tooDeep ? !parsed->at("id").is_null() : parsed->at("id") != line.id) {
        problem("a reply to another request" + quoted);
        continue;
      }
      const auto result = parsed->find("result");
      if (result == parsed->end()) continue;  // an error object (unknown method, too deep)
      if (!line.tool.empty()) ++report.tools[line.tool].first;
      if (result->contains("isError")) {
        ++report.toolErrors;
        if (!line.tool.empty()) ++report.tools[line.tool].second;
        const auto& text = (*result)["content"][0]["text"];
        if (text == "Velto is not open. Ask the person to open the Velto app, then try again.")
          problem("answered by the front end alone: the app was lost" + quoted);
      }
    }
    if (replies.size() != wanted)
      problem("expected " + std::to_string(wanted) + " replies, got " +
              std::to_string(replies.size()));
  }
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  report.mcpRssEnd = bench::procStatusBytes(mcp.pid(), "VmRSS:");
  report.appRssEnd = bench::procStatusBytes(app.pid(), "VmRSS:");

  report.mcpStatus = mcp.finish(60);
  if (!mcp.err().empty()) problem("velto-mcp wrote on standard error: " + mcp.err().substr(0, 500));
  if (!mcp.out().empty()) problem("velto-mcp wrote more: " + mcp.out().substr(0, 500));
  app.signal(SIGTERM);
  report.appStatus = app.wait(120);
  std::ifstream err(appOptions.stderrFile);
  report.appErrors.assign(std::istreambuf_iterator<char>(err), {});
  return report;
}

}  // namespace velto::soak
