/*
 * Runs the scan, show, highlight and open-view tools against a fake host and compares both the
 * reply text and the exact list of host calls. Apart from the scan tool, which needs only a host,
 * the tools run through a small harness that builds a fresh scan tree and host for each case, so
 * no recorded call leaks into the next. Most tests are tables of arguments with the expected reply
 * and calls. Refused arguments must raise a tool problem before the host is touched.
 */
#include "tools/tools_view.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_host.h"
#include "mcp/mcp_server.h"
#include "model/models.h"
#include "rules/rules.h"
#include "test_support.h"
#include "text/json.h"

namespace velto {
namespace {

using json::Value;

// ~ (10 GB) with Projects/ (3 GB: app/ 2 GB, movie.mov 1 GB) and notes.txt (50 MB).
std::shared_ptr<Scan> makeScan() {
  const std::string home = test::testHome();
  // Only the root is given a full path; the nodes below carry just a name, and their paths follow
  // from their parents. Sizes are set by hand and not summed: the children come to 3.05 GB, but
  // the root stays at 10 GB.
  NodePtr root = Node::make(home.substr(home.rfind('/') + 1), true, 10'000'000'000, 10, home);
  NodePtr projects = Node::make("Projects", true, 3'000'000'000, 5);
  NodePtr app = Node::make("app", true, 2'000'000'000, 3);
  NodePtr movie = Node::make("movie.mov", false, 1'000'000'000, 0);
  NodePtr notes = Node::make("notes.txt", false, 50'000'000, 0);
  root->add(projects);
  root->add(notes);
  projects->add(app);
  projects->add(movie);
  return std::make_shared<Scan>(root, 0, 1, 0);
}

// Holds everything a tool call needs. A test may replace the scan before calling run, which reads
// it only then.
struct Call {
  std::shared_ptr<Scan> scan = makeScan();
  test::FakeHost host;
  Rules rules{test::testHome()};

  // Takes the tool as a plain function pointer, so any tool with this signature fits. The context
  // is built per call and used only while the tool runs, so a temporary argument value is fine.
  std::string run(std::string (*tool)(const ToolContext&), const Value& arguments) {
    ToolContext ctx{host, scan, rules, rules.home, arguments, 1};
    return tool(ctx);
  }
};

// Only the state "scanning" blocks a start. Any other text, including the message of a scan that
// stopped early, leads to a new one, and the state is always asked before startScan.
TEST(ToolsViewScan, StartsOnlyWhenNoScanRuns) {
  struct Case {
    std::string state;
    std::string reply;
    std::vector<std::string> calls;
  } cases[] = {
      {"scanning", "A scan is already running.", {"scanState"}},
      {"idle",
       "Scan started. It takes about a minute. Call disk_overview to see whether it has "
       "finished.",
       {"scanState", "startScan"}},
      {"The scan stopped early: gdu crashed",
       "Scan started. It takes about a minute. Call disk_overview to see whether it has "
       "finished.",
       {"scanState", "startScan"}},
  };
  for (const Case& c : cases) {
    test::FakeHost host;
    host.state = c.state;
    EXPECT_EQ(tools::scan(host), c.reply) << c.state;
    EXPECT_EQ(host.calls, c.calls) << c.state;
  }
}

TEST(ToolsViewScan, WorksThroughTheFrameWithoutAScan) {
  // The test keeps its own pointer to the host it hands to the server, so it can read the recorded
  // calls afterwards.
  auto host = std::make_shared<test::FakeHost>();
  MCPServer server(host, Rules(test::testHome()));
  EXPECT_EQ(server.call("scan", Value::object()),
            "Scan started. It takes about a minute. Call disk_overview to see whether it has "
            "finished.");
  // changes() leaves out the scanState query, so only the start remains.
  EXPECT_EQ(host->changes(), std::vector<std::string>{"startScan"});
}

// A file cannot be zoomed into, so its parent is shown, and the reply gives the parent's size:
// movie.mov is 1 GB, but the answer says 3 GB for ~/Projects. The reply shortens home to ~, while
// the host receives the absolute path.
TEST(ToolsViewShow, ZoomsToTheFolderOrTheFilesFolder) {
  const std::string home = test::testHome();
  struct Case {
    std::string path;
    std::string reply;
    std::string zoomed;
  } cases[] = {
      {"~/Projects", "The map now shows ~/Projects (3 GB).", home + "/Projects"},
      {"~/Projects/app/", "The map now shows ~/Projects/app (2 GB).", home + "/Projects/app"},
      {"~/Projects/movie.mov", "The map now shows ~/Projects (3 GB).", home + "/Projects"},
      {"~/notes.txt", "The map now shows ~ (10 GB).", home},
      {"~", "The map now shows ~ (10 GB).", home},
  };
  for (const Case& c : cases) {
    Call call;
    EXPECT_EQ(call.run(tools::show, Value{{"path", c.path}}), c.reply) << c.path;
    // The map must be opened before it is zoomed, so the order of the two calls is part of the
    // check.
    EXPECT_EQ(call.host.calls, (std::vector<std::string>{"openView map", "zoomMap " + c.zoomed}))
        << c.path;
  }
}

TEST(ToolsViewShow, AFileWithoutParentIsItsOwnTarget) {
  Call call;
  // Here the file is the root of the scan, so there is no parent to fall back on. Its path lies
  // outside home and is shown unshortened.
  call.scan = std::make_shared<Scan>(
      Node::make("disk.img", false, 20'000'000, 0, std::string("/data/disk.img")), 0, 1, 0);
  EXPECT_EQ(call.run(tools::show, Value{{"path", "/data/disk.img"}}),
            "The map now shows /data/disk.img (20 MB).");
  EXPECT_EQ(call.host.calls, (std::vector<std::string>{"openView map", "zoomMap /data/disk.img"}));
}

// A missing, empty or non-string path gives the same message. A path that is not in the scan is
// reported in absolute form without its trailing slash.
TEST(ToolsViewShow, FailsBeforeAnyHostCall) {
  struct Case {
    Value arguments;
    std::string message;
  } cases[] = {
      {Value::object(), "Missing path."},
      {Value{{"path", ""}}, "Missing path."},
      {Value{{"path", 7}}, "Missing path."},
      {Value{{"path", "~/Nowhere/"}},
       test::testHome() +
           "/Nowhere is not in the scan. It may not exist, or it may be smaller than what Velto "
           "lists (folders under 1 MB, files under 10 MB). Use list_folder on its parent."},
  };
  for (const Case& c : cases) {
    Call call;
    try {
      call.run(tools::show, c.arguments);
      ADD_FAILURE() << "no problem thrown for " << c.arguments.dump();
    } catch (const MCPServer::ToolProblem& problem) {
      EXPECT_EQ(problem.message, c.message) << c.arguments.dump();
    }
    EXPECT_TRUE(call.host.calls.empty()) << c.arguments.dump();
  }
}

// Anything but a list made up of strings counts as no paths and clears the highlight, still
// passing on a label if there is one. A path given twice counts twice: app at 2 GB gives 2 entries
// and 4 GB. Unknown paths are trimmed, expanded and listed in the reply. The map is opened only if
// at least one path was found.
TEST(ToolsViewHighlight, RepliesAndHostCalls) {
  const std::string home = test::testHome();
  struct Case {
    Value arguments;
    std::string reply;
    std::vector<std::string> calls;
  } cases[] = {
      {Value::object(), "Highlight cleared.", {"highlightNodes []"}},
      {Value{{"paths", Value::array()}, {"label", "Old stuff"}},
       "Highlight cleared.",
       {"highlightNodes [] Old stuff"}},
      {Value{{"paths", "~/Projects"}}, "Highlight cleared.", {"highlightNodes []"}},
      {Value{{"paths", {"~/Projects", 3}}}, "Highlight cleared.", {"highlightNodes []"}},
      {Value{{"paths", {"~/Projects"}}, {"label", "Big"}},
       "Highlighted 1 entry, 3 GB in total.",
       {"openView map", "highlightNodes [" + home + "/Projects] Big"}},
      {Value{{"paths", {"~/Projects/app", "~/Projects/app"}}, {"label", 5}},
       "Highlighted 2 entries, 4 GB in total.",
       {"openView map", "highlightNodes [" + home + "/Projects/app, " + home + "/Projects/app]"}},
      {Value{{"paths", {" ~/gone ", "~/notes.txt", "/elsewhere/"}}},
       "Highlighted 1 entry, 50 MB in total. Not in the scan: " + home + "/gone, /elsewhere.",
       {"openView map", "highlightNodes [" + home + "/notes.txt]"}},
      {Value{{"paths", {"~/gone", "/elsewhere"}}, {"label", "x"}},
       "Highlighted 0 entries, Zero KB in total. Not in the scan: " + home + "/gone, /elsewhere.",
       {"highlightNodes [] x"}},
  };
  for (const Case& c : cases) {
    Call call;
    EXPECT_EQ(call.run(tools::highlight, c.arguments), c.reply) << c.arguments.dump();
    EXPECT_EQ(call.host.calls, c.calls) << c.arguments.dump();
  }
}

// The view must match exactly, including case and underscores; "Map" and "free up space" are
// refused rather than corrected.
TEST(ToolsViewOpenView, AcceptsExactlyTheTwoViews) {
  struct Case {
    Value arguments;
    std::string reply;  // empty: refused
  } cases[] = {
      {Value{{"view", "map"}}, "Velto now shows the Map."},
      {Value{{"view", "free_up_space"}}, "Velto now shows Free Up Space."},
      {Value{{"view", "Map"}}, ""},
      {Value{{"view", "free up space"}}, ""},
      {Value{{"view", ""}}, ""},
      {Value{{"view", true}}, ""},
      {Value::object(), ""},
  };
  for (const Case& c : cases) {
    Call call;
    if (c.reply.empty()) {
      try {
        call.run(tools::openView, c.arguments);
        ADD_FAILURE() << "accepted " << c.arguments.dump();
      } catch (const MCPServer::ToolProblem& problem) {
        EXPECT_EQ(problem.message, "view must be map or free_up_space.");
      }
      EXPECT_TRUE(call.host.calls.empty()) << c.arguments.dump();
    } else {
      EXPECT_EQ(call.run(tools::openView, c.arguments), c.reply);
      // The accepted name reaches the host unchanged, so the expected call is built from the
      // argument itself.
      EXPECT_EQ(call.host.calls,
                std::vector<std::string>{"openView " + c.arguments["view"].get<std::string>()});
    }
  }
}

}  // namespace
}  // namespace velto
