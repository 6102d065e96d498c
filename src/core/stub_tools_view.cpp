// Placeholder until the view tools land.
#include "tools_view.h"
namespace velto::tools {
std::string scan(VeltoHost&) { return ""; }
std::string show(const ToolContext&) { return ""; }
std::string highlight(const ToolContext&) { return ""; }
std::string openView(const ToolContext&) { return ""; }
}  // namespace velto::tools
