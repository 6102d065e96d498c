#include "tools/tools_history.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fake_host.h"
#include "store/scan_compare.h"
#include "test_support.h"
#include "text/json.h"

namespace velto {
namespace {

using json::Value;

constexpr std::int64_t kMB = 1'000'000;
constexpr std::int64_t kDay = 86'400'000;
// 2026-12-17T12:00:00Z
constexpr std::int64_t kNow = 1'797'508'800'000;

// A tree from "path size" rows under the root `root`: a path ending in "/"
// is a folder; parents come before their children.
NodePtr tree(const std::string& root, std::int64_t rootSize,
             const std::vector<std::pair<std::string, std::int64_t>>& rows) {
  NodePtr top = Node::make(root.substr(root.rfind('/') + 1), true, rootSize, 0, root);
  std::map<std::string, NodePtr> folders{{"", top}};
  for (const auto& [path, size] : rows) {
    const bool folder = path.ends_with('/');
    const std::string bare = folder ? path.substr(0, path.size() - 1) : path;
    const std::size_t slash = bare.rfind('/');
    const std::string parent = slash == std::string::npos ? "" : bare.substr(0, slash);
    NodePtr node = Node::make(bare.substr(slash + 1), folder, size, 0);
    folders.at(parent)->add(node);
    if (folder) folders[bare] = node;
  }
  return top;
}

std::shared_ptr<Scan> scanAt(NodePtr root, std::int64_t millis) {
  return std::make_shared<Scan>(std::move(root), static_cast<double>(millis) / 1000, 1, 0);
}

const std::string kNfc = "Caf\u00e9";
const std::string kNfd = "Cafe\u0301";

// Before and after of one home folder: a chain of folders that grew, a file
// that shrank, a folder that went, a file that came, a folder renamed, and
// names that are only canonically equivalent.
struct History {
  std::string home = test::testHome();
  std::shared_ptr<Scan> before = scanAt(tree(home, 1000 * kMB,
                                             {{"Projects/", 300 * kMB},
                                              {"Projects/app/", 200 * kMB},
                                              {"Projects/app/build/", 150 * kMB},
                                              {"Projects/old/", 60 * kMB},
                                              {"Downloads/", 100 * kMB},
                                              {"Downloads/a.iso", 50 * kMB},
                                              {"Photos/", 200 * kMB},
                                              {kNfc + "/", 20 * kMB},
                                              {"notes.bin", 15 * kMB}}),
                                        kNow - 3 * kDay);
  std::shared_ptr<Scan> after = scanAt(tree(home, 1015 * kMB,
                                            {{"Projects/", 310 * kMB},
                                             {"Projects/app/", 250 * kMB},
                                             {"Projects/app/build/", 200 * kMB},
                                             {"Projects/new.bin", 20 * kMB},
                                             {"Pictures/", 200 * kMB},
                                             {"Downloads/", 80 * kMB},
                                             {"Downloads/a.iso", 30 * kMB},
                                             {kNfd + "/", 20 * kMB},
                                             {"notes.bin", 15 * kMB}}),
                                       kNow - kDay);
  test::FakeHost host;
  Rules rules{home};

  History() {
    host.now = kNow;
    for (const auto& scan : {before, after}) {
      const std::int64_t millis = toMillis(scan->date);
      host.history.push_back(
          {ScanHistory::fileName(home, millis), millis, ScanHistory::rootKey(home), 100});
    }
    host.saved[host.history[0].file] = before;
  }

