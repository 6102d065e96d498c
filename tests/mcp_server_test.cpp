#include "mcp/mcp_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fake_host.h"
#include "scan_fixtures.h"
#include "test_support.h"
#include "text/json.h"
#include "tools/app_view.h"
#include "tools/catalogue.h"

namespace velto {
namespace {

using json::Value;

constexpr const char* kNotOpen =
    "Velto is not open. Ask the person to open the Velto app, then try again.";

MCPServer offlineServer() { return MCPServer(std::weak_ptr<VeltoHost>(), Rules("/Users/me")); }

Value parsed(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Value();
}

Value notOpenResult() {
  return parsed(std::string(R"({"content":[{"type":"text","text":")") + kNotOpen +
                R"("}],"isError":true})");
}

// One message in, the reply out (nullopt for none); every reply must be one
// line with plain slashes.
struct DispatchCase {
  const char* message;
  std::optional<std::string> reply;  // compared as JSON, members in any order
};

TEST(MCPServerHandle, AnswersEachMessageAsTheProtocolSays) {
  const std::string parseError =
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";
  auto unknown = [](const std::string& id, const std::string& method) {
    return R"({"jsonrpc":"2.0","id":)" + id +
           R"(,"error":{"code":-32601,"message":"Unknown method )" + method + R"("}})";
  };
  auto result = [](const std::string& id, const std::string& result) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)" + result + "}";
  };
  const std::string notOpen = notOpenResult().dump();
  const DispatchCase cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", result("1", "{}")},
      // "jsonrpc" is never read.
      {R"({"id":7,"method":"ping"})", result("7", "{}")},
      {R"({"jsonrpc":"1.0","id":7,"method":"ping"})", result("7", "{}")},
      // Every id kind but null is echoed unchanged.
      {R"({"id":0,"method":"ping"})", result("0", "{}")},
      {R"({"id":"","method":"ping"})", result(R"("")", "{}")},
      {R"({"id":false,"method":"ping"})", result("false", "{}")},
      {R"({"id":{"a":1},"method":"ping"})", result(R"({"a":1})", "{}")},
      {R"({"id":[1,"x"],"method":"ping"})", result(R"([1,"x"])", "{}")},
      {R"({"id":-3.5,"method":"ping"})", result("-3.5", "{}")},
      // Not JSON, or not an object: the parse error with id null.
      {"", parseError},
      {"not json", parseError},
      {"[1,2]", parseError},
      {R"([{"id":1,"method":"ping"}])", parseError},
      {"42", parseError},
      {R"("ping")", parseError},
      {"null", parseError},
      {R"({"id":1,"method":"ping"} trailing)", parseError},
      // Notifications: no id, or id null; never dispatched, whatever the method.
      {"{}", std::nullopt},
      {R"({"id":null,"method":"ping"})", std::nullopt},
      {R"({"method":"notifications/initialized"})", std::nullopt},
      {R"({"method":"tools/call","params":{"name":"disk_overview"}})", std::nullopt},
      {R"({"method":"no/such/method"})", std::nullopt},
      // Unknown methods, compared exactly and case-sensitively.
      {R"({"id":1,"method":"notifications/initialized"})",
       unknown("1", "notifications/initialized")},
      {R"({"id":1,"method":"PING"})", unknown("1", "PING")},
      {R"({"id":1})", unknown("1", "")},
      {R"({"id":1,"method":5})", unknown("1", "")},
      {R"({"id":1,"method":null})", unknown("1", "")},
      {R"({"id":"a/b","method":"x/y"})", unknown(R"("a/b")", "x/y")},
      // tools/call without a host: always the not-open result; params and
      // arguments of the wrong kind read as empty.
      {R"({"id":1,"method":"tools/call"})", result("1", notOpen)},
      {R"({"id":1,"method":"tools/call","params":[1]})", result("1", notOpen)},
      {R"({"id":1,"method":"tools/call","params":{"name":5,"arguments":"x"}})",
       result("1", notOpen)},
      {R"({"id":1,"method":"tools/call","params":{"name":"no_such_tool"}})", result("1", notOpen)},
      {R"({"id":1,"method":"tools/call","params":{"name":"disk_overview","arguments":{}}})",
       result("1", notOpen)},
  };
  MCPServer server = offlineServer();
  for (const auto& c : cases) {
    std::optional<std::string> reply = server.handle(c.message);
    ASSERT_EQ(reply.has_value(), c.reply.has_value())
        << c.message << " -> " << reply.value_or("(none)");
    if (!reply) continue;
    EXPECT_EQ(reply->find('\n'), std::string::npos) << c.message;
    EXPECT_EQ(reply->find("\\/"), std::string::npos) << c.message;
    Value got = parsed(*reply);
    EXPECT_EQ(got, parsed(*c.reply)) << c.message << "\n got " << *reply;
    EXPECT_EQ(got.size(), 3u) << "envelope of " << c.message;
  }
  // A message parsed by the caller gets the very same bytes.
  for (const auto& c : cases) {
    std::optional<Value> message = json::parse(c.message);
    if (message) {
      EXPECT_EQ(server.handleParsed(*message), server.handle(c.message)) << c.message;
    }
  }
}

