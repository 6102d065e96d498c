// propose_cleanup: the assistant's only way to suggest deleting something. It
// builds a plan, hands it to the host to show, and reports the refusals; the
// person alone presses the button that moves anything to the Trash.
#include "tools/tools_plan.h"

#include <optional>
#include <string>
#include <vector>

#include "plan/plan.h"
#include "text/format.h"
#include "text/text.h"

namespace velto::tools {

namespace {

// The reply's first line: what is shown and where the person acts. On linux
// the app's window shows the plan with its Move to Trash button, and the
// plan's trash script is there for a person without the window.
std::string planShownLine(const CleanupPlan& plan, const Rules& rules) {
  std::string line =
      // The title is the assistant's own text: a line break in it would
      // break the reply's first line, and a bidirectional control reorder it.
      "Velto is showing the plan \"" + text::escapeControls(plan.title) +
      "\": " + std::to_string(plan.items.size()) +
      (plan.items.size() == 1 ? " item, " : " items, ") + Format::bytes(plan.total()) + ".";
  if (rules.profile == Profile::linux) {
    if (rules.support.empty())
      return line + " Nothing is removed until the person moves the items to the trash.";
    // The window's address carries its secret, so the reply names the file
    // that holds it, never the address itself.
    return line + " Nothing is removed until the person presses Move to Trash in Velto's window (" +
           Format::path(rules.support + "/window-url", rules.home) +
           " holds its address) or runs its trash script, " +
           Format::path(plan.scriptPath(rules.support), rules.home) + ".";
  }
  return line + " Nothing is removed until the person presses Move to Trash.";
}

}  // namespace

std::string proposeCleanup(const ToolContext& ctx) {
  std::string title = json::text(ctx.arguments, "title").value_or("");
  if (title.empty()) title = "Cleanup";

  std::vector<PlanBuilder::Proposal> proposals;
  for (const auto& object : json::objectList(ctx.arguments, "items")) {
    std::optional<std::string> path = json::text(object, "path");
    if (!path) continue;
    proposals.push_back({std::move(*path), json::text(object, "reason")});
  }
  if (proposals.empty()) throw ToolProblem("A plan needs at least one item with a path.");

  PlanBuilder builder(ctx.scan, ctx.rules);
  PlanBuilder::Result result = builder.build(title, proposals, CleanupPlan::Author::claude);
  const CleanupPlan& plan = result.plan;

  std::vector<std::string> lines;
  if (!plan.items.empty()) {
    ctx.host.showPlan(plan);
    lines.push_back(planShownLine(plan, ctx.rules));
  } else {
    lines.push_back("Nothing was added to a plan.");
  }
  if (!result.rejected.empty()) {
    lines.push_back("Not allowed:");
    for (const auto& rejection : result.rejected)
      lines.push_back("- " + Format::path(rejection.path, ctx.home) + ": " + rejection.why);
  }
  return joinLines(lines);
}

}  // namespace velto::tools
