/*
 * Builds folder trees in memory, asks Rules about their entries and compares the answers with
 * texts written out here. Tree turns a list of paths into nodes; expectAssessments and expectLinux
 * look the paths up and compare assess with the expected constants, while the collection tests
 * compare the list from reclaimable. The expected constants are built at start-up in the order
 * they are written, so one that uses another has to stand below it. The macos profile comes first,
 * then the linux profile, and at the end the rules document is compared with the tables it is
 * written from.
 */
#include "rules/rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "rules/rule_tables.h"

namespace velto {
namespace {

using enum Verdict;

// A made-up home, so no answer depends on the account that runs the tests. The "~" of the trees
// expands to it and Rules is given the same string; the two have to agree or home rules would not
// apply.
constexpr std::string_view kHome = "/Users/me";

// ---- Building trees ---------------------------------------------------------

struct Listing {
  std::string path;  // "~" stands for kHome
  // Stored on the node as given and not added up from the children, so a test may give a folder
  // any size it needs for the order of a collection.
  std::int64_t size = 0;
  bool isDirectory = true;
  // Names of marker files lying directly in this folder. They are set as flags on the folder's
  // node; no child node is made for them.
  std::vector<std::string_view> markerFiles;
};

Listing dir(std::string path, std::int64_t size = 0,
            std::vector<std::string_view> markerFiles = {}) {
  return {std::move(path), size, true, std::move(markerFiles)};
}
// Lets a test name markers without a size: dir("~/code/web", {"package.json"}) is a folder of size
// 0 with one marker.
Listing dir(std::string path, std::vector<std::string_view> markerFiles) {
  return dir(std::move(path), 0, std::move(markerFiles));
}
Listing file(std::string path, std::int64_t size = 0) { return {std::move(path), size, false, {}}; }

// Replaces only a lone "~" or a leading "~/"; "~/code" becomes "/Users/me/code", and a "~"
// elsewhere, as in "com~apple~CloudDocs", stays. Trees for another home have to spell their paths
// out.
std::string expand(std::string_view path) {
  if (path == "~") return std::string(kHome);
  if (path.starts_with("~/")) return std::string(kHome) + std::string(path.substr(1));
  return std::string(path);
}

// A tree built from full paths in the order given; missing folders between the
// root and an entry are made on the way (size 0, no markers). Children keep
// the order in which they were first mentioned.
class Tree {
 public:
  // Listings are applied in order. A path that is listed again, or was already made as the parent
  // of an earlier one, keeps its node and its place among the children; the later listing sets the
  // size and adds its markers.
  explicit Tree(std::vector<Listing> listings, std::string rootPath = "/") : rootPath_(rootPath) {
    // A root's name is the last component of the scanned path.
    const std::size_t slash = rootPath.rfind('/');
    // True for "/" and for a path without a name after its last slash; the whole path then serves
    // as the name. For "/Users/me/.Trash/box" the slash is followed by "box", which becomes the
    // root's name.
    const bool bare = slash == std::string::npos || slash + 1 == rootPath.size();
    root = Node::make(bare ? rootPath : rootPath.substr(slash + 1), true, 0, 0, rootPath);
    // The root has to be in the map before the first listing, because the climb in ensure ends at
    // a path it finds there.
    nodes_[rootPath] = root;
    for (const Listing& listing : listings) {
      NodePtr node = ensure(expand(listing.path), listing.isDirectory);
      node->size = listing.size;
      for (std::string_view marker : listing.markerFiles) {
        // A marker name that is not known fails the test and is skipped, so a misspelt marker in a
        // listing cannot pass as a folder without one.
        std::optional<Markers> member = Markers::byFileName(marker);
        EXPECT_TRUE(member) << marker;
        if (member) node->markers.insert(*member);
      }
    }
  }

  // Accepts "~" like the listings. Folders made on the way can be looked up too. An unknown path
  // fails the test and gives null, so a caller either checks the result or asks only for paths it
  // has put in the tree.
  NodePtr operator[](std::string_view path) const {
    auto found = nodes_.find(expand(path));
    EXPECT_NE(found, nodes_.end()) << "no node " << path;
    return found == nodes_.end() ? nullptr : found->second;
  }

  NodePtr root;

 private:
  // Returns the node for a path, making it and its missing parents by recursion. isDirectory
  // counts only when the node is made; an entry that exists already keeps its kind, and parents
  // are made as folders.
  NodePtr ensure(const std::string& path, bool isDirectory) {
    if (auto found = nodes_.find(path); found != nodes_.end()) return found->second;
    const std::size_t slash = path.rfind('/');
    const std::string parentPath = path.substr(0, slash);
    // The parent of "/usr" comes out as an empty string, shorter than the root "/", and is turned
    // into the root. With the root "/Users/me", the parent of "/Users/me/Library" is the root path
    // itself and is found in the map.
    NodePtr parent = ensure(parentPath.size() < rootPath_.size() ? rootPath_ : parentPath, true);
    NodePtr node = Node::make(path.substr(slash + 1), isDirectory, 0, 0);
    parent->add(node);
    nodes_[path] = node;
    return node;
  }

