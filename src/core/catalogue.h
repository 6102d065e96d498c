// The tool registry: every tool once, with its name, description, input
// schema, whether it needs a scan, and its handler. tools/list and the
// dispatch of tools/call both read it, so adding a tool is one entry here and
// one handler. Built once on first use (thread-safe), never changed.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "json.h"
#include "tool_frame.h"

namespace velto {

struct ToolEntry {
  using Handler = std::string (*)(const ToolContext&);

  std::string_view name;
  const char* description;
  json::Value (*inputSchema)();
  // False only for a tool that runs before any scan exists (ctx.scan is null).
  bool needsScan;
  Handler handler;
};

// Every tool, in the order tools/list shows them.
std::span<const ToolEntry> toolRegistry();

// The entry named `name`, or nullptr.
const ToolEntry* findTool(std::string_view name);

// The tools/list catalogue built from the registry: name, description and
// inputSchema of each entry, in registry order.
const json::Value& toolCatalogue();

}  // namespace velto
