// The map as an MCP App (the io.modelcontextprotocol/ui extension): for a
// client that says it renders such views, the tools that show the map name
// one resource, ui://velto/map.html, a self-contained page that the client
// shows beside the tool's answer, and their results carry the map's data
// for it as structuredContent; one app-only tool, map_data, lets the page
// zoom. A client without the extension sees none of this.
//
// Pure functions and immutable data; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "text/json.h"
#include "tools/catalogue.h"
#include "tools/tool_frame.h"

namespace velto::tools {

inline constexpr std::string_view kAppsExtension = "io.modelcontextprotocol/ui";
inline constexpr std::string_view kAppMimeType = "text/html;profile=mcp-app";
inline constexpr std::string_view kAppUri = "ui://velto/map.html";
inline constexpr std::string_view kMapDataTool = "map_data";

// Whether the view was built into this program (with its libraries); without
// it no client is offered the extension.
bool appViewBuilt();

// The view: one HTML document with everything it needs inlined.
std::string_view appViewHtml();

// Whether `capabilities` (a client's, as initialize or a stateless
// request's _meta carries them) offer the extension with its MIME type.
bool offersApps(const json::Value& capabilities);

// The tools/list catalogue of `shape` for a client with the extension: the
// map's tools carry _meta.ui.resourceUri (and the older "ui/resourceUri"),
// and map_data is listed for the app alone (_meta.ui.visibility ["app"]).
const json::Value& appToolCatalogue(ToolShape shape);

// resources/list's and resources/read's results for such a client.
const json::Value& appResourceList();
std::optional<json::Value> appResourceRead(std::string_view uri);

// Whether the tool `name` shows the map (and so names the view).
bool showsMap(std::string_view name);

// The view's data for a successful call of a map tool: {"view": "map" |
// "changes", "map": as mapOf() (its nodes marked with their change for
// compare_scans), "highlight": [paths] for find_reclaimable}; nullopt when
// the tool does not show the map.
std::optional<json::Value> structuredFor(std::string_view name, const ToolContext& ctx);

// map_data's text (one line) and its structuredContent (as above, for the
// folder `path` names, default the scan's root; a file: its folder).
std::string mapDataText(const ToolContext& ctx, json::Value& structured);

}  // namespace velto::tools
