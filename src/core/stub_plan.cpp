// Placeholder until the plan unit lands.
#include "plan.h"
namespace velto {
// Turns a request for a plan into one that keeps only the title and author passed in, whatever the
// proposals were. Every author other than velto is written as "claude", and reading a name back
// gives nullopt.
std::string_view CleanupPlan::rawValue(Author a) { return a == Author::velto ? "velto" : "claude"; }
std::optional<CleanupPlan::Author> CleanupPlan::authorFromRawValue(std::string_view) {
  return std::nullopt;
}
CleanupPlan::Id CleanupPlan::newId() { return {}; }
std::string CleanupPlan::idString(const Id&) { return ""; }
std::int64_t CleanupPlan::total() const { return 0; }
std::string CleanupPlan::script() const { return ""; }
PlanBuilder::Result PlanBuilder::build(const std::string& title, const std::vector<Proposal>&,
                                       CleanupPlan::Author author) const {
  return Result{CleanupPlan{CleanupPlan::newId(), title, {}, author}, {}};
}
// nullopt means no objection, so no node is refused.
std::optional<std::string> PlanBuilder::refusal(const Node&) const { return std::nullopt; }
}  // namespace velto
