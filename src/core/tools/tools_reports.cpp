// The read-only reports. Each walks the scan afresh; nothing is cached between
// calls. The walks over the whole tree (search, largest_files) keep only the
// entries they will show, so a call on a million-node scan allocates little.
#include "tools/tools_reports.h"

#include <algorithm>
#include <limits>
#include <queue>
#include <unordered_map>

#include "text/format.h"
#include "text/text.h"

namespace velto::tools {

namespace {

// The single character U+2026.
constexpr std::string_view kEllipsis = "\u2026";

constexpr std::int64_t kOverviewFolders = 8;
constexpr std::int64_t kOverviewHomeEntries = 12;
constexpr std::int64_t kOverviewPerCategory = 3;
constexpr std::int64_t kHiddenThreshold = 5'000'000'000;

// total - free - used, worked out without overflow and then held within the
// range of int64 (any in-range result is exact).
std::int64_t hiddenBytes(std::int64_t total, std::int64_t free, std::int64_t used) {
  __extension__ using Wide = __int128;
  const Wide exact = Wide{total} - Wide{free} - Wide{used};
  return static_cast<std::int64_t>(std::clamp<Wide>(exact, std::numeric_limits<std::int64_t>::min(),
                                                    std::numeric_limits<std::int64_t>::max()));
}

// What is in use on the volume but not in the scan, when that can be told.
// macos: total minus available minus what the scan saw. linux: only for a
// scan of a whole file system (one folder leaves the rest out on purpose),
// and counted from the free blocks, not the available ones: the blocks ext4
// keeps in reserve for the system are free, not hidden.
std::optional<std::int64_t> hiddenSpace(const Scan& scan, Profile profile) {
  if (profile == Profile::macos)
    return hiddenBytes(scan.volumeTotal, scan.volumeFree, scan.root->size);
  if (!scan.rootIsMountPoint) return std::nullopt;
  return hiddenBytes(scan.volumeTotal, scan.volumeFreeIncludingReserved, scan.root->size);
}

// How many of `count` entries a listing of at most `limit` shows.
std::size_t shownOf(std::size_t count, std::int64_t limit) {
  if (limit <= 0) return 0;
  return std::min(count, static_cast<std::size_t>(limit));
}

// Visits every node below `folder` in pre-order (a node before its children,
// children in their kept order), descending only into folders. An explicit
// stack, because a tree read from a file may be deeper than the call stack.
template <class Visit>
void walkBelow(const Node& folder, Visit&& visit) {
  std::vector<const Node*> pending;
  auto pushChildren = [&pending](const Node& node) {
    for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) {
      // Each child is visited soon; asking for its memory now overlaps the
      // cache misses of a tree spread over the heap.
      __builtin_prefetch(it->get());
      pending.push_back(it->get());
    }
  };
  pushChildren(folder);
  while (!pending.empty()) {
    const Node* node = pending.back();
    pending.pop_back();
    visit(*node);
    if (node->isDirectory) pushChildren(*node);
  }
}

// The largest `keep` of a stream of nodes, ties going to the one met first
// (what a stable sort by size would put first), without holding the stream.
class TopBySize {
 public:
  explicit TopBySize(std::size_t keep) : keep_(keep) {}

  void offer(const Node& node) {
    const Hit hit{node.size, seen_++, &node};
    if (keep_ == 0) return;
    if (kept_.size() < keep_) {
      kept_.push(hit);
    } else if (Before{}(hit, kept_.top())) {
      kept_.pop();
      kept_.push(hit);
    }
  }

  // Everything offered so far.
  std::size_t seen() const { return seen_; }

  // The kept nodes, largest first. Empties the collection.
  std::vector<const Node*> take() {
    std::vector<const Node*> out(kept_.size());
    for (std::size_t i = out.size(); i > 0; --i) {
      out[i - 1] = kept_.top().node;
      kept_.pop();
    }
    return out;
  }

 private:
  struct Hit {
    std::int64_t size;
    std::size_t order;
    const Node* node;
  };
  // True when `a` comes before `b` in the listing.
  struct Before {
    bool operator()(const Hit& a, const Hit& b) const {
      return a.size != b.size ? a.size > b.size : a.order < b.order;
    }
  };

  std::size_t keep_;
  std::size_t seen_ = 0;
  // Top of the queue is the kept hit that would be listed last.
  std::priority_queue<Hit, std::vector<Hit>, Before> kept_;
};

// The name test of search: the name, lower-cased, contains the lower-cased
// text. Non-ASCII names and texts are also composed (NFC) first, so that
// canonically equivalent spellings match each other. ASCII names, nearly all
// of a scan, are compared in place without copying.
class NameMatcher {
 public:
  explicit NameMatcher(std::string_view loweredText)
      : needle_(text::nfc(loweredText)), asciiNeedle_(text::isAscii(needle_)) {}

