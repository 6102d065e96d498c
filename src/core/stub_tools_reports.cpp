// Placeholder until the reports tools land.
#include "tools_reports.h"
namespace velto::tools {
// Answers each report with an empty string whatever the context holds, so callers get neither text
// nor an error; reclaimable ignores its node and number too.
std::string overview(const ToolContext&) { return ""; }
std::string listFolder(const ToolContext&) { return ""; }
std::string explain(const ToolContext&) { return ""; }
std::string findReclaimable(const ToolContext&) { return ""; }
std::string largestFiles(const ToolContext&) { return ""; }
std::string search(const ToolContext&) { return ""; }
std::string reclaimable(const ToolContext&, const NodePtr&, std::int64_t) { return ""; }
}  // namespace velto::tools