TEST(MCPServerHandle, InitializeEchoesAStringProtocolVersion) {
  struct Case {
    const char* params;
    const char* version;
  };
  const Case cases[] = {
      {R"(,"params":{"protocolVersion":"2099-01-01"})", "2099-01-01"},
      {R"(,"params":{"protocolVersion":""})", ""},
      {R"(,"params":{"protocolVersion":"2025-06-18","capabilities":{}})", "2025-06-18"},
      {"", "2024-11-05"},
      {R"(,"params":{"protocolVersion":20250618})", "2024-11-05"},
      {R"(,"params":{"protocolVersion":null})", "2024-11-05"},
      {R"(,"params":"2099-01-01")", "2024-11-05"},
  };
  MCPServer server = offlineServer();
  for (const auto& c : cases) {
    std::string message =
        std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize")") + c.params + "}";
    Value reply = parsed(server.handle(message).value_or(""));
    Value expected = Value::object();
    expected["protocolVersion"] = c.version;
    expected["capabilities"] = parsed(R"({"tools":{}})");
    expected["serverInfo"] = parsed(R"({"name":"velto","version":"1"})");
    expected["instructions"] = std::string(MCPServer::instructions);
    EXPECT_EQ(reply["result"], expected) << message;
  }
}

TEST(MCPServerHandle, InstructionsAreTheFixedText) {
  std::string_view text = MCPServer::instructions;
  EXPECT_EQ(text.size(), 1060u);
  EXPECT_TRUE(text.starts_with("Velto is a Mac app that maps what is using the disk. "));
  EXPECT_TRUE(
      text.ends_with("Folders under 1 MB and files under 10 MB are not listed individually."));
  EXPECT_NE(text.find(R"("your_call" (the person's own files)"), std::string_view::npos);
  for (char c : text) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << int(c);
}

TEST(MCPServerHandle, LinuxInstructionsSayTheSameWithoutTheMac) {
  const std::string_view text = MCPServer::instructionsFor(Profile::linux);
  EXPECT_EQ(MCPServer::instructionsFor(Profile::macos), MCPServer::instructions);
  EXPECT_TRUE(text.starts_with("Velto is a Linux app that maps what is using the disk. "));
  EXPECT_NE(text.find("in decimal units, as file managers show them"), std::string_view::npos);
  EXPECT_NE(text.find("\"leave\" (the operating system or an installed app)"),
            std::string_view::npos);
  // The same length class as the macos text, every tool it names kept.
  EXPECT_NEAR(static_cast<double>(text.size()), 1060.0, 100.0);
  for (const char* tool : {"propose_cleanup", "show", "highlight", "current_view",
                           "select_for_cleanup", "Free Up Space", "1 MB", "10 MB"})
    EXPECT_NE(text.find(tool), std::string_view::npos) << tool;
  for (const char* word : {"Mac", "Finder", "Dock", "brew", "Xcode"})
    EXPECT_EQ(text.find(word), std::string_view::npos) << word;

  // initialize answers with the text of the server's profile, offline too.
  MCPServer linux(std::weak_ptr<VeltoHost>(), Rules("/home/me", Profile::linux));
  Value reply = parsed(linux.handle(R"({"id":1,"method":"initialize"})").value_or(""));
  EXPECT_EQ(reply["result"]["instructions"], std::string(text));
}

TEST(MCPServerHandle, ToolsListIsTheCatalogueWithOrWithoutAHost) {
  auto host = std::make_shared<test::FakeHost>();
  MCPServer withHost(host, Rules("/Users/me"));
  MCPServer without = offlineServer();
  for (MCPServer* server : {&withHost, &without}) {
    Value reply =
        parsed(server->handle(R"({"id":2,"method":"tools/list","params":5})").value_or(""));
    EXPECT_EQ(reply["result"], Value::object({{"tools", MCPServer::tools()}}));
  }
  EXPECT_TRUE(host->calls.empty());  // listing tools never touches the app
}