  bool matches(std::string_view name) {
    if (text::isAscii(name)) return asciiNeedle_ && containsFolded(name);
    key_ = text::nfc(text::lower(name));
    return key_.find(needle_) != std::string::npos;
  }

 private:
  bool containsFolded(std::string_view name) const {
    const std::size_t m = needle_.size();
    if (m > name.size()) return false;
    for (std::size_t i = 0; i + m <= name.size(); ++i) {
      std::size_t j = 0;
      while (j < m && text::lowerAscii(name[i + j]) == needle_[j]) ++j;
      if (j == m) return true;
    }
    return false;
  }

  std::string needle_;
  bool asciiNeedle_;
  std::string key_;  // reused between non-ASCII names
};

}  // namespace

std::string reclaimableReport(std::string_view path, std::string_view home,
                              const std::vector<Rules::Entry>& entries, std::int64_t perCategory) {
  const std::string shownPath = Format::path(path, home);
  if (entries.empty()) return "Nothing under " + shownPath + " is recognised as safe to delete.";

  std::int64_t total = 0;
  for (const Rules::Entry& entry : entries) total = saturatingAdd(total, entry.node->size);

  std::vector<std::string> lines;
  lines.push_back("Safe to delete under " + shownPath + ": " + Format::bytes(total) + " in " +
                  std::to_string(entries.size()) + " entries.");
  for (const CategoryGroup& group : groupByCategory(entries)) {
    lines.emplace_back();
    lines.push_back(std::string(group.category) + ": " + Format::bytes(group.size) + " in " +
                    std::to_string(group.entries.size()) + " entries");
    const std::size_t shown = shownOf(group.entries.size(), perCategory);
    for (std::size_t i = 0; i < shown; ++i) {
      const Rules::Entry& entry = entries[group.entries[i]];
      lines.push_back("  " + Format::bytes(entry.node->size) + "\t" +
                      Format::path(entry.node->path(), home) + "\t" + entry.assessment.kind);
    }
    if (group.entries.size() > shown)
      lines.push_back("  " + std::string(kEllipsis) + "and " +
                      std::to_string(group.entries.size() - shown) + " more.");
  }
  return joinLines(lines);
}

std::string reclaimable(const ToolContext& ctx, const NodePtr& folder, std::int64_t perCategory,
                        const TrashInScan& trash) {
  std::string report =
      reclaimableReport(folder->path(), ctx.home, ctx.rules.reclaimable(folder), perCategory);
  // The trash is removed another way, so the list never names it; the one
  // step that frees what was moved there is said here.
  if (std::string line = trashLine(trash); !line.empty()) report += "\n\n" + line;
  return report;
}

std::string overview(const ToolContext& ctx) {
  const Scan& scan = *ctx.scan;
  const Node& root = *scan.root;
  std::vector<std::string> lines;
  lines.push_back("Scan of " + text::escapeControls(root.path()) + " from " +
                  Format::isoDate(scan.date) + ": " + Format::bytes(root.size) + " in " +
                  std::to_string(root.items) + " items.");
  if (scan.volumeTotal > 0) {
    lines.push_back("Disk: " + Format::bytes(scan.volumeTotal) + " total, " +
                    Format::bytes(scan.volumeFree) + " free.");
    if (std::optional<std::int64_t> hidden = hiddenSpace(scan, ctx.rules.profile);
        hidden && *hidden > kHiddenThreshold)
      lines.push_back(Format::bytes(*hidden) +
                      " is in use but was not visible to the scan (protected folders, snapshots "
                      "or other volumes).");
  }
  if (scan.unreadable > 0)
    lines.push_back(std::to_string(scan.unreadable) +
                    (ctx.rules.profile == Profile::macos
                         ? " folders could not be read. Giving Velto Full Disk Access in System "
                           "Settings fixes that."
                         : " folders could not be read. Velto scans with your account's "
                           "permissions, so folders only other accounts or the system may open "
                           "are left out."));
  const TrashInScan trash = trashInScan(ctx);
  auto row = [&](const Node& node) { return ctx.row(node) + trashNote(node, trash); };
  lines.emplace_back();
  lines.push_back("Largest folders:");
  const std::size_t rootShown = shownOf(root.children.size(), kOverviewFolders);
  for (std::size_t i = 0; i < rootShown; ++i) lines.push_back(row(*root.children[i]));

  const NodePtr home = scan.nodeAt(ctx.home, ctx.home);
  if (home && home != scan.root) {
    lines.emplace_back();
    lines.push_back("Inside the home folder:");
    const std::size_t homeShown = shownOf(home->children.size(), kOverviewHomeEntries);
    for (std::size_t i = 0; i < homeShown; ++i) lines.push_back(row(*home->children[i]));
  }

  lines.emplace_back();
  lines.push_back(reclaimable(ctx, scan.root, kOverviewPerCategory, trash));
  return joinLines(lines);
}

