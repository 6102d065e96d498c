// Fuzz target: MCPServer::handle, where every byte the assistant's client
// sends ends up. Two modes, chosen by the first byte:
// - any byte but 0: the whole input is one message, handled by a server with
//   a host that holds the fixture scan and by one without a host;
// - 0: the rest of the input drives a few tools/call requests built as valid
//   JSON-RPC, each with a tool name from the catalogue (or not) and arguments
//   of every JSON kind, some of them paths and names of the scan, against a
//   host with or without a scan.
// Every reply is checked: exactly one for a request, none for a notification,
// one line of JSON with the request's id and the envelope's three members, a
// tool result with exactly one text item. The host checks the calls it gets.
// fuzz-seeds: tests/fixtures/messages
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_host.h"
#include "fuzz_input.h"
#include "fuzz_target.h"
#include "mcp/mcp_server.h"
#include "platform/folders.h"
#include "rules/rules.h"
#include "text/format.h"
#include "text/json.h"
#include "tools/catalogue.h"

namespace {

using velto::MCPServer;
using velto::fuzz::Input;
using velto::json::Value;

constexpr const char* kNotOpen =
    "Velto is not open. Ask the person to open the Velto app, then try again.";

struct World {
  std::string home = velto::platform::homeFolder();
  std::shared_ptr<velto::Scan> scan = velto::fuzz::fixtureScan(home);
  std::shared_ptr<velto::fuzz::FuzzHost> host = std::make_shared<velto::fuzz::FuzzHost>();
  MCPServer online{host, velto::Rules(home)};
  MCPServer offline{std::weak_ptr<velto::VeltoHost>(), velto::Rules(home)};
  std::vector<std::string> paths;  // every node's path, as written and as typed
  std::vector<std::string> toolNames;

  World() {
    collect(*scan->root);
    for (const auto& tool : MCPServer::tools())
      toolNames.push_back(tool.at("name").get<std::string>());
  }

  void collect(const velto::Node& node) {
    paths.push_back(node.path());
    paths.push_back(velto::Format::path(node.path(), home));
    for (const auto& child : node.children) collect(*child);
  }
};

World& world() {
  static World w;
  return w;
}

// Levels of nesting of a value (a scalar 0), counted without recursion.
std::size_t nesting(const Value& value) {
  std::size_t deepest = 0;
  std::vector<std::pair<const Value*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    auto [v, depth] = pending.back();
    pending.pop_back();
    if (!v->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& child : *v) pending.emplace_back(&child, depth + 1);
  }
  return deepest;
}

bool isError(const Value& reply, int code, std::string_view message) {
  const auto error = reply.find("error");
  return error != reply.end() && error->is_object() && error->size() == 2 &&
         error->value("code", 0) == code && error->value("message", "") == message;
}

