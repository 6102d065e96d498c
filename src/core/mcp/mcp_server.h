// MCPServer: the Model Context Protocol server proper. handle() takes one
// JSON-RPC message and returns the reply line, or nothing for a notification.
// call() runs one tool from the registry (catalogue.h) after the checks every
// call goes through.
//
// What a client negotiated in initialize lives in a Session: one for each
// connection to the app and one in velto-mcp's own server. handle(message)
// without one uses the server's `session` (a server with a single client).
// A request of the stateless revision (2026-07-28: its version, capabilities
// and identity in its own _meta) is answered from itself alone and leaves the
// session as it was, so a probe before initialize changes nothing.
//
// The server holds its host weakly (a released host reads as absent, meaning
// the app is not open). It takes no locks: use it from one thread at a time,
// the same thread on which the host may be used.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "rules/rules.h"
#include "text/json.h"
#include "tools/catalogue.h"
#include "tools/host.h"
#include "tools/tool_frame.h"

namespace velto {

class MCPServer {
 public:
  // The tool layer's error, under the name callers have always used.
  using ToolProblem = velto::ToolProblem;

  // What one client negotiated, kept for its later requests.
  struct Session {
    // The client's protocol revision decides what tools/list entries carry:
    // annotations from 2025-03-26, a top-level title from 2025-06-18.
    ToolShape toolShape = ToolShape::plain;
    // The client renders MCP Apps views (io.modelcontextprotocol/ui with
    // text/html;profile=mcp-app): the map view, its resource and map_data
    // are offered to it, and to no other client.
    bool apps = false;
    // Takes the params of the client's initialize request (again for a
    // second one).
    void initialize(const json::Value& params);
  };

  // True for a protocol revision (a YYYY-MM-DD date) of 2025-03-26 or later.
  static bool revisionHasToolAnnotations(std::string_view version);
  // The tools/list shape of a handshake revision.
  static ToolShape toolShapeFor(std::string_view version);

  // The stateless revision, and every revision velto answers, newest first
  // (server/discover's supportedVersions).
  static constexpr std::string_view statelessRevision = "2026-07-28";
  static const json::Value& supportedVersions();
  // How long a client may keep discover's and tools/list's answers: they
  // change only with the program.
  static constexpr std::int64_t cacheTtlMs = 3'600'000;
  // The version server/discover names in its serverInfo.
  static std::string_view programVersion();

  MCPServer(std::weak_ptr<VeltoHost> host, Rules rules)
      : host(std::move(host)), rules(std::move(rules)) {}

  std::weak_ptr<VeltoHost> host;
  Rules rules;
  // The session of handle() and handleParsed() called without one.
  Session session;

  // The catalogue of tools (shared by every server in the process).
  static const json::Value& tools();
  // The instructions sent with the initialize reply: the macos text, and
  // the one the profile of `rules` speaks.
  static const std::string_view instructions;
  static std::string_view instructionsFor(Profile profile);

  // One message in, the reply (without LF) or nothing out. Never throws.
  std::optional<std::string> handle(std::string_view message);
  std::optional<std::string> handle(std::string_view message, Session& client);
  // The same for a message its caller has parsed already (the front end
  // reads every message to tell requests from notifications), so it is not
  // parsed twice: handleParsed(*json::parse(m)) == handle(m) whenever m parses.
  std::optional<std::string> handleParsed(json::Value message);
  std::optional<std::string> handleParsed(json::Value message, Session& client);

  // The reply (id null) to a message nested deeper than json::maxDepth, which
  // is refused before it is built: code -32600, "Invalid Request: the message
  // is nested deeper than 512 levels".
  static std::string tooDeepReply();

  // What every tool call is answered while the app is not open: the macos
  // text, and the one of a profile (on Linux it says how to start the app).
  static const std::string_view notOpen;
  static std::string_view notOpenFor(Profile profile);

  // Runs one tool; returns its text or throws ToolProblem.
  std::string call(const std::string& name, const json::Value& arguments);

 private:
  // The result of a tools/call request (params: name, arguments), tool
  // failures as isError results.
  json::Value callResult(const json::Value& params, bool apps = false);
  // call(), and for a client with apps also map_data and the view's data
  // of a map tool's result (into `structured`, left null otherwise).
  std::string callFor(const std::string& name, const json::Value& arguments, bool apps,
                      json::Value& structured);
  // The result of resources/list or resources/read for a client with apps,
  // or the error object.
  json::Value resourcesReply(json::Value reply, const std::string& method,
                             const json::Value& params);
  // `reply` (the envelope) with the result or error of a request of the
  // stateless revision.
  json::Value statelessReply(json::Value reply, const std::string& method,
                             const json::Value& params, bool apps);
};

}  // namespace velto
