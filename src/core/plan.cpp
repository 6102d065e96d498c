// Cleanup plans and the plan builder. The builder only reads the scan; the
// plan's script is text for the app to write, never run here.
#include "plan.h"

#include <cerrno>
#include <cstddef>
#include <random>
#include <span>
#include <string_view>

#if defined(__APPLE__)
#include <stdlib.h>  // arc4random_buf
#else
#include <sys/random.h>
#include <sys/types.h>
#endif

#include "format.h"
#include "text.h"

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

// One comment line of the script must stay one line for /bin/sh.
std::string oneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return out;
}

// Single quotes keep every byte literal except the quote itself, which is
// closed, escaped and reopened.
std::string shellQuoted(std::string_view path) {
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
  std::string out = "#!/bin/sh\n# ";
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
  // Accepted nodes and the plan's items stay parallel: item i belongs to
  // accepted[i], so folding removes both at the same index.
  std::vector<NodePtr> accepted;
  std::vector<CleanupPlan::Item> items;
  std::vector<Rejection> rejected;

  for (const auto& proposal : proposals) {
    std::string normalized = Scan::normalize(proposal.path, rules.home);
    // nodeAt normalises once itself; normalising twice could fold the data
    // volume's prefix a second time.
    NodePtr node = scan ? scan->nodeAt(proposal.path, rules.home) : nullptr;
    if (!node) {
      rejected.push_back(
          {normalized,
           "Not in the scan. Only folders and large files Velto has seen can be planned."});
      continue;
    }
    if (auto why = refusal(*node)) {
      rejected.push_back({normalized, std::move(*why)});
      continue;
    }

    bool covered = false;
    for (const auto& a : accepted) {
      if (a == node || node->isDescendantOf(*a)) {
        covered = true;
        break;
      }
    }
    if (covered) continue;

    for (std::size_t i = accepted.size(); i-- > 0;) {
      if (accepted[i]->isDescendantOf(*node)) {
        accepted.erase(accepted.begin() + static_cast<std::ptrdiff_t>(i));
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }

    Assessment assessment = rules.assess(*node);
    std::string reason = proposal.reason && !proposal.reason->empty()
                             ? *proposal.reason
                             : std::move(assessment.reason);
    items.push_back({node->path(), node->size, std::move(assessment.kind), std::move(reason)});
    accepted.push_back(std::move(node));
  }

  return Result{CleanupPlan{CleanupPlan::newId(), title, std::move(items), author},
                std::move(rejected)};
}

std::optional<std::string> PlanBuilder::refusal(const Node& node) const {
  if (node.parent.expired()) return "This is the whole scan.";

  const std::string path = node.path();
  if (path == "/" || text::equal(path, rules.home) || text::startsWith(rules.home, path + "/"))
    return "This contains your whole home folder.";

  Assessment assessment = rules.assess(node);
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
    return "This is your whole " + node.name + " folder. Pick specific folders inside it.";

  const std::span<const std::string_view> topLevel =
      rules.profile == Profile::macos ? std::span<const std::string_view>(kMacosTopLevel)
                                      : std::span<const std::string_view>(kLinuxTopLevel);
  for (std::string_view folder : topLevel)
    if (text::equal(path, folder))
      return "This is a whole top-level folder. Pick specific items inside it.";
  return std::nullopt;
}

}  // namespace velto
