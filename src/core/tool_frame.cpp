// The tool-call frame: the checks every call goes through before a handler
// runs, and the pieces the handlers share (limit, path lookup, row).
#include "tool_frame.h"

#include <algorithm>
#include <limits>

#include "format.h"
#include "tools_plan.h"
#include "tools_reports.h"
#include "tools_selection.h"
#include "tools_view.h"

namespace velto {

namespace {

// With no usable number, call() clamps 0, so this bound turns that and negative values into 1.
// Together with the bound below, the clamped limit stays within 1 to 200.
constexpr std::int64_t kMinLimit = 1;
constexpr std::int64_t kMaxLimit = 200;

using Handler = std::string (*)(const ToolContext&);

struct Tool {
  std::string_view name;
  Handler handler;
};

// Every tool that needs a scan, in the order names are compared.
constexpr Tool kTools[] = {
    {"disk_overview", tools::overview},
    {"list_folder", tools::listFolder},
    {"explain", tools::explain},
    {"find_reclaimable", tools::findReclaimable},
    {"largest_files", tools::largestFiles},
    {"search", tools::search},
    {"current_view", tools::currentView},
    {"open_view", tools::openView},
    {"select_for_cleanup", tools::selectForCleanup},
    {"show", tools::show},
    {"highlight", tools::highlight},
    {"propose_cleanup", tools::proposeCleanup},
};

}  // namespace

std::string MCPServer::call(const std::string& name, const json::Value& arguments) {
  // Locking the weak host gives this call its own share, so the app cannot be destroyed while a
  // handler works through the reference in ctx.
  std::shared_ptr<VeltoHost> app = host.lock();
  if (!app)
    throw ToolProblem("Velto is not open. Ask the person to open the Velto app, then try again.");

  // Has to come before the scan check: behind it, a host without a scan could never be asked to
  // start one.
  if (name == "scan") return tools::scan(*app);

  std::shared_ptr<Scan> scan = app->currentScan();
  if (!scan) {
    const std::string state = app->scanState();
    if (state == "scanning")
      throw ToolProblem("Velto is scanning the disk right now. Try again in a minute.");
    if (state == "idle")
      throw ToolProblem(
          "There is no scan yet. Call the scan tool, or ask the person to press Scan in Velto.");
    // The host is asked again for the text it reports, as it may have moved on.
    throw ToolProblem("The last scan did not finish (" + app->scanState() +
                      "). Call the scan tool to try again.");
  }

  const std::int64_t limit = std::clamp<std::int64_t>(
      json::wholeNumber(arguments, "limit").value_or(0), kMinLimit, kMaxLimit);
  // ctx takes over this call's share of the scan, which keeps it alive until the handler returns.
  // Its other members, apart from the limit, are references and views, so a handler must not keep
  // ctx beyond the call.
  const ToolContext ctx{*app, std::move(scan), rules, rules.home, arguments, limit};

  for (const Tool& tool : kTools)
    if (tool.name == name) return tool.handler(ctx);

  throw ToolProblem("Unknown tool " + name + ".");
}

std::int64_t ToolContext::limited(std::int64_t fallback) const {
  // The key's presence decides, not its value: {"limit": 0} gives 1 and {"limit": 500} gives 200,
  // while a missing key gives the fallback, which is not clamped here.
  return json::has(arguments, "limit") ? limit : fallback;
}

NodePtr ToolContext::node(std::string_view key) const {
  const std::optional<std::string> path = json::text(arguments, key);
  if (!path || path->empty()) throw MCPServer::ToolProblem("Missing " + std::string(key) + ".");
  NodePtr found = scan->nodeAt(*path, home);
  if (!found)
    throw MCPServer::ToolProblem(
        Scan::normalize(*path, home) +
        " is not in the scan. It may not exist, or it may be smaller than what Velto lists "
        "(folders under 1 MB, files under 10 MB). Use list_folder on its parent.");
  return found;
}

NodePtr ToolContext::under() const {
  // A key that is present but names no entry throws in node(), so a mistyped folder cannot
  // silently widen the call to the whole scan.
  return json::has(arguments, "under") ? node("under") : scan->root;
}

std::string ToolContext::row(const Node& node) const {
  const Assessment assessment = rules.assess(node);
  std::string out = Format::bytes(node.size);
  out += '\t';
  out += Format::path(node.path(), home);
  if (node.isDirectory) out += '/';
  out += "\t[";
  out += rawValue(assessment.verdict);
  out += "] ";
  out += assessment.kind;
  return out;
}

std::string joinLines(const std::vector<std::string>& lines) {
  // Counts one separator per line, one more than is written: "ab" and "c" reserve 5 bytes and fill
  // 4. An empty list gives an empty text.
  std::size_t total = 0;
  for (const auto& line : lines) total += line.size() + 1;
  std::string out;
  out.reserve(total);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  // A sum overflows only when both operands have the same sign, so the sign of b tells which limit
  // was passed: max + 1 stays at max, min + (-1) at min.
  if (__builtin_add_overflow(a, b, &sum))
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  return sum;
}

}  // namespace velto
