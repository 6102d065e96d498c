// select_for_cleanup and current_view: which entries the targets name, the
// exact sequence of host calls, the notes, and the summary of ticks.
#include "tools/tools_selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_host.h"
#include "plan_tree.h"
#include "test_support.h"
#include "text/text.h"

namespace velto {
namespace {

using test::FakeHost;
using test::testHome;
using test::TreeBuilder;

// Replaces the whole summary, heading and group lines alike, when the list has no entries. Both
// tools are compared with it word for word.
const char* const kEmpty =
    "Free Up Space is empty: nothing in the scan is recognised as safe to delete.";

// A scan of the home folder whose Free Up Space list is, largest first:
// node_modules 40 MB, Caches/A 30 MB, Caches/B 30 MB, Logs 5 MB, pip 5 MB,
// target 1 MB. Logs comes before pip (equal size) because the walk meets it
// first, so "Logs" must stay before "Tool caches" in the summary.
struct SelectionFixture : testing::Test {
  // ~/code/web and ~/code/rust get a marker on the folder itself, and it is their subfolder that
  // ends up in the list. ~/Documents is the largest folder under home here yet never an entry,
  // which shows that size alone does not put a folder in the list.
  SelectionFixture() {
    tree.add("~/Library/Caches/A", 30'000'000);
    tree.add("~/Library/Caches/B", 30'000'000);
    tree.add("~/Library/Logs", 5'000'000);
    tree.add("~/code/web/node_modules", 40'000'000);
    tree.add("~/code/web", 41'000'000)->markers.insert(Markers::packageJSON());
    tree.add("~/code/rust/target", 1'000'000);
    tree.add("~/code/rust", 2'000'000)->markers.insert(Markers::cargoToml());
    tree.add("~/.cache/pip", 5'000'000);
    tree.add("~/Documents", 90'000'000);
  }
  static std::string H(const std::string& rest) { return testHome() + rest; }
  // Renders paths the way the fake host records them, so an empty list gives "[]" and two paths
  // give "[p, q]" with the home folder in front of each.
  static std::string list(const std::vector<std::string>& rests) {
    std::string out = "[";
    for (std::size_t i = 0; i < rests.size(); ++i) out += (i ? ", " : "") + H(rests[i]);
    return out + "]";
  }
  // Keeps the arguments in a member, so the returned context does not depend on how long the
  // caller's value lives. The next call overwrites them.
  ToolContext context(const json::Value& arguments) {
    args = arguments;
    return ToolContext{host, tree.scan(), rules, rules.home, args, 10};
  }
  std::string select(const char* arguments) {
    return tools::selectForCleanup(context(json::Value::parse(arguments)));
  }

