// Cleanup plans and the plan builder. The builder only reads the scan; the
// plan's script is text for the app to write, never run here.
#include "plan/plan.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <random>
#include <span>
#include <string_view>
#include <unordered_set>

#if defined(__APPLE__)
#include <stdlib.h>  // arc4random_buf
#else
#include <sys/random.h>
#include <sys/types.h>
#endif

#include "text/format.h"
#include "text/text.h"

namespace velto {

namespace {

// Fills the buffer from the system's random source. getrandom draws from the
// kernel pool and only blocks before that pool is first seeded.
void systemRandom(std::uint8_t* bytes, std::size_t count) {
#if defined(__APPLE__)
  arc4random_buf(bytes, count);
#else
  std::size_t done = 0;
  while (done < count) {
    ssize_t got = getrandom(bytes + done, count - done, 0);
    if (got > 0) {
      done += static_cast<std::size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      break;
    }
  }
  if (done < count) {
    // Only reached on kernels without getrandom; random_device reads the
    // same kernel source through another door.
    std::random_device device;
    for (; done < count; ++done) bytes[done] = static_cast<std::uint8_t>(device());
  }
#endif
}

// One comment line of the script must stay one line for the shell, and
// showing the script (cat, less -r, an editor) must not run a terminal's
// control sequences, reorder it or cut it at a NUL: control characters,
// bidirectional controls and line separators are written as escapes.
std::string oneLine(std::string_view text) { return text::escapeControls(text); }

// True when a piece of the path between slashes is "." or "..".
bool hasDotComponent(std::string_view path) {
  std::size_t from = 0;
  while (from <= path.size()) {
    std::size_t slash = path.find('/', from);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view piece = path.substr(from, slash - from);
    if (piece == "." || piece == "..") return true;
    from = slash + 1;
  }
  return false;
}

// True when the path holds what escapeControls escapes: it is then quoted
// with bash's $'...' so that the script shows no raw control character.
bool needsEscapes(std::string_view path) { return text::escapeControls(path) != path; }

// bash's $'...' with every character that escapeControls escapes written as
// its bytes, \xHH (read the same in every locale, unlike \u); the quote and
// the backslash are escaped too, everything else is kept.
std::string bashQuoted(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "$'";
  std::size_t i = 0;
  while (i < path.size()) {
    // One character: a byte and the continuation bytes after it.
    std::size_t end = i + 1;
    while (end < path.size() && (static_cast<unsigned char>(path[end]) & 0xC0) == 0x80) ++end;
    const std::string_view piece = path.substr(i, end - i);
    if (piece == "'" || piece == "\\") {
      out += '\\';
      out += piece;
    } else if (text::escapeControls(piece) != piece) {
      for (char c : piece) {
        out += "\\x";
        out += kHex[static_cast<unsigned char>(c) >> 4];
        out += kHex[static_cast<unsigned char>(c) & 0xF];
      }
    } else {
      out += piece;
    }
    i = end;
  }
  out += '\'';
  return out;
}

// Single quotes keep every byte literal except the quote itself, which is
// closed, escaped and reopened.
std::string shellQuoted(std::string_view path) {
  if (needsEscapes(path)) return bashQuoted(path);
  std::string out;
  out.reserve(path.size() + 2);
  out += '\'';
  for (char c : path) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

// Whole top-level folders that hold many people's or many things' files.
constexpr std::string_view kMacosTopLevel[] = {"/Applications", "/Users"};
constexpr std::string_view kLinuxTopLevel[] = {"/home", "/media", "/mnt", "/srv"};

// True when `inner` lies strictly inside `outer`.
bool strictlyInside(std::string_view inner, std::string_view outer) {
  return text::startsWith(inner, std::string(outer) + "/");
}

// linux: a trash folder among the listed entries below `node`. Volume trashes
// sit at the top of a volume, so a folder that holds one may be far above it.
bool holdsTrash(const Rules& rules, const Node& node) {
  std::vector<const Node*> pending{&node};
  while (!pending.empty()) {
    const Node* current = pending.back();
    pending.pop_back();
    for (const NodePtr& child : current->children) {
      if (!child->isDirectory) continue;
      if (text::startsWith(child->name, ".Trash") && rules.isInTrash(child->path())) return true;
      pending.push_back(child.get());
    }
  }
  return false;
}

}  // namespace

std::string_view CleanupPlan::rawValue(Author a) {
  switch (a) {
    case Author::velto:
      return "velto";
    case Author::claude:
      return "claude";
  }
  return "claude";
}

std::optional<CleanupPlan::Author> CleanupPlan::authorFromRawValue(std::string_view raw) {
  if (raw == "velto") return Author::velto;
  if (raw == "claude") return Author::claude;
  return std::nullopt;
}

CleanupPlan::Id CleanupPlan::newId() {
  Id id{};
  systemRandom(id.data(), id.size());
  id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x40);  // version 4
  id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);  // variant 10
  return id;
}

std::string CleanupPlan::idString(const Id& id) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[id[i] >> 4];
    out += kHex[id[i] & 0x0F];
  }
  return out;
}

std::int64_t CleanupPlan::total() const {
  std::int64_t sum = 0;
  for (const auto& item : items) sum = saturatingAdd(sum, item.size);
  return sum;
}

std::string CleanupPlan::scriptPath(std::string_view supportFolder) const {
  return std::string(supportFolder) + "/plans/" + idString(id) + ".sh";
}