// Clients of newer protocol revisions get each tool's title and behaviour
// hints; older ones, and a client that names no revision, get the catalogue
// byte for byte as before. What a client negotiated belongs to its session.
TEST(MCPServerHandle, ToolTitlesAndHintsOnlyForRevisionsThatHaveThem) {
  const std::string list = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";
  const std::string plain = offlineServer().handle(list).value_or("");
  EXPECT_EQ(parsed(plain)["result"], Value::object({{"tools", MCPServer::tools()}}));
  const std::set<std::string> readOnly = {"disk_overview",    "list_folder",   "explain",
                                          "find_reclaimable", "largest_files", "search",
                                          "current_view",     "compare_scans"};
  // Each call adds a plan or a scan; every other tool sets a state its
  // arguments name.
  const std::set<std::string> notIdempotent = {"scan", "propose_cleanup"};
  // 2025-03-26 reads the title in the annotations only; from 2025-06-18 on
  // it is at the top level too.
  struct Case {
    const char* params;
    bool annotated;
    bool titled = false;
  } cases[] = {
      {"", false},
      {R"({"protocolVersion":"2024-11-05"})", false},
      {R"({"protocolVersion":"2025-03-25"})", false},
      {R"({"protocolVersion":"2025-03-26"})", true},
      {R"({"protocolVersion":"2025-06-17"})", true},
      {R"({"protocolVersion":"2025-06-18"})", true, true},
      {R"({"protocolVersion":"2025-11-25"})", true, true},
      {R"({"protocolVersion":"2025-3-26"})", false},
      {R"({"protocolVersion":"2025-03-26x"})", false},
      {R"({"protocolVersion":"latest"})", false},
      {R"({"protocolVersion":20250326})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    MCPServer server = offlineServer();
    const std::string init = std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize")") +
                             (*c.params ? std::string(R"(,"params":)") + c.params : "") + "}";
    ASSERT_TRUE(server.handle(init));
    const std::string reply = server.handle(list).value_or("");
    if (!c.annotated) {
      EXPECT_EQ(reply, plain);
      continue;
    }
    const Value tools = parsed(reply)["result"]["tools"];
    ASSERT_EQ(tools.size(), MCPServer::tools().size());
    for (std::size_t i = 0; i < tools.size(); ++i) {
      Value tool = tools[i];
      const std::string name = tool["name"];
      SCOPED_TRACE(name);
      const Value annotations = tool["annotations"];
      ASSERT_TRUE(annotations["title"].is_string());
      EXPECT_FALSE(annotations["title"].get<std::string>().empty());
      EXPECT_EQ(tool.contains("title"), c.titled);
      if (c.titled) {
        EXPECT_EQ(tool["title"], annotations["title"]);
      }
      EXPECT_EQ(annotations, Value::object({{"title", annotations["title"]},
                                            {"readOnlyHint", readOnly.contains(name)},
                                            {"destructiveHint", false},
                                            {"idempotentHint", !notIdempotent.contains(name)},
                                            {"openWorldHint", false}}));
      // Otherwise the entry of the plain catalogue.
      tool.erase("title");
      tool.erase("annotations");
      EXPECT_EQ(tool, MCPServer::tools()[i]);
    }
  }

  // One server, two clients (as the app serves every connection): each
  // keeps what it negotiated, and a second initialize negotiates again.
  MCPServer app = offlineServer();
  MCPServer::Session newer, older;
  app.handle(R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})", newer);
  app.handle(R"({"id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})", older);
  EXPECT_NE(app.handle(list, newer), plain);
  EXPECT_EQ(app.handle(list, older), plain);
  EXPECT_EQ(app.handle(list), plain);  // the server's own session saw no initialize
  // server/discover is answered in any session, and leaves it as it was.
  EXPECT_EQ(parsed(app.handle(R"({"id":3,"method":"server/discover"})", older)
                       .value_or(""))["result"]["resultType"],
            "complete");
  EXPECT_EQ(app.handle(list, older), plain);
  app.handle(R"({"id":4,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})", newer);
  EXPECT_EQ(app.handle(list, newer), plain);
}

// Replies with a fixed result (the catalogue; a call while the app is not
// open) are assembled around that result written once; their bytes must be
// those of the whole reply dumped, whatever the id holds; a message nested
// too deep to read gets the same Invalid Request error as any other.
TEST(MCPServerHandle, FixedResultsAreTheBytesOfTheWholeReplyDumped) {
  std::string deep;
  for (int i = 0; i < 600; ++i) deep += "[";
  for (int i = 0; i < 600; ++i) deep += "]";
  const std::string ids[] = {"0",
                             "-12",
                             "1.5",
                             R"("")",
                             R"("a/b")",
                             "true",
                             R"("é\u2028\n")",
                             R"({"z":[1,{"a":null}],"b":2})",
                             "[[[[[[[[[[[[1]]]]]]]]]]]]",
                             deep};
  const std::pair<const char*, Value> methods[] = {
      {R"("method":"tools/list")", Value::object({{"tools", MCPServer::tools()}})},
      {R"("method":"tools/call","params":{"name":"scan"})", notOpenResult()},
  };
  MCPServer server = offlineServer();
  for (const auto& [method, result] : methods) {
    for (const std::string& id : ids) {
      const std::string message = std::string("{") + method + R"(,"id":)" + id + "}";
      if (id == deep) {
        EXPECT_EQ(server.handle(message), MCPServer::tooDeepReply());
        continue;
      }
      Value whole = Value::object({{"jsonrpc", "2.0"}, {"id", parsed(id)}});
      whole["result"] = result;
      const std::string expected = *json::dump(whole);
      EXPECT_EQ(server.handle(message), expected) << message.substr(0, 80);
    }
  }
}

