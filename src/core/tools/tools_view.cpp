/*
 * Turns the tool calls that steer the app into calls on the host and answers each with a short
 * reply. Paths and view names are checked or looked up before the host is touched, so a refused
 * call leaves the window as it was. Starting a scan needs only the host; the other calls read
 * their arguments, and the scan where they need one, from the context.
 */
#include "tools/tools_view.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/models.h"
#include "text/format.h"
#include "text/json.h"
#include "text/text.h"
#include "tools/tool_frame.h"

namespace velto::tools {

std::string scan(VeltoHost& host) {
  if (host.scanState() == "scanning") return "A scan is already running.";
  host.startScan();
  return "Scan started. It takes about a minute. Call disk_overview to see whether it has "
         "finished.";
}

std::string show(const ToolContext& ctx) {
  NodePtr entry = ctx.node("path");
  NodePtr target = entry;
  // The map zooms to folders, so a file is shown through its parent; a file without a live parent
  // stays the target itself.
  if (!entry->isDirectory) {
    if (NodePtr parent = entry->parent.lock()) target = parent;
  }
  ctx.host.openView("map");
  ctx.host.zoomMap(target);
  return "The map now shows " + Format::path(target->path(), ctx.home) + " (" +
         Format::bytes(target->size) + ").";
}

std::string highlight(const ToolContext& ctx) {
  const std::vector<std::string> paths = json::textList(ctx.arguments, "paths");
  std::vector<NodePtr> found;
  std::vector<std::string> missing;
  for (const std::string& path : paths) {
    if (NodePtr node = ctx.scan->nodeAt(path, ctx.home))
      found.push_back(std::move(node));
    else
      missing.push_back(text::escapeControls(Scan::normalize(path, ctx.home)));
  }
  // With nothing found the view stays where it is, yet the host is still called below, because an
  // empty list is what clears an earlier highlight.
  if (!found.empty()) ctx.host.openView("map");
  ctx.host.highlightNodes(found, json::text(ctx.arguments, "label"));
  if (paths.empty()) return "Highlight cleared.";

  std::int64_t total = 0;
  for (const NodePtr& node : found) total = saturatingAdd(total, node->size);
  std::string reply = "Highlighted " + std::to_string(found.size()) +
                      (found.size() == 1 ? " entry, " : " entries, ") + Format::bytes(total) +
                      " in total.";
  if (!missing.empty()) {
    reply += " Not in the scan: ";
    for (std::size_t i = 0; i < missing.size(); ++i) {
      if (i) reply += ", ";
      reply += missing[i];
    }
    reply += ".";
  }
  return reply;
}

std::string openView(const ToolContext& ctx) {
  const std::string view = json::text(ctx.arguments, "view").value_or("");
  if (view != "map" && view != "free_up_space")
    throw ToolProblem("view must be map or free_up_space.");
  ctx.host.openView(view);
  return std::string("Velto now shows ") + (view == "map" ? "the Map" : "Free Up Space") + ".";
}

}  // namespace velto::tools
