// Placeholder until the plan tools land.
#include "tools_plan.h"
namespace velto::tools {
std::string proposeCleanup(const ToolContext&) { return ""; }
}  // namespace velto::tools