// Checks the reply that `server` gave to `message`.
// `shape`: what the server's session asked tools/list entries to carry (an
// earlier input may have sent an initialize of a later protocol revision).
void check(std::string_view message, const std::optional<std::string>& reply, bool hasHost,
           velto::ToolShape shape) {
  const auto request = velto::json::parseMessage(message);
  if (!request && request.error() == velto::json::ParseFailure::tooDeep) {
    VELTO_FUZZ_CHECK(reply == MCPServer::tooDeepReply());
    return;
  }
  if (!request || !request->is_object()) {
    VELTO_FUZZ_CHECK(reply.has_value());
    const auto parsed = velto::json::parse(*reply);
    VELTO_FUZZ_CHECK(parsed && parsed->size() == 3 && parsed->at("id").is_null() &&
                     isError(*parsed, -32700, "Parse error"));
    return;
  }
  const auto id = request->find("id");
  if (id == request->end() || id->is_null()) {
    VELTO_FUZZ_CHECK(!reply.has_value());
    return;
  }
  VELTO_FUZZ_CHECK(reply.has_value());
  VELTO_FUZZ_CHECK(reply->find('\n') == std::string::npos);
  const std::optional<Value> parsed = velto::json::parse(*reply);
  VELTO_FUZZ_CHECK(parsed && parsed->is_object() && parsed->size() == 3);
  VELTO_FUZZ_CHECK(parsed->value("jsonrpc", "") == "2.0");
  VELTO_FUZZ_CHECK(parsed->contains("id"));
  if (nesting(*id) >= 512) {  // too deep to echo
    VELTO_FUZZ_CHECK(parsed->at("id").is_null() && isError(*parsed, -32600, "Invalid Request"));
    return;
  }
  // The id as it reads once written (a number too large for a double is
  // written as null, like every infinite number).
  VELTO_FUZZ_CHECK(parsed->at("id") == velto::json::parse(velto::json::dump(*id).value()).value());

  const auto method = request->find("method");
  const std::string name =
      method != request->end() && method->is_string() ? method->get<std::string>() : "";
  // The stateless revision: answered from the request alone, with its
  // resultType, or refused with the versions velto speaks.
  const auto params = request->find("params");
  const Value* meta = nullptr;
  if (params != request->end() && params->is_object() && params->contains("_meta") &&
      params->at("_meta").is_object())
    meta = &params->at("_meta");
  const bool namesVersion = meta != nullptr &&
                            meta->contains("io.modelcontextprotocol/protocolVersion") &&
                            meta->at("io.modelcontextprotocol/protocolVersion").is_string();
  if (name != "initialize" && (namesVersion || name == "server/discover")) {
    if (namesVersion && meta->at("io.modelcontextprotocol/protocolVersion") != "2026-07-28") {
      const auto error = parsed->find("error");
      VELTO_FUZZ_CHECK(error != parsed->end() && error->value("code", 0) == -32022 &&
                       error->at("data").at("supported") == MCPServer::supportedVersions());
      return;
    }
    const auto result = parsed->find("result");
    if (result == parsed->end()) {
      VELTO_FUZZ_CHECK(isError(*parsed, -32601, "Unknown method " + name));
      return;
    }
    VELTO_FUZZ_CHECK(result->value("resultType", "") == "complete");
    if (name == "tools/list")
      VELTO_FUZZ_CHECK(result->at("tools") == velto::toolCatalogue(velto::ToolShape::titled));
    return;
  }
  if (name != "initialize" && name != "ping" && name != "tools/list" && name != "tools/call") {
    VELTO_FUZZ_CHECK(isError(*parsed, -32601, "Unknown method " + name));
    return;
  }
  const auto result = parsed->find("result");
  VELTO_FUZZ_CHECK(result != parsed->end() && result->is_object());
  if (name == "ping") {
    VELTO_FUZZ_CHECK(result->empty());
  } else if (name == "tools/list") {
    VELTO_FUZZ_CHECK(result->size() == 1 && result->at("tools") == velto::toolCatalogue(shape));
  } else if (name == "initialize") {
    VELTO_FUZZ_CHECK(result->size() == 4 && result->at("protocolVersion").is_string() &&
                     result->at("instructions") == std::string(MCPServer::instructions));
  } else {
    const auto content = result->find("content");
    VELTO_FUZZ_CHECK(content != result->end() && content->is_array() && content->size() == 1);
    const Value& item = content->at(0);
    VELTO_FUZZ_CHECK(item.size() == 2 && item.value("type", "") == "text" &&
                     item.at("text").is_string());
    const auto error = result->find("isError");
    VELTO_FUZZ_CHECK(result->size() == (error == result->end() ? 1u : 2u));
    VELTO_FUZZ_CHECK(error == result->end() || *error == true);
    if (!hasHost) VELTO_FUZZ_CHECK(error != result->end() && item.at("text") == kNotOpen);
  }
}

void handleBoth(std::string_view message) {
  World& w = world();
  const auto online = w.online.handle(message);
  check(message, online, true, w.online.session.toolShape);
  const auto offline = w.offline.handle(message);
  check(message, offline, false, w.offline.session.toolShape);
}

// ---- Structured mode

const std::vector<std::string> kWords = {
    "",
    "~",
    "~/",
    "/",
    "//",
    " ~/Library ",
    "~root",
    "Build output",
    "Project dependencies",
    "Tool caches",
    "Trash",
    "App caches",
    "Logs",
    "Xcode",
    "build output",
    "cache",
    "R\xC3\xA9sum\xC3\xA9",
    "RE\xCC\x81SUME\xCC\x81",
    "node_modules",
    ".",
    "..",
    "map",
    "free_up_space",
    "Map",
    "/System/Volumes/Data",
    "/System/Volumes/Data/",
    "\xFF\xFE",
    "a\nb",
};

std::string pathLike(Input& in) {
  World& w = world();
  std::string path = in.chance(4) ? in.pick(kWords) : in.pick(w.paths);
  switch (in.below(8)) {
    case 0:
      return path + "/";
    case 1:
      return " \t" + path + " ";
    case 2:
      return "/System/Volumes/Data" + path;
    case 3:
      return path + "/" + in.text(8);
    case 4:
      return path.substr(0, in.below(path.size() + 1));
    default:
      return path;
  }
}

Value randomValue(Input& in, int depth);

