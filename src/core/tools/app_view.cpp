/*
 * Decides from a client's capabilities whether it gets the map view, then supplies what that view
 * needs: a tool catalogue that points to the page, the page itself and the JSON it draws. The
 * catalogue is a copy of the ordinary one with the map tools marked and the zoom tool appended.
 * structuredFor() builds the data that goes with a map tool's answer, and mapDataText() does the
 * same for a zoom. One list of names decides both which tools are marked and which get data, so
 * the two stay in step. Catalogues and resource list are built once and then shared unchanged.
 */
#include "tools/app_view.h"

#include <array>
#include <cstddef>

#include "text/format.h"
#include "tools/map_view.h"
#include "tools/tools_history.h"

namespace velto::tools {

namespace {

using json::Value;

// structuredFor() tests for the first four names and treats what remains as compare_scans, so a
// name added here also needs a branch of its own there.
constexpr std::array<std::string_view, 5> kMapTools = {"disk_overview", "list_folder", "show",
                                                       "find_reclaimable", "compare_scans"};
// Paths of what find_reclaimable lists that the view frames, at most.
constexpr std::size_t kHighlighted = 200;

Value uiMeta() {
  const std::string uri(kAppUri);
  // The older flat key as well: some clients read only that one.
  return Value::object({{"ui", Value::object({{"resourceUri", uri}})}, {"ui/resourceUri", uri}});
}

Value mapDataEntry(ToolShape shape) {
  Value schema = Value::object(
      {{"type", "object"},
       {"properties", Value::object({{"path", Value::object({{"type", "string"},
                                                             {"description",
                                                              "The folder to draw. Default: "
                                                              "the scan's root."}})}})}});
  // This entry is written by hand rather than taken from the registry, so a change to the form of
  // entries in the ordinary catalogue has to be repeated here.
  Value tool = Value::object(
      {{"name", std::string(kMapDataTool)},
       {"description",
        "For Velto's map view: a folder's tiles with sizes and verdicts, cut to what can be "
        "drawn. Called by the view when the person zooms."},
       {"inputSchema", std::move(schema)},
       {"_meta", Value::object({{"ui", Value::object({{"visibility", Value::array({"app"})}})}})}});
  if (shape != ToolShape::plain) {
    if (shape == ToolShape::titled) tool["title"] = "Map data for the view";
    tool["annotations"] = Value::object({{"title", "Map data for the view"},
                                         {"readOnlyHint", true},
                                         {"destructiveHint", false},
                                         {"idempotentHint", true},
                                         {"openWorldHint", false}});
  }
  return tool;
}

Value buildCatalogue(ToolShape shape) {
  // toolCatalogue() returns a shared constant; taking it by value makes a copy, so marking entries
  // below does not reach clients without the extension.
  Value tools = toolCatalogue(shape);
  for (Value& tool : tools)
    if (showsMap(tool["name"].get<std::string>())) tool["_meta"] = uiMeta();
  tools.push_back(mapDataEntry(shape));
  return tools;
}

// The folder a node is drawn in: itself, or a file's folder.
NodePtr folderOf(NodePtr node) {
  // The parent link is weak. If it is empty or has expired, the file itself is returned, and a
  // null node passes straight through.
  if (node && !node->isDirectory)
    if (NodePtr parent = node->parent.lock()) return parent;
  return node;
}

Value mapValue(const NodePtr& node, const ToolContext& ctx) {
  return Value::object({{"view", "map"}, {"map", mapOf(folderOf(node), ctx.rules)}});
}

}  // namespace

bool offersApps(const json::Value& capabilities) {
  // The capabilities come from the client and may have any form, so each level is checked for
  // presence and type before the next is opened. The first one that does not fit means no view is
  // offered.
  if (!appViewBuilt() || !capabilities.is_object()) return false;
  auto extensions = capabilities.find("extensions");
  if (extensions == capabilities.end() || !extensions->is_object()) return false;
  auto ui = extensions->find(std::string(kAppsExtension));
  if (ui == extensions->end() || !ui->is_object()) return false;
  auto types = ui->find("mimeTypes");
  if (types == ui->end() || !types->is_array()) return false;
  for (const Value& type : *types)
    if (type.is_string() && type.get_ref<const std::string&>() == kAppMimeType) return true;
  return false;
}

const json::Value& appToolCatalogue(ToolShape shape) {
  static const std::array<Value, 3> catalogues = {buildCatalogue(ToolShape::plain),
                                                  buildCatalogue(ToolShape::annotated),
                                                  buildCatalogue(ToolShape::titled)};
  // The enumerator's value is the index, so the array must keep the order plain, annotated,
  // titled.
  return catalogues[static_cast<std::size_t>(shape)];
}

const json::Value& appResourceList() {
  static const Value list = Value::object(
      {{"resources",
        Value::array({Value::object(
            {{"uri", std::string(kAppUri)},
             {"name", "velto-map"},
             {"title", "Velto's disk map"},
             {"description",
              "The map of the latest scan: what uses the disk, coloured by what is safe to "
              "delete. Read-only; the person frees space in Velto's own window."},
             {"mimeType", std::string(kAppMimeType)}})})}});
  return list;
}

std::optional<json::Value> appResourceRead(std::string_view uri) {
  if (uri != kAppUri) return std::nullopt;
  return Value::object(
      {{"contents",
        Value::array({Value::object(
            {{"uri", std::string(kAppUri)},
             {"mimeType", std::string(kAppMimeType)},
             {"text", std::string(appViewHtml())},
             // It loads nothing: no domain is asked for.
             {"_meta", Value::object({{"ui", Value::object({{"prefersBorder", true}})}})}})})}});
}

bool showsMap(std::string_view name) {
  for (std::string_view tool : kMapTools)
    if (tool == name) return true;
  return false;
}

std::optional<json::Value> structuredFor(std::string_view name, const ToolContext& ctx) {
  if (!showsMap(name) || !ctx.scan) return std::nullopt;
  if (name == "disk_overview") return mapValue(ctx.scan->root, ctx);
  // node() throws when the path is missing or not in the scan, so a caller has to expect a
  // ToolProblem here as well as an empty result.
  if (name == "list_folder" || name == "show") return mapValue(ctx.node("path"), ctx);
  if (name == "find_reclaimable") {
    // Kept as given: if it is a file, the map shows its folder, while the highlights still come
    // from the file alone.
    const NodePtr under = ctx.under();
    Value out = mapValue(under, ctx);
    Value lit = Value::array();
    for (const Rules::Entry& entry : ctx.rules.reclaimable(under)) {
      // Stops at 200 paths in the order reclaimable() returns them; later entries are left out
      // without a mark in the result.
      if (lit.size() >= kHighlighted) break;
      lit.push_back(Format::path(entry.node->path(), ctx.home));
    }
    out["highlight"] = std::move(lit);
    return out;
  }
  // compare_scans: the current map of the folder, each tile with its change.
  const std::string since = json::text(ctx.arguments, "since").value_or("");
  auto earlier = earlierScan(ctx.host, *ctx.scan, since, ctx.home);
  if (!earlier) return std::nullopt;
  // Looks the folder up directly instead of through ctx.under(), so an unknown one leads to no
  // data rather than an exception. A file gives no data either, as there is no step up to its
  // folder here.
  const NodePtr under =
      json::has(ctx.arguments, "under")
          ? ctx.scan->nodeAt(json::text(ctx.arguments, "under").value_or(""), ctx.home)
          : ctx.scan->root;
  if (!under || !under->isDirectory) return std::nullopt;
  Value out =
      Value::object({{"view", "changes"}, {"map", changesMapOf(under, earlier->scan, ctx.rules)}});
  out["earlier"] = Format::isoDate(earlier->scan->date);
  return out;
}

std::string mapDataText(const ToolContext& ctx, json::Value& structured) {
  // Resolved before `structured` is written, so a failed lookup leaves the caller's value
  // untouched. Stepping from a file to its folder here makes the sentence name the same folder as
  // the map.
  const NodePtr node =
      folderOf(json::has(ctx.arguments, "path") ? ctx.node("path") : ctx.scan->root);
  structured = mapValue(node, ctx);
  return "The map of " + Format::path(node->path(), ctx.home) + " (" + Format::bytes(node->size) +
         ").";
}

}  // namespace velto::tools
