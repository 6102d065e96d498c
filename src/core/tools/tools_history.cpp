/*
 * Compares the current scan with an earlier one and writes the result as text for the assistant,
 * while the app's window is steered to the same comparison. earlierScan turns the since text into
 * a loaded scan and returns its failures as sentences; compareScans throws those as ToolProblem.
 * compareScans then finds the wanted folder in both scans, takes the comparison from the host and
 * formats four lists between a summary and a closing line on the unlisted rest. It needs a context
 * whose scan is not null.
 */
#include "tools/tools_history.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "store/scan_compare.h"
#include "text/format.h"
#include "text/json.h"

namespace velto::tools {

namespace {

// The single character U+2026.
constexpr std::string_view kEllipsis = "\u2026";
constexpr std::string_view kArrow = " \u2192 ";
// Applies to each of the four lists separately, so a call without a limit shows at most 40 rows.
constexpr std::int64_t kDefaultPerList = 10;

// Format::isoDate takes seconds; dividing by 1000 as a double keeps the fraction, so 1500 becomes
// 1.5.
std::string isoDate(std::int64_t millis) {
  return Format::isoDate(static_cast<double>(millis) / 1000);
}

// Adds only the plus sign; a negative change gets its sign from Format::bytes, and zero has none.
std::string signedBytes(std::int64_t change) {
  return change > 0 ? "+" + Format::bytes(change) : Format::bytes(change);
}

std::string noEarlierText(const std::string& root, const Since& since, const NoEarlier& why) {
  if (why.kind == NoEarlier::Kind::none)
    return "There is no earlier scan of " + root +
           " to compare with. Velto keeps every finished scan, so there will be one after the "
           "next scan (call the scan tool, or ask the person to press Scan in Velto).";
  const std::string when = since.kind == Since::Kind::day
                               ? "from " + since.text + " or earlier"
                               : "from " + std::to_string(since.value) + " days ago or earlier";
  return "There is no scan of " + root + " " + when + ". The oldest kept scan is from " +
         isoDate(why.oldestMillis) + "; pass a later since, or since \"last\".";
}

// One section: a heading and at most `limit` rows, or the line for none.
void section(std::vector<std::string>& lines, const char* heading, const char* none,
             const std::vector<EntryChange>& list, std::int64_t limit,
             const std::function<std::string(const EntryChange&)>& row) {
  // An empty line, which joinLines turns into the blank line that separates this section from the
  // text before it.
  lines.emplace_back();
  if (list.empty()) {
    lines.emplace_back(none);
    return;
  }
  lines.emplace_back(heading);
  // The cast to unsigned relies on a limit that is not negative; limited() gives 1 to 200, or the
  // default of 10. With 13 entries and a limit of 10, ten rows are followed by "and 3 more".
  const std::size_t shown = std::min(list.size(), static_cast<std::size_t>(limit));
  for (std::size_t i = 0; i < shown; ++i) lines.push_back(row(list[i]));
  if (list.size() > shown)
    lines.push_back(std::string(kEllipsis) + "and " + std::to_string(list.size() - shown) +
                    " more.");
}

}  // namespace

// Tries candidates until one loads. The notes gathered on the way go out with the loaded scan or,
// if nothing is left to try, are appended to the error, so the reader learns of skipped files
// either way.
std::expected<EarlierScan, std::string> earlierScan(VeltoHost& host, const Scan& current,
                                                    const std::string& sinceText,
                                                    std::string_view home) {
  const std::optional<Since> since = parseSince(sinceText.empty() ? "last" : sinceText);
  if (!since)
    return std::unexpected(std::string(
        "since must be \"last\", a day such as \"2026-12-01\", or a number of days such as "
        "\"7d\"."));
  const std::string root = current.root->path();
  auto entries = host.savedScans(root);
  // Only an unreadable history fails here; an empty one goes on to chooseEarlier, whose error
  // carries the reason for the message.
  if (!entries)
    return std::unexpected("Velto's scan history cannot be read: " + entries.error() + ".");
  EarlierScan out;
  const std::int64_t currentMillis = toMillis(current.date);
  // Read once before the loop, so that every retry counts days back from the same moment.
  const std::int64_t now = host.nowMillis();
  for (;;) {
    auto chosen = chooseEarlier(*entries, *since, currentMillis, now);
    if (!chosen) {
      std::string message = noEarlierText(Format::path(root, home), *since, chosen.error());
      for (const std::string& note : out.notes) message += " " + note;
      return std::unexpected(std::move(message));
    }
    HistoryEntry entry = (*entries)[*chosen];
    auto loaded = host.loadSavedScan(entry, root);
    if (loaded) {
      out.entry = std::move(entry);
      out.scan = std::move(*loaded);
      return out;
    }
    out.notes.push_back("The scan from " + isoDate(entry.millis) +
                        " was skipped: " + loaded.error() + ".");
    // Dropping the entry that failed makes the next pass choose among the others, and since the
    // list shrinks on each retry the loop cannot pick the same file twice.
    entries->erase(entries->begin() + static_cast<std::ptrdiff_t>(*chosen));
  }
}

std::string compareScans(const ToolContext& ctx) {
  const Scan& current = *ctx.scan;
  auto earlier =
      earlierScan(ctx.host, current, json::text(ctx.arguments, "since").value_or(""), ctx.home);
  if (!earlier) throw ToolProblem(earlier.error());
  // A reference into the scan that `earlier` owns, so `earlier` must live as long as `before` is
  // used.
  const Scan& before = *earlier->scan;

  NodePtr afterNode = current.root;
  NodePtr beforeNode = before.root;
  std::string underPath = current.root->path();
  // ctx.under() would not do here: it searches the current scan alone and throws when the path is
  // missing, while a folder that exists in just one of the scans is a valid answer. One of the two
  // nodes may therefore be null from here on.
  if (json::has(ctx.arguments, "under")) {
    const std::optional<std::string> under = json::text(ctx.arguments, "under");
    if (!under || under->empty()) throw ToolProblem("Missing under.");
    afterNode = current.nodeAt(*under, ctx.home);
    beforeNode = before.nodeAt(*under, ctx.home);
    if (!afterNode && !beforeNode)
      throw ToolProblem(Scan::normalize(*under, ctx.home) +
                        " is in neither scan. It may not exist, or it may be smaller than what "
                        "Velto lists (folders under 1 MB, files under 10 MB). Use list_folder on "
                        "its parent.");
    underPath = (afterNode ? afterNode : beforeNode)->path();
  }

  // The argument checks that throw come before this point, so a call with a bad since or under
  // leaves the window as it was.
  const ScanComparison cmp = ctx.host.comparison(beforeNode, afterNode);
  ctx.host.showChanges(earlier->entry, json::text(ctx.arguments, "since").value_or("last"),
                       underPath);

  const std::int64_t limit = ctx.limited(kDefaultPerList);
  auto shown = [&](const Node& node) {
    return Format::path(node.path(), ctx.home) + (node.isDirectory ? "/" : "");
  };
  // Found once outside the lambdas, because it walks the tree and verdict runs for each row shown.
  const TrashInScan trash = trashInScan(ctx);
  auto verdict = [&](const Node& node) {
    const Assessment a = ctx.rules.assess(node);
    return "[" + std::string(rawValue(a.verdict)) + "] " + a.kind + trashNote(node, trash);
  };
  // Reads both sides, so it fits only the grew and shrank lists, whose entries exist in both
  // scans.
  auto changedRow = [&](const EntryChange& c) {
    return signedBytes(c.change()) + "\t" + shown(*c.after) + "\t" + Format::bytes(c.before->size) +
           std::string(kArrow) + Format::bytes(c.after->size) + "\t" + verdict(*c.after);
  };
  // Takes the later side when there is one; an entry that disappeared has only its earlier side to
  // describe.
  auto presenceRow = [&](const EntryChange& c) {
    const Node& node = c.after ? *c.after : *c.before;
    return Format::bytes(node.size) + "\t" + shown(node) + "\t" + verdict(node);
  };

  // Goes through EntryChange so that the summary's total follows the same rule as the rows'
  // changes.
  const std::int64_t total = EntryChange{cmp.before, cmp.after}.change();
  std::vector<std::string> lines{
      "Compared the scan of " + current.root->path() + " from " + Format::isoDate(current.date) +
          " with the one from " + Format::isoDate(before.date) + ".",
      Format::path(underPath, ctx.home) + ": " + Format::bytes(cmp.beforeSize) +
          std::string(kArrow) + Format::bytes(cmp.afterSize) + ", " +
          (total == 0 ? std::string("no change") : signedBytes(total)) +
          (!cmp.before  ? " (not in the earlier scan)"
           : !cmp.after ? " (not in this scan)"
                        : "") +
          "."};
  section(lines, "Grew most:", "Nothing listed grew.", cmp.grew, limit, changedRow);
  section(lines, "Shrank most:", "Nothing listed shrank.", cmp.shrank, limit, changedRow);
  section(lines, "Appeared:", "Nothing listed appeared.", cmp.appeared, limit, presenceRow);
  section(lines, "Disappeared:", "Nothing listed disappeared.", cmp.gone, limit, presenceRow);

  // Later minus earlier: 5 MB unlisted before and 3 MB now gives -2 MB, told as "shrank by". The
  // words already carry the direction, so substr(1) below drops the leading sign.
  const std::int64_t rest = saturatingAdd(cmp.unlistedAfter, -cmp.unlistedBefore);
  lines.emplace_back();
  lines.push_back(
      "Only listed entries are compared (folders of 1 MB and more, files of 10 MB and more); "
      "the unlisted rest " +
      (rest > 0   ? "grew by " + Format::bytes(rest)
       : rest < 0 ? "shrank by " + Format::bytes(rest).substr(1)
                  : std::string("did not change")) +
      " in total.");
  lines.insert(lines.end(), earlier->notes.begin(), earlier->notes.end());
  return joinLines(lines);
}

}  // namespace velto::tools