Value number(Input& in) {
  static const std::vector<Value> numbers = {
      0,
      1,
      -1,
      2,
      5,
      20,
      199,
      200,
      201,
      500,
      -200,
      2.5,
      3.0,
      -0.0,
      1e19,
      -1e300,
      1e300,
      std::numeric_limits<std::int64_t>::max(),
      std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::uint64_t>::max(),
      9007199254740993.0,
  };
  if (in.chance(4)) return static_cast<std::int64_t>(in.u64());
  return in.pick(numbers);
}

Value strings(Input& in) {
  Value list = Value::array();
  for (std::size_t n = in.below(6); n > 0; --n) list.push_back(pathLike(in));
  return list;
}

Value items(Input& in) {
  Value list = Value::array();
  for (std::size_t n = in.below(6); n > 0; --n) {
    Value item = Value::object();
    if (!in.chance(8)) item["path"] = in.chance(8) ? randomValue(in, 2) : Value(pathLike(in));
    if (in.chance(2)) item["reason"] = in.chance(4) ? randomValue(in, 2) : Value(in.text(24));
    list.push_back(std::move(item));
  }
  return list;
}

Value randomValue(Input& in, int depth) {
  switch (in.below(depth > 2 ? 7 : 10)) {
    case 0:
      return nullptr;
    case 1:
      return in.chance(2);
    case 2:
      return number(in);
    case 3:
      return in.text(32);
    case 4:
    case 5:
    case 6:
      return pathLike(in);
    case 7:
      return strings(in);
    case 8:
      return items(in);
    default: {
      Value object = Value::object();
      for (std::size_t n = in.below(4); n > 0; --n)
        object[in.chance(2) ? in.pick(kWords) : in.text(8)] = randomValue(in, depth + 1);
      return object;
    }
  }
}

// A value of the kind the schema asks for, most of the time.
Value argument(Input& in, const Value& schema) {
  if (in.chance(3)) return randomValue(in, 1);
  const std::string type = schema.value("type", "");
  if (schema.contains("enum")) return in.pick(schema["enum"].get<std::vector<std::string>>());
  if (type == "integer") return number(in);
  if (type == "array")
    return schema["items"].value("type", "") == "object" ? items(in) : strings(in);
  return pathLike(in);
}

Value arguments(Input& in, const std::string& tool) {
  Value args = Value::object();
  for (const auto& entry : MCPServer::tools()) {
    if (entry["name"] != tool) continue;
    for (const auto& [key, schema] : entry["inputSchema"]["properties"].items())
      if (!in.chance(4)) args[key] = argument(in, schema);
  }
  if (in.chance(8)) args[in.pick(kWords)] = randomValue(in, 1);
  return args;
}

Value randomId(Input& in) {
  switch (in.below(4)) {
    case 0:
      return in.text(8);
    case 1:
      return Value::object({{"n", in.byte()}});
    case 2:
      return number(in);
    default:
      return in.byte();
  }
}

void structured(Input& in) {
  World& w = world();
  static const std::vector<std::string> states = {"idle", "scanning", "gdu failed: exit 1"};
  w.host->reset(in.chance(8) ? nullptr : w.scan, in.pick(states));
  for (std::size_t calls = 1 + in.below(4); calls > 0 && !in.empty(); --calls) {
    std::string tool = in.chance(16) ? in.text(16) : in.pick(w.toolNames);
    Value params = Value::object();
    if (!in.chance(32)) params["name"] = tool;
    params["arguments"] = in.chance(32) ? randomValue(in, 1) : arguments(in, tool);
    Value message = Value::object({{"jsonrpc", "2.0"},
                                   {"id", randomId(in)},
                                   {"method", in.chance(32) ? "tools/list" : "tools/call"},
                                   {"params", std::move(params)}});
    const std::string line = velto::json::dump(message).value();
    const std::size_t plans = w.host->plansShown;
    const auto reply = w.online.handle(line);
    check(line, reply, true, w.online.session.toolShape);
    // Only propose_cleanup shows a plan, and at most one per call.
    VELTO_FUZZ_CHECK(w.host->plansShown == plans ||
                     (w.host->plansShown == plans + 1 && tool == "propose_cleanup"));
  }
}

}  // namespace

VELTO_FUZZ_TARGET(mcp_handle_fuzz)(const std::uint8_t* data, std::size_t size) {
  if (size > 0 && data[0] == 0) {
    Input in(data + 1, size - 1);
    structured(in);
    return 0;
  }
  world().host->reset(world().scan, "idle");
  handleBoth(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
