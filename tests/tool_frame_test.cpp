// The tool-call frame: what every call goes through before a handler runs (the
// app open, a finished scan, the limit), the lookup of path arguments, and the
// whole road through MCPServer::handle for each report.
#include "tools/tool_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fake_host.h"
#include "mcp/mcp_server.h"
#include "scan_fixtures.h"
#include "test_support.h"

namespace velto {
namespace {

using test::FakeHost;

// Most tests here go through run(), which calls MCPServer::call and turns a thrown ToolProblem
// into text, so that replies and failures compare as plain strings. The ThroughHandleTest fixture
// sends whole JSON-RPC requests to handle instead and checks the envelope before the text. Servers
// stand on a fake host whose preset scan and state decide how far a call gets, and whose recorded
// calls show what was asked of it. The cases also pin the order of the checks: an absent host is
// reported first, then a missing scan, and only then an unknown name.
const std::string kNotOpen =
    "Velto is not open. Ask the person to open the Velto app, then try again.";

// The reply text, or "PROBLEM: " and the message when the call threw.
std::string run(MCPServer& server, const std::string& name, const std::string& arguments) {
  // Only ToolProblem becomes text. Any other exception escapes and fails the test, so it can't
  // pass for a reply.
  try {
    return server.call(name, json::Value::parse(arguments));
  } catch (const MCPServer::ToolProblem& problem) {
    return "PROBLEM: " + problem.message;
  }
}

// A root "/" holding `count` files of 20 MB, and nothing else.
std::shared_ptr<Scan> flatScan(int count) {
  // The count is widened before the multiplication because 250 files come to 5,000,000,000 bytes,
  // more than a 32-bit int holds.
  auto root = Node::make("/", true, std::int64_t{count} * 20'000'000, count, "/");
  // Numbering from 1000 keeps the names equally long, f1000, f1001 and so on. At 20 MB each file
  // is above the 10 MB below which files are not listed.
  for (int i = 0; i < count; ++i)
    root->add(Node::make("f" + std::to_string(1000 + i), false, 20'000'000, 0));
  return std::make_shared<Scan>(root, 0, 0, 0);
}

// A host whose scanState answers differ from one read to the next.
class ChangingStateHost : public FakeHost {
 public:
  // Must hold at least one entry before the first scanState call, which reads the front without a
  // check.
  std::vector<std::string> states;
  std::string scanState() override {
    // The base version is not run, so the override has to record the call itself for the tests
    // that compare the call list.
    calls.push_back("scanState");
    std::string next = states.front();
    // The last entry stays and answers every later read. With "Scanning" and "disk full", the
    // first read gives "Scanning" and all further ones "disk full".
    if (states.size() > 1) states.erase(states.begin());
    return next;
  }
};

// Covers a weak reference that never had a host and one whose host is gone. Unknown and empty
// names, and scan itself, get the same answer because the host is checked before the name.
TEST(ToolFrameTest, WithoutTheAppEveryNameSaysItIsNotOpen) {
  MCPServer never{std::weak_ptr<VeltoHost>(), Rules(test::testHome())};
  auto host = std::make_shared<FakeHost>();
  // With a finished scan in place, the message from the released server can only be due to the
  // missing host.
  host->scan = flatScan(1);
  MCPServer released{host, Rules(test::testHome())};
  host.reset();  // the app went away: the weak reference reads as absent
  for (const char* name : {"disk_overview", "scan", "no_such_tool", "", "list_folder"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(run(never, name, "{}"), "PROBLEM: " + kNotOpen);
    EXPECT_EQ(run(released, name, "{}"), "PROBLEM: " + kNotOpen);
  }
}

TEST(ToolFrameTest, WithoutAScanTheStateIsReported) {
  struct StateCase {
    std::vector<std::string> states;  // successive scanState answers
    std::string message;
    // The exact call list shows how often the state is read. "scanning" and "idle" are settled by
    // one read, while any other text is read a second time for the message. The match is
    // case-sensitive, so "Scanning" counts as a failure text.
    std::vector<std::string> calls;
  } cases[] = {
      {{"scanning"},
       "Velto is scanning the disk right now. Try again in a minute.",
       {"currentScan", "scanState"}},
      {{"idle"},
       "There is no scan yet. Call the scan tool, or ask the person to press Scan in Velto.",
       {"currentScan", "scanState"}},
      {{"gdu exited with status 2"},
       "The last scan did not finish (gdu exited with status 2). Call the scan tool to try again.",
       {"currentScan", "scanState", "scanState"}},
      // The failure text is the one read for the message, not the first.
      {{"Scanning", "disk full"},
       "The last scan did not finish (disk full). Call the scan tool to try again.",
       {"currentScan", "scanState", "scanState"}},
      {{""},
       "The last scan did not finish (). Call the scan tool to try again.",
       {"currentScan", "scanState", "scanState"}},
  };
  for (const auto& c : cases) {
    // The unknown and the empty name belong here because the missing scan is reported before the
    // name is looked up; otherwise they would answer "Unknown tool".
    for (const char* name : {"disk_overview", "current_view", "open_view", "no_such_tool", ""}) {
      SCOPED_TRACE(c.states.front() + " / " + name);
      // A fresh host for each name, since a call uses up the states and adds to the recorded
      // calls.
      auto host = std::make_shared<ChangingStateHost>();
      host->states = c.states;
      MCPServer server{host, Rules(test::testHome())};
      EXPECT_EQ(run(server, name, R"({"path": "/", "limit": 3})"), "PROBLEM: " + c.message);
      EXPECT_EQ(host->calls, c.calls);
    }
  }
}

// The scan tool is the exception to the rule above: it has to work when there is no scan, whatever
// the state says.
TEST(ToolFrameTest, ScanRunsWithoutAScan) {
  for (const char* state : {"idle", "scanning", "it broke"}) {
    SCOPED_TRACE(state);
    auto host = std::make_shared<FakeHost>();
    host->state = state;
    MCPServer server{host, Rules(test::testHome())};
    EXPECT_NO_THROW(server.call("scan", json::Value::object()));
    // The frame must not even ask for the current scan on this path, so an absent one can't stop
    // the call.
    for (const auto& call : host->calls) EXPECT_NE(call, "currentScan");
  }
}

TEST(ToolFrameTest, NamesMatchExactly) {
  auto host = std::make_shared<FakeHost>();
  // Without a scan these calls would end at the missing-scan message and never reach the name
  // lookup.
  host->scan = flatScan(1);
  MCPServer server{host, Rules(test::testHome())};
  // Names are neither trimmed nor case-folded, and the message quotes them as sent: " search"
  // gives two spaces in a row, and the empty name leaves a space before the full stop.
  for (auto [name, message] : std::initializer_list<std::pair<const char*, const char*>>{
           {"frobnicate", "Unknown tool frobnicate."},
           {"", "Unknown tool ."},
           {"Disk_Overview", "Unknown tool Disk_Overview."},
           {" search", "Unknown tool  search."},
           {"list_folder ", "Unknown tool list_folder ."},
       }) {
    SCOPED_TRACE(name);
    EXPECT_EQ(run(server, name, "{}"), std::string("PROBLEM: ") + message);
  }
  EXPECT_TRUE(host->changes().empty());
}

TEST(ToolFrameTest, LimitIsAWholeNumberClampedTo1Through200) {
  auto host = std::make_shared<FakeHost>();
  // More files than the upper bound of 200, so even the largest limit leaves entries over and the
  // closing rest line is there in each case.
  host->scan = flatScan(250);
  MCPServer server{host, Rules(test::testHome())};
  // Only an absent key selects the tool's default of 20. A value that is present but is not a
  // whole number, null included, gives 1. What counts is the value and not its spelling, so 3.0
  // and 1e2 are accepted as 3 and 100.
  struct LimitCase {
    const char* limit;  // JSON text of the value; nullptr: no limit key
    int shown;
  } cases[] = {
      {nullptr, 20},  // list_folder's own default
      {"7", 7},
      {"1", 1},
      {"0", 1},
      {"-3", 1},
      {"200", 200},
      {"201", 200},
      {"500", 200},
      {"3.0", 3},
      {"1e2", 100},
      {"2.5", 1},
      {"\"10\"", 1},
      {"null", 1},
      {"true", 1},
      {"[5]", 1},
      {"{}", 1},
      {"9223372036854775807", 200},
      {"-9223372036854775808", 1},
      {"18446744073709551615", 1},  // does not fit a signed 64-bit integer
      {"1e300", 1},
  };
  for (const auto& c : cases) {
    std::string arguments = R"({"path": "/")";
    // The value is pasted in as raw JSON text so that the parser meets each number exactly as
    // spelled, including those too large for a C++ integer literal of the usual types.
    if (c.limit) arguments += std::string(R"(, "limit": )") + c.limit;
    arguments += "}";
    SCOPED_TRACE(arguments);
    const std::string reply = run(server, "list_folder", arguments);
    // Takes the text after the last line break. A limit of 7 must leave 250 - 7 = 243 entries in
    // the rest line.
    EXPECT_EQ(reply.substr(reply.rfind('\n') + 1),
              "\u2026and " + std::to_string(250 - c.shown) + " more listed entries.");
    // One line per row plus the heading, the empty line and the rest line.
    EXPECT_EQ(std::count(reply.begin(), reply.end(), '\n'), c.shown + 2);
  }
}

TEST(ToolFrameTest, PathArguments) {
  auto host = std::make_shared<FakeHost>();
  host->scan = test::loadScanFixture("home.txt");
  MCPServer server{host, Rules(test::testHome())};
  const std::string home = test::testHome();
  const std::string notInScan =
      " is not in the scan. It may not exist, or it may be smaller than what Velto lists "
      "(folders under 1 MB, files under 10 MB). Use list_folder on its parent.";
  // An empty or non-text value is a missing argument, named after its key. Other paths are
  // normalised before the lookup: outer spaces and trailing slashes go, "~/" becomes the home
  // folder and the /System/Volumes/Data prefix is dropped. "Documents" and "~other" are not
  // resolved against the home folder and stay as written.
  struct PathCase {
    const char* tool;
    std::string arguments;
    std::string problem;
  } cases[] = {
      {"list_folder", "{}", "Missing path."},
      {"list_folder", R"({"path": ""})", "Missing path."},
      {"explain", R"({"path": null})", "Missing path."},
      {"explain", R"({"path": 5})", "Missing path."},
      {"explain", R"({"path": ["~"]})", "Missing path."},
      {"find_reclaimable", R"({"under": ""})", "Missing under."},
      {"largest_files", R"({"under": null})", "Missing under."},
      {"largest_files", R"({"under": 12})", "Missing under."},
      // The message quotes the path as normalised.
      {"list_folder", R"({"path": "  ~/Nope///  "})", home + "/Nope" + notInScan},
      {"explain", R"({"path": "/System/Volumes/Data/Users/x/"})", "/Users/x" + notInScan},
      {"explain", R"({"path": "~/movie.mov/inside"})", home + "/movie.mov/inside" + notInScan},
      {"find_reclaimable", R"({"under": "Documents"})", "Documents" + notInScan},
      {"largest_files", R"({"under": "~other"})", "~other" + notInScan},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.arguments);
    EXPECT_EQ(run(server, c.tool, c.arguments), "PROBLEM: " + c.problem);
  }
  EXPECT_TRUE(host->changes().empty());
}

TEST(ToolFrameTest, RowMarksFoldersWithASlash) {
  auto host = std::make_shared<FakeHost>();
  host->scan = test::loadScanFixture("home.txt");
  MCPServer server{host, Rules(test::testHome())};
  // Built by hand to test the context without a server. The arguments are empty, so the checks
  // below see the defaults.
  ToolContext ctx{*host, host->scan, server.rules, server.rules.home, json::Value::object(), 1};
  auto library = host->scan->nodeAt("~/Library", test::testHome());
  auto movie = host->scan->nodeAt("~/movie.mov", test::testHome());
  // Must stop the test here, as both pointers are dereferenced next.
  ASSERT_TRUE(library && movie);
  EXPECT_EQ(ctx.row(*library), "20 GB\t~/Library/\t[leave] App settings and data");
  EXPECT_EQ(ctx.row(*movie), "1.5 GB\t~/movie.mov\t[your_call] Your files");
  // An absent "under" means the whole scan, unlike an empty or null one, which is refused as
  // missing.
  EXPECT_EQ(ctx.under(), host->scan->root);
  // With no limit key the caller's own default of 8 wins, although the context was given 1.
  EXPECT_EQ(ctx.limited(8), 8);
}

TEST(ToolFrameTest, JoinLinesAndSaturatingAdd) {
  using Lines = std::vector<std::string>;
  // Line breaks go between lines only, so an empty last entry is what produces a closing one.
  EXPECT_EQ(joinLines(Lines{}), "");
  EXPECT_EQ(joinLines(Lines{"a"}), "a");
  EXPECT_EQ(joinLines(Lines{"a", ""}), "a\n");
  EXPECT_EQ(joinLines(Lines{"", "b", "c"}), "\nb\nc");

  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Sums past either end stop at that end, in both argument orders. Operands of opposite sign
  // can't overflow, so kMax + kMin is an exact -1, and kMax - 5 + 5 reaches the bound without
  // being cut.
  struct AddCase {
    std::int64_t a, b, sum;
  } cases[] = {
      {2, 3, 5},        {5, -7, -2},          {kMax, 1, kMax},     {kMax, kMax, kMax},
      {1, kMax, kMax},  {kMin, -1, kMin},     {-1, kMin, kMin},    {kMin, kMin, kMin},
      {kMax, kMin, -1}, {kMax, -1, kMax - 1}, {kMax - 5, 5, kMax}, {0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " + " + std::to_string(c.b));
    EXPECT_EQ(saturatingAdd(c.a, c.b), c.sum);
  }
}

// --- Through the dispatcher ----------------------------------------------------

class ThroughHandleTest : public ::testing::Test {
 protected:
  // The server member already exists when this runs. That works because the scan is asked of the
  // host during each call.
  void SetUp() override { host->scan = test::loadScanFixture("home.txt"); }

  // Sends a tools/call request and returns its result object, after checking
  // the envelope and the single text item.
  json::Value toolCall(const std::string& name, const json::Value& arguments, MCPServer& via) {
    json::Value request = {{"jsonrpc", "2.0"},
                           {"id", 42},
                           {"method", "tools/call"},
                           {"params", {{"name", name}, {"arguments", arguments}}}};
    std::optional<std::string> reply = via.handle(request.dump());
    if (!reply) {
      // A fatal ASSERT can't be used in a function that returns a value, so the failure is
      // recorded and an empty object returned.
      ADD_FAILURE() << "no reply";
      return json::Value::object();
    }
    // The reply has to be one line; line breaks in a tool's text must arrive escaped inside the
    // JSON string.
    EXPECT_EQ(reply->find('\n'), std::string::npos);
    json::Value parsed = json::Value::parse(*reply);
    EXPECT_EQ(parsed["jsonrpc"], "2.0");
    EXPECT_EQ(parsed["id"], 42);
    // Holds for failed tools too: they are reported inside the result, not as a JSON-RPC error.
    EXPECT_FALSE(parsed.contains("error"));
    json::Value result = parsed["result"];
    EXPECT_EQ(result["content"].size(), 1u);
    EXPECT_EQ(result["content"][0]["type"], "text");
    return result;
  }

  // Declared before server, which is initialised from it. This is also the owning reference: the
  // server holds the host weakly and would answer that Velto is not open once it is gone.
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  MCPServer server{host, Rules(test::testHome())};
};

TEST_F(ThroughHandleTest, EachReportAnswersInAToolResult) {
  struct E2ECase {
    const char* name;
    const char* arguments;
    std::string text;  // empty: the same text as a direct call
  } cases[] = {
      {"disk_overview", "{}", ""},
      {"list_folder", R"({"path": "~/Library/Application Support", "limit": 5})",
       "~/Library/Application Support: 4 GB, 20000 items. [leave] App data\n"
       "\n"
       "4 GB\t~/Library/Application Support/Foo/\t[your_call] Data for Foo"},
      {"explain", R"({"path": "~/.npm"})",
       "~/.npm\n"
       "Size: 1 GB, 3000 items\n"
       "What it is: Tool data\n"
       "Verdict: Leave alone. Settings or installed files of a command-line tool.\n"
       "To remove: not something to delete."},
      {"find_reclaimable", R"({"under": "~/.cache", "limit": 1})",
       "Safe to delete under ~/.cache: 1.5 GB in 1 entries.\n"
       "\n"
       "Tool caches: 1.5 GB in 1 entries\n"
       "  1.5 GB\t~/.cache/pip\tCache for pip"},
      {"largest_files", R"({"under": "~/Projects", "limit": 1})",
       "600 MB\t~/Projects/web/Demo Video.mp4\t[your_call] Your files"},
      {"search", R"({"name": "Taxes", "limit": 1})",
       "600 MB\t~/Documents/Taxes 2024.pdf\t[your_call] Your files\n"
       "\u2026and 1 more."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Value arguments = json::Value::parse(c.arguments);
    const json::Value result = toolCall(c.name, arguments, server);
    // A successful result leaves the key out altogether instead of setting it to false.
    EXPECT_FALSE(result.contains("isError"));
    // With no text given, the case checks only that handle passes on what a direct call returns.
    const std::string expected = c.text.empty() ? server.call(c.name, arguments) : c.text;
    EXPECT_EQ(result["content"][0]["text"], expected);
  }
}

TEST_F(ThroughHandleTest, FailuresComeBackMarkedAsErrors) {
  // Has no host, so its case fails in the frame, before any handler, and must still come back in
  // the same shape.
  MCPServer closed{std::weak_ptr<VeltoHost>(), Rules(test::testHome())};
  struct Failure {
    MCPServer* via;
    const char* name;
    const char* arguments;
    std::string text;
  } cases[] = {
      {&server, "explain", "{}", "Missing path."},
      {&server, "search", R"({"name": ""})", "Missing name."},
      {&server, "nope", "{}", "Unknown tool nope."},
      {&closed, "disk_overview", "{}", kNotOpen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Value result = toolCall(c.name, json::Value::parse(c.arguments), *c.via);
    EXPECT_EQ(result["isError"], true);
    EXPECT_EQ(result["content"][0]["text"], c.text);
  }
}

}  // namespace
}  // namespace velto