std::string listFolder(const ToolContext& ctx) {
  const NodePtr entry = ctx.node("path");
  const Assessment assessment = ctx.rules.assess(*entry);
  std::vector<std::string> lines;
  lines.push_back(Format::path(entry->path(), ctx.home) + ": " + Format::bytes(entry->size) + ", " +
                  std::to_string(entry->items) + " items. [" +
                  std::string(rawValue(assessment.verdict)) + "] " + assessment.kind);
  lines.emplace_back();
  const std::size_t shown = shownOf(entry->children.size(), ctx.limited(20));
  for (std::size_t i = 0; i < shown; ++i) lines.push_back(ctx.row(*entry->children[i]));
  if (entry->children.size() > shown)
    lines.push_back(std::string(kEllipsis) + "and " +
                    std::to_string(entry->children.size() - shown) + " more listed entries.");
  const std::int64_t remainder = entry->remainder();
  if (remainder > 0)
    lines.push_back(Format::bytes(remainder) +
                    " in smaller files and folders that are not listed.");
  return joinLines(lines);
}

std::string explain(const ToolContext& ctx) {
  const NodePtr entry = ctx.node("path");
  const Assessment assessment = ctx.rules.assess(*entry);
  std::vector<std::string> lines;
  lines.push_back(Format::path(entry->path(), ctx.home));
  std::string size = "Size: " + Format::bytes(entry->size);
  if (entry->isDirectory) size += ", " + std::to_string(entry->items) + " items";
  lines.push_back(std::move(size));
  lines.push_back("What it is: " + assessment.kind);
  lines.push_back("Verdict: " + std::string(title(assessment.verdict)) + ". " + assessment.reason);
  switch (assessment.remedy.kind) {
    case Remedy::Case::trash:
      lines.push_back("To remove: it can go in a cleanup plan (propose_cleanup).");
      break;
    case Remedy::Case::none:
      lines.push_back("To remove: not something to delete.");
      break;
    case Remedy::Case::manual:
      lines.push_back("To remove: " + assessment.remedy.text);
      break;
  }
  return joinLines(lines);
}

std::string findReclaimable(const ToolContext& ctx) {
  const NodePtr folder = ctx.under();
  return reclaimable(ctx, folder, ctx.limited(8), trashInScan(ctx));
}

std::string largestFiles(const ToolContext& ctx) {
  const NodePtr folder = ctx.under();
  TopBySize top(shownOf(std::numeric_limits<std::size_t>::max(), ctx.limited(20)));
  walkBelow(*folder, [&top](const Node& node) {
    if (!node.isDirectory) top.offer(node);
  });
  if (top.seen() == 0)
    return "No files of 10 MB or more under " + Format::path(folder->path(), ctx.home) + ".";
  std::vector<std::string> lines;
  for (const Node* file : top.take()) lines.push_back(ctx.row(*file));
  return joinLines(lines);
}

std::string search(const ToolContext& ctx) {
  const std::optional<std::string> name = json::text(ctx.arguments, "name");
  if (!name || name->empty()) throw ToolProblem("Missing name.");
  const std::string lowered = text::lower(*name);

  const std::size_t keep = shownOf(std::numeric_limits<std::size_t>::max(), ctx.limited(20));
  auto find = [&](std::string_view needle) {
    TopBySize top(keep);
    NameMatcher matcher(needle);
    walkBelow(*ctx.scan->root, [&](const Node& node) {
      if (matcher.matches(node.name)) top.offer(node);
    });
    return top;
  };
  TopBySize top = find(lowered);
  // A name copied from a reply has its control characters escaped.
  if (top.seen() == 0)
    if (std::optional<std::string> readBack = text::unescapeControls(lowered))
      top = find(*readBack);
  if (top.seen() == 0)
    return "Nothing listed has \"" + text::escapeControls(lowered) + "\" in its name.";

  const std::size_t matches = top.seen();
  std::vector<std::string> lines;
  for (const Node* match : top.take()) lines.push_back(ctx.row(*match));
  if (matches > lines.size())
    lines.push_back(std::string(kEllipsis) + "and " + std::to_string(matches - lines.size()) +
                    " more.");
  return joinLines(lines);
}

}  // namespace velto::tools
