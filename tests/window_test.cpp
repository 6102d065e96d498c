// The window: the request checks of its server, the map's cut of a tree,
// and Move to Trash from the host's own lists into the test HOME's trash.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app_host.h"
#include "format.h"
#include "mcp_server.h"
#include "plan.h"
#include "plan_tree.h"
#include "test_support.h"
#include "trash.h"
#include "window_model.h"
#include "window_server.h"
#ifdef VELTO_HAVE_GEN
#include "gen.h"
#endif

namespace velto {
namespace {

namespace fs = std::filesystem;

TEST(WindowServerTest, AdmitsOnlyRequestsWithTheSecretFromOurOwnOrigin) {
  const std::string secret = "0123456789abcdef0123456789abcdef";
  const std::string cookie = std::string(WindowServer::kCookieName) + "=" + secret;
  const std::string ours = "http://127.0.0.1:8123";
  using F = WindowServer::Facts;
  struct Case {
    const char* name;
    F facts;
    bool admitted;
  };
  const std::vector<Case> cases = {
      {"page with the URL's secret", {"GET", "/", "127.0.0.1:8123", {}, {}, secret}, true},
      {"page by localhost", {"GET", "/", "localhost:8123", {}, {}, secret}, true},
      {"api with the cookie",
       {"GET", "/api/state", "127.0.0.1:8123", {}, "a=b; " + cookie, {}},
       true},
      {"POST from our origin", {"POST", "/api/view", "127.0.0.1:8123", ours, cookie, {}}, true},
      {"HEAD with the cookie", {"HEAD", "/app.js", "127.0.0.1:8123", {}, cookie, {}}, true},
      {"no secret at all", {"GET", "/", "127.0.0.1:8123", {}, {}, {}}, false},
      {"wrong secret in the URL",
       {"GET", "/", "127.0.0.1:8123", {}, {}, "f" + secret.substr(1)},
       false},
      {"secret of another length", {"GET", "/", "127.0.0.1:8123", {}, {}, secret + "0"}, false},
      {"wrong cookie", {"GET", "/api/state", "127.0.0.1:8123", {}, "velto_window=x", {}}, false},
      {"URL secret only opens the page",
       {"GET", "/api/state", "127.0.0.1:8123", {}, {}, secret},
       false},
      {"URL secret is not for a POST", {"POST", "/", "127.0.0.1:8123", ours, {}, secret}, false},
      {"rebinding: another host name",
       {"GET", "/", "evil.example:8123", {}, cookie, secret},
       false},
      {"another port", {"GET", "/api/state", "127.0.0.1:8124", {}, cookie, {}}, false},
      {"no Host", {"GET", "/api/state", "", {}, cookie, {}}, false},
      {"POST from another origin",
       {"POST", "/api/trash", "127.0.0.1:8123", "http://evil.example", cookie, {}},
       false},
      {"POST without an Origin", {"POST", "/api/trash", "127.0.0.1:8123", {}, cookie, {}}, false},
      {"POST with origin null",
       {"POST", "/api/trash", "127.0.0.1:8123", "null", cookie, {}},
       false},
      {"GET from another origin",
       {"GET", "/api/state", "127.0.0.1:8123", "http://evil.example", cookie, {}},
       false},
      {"PUT", {"PUT", "/api/view", "127.0.0.1:8123", ours, cookie, {}}, false},
      {"OPTIONS preflight", {"OPTIONS", "/api/view", "127.0.0.1:8123", ours, cookie, {}}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WindowServer::admits(c.facts, 8123, secret), c.admitted) << c.name;
  // Before start there is no secret, and nothing is admitted.
  EXPECT_FALSE(WindowServer::admits(cases[0].facts, 8123, ""));
}

// Every drawn folder's children and its "smaller items" add up to its size;
// returns the number of drawn entries below `node` and checks the depth.
std::size_t checkNode(const json::Value& node, int depth, int maxDepth) {
  std::size_t count = 0;
  if (!node.contains("c")) return 0;
  EXPECT_LT(depth, maxDepth) << node.dump();
  std::int64_t sum = node.value("o", std::int64_t{0});
  for (const json::Value& child : node["c"]) {
    sum += child["s"].get<std::int64_t>();
    count += 1 + checkNode(child, depth + 1, maxDepth);
  }
  EXPECT_EQ(sum, node["s"].get<std::int64_t>()) << node["n"];
  return count;
}

TEST(WindowMapTest, SmallEntriesAreSummedAndTheBudgetHolds) {
  test::TreeBuilder tree("~");
  tree.root->size = 10'000;
  tree.add("~/big", 9'000);
  tree.add("~/big/a", 8'000);
  tree.add("~/big/b", 900);  // 100 of big is its own remainder
  tree.add("~/tiny1", 50, false);
  tree.add("~/tiny2", 50, false);
  // 900 unlisted bytes of the root join its smaller items.
  const Rules rules(test::testHome());

  json::Value all = window::map(tree.root, rules,
                                {.maxTiles = 100, .maxDepth = 3, .minFractionDenominator = 100});
  EXPECT_EQ(all["path"], "~");
  EXPECT_EQ(all["ancestors"], json::Value::array());
  const json::Value& root = all["tree"];
  ASSERT_EQ(root["c"].size(), 1u);
  EXPECT_EQ(root["c"][0]["n"], "big");
  EXPECT_EQ(root["o"], 1'000);  // tiny1 + tiny2 + the unlisted 900
  EXPECT_EQ(root["on"], 2);
  EXPECT_EQ(root["c"][0]["c"].size(), 2u);
  EXPECT_EQ(root["c"][0]["o"], 100);
  EXPECT_EQ(checkNode(root, 0, 3), 3u);

  // One tile: the biggest entry, the rest summed.
  json::Value one =
      window::map(tree.root, rules, {.maxTiles = 1, .maxDepth = 3, .minFractionDenominator = 100});
  EXPECT_EQ(checkNode(one["tree"], 0, 3), 1u);
  EXPECT_FALSE(one["tree"]["c"][0].contains("c"));

  // Zoomed below the root: the breadcrumb leads back up.
  json::Value zoomed = window::map(tree.root->children[0], rules);
  EXPECT_EQ(zoomed["path"], "~/big");
  ASSERT_EQ(zoomed["ancestors"].size(), 1u);
  EXPECT_EQ(zoomed["ancestors"][0]["path"], "~");
}

#ifdef VELTO_HAVE_GEN
TEST(WindowMapTest, AGeneratedScanStaysWithinTheLimits) {
  auto scan = gen::generateScan(60'000, 7, test::testHome());
  const window::MapLimits limits;
  json::Value answer = window::map(scan->root, Rules(test::testHome()), limits);
  const std::size_t drawn = checkNode(answer["tree"], 0, limits.maxDepth);
  EXPECT_GT(drawn, 20u);
  EXPECT_LE(drawn, limits.maxTiles);
  // Every path the page rebuilds names the node the app would find.
  std::function<void(const json::Value&, const std::string&)> walk = [&](const json::Value& node,
                                                                         const std::string& path) {
    NodePtr found = scan->nodeAt(path, test::testHome());
    ASSERT_TRUE(found) << path;
    EXPECT_EQ(found->size, node["s"].get<std::int64_t>()) << path;
    if (!node.contains("c")) return;
    for (const json::Value& child : node["c"]) {
      const std::string name = child["n"];
      walk(child, child.value("p", path.ends_with('/') ? path + name : path + "/" + name));
    }
  };
  walk(answer["tree"], answer["path"]);
}
#endif

// A host whose scan is `tree`, with a scanner the test finishes by hand.
struct Host {
  test::TempDir support;
  std::ostringstream out, err;
  DiskScanner::CompletionHandler completion;
  std::shared_ptr<AppHost> host;

  explicit Host(std::shared_ptr<Scan> scan) {
    host = std::make_shared<AppHost>(
        AppHost::Settings{.root = test::testHome(),
                          .storePath = support.str() + "/last-scan.txt",
                          .supportFolder = support.str(),
                          .home = test::testHome()},
        [this](const std::string&, DiskScanner::ProgressHandler, DiskScanner::CompletionHandler c) {
          completion = std::move(c);
        },
        out, err, false);
    host->startScan();
    std::move(completion)(scan);
  }
};

// Real entries under the test HOME (on the file system of its trash).
struct Files {
  test::TreeBuilder tree{"~"};
  fs::path base = fs::path(test::testHome()) / "window-trash";

  Files() {
    fs::remove_all(base);
    tree.root->size = 3'000;
    tree.add("~/window-trash", 3'000);
    add("proj/node_modules", 1'000, true);
    add("proj/package.json", 0, false);
    add("other/node_modules", 1'000, true);
    add("keep.txt", 1'000, false);
    tree.root->children[0]->children[0]->markers.insert(Markers::packageJSON());
    tree.root->children[0]->children[1]->markers.insert(Markers::packageJSON());
  }
  ~Files() { fs::remove_all(base); }

  void add(const std::string& relative, std::int64_t size, bool folder) {
    tree.add("~/window-trash/" + relative, size, folder);
    fs::create_directories((base / relative).parent_path());
    if (folder) {
      fs::create_directories(base / relative);
      test::writeFile(base / relative / "index.js", "x");
    } else {
      test::writeFile(base / relative, "x");
    }
  }
  std::string path(const std::string& relative) const { return (base / relative).string(); }
};

fs::path homeTrash() { return fs::path(test::testHome()) / ".local/share/Trash"; }

trash::Places places() { return {homeTrash().string(), ::geteuid()}; }

// A name that was not valid UTF-8 on disk (shown with U+FFFD) names no entry
// exactly: Free Up Space lists it with the reason, and neither the window
// nor a tool can tick it, so Move to Trash never gets it.
TEST(WindowTickTest, AMarkedNameIsListedWithItsReasonAndCannotBeTicked) {
  test::TreeBuilder tree{"~"};
  tree.add("~/caf\xEF\xBF\xBD", 2'000'000'000)->nameRepaired = true;
  NodePtr marked = tree.add("~/caf\xEF\xBF\xBD/node_modules", 1'500'000'000);
  NodePtr plain = tree.add("~/plain/node_modules", 1'000'000'000);
  marked->parent.lock()->markers.insert(Markers::packageJSON());
  plain->parent.lock()->markers.insert(Markers::packageJSON());
  Host h(tree.scan());
  AppHost& host = *h.host;

  const json::Value list =
      window::freeUpSpace(host.rules().reclaimable(host.currentScan()->root), test::testHome());
  std::map<std::string, json::Value> rows;
  for (const json::Value& category : list["categories"])
    for (const json::Value& row : category["entries"]) rows[row["path"]] = row;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows["~/caf\xEF\xBF\xBD/node_modules"].value("cannotTick", ""),
            Node::repairedPathReason);
  EXPECT_FALSE(rows["~/plain/node_modules"].contains("cannotTick"));

  host.setTicked({marked, plain}, true);
  EXPECT_EQ(host.tickedPaths(), std::set<std::string>{plain->path()});

  MCPServer server(h.host, Rules(test::testHome()));
  const std::string reply = server.call(
      "select_for_cleanup", json::Value{{"only", json::Value::array({"Project dependencies"})}});
  EXPECT_EQ(host.tickedPaths(), std::set<std::string>{plain->path()});
  EXPECT_NE(reply.find("~/caf\xEF\xBF\xBD/node_modules cannot be ticked. " +
                       std::string(Node::repairedPathReason)),
            std::string::npos)
      << reply;
}

TEST(WindowTrashTest, APlanMovesOnceOnlyItsItemsAndTheScanShrinks) {
  Files files;
  Host h(files.tree.scan());
  AppHost& host = *h.host;
  auto scan = host.currentScan();
  PlanBuilder builder(scan, Rules(test::testHome()));
  CleanupPlan plan =
      builder.build("Modules", {{files.path("proj/node_modules"), {}}}, CleanupPlan::Author::claude)
          .plan;
  ASSERT_EQ(plan.items.size(), 1u);
  host.showPlan(plan);
  const std::string id = CleanupPlan::idString(plan.id);

  EXPECT_EQ(host.beginTrash("00000000-0000-4000-8000-000000000000").error(),
            "That plan is not the one Velto shows any more.");

  host.startScan();  // the fake scanner keeps it running
  EXPECT_EQ(host.beginTrash(id).error(),
            "A scan is running. Move to Trash again when it has finished.");
  std::move(h.completion)(scan);

  auto items = host.beginTrash(id);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].path, files.path("proj/node_modules"));
  EXPECT_EQ(host.beginTrash(id).error(), "Items are being moved to the Trash already.");
  host.finishTrash(trash::moveAll(*items, places()));
  EXPECT_EQ(host.beginTrash(id).error(), "This plan has already been moved to the Trash.");

  ASSERT_EQ(host.lastTrash().size(), 1u);
  EXPECT_TRUE(host.lastTrash()[0].moved) << host.lastTrash()[0].why;
  EXPECT_FALSE(scan->nodeAt(files.path("proj/node_modules"), test::testHome()));
  EXPECT_EQ(scan->root->size, 2'000);
  EXPECT_EQ(scan->nodeAt(files.path("proj"), test::testHome())->size, 0);
  EXPECT_TRUE(fs::exists(files.path("other/node_modules")));
  EXPECT_TRUE(fs::exists(files.path("keep.txt")));

  json::Value state = window::state(host);
  EXPECT_EQ(state["plan"]["trashed"], true);
  EXPECT_EQ(state["trash"][0]["result"], "moved");
}

// proj swapped for a link to another folder after the scan: the press
// moves nothing there, says why, and the map keeps its sizes.
TEST(WindowTrashTest, ASwappedParentMovesNothingAndTheMapKeepsItsSizes) {
  Files files;
  Host h(files.tree.scan());
  AppHost& host = *h.host;
  NodePtr planned = host.currentScan()->nodeAt(files.path("proj/node_modules"), test::testHome());
  host.setTicked({planned}, true);
  fs::rename(files.path("proj"), files.path("proj-old"));
  fs::create_directory_symlink(files.path("other"), files.path("proj"));

  auto items = host.beginTrash(std::nullopt);
  ASSERT_TRUE(items);
  host.finishTrash(trash::moveAll(*items, places()));
  EXPECT_TRUE(fs::exists(files.path("other/node_modules/index.js")));
  EXPECT_TRUE(fs::exists(files.path("proj-old/node_modules/index.js")));
  EXPECT_EQ(host.currentScan()->root->size, 3'000);
  const json::Value state = window::state(host);
  ASSERT_EQ(state["trash"].size(), 1u);
  EXPECT_EQ(state["trash"][0]["result"], "failed");
  EXPECT_EQ(state["trash"][0]["why"],
            "\"proj\" on its path is a link now, not the folder the scan saw. Velto does not "
            "follow it.");
}

TEST(WindowTrashTest, FreeUpSpaceMovesTheTickedEntries) {
  Files files;
  Host h(files.tree.scan());
  AppHost& host = *h.host;
  EXPECT_EQ(host.beginTrash(std::nullopt).error(), "Nothing is ticked in Free Up Space.");
  NodePtr other = host.currentScan()->nodeAt(files.path("other/node_modules"), test::testHome());
  host.setTicked({other}, true);
  auto items = host.beginTrash(std::nullopt);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  host.finishTrash(trash::moveAll(*items, places()));
  EXPECT_FALSE(fs::exists(files.path("other/node_modules")));
  EXPECT_TRUE(fs::exists(files.path("proj/node_modules")));
  EXPECT_TRUE(host.tickedPaths().empty());
  EXPECT_EQ(host.currentScan()->root->size, 2'000);
}

}  // namespace
}  // namespace velto
