#include "mcp/mcp_server.h"

#include <array>
#include <exception>
#include <string>
#include <utility>

#include "tools/app_view.h"
#include "tools/catalogue.h"

namespace velto {

namespace {

using json::Value;

constexpr const char* kDefaultProtocolVersion = "2024-11-05";

Value envelope(Value id) { return Value::object({{"jsonrpc", "2.0"}, {"id", std::move(id)}}); }

Value errorObject(int code, std::string message) {
  return Value::object({{"code", code}, {"message", std::move(message)}});
}

Value textResult(std::string text, bool isError) {
  Value item = Value::object({{"type", "text"}, {"text", std::move(text)}});
  Value content = Value::array();
  content.push_back(std::move(item));
  Value result = Value::object({{"content", std::move(content)}});
  if (isError) result["isError"] = true;
  return result;
}

// The member `key` of `object` when it is an object, else an empty object.
// Returned by reference so that arguments are never copied (a copy recurses
// once per level of nesting).
const Value& objectMember(const Value& object, const char* key) {
  static const Value empty = Value::object();
  auto it = object.find(key);
  return it != object.end() && it->is_object() ? *it : empty;
}

// The reply to a request whose id is nested too deep to be written back. It
// still gets its one reply: through the bridge, none would leave the front
// end waiting for it forever.
std::optional<std::string> invalidRequest() {
  Value invalid = envelope(nullptr);
  invalid["error"] = errorObject(-32600, "Invalid Request");
  return json::dump(invalid);
}

// A reply whose result never changes (the catalogue; a call while the app is
// not open) is put together around the result written once, rather than
// copying and writing it for every message. The bytes are those of dumping
// the whole reply: the writer orders members by name, so "result" comes last,
// after the envelope's "id" and "jsonrpc"; and the envelope is still dumped
// whole, so an id the writer refuses gets the Invalid Request reply, as it
// would from the full dump.
std::optional<std::string> withWrittenResult(const Value& envelope, const std::string& result) {
  std::optional<std::string> line = json::dump(envelope);
  if (!line) return invalidRequest();
  if (line->empty() || line->back() != '}') return std::nullopt;
  line->pop_back();
  line->reserve(line->size() + result.size() + 12);
  line->append(R"(,"result":)").append(result).push_back('}');
  return line;
}

const std::string& toolsResult(ToolShape shape, bool apps = false) {
  // Written once per shape, in the enumeration's order, with and without apps.
  auto written = [](ToolShape s, bool a) {
    return json::dump(Value::object({{"tools", a ? tools::appToolCatalogue(s) : toolCatalogue(s)}}))
        .value_or("{}");
  };
  static const std::array<std::string, 6> results = {
      written(ToolShape::plain, false),    written(ToolShape::annotated, false),
      written(ToolShape::titled, false),   written(ToolShape::plain, true),
      written(ToolShape::annotated, true), written(ToolShape::titled, true)};
  return results[static_cast<std::size_t>(shape) + (apps ? 3 : 0)];
}

// ---- The stateless revision ------------------------------------------------

constexpr std::string_view kVersionKey = "io.modelcontextprotocol/protocolVersion";
constexpr std::string_view kCapabilitiesKey = "io.modelcontextprotocol/clientCapabilities";
constexpr int kUnsupportedProtocolVersion = -32022;

// The version a request of the stateless revision names in its _meta, if
// it names one.
std::optional<std::string> statelessVersion(const Value& params) {
  auto meta = params.find("_meta");
  if (meta == params.end() || !meta->is_object()) return std::nullopt;
  auto version = meta->find(kVersionKey);
  if (version == meta->end() || !version->is_string()) return std::nullopt;
  return version->get<std::string>();
}

// Whether a request of the stateless revision says its client renders the
// map view.
bool statelessApps(const Value& params) {
  auto meta = params.find("_meta");
  if (meta == params.end() || !meta->is_object()) return false;
  auto capabilities = meta->find(kCapabilitiesKey);
  return capabilities != meta->end() && tools::offersApps(*capabilities);
}

Value serverInfo() {
  return Value::object({{"name", "velto"}, {"version", std::string(MCPServer::programVersion())}});
}

// A result of the stateless revision: its resultType, and who answered.
Value stateless(Value result) {
  result["resultType"] = "complete";
  result["_meta"] = Value::object({{"io.modelcontextprotocol/serverInfo", serverInfo()}});
  return result;
}

Value cacheable(Value result) {
  result["ttlMs"] = MCPServer::cacheTtlMs;
  // The same for every person: the catalogue and the instructions are the
  // program's, not the scan's.
  result["cacheScope"] = "public";
  return result;
}

const std::string& notOpenResult(Profile profile) {
  static const std::string macos =
      json::dump(textResult(std::string(MCPServer::notOpenFor(Profile::macos)), true))
          .value_or("{}");
  static const std::string linux =
      json::dump(textResult(std::string(MCPServer::notOpenFor(Profile::linux)), true))
          .value_or("{}");
  return profile == Profile::macos ? macos : linux;
}

std::string stringMember(const Value& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string MCPServer::call(const std::string& name, const json::Value& arguments) {
  json::Value unused;
  return callFor(name, arguments, false, unused);
}

std::string MCPServer::callFor(const std::string& name, const json::Value& arguments, bool apps,
                               json::Value& structured) {
  std::shared_ptr<VeltoHost> app = host.lock();
  if (!app) throw ToolProblem(std::string(notOpenFor(rules.profile)));

  const ToolEntry* tool = findTool(name);
  const bool mapData = apps && name == tools::kMapDataTool;
  if (tool && !tool->needsScan)
    return tool->handler({*app, nullptr, rules, rules.home, arguments, clampedLimit(arguments)});

  std::shared_ptr<Scan> scan = app->currentScan();
  if (!scan) {
    const std::string state = app->scanState();
    if (state == "scanning")
      throw ToolProblem("Velto is scanning the disk right now. Try again in a minute.");
    if (state == "idle")
      throw ToolProblem(
          "There is no scan yet. Call the scan tool, or ask the person to press Scan in Velto.");
    // The host is asked again for the text it reports, as it may have moved on.
    throw ToolProblem("The last scan did not finish (" + app->scanState() +
                      "). Call the scan tool to try again.");
  }
  // An unknown name is only told apart once a scan exists: without one, every
  // name gets the scan's state.
  if (!tool && !mapData) throw ToolProblem("Unknown tool " + name + ".");
  const ToolContext ctx{*app,       std::move(scan), rules,
                        rules.home, arguments,       clampedLimit(arguments)};
  if (mapData) return tools::mapDataText(ctx, structured);
  std::string text = tool->handler(ctx);
  if (apps && tools::showsMap(name)) {
    // The view's data is extra: a tool whose text was answered never fails for it.
    try {
      if (auto data = tools::structuredFor(name, ctx)) structured = std::move(*data);
    } catch (...) {
      structured = nullptr;
    }
  }
  return text;
}

const std::string_view MCPServer::instructions =
    "Velto is a Mac app that maps what is using the disk. These tools read its latest scan and "
    "control its window. Sizes are bytes on disk, written as Finder shows them. Every entry "
    "carries a verdict: \"safe\" (rebuilds itself or downloads again), \"your_call\" (the "
    "person's own files or a choice only they can make) or \"leave\" (macOS or an installed "
    "app). You cannot delete anything. To free space, call propose_cleanup: Velto shows the plan "
    "and the person presses the button that moves the items to the Trash. While you talk, use "
    "show and highlight so the map follows the conversation; both bring the Map into view. Velto "
    "has two views: the Map, and Free Up Space, a ticked list of everything safe to delete, "
    "grouped by category. Call current_view to see which one the person is on and what is "
    "ticked; call select_for_cleanup to tick or untick entries there, by category, by entry, or "
    "by a folder (everything safe under it). Ticking deletes nothing either: the person still "
    "presses Move to Trash. Folders under 1 MB and files under 10 MB are not listed "
    "individually.";

namespace {

// The same content for Linux: no Mac, Finder or Dock, and the person moves
// the items to the trash (the plan's reply says where).
constexpr std::string_view kLinuxInstructions =
    "Velto is a Linux app that maps what is using the disk. These tools read its latest scan "
    "and control its window. Sizes are bytes on disk, in decimal units, as file managers show "
    "them. Every entry carries a verdict: \"safe\" (rebuilds itself or downloads again), "
    "\"your_call\" (the person's own files or a choice only they can make) or \"leave\" (the "
    "operating system or an installed app). You cannot delete anything. To free space, call "
    "propose_cleanup: Velto puts the plan in front of the person, who alone moves the items to "
    "the trash. While you talk, use show and highlight so the map follows the conversation; "
    "both bring the Map into view. Velto has two views: the Map, and Free Up Space, a ticked "
    "list of everything safe to delete, grouped by category. Call current_view to see which one "
    "the person is on and what is ticked; call select_for_cleanup to tick or untick entries "
    "there, by category, by entry, or by a folder (everything safe under it). Ticking deletes "
    "nothing either: only the person moves anything to the trash. Folders under 1 MB and files "
    "under 10 MB are not listed individually.";

}  // namespace

std::string_view MCPServer::instructionsFor(Profile profile) {
  return profile == Profile::macos ? instructions : kLinuxInstructions;
}

const json::Value& MCPServer::tools() { return toolCatalogue(); }

const std::string_view MCPServer::notOpen =
    "Velto is not open. Ask the person to open the Velto app, then try again.";

std::string_view MCPServer::notOpenFor(Profile profile) {
  // On Linux the app is a program the person starts, or a user service.
  return profile == Profile::macos
             ? notOpen
             : "Velto is not open. Ask the person to start the Velto app (velto-app in a "
               "terminal, or systemctl --user start velto-app), then try again.";
}

bool MCPServer::revisionHasToolAnnotations(std::string_view version) {
  // Revisions are dates, YYYY-MM-DD, so their order is that of the text.
  if (version.size() != 10) return false;
  for (std::size_t i = 0; i < version.size(); ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? version[i] != '-' : (version[i] < '0' || version[i] > '9')) return false;
  }
  return version >= "2025-03-26";
}

ToolShape MCPServer::toolShapeFor(std::string_view version) {
  if (!revisionHasToolAnnotations(version)) return ToolShape::plain;
  return version >= "2025-06-18" ? ToolShape::titled : ToolShape::annotated;
}

const json::Value& MCPServer::supportedVersions() {
  static const Value versions = Value::array(
      {std::string(statelessRevision), "2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"});
  return versions;
}

std::string_view MCPServer::programVersion() {
#ifdef VELTO_VERSION
  return VELTO_VERSION;
#else
  return "0";
#endif
}

void MCPServer::Session::initialize(const json::Value& params) {
  auto version = params.find("protocolVersion");  // end() when params is no object
  toolShape = version != params.end() && version->is_string()
                  ? toolShapeFor(version->get_ref<const std::string&>())
                  : ToolShape::plain;
  auto capabilities = params.find("capabilities");
  apps = capabilities != params.end() && tools::offersApps(*capabilities);
}

json::Value MCPServer::callResult(const json::Value& params, bool apps) {
  const std::string name = stringMember(params, "name");
  const Value& arguments = objectMember(params, "arguments");
  try {
    Value structured;
    Value result = textResult(callFor(name, arguments, apps, structured), false);
    if (!structured.is_null()) result["structuredContent"] = std::move(structured);
    return result;
  } catch (const ToolProblem& problem) {
    return textResult(problem.message, true);
  } catch (const std::exception& error) {
    return textResult(error.what(), true);
  } catch (...) {
    return textResult("Unknown error.", true);
  }
}

json::Value MCPServer::resourcesReply(json::Value reply, const std::string& method,
                                      const json::Value& params) {
  if (method == "resources/list") {
    reply["result"] = tools::appResourceList();
  } else if (auto read = tools::appResourceRead(stringMember(params, "uri"))) {
    reply["result"] = std::move(*read);
  } else {
    Value error = errorObject(-32002, "Resource not found");
    error["data"] = Value::object({{"uri", stringMember(params, "uri")}});
    reply["error"] = std::move(error);
  }
  return reply;
}

json::Value MCPServer::statelessReply(json::Value reply, const std::string& method,
                                      const json::Value& params, bool apps) {
  if (method == "server/discover") {
    Value capabilities = Value::object({{"tools", Value::object()}});
    if (apps) capabilities["resources"] = Value::object();
    Value result = Value::object({{"supportedVersions", supportedVersions()},
                                  {"capabilities", std::move(capabilities)},
                                  {"instructions", std::string(instructionsFor(rules.profile))}});
    reply["result"] = cacheable(stateless(std::move(result)));
  } else if (method == "tools/list") {
    reply["result"] = cacheable(
        stateless(Value::object({{"tools", apps ? tools::appToolCatalogue(ToolShape::titled)
                                                : toolCatalogue(ToolShape::titled)}})));
  } else if (apps && (method == "resources/list" || method == "resources/read")) {
    reply = resourcesReply(std::move(reply), method, params);
    // The page and its listing are the program's, as the catalogue is.
    if (reply.contains("result"))
      reply["result"] = cacheable(stateless(std::move(reply["result"])));
  } else if (method == "tools/call") {
    reply["result"] =
        stateless(host.expired() ? textResult(std::string(notOpenFor(rules.profile)), true)
                                 : callResult(params, apps));
  } else if (method == "ping") {
    // Gone from the revision, but a client that still sends it is answered.
    reply["result"] = stateless(Value::object());
  } else {
    reply["error"] = errorObject(-32601, "Unknown method " + method);
  }
  return reply;
}

std::optional<std::string> MCPServer::handle(std::string_view message) {
  return handle(message, session);
}

std::string MCPServer::tooDeepReply() {
  Value reply = envelope(nullptr);
  reply["error"] = errorObject(-32600, "Invalid Request: the message is nested deeper than " +
                                           std::to_string(json::maxDepth) + " levels");
  return json::dump(reply).value_or("");
}

std::optional<std::string> MCPServer::handle(std::string_view message, Session& client) {
  std::expected<Value, json::ParseFailure> parsed = json::parseMessage(message);
  if (!parsed && parsed.error() == json::ParseFailure::tooDeep) return tooDeepReply();
  // Anything that is not JSON gets the reply of JSON that is not an object.
  return handleParsed(parsed ? std::move(*parsed) : Value(), client);
}

std::optional<std::string> MCPServer::handleParsed(json::Value request) {
  return handleParsed(std::move(request), session);
}

std::optional<std::string> MCPServer::handleParsed(json::Value request, Session& client) {
  try {
    if (!request.is_object()) {
      Value reply = envelope(nullptr);
      reply["error"] = errorObject(-32700, "Parse error");
      return json::dump(reply);
    }
    auto idIt = request.find("id");
    if (idIt == request.end() || idIt->is_null()) return std::nullopt;  // a notification

    // Moved, not copied: an id is echoed exactly as parsed, whatever it holds.
    Value reply = envelope(std::move(*idIt));
    const std::string method = stringMember(request, "method");
    const Value& params = objectMember(request, "params");

    // The stateless revision: a request that names its version in _meta is
    // answered from itself, whatever the session negotiated (initialize
    // always takes the handshake's path).
    if (method != "initialize") {
      std::optional<std::string> version = statelessVersion(params);
      if (version || method == "server/discover") {
        if (version && *version != statelessRevision) {
          Value error = errorObject(kUnsupportedProtocolVersion, "Unsupported protocol version");
          error["data"] =
              Value::object({{"supported", supportedVersions()}, {"requested", *version}});
          reply["error"] = std::move(error);
        } else {
          reply = statelessReply(std::move(reply), method, params, statelessApps(params));
        }
        if (std::optional<std::string> line = json::dump(reply)) return line;
        return invalidRequest();
      }
    }

    if (method == "initialize") {
      auto version = params.find("protocolVersion");
      Value result = Value::object();
      result["protocolVersion"] = version != params.end() && version->is_string()
                                      ? *version
                                      : Value(kDefaultProtocolVersion);
      client.initialize(params);
      result["capabilities"] = Value::object({{"tools", Value::object()}});
      if (client.apps) result["capabilities"]["resources"] = Value::object();
      result["serverInfo"] = Value::object({{"name", "velto"}, {"version", "1"}});
      result["instructions"] = std::string(instructionsFor(rules.profile));
      reply["result"] = std::move(result);
    } else if (method == "ping") {
      reply["result"] = Value::object();
    } else if (method == "tools/list") {
      return withWrittenResult(reply, toolsResult(client.toolShape, client.apps));
    } else if (method == "tools/call") {
      // call's first rule, answered here without the cost of throwing it:
      // the front end's offline server gives this answer to every call.
      if (host.expired()) return withWrittenResult(reply, notOpenResult(rules.profile));
      reply["result"] = callResult(params, client.apps);
    } else if (client.apps && (method == "resources/list" || method == "resources/read")) {
      reply = resourcesReply(std::move(reply), method, params);
    } else {
      reply["error"] = errorObject(-32601, "Unknown method " + method);
    }
    if (std::optional<std::string> line = json::dump(reply)) return line;
    return invalidRequest();  // only an id nested too deep gets here
  } catch (...) {
    // Nothing escapes: a reply that cannot be built is no reply.
    return std::nullopt;
  }
}

}  // namespace velto
