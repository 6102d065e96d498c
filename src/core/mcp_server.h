// MCPServer: the Model Context Protocol server proper. handle() takes one
// JSON-RPC message and returns the reply line, or nothing for a notification.
// call() runs one tool from the registry (catalogue.h) after the checks every
// call goes through.
//
// The server holds its host weakly (a released host reads as absent, meaning
// the app is not open). It takes no locks: use it from one thread at a time,
// the same thread on which the host may be used.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host.h"
#include "json.h"
#include "rules.h"
#include "tool_frame.h"

namespace velto {

class MCPServer {
 public:
  // The tool layer's error, under the name callers have always used.
  using ToolProblem = velto::ToolProblem;

  MCPServer(std::weak_ptr<VeltoHost> host, Rules rules)
      : host(std::move(host)), rules(std::move(rules)) {}

  std::weak_ptr<VeltoHost> host;
  Rules rules;

  // The catalogue of tools (shared by every server in the process).
  static const json::Value& tools();
  // The instructions sent with the initialize reply: the macos text, and
  // the one the profile of `rules` speaks.
  static const std::string_view instructions;
  static std::string_view instructionsFor(Profile profile);

  // One message in, the reply (without LF) or nothing out. Never throws.
  std::optional<std::string> handle(std::string_view message);
  // The same for a message its caller has parsed already (the front end
  // reads every message to tell requests from notifications), so it is not
  // parsed twice: handleParsed(*json::parse(m)) == handle(m) whenever m parses.
  std::optional<std::string> handleParsed(json::Value message);

  // The reply (id null) to a message nested deeper than json::maxDepth, which
  // is refused before it is built: code -32600, "Invalid Request: the message
  // is nested deeper than 512 levels".
  static std::string tooDeepReply();

  // What every tool call is answered while the app is not open.
  static const std::string_view notOpen;

  // Runs one tool; returns its text or throws ToolProblem.
  std::string call(const std::string& name, const json::Value& arguments);
};

}  // namespace velto