TEST(MCPServerHandle, AToolFailureIsAResultMarkedIsError) {
  auto host = std::make_shared<test::FakeHost>();
  MCPServer server(host, Rules("/Users/me"));
  for (const char* name : {"no_such_tool", "", "Disk_Overview"}) {
    std::string message =
        std::string(R"({"id":3,"method":"tools/call","params":{"name":")") + name + "\"}}";
    Value reply = parsed(server.handle(message).value_or(""));
    ASSERT_TRUE(reply.contains("result")) << message;
    EXPECT_FALSE(reply.contains("error"));
    const Value& result = reply["result"];
    EXPECT_EQ(result.size(), 2u);
    EXPECT_EQ(result["isError"], true);
    ASSERT_EQ(result["content"].size(), 1u);
    EXPECT_EQ(result["content"][0]["type"], "text");
    EXPECT_TRUE(result["content"][0]["text"].is_string());
    EXPECT_NE(result["content"][0]["text"], kNotOpen);  // a host is present
  }
}

// A client that renders MCP Apps (io.modelcontextprotocol/ui with the MCP
// App MIME type, at initialize or in a stateless request's _meta) is offered
// the map view: the resources capability, the view's resource, _meta.ui on
// the map's tools, structuredContent beside their unchanged text, and the
// app-only map_data. Any other client, also one naming the extension without
// the MIME type, sees the bytes it saw before.
TEST(MCPServerApps, OnlyAClientThatRendersTheViewIsOfferedIt) {
  if (!tools::appViewBuilt()) GTEST_SKIP() << "built without the map view";
  auto host = std::make_shared<test::FakeHost>();
  host->scan = test::loadScanFixture("home.txt");
  MCPServer server(host, Rules(test::testHome()));
  const std::string ui =
      R"({"extensions":{"io.modelcontextprotocol/ui":{"mimeTypes":["text/html;profile=mcp-app"]}}})";
  auto init = [](const std::string& capabilities) {
    return R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":)" +
           capabilities + "}}";
  };
  const std::string list = R"({"id":2,"method":"tools/list"})";
  const std::string overview =
      R"({"id":3,"method":"tools/call","params":{"name":"disk_overview"}})";
  const std::string read =
      R"({"id":4,"method":"resources/read","params":{"uri":"ui://velto/map.html"}})";

  MCPServer::Session plain, named, apps;
  server.handle(init("{}"), plain);
  const std::string plainInit = server.handle(init("{}"), plain).value_or("");
  server.handle(init(R"({"extensions":{"io.modelcontextprotocol/ui":{}}})"), named);
  const std::string appsInit = server.handle(init(ui), apps).value_or("");
  EXPECT_FALSE(parsed(plainInit)["result"]["capabilities"].contains("resources"));
  EXPECT_EQ(parsed(appsInit)["result"]["capabilities"]["resources"], Value::object());
  for (MCPServer::Session* other : {&plain, &named}) {
    EXPECT_EQ(server.handle(list, *other), server.handle(list, plain));
    EXPECT_EQ(parsed(server.handle(read, *other).value_or(""))["error"]["code"], -32601);
    EXPECT_FALSE(parsed(server.handle(overview, *other).value_or(""))["result"].contains(
        "structuredContent"));
  }

  // The catalogue: the map's five tools name the view both ways, map_data is
  // for the app alone; every other tool as before.
  const Value tools = parsed(server.handle(list, apps).value_or(""))["result"]["tools"];
  const Value before = parsed(server.handle(list, plain).value_or(""))["result"]["tools"];
  ASSERT_EQ(tools.size(), before.size() + 1);
  std::set<std::string> withView;
  for (std::size_t i = 0; i < before.size(); ++i) {
    Value tool = tools[i];
    if (tool.contains("_meta")) {
      EXPECT_EQ(tool["_meta"]["ui"]["resourceUri"], "ui://velto/map.html");
      EXPECT_EQ(tool["_meta"]["ui/resourceUri"], "ui://velto/map.html");
      withView.insert(tool["name"]);
      tool.erase("_meta");
    }
    EXPECT_EQ(tool, before[i]);
  }
  EXPECT_EQ(withView, (std::set<std::string>{"disk_overview", "list_folder", "show",
                                             "find_reclaimable", "compare_scans"}));
  EXPECT_EQ(tools.back()["name"], "map_data");
  EXPECT_EQ(tools.back()["_meta"]["ui"]["visibility"], Value::array({"app"}));
  EXPECT_EQ(tools.back()["annotations"]["readOnlyHint"], true);

  // The text stays the text; the view's data comes beside it.
  const Value withData = parsed(server.handle(overview, apps).value_or(""))["result"];
  EXPECT_EQ(withData["content"],
            parsed(server.handle(overview, plain).value_or(""))["result"]["content"]);
  EXPECT_EQ(withData["structuredContent"]["view"], "map");
  EXPECT_EQ(withData["structuredContent"]["map"]["path"], "~");
  const Value zoomed = parsed(
      server
          .handle(
              R"({"id":5,"method":"tools/call","params":{"name":"map_data","arguments":{"path":"~/Library"}}})",
              apps)
          .value_or(""))["result"];
  EXPECT_EQ(zoomed["structuredContent"]["map"]["path"], "~/Library") << zoomed.dump();
  EXPECT_EQ(
      parsed(server.handle(R"({"id":5,"method":"tools/call","params":{"name":"map_data"}})", plain)
                 .value_or(""))["result"]["isError"],
      true);

  // The resource: one self-contained document that loads nothing.
  const Value listed =
      parsed(server.handle(R"({"id":6,"method":"resources/list"})", apps).value_or(""));
  EXPECT_EQ(listed["result"]["resources"][0]["uri"], "ui://velto/map.html");
  EXPECT_EQ(listed["result"]["resources"][0]["mimeType"], "text/html;profile=mcp-app");
  const Value content = parsed(server.handle(read, apps).value_or(""))["result"]["contents"][0];
  const std::string html = content["text"];
  EXPECT_EQ(content["mimeType"], "text/html;profile=mcp-app");
  EXPECT_LT(html.size(), 300'000u);
  for (const char* loads : {"<script src", "<link", "@import", "src=\"http", "fetch("})
    EXPECT_EQ(html.find(loads), std::string::npos) << loads;
  EXPECT_EQ(
      parsed(
          server
              .handle(R"({"id":7,"method":"resources/read","params":{"uri":"ui://velto/other"}})",
                      apps)
              .value_or(""))["error"]["code"],
      -32002);

  // The stateless revision: the capabilities travel with each request.
  const std::string meta =
      R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":)";
  const Value statelessList =
      parsed(server.handle(R"({"id":8,"method":"tools/list","params":{)" + meta + ui + "}}}")
                 .value_or(""));
  EXPECT_EQ(statelessList["result"]["tools"].back()["name"], "map_data");
  const Value statelessPlain = parsed(
      server.handle(R"({"id":8,"method":"tools/list","params":{)" + meta + "{}}}}").value_or(""));
  EXPECT_NE(statelessPlain["result"]["tools"].back()["name"], "map_data");
}

TEST(MCPServerHandle, AReleasedHostReadsAsNotOpen) {
  auto host = std::make_shared<test::FakeHost>();
  MCPServer server(host, Rules("/Users/me"));
  host.reset();
  Value reply = parsed(
      server.handle(R"({"id":1,"method":"tools/call","params":{"name":"scan"}})").value_or(""));
  EXPECT_EQ(reply["result"], notOpenResult());
}

// Without a host the dispatcher answers a call itself, without calling: its
// text must be the one call throws, for any name.
// On Linux the text says how to start the app.
TEST(MCPServerHandle, WithoutAHostTheAnswerIsWhatCallThrows) {
  EXPECT_EQ(MCPServer::notOpen, kNotOpen);
  EXPECT_EQ(MCPServer::notOpenFor(Profile::macos), kNotOpen);
  const std::pair<Profile, std::string> profiles[] = {
      {Profile::macos, kNotOpen},
      {Profile::linux,
       "Velto is not open. Ask the person to start the Velto app (velto-app in a terminal, or "
       "systemctl --user start velto-app), then try again."},
  };
  for (const auto& [profile, text] : profiles) {
    MCPServer server(std::weak_ptr<VeltoHost>(), Rules("/home/me", profile));
    for (const char* name : {"disk_overview", "scan", "no_such_tool", ""}) {
      std::string thrown;
      try {
        server.call(name, Value::object());
      } catch (const MCPServer::ToolProblem& problem) {
        thrown = problem.message;
      }
      EXPECT_EQ(thrown, text) << name;
      const std::string message =
          std::string(R"({"id":1,"method":"tools/call","params":{"name":")") + name + "\"}}";
      Value result = parsed(server.handle(message).value_or(""))["result"];
      EXPECT_EQ(result["content"][0]["text"], text) << name;
      EXPECT_EQ(result["isError"], true) << name;
    }
  }
}

TEST(MCPServerHandle, AMessageNestedTooDeepGetsAnInvalidRequestError) {
  // A message nested far beyond any real one is refused before it is built;
  // the request still gets one reply (through the bridge, no reply is a hang).
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const Value tooDeep =
      parsed(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,)"
             R"("message":"Invalid Request: the message is nested deeper than 512 levels"}})");
  MCPServer offline = offlineServer();
  auto host = std::make_shared<test::FakeHost>();  // the server holds it weakly
  MCPServer withHost(host, Rules("/Users/me"));
  for (MCPServer* server : {&offline, &withHost})
    for (const char* method : {R"("ping")", R"("tools/list")", R"("tools/call")", R"("nope")"})
      EXPECT_EQ(
          parsed(server->handle(R"({"id":)" + deep + R"(,"method":)" + method + "}").value_or("")),
          tooDeep)
          << method;
  // Wherever the depth is, and a notification too: it cannot be told unread.
  EXPECT_EQ(parsed(offline.handle(R"({"id":2,"method":"ping","x":)" + deep + "}").value_or("")),
            tooDeep);
  EXPECT_EQ(parsed(offline.handle(R"({"method":"ping","x":)" + deep + "}").value_or("")), tooDeep);
  // Just within the limit, a deep member that is not echoed does not matter.
  const std::string within = std::string(510, '[') + std::string(510, ']');
  EXPECT_EQ(parsed(offline.handle(R"({"id":2,"method":"ping","x":)" + within + "}").value_or("")),
            parsed(R"({"jsonrpc":"2.0","id":2,"result":{}})"));
}

