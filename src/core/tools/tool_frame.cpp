// The pieces every tool handler shares (limit, path lookup, row).
#include "tools/tool_frame.h"

#include <algorithm>
#include <limits>

#include "text/format.h"
#include "text/text.h"

namespace velto {

namespace {

constexpr std::int64_t kMinLimit = 1;
constexpr std::int64_t kMaxLimit = 200;

}  // namespace

// An absent or non-whole limit reads as 0 and is then raised to 1, so the result alone cannot tell
// "no limit given" from 0; limited() tests for the key instead. For example, -3 gives 1 and 500
// gives 200.
std::int64_t clampedLimit(const json::Value& arguments) {
  return std::clamp<std::int64_t>(json::wholeNumber(arguments, "limit").value_or(0), kMinLimit,
                                  kMaxLimit);
}

std::int64_t ToolContext::limited(std::int64_t fallback) const {
  return json::has(arguments, "limit") ? limit : fallback;
}

// Dereferences scan without a check, so only handlers that run with a scan may call it, and
// under() too.
NodePtr ToolContext::node(std::string_view key) const {
  const std::optional<std::string> path = json::text(arguments, key);
  if (!path || path->empty()) throw ToolProblem("Missing " + std::string(key) + ".");
  NodePtr found = scan->nodeAt(*path, home);
  if (!found)
    throw ToolProblem(
        text::escapeControls(Scan::normalize(*path, home)) +
        " is not in the scan. It may not exist, or it may be smaller than what Velto lists "
        "(folders under 1 MB, files under 10 MB). Use list_folder on its parent.");
  return found;
}

NodePtr ToolContext::under() const {
  return json::has(arguments, "under") ? node("under") : scan->root;
}

std::string ToolContext::row(const Node& node) const {
  const Assessment assessment = rules.assess(node);
  std::string out = Format::bytes(node.size);
  out += '\t';
  out += Format::path(node.path(), home);
  if (node.isDirectory) out += '/';
  out += "\t[";
  out += rawValue(assessment.verdict);
  out += "] ";
  out += assessment.kind;
  return out;
}

// Without a scan the result stays empty, which trashLine and trashNote both turn into empty text,
// so callers need no check of their own.
TrashInScan trashInScan(const ToolContext& ctx) {
  TrashInScan trash;
  if (!ctx.scan) return trash;
  trash.folders = ctx.rules.trashFolders(ctx.scan->root);
  for (const NodePtr& folder : trash.folders)
    trash.bytes = saturatingAdd(trash.bytes, folder->size);
  // The first folder's remedy speaks for all of them; front() needs the emptiness test before it.
  if (!trash.folders.empty()) trash.emptyIt = ctx.rules.assess(*trash.folders.front()).remedy.text;
  return trash;
}

std::string trashLine(const TrashInScan& trash) {
  constexpr std::int64_t kWorthSaying = 1'000'000;
  if (trash.bytes < kWorthSaying) return {};
  return "Trash: " + Format::bytes(trash.bytes) + " waiting to be emptied. " + trash.emptyIt;
}

std::string trashNote(const Node& node, const TrashInScan& trash) {
  if (!node.isDirectory || node.size <= 0) return {};
  std::int64_t inside = 0;
  for (const NodePtr& folder : trash.folders) {
    // Compared by address, so the node must come from the same scan as the folders.
    if (folder.get() == &node) return {};
    if (folder->isDescendantOf(node)) inside = saturatingAdd(inside, folder->size);
  }
  // Strictly more than half, in whole bytes: for a size of 100, 50 inside gives no note and 51
  // does.
  if (inside <= node.size / 2) return {};
  return " (mostly the trash: " + Format::bytes(inside) + ")";
}

// Sums the lengths first so that the text is built in one allocation.
std::string joinLines(const std::vector<std::string>& lines) {
  std::size_t total = 0;
  for (const auto& line : lines) total += line.size() + 1;
  std::string out;
  out.reserve(total);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace velto
