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

// What a tools/list entry carries beyond name, description and inputSchema,
// by the client's protocol revision.
enum class ToolShape {
  plain,      // 2024-11-05: nothing more
  annotated,  // 2025-03-26: "annotations" (title, readOnlyHint, destructiveHint,
              // idempotentHint, openWorldHint)
  titled,     // 2025-06-18 and later: a top-level "title" as well
};

// The tools/list catalogue built from the registry, in registry order, in
// the given shape.
const json::Value& toolCatalogue(ToolShape shape = ToolShape::plain);

// toolCatalogue(ToolShape::titled).
const json::Value& annotatedToolCatalogue();

}  // namespace velto
