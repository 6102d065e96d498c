// select_for_cleanup and current_view: ticks in the app's Free Up Space list
// through the host, and the summary of ticks by category both end with. The
// list is worked out afresh from the rules on every call, as the app does.
#include "tools/tools_selection.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "text/format.h"
#include "text/text.h"

namespace velto::tools {

namespace {

constexpr const char* kEmptyList =
    "Free Up Space is empty: nothing in the scan is recognised as safe to delete.";

// The Free Up Space list with each entry's path worked out once per call.
struct Listed {
  NodePtr node;
  std::string category;  // "Other" when the assessment has none
  std::string path;
};

std::vector<Listed> freeUpSpace(const ToolContext& ctx) {
  std::vector<Listed> list;
  for (auto& entry : ctx.rules.reclaimable(ctx.scan->root)) {
    std::string path = entry.node->path();
    list.push_back(
        {std::move(entry.node), entry.assessment.category.value_or("Other"), std::move(path)});
  }
  return list;
}

// The argument as a list of text without its empty texts; not trimmed.
std::vector<std::string> targets(const ToolContext& ctx, std::string_view key) {
  std::vector<std::string> out;
  for (auto& t : json::textList(ctx.arguments, key))
    if (!t.empty()) out.push_back(std::move(t));
  return out;
}

// The listed nodes one target names: a category (ignoring case) first, else a
// path or a folder holding listed entries. `trimmed` has lost its outer
// whitespace already; what is left is all name.
std::vector<NodePtr> matchTrimmed(const std::string& trimmed, const std::vector<Listed>& list,
                                  std::string_view home) {
  std::vector<NodePtr> out;
  // Blank names nothing: normalised it would be the empty path, whose prefix
  // "/" would take in every listed entry.
  if (trimmed.empty()) return out;

  const std::string wanted = text::lower(trimmed);
  for (const auto& entry : list)
    if (text::equal(text::lower(entry.category), wanted)) out.push_back(entry.node);
  if (!out.empty()) return out;

  const std::string p = Scan::expand(trimmed, home);
  const std::string prefix = p == "/" ? std::string("/") : p + "/";
  for (const auto& entry : list)
    if (text::equal(entry.path, p) || text::startsWith(entry.path, prefix))
      out.push_back(entry.node);
  return out;
}

// As typed first; then, for a path copied from a reply, with its escaped
// control characters read back.
std::vector<NodePtr> match(const std::string& target, const std::vector<Listed>& list,
                           std::string_view home) {
  const std::string trimmed = text::trim(target);
  std::vector<NodePtr> out = matchTrimmed(trimmed, list, home);
  // What the escapes give is never trimmed: " \t/" is no way to name "/".
  if (out.empty())
    if (std::optional<std::string> readBack = text::unescapeControls(trimmed))
      out = matchTrimmed(*readBack, list, home);
  return out;
}

// The nodes the names match; when `ticking`, without those that cannot be
// ticked (each gets a note).
std::vector<NodePtr> resolve(const std::vector<std::string>& names, const std::vector<Listed>& list,
                             std::string_view home, std::vector<std::string>& notes, bool ticking) {
  std::vector<NodePtr> out;
  for (const auto& name : names) {
    std::vector<NodePtr> matched = match(name, list, home);
    if (matched.empty())
      notes.push_back("Nothing safe to delete matches " + text::escapeControls(name) + ".");
    for (NodePtr& node : matched) {
      if (ticking && node->pathIsRepaired())
        notes.push_back(Format::path(node->path(), home) + " cannot be ticked. " +
                        std::string(Node::repairedPathReason));
      else
        out.push_back(std::move(node));
    }
  }
  return out;
}

}  // namespace

std::string selectForCleanup(const ToolContext& ctx) {
  const std::vector<Listed> list = freeUpSpace(ctx);
  const std::vector<std::string> only = targets(ctx, "only");
  const std::vector<std::string> tick = targets(ctx, "tick");
  const std::vector<std::string> untick = targets(ctx, "untick");

  std::vector<std::string> notes;
  if (!only.empty()) {
    std::vector<NodePtr> chosen = resolve(only, list, ctx.home, notes, true);
    std::vector<NodePtr> all;
    all.reserve(list.size());
    for (const auto& entry : list) all.push_back(entry.node);
    ctx.host.setTicked(all, false);
    ctx.host.setTicked(chosen, true);
  } else if (tick.empty() && untick.empty()) {
    throw ToolProblem("Give at least one of only, tick or untick.");
  }
  if (!tick.empty()) ctx.host.setTicked(resolve(tick, list, ctx.home, notes, true), true);
  if (!untick.empty()) ctx.host.setTicked(resolve(untick, list, ctx.home, notes, false), false);
  ctx.host.openView("free_up_space");

  std::vector<std::string> lines{selectionSummary(ctx)};
  lines.insert(lines.end(), notes.begin(), notes.end());
  return joinLines(lines);
}

std::string currentView(const ToolContext& ctx) {
  std::string description = ctx.host.viewDescription();
  return description + "\n\n" + selectionSummary(ctx);
}

std::string selectionSummary(const ToolContext& ctx) {
  const std::vector<Rules::Entry> entries = ctx.rules.reclaimable(ctx.scan->root);
  if (entries.empty()) return kEmptyList;

  std::int64_t tickedSize = 0;
  std::size_t tickedCount = 0;
  for (const auto& entry : entries) {
    if (ctx.host.isTicked(entry.node)) {
      tickedSize = saturatingAdd(tickedSize, entry.node->size);
      ++tickedCount;
    }
  }

  std::vector<std::string> lines{"Free Up Space: " + Format::bytes(tickedSize) + " ticked in " +
                                 std::to_string(tickedCount) + " of " +
                                 std::to_string(entries.size()) + " entries."};
  for (const CategoryGroup& group : groupByCategory(entries)) {
    std::int64_t size = 0;
    std::size_t count = 0;
    for (std::size_t i : group.entries) {
      if (ctx.host.isTicked(entries[i].node)) {
        size = saturatingAdd(size, entries[i].node->size);
        ++count;
      }
    }
    const std::size_t n = group.entries.size();
    std::string state = count == n   ? std::string("all ticked")
                        : count == 0 ? std::string("none ticked")
                                     : std::to_string(count) + " of " + std::to_string(n) +
                                           " ticked (" + Format::bytes(size) + ")";
    lines.push_back("- " + std::string(group.category) + ": " + Format::bytes(group.size) + " in " +
                    std::to_string(n) + " entries, " + state);
  }
  return joinLines(lines);
}

}  // namespace velto::tools
