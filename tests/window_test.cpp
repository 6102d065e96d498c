// The window: the request checks of its server (WindowAuth), the map's cut of a tree,
// and Move to Trash from the host's own lists into the test HOME's trash.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_host.h"
#include "mcp/mcp_server.h"
#include "plan/plan.h"
#include "plan/trash.h"
#include "plan_tree.h"
#include "test_support.h"
#include "text/format.h"
#include "window_auth.h"
#include "window_model.h"
#include "window_server.h"
#ifdef VELTO_APP_PATH
#include "child.h"
#endif
#ifdef VELTO_HAVE_GEN
#include "gen.h"
#endif

namespace velto {
namespace {

namespace fs = std::filesystem;

TEST(WindowAuthTest, AdmitsThePageFilesTheTradeAndLiveTokensFromOurOwnOrigin) {
  const std::string secret = "0123456789abcdef0123456789abcdef";
  WindowAuth auth(secret);
  const std::string token = auth.newToken();
  const std::string bearer = "Bearer " + token;
  const std::string ours = "http://127.0.0.1:8123";
  const std::string host = "127.0.0.1:8123";
  using A = WindowAuth::Access;
  struct Case {
    const char* name;
    WindowAuth::Facts facts;
    A access;
  };
  const std::vector<Case> cases = {
      {"the page", {"GET", "/", host, {}, {}, {}, true}, A::pageFile},
      {"the page by localhost", {"GET", "/", "localhost:8123", {}, {}, {}, true}, A::pageFile},
      {"a file of the page, HEAD", {"HEAD", "/app.js", host, {}, {}, {}, true}, A::pageFile},
      {"the page from another Host",
       {"GET", "/", "evil.example:8123", {}, {}, {}, true},
       A::refused},
      {"the trade", {"POST", "/api/session", host, ours, {}, secret, false}, A::trade},
      {"trade with a wrong secret",
       {"POST", "/api/session", host, ours, {}, "f" + secret.substr(1), false},
       A::refused},
      {"trade with a longer secret",
       {"POST", "/api/session", host, ours, {}, secret + "0", false},
       A::refused},
      {"trade without the secret",
       {"POST", "/api/session", host, ours, bearer, {}, false},
       A::refused},
      {"trade without an Origin",
       {"POST", "/api/session", host, {}, {}, secret, false},
       A::refused},
      {"trade by GET", {"GET", "/api/session", host, {}, {}, secret, false}, A::refused},
      {"api with the token", {"GET", "/api/state", host, {}, bearer, {}, false}, A::granted},
      {"POST with the token from our origin",
       {"POST", "/api/view", host, ours, bearer, {}, false},
       A::granted},
      {"api without a token", {"GET", "/api/state", host, {}, {}, {}, false}, A::refused},
      {"api with the secret instead",
       {"GET", "/api/state", host, {}, {}, secret, false},
       A::refused},
      {"the secret as a token",
       {"GET", "/api/state", host, {}, "Bearer " + secret, {}, false},
       A::refused},
      {"a wrong token",
       {"GET", "/api/state", host, {}, "Bearer x" + token.substr(1), {}, false},
       A::refused},
      {"the token without Bearer", {"GET", "/api/state", host, {}, token, {}, false}, A::refused},
      {"an unknown path", {"GET", "/etc/passwd", host, {}, {}, {}, false}, A::refused},
      {"rebinding: another host name",
       {"GET", "/api/state", "evil.example:8123", {}, bearer, {}, false},
       A::refused},
      {"another port", {"GET", "/api/state", "127.0.0.1:8124", {}, bearer, {}, false}, A::refused},
      {"no Host", {"GET", "/api/state", "", {}, bearer, {}, false}, A::refused},
      {"POST from another origin",
       {"POST", "/api/trash", host, "http://evil.example", bearer, {}, false},
       A::refused},
      {"POST from another port of 127.0.0.1",
       {"POST", "/api/trash", host, "http://127.0.0.1:18080", bearer, {}, false},
       A::refused},
      {"POST without an Origin", {"POST", "/api/trash", host, {}, bearer, {}, false}, A::refused},
      {"POST with origin null",
       {"POST", "/api/trash", host, "null", bearer, {}, false},
       A::refused},
      {"GET from another origin",
       {"GET", "/api/state", host, "http://evil.example", bearer, {}, false},
       A::refused},
      {"PUT", {"PUT", "/api/view", host, ours, bearer, {}, false}, A::refused},
      {"OPTIONS preflight", {"OPTIONS", "/api/view", host, ours, bearer, {}, false}, A::refused},
  };
  for (const Case& c : cases) {
    const WindowAuth::Verdict verdict = auth.check(c.facts, 8123);
    EXPECT_EQ(verdict.access, c.access) << c.name;
    if (c.access == A::granted) {
      EXPECT_EQ(verdict.token, token) << c.name;
    }
  }
  // Without a secret nothing but the page's files is admitted.
  WindowAuth none;
  EXPECT_EQ(none.check({"POST", "/api/session", host, ours, {}, "", false}, 8123).access,
            A::refused);
}

TEST(WindowAuthTest, EachTradeMakesItsOwnTokenAndTheLeastRecentlyUsedGoesFirst) {
  WindowAuth auth(WindowAuth::randomHex());
  auto granted = [&](const std::string& token) {
    return auth.check({"GET", "/api/state", "127.0.0.1:1", {}, "Bearer " + token, {}, false}, 1)
               .access == WindowAuth::Access::granted;
  };
  std::vector<std::string> tokens;
  for (std::size_t i = 0; i < WindowAuth::kMaxTokens; ++i) tokens.push_back(auth.newToken());
  EXPECT_NE(tokens[0], tokens[1]);
  EXPECT_EQ(tokens[0].size(), 32u);
  EXPECT_TRUE(granted(tokens[0]));  // now the most recently used
  const std::string next = auth.newToken();
  EXPECT_TRUE(granted(next));
  EXPECT_TRUE(granted(tokens[0]));
  EXPECT_FALSE(granted(tokens[1])) << "the least recently used token went";
  for (std::size_t i = 2; i < tokens.size(); ++i) EXPECT_TRUE(granted(tokens[i])) << i;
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
  // The scan of these files, with the identity of the folder it covers (as
  // a scanner records it).
  std::shared_ptr<Scan> scan() const {
    auto scan = tree.scan();
    struct stat root {};
    EXPECT_EQ(::stat(test::testHome().c_str(), &root), 0);
    scan->rootDevice = root.st_dev;
    scan->rootInode = root.st_ino;
    return scan;
  }
};

fs::path homeTrash() { return fs::path(test::testHome()) / ".local/share/Trash"; }

trash::Places places() { return {homeTrash().string(), ::geteuid(), {}}; }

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
  Host h(files.scan());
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
  // The plan itself says what its press did; the moved item keeps the
  // verdict it had, though the scan no longer lists it.
  EXPECT_EQ(state["plan"]["state"], "moved");
  EXPECT_EQ(state["plan"]["items"][0]["result"], "moved");
  EXPECT_EQ(state["plan"]["items"][0]["verdict"], "safe");
  EXPECT_EQ(state["plan"]["moved"]["count"], 1);
  EXPECT_NE(host.viewDescription().find("The plan \"Modules\" was moved to the Trash (1 item)."),
            std::string::npos)
      << host.viewDescription();
  host.setTrashNote(json::Value{{"moved", {{"count", 1}}}, {"source", "plan"}});
  EXPECT_EQ(window::state(host)["trashNote"]["source"], "plan");

