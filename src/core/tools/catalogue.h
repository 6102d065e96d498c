// The tool registry: every tool once, with its name, description, input
// schema, whether it needs a scan, and its handler. tools/list and the
// dispatch of tools/call both read it, so adding a tool is one entry here and
// one handler. Built once on first use (thread-safe), never changed.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "text/json.h"
#include "tools/tool_frame.h"

namespace velto {

// How a tool behaves, as clients of newer protocol revisions read it (the
// tool's "annotations"): they may run read-only tools without asking, or
// several at once. No tool deletes anything, and every tool works on the
// local scan and app alone.
struct ToolHints {
  bool readOnly;    // changes nothing the person sees or has
  bool idempotent;  // the same call again changes nothing more
};

struct ToolEntry {
  using Handler = std::string (*)(const ToolContext&);

  std::string_view name;
  // A few words for people, as clients list the tool.
  const char* title;
  const char* description;
  json::Value (*inputSchema)();
  // False only for a tool that runs before any scan exists (ctx.scan is null).
  bool needsScan;
  ToolHints hints;
  Handler handler;
};

// Every tool, in the order tools/list shows them.
std::span<const ToolEntry> toolRegistry();

// The entry named `name`, or nullptr.
const ToolEntry* findTool(std::string_view name);

// The tools/list catalogue built from the registry: name, description and
// inputSchema of each entry, in registry order.
const json::Value& toolCatalogue();

// The same with each entry's "title" and "annotations" (title, readOnlyHint,
// destructiveHint, idempotentHint, openWorldHint), for clients whose
// protocol revision has them.
const json::Value& annotatedToolCatalogue();

}  // namespace velto
