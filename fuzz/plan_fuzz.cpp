// Fuzz target: cleanup plans. The first line of the input is a plan's title,
// every further line a proposed path, with a reason after a tab when there is
// one. The proposals go through PlanBuilder::build on the fixture scan:
// whatever they are, the plan holds distinct entries of the scan, none inside
// another, none that contains the home folder, each with its node's size;
// every proposal that is not in the scan is rejected once. Then the same lines
// become the items of a plan of their own (arbitrary bytes as paths and
// kinds), and the trash script of both plans is read back the way the shell
// reads it: a header of four lines, then per item a comment line and a trash
// line whose quoted argument (single quotes, or bash's $'...' for a path with
// control characters) is exactly the item's path; no line holds a raw
// control character.
// fuzz-seeds: tests/fixtures/paths
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_host.h"
#include "fuzz_input.h"
#include "fuzz_target.h"
#include "plan/plan.h"
#include "platform/folders.h"
#include "rules/rules.h"
#include "text/format.h"
#include "text/text.h"

namespace {

using velto::CleanupPlan;
using velto::PlanBuilder;
using velto::Scan;

struct World {
  std::string home = velto::platform::homeFolder();
  std::shared_ptr<Scan> scan = velto::fuzz::fixtureScan(home);
  PlanBuilder builder{scan, velto::Rules(home)};
};

World& world() {
  static World w;
  return w;
}

// The bytes of a bash $'...' argument from `p` (just after "$'"), as bash
// reads them: \xHH is that byte, \\ and \' the character; the closing quote
// ends it and is passed.
std::string bashArgument(const std::string& script, std::size_t& p) {
  std::string argument;
  auto hex = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
  for (;;) {
    VELTO_FUZZ_CHECK(p < script.size());
    const char c = script[p];
    if (c == '\'') {
      ++p;
      return argument;
    }
    if (c != '\\') {
      argument += c;
      ++p;
      continue;
    }
    VELTO_FUZZ_CHECK(p + 1 < script.size());
    if (script[p + 1] == 'x') {
      VELTO_FUZZ_CHECK(p + 3 < script.size());
      argument += static_cast<char>(hex(script[p + 2]) * 16 + hex(script[p + 3]));
      p += 4;
    } else {
      VELTO_FUZZ_CHECK(script[p + 1] == '\\' || script[p + 1] == '\'');
      argument += script[p + 1];
      p += 2;
    }
  }
}

// Reads the script back; aborts where it differs from what the shell must
// see. No line holds a character that escapeControls would escape, so
// showing the script shows escapes.
void checkScript(const CleanupPlan& plan) {
  const std::string script = plan.script();
  const std::size_t n = plan.items.size();
  bool bash = false;
  for (const auto& item : plan.items)
    bash = bash || velto::text::escapeControls(item.path) != item.path;
  const std::string header = std::string(bash ? "#!/bin/bash\n# " : "#!/bin/sh\n# ") +
                             velto::text::escapeControls(plan.title) + "\n# Moves " +
                             std::to_string(n) + (n == 1 ? " item (" : " items (") +
                             velto::Format::bytes(plan.total()) +
                             ") to the Trash. Nothing is erased until you empty it.\n\n";
  VELTO_FUZZ_CHECK(script.starts_with(header));
  for (std::size_t from = 0, lf; (lf = script.find('\n', from)) != std::string::npos;
       from = lf + 1) {
    const std::string_view line = std::string_view(script).substr(from, lf - from);
    VELTO_FUZZ_CHECK(velto::text::escapeControls(line) == line);
  }
  std::size_t p = header.size();
  for (const auto& item : plan.items) {
    const std::string comment = "# " + velto::text::escapeControls(item.kind) + ", " +
                                velto::Format::bytes(item.size) + "\n";
    VELTO_FUZZ_CHECK(script.compare(p, comment.size(), comment) == 0);
    p += comment.size();
    const std::string_view command = "/usr/bin/trash ";
    VELTO_FUZZ_CHECK(script.compare(p, command.size(), command) == 0);
    p += command.size();
    std::string argument;
    if (script.compare(p, 2, "$'") == 0) {
      p += 2;
      argument = bashArgument(script, p);
    } else {
      VELTO_FUZZ_CHECK(p < script.size() && script[p] == '\'');
      ++p;
      for (;;) {
        VELTO_FUZZ_CHECK(p < script.size());
        if (script[p] != '\'') {
          argument += script[p++];
        } else if (script.compare(p, 4, "'\\''") == 0) {
          argument += '\'';
          p += 4;
        } else {
          ++p;  // the closing quote
          break;
        }
      }
    }
    VELTO_FUZZ_CHECK(p < script.size() && script[p] == '\n');
    ++p;
    VELTO_FUZZ_CHECK(argument == item.path);
  }
  VELTO_FUZZ_CHECK(p == script.size());
}

std::int64_t saturatedTotal(const std::vector<CleanupPlan::Item>& items) {
  std::int64_t sum = 0;
  for (const auto& item : items)
    if (__builtin_add_overflow(sum, item.size, &sum))
      sum = item.size > 0 ? std::numeric_limits<std::int64_t>::max()
                          : std::numeric_limits<std::int64_t>::min();
  return sum;
}

void checkBuild(const std::string& title, const std::vector<PlanBuilder::Proposal>& proposals) {
  World& w = world();
  const auto result = w.builder.build(title, proposals, CleanupPlan::Author::claude);
  const CleanupPlan& plan = result.plan;
  VELTO_FUZZ_CHECK(plan.title == title && plan.author == CleanupPlan::Author::claude);
  VELTO_FUZZ_CHECK(plan.items.size() + result.rejected.size() <= proposals.size());

  // A proposal is looked up once normalised; whether the lookup normalises
  // again only matters for paths that fold twice, counted on both sides.
  std::set<std::string> normalized;
  std::size_t surelyMissing = 0, maybeMissing = 0;
  for (const auto& proposal : proposals) {
    const std::string once = Scan::normalize(proposal.path, w.home);
    normalized.insert(once);
    const velto::NodePtr foundOnce = w.scan->nodeAt(proposal.path, w.home);
    const velto::NodePtr foundTwice = w.scan->nodeAt(once, w.home);
    // A refused entry that was found is reported under its own path.
    if (foundOnce) normalized.insert(foundOnce->path());
    if (foundTwice) normalized.insert(foundTwice->path());
    const bool missingOnce = !foundOnce;
    const bool missingTwice = !foundTwice;
    surelyMissing += missingOnce && missingTwice;
    maybeMissing += missingOnce || missingTwice;
  }
  std::size_t notInScan = 0;
  for (const auto& rejection : result.rejected) {
    VELTO_FUZZ_CHECK(normalized.count(rejection.path) == 1);
    VELTO_FUZZ_CHECK(!rejection.why.empty());
    if (rejection.why ==
        "Not in the scan. Only folders and large files Velto has seen can be planned.")
      ++notInScan;
  }
  VELTO_FUZZ_CHECK(surelyMissing <= notInScan && notInScan <= maybeMissing);

  const velto::NodePtr home = w.scan->nodeAt(w.home, w.home);
  std::vector<velto::NodePtr> nodes;
  for (const auto& item : plan.items) {
    const velto::NodePtr node = w.scan->nodeAt(item.path, w.home);
    VELTO_FUZZ_CHECK(node && node->path() == item.path && node->size == item.size);
    VELTO_FUZZ_CHECK(!node->parent.expired() && !item.kind.empty() && !item.reason.empty());
    VELTO_FUZZ_CHECK(!home || (node != home && !home->isDescendantOf(*node)));
    for (const auto& other : nodes)
      VELTO_FUZZ_CHECK(other != node && !other->isDescendantOf(*node) &&
                       !node->isDescendantOf(*other));
    nodes.push_back(node);
  }
  VELTO_FUZZ_CHECK(plan.total() == saturatedTotal(plan.items));
  checkScript(plan);
}

}  // namespace

VELTO_FUZZ_TARGET(plan_fuzz)(const std::uint8_t* data, std::size_t size) {
  const auto lines =
      velto::fuzz::lines(std::string_view(reinterpret_cast<const char*>(data), size));
  if (lines.empty()) return 0;
  const std::string title(lines[0]);
  std::vector<PlanBuilder::Proposal> proposals;
  CleanupPlan plan{CleanupPlan::newId(), title, {}, CleanupPlan::Author::velto};
  velto::fuzz::Input sizes(data, size);
  for (std::size_t i = 1; i < lines.size() && i <= 64; ++i) {
    const std::string_view line = lines[i];
    const std::size_t tab = line.find('\t');
    PlanBuilder::Proposal proposal{std::string(line.substr(0, tab)), std::nullopt};
    if (tab != std::string_view::npos) proposal.reason = std::string(line.substr(tab + 1));
    plan.items.push_back(CleanupPlan::Item{proposal.path, static_cast<std::int64_t>(sizes.u64()),
                                           proposal.reason.value_or(""), "reason"});
    proposals.push_back(std::move(proposal));
  }
  checkBuild(title, proposals);
  VELTO_FUZZ_CHECK(plan.total() == saturatedTotal(plan.items));
  checkScript(plan);
  return 0;
}
