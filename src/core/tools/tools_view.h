// The view-control tools: scan, show, highlight and open_view. Each steers the
// app through the host and returns one line.
#pragma once

#include <string>

#include "tools/host.h"
#include "tools/tool_frame.h"

namespace velto::tools {

// Runs without a scan: it only needs the host.
std::string scan(VeltoHost& host);
std::string show(const ToolContext& ctx);
std::string highlight(const ToolContext& ctx);
std::string openView(const ToolContext& ctx);

}  // namespace velto::tools