std::string CleanupPlan::script(Profile profile) const {
  // trash-put reads "--" as the end of its options, so no path is taken for one.
  const std::string_view command =
      profile == Profile::macos ? "\n/usr/bin/trash " : "\ntrash-put -- ";
  // bash only where a path needs its $'...' quoting: scripts of plain names
  // stay as they were.
  const bool bash = std::any_of(items.begin(), items.end(),
                                [](const Item& item) { return needsEscapes(item.path); });
  std::string out = bash ? "#!/bin/bash\n# " : "#!/bin/sh\n# ";
  out += oneLine(title);
  out += "\n# Moves ";
  out += std::to_string(items.size());
  out += items.size() == 1 ? " item (" : " items (";
  out += Format::bytes(total());
  out += ") to the Trash. Nothing is erased until you empty it.\n\n";
  for (const auto& item : items) {
    out += "# ";
    out += oneLine(item.kind);
    out += ", ";
    out += Format::bytes(item.size);
    out += command;
    out += shellQuoted(item.path);
    out += '\n';
  }
  return out;
}

PlanBuilder::Result PlanBuilder::build(const std::string& title,
                                       const std::vector<Proposal>& proposals,
                                       CleanupPlan::Author author) const {
  // Accepted once stays covered: a node leaves the plan only when a later
  // proposal takes in its folder, and that folder then covers it. So a
  // proposal is covered exactly when it, or one of its ancestors, was ever
  // accepted, and an accepted node stays in the plan exactly when none of its
  // ancestors was accepted after it. Both are walks up the parents, which
  // keeps a plan linear in its proposals (times the depth) where comparing
  // every pair was quadratic; the items and their order are the same.
  struct Candidate {
    const Node* node;
    CleanupPlan::Item item;
  };
  std::vector<Candidate> candidates;
  std::unordered_set<const Node*> everAccepted;
  std::vector<Rejection> rejected;
  auto acceptedAtOrAbove = [&](const Node* node) {
    for (const Node* up = node; up != nullptr; up = up->parent.lock().get())
      if (everAccepted.contains(up)) return true;
    return false;
  };

  NodeFinder finder(scan);
  for (const auto& proposal : proposals) {
    // The finder normalises once itself; normalising twice could fold the
    // data volume's prefix a second time.
    NodePtr node = finder.find(proposal.path, rules.home);
    if (!node) {
      rejected.push_back(
          {Scan::normalize(proposal.path, rules.home),
           "Not in the scan. Only folders and large files Velto has seen can be planned."});
      continue;
    }
    // Assessing is the costly part of a proposal: once, for both uses.
    Assessment assessment = rules.assess(*node);
    if (auto why = refusal(*node, assessment)) {
      // The entry's own path: where the exact name differs from the trimmed
      // or equivalent one, the normalised text would name its sibling.
      rejected.push_back({node->path(), std::move(*why)});
      continue;
    }
    if (acceptedAtOrAbove(node.get())) continue;

    std::string reason = proposal.reason && !proposal.reason->empty()
                             ? *proposal.reason
                             : std::move(assessment.reason);
    everAccepted.insert(node.get());
    candidates.push_back(
        {node.get(), {node->path(), node->size, std::move(assessment.kind), std::move(reason)}});
  }

  std::vector<CleanupPlan::Item> items;
  for (Candidate& candidate : candidates) {
    const NodePtr parent = candidate.node->parent.lock();
    if (!acceptedAtOrAbove(parent.get())) items.push_back(std::move(candidate.item));
  }
  return Result{CleanupPlan{CleanupPlan::newId(), title, std::move(items), author},
                std::move(rejected)};
}

std::optional<std::string> PlanBuilder::refusal(const Node& node,
                                                const Assessment& assessment) const {
  if (node.parent.expired()) return "This is the whole scan.";

  // The script must name exactly the entry that was proposed. A repaired
  // name spells other bytes than the entry's, and "." or ".." would make the
  // shell walk elsewhere.
  if (node.pathIsRepaired()) return std::string(Node::repairedPathReason);
  const std::string path = node.path();
  if (hasDotComponent(path))
    return "This path has \".\" or \"..\" in it. Only plain full paths of entries in the scan "
           "can be planned.";
  if (path == "/" || text::equal(path, rules.home) || text::startsWith(rules.home, path + "/"))
    return "This contains your whole home folder.";

  if (assessment.verdict == Verdict::leave) return assessment.kind + ": " + assessment.reason;
  if (assessment.remedy.kind == Remedy::Case::manual)
    return "This is not removed by deleting files. " + assessment.remedy.text;

  // Nothing that holds the trash: moving it would move the trash itself (the
  // trash and everything in it were refused above, as removed another way).
  if (rules.profile == Profile::linux &&
      (strictlyInside(rules.trash, path) || holdsTrash(rules, node)))
    return "This contains the trash. Pick specific folders inside it, outside the trash.";

  // Velto's own folder holds the scan, the socket and the plans' scripts.
  if (!rules.support.empty()) {
    if (text::equal(path, rules.support) || strictlyInside(path, rules.support))
      return "This is Velto's own folder: its last scan, its socket and its plans.";
    if (strictlyInside(rules.support, path))
      return "This contains Velto's own folder. Pick specific folders inside it.";
  }

  if (rules.personalFolderAt(path))
    return "This is your whole " + text::escapeControls(node.name) +
           " folder. Pick specific folders inside it.";

  const std::span<const std::string_view> topLevel =
      rules.profile == Profile::macos ? std::span<const std::string_view>(kMacosTopLevel)
                                      : std::span<const std::string_view>(kLinuxTopLevel);
  for (std::string_view folder : topLevel)
    if (text::equal(path, folder))
      return "This is a whole top-level folder. Pick specific items inside it.";
  return std::nullopt;
}

}  // namespace velto
