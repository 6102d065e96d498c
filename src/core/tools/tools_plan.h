// propose_cleanup: turns proposed paths into a plan, shows it through the host
// and reports what was refused. Removes nothing.
#pragma once

#include <string>

#include "tools/tool_frame.h"

namespace velto::tools {

std::string proposeCleanup(const ToolContext& ctx);

}  // namespace velto::tools