  const std::string NM = "/code/web/node_modules", A = "/Library/Caches/A", B = "/Library/Caches/B",
                    Logs = "/Library/Logs", Pip = "/.cache/pip", Target = "/code/rust/target";
  // Must stay in list order, since it is compared with recorded calls as text. It is built from
  // the path members above, so it has to be declared after them.
  const std::vector<std::string> all{NM, A, B, Logs, Pip, Target};
  TreeBuilder tree{"~"};
  Rules rules{testHome()};
  FakeHost host;
  json::Value args;
};

// The JSON names untick first and only last, yet the calls run the other way round. "only" unticks
// everything and ticks its matches (A, B), tick adds NM and Target, and untick then removes B.
// That leaves 30 + 40 + 1 = 71 MB in 3 entries.
TEST_F(SelectionFixture, OnlyThenTickThenUntickInThatOrderThenSummary) {
  std::string reply =
      select(R"({"untick": ["~/Library/Caches/B"], "tick": ["~/code"], "only": ["App caches"]})");
  std::vector<std::string> expected = {
      "setTicked false " + list(all),
      "setTicked true " + list({A, B}),
      "setTicked true " + list({NM, Target}),
      "setTicked false " + list({B}),
      "openView free_up_space",
  };
  // The heading reads the ticks once in list order. The group lines then read them again in
  // summary order, where App caches (30 + 30 = 60 MB) moves ahead of the 40 MB of node_modules.
  for (const auto& e : all) expected.push_back("isTicked " + H(e));
  for (const auto& e : {A, B, NM, Logs, Pip, Target}) expected.push_back("isTicked " + H(e));
  EXPECT_EQ(host.calls, expected);
  EXPECT_EQ(reply,
            "Free Up Space: 71 MB ticked in 3 of 6 entries.\n"
            "- App caches: 60 MB in 2 entries, 1 of 2 ticked (30 MB)\n"
            "- Project dependencies: 40 MB in 1 entries, all ticked\n"
            "- Logs: 5 MB in 1 entries, none ticked\n"
            "- Tool caches: 5 MB in 1 entries, none ticked\n"
            "- Build output: 1 MB in 1 entries, all ticked");
}

TEST_F(SelectionFixture, OnlyUntickLeavesTicksAloneOtherwise) {
  host.ticked = {H(A), H(Logs)};
  std::string reply = select(R"({"untick": ["Logs"]})");
  // Without "only" there is no opening call that unticks the whole list, so the tick on A
  // survives. changes() leaves out the isTicked queries.
  EXPECT_EQ(host.changes(), (std::vector<std::string>{"setTicked false " + list({Logs}),
                                                      "openView free_up_space"}));
  EXPECT_EQ(host.ticked, std::set<std::string>{H(A)});
  EXPECT_EQ(reply.substr(0, reply.find('\n')), "Free Up Space: 30 MB ticked in 1 of 6 entries.");
}

// An "only" that matches nothing is not ignored: the existing ticks on A and Pip are still lost,
// and the empty tick call is still sent.
TEST_F(SelectionFixture, OnlyMatchingNothingUnticksAllTicksNothingAndNotes) {
  host.ticked = {H(A), H(Pip)};
  std::string reply = select(R"({"only": ["~/nowhere"]})");
  EXPECT_EQ(host.changes(),
            (std::vector<std::string>{"setTicked false " + list(all), "setTicked true []",
                                      "openView free_up_space"}));
  EXPECT_TRUE(host.ticked.empty());
  EXPECT_EQ(reply.substr(0, reply.find('\n')), "Free Up Space: Zero KB ticked in 0 of 6 entries.");
  // Notes come after the last group line, and the target is quoted as it was given, with ~ not
  // expanded.
  EXPECT_TRUE(
      reply.ends_with("\n- Build output: 1 MB in 1 entries, none ticked\n"
                      "Nothing safe to delete matches ~/nowhere."))
      << reply;
}

// A target is either a group name, compared without regard to case or surrounding blanks, or a
// path that names the entries at or below it. Paths match by whole components, so ~/Library/Cach
// finds nothing, and a path inside an entry, such as node_modules/lodash, does not select that
// entry.
TEST_F(SelectionFixture, WhatEachTargetNames) {
  const std::string h = testHome();
  struct Case {
    std::string target;
    std::vector<std::string> nodes;  // empty: the target gets a note
  } cases[] = {
      {"build OUTPUT", {Target}},
      {" \tBuild output\t ", {Target}},
      {"app caches", {A, B}},
      {"Logs", {Logs}},
      {"/", all},
      {"~", all},
      {" ~/ ", all},
      {h + "//", all},
      {"~/Library", {A, B, Logs}},
      {"~/Library/Caches/A/", {A}},
      {"/System/Volumes/Data" + h + "/Library/Logs", {Logs}},
      {"~/Library/Cach", {}},
      {"~/code/web/node_modules/lodash", {}},
      {"~/Documents", {}},
      {"other", {}},
      {"Library/Caches", {}},
      {" ", {}},
      {"\t", {}},
      {"\n", {}},
      // An escape read back is part of the name, never trimmed away.
      {"~/Library\\t", {}},
      {" \\t/", {}},
  };
  for (const auto& c : cases) {
    // All cases share one host, so the calls of the previous case must go before calls[0] is read.
    host.calls.clear();
    // The target goes in as a ready string, not as JSON text to be parsed, so a backslash followed
    // by t stays two characters.
    std::string reply =
        tools::selectForCleanup(context(json::Value{{"tick", json::Value::array({c.target})}}));
    ASSERT_FALSE(host.calls.empty()) << '"' << c.target << '"';
    // With only "tick" given, the tick call comes first, and it is sent with "[]" even when the
    // target matches nothing.
    EXPECT_EQ(host.calls[0], "setTicked true " + list(c.nodes)) << '"' << c.target << '"';
    // The target is echoed with its control characters escaped.
    std::string note = "\nNothing safe to delete matches " + text::escapeControls(c.target) + ".";
    // Checks both directions: an unmatched target must get the note, and a matched one must not.
    EXPECT_EQ(reply.ends_with(note), c.nodes.empty()) << '"' << c.target << "\"\n" << reply;
  }
}

// "Logs" is matched as a group and "~/Library/Logs" as a path, and the entry they share is not
// merged. An empty string is dropped without a note, while a single blank counts as a target and
// gets one, hence the two spaces before the full stop. Notes for tick precede those for untick.
TEST_F(SelectionFixture, ANodeNamedTwiceIsPassedTwiceAndNotesKeepTheirOrder) {
  std::string reply =
      select(R"({"tick": ["Logs", "nope", "~/Library/Logs", ""], "untick": [" ", "Tool caches"]})");
  EXPECT_EQ(host.changes(),
            (std::vector<std::string>{"setTicked true " + list({Logs, Logs}),
                                      "setTicked false " + list({Pip}), "openView free_up_space"}));
  EXPECT_TRUE(
      reply.ends_with("\nNothing safe to delete matches nope."
                      "\nNothing safe to delete matches  ."))
      << reply;
}

// Lists holding only empty strings count as no target. So does a value of the wrong type, and one
// wrong element spoils its list: ["Logs", 5] does not tick Logs.
TEST_F(SelectionFixture, NoTargetsFailsBeforeAnyHostCall) {
  const char* cases[] = {
      R"({})",
      R"({"only": [], "tick": [""], "untick": ["", ""]})",
      R"({"only": "App caches"})",
      R"({"tick": ["Logs", 5]})",
      R"({"untick": null})",
  };
  for (const char* a : cases) {
    host.calls.clear();
    try {
      select(a);
      // Reached only when select returns normally. It records the failure and lets the remaining
      // cases run.
      ADD_FAILURE() << "no failure for " << a;
    } catch (const ToolProblem& p) {
      EXPECT_EQ(p.message, "Give at least one of only, tick or untick.") << a;
    }
    EXPECT_TRUE(host.calls.empty()) << a;
  }
}

TEST_F(SelectionFixture, CurrentViewIsDescriptionBlankLineAndSummary) {
  host.description = "The Map is showing ~/code.";
  // Ticks are set directly in the fake host, so they leave no recorded call. The total is 40 + 30
  // + 30 + 5 + 5 + 1 = 111 MB.
  for (const auto& e : all) host.ticked.insert(H(e));
  std::string reply = tools::currentView(context(json::Value::object()));
  EXPECT_EQ(reply,
            "The Map is showing ~/code.\n\n"
            "Free Up Space: 111 MB ticked in 6 of 6 entries.\n"
            "- App caches: 60 MB in 2 entries, all ticked\n"
            "- Project dependencies: 40 MB in 1 entries, all ticked\n"
            "- Logs: 5 MB in 1 entries, all ticked\n"
            "- Tool caches: 5 MB in 1 entries, all ticked\n"
            "- Build output: 1 MB in 1 entries, all ticked");
  // The description is fetched before any tick is read, and the tool changes nothing in the host.
  EXPECT_EQ(host.calls.front(), "viewDescription");
  EXPECT_TRUE(host.changes().empty());
}

TEST(SelectionEmpty, BothToolsSayFreeUpSpaceIsEmpty) {
  TreeBuilder tree("~");
  tree.add("~/Projects", 50'000'000);
  tree.add("~/Library/Application Support/Foo", 20'000'000);
  Rules rules(testHome());
  FakeHost host;
  json::Value args = json::Value::parse(R"({"tick": ["x"]})");
  ToolContext ctx{host, tree.scan(), rules, rules.home, args, 10};
  EXPECT_EQ(tools::selectForCleanup(ctx),
            std::string(kEmpty) + "\nNothing safe to delete matches x.");
  // An empty list does not stop the tool: it still sends the empty tick call and opens the view.
  // No isTicked follows, as there is no entry to ask about.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"setTicked true []", "openView free_up_space"}));

  host.calls.clear();
  EXPECT_EQ(tools::currentView(ctx), host.description + "\n\n" + kEmpty);
  EXPECT_EQ(host.calls, std::vector<std::string>{"viewDescription"});
}

}  // namespace
}  // namespace velto
