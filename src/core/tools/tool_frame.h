// What every tool handler shares: the call's context (host, scan, rules,
// arguments), the limit rule, the lookup of a path argument and the one-line
// description of an entry. Handlers throw ToolProblem.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/models.h"
#include "rules/rules.h"
#include "text/json.h"
#include "tools/host.h"

namespace velto {

// The one error a tool handler throws; `message` is shown to the assistant.
class ToolProblem : public std::exception {
 public:
  explicit ToolProblem(std::string message) : message(std::move(message)) {}
  const char* what() const noexcept override { return message.c_str(); }
  std::string message;
};

struct ToolContext {
  VeltoHost& host;
  std::shared_ptr<Scan> scan;  // null only for a tool that needs no scan
  const Rules& rules;
  std::string_view home;  // the home folder, for "~" both ways (rules.home)
  const json::Value& arguments;
  std::int64_t limit;  // the limit argument clamped to 1..200 (0 -> 1)

  // `limit` when the arguments have the key "limit" at all, else `fallback`.
  std::int64_t limited(std::int64_t fallback) const;
  // The node the text argument `key` names; throws "Missing {key}." or the
  // not-in-the-scan message.
  NodePtr node(std::string_view key) const;
  // node("under") when the key is present at all, else the scan's root.
  NodePtr under() const;
  // "{size}\t{path}[/]\t[{verdict}] {kind}".
  std::string row(const Node& node) const;
};

// linux: the scan's trash folders and what they hold, found once per call
// (a walk of the tree) for the reports that mention the trash.
struct TrashInScan {
  std::vector<NodePtr> folders;
  std::int64_t bytes = 0;
  std::string emptyIt;  // how to empty it, from the trash's own assessment
};
TrashInScan trashInScan(const ToolContext& ctx);
// The line about the trash that the overview and find_reclaimable end their
// listings with, when it holds 1 MB or more; empty otherwise.
std::string trashLine(const TrashInScan& trash);
// " (mostly the trash: {size})" for a folder more than half of which is
// trash (and that is no trash itself); empty otherwise.
std::string trashNote(const Node& node, const TrashInScan& trash);

// The limit argument clamped to 1..200 (absent or 0 -> 1).
std::int64_t clampedLimit(const json::Value& arguments);

// Joins lines with LF, none after the last.
std::string joinLines(const std::vector<std::string>& lines);

}  // namespace velto
