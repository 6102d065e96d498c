// What every tool handler shares: the call's context (host, scan, rules,
// arguments), the limit rule, the lookup of a path argument and the one-line
// description of an entry. Handlers throw MCPServer::ToolProblem.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host.h"
#include "json.h"
#include "mcp_server.h"
#include "models.h"
#include "rules.h"

namespace velto {

struct ToolContext {
  VeltoHost& host;
  std::shared_ptr<Scan> scan;  // never null for the handlers that need one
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

// Joins lines with LF, none after the last.
std::string joinLines(const std::vector<std::string>& lines);

// a + b, saturating at the limits of int64.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b);

}  // namespace velto