// ---- The catalogue, compared with the published table field by field.

struct Arg {
  const char* name;
  const char* schema;  // the property schema as JSON
  bool required;
};

struct ToolRow {
  const char* name;
  const char* description;
  std::vector<Arg> args;
};

const char* kString = R"({"type":"string"})";
const char* kStrings = R"({"type":"array","items":{"type":"string"}})";

const std::vector<ToolRow>& expectedCatalogue() {
  static const std::vector<ToolRow> rows = {
      {"disk_overview",
       "Totals for the disk, the largest top-level folders, and how much is safe to delete by "
       "category. Start here.",
       {}},
      {"list_folder",
       "The largest entries directly inside a folder, each with its size and verdict.",
       {{"path", R"({"type":"string","description":"Folder path. `~` is the home folder."})", true},
        {"limit",
         R"({"type":"integer","description":"How many entries, largest first. Default 20."})",
         false}}},
      {"explain",
       "What one folder or file is, its verdict and why, and how to remove it if that is possible.",
       {{"path", kString, true}}},
      {"find_reclaimable",
       "Everything that is safe to delete, grouped by category, optionally only under one folder.",
       {{"under", R"({"type":"string","description":"Only look inside this folder."})", false},
        {"limit",
         R"({"type":"integer","description":"How many entries to list per category. Default 8."})",
         false}}},
      {"largest_files",
       "The largest single files, optionally only under one folder.",
       {{"under", kString, false},
        {"limit", R"({"type":"integer","description":"Default 20."})", false}}},
      {"search",
       "Folders and large files whose name contains some text, largest first.",
       {{"name", R"({"type":"string","description":"Text to look for in names, ignoring case."})",
         true},
        {"limit", R"({"type":"integer","description":"Default 20."})", false}}},
      {"show",
       "Zooms Velto's map to a folder so the person sees what you are talking about.",
       {{"path", kString, true}}},
      {"highlight",
       "Lights up entries in Velto's map with a caption, replacing any earlier highlight. Pass no "
       "paths to clear it.",
       {{"paths", kStrings, false},
        {"label",
         R"({"type":"string","description":"A few words shown with the highlight, such as \"Rebuildable: 92 GB\"."})",
         false}}},
      {"propose_cleanup",
       "Puts a cleanup plan in front of the person. Velto shows the items and a button that moves "
       "them to the Trash; nothing is removed until they press it. Paths Velto will not allow are "
       "returned with the reason.",
       {{"title", R"({"type":"string","description":"A few words naming the plan."})", true},
        {"items",
         R"({"type":"array","items":{"type":"object","properties":{"path":{"type":"string"},
            "reason":{"type":"string","description":"One sentence the person will read: why this can go and what it costs."}},
            "required":["path"]}})",
         true}}},
      {"scan",
       "Starts a fresh scan of the disk. It takes about a minute; call disk_overview afterwards.",
       {}},
      {"current_view",
       "What the person is looking at in Velto right now, and what is ticked in Free Up Space, by "
       "category.",
       {}},
      {"open_view",
       "Brings one of Velto's two views into view.",
       {{"view", R"({"type":"string","enum":["map","free_up_space"]})", true}}},
      {"select_for_cleanup",
       "Ticks or unticks entries in Free Up Space and brings it into view. Each target is a "
       "category name (such as \"Build output\"), the path of an entry, or a folder, meaning every "
       "safe-to-delete entry under it. Applied in order: only (untick everything else first), then "
       "tick, then untick. Nothing is deleted.",
       {{"tick", kStrings, false},
        {"untick", kStrings, false},
        {"only",
         R"({"type":"array","items":{"type":"string"},"description":"Tick exactly these and untick everything else."})",
         false}}},
  };
  return rows;
}

