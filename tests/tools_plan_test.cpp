// propose_cleanup: argument reading, the one failure, when the host is asked
// to show a plan, and the reply lines.
#include "tools/tools_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_host.h"
#include "plan_tree.h"
#include "test_support.h"

namespace velto {
namespace {

using test::FakeHost;
using test::testHome;
using test::TreeBuilder;

// Calls tools::proposeCleanup with a hand-made context, so the server's own checks play no part.
// The fixture's tree offers two folders that can be planned, and its fake host records each call
// and plan. The tests cover three outcomes: a malformed or empty proposal throws before the host
// is touched, a proposal whose items are all refused returns a text reply without a host call, and
// one accepted item is enough for the host to show a plan.
const char* const kShowing = ". Nothing is removed until the person presses Move to Trash.";
const char* const kNotInScan =
    "Not in the scan. Only folders and large files Velto has seen can be planned.";

struct ProposeFixture : testing::Test {
  ProposeFixture() {
    // The sizes reappear in the replies: 5 MB for Projects alone, 8 MB for both.
    tree.add("~/Library/Caches/com.example.editor", 3'000'000);
    tree.add("~/Projects", 5'000'000);
  }
  std::string call(const json::Value& arguments) {
    ToolContext ctx{host, tree.scan(), rules, rules.home, arguments, 10};
    return tools::proposeCleanup(ctx);
  }
  TreeBuilder tree{"/"};
  Rules rules{testHome()};
  // Lives for the whole test, so calls and plans pile up over several call() runs.
  FakeHost host;
};

TEST_F(ProposeFixture, NoProposalFailsBeforeAnyHostCall) {
  // An element that is not an object spoils the whole proposal, even next to a valid item. Objects
  // without a text path are merely skipped, so the last case fails because nothing is left.
  const char* cases[] = {
      R"({})",
      R"({"items": []})",
      R"({"items": null})",
      R"({"items": {"path": "~/Projects"}})",
      R"({"items": ["~/Projects"]})",
      R"({"items": [{"path": "~/Projects"}, "~/Projects"]})",
      R"({"items": [{"reason": "old"}, {"path": 5}, {"path": null}, {"path": ["~/Projects"]}]})",
  };
  for (const char* args : cases) {
    try {
      call(json::Value::parse(args));
      ADD_FAILURE() << "no failure for " << args;
    } catch (const ToolProblem& p) {
      EXPECT_EQ(p.message, "A plan needs at least one item with a path.") << args;
    }
    // Checks all recorded calls and not just changes(), so even a read of the host would fail
    // here.
    EXPECT_TRUE(host.calls.empty()) << args;
  }
}

TEST_F(ProposeFixture, OneAcceptedItemIsShownAndCountedAsItem) {
  std::string reply = call(json::Value::parse(
      R"({"title": "Spring clean", "items": [{"path": "~/Projects", "reason": "Old."}]})"));
  EXPECT_EQ(reply,
            std::string("Velto is showing the plan \"Spring clean\": 1 item, 5 MB") + kShowing);
  EXPECT_EQ(host.changes(), std::vector<std::string>{"showPlan Spring clean"});
  ASSERT_EQ(host.plans.size(), 1u);
  const CleanupPlan& plan = host.plans[0];
  EXPECT_EQ(plan.author, CleanupPlan::Author::claude);
  ASSERT_EQ(plan.items.size(), 1u);
  // The plan stores the full path although the proposal used "~".
  EXPECT_EQ(plan.items[0].path, testHome() + "/Projects");
  EXPECT_EQ(plan.items[0].reason, "Old.");
}

TEST_F(ProposeFixture, TitleDefaultsToCleanupAndIsNotTrimmed) {
  // Only a missing, empty or non-text title falls back to "Cleanup"; a single space is kept as a
  // title.
  struct Case {
    const char* title;  // JSON value, or nullptr for no key
    std::string expected;
    std::string shown = "";  // in the reply's first line, when not `expected`
  } cases[] = {
      {nullptr, "Cleanup"},
      {R"("")", "Cleanup"},
      {"7", "Cleanup"},
      {"null", "Cleanup"},
      {R"(" ")", " "},
      {R"(" Mine ")", " Mine "},
      // The plan keeps the title as given; the reply's line shows it escaped.
      {R"("two\nlines \u202Egpj")", "two\nlines \u202Egpj", "two\\nlines \\u202Egpj"},
  };
  for (const auto& c : cases) {
    // Drops the plan of the previous pass, so that plans[0] is the one from this call.
    host.plans.clear();
    json::Value args = json::Value::parse(R"({"items": [{"path": "~/Projects"}]})");
    if (c.title) args["title"] = json::Value::parse(c.title);
    std::string reply = call(args);
    ASSERT_EQ(host.plans.size(), 1u) << c.expected;
    EXPECT_EQ(host.plans[0].title, c.expected);
    const std::string shown = c.shown.empty() ? c.expected : c.shown;
    // rfind limited to position 0 is a starts-with test.
    EXPECT_EQ(reply.rfind("Velto is showing the plan \"" + shown + "\": ", 0), 0u) << reply;
    // Even a title with a line break in it must leave the reply on one line.
    EXPECT_EQ(reply.find('\n'), std::string::npos) << reply;
  }
}

TEST_F(ProposeFixture, SkipsObjectsWithoutTextPathAndIgnoresNonTextReasons) {
  std::string reply = call(json::Value::parse(R"({"items": [
      {"reason": "no path"},
      {"path": "~/Projects", "reason": 12},
      {"path": 3},
      {"path": "~/Library/Caches/com.example.editor", "reason": ""}]})"));
  // The two objects without a text path vanish silently: they are not counted and get no "Not
  // allowed" line. The others keep their order, 5 MB + 3 MB = 8 MB.
  EXPECT_EQ(reply, std::string("Velto is showing the plan \"Cleanup\": 2 items, 8 MB") + kShowing);
  ASSERT_EQ(host.plans.size(), 1u);
  ASSERT_EQ(host.plans[0].items.size(), 2u);
  // A reason that is a number or empty text is replaced by a default that depends on what the path
  // is.
  EXPECT_EQ(host.plans[0].items[0].reason,
            "Velto does not recognise this, so it is treated as yours to decide.");
  EXPECT_EQ(host.plans[0].items[1].reason,
            "A cache. The app rebuilds it; the first launch after may be slower.");
}

TEST_F(ProposeFixture, EveryProposalRefusedShowsNothing) {
  // An empty path is still text, so unlike a missing one it is reported as refused, on a line with
  // nothing before the colon.
  std::string reply = call(json::Value::parse(
      R"({"items": [{"path": "~/Library"}, {"path": "~/gone/"}, {"path": ""}]})"));
  EXPECT_EQ(reply,
            "Nothing was added to a plan.\n"
            "Not allowed:\n"
            "- ~/Library: App settings and data: Where apps keep their settings and data.\n"
            "- ~/gone: " +
                std::string(kNotInScan) +
                "\n"
                "- : " +
                kNotInScan);
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(ProposeFixture, AcceptedAndRefusedTogether) {
  std::string reply = call(json::Value::parse(
      R"({"title": "Mixed", "items": [{"path": "/"}, {"path": "~/Projects"},
          {"path": "~/Library/Caches/com.example.editor"}, {"path": "/opt/x"}]})"));
  // Refused items count neither in the number nor in the size, and are listed in the order they
  // were proposed.
  EXPECT_EQ(reply, std::string("Velto is showing the plan \"Mixed\": 2 items, 8 MB") + kShowing +
                       "\nNot allowed:\n"
                       "- /: This is the whole scan.\n"
                       "- /opt/x: " +
                       kNotInScan);
  EXPECT_EQ(host.changes(), std::vector<std::string>{"showPlan Mixed"});
}

// On Linux the reply names where the person acts: the window's button, or
// the plan's trash script.
TEST_F(ProposeFixture, LinuxReplyNamesTheWindowAndTheTrashScript) {
  // Given as a full path, but the reply must shorten it to "~/.local/share/Velto".
  const std::string support = testHome() + "/.local/share/Velto";
  // Has to come before call(), which hands the fixture's rules to the context.
  rules = Rules(testHome(), Profile::linux, {.support = support});
  const std::string reply =
      call(json::Value::parse(R"({"items":[{"path":"~/Projects"},{"path":"/nowhere"}]})"));
  const std::string prefix =
      "Velto is showing the plan \"Cleanup\": 1 item, 5 MB. Nothing is removed until the person "
      "presses Move to Trash in Velto's window (~/.local/share/Velto/window-url holds its address) "
      "or runs its trash script, ~/.local/share/Velto/plans/";
  EXPECT_EQ(reply.substr(0, prefix.size()), prefix) << reply;
  const std::string rest = reply.substr(prefix.size());
  // Skips the script's base name, whose 36 characters are not checked, and compares everything
  // after it.
  EXPECT_EQ(rest.substr(36), std::string(".sh.\nNot allowed:\n- /nowhere: ") + kNotInScan);
}

}  // namespace
}  // namespace velto