  std::string run(const Value& arguments) {
    ToolContext ctx{host, after, rules, rules.home, arguments, clampedLimit(arguments)};
    return tools::compareScans(ctx);
  }
  std::string problem(const Value& arguments) {
    try {
      return "no problem: " + run(arguments);
    } catch (const ToolProblem& p) {
      return p.message;
    }
  }
};

TEST(CompareScans, ReportsWhatGrewShrankAppearedAndWent) {
  History h;
  const std::string reply = h.run(Value::object());
  EXPECT_EQ(reply,
            "Compared the scan of " + h.home +
                " from 2026-12-16T12:00:00Z with the one from 2026-12-14T12:00:00Z.\n"
                "~: 1 GB \u2192 1.02 GB, +15 MB.\n"
                "\n"
                "Grew most:\n"
                "+50 MB\t~/Projects/app/build/\t150 MB \u2192 200 MB\t[your_call] Your files\n"
                "\n"
                "Shrank most:\n"
                "-20 MB\t~/Downloads/\t100 MB \u2192 80 MB\t[your_call] Your files\n"
                "-20 MB\t~/Downloads/a.iso\t50 MB \u2192 30 MB\t[your_call] Your files\n"
                "\n"
                "Appeared:\n"
                "200 MB\t~/Pictures/\t[your_call] Your files\n"
                "20 MB\t~/Projects/new.bin\t[your_call] Your files\n"
                "\n"
                "Disappeared:\n"
                "200 MB\t~/Photos/\t[your_call] Your files\n"
                "60 MB\t~/Projects/old/\t[your_call] Your files\n"
                "\n"
                "Only listed entries are compared (folders of 1 MB and more, files of 10 MB and "
                "more); the unlisted rest grew by 15 MB in total.");
  // Read-only: it only brings the Changes view forward.
  EXPECT_EQ(h.host.changes(),
            std::vector<std::string>{"showChanges " + h.host.history[0].file + " last " + h.home});
}

TEST(CompareScans, MatchesExactBytesBeforeEquivalentNames) {
  // Both spellings exist side by side (different files on Linux): each keeps
  // its own partner, so nothing changed; with one spelling per scan they
  // are still one entry.
  const std::string root = "/r";
  auto both = [&](std::int64_t nfd) {
    return tree(root, 100 * kMB, {{kNfc + "/", 30 * kMB}, {kNfd + "/", nfd}});
  };
  ScanComparison same = compareFolders(both(20 * kMB), both(20 * kMB));
  EXPECT_TRUE(same.grew.empty() && same.shrank.empty() && same.appeared.empty() &&
              same.gone.empty());
  ScanComparison grown = compareFolders(both(20 * kMB), both(25 * kMB));
  ASSERT_EQ(grown.grew.size(), 1u);
  EXPECT_EQ(grown.grew[0].after->name, kNfd);

  ScanComparison spelled = compareFolders(tree(root, 100 * kMB, {{kNfc + "/", 30 * kMB}}),
                                          tree(root, 100 * kMB, {{kNfd + "/", 30 * kMB}}));
  EXPECT_TRUE(spelled.appeared.empty() && spelled.gone.empty());

  // A file that became a folder of the same name is gone and new.
  ScanComparison kind = compareFolders(tree(root, 100 * kMB, {{"x", 30 * kMB}}),
                                       tree(root, 100 * kMB, {{"x/", 30 * kMB}}));
  EXPECT_EQ(kind.appeared.size(), 1u);
  EXPECT_EQ(kind.gone.size(), 1u);
}

// Crafted trees that made the matching quadratic: tens of thousands of
// children of one name, and as many names in one spelling against the
// other. Each child is matched once (equal names in turn), every one found.
TEST(CompareScans, CraftedFoldersMatchEachChildOnce) {
  constexpr int kChildren = 20'000;
  auto folder = [](auto nameOf) {
    NodePtr root = Node::make("r", true, 0, 0, std::string("/r"));
    for (int i = 0; i < kChildren; ++i) root->add(Node::make(nameOf(i), true, 2 * kMB, 1));
    return root;
  };
  // The same name throughout: matched in turn, nothing new or gone.
  ScanComparison equal = compareFolders(folder([](int) { return std::string("same"); }),
                                        folder([](int) { return std::string("same"); }));
  EXPECT_TRUE(equal.appeared.empty() && equal.gone.empty());
  // Decomposed names against composed ones: each finds its partner.
  ScanComparison spelled = compareFolders(folder([](int i) { return kNfd + std::to_string(i); }),
                                          folder([](int i) { return kNfc + std::to_string(i); }));
  EXPECT_TRUE(spelled.appeared.empty() && spelled.gone.empty());
  EXPECT_TRUE(spelled.grew.empty() && spelled.shrank.empty());
}

TEST(CompareScans, UnderALimitAndOtherSince) {
  History h;
  // Under one folder, one entry per list.
  const std::string reply = h.run({{"under", "~/Projects"}, {"limit", 1}, {"since", "2d"}});
  EXPECT_NE(reply.find("~/Projects: 300 MB \u2192 310 MB, +10 MB.\n"), std::string::npos) << reply;
  EXPECT_NE(reply.find("Appeared:\n20 MB\t~/Projects/new.bin\t"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("Pictures"), std::string::npos) << reply;
  EXPECT_NE(reply.find("the unlisted rest shrank by 10 MB in total."), std::string::npos) << reply;

  // A folder in one scan only is all new.
  const std::string pictures = h.run({{"under", "~/Pictures"}});
  EXPECT_NE(pictures.find("~/Pictures: Zero KB \u2192 200 MB, +200 MB (not in the earlier scan)."),
            std::string::npos)
      << pictures;
}

TEST(CompareScans, ClearErrors) {
  struct Case {
    const char* what;
    Value arguments;
    std::string message;
  };
  History h;
  const std::string root = "~";
  const Case cases[] = {
      {"a since of no known form",
       {{"since", "last week"}},
       "since must be \"last\", a day such as \"2026-12-01\", or a number of days such as "
       "\"7d\"."},
      {"a day before the oldest scan",
       {{"since", "2026-12-01"}},
       "There is no scan of ~ from 2026-12-01 or earlier. The oldest kept scan is from "
       "2026-12-14T12:00:00Z; pass a later since, or since \"last\"."},
      {"days before the oldest scan",
       {{"since", "30d"}},
       "There is no scan of ~ from 30 days ago or earlier. The oldest kept scan is from "
       "2026-12-14T12:00:00Z; pass a later since, or since \"last\"."},
      {"under in neither scan",
       {{"under", "~/Nowhere/"}},
       h.home +
           "/Nowhere is in neither scan. It may not exist, or it may be smaller than what Velto "
           "lists (folders under 1 MB, files under 10 MB). Use list_folder on its parent."},
      {"under empty", {{"under", ""}}, "Missing under."},
  };
  for (const Case& c : cases) {
    History fresh;
    EXPECT_EQ(fresh.problem(c.arguments), c.message) << c.what;
    EXPECT_TRUE(fresh.host.changes().empty()) << c.what;
  }

  // Only the current scan is kept: say when there will be an earlier one.
  History only;
  only.host.history.erase(only.host.history.begin());
  EXPECT_EQ(only.problem(Value::object()),
            "There is no earlier scan of ~ to compare with. Velto keeps every finished scan, so "
            "there will be one after the next scan (call the scan tool, or ask the person to "
            "press Scan in Velto).");
}

TEST(CompareScans, SkipsADamagedScanWithANote) {
  History h;
  // A newer earlier scan whose file is damaged (the fake has no scan for it).
  const std::int64_t millis = kNow - 2 * kDay;
  h.host.history.insert(h.host.history.begin() + 1, {ScanHistory::fileName(h.home, millis), millis,
                                                     ScanHistory::rootKey(h.home), 100});
  const std::string reply = h.run(Value::object());
  EXPECT_NE(reply.find("with the one from 2026-12-14T12:00:00Z."), std::string::npos) << reply;
  EXPECT_TRUE(reply.ends_with("\nThe scan from 2026-12-15T12:00:00Z was skipped: " +
                              h.host.history[1].file + " is damaged or cut short."))
      << reply;
}

}  // namespace
}  // namespace velto