  std::string rootPath_;
  // Full path to node, the root included. The keys are the exact strings listed, so a lookup needs
  // the same spelling, down to composed or decomposed accents.
  std::map<std::string, NodePtr> nodes_;
};

// ---- Expected assessments, word for word --------------------------------------

std::string describe(const Assessment& a) {
  // Puts all seven fields on one line, so a failed comparison shows at a glance which part
  // differs. The Node.js row gives "safe | Node.js dependencies | ... | trash | Project
  // dependencies | opaque | specific", and a missing category is shown as "-".
  std::ostringstream out;
  out << rawValue(a.verdict) << " | " << a.kind << " | " << a.reason << " | ";
  switch (a.remedy.kind) {
    case Remedy::Case::trash:
      out << "trash";
      break;
    case Remedy::Case::none:
      out << "none";
      break;
    case Remedy::Case::manual:
      // Only a manual remedy has its text printed; for the other two the kind says everything.
      out << "manual: " << a.remedy.text;
      break;
  }
  out << " | " << a.category.value_or("-") << " | " << (a.opaque ? "opaque" : "not opaque") << " | "
      << (a.generic ? "generic" : "specific");
  return out.str();
}

// Has to stand above the constants that use it. Objects in one source file are initialised from
// top to bottom, so a constant further up would copy a remedy that is not built yet.
const Remedy trash = Remedy::trash();
const Remedy none = Remedy::none();
const std::nullopt_t noCategory = std::nullopt;

Assessment make(Verdict verdict, std::string kind, std::string reason, Remedy remedy,
                std::optional<std::string> category, bool opaque, bool generic) {
  return {verdict, kind, reason, remedy, category, opaque, generic};
}

// The project rows share their verdict, remedy and flags and differ only in the three texts. They
// are opaque, so whatever lies inside such a folder gets the same answer and the folder is
// collected as a whole.
Assessment project(std::string kind, std::string reason, std::string category) {
  return {safe, kind, reason, trash, category, true, false};
}

// Project folders.
const Assessment nodeModules = project(
    "Node.js dependencies", "Downloaded packages for this project. `npm install` brings them back.",
    "Project dependencies");
const Assessment pods =
    project("CocoaPods dependencies",
            "Downloaded libraries for this project. `pod install` brings them back.",
            "Project dependencies");
const Assessment pythonEnv = project(
    "Python environment",
    "Installed Python packages for this project. Recreate it with your usual install command.",
    "Project dependencies");
const Assessment rustTarget = project(
    "Rust build output", "Compiled code. `cargo build` rebuilds it; the next build takes longer.",
    "Build output");
const Assessment nextBuild =
    project("Next.js build output", "A build cache. The next build or dev run recreates it.",
            "Build output");
const Assessment turbo =
    project("Turborepo cache", "A build cache. It is recreated on the next build.", "Build output");
const Assessment swiftBuild =
    project("Swift build output", "Compiled code. `swift build` rebuilds it.", "Build output");
const Assessment dartTool = project(
    "Dart build cache", "Recreated by `flutter pub get` and the next build.", "Build output");
const Assessment buildOutput =
    project("Build output", "Compiled code. The next build recreates it.", "Build output");

// Assessments of rule(for:) itself and the fallbacks.
const Assessment appBundle =
    make(yourCall, "App", "An installed app. Deleting it uninstalls it; you can download it again.",
         trash, noCategory, true, false);
const Assessment homeFolder =
    make(yourCall, "Home folder", "Everything of yours.", trash, noCategory, false, true);
// The answer inside the home folder when neither the entry's own rules nor an opaque ancestor
// decide. It is generic, which sets it apart from the "Your files" place below with the same kind
// but another reason.
const Assessment yourFilesFallback = make(
    yourCall, "Your files", "Velto does not recognise this, so it is treated as yours to decide.",
    trash, noCategory, false, true);
// The macos answer for an entry outside the home folder that no rule decides. It is also what "/"
// itself gets there.
const Assessment systemFallback =
    make(leave, "System", "Part of macOS or installed software.", none, noCategory, false, true);

// Places in the home folder.
const Assessment trashPlace =
    make(safe, "Trash", "Things you already threw away. Emptying the Trash frees the space.",
         Remedy::manual("Empty the Trash from the Dock or Finder."), "Trash", true, false);
const Assessment yourFilesPlace =
    make(yourCall, "Your files", "Your own files. Only you know which ones you still need.", trash,
         noCategory, false, true);
// Not opaque, unlike the caches inside it: the collection passes over ~/.cache itself and lists
// its subfolders one by one.
const Assessment toolCaches =
    make(safe, "Tool caches",
         "Downloads and caches kept by developer tools. Each tool fetches what it needs again.",
         trash, "Tool caches", false, false);
// The name is the first component below ~/.cache, however deep the entry lies: ~/.cache/pip and
// ~/.cache/pip/wheels both give "Cache for pip".
Assessment toolCacheFor(const std::string& name) {
  return make(safe, "Cache for " + name,
              "A cache kept by " + name + ". It is downloaded again when needed.", trash,
              "Tool caches", true, false);
}
const Assessment npmCache = make(
    safe, "npm cache", "Packages npm has downloaded before. It downloads them again when needed.",
    trash, "Tool caches", true, false);
const Assessment gradleCache =
    make(safe, "Gradle cache",
         "Downloaded build dependencies. Gradle fetches them again on the next build.", trash,
         "Tool caches", true, false);
const Assessment cargoRegistry = make(
    safe, "Cargo registry cache", "Downloaded Rust crates. Cargo fetches them again when needed.",
    trash, "Tool caches", true, false);
const Assessment androidEmulators =
    make(yourCall, "Android emulators",
         "Virtual Android devices and their data. Remove them in Android "
         "Studio if you no longer use them.",
         trash, noCategory, false, false);
const Assessment claudeCode =
    make(leave, "Claude Code", "Settings, history and memory for Claude Code.", none, noCategory,
         false, false);
const Assessment claudeJobs =
    make(yourCall, "Claude Code session files",
         "Working files of Claude Code background sessions. Deleting a finished "
         "session in Claude Code removes its folder.",
         Remedy::manual("Delete finished sessions in Claude Code."), noCategory, false, false);
// Not opaque, so it speaks for the hidden entry alone. What lies below has no share in it and gets
// the home fallback, as ~/.cargo/bin does.
const Assessment toolData =
    make(leave, "Tool data", "Settings or installed files of a command-line tool.", none,
         noCategory, false, false);

// The Library folder.
const Assessment libraryItself =
    make(leave, "App settings and data", "Where apps keep their settings and data.", none,
         noCategory, false, false);
// Not opaque, for the same reason as the tool caches: each app's folder below gets an answer with
// its own name and is collected by itself.
const Assessment appCaches = make(
    safe, "App caches", "Temporary copies apps keep to start faster. Each app rebuilds its own.",
    trash, "App caches", false, false);
Assessment appCacheFor(const std::string& name) {
  return make(safe, "Cache for " + name,
              "A cache. The app rebuilds it; the first launch after may be slower.", trash,
              "App caches", true, false);
}
const Assessment logs =
    make(safe, "Logs",
         "Diagnostic logs written by apps. Nothing reads them unless you are debugging a problem.",
         trash, "Logs", true, false);
const Assessment derivedData =
    make(safe, "Xcode build output",
         "Xcode's build products and indexes. Xcode rebuilds them when you open a project.", trash,
         "Build output", true, false);
const Assessment deviceSupport =
    make(safe, "Device debugging files",
         "Copied from devices you plugged in. Xcode copies them again the next time.", trash,
         "Xcode", true, false);
const Assessment archives =
    make(yourCall, "Xcode archives",
         "Past app builds you archived. Needed to symbolicate crash reports of those releases.",
         trash, noCategory, true, false);
const Assessment simulatorCaches =
    make(safe, "Simulator caches", "Recreated when a simulator next starts.", trash, "Xcode", true,
         false);
const Assessment simulatorDevices = make(
    yourCall, "Simulator devices", "Simulated iPhones and their installed apps.",
    Remedy::manual("Run `xcrun simctl delete unavailable`, or remove devices in Xcode › Window › "
                   "Devices and Simulators."),
    noCategory, true, false);
// The answer for what the Library folder holds without a row of its own. Being opaque it also
// covers the entries below, so ~/Library/Preferences/com.x.plist gets it from its folder.
const Assessment managed = make(leave, "App settings and data", "Managed by macOS and your apps.",
                                none, noCategory, true, false);
const Assessment appData =
    make(leave, "App data",
         "Each app's own data. Remove an app's folder only if you no longer use the app.", none,
         noCategory, false, false);
// Takes the name of the folder directly below Application Support; ~/Library/Application
// Support/Foo/db is still "Data for Foo".
Assessment dataFor(const std::string& name) {
  return make(
      yourCall, "Data for " + name,
      "Data kept by " + name + ". Removing it resets the app, and some of it may not come back.",
      trash, noCategory, true, false);
}
Assessment sandboxDataFor(const std::string& name) {
  return make(yourCall, "Data for " + name,
              "Data kept by a sandboxed app. Removing it resets the app.", trash, noCategory, true,
              false);
}
const Assessment docker =
    make(yourCall, "Docker disk image", "Docker's images, containers and volumes.",
         Remedy::manual("Run `docker system prune -a` to remove unused images and "
                        "build cache. It keeps your volumes."),
         noCategory, true, false);
const Assessment androidSdk =
    make(yourCall, "Android SDK",
         "Android build tools and system images. Remove them in Android Studio "
         "if you no longer build for Android.",
         trash, noCategory, false, false);
const Assessment cloudFiles =
    make(yourCall, "Cloud files",
         "Files synced with a cloud service. Deleting them here deletes them everywhere.", trash,
         noCategory, false, false);

// System paths.
const Assessment simulatorRuntimes =
    make(yourCall, "Simulator runtimes",
         "Versions of iOS, watchOS or tvOS that Xcode downloaded for its simulators.",
         Remedy::manual("Remove the versions you do not need in Xcode › Settings › Components."),
         noCategory, true, false);
const Assessment applications =
    make(yourCall, "Applications", "Your installed apps.", trash, noCategory, false, true);
const Assessment users =
    make(yourCall, "Users", "The home folders on this Mac.", trash, noCategory, false, true);
// Not opaque, so it answers for /System alone; /System/Volumes goes on to the system fallback. The
// paths under systemPaths differ in this: they pass their answer down.
const Assessment macOS =
    make(leave, "macOS", "The operating system and what it downloads for itself.", none, noCategory,
         false, false);
const Assessment systemPaths =
    make(leave, "System",
         "Files macOS and installed software manage for themselves, including "
         "temporary files it clears on its own.",
         none, noCategory, true, false);
const Assessment installedTools =
    make(leave, "Installed tools",
         "Command-line tools, usually installed with Homebrew. Use `brew "
         "uninstall` and `brew cleanup` instead of deleting files.",
         none, noCategory, true, false);

// One path to look up, with "~" allowed, and the complete assessment wanted for it.
struct Case {
  std::string path;
  Assessment expected;
};

// Compares twice: the described line gives a readable difference, and the equality check covers
// the type's own operator. The home passed here has to match the paths in the tree. A path missing
// from the tree has already failed in the lookup and is skipped, so the remaining cases still run.
void expectAssessments(const Tree& tree, const std::vector<Case>& cases,
                       std::string_view home = kHome) {
  const Rules rules{std::string(home)};
  for (const Case& c : cases) {
    NodePtr node = tree[c.path];
    if (!node) continue;
    const Assessment got = rules.assess(*node);
    EXPECT_EQ(describe(got), describe(c.expected)) << c.path;
    EXPECT_TRUE(got == c.expected) << c.path;
  }
}

// ---- Verdict and Remedy ---------------------------------------------------------

TEST(RulesVerdict, RawValuesTitlesAndConstruction) {
  // Fixes the order of the verdicts as well as their texts.
  EXPECT_EQ(allVerdicts, (std::array{safe, yourCall, leave}));
  EXPECT_EQ(rawValue(safe), "safe");
  EXPECT_EQ(rawValue(yourCall), "your_call");
  EXPECT_EQ(rawValue(leave), "leave");
  EXPECT_EQ(title(safe), "Safe to delete");
  EXPECT_EQ(title(yourCall), "Your call");
  EXPECT_EQ(title(leave), "Leave alone");
  // Each raw value has to lead back to its verdict. The list after it shows that the match is
  // exact: another case, a space at either end, a line break or an empty string gives no verdict.
  for (Verdict v : allVerdicts) EXPECT_EQ(verdictFromRawValue(rawValue(v)), v);
  for (std::string_view bad : {"Your_call", "yourCall", "SAFE", " safe", "safe ", "", "leave\n"})
    EXPECT_EQ(verdictFromRawValue(bad), std::nullopt) << bad;
}

// Two manual remedies are equal only if their texts match to the last character; a full stop is
// enough to tell them apart. An empty manual text still does not make the remedy equal to none.
TEST(RulesRemedy, EqualityComparesCaseAndManualText) {
  EXPECT_EQ(Remedy::trash(), Remedy::trash());
  EXPECT_NE(Remedy::trash(), Remedy::none());
  EXPECT_EQ(Remedy::manual("Empty it."), Remedy::manual("Empty it."));
  EXPECT_NE(Remedy::manual("Empty it."), Remedy::manual("Empty it"));
  EXPECT_NE(Remedy::manual(""), Remedy::none());
}

// A path is inside if it equals the home folder or continues it with a slash. "/Users/meg" starts
// with the same letters but goes on with "g", so it is outside; "/Users/me//x" passes, as only the
// first slash after the home matters.
TEST(RulesInsideHome, EqualOrBelowWithSlash) {
  const Rules rules{"/Users/me"};
  struct {
    std::string_view path;
    bool inside;
  } cases[] = {
      {"/Users/me", true},    {"/Users/me/", true},  {"/Users/me/Library", true},
      {"/Users/me//x", true}, {"/Users/meg", false}, {"/Users/meg/x", false},
      {"/Users", false},      {"/", false},          {"", false},
      {"Users/me", false},    {"/Users/Me", false},  {"/users/me/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(rules.isInsideHome(c.path), c.inside) << c.path;

  // The home folder is kept as passed: with a trailing slash only paths with a
  // doubled slash after it are inside.
  const Rules slashed{"/Users/me/"};
  // With the home "/Users/me/" the prefix to match becomes "/Users/me//". An ordinary path below
  // the folder therefore fails, and so does the folder written without its slash.
  EXPECT_TRUE(slashed.isInsideHome("/Users/me/"));
  EXPECT_TRUE(slashed.isInsideHome("/Users/me//Library"));
  EXPECT_FALSE(slashed.isInsideHome("/Users/me/Library"));
  EXPECT_FALSE(slashed.isInsideHome("/Users/me"));
}

TEST(RulesInsideHome, ComparesUnderCanonicalEquivalence) {
  // The accented letter is one code point here and "e" plus a combining accent in the paths below.
  // Compared byte by byte the two would differ, and home rules would be lost on a file system that
  // stores the other form.
  const Rules precomposed{"/Users/Jos\u00e9"};
  EXPECT_TRUE(precomposed.isInsideHome("/Users/Jose\u0301"));
  EXPECT_TRUE(precomposed.isInsideHome("/Users/Jose\u0301/Library"));
  // "Jose" without the accent is another name, although it is how the decomposed form begins; a
  // prefix test must not stop between a letter and its accent.
  EXPECT_FALSE(precomposed.isInsideHome("/Users/Jose"));
  EXPECT_FALSE(precomposed.isInsideHome("/Users/Jose/x"));
}

// ---- Project folders ----------------------------------------------------------

TEST(RulesProjectFolders, EveryRowHitAndJustMissed) {
  // Most rows need the right folder name and the right marker in the direct parent, so each name
  // is also placed beside a marker that belongs to another row. The Python environments are the
  // exception: their marker lies in the folder itself. Names compare with case, as Node_modules,
  // pods and Build show.
  const Tree tree({
      dir("~/code/web", {"package.json"}),
      dir("~/code/web/node_modules"),
      dir("~/code/web/.next"),
      dir("~/code/web/.turbo"),
      dir("~/code/web/Pods"),        // package.json is not a Podfile
      dir("~/code/web/target"),      // nor Cargo.toml
      dir("~/code/web/.build"),      // nor Package.swift
      dir("~/code/web/.dart_tool"),  // nor pubspec.yaml
      dir("~/code/web/build"),       // nor a Gradle file
      dir("~/code/web/Node_modules"),
      file("~/code/web/node_modules.txt"),
      dir("~/code/plain"),
      dir("~/code/plain/node_modules", {"package.json"}),  // own markers do not count
      dir("~/code/ios", {"Podfile"}),
      dir("~/code/ios/Pods"),
      dir("~/code/ios/pods"),
      dir("~/py/.venv", {"pyvenv.cfg"}),
      dir("~/py/venv", {"pyvenv.cfg"}),
      dir("~/py/env", {"pyvenv.cfg"}),
      dir("~/py2", {"pyvenv.cfg"}),  // the parent's pyvenv.cfg does not count
      dir("~/py2/.venv"),
      dir("~/rust", {"Cargo.toml"}),
      dir("~/rust/target"),
      file("~/rust/target.bin"),
      dir("~/swift", {"Package.swift"}),
      dir("~/swift/.build"),
      dir("~/swift/build"),
      dir("~/dart", {"pubspec.yaml"}),
      dir("~/dart/.dart_tool"),
      dir("~/dart/build"),
      dir("~/gradle", {"build.gradle.kts"}),
      dir("~/gradle/build"),
      dir("~/gradle/Build"),
      dir("~/mono", {"package.json", "build.gradle"}),
      dir("~/mono/build"),
      dir("~/mono/node_modules"),
  });
  // ~/mono holds two markers and both rows answer there: build through the Gradle file,
  // node_modules through package.json. ~/dart/build is accepted because of pubspec.yaml, while
  // ~/swift/build has no marker that fits it and falls back.
  expectAssessments(tree, {
                              {"~/code/web/node_modules", nodeModules},
                              {"~/code/web/.next", nextBuild},
                              {"~/code/web/.turbo", turbo},
                              {"~/code/web/Pods", yourFilesFallback},
                              {"~/code/web/target", yourFilesFallback},
                              {"~/code/web/.build", yourFilesFallback},
                              {"~/code/web/.dart_tool", yourFilesFallback},
                              {"~/code/web/build", yourFilesFallback},
                              {"~/code/web/Node_modules", yourFilesFallback},
                              {"~/code/web/node_modules.txt", yourFilesFallback},
                              {"~/code/plain/node_modules", yourFilesFallback},
                              {"~/code/ios/Pods", pods},
                              {"~/code/ios/pods", yourFilesFallback},
                              {"~/py/.venv", pythonEnv},
                              {"~/py/venv", pythonEnv},
                              {"~/py/env", yourFilesFallback},
                              {"~/py2/.venv", yourFilesFallback},
                              {"~/rust/target", rustTarget},
                              {"~/rust/target.bin", yourFilesFallback},
                              {"~/swift/.build", swiftBuild},
                              {"~/swift/build", yourFilesFallback},
                              {"~/dart/.dart_tool", dartTool},
                              {"~/dart/build", buildOutput},
                              {"~/gradle/build", buildOutput},
                              {"~/gradle/Build", yourFilesFallback},
                              {"~/mono/build", buildOutput},
                              {"~/mono/node_modules", nodeModules},
                          });
}

// Below ~/.npm the project rule is switched off and ~/.npm is not opaque, so the fallback is left.
// Below ~/.cache/x the opaque cache answers, and below ~/Library the managed or app data row does.
// ~/.venv lies directly in the home folder and is still taken, with its marker.
TEST(RulesProjectFolders, OnlyOutsideLibraryAndHiddenTopLevelFoldersButInsideTheTrash) {
  const Tree tree({
      dir("~/.venv", {"pyvenv.cfg"}), dir("~/.Trash/x", {"package.json"}),
      dir("~/.Trash/x/node_modules"), dir("~/.npm/x", {"package.json"}),
      dir("~/.npm/x/node_modules"), dir("~/.cache/x", {"package.json"}),
      dir("~/.cache/x/node_modules"), dir("~/Library/x", {"package.json"}),
      dir("~/Library/x/node_modules"),
      dir("~/Library/Application Support/App/proj", {"Cargo.toml"}),
      dir("~/Library/Application Support/App/proj/target"), dir("~/code/web", {"package.json"}),
      file("~/code/web/node_modules"),  // a file is never a project folder
  });
  expectAssessments(tree, {
                              {"~/.venv", pythonEnv},
                              {"~/.Trash/x/node_modules", nodeModules},
                              {"~/.npm/x/node_modules", yourFilesFallback},
                              {"~/.cache/x/node_modules", toolCacheFor("x")},
                              {"~/Library/x/node_modules", managed},
                              {"~/Library/Application Support/App/proj/target", dataFor("App")},
                              {"~/code/web/node_modules", yourFilesFallback},
                          });
  // Without its marker a hidden .venv directly in the home folder is tool data.
  expectAssessments(Tree({dir("~/.venv")}), {{"~/.venv", toolData}});
}

// ---- Places in the home folder -----------------------------------------------

TEST(RulesHomePlaces, EveryRowHitAndJustMissed) {
  // Many rows have a near miss beside them: another case (~/.trash, ~/downloads,
  // ~/.gradle/Caches), a sibling (~/.npm/_logs, ~/.cargo/bin), or the right name one level too
  // deep (~/.npm/x/_cacache).
  const Tree tree({
      dir("~/.Trash"),
      file("~/.Trash/old.zip"),
      dir("~/.trash"),
      dir("~/Downloads"),
      dir("~/Documents"),
      file("~/Documents/report.pdf"),
      dir("~/Desktop"),
      dir("~/Pictures"),
      dir("~/Movies"),
      dir("~/Music"),
      dir("~/Music/GarageBand"),
      dir("~/downloads"),
      dir("~/Library"),
      dir("~/.cache"),
      dir("~/.cache/pip"),
      dir("~/.cache/pip/wheels"),
      file("~/.cache/data.db"),
      dir("~/.npm"),
      dir("~/.npm/_cacache"),
      dir("~/.npm/_logs"),
      dir("~/.npm/x/_cacache"),
      dir("~/.gradle/caches"),
      dir("~/.gradle/Caches"),
      dir("~/.cargo/registry"),
      dir("~/.cargo/registry/cache"),
      dir("~/.cargo/bin"),
      dir("~/.android"),
      dir("~/.android/avd"),
      dir("~/.claude"),
      dir("~/.claude/jobs"),
      dir("~/.claude/jobs/j1"),
      dir("~/.claude/projects"),
      file("~/.zshrc"),
      dir("~/.ssh"),
      dir("~/Projects"),
      dir("~/Applications"),
  });
  // Shows what opaque means for a place. ~/.Trash/old.zip takes the answer of the Trash, and
  // ~/.cargo/registry/cache that of the registry; ~/Documents/report.pdf gets the fallback,
  // because Documents answers only for itself. ~/.gradle and ~/.cargo were never listed and exist
  // only as parents.
  expectAssessments(tree, {
                              {"~", homeFolder},
                              {"~/.Trash", trashPlace},
                              {"~/.Trash/old.zip", trashPlace},
                              {"~/.trash", toolData},
                              {"~/Downloads", yourFilesPlace},
                              {"~/Documents", yourFilesPlace},
                              {"~/Documents/report.pdf", yourFilesFallback},
                              {"~/Desktop", yourFilesPlace},
                              {"~/Pictures", yourFilesPlace},
                              {"~/Movies", yourFilesPlace},
                              {"~/Music", yourFilesPlace},
                              {"~/Music/GarageBand", yourFilesFallback},
                              {"~/downloads", yourFilesFallback},
                              {"~/Library", libraryItself},
                              {"~/.cache", toolCaches},
                              {"~/.cache/pip", toolCacheFor("pip")},
                              {"~/.cache/pip/wheels", toolCacheFor("pip")},
                              {"~/.cache/data.db", toolCacheFor("data.db")},
                              {"~/.npm", toolData},
                              {"~/.npm/_cacache", npmCache},
                              {"~/.npm/_logs", yourFilesFallback},
                              {"~/.npm/x/_cacache", yourFilesFallback},
                              {"~/.gradle", toolData},
                              {"~/.gradle/caches", gradleCache},
                              {"~/.gradle/Caches", yourFilesFallback},
                              {"~/.cargo", toolData},
                              {"~/.cargo/registry", cargoRegistry},
                              {"~/.cargo/registry/cache", cargoRegistry},
                              {"~/.cargo/bin", yourFilesFallback},
                              {"~/.android", androidEmulators},
                              {"~/.android/avd", yourFilesFallback},
                              {"~/.claude", claudeCode},
                              {"~/.claude/jobs", claudeJobs},
                              {"~/.claude/jobs/j1", yourFilesFallback},
                              {"~/.claude/projects", yourFilesFallback},
                              {"~/.zshrc", toolData},
                              {"~/.ssh", toolData},
                              {"~/Projects", yourFilesFallback},
                              {"~/Applications", yourFilesFallback},
                          });
}

// ---- The Library folder ---------------------------------------------------------

TEST(RulesLibrary, EveryRowHitAndJustMissed) {
  // Only the deepest path of a branch is needed in the list, since the parents are made on the
  // way. Several parents are named all the same, to fix their order or to make the list easier to
  // compare with the expectations.
  const Tree tree({
      dir("~/Library/Caches"),
      dir("~/Library/Caches/com.example.editor"),
      dir("~/Library/Caches/com.example.editor/data"),
      file("~/Library/Caches/big.db"),
      dir("~/Library/caches"),
      dir("~/Library/Logs"),
      dir("~/Library/Logs/DiagnosticReports"),
      dir("~/Library/Logs/DiagnosticReports/old"),
      dir("~/Library/Developer"),
      dir("~/Library/Developer/Xcode"),
      dir("~/Library/Developer/Xcode/DerivedData"),
      dir("~/Library/Developer/Xcode/DerivedData/App-abc"),
      dir("~/Library/Developer/Xcode/iOS DeviceSupport"),
      dir("~/Library/Developer/Xcode/watchOS DeviceSupport"),
      dir("~/Library/Developer/Xcode/tvOS DeviceSupport"),
      dir("~/Library/Developer/Xcode/macOS DeviceSupport"),
      dir("~/Library/Developer/Xcode/Archives"),
      dir("~/Library/Developer/CoreSimulator"),
      dir("~/Library/Developer/CoreSimulator/Caches"),
      dir("~/Library/Developer/CoreSimulator/Devices"),
      dir("~/Library/Developer/CoreSimulator/Devices/ABC"),
      dir("~/Library/Developer/Other/Xcode/DerivedData"),
      dir("~/Library/Application Support"),
      dir("~/Library/Application Support/Foo"),
      dir("~/Library/Application Support/Foo/db"),
      dir("~/Library/Containers"),
      dir("~/Library/Containers/com.apple.Notes"),
      dir("~/Library/Containers/com.apple.Notes/Data"),
      dir("~/Library/Containers/com.docker.docker"),
      file("~/Library/Containers/com.docker.docker/Data/vms/0/data/Docker.raw"),
      dir("~/Library/Group Containers"),
      dir("~/Library/Group Containers/group.x"),
      dir("~/Library/Group Containers/com.docker.docker/x"),
      dir("~/Library/Containers/com.docker.dockerd"),
      dir("~/Library/Android"),
      dir("~/Library/Android/sdk"),
      dir("~/Library/Mobile Documents"),
      dir("~/Library/Mobile Documents/com~apple~CloudDocs"),
      dir("~/Library/CloudStorage"),
      dir("~/Library/Preferences"),
      file("~/Library/Preferences/com.x.plist"),
      dir("~/Library/Caches/Foo.app"),
      dir("~/Library/Application Support/Foo/Helper.app"),
  });
  // The row nearest to the entry decides: ~/Library/Caches/Foo.app is an app before it is a cache,
  // and DerivedData is build output inside managed folders. com.docker.dockerd is an ordinary
  // sandboxed app, so the Docker row compares the whole name. ~/Library/Android is not opaque, and
  // its sdk folder therefore falls back.
  expectAssessments(
      tree, {
                {"~/Library", libraryItself},
                {"~/Library/Caches", appCaches},
                {"~/Library/Caches/com.example.editor", appCacheFor("com.example.editor")},
                {"~/Library/Caches/com.example.editor/data", appCacheFor("com.example.editor")},
                {"~/Library/Caches/big.db", appCacheFor("big.db")},
                {"~/Library/caches", managed},
                {"~/Library/Logs", logs},
                {"~/Library/Logs/DiagnosticReports", logs},
                {"~/Library/Logs/DiagnosticReports/old", logs},
                {"~/Library/Developer", managed},
                {"~/Library/Developer/Xcode", managed},
                {"~/Library/Developer/Xcode/DerivedData", derivedData},
                {"~/Library/Developer/Xcode/DerivedData/App-abc", derivedData},
                {"~/Library/Developer/Xcode/iOS DeviceSupport", deviceSupport},
                {"~/Library/Developer/Xcode/watchOS DeviceSupport", deviceSupport},
                {"~/Library/Developer/Xcode/tvOS DeviceSupport", deviceSupport},
                {"~/Library/Developer/Xcode/macOS DeviceSupport", managed},
                {"~/Library/Developer/Xcode/Archives", archives},
                {"~/Library/Developer/CoreSimulator", managed},
                {"~/Library/Developer/CoreSimulator/Caches", simulatorCaches},
                {"~/Library/Developer/CoreSimulator/Devices", simulatorDevices},
                {"~/Library/Developer/CoreSimulator/Devices/ABC", simulatorDevices},
                {"~/Library/Developer/Other/Xcode/DerivedData", managed},
                {"~/Library/Application Support", appData},
                {"~/Library/Application Support/Foo", dataFor("Foo")},
                {"~/Library/Application Support/Foo/db", dataFor("Foo")},
                {"~/Library/Containers", managed},
                {"~/Library/Containers/com.apple.Notes", sandboxDataFor("com.apple.Notes")},
                {"~/Library/Containers/com.apple.Notes/Data", sandboxDataFor("com.apple.Notes")},
                {"~/Library/Containers/com.docker.docker", docker},
                {"~/Library/Containers/com.docker.docker/Data", docker},
                {"~/Library/Containers/com.docker.docker/Data/vms/0/data/Docker.raw", docker},
                {"~/Library/Group Containers", managed},
                {"~/Library/Group Containers/group.x", sandboxDataFor("group.x")},
                {"~/Library/Group Containers/com.docker.docker/x", docker},
                {"~/Library/Containers/com.docker.dockerd", sandboxDataFor("com.docker.dockerd")},
                {"~/Library/Android", androidSdk},
                {"~/Library/Android/sdk", yourFilesFallback},
                {"~/Library/Mobile Documents", cloudFiles},
                {"~/Library/Mobile Documents/com~apple~CloudDocs", yourFilesFallback},
                {"~/Library/CloudStorage", cloudFiles},
                {"~/Library/Preferences", managed},
                {"~/Library/Preferences/com.x.plist", managed},
                {"~/Library/Caches/Foo.app", appBundle},
                {"~/Library/Application Support/Foo/Helper.app", appBundle},
            });
}

// ---- System paths -----------------------------------------------------------------

TEST(RulesSystem, EveryRowHitAndJustMissed) {
  // A simulator runtime has to lie directly below this folder, with a name that begins with
  // "com_apple_MobileAsset_" and ends with "SimulatorRuntime". The near misses break one condition
  // each: another ending, the underscore left out, and one folder too many.
  const std::string assets = "/System/Library/AssetsV2/";
  std::vector<Listing> listings = {
      dir(assets + "com_apple_MobileAsset_iOSSimulatorRuntime"),
      dir(assets + "com_apple_MobileAsset_iOSSimulatorRuntime/abc.asset"),
      dir(assets + "com_apple_MobileAsset_Font7"),
      dir(assets + "com_apple_MobileAssetSimulatorRuntime"),
      dir(assets + "x/com_apple_MobileAsset_watchOSSimulatorRuntime"),
      dir("/Applications"),
      dir("/Applications/Safari.app"),
      dir("/Applications/Safari.app/Contents"),
      dir("/Applications/Utilities"),
      file("/Applications/notes.app"),
      dir("/Users"),
      dir("/Users/other"),
      dir("/Users/meg"),
      dir("/System"),
      dir("/System/Volumes"),
      dir("/usr/local/bin/tool"),
      dir("/private/var/folders/x"),
      dir("/opt/homebrew/bin/git"),
      dir("/Volumes/Backup"),
      dir("/usr2"),
      dir("/Opt"),
  };
  // These names are added to the tree and, further down, to the cases. The two lists have to stay
  // the same, as a case without its folder fails in the lookup.
  for (const char* p : {"/bin", "/sbin", "/Library", "/cores", "/etc", "/var", "/tmp"})
    listings.push_back(dir(p));
  const Tree tree(listings);
  // notes.app is a file, so the app rule does not take it and it falls back like any other entry
  // in /Applications. /usr2 and /Opt show that a system path matches a whole name with its case
  // and not just the beginning.
  std::vector<Case> cases = {
      {"/", systemFallback},
      {assets + "com_apple_MobileAsset_iOSSimulatorRuntime", simulatorRuntimes},
      {assets + "com_apple_MobileAsset_iOSSimulatorRuntime/abc.asset", simulatorRuntimes},
      {assets + "com_apple_MobileAsset_Font7", systemFallback},
      {assets + "com_apple_MobileAssetSimulatorRuntime", systemFallback},
      {assets + "x/com_apple_MobileAsset_watchOSSimulatorRuntime", systemFallback},
      {"/Applications", applications},
      {"/Applications/Safari.app", appBundle},
      {"/Applications/Safari.app/Contents", appBundle},
      {"/Applications/Utilities", systemFallback},
      {"/Applications/notes.app", systemFallback},
      {"/Users", users},
      {"/Users/other", systemFallback},
      {"/Users/meg", systemFallback},
      {"/System", macOS},
      {"/System/Volumes", systemFallback},
      {"/usr", systemPaths},
      {"/usr/local/bin/tool", systemPaths},
      {"/private", systemPaths},
      {"/private/var/folders/x", systemPaths},
      {"/opt", installedTools},
      {"/opt/homebrew/bin/git", installedTools},
      {"/Volumes/Backup", systemFallback},
      {"/usr2", systemFallback},
      {"/Opt", systemFallback},
  };
  for (const char* p : {"/bin", "/sbin", "/Library", "/cores", "/etc", "/var", "/tmp"})
    cases.push_back({p, systemPaths});
  expectAssessments(tree, cases);
}

// ---- Inheritance ------------------------------------------------------------------

TEST(RulesAssess, InheritsOnlyFromTheFirstRuledAncestorWhenItIsOpaque) {
  // An entry without a rule of its own climbs to the first ancestor that has one. If that one is
  // opaque, its answer is used; if not, the climb still ends there and the fallback answers. So
  // ~/.npm/x/node_modules/y climbs to ~/.npm, finds an answer that is not opaque and falls back.
  const Tree tree({
      dir("~/code/web", {"package.json"}),
      dir("~/code/web/node_modules/lodash/dist"),
      dir("~/code/web/node_modules/electron/dist/Electron.app/Contents"),
      file("~/Documents/notes.app"),
      dir("~/Documents/Tools.app/Contents"),
      // The Trash, with an app and a project folder inside.
      dir("~/.Trash/Old.app/Contents/MacOS"),
      dir("~/.Trash/proj", {"package.json"}),
      dir("~/.Trash/proj/node_modules/x"),
      dir("~/.Trash/proj/src"),
      // Hidden top-level folders other than the Trash.
      dir("~/.npm/x", {"package.json"}),
      dir("~/.npm/x/node_modules/y"),
      dir("~/.config/nvim/lazy"),
  });
  // Electron.app has its own rule and keeps it inside node_modules; its Contents then climb to the
  // app and never reach node_modules. In the Trash the same holds for an app or project folder,
  // while src, with no rule, climbs on to the Trash.
  expectAssessments(tree,
                    {
                        {"~/code/web/node_modules/lodash/dist", nodeModules},
                        {"~/code/web/node_modules/electron/dist/Electron.app", appBundle},
                        {"~/code/web/node_modules/electron/dist/Electron.app/Contents", appBundle},
                        {"~/code/web", yourFilesFallback},
                        {"~/Documents/notes.app", yourFilesFallback},
                        {"~/Documents/Tools.app", appBundle},
                        {"~/Documents/Tools.app/Contents", appBundle},
                        {"~/.Trash/Old.app", appBundle},
                        {"~/.Trash/Old.app/Contents/MacOS", appBundle},
                        {"~/.Trash/proj", trashPlace},
                        {"~/.Trash/proj/node_modules", nodeModules},
                        {"~/.Trash/proj/node_modules/x", nodeModules},
                        {"~/.Trash/proj/src", trashPlace},
                        {"~/.npm/x/node_modules", yourFilesFallback},
                        {"~/.npm/x/node_modules/y", yourFilesFallback},
                        {"~/.config", toolData},
                        {"~/.config/nvim/lazy", yourFilesFallback},
                    });
}

TEST(RulesAssess, ClimbingStopsAtTheScansRoot) {
  // The same entries assessed in scans rooted below the folder that would
  // decide for them: nothing above the root is in the tree.
  const Tree trashScan({dir("/Users/me/.Trash/box/stuff")}, "/Users/me/.Trash/box");
  // Both entries lie in the Trash by their full path, yet the folder .Trash is no node of this
  // tree. The climb from stuff ends at box without a rule, and the home fallback answers.
  expectAssessments(trashScan, {{"/Users/me/.Trash/box/stuff", yourFilesFallback},
                                {"/Users/me/.Trash/box", yourFilesFallback}});
  // The macos profile gives the system fallback here, as /usr is above the root. The linux profile
  // answers the same kind of scan from the path, as its own test shows.
  const Tree usrScan({dir("/usr/local/bin")}, "/usr/local");
  expectAssessments(usrScan, {{"/usr/local/bin", systemFallback}});
  const Tree projects({dir("/Users/me/Projects/x/y")}, "/Users/me/Projects");
  expectAssessments(projects, {{"/Users/me/Projects/x/y", yourFilesFallback}});
  // A scan of the home folder itself: its root is the home folder.
  const Tree home({dir("/Users/me/Library/Logs/x")}, "/Users/me");
  // The root is recognised by its full path and not by its name "me", and rows below it, such as
  // Library/Logs, work as in a scan of the whole disk.
  expectAssessments(home, {{"/Users/me", homeFolder}, {"/Users/me/Library/Logs/x", logs}});
}

TEST(RulesAssess, NamesAndPathsCompareUnderCanonicalEquivalence) {
  // Home written precomposed, the tree decomposed (as a file system may give it).
  const std::string decomposedHome = "/Users/Jose\u0301";
  // The paths are written in full, since "~" would expand to the other home. Each lookup has to
  // use the decomposed form too, because the tree's map compares plain bytes; only Rules compares
  // the two forms as equal.
  const Tree tree({
      dir(decomposedHome + "/Library/Application Support/Cafe\u0301"),
      dir(decomposedHome + "/Library/Caches/x"),
      dir(decomposedHome + "/.Trash"),
  });
  // The home goes in precomposed as the last argument, so every home rule hit here depends on the
  // comparison under equivalence.
  expectAssessments(
      tree,
      {
          {decomposedHome, homeFolder},
          // The name goes into the texts exactly as it is stored.
          {decomposedHome + "/Library/Application Support/Cafe\u0301", dataFor("Cafe\u0301")},
          {decomposedHome + "/Library/Caches/x", appCacheFor("x")},
          {decomposedHome + "/.Trash", trashPlace},
      },
      "/Users/Jos\u00e9");
}

// ---- The safe-to-delete collection -----------------------------------------------

struct Found {
  // The path and kind are enough to tell collected entries apart; the rest of the assessment is
  // checked in collect.
  std::string path;
  std::string kind;
  bool operator==(const Found&) const = default;
};

// Runs the collection and checks for each entry what has to hold whatever the tree: the verdict is
// safe, the remedy is the trash and the answer is opaque. Opaque matters because an entry is moved
// as a whole, with everything below it. The order is left as returned, since it is part of what
// the tests compare.
std::vector<Found> collect(const Rules& rules, const NodePtr& start) {
  std::vector<Found> out;
  for (const Rules::Entry& e : rules.reclaimable(start)) {
    EXPECT_EQ(e.assessment.verdict, safe);
    EXPECT_EQ(e.assessment.remedy, Remedy::trash());
    EXPECT_TRUE(e.assessment.opaque);
    out.push_back({e.node->path(), e.assessment.kind});
  }
  return out;
}

// One line for each entry, so a failed comparison prints two lists that can be read side by side.
// As order counts in the string, two lists with the same entries in another order differ.
std::string show(const std::vector<Found>& list) {
  std::string out;
  for (const Found& f : list) out += f.path + " [" + f.kind + "]\n";
  return out;
}

// A macro and not a function, so that a failure names the line of the call. The wanted list comes
// in as variadic arguments because the preprocessor splits a braced list at its commas, and
// __VA_ARGS__ puts it together again. The do-while makes it one statement that ends with a
// semicolon.
#define EXPECT_COLLECTED(rules, start, ...)             \
  do {                                                  \
    std::vector<Found> want = __VA_ARGS__;              \
    std::vector<Found> got = collect((rules), (start)); \
    EXPECT_EQ(show(got), show(want));                   \
  } while (0)

// Sizes are chosen so that a wrong choice would come out near the top: the Docker data has 9000,
// the Trash and a loose cache file 5000 each, and an app inside the caches 3000. None of them may
// appear, so the list starts at 1200.
TEST(RulesReclaimable, WholeMachineLargestFirstNeverNested) {
  const Tree tree({
      dir("/Applications/Xcode.app/Contents/Developer/node_modules"),
      dir("/usr/local/lib/node_modules"),
      dir("/opt/homebrew/var/cache"),
      dir("/private/var/folders"),
      dir("/System/Library/Caches"),
      dir("~/code/web", {"package.json"}),
      dir("~/code/web/node_modules", 900),
      dir("~/code/web/node_modules/pkg", {"package.json"}),
      dir("~/code/web/node_modules/pkg/node_modules", 100),
      dir("~/code/web/.next", 300),
      dir("~/code/app", {"build.gradle"}),
      dir("~/code/app/build", 300),
      dir("~/.Trash", 5000),
      dir("~/.Trash/proj", {"package.json"}),
      dir("~/.Trash/proj/node_modules", 4000),
      dir("~/.cache", 800),
      dir("~/.cache/pip", 700),
      file("~/.cache/file.bin", 100),
      dir("~/.npm/_cacache", 600),
      dir("~/Library/Caches", 2000),
      dir("~/Library/Caches/com.example.editor", 1200),
      file("~/Library/Caches/big.db", 5000),
      dir("~/Library/Caches/Tool.app", 3000),
      dir("~/Library/Logs", 50),
      dir("~/Library/Application Support/Foo/Caches"),
      dir("~/Library/Containers/com.docker.docker", 9000),
      dir("~/Documents/Tools.app/node_modules"),
  });
  const Rules rules{std::string(kHome)};
  // The order follows the sizes 1200, 900, 700, 600, 300, 300, 50. The two of 300 keep the order
  // of the walk, web before app. The node_modules inside pkg matches a rule with its marker but
  // lies in one already collected, so its 100 is not listed again. The folders Caches and .cache
  // are replaced by what they hold.
  EXPECT_COLLECTED(
      rules, tree.root,
      {
          {"/Users/me/Library/Caches/com.example.editor", "Cache for com.example.editor"},
          {"/Users/me/code/web/node_modules", "Node.js dependencies"},
          {"/Users/me/.cache/pip", "Cache for pip"},
          {"/Users/me/.npm/_cacache", "npm cache"},
          {"/Users/me/code/web/.next", "Next.js build output"},
          {"/Users/me/code/app/build", "Build output"},
          {"/Users/me/Library/Logs", "Logs"},
      });
}

// Among equal sizes the order of the walk decides, and the walk goes down into a folder before it
// moves on to the next. The two entries of size 20 show it: a/sub/target lies deeper than
// b/node_modules but comes first, because everything in a is visited before b.
TEST(RulesReclaimable, EqualSizesKeepWalkOrder) {
  const Tree tree({
      dir("~/a", {"package.json"}),
      dir("~/a/node_modules", 10),
      dir("~/a/sub", {"Cargo.toml"}),
      dir("~/a/sub/target", 20),
      dir("~/a/.next", 10),
      dir("~/b", {"package.json"}),
      dir("~/b/node_modules", 20),
      dir("~/c", {"package.json"}),
      dir("~/c/node_modules", 10),
  });
  const Rules rules{std::string(kHome)};
  EXPECT_COLLECTED(rules, tree.root,
                   {
                       {"/Users/me/a/sub/target", "Rust build output"},
                       {"/Users/me/b/node_modules", "Node.js dependencies"},
                       {"/Users/me/a/node_modules", "Node.js dependencies"},
                       {"/Users/me/a/.next", "Next.js build output"},
                       {"/Users/me/c/node_modules", "Node.js dependencies"},
                   });
}

// The start is judged by its own rules and not by what lies above it, so an entry inside a
// collected folder can still be looked into when it is chosen as the start.
TEST(RulesReclaimable, StartingPoints) {
  const Tree tree({
      dir("~/code/web", {"package.json"}),
      dir("~/code/web/node_modules/lodash/dist", 10),
      dir("~/code/web/node_modules/react", {"package.json"}),
      dir("~/code/web/node_modules/react/node_modules/x", 5),
      file("~/Library/Caches/big.db", 70),
      file("~/Documents/big.iso", 90),
      dir("~/.Trash/x", {"package.json"}),
      dir("~/.Trash/x/node_modules", 3),
      dir("~/Documents/plain"),
  });
  const Rules rules{std::string(kHome)};
  // A start inside an opaque safe entry: the start has no rule of its own, and
  // what lies below is looked at on its own rules only.
  EXPECT_COLLECTED(rules, tree["~/code/web/node_modules/lodash"], {});
  // The start has no rule, but it holds package.json, so the node_modules inside it counts as a
  // project's. From the root the same folder would be hidden by the outer node_modules.
  EXPECT_COLLECTED(
      rules, tree["~/code/web/node_modules/react"],
      {{"/Users/me/code/web/node_modules/react/node_modules", "Node.js dependencies"}});
  // A start at a file checks only that file's own rule.
  EXPECT_COLLECTED(rules, tree["~/Library/Caches/big.db"],
                   {{"/Users/me/Library/Caches/big.db", "Cache for big.db"}});
  EXPECT_COLLECTED(rules, tree["~/Documents/big.iso"], {});
  // Files are never visited from a folder.
  EXPECT_COLLECTED(rules, tree["~/Library/Caches"], {});
  // The Trash is opaque and not safe to move: nothing inside it is collected.
  EXPECT_COLLECTED(rules, tree["~/.Trash"], {});
  // Starting below the Trash, the project rules apply again.
  EXPECT_COLLECTED(rules, tree["~/.Trash/x"],
                   {{"/Users/me/.Trash/x/node_modules", "Node.js dependencies"}});
  // Nothing recognised gives an empty list.
  EXPECT_COLLECTED(rules, tree["~/Documents/plain"], {});
  // No starting node is accepted and gives an empty list, just like a folder without anything to
  // collect.
  EXPECT_TRUE(rules.reclaimable(nullptr).empty());
}

// The Developer folder and Xcode inside it are opaque and not safe, which normally ends the walk.
// The collection makes an exception for them, or the build output below would be missed.
TEST(RulesReclaimable, WalksIntoLibraryDeveloperForXcodesSafeFolders) {
  // Several entries mark the limits of the exception. The Caches inside a simulator device stay
  // out because the device's answer is opaque and not safe, and the same Developer path below
  // Preferences or in an app's container is not opened.
  const Tree tree({
      dir("~/Library/Developer", 1000),
      dir("~/Library/Developer/Xcode", 900),
      dir("~/Library/Developer/Xcode/DerivedData", 400),
      dir("~/Library/Developer/Xcode/Archives", 300),
      dir("~/Library/Developer/Xcode/iOS DeviceSupport", 200),
      dir("~/Library/Developer/Xcode/UserData/Previews", 5),
      dir("~/Library/Developer/CoreSimulator/Devices", 90),
      dir("~/Library/Developer/CoreSimulator/Devices/A/data/Library/Caches", 10),
      dir("~/Library/Developer/CoreSimulator/Caches", 80),
      dir("~/Library/Developer/Toolchains/x.app"),
      dir("~/Library/Preferences/Developer/Xcode/DerivedData", 70),
      dir("~/Library/Containers/x/Data/Library/Developer/Xcode/DerivedData", 60),
  });
  const Rules rules{std::string(kHome)};
  // Sorted by the sizes 400, 200 and 80. Archives, with 300, would come second but is the person's
  // call. The same list is expected from the root, from Library and from Developer.
  const std::vector<Found> xcode = {
      {"/Users/me/Library/Developer/Xcode/DerivedData", "Xcode build output"},
      {"/Users/me/Library/Developer/Xcode/iOS DeviceSupport", "Device debugging files"},
      {"/Users/me/Library/Developer/CoreSimulator/Caches", "Simulator caches"},
  };
  EXPECT_COLLECTED(rules, tree.root, xcode);
  EXPECT_COLLECTED(rules, tree["~/Library"], xcode);
  EXPECT_COLLECTED(rules, tree["~/Library/Developer"], xcode);
  // Starting at Xcode leaves CoreSimulator out of reach, so the third entry drops away.
  EXPECT_COLLECTED(rules, tree["~/Library/Developer/Xcode"], {xcode[0], xcode[1]});
  // Only the collection looks inside; the assessments are unchanged.
  expectAssessments(tree, {{"~/Library/Developer", managed},
                           {"~/Library/Developer/Xcode", managed},
                           {"~/Library/Developer/Xcode/UserData/Previews", managed}});
}

}  // namespace
}  // namespace velto

// ---- The linux profile ------------------------------------------------------------

namespace velto {
namespace {

// The linux trees write this home out in full, because "~" expands to the macos one.
constexpr std::string_view kLinuxHome = "/home/me";

// Safe, but with a manual remedy, so it never enters a collection: what is already in the trash
// cannot be freed by moving it there.
const Assessment linuxTrash =
    make(safe, "Trash", "Things you already threw away. Emptying the trash frees the space.",
         Remedy::manual("Empty the trash in your file manager, or run `trash-empty`."), "Trash",
         true, false);
// Takes the place of the macos system fallback. Outside the home folder an unknown entry is the
// person's call here, since the system's own folders have rows that answer before it.
const Assessment notRecognised =
    make(yourCall, "Not recognised",
         "Velto does not recognise this. It is outside your home folder, so it is treated as "
         "yours to decide.",
         trash, noCategory, false, true);
// Never safe: `mvn install` puts the person's own builds there.
const Assessment mavenRepository =
    make(yourCall, "Maven repository",
         "Libraries Maven downloaded, and the builds of your own projects that `mvn install` put "
         "here. The downloads come back on the next build; your own builds only when you build "
         "them again.",
         trash, noCategory, true, false);
const Assessment editorCache =
    make(safe, "Editor cache",
         "Caches and logs VS Code keeps for itself. It recreates them; the first start after may "
         "be slower.",
         trash, "App caches", true, false);
// Safe and still not collected, because the remedy is a command to run and not a move to the
// trash. The collection test gives it the largest size to show this.
const Assessment goModules =
    make(safe, "Go module cache",
         "Go modules downloaded for your builds. Go fetches them again when needed.",
         Remedy::manual("Run `go clean -modcache`. Its files are read-only, so moving them to "
                        "the trash fails."),
         "Tool caches", true, false);
const Assessment rustToolchains =
    make(yourCall, "Rust toolchains", "Installed versions of the Rust compiler and its tools.",
         Remedy::manual("Run `rustup toolchain list`, then `rustup toolchain uninstall` with the "
                        "ones you no longer use."),
         noCategory, true, false);
const Assessment steamGames = make(
    yourCall, "Steam games", "Games installed with Steam, and their data.",
    Remedy::manual("Uninstall the games you no longer play in Steam."), noCategory, true, false);
const Assessment podman =
    make(yourCall, "Podman containers", "Podman's images, containers and volumes.",
         Remedy::manual("Run `podman system prune -a` to remove unused images and build cache. "
                        "It keeps your volumes."),
         noCategory, true, false);
// Opaque, so every app's folder below ~/.local/share gets this answer unless it has a row of its
// own, as Steam and the containers do.
const Assessment localShare =
    make(leave, "App data",
         "Where apps keep their data. Remove an app's data only if you no longer use the app.",
         none, noCategory, true, false);
const Assessment local = make(leave, "Programs and app data",
                              "Programs installed for you alone, and the data apps keep. Remove "
                              "them with the tool that installed them.",
                              none, noCategory, true, false);
const Assessment config =
    make(leave, "App settings", "Settings of your apps and tools. Deleting them resets the app.",
         none, noCategory, true, false);
const Assessment flatpakCache =
    make(safe, "Flatpak app cache",
         "A cache kept by a Flatpak app. The app rebuilds it; the first start after may be slower.",
         trash, "App caches", true, false);
// The id is the folder's name directly below ~/.var/app, and it appears in both the kind and the
// reason.
Assessment flatpakData(const std::string& id) {
  return make(yourCall, "Data for " + id,
              "Data kept by the Flatpak app " + id +
                  ". Removing it resets the app, and some of it may not come back.",
              trash, noCategory, true, false);
}
// Not opaque: ~/.var/other gets the home fallback, while the apps' folders are answered by their
// own rows.
const Assessment flatpakApps =
    make(leave, "Flatpak apps", "Where Flatpak apps keep their data, settings and caches.", none,
         noCategory, false, false);
// The linux profile has a row for "/" itself, with its own reason, where macos uses the fallback.
const Assessment root = make(leave, "System",
                             "The top of the file system: the operating system, the home folders "
                             "and the disks mounted here.",
                             none, noCategory, false, true);
const Assessment homes = make(yourCall, "Home folders", "The home folders on this computer.", trash,
                              noCategory, false, true);
// Opaque and ahead of the project rules, so even a node_modules with its marker in another
// person's home is left alone.
const Assessment otherHome =
    make(leave, "Another person's home folder",
         "The files of another account on this computer. Only that person decides about them.",
         none, noCategory, true, false);
// Has no category although it is safe; with its manual remedy it is never collected.
const Assessment aptArchives =
    make(safe, "Downloaded packages",
         "Packages apt downloaded to install or update software. It downloads them again when "
         "needed.",
         Remedy::manual("Run `sudo apt clean`."), noCategory, true, false);
const Assessment journal =
    make(safe, "System journal",
         "Logs the system keeps about itself. Old entries only matter when you look into a past "
         "problem.",
         Remedy::manual("Run `sudo journalctl --vacuum-size=200M` to keep only the newest 200 MB."),
         noCategory, true, false);
const Assessment dockerData =
    make(yourCall, "Docker data", "Docker's images, containers and volumes.",
         Remedy::manual("Run `docker system prune -a` to remove unused images and build cache. "
                        "It keeps your volumes."),
         noCategory, true, false);
const Assessment snaps = make(
    yourCall, "Snap packages", "Installed snap packages, with older revisions kept for going back.",
    Remedy::manual("Run `snap list --all` and remove the disabled revisions with `sudo snap "
                   "remove NAME --revision N`."),
    noCategory, true, false);
// Opaque, so it reaches everything below a system folder that has no closer row, such as
// /var/cache/apt/lists.
const Assessment linuxSystem =
    make(leave, "System",
         "Files the operating system and installed software manage for themselves, including "
         "temporary files they clear on their own.",
         none, noCategory, true, false);

// Without folders the usual places apply: the personal folders below the home and the trash in
// ~/.local/share/Trash. A test that moves them passes its own.
Rules linuxRules(UserFolders folders = {}) {
  return Rules(std::string(kLinuxHome), Profile::linux, std::move(folders));
}

// Unlike expectAssessments it takes finished rules, so that one test can give them moved folders.
// Comparing the described lines is enough, as they hold every field.
void expectLinux(const Tree& tree, const std::vector<Case>& cases, const Rules& rules) {
  for (const Case& c : cases) {
    NodePtr node = tree[c.path];
    if (!node) continue;
    const Assessment got = rules.assess(*node);
    EXPECT_EQ(describe(got), describe(c.expected)) << c.path;
  }
}

TEST(RulesLinux, HomePlacesEveryRowHitAndJustMissed) {
  const std::string h(kLinuxHome);
  // The near misses stand beside the rows again: Trashy next to Trash, Cache next to cache in an
  // app's folder, go/mod and go/pkg/sumdb next to go/pkg/mod. Library and Foo.app are there to
  // show that macos rows do not answer in this profile.
  const Tree tree({
      dir(h + "/.local/share/Trash/files/old", {"package.json"}),
      dir(h + "/.local/share/Trash/files/old/node_modules"),
      dir(h + "/.local/share/Trashy"),
      dir(h + "/.Trash"),  // not where Linux keeps the trash
      dir(h + "/Videos"),
      dir(h + "/Public"),
      dir(h + "/Templates"),
      dir(h + "/Movies"),
      dir(h + "/Documents/report"),
      dir(h + "/.cache/pip/wheels"),
      dir(h + "/.npm/_cacache"),
      dir(h + "/.npm/_logs"),
      dir(h + "/.gradle/caches"),
      dir(h + "/.cargo/registry"),
      dir(h + "/.cargo/bin"),
      dir(h + "/.m2/repository"),
      dir(h + "/.m2/settings"),
      dir(h + "/go/pkg/mod/golang.org"),
      dir(h + "/go/pkg/sumdb"),
      dir(h + "/go/mod"),
      dir(h + "/.rustup/toolchains/stable"),
      dir(h + "/.rustup/downloads"),
      dir(h + "/.android"),
      dir(h + "/.claude/jobs"),
      dir(h + "/.steam"),
      dir(h + "/.local/share/Steam/steamapps"),
      dir(h + "/.local/share/containers/storage"),
      dir(h + "/.local/share/gnome-shell"),
      dir(h + "/.local/bin"),
      dir(h + "/.config/Code/Cache"),
      dir(h + "/.config/Code/User"),
      dir(h + "/.var/app/org.gimp.GIMP/cache/tmp"),
      dir(h + "/.var/app/org.gimp.GIMP/data"),
      dir(h + "/.var/app/org.gimp.GIMP/Cache"),
      dir(h + "/.var/other"),
      dir(h + "/code/web", {"package.json"}),
      dir(h + "/code/web/node_modules"),
      dir(h + "/.hidden/web", {"package.json"}),
      dir(h + "/.hidden/web/node_modules"),
      dir(h + "/Library/Caches/x"),
      dir(h + "/Foo.app"),
      file(h + "/.bashrc"),
  });
  expectLinux(tree,
              {
                  {h, homeFolder},
                  {h + "/.local/share/Trash", linuxTrash},
                  {h + "/.local/share/Trash/files/old", linuxTrash},
                  {h + "/.local/share/Trash/files/old/node_modules", linuxTrash},
                  {h + "/.local/share/Trashy", localShare},
                  {h + "/.Trash", toolData},
                  {h + "/Videos", yourFilesPlace},
                  {h + "/Public", yourFilesPlace},
                  {h + "/Templates", yourFilesPlace},
                  {h + "/Movies", yourFilesFallback},
                  {h + "/Documents", yourFilesPlace},
                  {h + "/Documents/report", yourFilesFallback},
                  {h + "/.cache", toolCaches},
                  {h + "/.cache/pip", toolCacheFor("pip")},
                  {h + "/.cache/pip/wheels", toolCacheFor("pip")},
                  {h + "/.npm", toolData},
                  {h + "/.npm/_cacache", npmCache},
                  {h + "/.npm/_logs", yourFilesFallback},
                  {h + "/.gradle/caches", gradleCache},
                  {h + "/.cargo/registry", cargoRegistry},
                  {h + "/.cargo/bin", yourFilesFallback},
                  {h + "/.m2/repository", mavenRepository},
                  {h + "/.m2/settings", yourFilesFallback},
                  {h + "/go", yourFilesFallback},
                  {h + "/go/pkg/mod", goModules},
                  {h + "/go/pkg/mod/golang.org", goModules},
                  {h + "/go/pkg/sumdb", yourFilesFallback},
                  {h + "/go/mod", yourFilesFallback},
                  {h + "/.rustup/toolchains", rustToolchains},
                  {h + "/.rustup/toolchains/stable", rustToolchains},
                  {h + "/.rustup/downloads", yourFilesFallback},
                  {h + "/.android", androidEmulators},
                  {h + "/.claude", claudeCode},
                  {h + "/.claude/jobs", claudeJobs},
                  {h + "/.steam", steamGames},
                  {h + "/.local/share/Steam", steamGames},
                  {h + "/.local/share/Steam/steamapps", steamGames},
                  {h + "/.local/share/containers", podman},
                  {h + "/.local/share/containers/storage", podman},
                  {h + "/.local/share", localShare},
                  {h + "/.local/share/gnome-shell", localShare},
                  {h + "/.local", local},
                  {h + "/.local/bin", local},
                  {h + "/.config", config},
                  {h + "/.config/Code/Cache", editorCache},
                  {h + "/.config/Code/User", config},
                  {h + "/.var", flatpakApps},
                  {h + "/.var/app", flatpakApps},
                  {h + "/.var/other", yourFilesFallback},
                  {h + "/.var/app/org.gimp.GIMP", flatpakData("org.gimp.GIMP")},
                  {h + "/.var/app/org.gimp.GIMP/cache", flatpakCache},
                  {h + "/.var/app/org.gimp.GIMP/cache/tmp", flatpakCache},
                  {h + "/.var/app/org.gimp.GIMP/data", flatpakData("org.gimp.GIMP")},
                  {h + "/.var/app/org.gimp.GIMP/Cache", flatpakData("org.gimp.GIMP")},
                  {h + "/code/web/node_modules", nodeModules},
                  {h + "/.hidden/web/node_modules", yourFilesFallback},
                  {h + "/Library", yourFilesFallback},
                  {h + "/Library/Caches/x", yourFilesFallback},
                  {h + "/Foo.app", yourFilesFallback},  // no app bundles on Linux
                  {h + "/.bashrc", toolData},
              },
              linuxRules());
}

TEST(RulesLinux, SystemPathsEveryRowHitAndJustMissed) {
  // Projects with a marker are placed in every kind of area, in another home, in /usr, /srv, /tmp
  // and a volume's trash, because the place decides whether the project rule may answer.
  std::vector<Listing> listings = {
      dir("/home/other/code/web", {"package.json"}),
      dir("/home/other/code/web/node_modules"),
      dir("/var/cache/apt/archives/partial"),
      dir("/var/cache/apt/lists"),
      dir("/var/log/journal/abc"),
      dir("/var/log/syslog.d"),
      dir("/var/lib/docker/overlay2"),
      dir("/var/lib/snapd/snaps"),
      dir("/var/lib/dockerd"),
      dir("/usr/lib/app", {"package.json"}),
      dir("/usr/lib/app/node_modules"),
      dir("/srv/work", {"package.json"}),
      dir("/srv/work/node_modules"),
      dir("/srv/work/data"),
      dir("/mnt/disk/.Trash-1000/files/p", {"package.json"}),
      dir("/mnt/disk/.Trash-1000/files/p/node_modules"),
      dir("/mnt/disk/.Trash/1000"),
      dir("/mnt/disk/.Trash-x"),
      dir("/.Trash-0/files"),
      dir("/library"),
      dir("/usrx"),
      dir("/Users"),
      dir("/Applications"),
      dir("/System"),
      dir("/tmp/p", {"package.json"}),
      dir("/tmp/p/node_modules"),
  };
  // In /srv and /tmp the project rule answers; in /usr and /home/other it does not. A volume's
  // trash is named .Trash, or .Trash- and a number: .Trash-1000 and .Trash-0 match and .Trash-x
  // does not. /var/lib/dockerd shows that the rows inside /var compare whole names.
  std::vector<Case> cases = {
      {"/", root},
      {"/home", homes},
      {"/home/other", otherHome},
      {"/home/other/code/web/node_modules", otherHome},
      {"/var/cache/apt/archives", aptArchives},
      {"/var/cache/apt/archives/partial", aptArchives},
      {"/var/cache/apt/lists", linuxSystem},
      {"/var/log/journal", journal},
      {"/var/log/journal/abc", journal},
      {"/var/log/syslog.d", linuxSystem},
      {"/var/lib/docker", dockerData},
      {"/var/lib/docker/overlay2", dockerData},
      {"/var/lib/snapd", snaps},
      {"/var/lib/dockerd", linuxSystem},
      {"/usr/lib/app/node_modules", linuxSystem},
      {"/srv", notRecognised},
      {"/srv/work/node_modules", nodeModules},
      {"/srv/work/data", notRecognised},
      {"/mnt/disk/.Trash-1000", linuxTrash},
      {"/mnt/disk/.Trash-1000/files/p/node_modules", linuxTrash},
      {"/mnt/disk/.Trash", linuxTrash},
      {"/mnt/disk/.Trash/1000", linuxTrash},
      {"/mnt/disk/.Trash-x", notRecognised},
      {"/.Trash-0", linuxTrash},
      {"/.Trash-0/files", linuxTrash},
      {"/library", linuxSystem},  // "/lib*"
      {"/usrx", notRecognised},
      {"/Users", notRecognised},
      {"/Applications", notRecognised},
      {"/System", notRecognised},
      {"/tmp/p/node_modules", nodeModules},  // people keep projects of their own in /tmp
  };
  // Added to both lists in one loop, so they cannot drift apart. Some of these folders exist
  // already as parents of earlier listings; the tree then keeps the node it has.
  for (const char* p : {"/usr", "/etc", "/var", "/boot", "/bin", "/sbin", "/lib", "/lib64", "/opt",
                        "/snap", "/tmp", "/run", "/proc", "/sys", "/dev", "/root", "/lost+found"}) {
    listings.push_back(dir(p));
    cases.push_back({p, linuxSystem});
  }
  expectLinux(Tree(listings), cases, linuxRules());

  // A scan below one of the system's folders answers as a scan of "/" would.
  const Tree usrLib({dir("/usr/lib/x/y")}, "/usr/lib");
  // /usr is above the root of this scan and has no node, so the answer has to come from the
  // entry's full path. Without that, a scan started deeper would call system files the person's
  // own.
  expectLinux(usrLib, {{"/usr/lib", linuxSystem}, {"/usr/lib/x/y", linuxSystem}}, linuxRules());
  const Tree srv({dir("/srv/a/b")}, "/srv/a");
  expectLinux(srv, {{"/srv/a/b", notRecognised}}, linuxRules());
}

TEST(RulesLinux, PersonalFoldersAndTheTrashComeFromTheUsersFolders) {
  // user-dirs.dirs moved Videos and Music, switched Templates off (the home
  // folder itself) and put Pictures on another disk; XDG_DATA_HOME moved the
  // trash.
  const Rules rules = linuxRules({.userDirs = {{"VIDEOS", "/home/me/Vidéos"},
                                               {"MUSIC", "/home/me/Media/Music"},
                                               {"TEMPLATES", "/home/me"},
                                               {"PICTURES", "/data/Pictures"}},
                                  .trash = "/data/xdg/Trash",
                                  .support = "/data/xdg/Velto"});
  // The order is fixed whatever the order of the pairs passed in. Folders that are not named keep
  // their usual place, as Desktop and Public do. Templates is gone: it points at the home folder
  // itself, and as a personal folder that would cover the home's own answer.
  EXPECT_EQ(rules.personalFolders,
            (std::vector<std::string>{"/home/me/Desktop", "/home/me/Documents",
                                      "/home/me/Downloads", "/home/me/Media/Music",
                                      "/data/Pictures", "/home/me/Vidéos", "/home/me/Public"}));
  const Tree tree({dir("/home/me/Vide\u0301os"), dir("/home/me/Videos"),
                   dir("/home/me/Media/Music"), dir("/data/Pictures"), dir("/data/xdg/Trash/files"),
                   dir("/home/me/.local/share/Trash")});
  // A moved folder takes its row along: ~/Videos is an ordinary folder now, and the old trash path
  // is plain app data because the trash is elsewhere. The decomposed spelling of the videos folder
  // still matches the precomposed one in the list.
  expectLinux(tree,
              {
                  {"/home/me/Vide\u0301os", yourFilesPlace},
                  {"/home/me/Videos", yourFilesFallback},
                  {"/home/me/Media", yourFilesFallback},
                  {"/home/me/Media/Music", yourFilesPlace},
                  {"/data/Pictures", yourFilesPlace},
                  {"/data/xdg/Trash", linuxTrash},
                  {"/data/xdg/Trash/files", linuxTrash},
                  {"/home/me/.local/share/Trash", localShare},
              },
              rules);
  // The macos profile keeps its six whatever user-dirs.dirs says.
  const Rules mac(std::string(kHome), Profile::macos, {.userDirs = {{"VIDEOS", "/x"}}});
  // The pair for VIDEOS is ignored here. The trash path stays empty as well, so isInTrash says no
  // even for ~/.Trash; that folder is recognised by its row among the home places.
  EXPECT_EQ(mac.personalFolders.size(), 6u);
  EXPECT_EQ(mac.personalFolders[0], "/Users/me/Documents");
  EXPECT_TRUE(mac.trash.empty());
  EXPECT_FALSE(mac.isInTrash("/Users/me/.Trash"));
}

TEST(RulesLinux, ReclaimableSkipsTheTrashAndFindsFlatpakCaches) {
  // The sizes again put the entries to leave out first: the Go modules with 90, the project in
  // /usr with 70, and those in the two trash folders with 60 and 50. All the projects have their
  // marker, so only the place keeps them out.
  const Tree tree({
      dir("/home/me/.local/share/Trash/files/p", 1, {"package.json"}),
      dir("/home/me/.local/share/Trash/files/p/node_modules", 50),
      dir("/home/me/.var/app/org.x.App/cache", 40),
      dir("/home/me/.var/app/org.x.App/data", 30),
      dir("/home/me/.cache/pip", 20),
      dir("/home/me/go/pkg/mod", 90),  // safe, but removed another way
      dir("/srv/web", 1, {"package.json"}),
      dir("/srv/web/node_modules", 10),
      dir("/mnt/d/.Trash-1000/files/q", 1, {"package.json"}),
      dir("/mnt/d/.Trash-1000/files/q/node_modules", 60),
      dir("/usr/lib/node/x", 1, {"package.json"}),
      dir("/usr/lib/node/x/node_modules", 70),
  });
  std::vector<std::string> found;
  for (const Rules::Entry& entry : linuxRules().reclaimable(tree.root))
    found.push_back(entry.node->path());
  // Not sorted before the comparison, so the order by size, 40, 20, 10, is checked too. The
  // Flatpak app's data, with 30, belongs to the person and is missing.
  EXPECT_EQ(found, (std::vector<std::string>{"/home/me/.var/app/org.x.App/cache",
                                             "/home/me/.cache/pip", "/srv/web/node_modules"}));
}

// ---- The field's project types, tool caches and what is never safe ----------

// Every further linux project type, with its marker and without it: the
// marker is what makes it safe, and macos keeps its own table.
TEST(RulesLinux, ProjectTypesOnlyWithTheirMarker) {
  struct Case {
    std::string_view folder;
    std::string_view marker;  // in the parent, or in the folder itself for "own"
    // True for a row whose marker lies in the folder it describes, as with the CMake cache file;
    // otherwise the marker belongs in the parent.
    bool own;
    std::string_view kind;
  };
  const Case cases[] = {
      {"__pycache__", "pyproject.toml", false, "Python caches"},
      {".pytest_cache", "setup.py", false, "Python caches"},
      {".mypy_cache", "setup.cfg", false, "Python caches"},
      {".ruff_cache", "requirements.txt", false, "Python caches"},
      {".tox", "tox.ini", false, "Python test environments"},
      {".nox", "noxfile.py", false, "Python test environments"},
      {"target", "pom.xml", false, "Maven build output"},
      {".gradle", "settings.gradle.kts", false, "Gradle project cache"},
      {".gradle", "build.gradle", false, "Gradle project cache"},
      {"build", "settings.gradle", false, "Build output"},
      {"bin", "App.csproj", false, ".NET build output"},
      {"obj", "Lib.fsproj", false, ".NET build output"},
      {".nuxt", "package.json", false, "JavaScript framework cache"},
      {".svelte-kit", "package.json", false, "JavaScript framework cache"},
      {".angular", "package.json", false, "JavaScript framework cache"},
      {".parcel-cache", "package.json", false, "JavaScript framework cache"},
      {".stack-work", "stack.yaml", false, "Haskell build output"},
      {"dist-newstyle", "pkg.cabal", false, "Haskell build output"},
      {"dist-newstyle", "cabal.project", false, "Haskell build output"},
      {"_build", "mix.exs", false, "Elixir build output"},
      {"deps", "mix.exs", false, "Elixir build output"},
      {"_build", "dune-project", false, "OCaml build output"},
      {".zig-cache", "build.zig", false, "Zig build output"},
      {"zig-out", "build.zig", false, "Zig build output"},
      {"cmake-build-debug", "CMakeCache.txt", true, "CMake build folder"},
      {".terraform", "main.tf", false, "Terraform working files"},
      {".cxx", "build.gradle.kts", false, "Android native build output"},
      {"Library", "Assembly-CSharp.csproj", false, "Unity generated files"},
      {"Temp", "Assembly-CSharp.csproj", false, "Unity generated files"},
      {".godot", "project.godot", false, "Godot import cache"},
      {".import", "project.godot", false, "Godot import cache"},
  };
  for (const Case& c : cases) {
    const std::string project = "/home/me/code/p";
    const std::string folder = project + "/" + std::string(c.folder);
    SCOPED_TRACE(folder + " with " + std::string(c.marker));
    // For an own marker the folder is listed twice. The second listing finds the same node and
    // only sets its size, so the marker stays, and the parent is made on the way without one.
    const Tree with({c.own ? dir(folder, {c.marker}) : dir(project, {c.marker}), dir(folder, 5)});
    // The same two folders without the marker. The name alone must not be enough, since folders
    // called bin, build or deps may hold anything.
    const Tree without({dir(project), dir(folder, 5)});
    const Assessment got = linuxRules().assess(*with[folder]);
    EXPECT_EQ(got.verdict, safe);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_TRUE(got.opaque);
    EXPECT_EQ(got.remedy, Remedy::trash());
    EXPECT_NE(linuxRules().assess(*without[folder]).verdict, safe);
    // In the macos profile only its own rows answer.
    const Rules mac(std::string(kLinuxHome), Profile::macos);
    // The macos rules get the linux home, so the same tree lies inside it and only the table
    // differs. Two kinds are left out of the check; "Build output" is one that the macos table
    // uses itself, for a build folder beside a Gradle file.
    if (c.kind != "Build output" && c.kind != "Gradle project cache") {
      EXPECT_NE(mac.assess(*with[folder]).kind, c.kind);
    }
  }
  // A source folder built in place holds both CMake files: it stays the person's.
  const Tree inPlace({dir("/home/me/code/q", {"CMakeLists.txt", "CMakeCache.txt"})});
  // The cache file alone made a build folder safe in the loop above. Beside CMakeLists.txt it lies
  // among the sources, and moving that folder away would take them along.
  EXPECT_EQ(linuxRules().assess(*inPlace["/home/me/code/q"]).verdict, yourCall);
}

// Tool caches of the home folder: each row hit, with its remedy.
TEST(RulesLinux, ToolCaches) {
  struct Case {
    std::string_view path;
    std::string_view kind;
    // The remedy wanted for the row; it also decides whether the path is expected in the
    // collection further down.
    Remedy::Case remedy;
  };
  const Case cases[] = {
      {"/home/me/.cargo/git", "Cargo git cache", Remedy::Case::trash},
      {"/home/me/.gradle/wrapper/dists", "Gradle distributions", Remedy::Case::trash},
      {"/home/me/.nuget/packages", "NuGet packages", Remedy::Case::trash},
      {"/home/me/.pub-cache/hosted", "Dart package cache", Remedy::Case::trash},
      {"/home/me/.bun/install/cache", "Bun cache", Remedy::Case::trash},
      {"/home/me/.cache/go-build", "Go build cache", Remedy::Case::trash},
      {"/home/me/.cache/ms-playwright", "Playwright browsers", Remedy::Case::trash},
      {"/home/me/.cache/puppeteer", "Puppeteer browsers", Remedy::Case::trash},
      {"/home/me/miniconda3/pkgs", "Conda package cache", Remedy::Case::manual},
      {"/home/me/.conda/pkgs", "Conda package cache", Remedy::Case::manual},
      {"/home/me/.config/Code/CachedData", "Editor cache", Remedy::Case::trash},
      {"/home/me/.config/VSCodium/logs", "Editor cache", Remedy::Case::trash},
      {"/home/me/.config/Code - OSS/CachedExtensionVSIXs", "Editor cache", Remedy::Case::trash},
      {"/home/me/.local/share/Steam/steamapps/shadercache", "Steam shader cache",
       Remedy::Case::trash},
      {"/home/me/.steam/steam/steamapps/shadercache", "Steam shader cache", Remedy::Case::trash},
  };
  // All rows go into one tree, so the collection at the end also shows that no row hides another.
  std::vector<Listing> listings;
  for (const Case& c : cases) listings.push_back(dir(std::string(c.path), 10));
  const Tree tree(listings);
  std::vector<std::string> collectable;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Assessment got = linuxRules().assess(*tree[std::string(c.path)]);
    EXPECT_EQ(got.verdict, safe);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.remedy.kind, c.remedy);
    // The Conda caches are safe but have a manual remedy, so they are checked above and not
    // expected in the collection.
    if (c.remedy == Remedy::Case::trash) collectable.push_back(std::string(c.path));
  }
  // Every one of them that goes in the trash is in Free Up Space, though
  // ~/.config, ~/.local and ~/.steam are opaque themselves.
  std::vector<std::string> found;
  for (const Rules::Entry& entry : linuxRules().reclaimable(tree.root))
    found.push_back(entry.node->path());
  // The sizes are all 10, so the collection returns the order of its walk, which is not the order
  // of the table. Sorting both lists leaves only the question of which paths are in them.
  std::ranges::sort(found);
  std::ranges::sort(collectable);
  EXPECT_EQ(found, collectable);
}

// What is never safe, in both profiles where the row says so: never
// collected, also when the cache folder above it is safe, and the safe
// siblings listed instead.
TEST(Rules, NeverSafeAndNeverCollected) {
  struct Case {
    std::string_view below;  // below the home folder
    Verdict verdict;
    // False means that the macos profile has no such row. It may then answer differently, but its
    // verdict still must not be safe.
    bool macos;  // the row holds in the macos profile too
  };
  // One folder can hold several verdicts: huggingface and its token are to be left, while the hub
  // below is the person's call.
  const Case cases[] = {
      {".cache/huggingface", leave, true},
      {".cache/huggingface/hub", yourCall, true},
      {".cache/huggingface/token", leave, true},
      {".cache/pypoetry/virtualenvs", yourCall, true},
      {".cache/mozilla", yourCall, true},
      {".cache/google-chrome", yourCall, true},
      {".cache/ibus", leave, true},
      {".cache/wallpaper", leave, true},
      {".m2/repository", yourCall, false},
      {".ollama/models", yourCall, false},
      {".local/share/pnpm/store", yourCall, false},
      {".local/share/docker", yourCall, false},
      {"miniconda3/envs", yourCall, false},
      {".conda/envs", yourCall, false},
  };
  for (Profile profile : {Profile::linux, Profile::macos}) {
    const std::string home = profile == Profile::linux ? "/home/me" : "/Users/me";
    // These lie next to the rows under test. The pypoetry cache and pip are the two that should be
    // collected; the model in the hub should not, as its folder is the person's call.
    std::vector<Listing> listings{dir(home + "/.cache/pypoetry/cache", 7),
                                  dir(home + "/.cache/huggingface/hub/models--x", 9),
                                  dir(home + "/.cache/pip", 3)};
    for (const Case& c : cases) listings.push_back(dir(home + "/" + std::string(c.below), 100));
    // A project inside a conda environment is the environment's, not a project
    // (linux, where the environments' row is).
    if (profile == Profile::linux) {
      // The marker would make this node_modules a project folder anywhere else in the home. Inside
      // an environment it is part of what the person installed there.
      listings.push_back(dir(home + "/miniconda3/envs/e/web", {"package.json"}));
      listings.push_back(dir(home + "/miniconda3/envs/e/web/node_modules", 5));
    }
    const Tree tree(listings);
    const Rules rules(home, profile);
    for (const Case& c : cases) {
      const std::string path = home + "/" + std::string(c.below);
      SCOPED_TRACE(path);
      if (profile == Profile::linux || c.macos) {
        EXPECT_EQ(rules.assess(*tree[path]).verdict, c.verdict);
      }
      // Checked in both profiles, also for rows that hold only on linux.
      EXPECT_NE(rules.assess(*tree[path]).verdict, safe);
    }
    std::vector<std::string> found;
    for (const Rules::Entry& entry : rules.reclaimable(tree.root))
      found.push_back(entry.node->path());
    std::ranges::sort(found);
    // Of everything in the tree just two entries are left. pypoetry itself is not among them,
    // because moving it would take virtualenvs along; it is opened, and its cache is listed in its
    // place. The sizes of 100 on the rows under test make no difference.
    EXPECT_EQ(found,
              (std::vector<std::string>{home + "/.cache/pip", home + "/.cache/pypoetry/cache"}))
        << (profile == Profile::linux ? "linux" : "macos");
    EXPECT_EQ(rules.assess(*tree[home + "/.cache/pypoetry/cache"]).verdict, safe);
    EXPECT_NE(rules.assess(*tree[home + "/.cache/huggingface/hub/models--x"]).verdict, safe);
    if (profile == Profile::linux) {
      EXPECT_EQ(rules.assess(*tree[home + "/miniconda3/envs/e/web/node_modules"]).verdict,
                yourCall);
    }
  }
}

// One answer for one entry: whatever assess calls safe with the trash as its
// remedy, the collection from the root reaches (the entry or a folder above
// it), in a project under /tmp and everywhere else; below a system folder
// neither does.
TEST(RulesLinux, EverySafeEntryIsReachableFromTheRoot) {
  // Each area gets one safe entry with something that limits it nearby: a project in /tmp and one
  // in /usr, a cache beside virtualenvs, and caches inside the opaque .config and .local.
  const Tree tree({
      dir("/tmp/proj", {"Cargo.toml"}),
      dir("/tmp/proj/target/debug", 40),
      dir("/usr/src/proj", {"Cargo.toml"}),
      dir("/usr/src/proj/target", 30),
      dir("/home/me/code/py", {"pyproject.toml"}),
      dir("/home/me/code/py/.mypy_cache", 5),
      dir("/home/me/.cache/pypoetry/artifacts", 5),
      dir("/home/me/.cache/pypoetry/virtualenvs/a", 5),
      dir("/home/me/.config/Code/Cache", 5),
      dir("/home/me/.local/share/Steam/steamapps/shadercache/1", 5),
      dir("/home/me/.local/share/Trash/files/x", 5),
      file("/home/me/.cache/pypoetry/big.bin", 50),
  });
  const Rules rules = linuxRules();
  // Plain pointers are enough, because the tree owns the nodes and outlives both lists. They are
  // compared by identity, so no paths have to be built.
  std::vector<const Node*> collected;
  for (const Rules::Entry& entry : rules.reclaimable(tree.root))
    collected.push_back(entry.node.get());
  // Visits every node with a stack of its own instead of recursion. The order does not matter, as
  // each entry is checked by itself.
  std::vector<const Node*> pending{tree.root.get()};
  while (!pending.empty()) {
    const Node* node = pending.back();
    pending.pop_back();
    for (const NodePtr& child : node->children) pending.push_back(child.get());
    const Assessment a = rules.assess(*node);
    // Only entries that are safe and go to the trash make a promise here. One with a manual
    // remedy, such as the trash itself, is not expected in the collection.
    if (a.verdict != safe || a.remedy.kind != Remedy::Case::trash) continue;
    // The entry or a folder above it is collected, or (a folder opened for
    // what it holds) something inside it is.
    bool reached = false;
    // Climbs from the entry itself to the root. For /tmp/proj/target/debug the entry is not
    // collected, but target one step up is, and that ends the climb.
    for (const Node* up = node; up != nullptr && !reached; up = up->parent.lock().get())
      reached = std::ranges::find(collected, up) != collected.end();
    // The other direction is needed for folders like ~/.cache: assess calls it safe with the trash
    // as remedy, but it is not opaque, so only what lies inside it is collected.
    for (const Node* c : collected) reached = reached || c->isDescendantOf(*node);
    EXPECT_TRUE(reached) << node->path();
  }
  // Makes sure that the loop had something to check in /tmp, and that the same project below /usr
  // is not safe because of where it lies.
  EXPECT_EQ(rules.assess(*tree["/tmp/proj/target"]).kind, "Rust build output");
  EXPECT_NE(rules.assess(*tree["/usr/src/proj/target"]).verdict, safe);
}

// The trash folders of a scan, outermost only: the person's and a volume's.
TEST(RulesLinux, TrashFolders) {
  // Trashy and .Trash-x only look like trash folders. The others have contents, to show that these
  // are not listed as well.
  const Tree tree({
      dir("/home/me/.local/share/Trash/files/a", 5),
      dir("/home/me/.local/share/Trashy", 5),
      dir("/mnt/d/.Trash-1000/files", 5),
      dir("/mnt/d/.Trash/1000", 5),
      dir("/home/me/.Trash-x", 5),
  });
  std::vector<std::string> found;
  for (const NodePtr& trash : linuxRules().trashFolders(tree.root)) found.push_back(trash->path());
  // Sorted because the order of the folders is not what is tested. .Trash sorts before
  // .Trash-1000, as it is the shorter of two strings that begin alike.
  std::ranges::sort(found);
  EXPECT_EQ(found, (std::vector<std::string>{"/home/me/.local/share/Trash", "/mnt/d/.Trash",
                                             "/mnt/d/.Trash-1000"}));
  // The macos profile has no trash path of its own and finds none, even in a tree where the linux
  // profile finds three.
  EXPECT_TRUE(Rules("/Users/me", Profile::macos).trashFolders(tree.root).empty());
}

}  // namespace
}  // namespace velto

