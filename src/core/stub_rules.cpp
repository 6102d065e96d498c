// Placeholder until the rules unit lands.
#include "rules.h"
namespace velto {
// Gives every node the same assessment: assess goes straight to fallback without asking rule, and
// fallback ignores the node. The verdict texts are fixed too, so any verdict reads as "leave".
std::string_view rawValue(Verdict) { return "leave"; }
std::string_view title(Verdict) { return "Leave alone"; }
std::optional<Verdict> verdictFromRawValue(std::string_view) { return std::nullopt; }
Assessment Rules::assess(const Node& node) const { return fallback(node); }
std::vector<Rules::Entry> Rules::reclaimable(const NodePtr&) const { return {}; }
bool Rules::isInsideHome(std::string_view) const { return false; }
std::optional<Assessment> Rules::rule(const Node&) const { return std::nullopt; }
Assessment Rules::fallback(const Node&) const {
  return Assessment{Verdict::leave, "System", "", Remedy::none(), std::nullopt, false, true};
}
}  // namespace velto