  // A new scan: the plan was moved before it (its item is not back), and
  // what the last press said is history.
  host.startScan();
  std::move(h.completion)(files.scan());
  state = window::state(host);
  EXPECT_EQ(state["plan"]["state"], "stale");
  EXPECT_EQ(state["plan"]["items"][0]["back"], false);
  EXPECT_TRUE(state["trashNote"].is_null());
  EXPECT_TRUE(state["trash"].empty());

  EXPECT_EQ(host.dismissPlan("00000000-0000-4000-8000-000000000000").error(),
            "That plan is not the one Velto shows any more.");
  ASSERT_TRUE(host.dismissPlan(id));
  EXPECT_TRUE(window::state(host)["plan"].is_null());
}

// A press that moves nothing (every item refused) leaves the plan to be
// pressed again; one that moves some says which did not and why.
TEST(WindowTrashTest, APlanThatMovedNothingCanBePressedAgainAndAPartOneSaysWhy) {
  Files files;
  Host h(files.scan());
  AppHost& host = *h.host;
  PlanBuilder builder(host.currentScan(), Rules(test::testHome()));
  CleanupPlan plan =
      builder
          .build("Modules",
                 {{files.path("proj/node_modules"), {}}, {files.path("other/node_modules"), {}}},
                 CleanupPlan::Author::claude)
          .plan;
  ASSERT_EQ(plan.items.size(), 2u);
  host.showPlan(plan);
  const std::string id = CleanupPlan::idString(plan.id);
  auto items = host.beginTrash(id);
  ASSERT_TRUE(items);
  std::vector<trash::Outcome> refused;
  for (const trash::Item& item : *items)
    refused.push_back({item.path, false, "It is no longer there."});
  host.finishTrash(refused);
  EXPECT_EQ(window::state(host)["plan"]["state"], "planned");
  EXPECT_EQ(window::state(host)["trash"][1]["why"], "It is no longer there.");

  items = host.beginTrash(id);
  ASSERT_TRUE(items);
  std::vector<trash::Outcome> outcomes = {trash::move((*items)[0], places()),
                                          {(*items)[1].path, false, "It changed."}};
  ASSERT_TRUE(outcomes[0].moved) << outcomes[0].why;
  host.finishTrash(outcomes);
  const json::Value state = window::state(host);
  EXPECT_EQ(state["plan"]["state"], "partly-moved");
  EXPECT_EQ(state["plan"]["items"][0]["result"], "moved");
  EXPECT_EQ(state["plan"]["items"][1]["result"], "failed");
  EXPECT_EQ(state["plan"]["items"][1]["why"], "It changed.");

  // A scan of the same root again: its bar measures against the last size.
  host.startScan();
  EXPECT_EQ(window::state(host)["scan"]["expected"], host.currentScan()->root->size);
}

// proj swapped for a link to another folder after the scan: the press
// moves nothing there, says why, and the map keeps its sizes.
TEST(WindowTrashTest, ASwappedParentMovesNothingAndTheMapKeepsItsSizes) {
  Files files;
  Host h(files.scan());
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

TEST(WindowTrashTest, FreeUpSpaceMovesTheTickedEntriesAndTellsWhatTheTrashHolds) {
  Files files;
  Host h(files.scan(), Profile::linux);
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
  const auto outcomes = trash::moveAll(*items, places());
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

#ifdef VELTO_APP_PATH
// The window's server under a slow or greedy local client: velto-app itself,
// driven over raw sockets so that every byte is what the test says.
namespace server {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A connected socket to 127.0.0.1:port (closed on destruction).
struct Socket {
  platform::FileDescriptor fd;
  explicit Socket(int port) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fd.reset();
  }
  // Sends what it can (a closed connection ends it quietly).
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // What arrives until the server closes, `enough` bytes are in, or `timeout`.
  std::string receive(double timeout = 10, std::size_t enough = SIZE_MAX) {
    std::string out;
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeout);
    while (out.size() < enough) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd p{fd.get(), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[65536];
      const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }
  // Whether the server has closed the connection (within `timeout`).
  bool closedByServer(double timeout) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeout);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd p{fd.get(), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[4096];
      if (::recv(fd.get(), buffer, sizeof buffer, 0) <= 0) return true;
    }
  }
};

std::int64_t statusBytes(pid_t pid, std::string_view field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field)) return std::stoll(line.substr(field.size())) * 1024;
  return 0;
}