// ---- The document of the tables ---------------------------------------------------

namespace velto {
namespace {

// doc/rules.md is written from the tables; this keeps the two together.
TEST(RulesDoc, MatchesTheTables) {
  // The path starts from the fixtures folder set at build time, so the result does not depend on
  // the folder the tests are started in.
  const std::string path = std::string(VELTO_FIXTURES_DIR) + "/../../doc/rules.md";
  const std::string expected = rule_tables::markdown();
  // The document is rewritten only when the variable's value starts with "1"; unset, empty or "0"
  // leaves the file alone and just compares.
  if (const char* write = std::getenv("VELTO_WRITE_RULES_DOC"); write && *write == '1') {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << expected;
  }
  // Read back even after writing, so a write that failed shows up as a difference. Binary mode
  // keeps the line ends as they are, and a missing file reads as an empty string, which differs
  // too.
  std::ifstream file(path, std::ios::binary);
  const std::string actual{std::istreambuf_iterator<char>(file), {}};
  // A plain true or false instead of EXPECT_EQ, so that a difference does not print the whole
  // document twice; the message says how to write it again.
  EXPECT_TRUE(actual == expected)
      << "doc/rules.md differs from the tables; run VELTO_WRITE_RULES_DOC=1 "
         "build/tests/velto_tests --gtest_filter=RulesDoc.* and review the change";
}

// The linux profile's texts never speak of the Mac or its tools.
TEST(RulesDoc, LinuxTextsNameNoMacThings) {
  std::string linuxTexts = rule_tables::markdown();
  // Cuts away everything before the linux part, where the macos words are expected. If the heading
  // were renamed, find would give npos and substr would throw, so the test cannot pass on an empty
  // text.
  linuxTexts = linuxTexts.substr(linuxTexts.find("## linux: places"));
  for (auto which : {rule_tables::Fixed::homeFolder, rule_tables::Fixed::personalFolder,
                     rule_tables::Fixed::trash, rule_tables::Fixed::fallbackInsideHome,
                     rule_tables::Fixed::fallbackOutsideHome}) {
    // These assessments are asked for one by one with the linux profile and added to the text, so
    // that their kind, reason and remedy go through the same word search as the tables.
    const Assessment a = rule_tables::fixedAssessment(which, Profile::linux);
    linuxTexts += a.kind + " " + a.reason + " " + a.remedy.text + "\n";
  }
  // Whole words: "Docker" is a Linux tool too.
  for (const char* word : {"Mac", "macOS", "Finder", "Dock", "brew", "Xcode", "Library"})
    EXPECT_FALSE(std::regex_search(linuxTexts, std::regex(std::string("\\b") + word + "\\b")))
        << word;
}

}  // namespace
}  // namespace velto