TEST(ToolCatalogue, MatchesThePublishedTableFieldByField) {
  const Value& tools = MCPServer::tools();
  ASSERT_TRUE(tools.is_array());
  const auto& rows = expectedCatalogue();
  // The thirteen tools clients know come first, exactly as published; later
  // tools are only ever appended.
  ASSERT_EQ(rows.size(), 13u);
  ASSERT_EQ(tools.size(), 14u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ToolRow& row = rows[i];
    const Value& tool = tools[i];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(tool.size(), 3u);
    EXPECT_EQ(tool["name"], row.name);
    EXPECT_EQ(tool["description"], row.description);
    const Value& schema = tool["inputSchema"];
    EXPECT_EQ(schema.size(), 3u);
    EXPECT_EQ(schema["type"], "object");
    ASSERT_TRUE(schema["properties"].is_object());
    ASSERT_TRUE(schema["required"].is_array());
    EXPECT_EQ(schema["properties"].size(), row.args.size());
    Value required = Value::array();
    for (const Arg& arg : row.args) {
      EXPECT_EQ(schema["properties"].value(arg.name, Value()), parsed(arg.schema)) << arg.name;
      if (arg.required) required.push_back(arg.name);
    }
    EXPECT_EQ(schema["required"], required);  // in table order
  }
}

