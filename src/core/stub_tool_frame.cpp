// Placeholder until the tool-call frame lands: only the not-open rule.
#include "tool_frame.h"
namespace velto {
// Ends every tool call in a ToolProblem; an expired host is reported first, whatever the tool
// name.
std::string MCPServer::call(const std::string& name, const json::Value&) {
  if (host.expired())
    throw ToolProblem("Velto is not open. Ask the person to open the Velto app, then try again.");
  throw ToolProblem("Unknown tool " + name + ".");
}
std::int64_t ToolContext::limited(std::int64_t fallback) const { return fallback; }
NodePtr ToolContext::node(std::string_view) const { return nullptr; }
NodePtr ToolContext::under() const { return scan->root; }
std::string ToolContext::row(const Node&) const { return ""; }
std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The break goes before each line but the first, so the result has none at its end.
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  // Only operands of the same sign can overflow, so the sign of a picks the limit: INT64_MAX + 1
  // stays INT64_MAX.
  if (__builtin_add_overflow(a, b, &r)) return a > 0 ? INT64_MAX : INT64_MIN;
  return r;
}
}  // namespace velto