// velto-app on an empty folder, with its window's port, secret and a token
// the test traded for (as the page does).
struct App {
  test::TempDir home;
  std::unique_ptr<test::Child> child;
  int port = 0;
  std::string secret;
  std::string token;

  App() {
    test::Child::Options options;
    options.arguments = {"--root", home.str()};
    options.home = home.str();
    child = std::make_unique<test::Child>(VELTO_APP_PATH, options);
    for (int i = 0; i < 3 && port == 0; ++i) {
      if (!child->waitForLines(1)) break;
      for (const std::string& line : child->takeLines())
        if (line.starts_with("Window: ")) {
          const std::size_t colon = line.rfind(':');
          port = std::stoi(line.substr(colon + 1));
          secret = line.substr(line.find("secret=") + 7);
        }
    }
    token = trade();
  }

  std::string head(const std::string& method, const std::string& path) const {
    return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  }
  std::string trade() const {
    Socket socket(port);
    socket.send(head("POST", "/api/session") + "Origin: http://127.0.0.1:" + std::to_string(port) +
                "\r\nX-Velto-Secret: " + secret +
                "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    const std::string reply = socket.receive();
    const std::size_t at = reply.find("\"token\":\"");
    return at == std::string::npos ? "" : reply.substr(at + 9, 32);
  }
  std::string get(const std::string& path, const std::string& bearer) const {
    return head("GET", path) + "Authorization: Bearer " + bearer + "\r\n\r\n";
  }
};

// "HTTP/1.1 200" and the like: the version and the status code.
std::string statusLine(const std::string& reply) { return reply.substr(0, 12); }

TEST(WindowServerTest, SlowSendersAndGreedyStreamsDoNotStallThePerson) {
  App app;
  ASSERT_NE(app.port, 0);
  ASSERT_EQ(app.token.size(), 32u);

  // 16 sockets that send a request's head one byte a second.
  const std::string trickle = app.get("/api/state", app.token) + "\r\n";
  std::vector<std::unique_ptr<Socket>> slow;
  for (int i = 0; i < 16; ++i) slow.push_back(std::make_unique<Socket>(app.port));
  std::atomic<bool> done = false;
  std::thread sender([&] {
    for (std::size_t at = 0; at < trickle.size() && !done; ++at) {
      for (auto& socket : slow) socket->send(trickle.substr(at, 1));
      for (int i = 0; i < 10 && !done; ++i) std::this_thread::sleep_for(100ms);
    }
  });

  // 500 event streams asked for with one token: a few are served, the
  // others refused (429) and closed, or closed at once while the
  // connections are at their limit.
  std::vector<std::unique_ptr<Socket>> streams;
  for (int i = 0; i < 500; ++i) {
    streams.push_back(std::make_unique<Socket>(app.port));
    streams.back()->send(app.get("/api/events", app.token));
  }
  int served = 0;
  for (auto& stream : streams) {
    const std::string line = statusLine(stream->receive(10, 12));
    served += line == "HTTP/1.1 200";
    EXPECT_TRUE(line == "HTTP/1.1 200" || line == "HTTP/1.1 429" || line.empty()) << line;
  }
  EXPECT_EQ(served, WindowServer::kMaxStreamsPerToken);

  // Meanwhile the person opens the window: a token of its own, its state and
  // its event stream, each answered at once.
  const auto begin = Clock::now();
  const std::string person = app.trade();
  ASSERT_EQ(person.size(), 32u);
  Socket state(app.port);
  state.send(app.get("/api/state", person));
  EXPECT_EQ(statusLine(state.receive(5, 12)), "HTTP/1.1 200");
  Socket events(app.port);
  events.send(app.get("/api/events", person));
  EXPECT_EQ(statusLine(events.receive(5, 12)), "HTTP/1.1 200");
  EXPECT_LT(Clock::now() - begin, 1s);

  // The slow senders miss the header deadline and lose their connections.
  for (auto& socket : slow)
    EXPECT_TRUE(socket->closedByServer(WindowServer::kHeaderSeconds.count() + 3.0));
  done = true;
  sender.join();

  // SIGTERM ends the app in seconds with the streams still open.
  const auto term = Clock::now();
  app.child->signal(SIGTERM);
  EXPECT_EQ(app.child->wait(10), 0);
  EXPECT_LT(Clock::now() - term, 5s);
}

// The holds a stranger could use to fill every connection: a GET whose body
// trickles in, a chunked GET, keep-alive requests for a page file, and (as
// another local user) anything at all. None keeps its connection, and the
// person's page is served at once meanwhile.
TEST(WindowServerTest, NoStrangerHoldsAConnection) {
  App app;
  ASSERT_NE(app.port, 0);
  struct Hold {
    const char* what;
    std::string request;
    const char* status;  // the answer, before the connection closes
  };
  const Hold holds[] = {
      {"a GET with a body", app.head("GET", "/") + "Content-Length: 100\r\n\r\nx", "HTTP/1.1 400"},
      {"a chunked GET", app.head("GET", "/app.js") + "Transfer-Encoding: chunked\r\n\r\n1\r\nx",
       "HTTP/1.1 400"},
      {"a keep-alive page file", app.head("GET", "/favicon.svg") + "\r\n", "HTTP/1.1 200"},
  };
  for (const Hold& hold : holds) {
    SCOPED_TRACE(hold.what);
    std::vector<std::unique_ptr<Socket>> strangers;
    for (int i = 0; i < 32; ++i) {
      strangers.push_back(std::make_unique<Socket>(app.port));
      strangers.back()->send(hold.request);
    }
    const auto begin = Clock::now();
    Socket state(app.port);
    state.send(app.get("/api/state", app.token));
    EXPECT_EQ(statusLine(state.receive(5, 12)), "HTTP/1.1 200");
    EXPECT_LT(Clock::now() - begin, 1s);
    for (auto& stranger : strangers) {
      EXPECT_EQ(statusLine(stranger->receive(5, 12)), hold.status);
      EXPECT_TRUE(stranger->closedByServer(2.0));
    }
  }

  // Another local user: closed at once, unanswered (needs root to be one).
  if (::geteuid() != 0) {
    std::cout << "[ note ] another user's connection is checked only as root\n";
    return;
  }
  // Only system calls between fork and _exit: the request is made before.
  const std::string request = app.head("GET", "/favicon.svg") + "\r\n";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::signal(SIGPIPE, SIG_IGN);  // the server may close before the write
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(app.port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
    (void)::write(fd, request.data(), request.size());
    char byte;
    // Closed (or reset) without an answer, as it must be.
    ::_exit(::read(fd, &byte, 1) <= 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another user was answered";
}

TEST(WindowServerTest, OversizedRequestsAreRefusedBeforeTheirBodyAndCostNoMemory) {
  App app;
  ASSERT_EQ(app.token.size(), 32u);
  const std::string origin = "Origin: http://127.0.0.1:" + std::to_string(app.port) + "\r\n";
  const std::string bearer = "Authorization: Bearer " + app.token + "\r\n";
  std::string manyHeaders;
  for (int i = 0; i < WindowServer::kMaxHeaders + 10; ++i)
    manyHeaders += "X-" + std::to_string(i) + ": y\r\n";
  struct Case {
    const char* name;
    std::string request;
    const char* status;
  };
  const Case cases[] = {
      {"too many header lines", app.head("GET", "/api/state") + bearer + manyHeaders + "\r\n",
       "HTTP/1.1 431"},
      {"one header of 40 KB",
       app.head("GET", "/api/state") + bearer + "X-Big: " + std::string(40'000, 'x') + "\r\n\r\n",
       "HTTP/1.1 431"},
      {"a body over the cap, refused before it is sent",
       app.head("POST", "/api/view") + bearer + origin + "Content-Length: 100000000\r\n\r\n",
       "HTTP/1.1 413"},
      {"a chunked body",
       app.head("POST", "/api/view") + bearer + origin + "Transfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 413"},
      {"a body over the cap without a token",
       app.head("POST", "/api/view") + origin + "Content-Length: 100000000\r\n\r\n",
       "HTTP/1.1 403"},
  };
  for (const Case& c : cases) {
    Socket socket(app.port);
    socket.send(c.request);
    EXPECT_EQ(statusLine(socket.receive(5, 12)), c.status) << c.name;
    EXPECT_TRUE(socket.closedByServer(5)) << c.name;
  }

  // One request without credentials and 2,000,000 header lines: refused,
  // and the app's peak memory grows by less than 10 MB.
  std::ofstream(std::filesystem::path("/proc") / std::to_string(app.child->pid()) / "clear_refs")
      << "5";  // resets the peak (VmHWM) to the present size
  const std::int64_t before = statusBytes(app.child->pid(), "VmRSS:");
  ASSERT_GT(before, 0);
  Socket flood(app.port);
  std::string block;
  for (int i = 0; i < 10'000; ++i) block += "X-Flood: y\r\n";
  flood.send(app.head("GET", "/api/state"));
  for (int i = 0; i < 200 && flood.send(block); ++i) {
  }
  EXPECT_EQ(statusLine(flood.receive(5, 12)), "HTTP/1.1 431");
  const std::int64_t peak = statusBytes(app.child->pid(), "VmHWM:");
  EXPECT_LT(peak - before, 10 * 1000 * 1000) << "peak " << peak << ", before " << before;

  // The person is still served.
  Socket state(app.port);
  state.send(app.get("/api/state", app.token));
  EXPECT_EQ(statusLine(state.receive(5, 12)), "HTTP/1.1 200");
}

}  // namespace server
#endif

}  // namespace
}  // namespace velto
