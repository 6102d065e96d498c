// Placeholder until the selection tools land.
#include "tools_selection.h"
namespace velto::tools {
std::string selectForCleanup(const ToolContext&) { return ""; }
std::string currentView(const ToolContext&) { return ""; }
std::string selectionSummary(const ToolContext&) { return ""; }
}  // namespace velto::tools
