// Free Up Space through the host: select_for_cleanup and current_view, and the
// summary of ticks by category they share.
#pragma once

#include <string>

#include "tools/tool_frame.h"

namespace velto::tools {

std::string selectForCleanup(const ToolContext& ctx);
std::string currentView(const ToolContext& ctx);
std::string selectionSummary(const ToolContext& ctx);

}  // namespace velto::tools
