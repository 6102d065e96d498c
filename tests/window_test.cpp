// The window: the request checks of its server, the map's cut of a tree,
// and Move to Trash from the host's own lists with the real trash-put.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app_host.h"
#include "format.h"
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

  // A zoomed folder whose entries are all too small to list still gets its
  // list, empty, with what it holds as smaller items, so the page never
  // draws a blank map; an empty folder has no smaller items at all.
  struct Unlisted {
    std::int64_t size, items;
  };
  for (const Unlisted c : {Unlisted{5'000, 40}, Unlisted{0, 0}}) {
    test::TreeBuilder cache("~");
    cache.root->size = c.size;
    cache.root->items = c.items;
    const json::Value answer = window::map(cache.root, rules)["tree"];
    EXPECT_EQ(answer["c"], json::Value::array()) << c.size;
    EXPECT_EQ(answer.value("o", std::int64_t{0}), c.size);
    EXPECT_EQ(answer.value("on", std::int64_t{0}), c.items);
  }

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

  explicit Host(std::shared_ptr<Scan> scan, Profile profile = Profile::macos) {
    host = std::make_shared<AppHost>(
        AppHost::Settings{.root = test::testHome(),
                          .storePath = support.str() + "/last-scan.txt",
                          .supportFolder = support.str(),
                          .home = test::testHome(),
                          .profile = profile,
                          .trash = test::testHome() + "/.local/share/Trash"},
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

TEST(WindowTrashTest, TrashPutMovesAnEntryAndSkipsOneThatChanged) {
  Files files;
  const std::string trashPut = trash::trashPutPath();
  fs::remove_all(homeTrash());

  auto moved = trash::move({files.path("proj/node_modules"), true}, trashPut);
  EXPECT_TRUE(moved.moved) << moved.why;
  EXPECT_FALSE(fs::exists(files.path("proj/node_modules")));
  EXPECT_TRUE(fs::exists(homeTrash() / "files/node_modules/index.js"));
  EXPECT_TRUE(fs::exists(homeTrash() / "info/node_modules.trashinfo"));
  // Only the item went: nothing else of the command line was taken as a path.
  EXPECT_EQ(std::distance(fs::directory_iterator(homeTrash() / "files"), fs::directory_iterator()),
            1);

  // Plain fields, each item built in the loop: GCC 12 at -O3 warns falsely
  // that strings of a nested aggregate in an initialized array may be
  // uninitialized.
  struct Case {
    std::string relative;
    bool isDirectory;
    std::string why;
  };
  const Case refused[] = {
      {"proj/node_modules", true, "It is no longer there."},
      {"keep.txt", true, "It is no longer a folder."},
      {"other/node_modules", false, "It is no longer a file."},
      {"name with 'quotes' $HOME `x`", false, "It is no longer there."},
  };
  for (const Case& c : refused) {
    AppHost::TrashItem item;
    item.path = files.path(c.relative);
    item.isDirectory = c.isDirectory;
    auto outcome = trash::move(item, trashPut);
    EXPECT_FALSE(outcome.moved) << item.path;
    EXPECT_EQ(outcome.why, c.why) << item.path;
  }
  EXPECT_TRUE(fs::exists(files.path("keep.txt")));
  EXPECT_TRUE(fs::exists(files.path("other/node_modules")));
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
  // Each item with the verdict the map gives it.
  EXPECT_EQ(window::state(host)["plan"]["items"][0]["verdict"], "safe");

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
  host.finishTrash(trash::moveAll(*items, trash::trashPutPath()));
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

TEST(WindowTrashTest, FreeUpSpaceMovesTheTickedEntriesAndTellsWhatTheTrashHolds) {
  Files files;
  Host h(files.tree.scan(), Profile::linux);
  AppHost& host = *h.host;
  fs::remove_all(homeTrash());
  window::FreeUpSpaceList list;
  EXPECT_EQ(host.beginTrash(std::nullopt).error(), "Nothing is ticked in Free Up Space.");

  // A tick finds its entry by the path the page shows; what Free Up Space
  // does not list cannot be ticked.
  auto shown = [](const std::string& path) { return Format::path(path, test::testHome()); };
  const std::string other = shown(files.path("other/node_modules"));
  std::vector<NodePtr> found =
      list.find(host, {other, shown(files.path("keep.txt")), "~/nowhere", files.path("proj")});
  ASSERT_EQ(found.size(), 1u);
  host.setTicked(found, true);
  EXPECT_EQ(window::state(host, &list)["tickedTotal"],
            (json::Value{{"count", 1}, {"size", 1'000}}));

  auto items = host.beginTrash(std::nullopt);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  const auto outcomes = trash::moveAll(*items, trash::trashPutPath());
  const std::int64_t moved = window::movedSize(host, outcomes);
  host.finishTrash(outcomes);
  EXPECT_FALSE(fs::exists(files.path("other/node_modules")));
  EXPECT_TRUE(fs::exists(files.path("proj/node_modules")));
  EXPECT_TRUE(host.tickedPaths().empty());
  EXPECT_EQ(host.currentScan()->root->size, 2'000);

  // The answer: what moved, and how large the trash is now.
  const json::Value answer = window::trashAnswer(
      host, moved, trash::trashSizes(homeTrash().string(), {files.path("other/node_modules")}));
  EXPECT_EQ(answer["results"][0]["result"], "moved");
  EXPECT_EQ(answer["moved"], (json::Value{{"count", 1}, {"size", 1'000}}));
  ASSERT_EQ(answer["trash"].size(), 1u);
  EXPECT_EQ(answer["trash"][0]["path"], "~/.local/share/Trash");
  EXPECT_EQ(answer["trash"][0]["size"], trash::diskUsage(homeTrash().string()));
  EXPECT_GT(answer["trash"][0]["size"].get<std::int64_t>(), 0);

  // The kept list follows the shrunken tree.
  EXPECT_TRUE(list.find(host, {other}).empty());
  EXPECT_EQ(list.entries(host).size(), 1u);
  EXPECT_EQ(window::state(host, &list)["tickedTotal"]["count"], 0);
}

}  // namespace
}  // namespace velto