TEST(ToolCatalogue, CompareScansIsAppendedReadOnlyInItsArguments) {
  EXPECT_EQ(
      MCPServer::tools()[13],
      parsed(
          R"({"name": "compare_scans", "description": "What changed since an earlier scan of the same folder: the total, the entries that grew or shrank most, and those that appeared or disappeared, each with its verdict. Brings Velto's Changes view into view. Entries are matched by path, so a folder that moved shows as gone and new. Nothing is changed.", "inputSchema": {"type": "object", "properties": {
            "since": {"type": "string", "description": "Which earlier scan: \"last\" (the default), the previous one; a day such as \"2026-12-01\", the newest scan on or before it; or a number of days such as \"7d\"."},
            "under": {"type": "string", "description": "Only compare inside this folder. Default: the scan's root."},
            "limit": {"type": "integer", "description": "How many entries per list, largest change first. Default 10."}}, "required": []}})"));
}

TEST(ToolCatalogue, OpenViewEntryWhole) {
  EXPECT_EQ(
      MCPServer::tools()[11],
      parsed(
          R"({"name": "open_view", "description": "Brings one of Velto's two views into view.", "inputSchema": {"type": "object", "properties": {"view": {"type": "string", "enum": ["map", "free_up_space"]}}, "required": ["view"]}})"));
}

// Only the forms of the table ever appear: no defaults, bounds or other
// keywords anywhere, and every limit states its default in words.
void checkSchema(const Value& schema, const std::string& where) {
  static const std::set<std::string> allowed = {"type", "description", "items",
                                                "enum", "properties",  "required"};
  ASSERT_TRUE(schema.is_object()) << where;
  for (const auto& [key, value] : schema.items()) {
    EXPECT_TRUE(allowed.contains(key)) << where << " has " << key;
    if (key == "items") checkSchema(value, where + ".items");
    if (key == "properties")
      for (const auto& [name, property] : value.items()) checkSchema(property, where + "." + name);
  }
}

TEST(ToolCatalogue, CarriesNoKeywordsBeyondTheForms) {
  for (const auto& tool : MCPServer::tools()) {
    std::string name = tool["name"];
    checkSchema(tool["inputSchema"], name);
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string::npos);
    const Value& properties = tool["inputSchema"]["properties"];
    if (properties.contains("limit")) {
      EXPECT_NE(properties["limit"]["description"].get<std::string>().find("Default "),
                std::string::npos)
          << name;
    }
  }
  EXPECT_EQ(&MCPServer::tools(), &MCPServer::tools());  // built once, shared
}

// The registry is the one list: tools/list shows its entries in order, and
// every entry reaches its handler, with a scan and (for the tools that need
// none) without one. A handler may refuse its empty arguments, but never as
// an unknown tool or for want of a scan it does not need.
TEST(ToolRegistry, EveryEntryIsListedInOrderAndCallable) {
  const auto registry = toolRegistry();
  ASSERT_EQ(MCPServer::tools().size(), registry.size());
  auto withScan = std::make_shared<test::FakeHost>();
  withScan->scan = test::loadScanFixture("home.txt");
  auto withoutScan = std::make_shared<test::FakeHost>();
  MCPServer online{withScan, Rules(test::testHome())};
  MCPServer idle{withoutScan, Rules(test::testHome())};
  for (std::size_t i = 0; i < registry.size(); ++i) {
    const std::string name(registry[i].name);
    SCOPED_TRACE(name);
    EXPECT_EQ(MCPServer::tools()[i]["name"], name);
    EXPECT_EQ(findTool(name), &registry[i]);
    for (MCPServer* server : {&online, &idle}) {
      std::string text;
      try {
        text = server->call(name, Value::object());
      } catch (const ToolProblem& problem) {
        text = problem.message;
      }
      EXPECT_FALSE(text.starts_with("Unknown tool")) << text;
      if (server == &idle) {
        EXPECT_EQ(text.starts_with("There is no scan yet."), registry[i].needsScan) << text;
      }
    }
  }
  EXPECT_EQ(findTool("no_such_tool"), nullptr);
}

// The stateless revision: each request carries its version in _meta and is
// answered from itself, before or after an initialize, which it leaves alone.
TEST(MCPServerHandle, StatelessRevisionAnswersEachRequestFromItself) {
  const std::string meta = R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
                           R"("io.modelcontextprotocol/clientCapabilities":{},)"
                           R"("io.modelcontextprotocol/clientInfo":{"name":"t","version":"1"}})";
  auto request = [&](const std::string& method, const std::string& more = "") {
    return R"({"jsonrpc":"2.0","id":7,"method":")" + method + R"(","params":{)" + meta + more +
           "}}";
  };
  const Value serverInfo =
      Value::object({{"io.modelcontextprotocol/serverInfo",
                      Value::object({{"name", "velto"},
                                     {"version", std::string(MCPServer::programVersion())}})}});
  auto host = std::make_shared<test::FakeHost>();
  struct Case {
    std::string name;
    std::string message;
    bool withHost;
    Value result;  // null: see `error`
    Value error = nullptr;
  };
  const std::vector<Case> cases = {
      {"discover", request("server/discover"), false,
       Value::object({{"resultType", "complete"},
                      {"supportedVersions", Value::array({"2026-07-28", "2025-11-25", "2025-06-18",
                                                          "2025-03-26", "2024-11-05"})},
                      {"capabilities", Value::object({{"tools", Value::object()}})},
                      {"instructions", std::string(MCPServer::instructions)},
                      {"_meta", serverInfo},
                      {"ttlMs", 3600000},
                      {"cacheScope", "public"}})},
      {"discover without _meta", R"({"jsonrpc":"2.0","id":7,"method":"server/discover"})", false,
       nullptr},
      {"list", request("tools/list"), false,
       Value::object({{"resultType", "complete"},
                      {"tools", toolCatalogue(ToolShape::titled)},
                      {"_meta", serverInfo},
                      {"ttlMs", 3600000},
                      {"cacheScope", "public"}})},
      {"call without the app", request("tools/call", R"(,"name":"disk_overview")"), false,
       [&] {
         Value r = notOpenResult();
         r["resultType"] = "complete";
         r["_meta"] = serverInfo;
         return r;
       }()},
      {"ping", request("ping"), false,
       Value::object({{"resultType", "complete"}, {"_meta", serverInfo}})},
      {"unknown method", request("prompts/list"), false, nullptr,
       Value::object({{"code", -32601}, {"message", "Unknown method prompts/list"}})},
      {"unsupported version",
       R"({"id":7,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2099-01-01"}}})",
       false, nullptr,
       Value::object({{"code", -32022},
                      {"message", "Unsupported protocol version"},
                      {"data", Value::object({{"supported", MCPServer::supportedVersions()},
                                              {"requested", "2099-01-01"}})}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool afterInitialize : {false, true}) {
      SCOPED_TRACE(afterInitialize ? "after initialize 2024-11-05" : "no initialize");
      MCPServer server = c.withHost ? MCPServer(host, Rules("/Users/me")) : offlineServer();
      if (afterInitialize)
        server.handle(
            R"({"id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})");
      const Value reply = parsed(server.handle(c.message).value_or(""));
      EXPECT_EQ(reply["id"], 7);
      if (!c.error.is_null()) {
        EXPECT_EQ(reply["error"], c.error);
      } else if (!c.result.is_null()) {
        EXPECT_EQ(reply["result"], c.result);
      } else {
        EXPECT_EQ(reply["result"]["resultType"], "complete");
      }
      // The handshake's state is the handshake's: tools/list without _meta
      // still answers as initialize negotiated (or not at all).
      EXPECT_EQ(parsed(server.handle(R"({"id":2,"method":"tools/list"})").value_or(""))["result"],
                Value::object({{"tools", MCPServer::tools()}}));
    }
  }
  // A call that reaches the app carries the tool's own text, and failures stay results.
  MCPServer online(host, Rules("/Users/me"));
  const Value failed =
      parsed(online.handle(request("tools/call", R"(,"name":"no_such_tool")")).value_or(""));
  EXPECT_EQ(failed["result"]["isError"], true);
  EXPECT_EQ(failed["result"]["resultType"], "complete");
  // A notification of the revision (a cancellation of an answered request) gets nothing.
  EXPECT_FALSE(online.handle(
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7,)" + meta +
      "}}"));
}

}  // namespace
}  // namespace velto
