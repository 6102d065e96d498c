// The four rule tables as data. Each table is an array of rows read top to
// bottom; the first row whose conditions all hold decides. A row's outcome is
// an assessment, "absent" (the table gives nothing), or one of the few
// irregular conditions that are code beside the table (the Developer rests,
// the Docker folder at every depth, the simulator runtimes).
#include "rules/rule_tables.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <initializer_list>
#include <string>

#include "text/text.h"

namespace velto::rule_tables {
namespace {

using enum Verdict;

// ---- Building blocks of a row ---------------------------------------------

struct RemedySpec {
  Remedy::Case kind;
  // Set only for manual remedies. The views point at string literals, so the constant tables own
  // no memory; make copies the text into the Remedy's own string.
  std::string_view text;
};
constexpr RemedySpec trash{Remedy::Case::trash, {}};
constexpr RemedySpec none{Remedy::Case::none, {}};
constexpr RemedySpec manual(std::string_view text) { return {Remedy::Case::manual, text}; }

// Marks a row without a category. make tests for emptiness and leaves the assessment's category
// unset, and templateCells prints a dash for it.
constexpr std::string_view noCategory{};

// A complete assessment; "{name}" in kind and reason stands for the node's name.
struct Template {
  // The defaults describe an entry to leave alone with no remedy, so an empty {} template, as
  // fixedRows holds where a profile lacks a case, does not read as something that may be deleted.
  Verdict verdict = leave;
  std::string_view kind;
  std::string_view reason;
  RemedySpec remedy = none;
  std::string_view category;
  // When true, entries below that have no rule of their own take this assessment through assess.
  // When false they get the fallback instead, even if this row is safe.
  bool opaque = false;
  // Sits beside opaque and has the same type, and the rows fill both by position: exchanging the
  // two values still compiles, yet changes what the entries below inherit.
  bool generic = false;
};

// A set of texts a component or path must equal, or a wildcard.
class Names {
 public:
  // A wildcard leaves the list empty, so both matches and describe have to look at this value
  // before they turn to the texts.
  enum class Wild { no, anyText, anyDotted };
  // Not explicit, so that a row can write its names as a plain braced list.
  constexpr Names(std::initializer_list<std::string_view> list) {
    for (std::string_view s : list) list_[count_++] = s;
  }
  static constexpr Names any() { return Names(Wild::anyText); }
  // Any text beginning with ".".
  static constexpr Names anyDotted() { return Names(Wild::anyDotted); }

  // Whole texts are compared, not parts of them: "Pods" does not match a folder called "Pods-old".
  // Only the dotted wildcard looks at a beginning.
  bool matches(std::string_view s) const {
    switch (wild_) {
      case Wild::anyText:
        return true;
      case Wild::anyDotted:
        return text::startsWith(s, ".");
      case Wild::no:
        break;
    }
    // The texts are ASCII: an ASCII name (nearly every one) is compared as bytes.
    const bool ascii = text::isAscii(s);
    // The way of comparing is chosen once per name. A name with bytes outside ASCII needs
    // text::equal, because canonical equivalence can tie it to an ASCII text: the Kelvin sign
    // U+212A, for instance, is equivalent to the letter K.
    for (std::size_t i = 0; i < count_; ++i)
      if (ascii ? s == list_[i] : text::equal(s, list_[i])) return true;
    return false;
  }

  // For the document: "\"a\" or \"b\"", or the wildcard in words.
  std::string describe() const {
    // Both wildcards return before the loop, since their empty list would otherwise be printed as
    // an empty cell.
    if (wild_ == Wild::anyText) return "any";
    if (wild_ == Wild::anyDotted) return "any other text beginning with \".\"";
    std::string out;
    for (std::size_t i = 0; i < count_; ++i)
      out += (i > 0 ? " or \"" : "\"") + std::string(list_[i]) + "\"";
    return out;
  }

 private:
  constexpr explicit Names(Wild w) : wild_(w) {}
  // Nine places, which is what the longest row needs: the system paths from "/private" to "/tmp".
  // In a constexpr table a tenth text would index past the array, which is no constant expression,
  // so the build stops instead of losing the text. Raise the size before adding one.
  std::array<std::string_view, 9> list_{};
  std::size_t count_ = 0;
  Wild wild_ = Wild::no;
};

// A condition on a number of components: "count 1", "n 2 or more", "any".
struct Count {
  // Both bounds are inclusive, and INT_MAX as the upper one means that there is no limit.
  int min;
  int max;
  std::string describe() const {
    // Knows the three shapes that exactly, atLeast and anyCount produce. A range with two
    // different finite bounds would be printed as its lower bound alone, so extend this before
    // using such a range in a table.
    if (min == 0 && max == INT_MAX) return "any";
    if (max == INT_MAX) return std::to_string(min) + " or more";
    return std::to_string(min);
  }
  // The casts keep their values because no table has a negative bound; a negative one would become
  // a huge unsigned number and the row would stop matching.
  bool holds(std::size_t n) const {
    return n >= static_cast<std::size_t>(min) && n <= static_cast<std::size_t>(max);
  }
};
constexpr Count exactly(int n) { return {n, n}; }
constexpr Count atLeast(int n) { return {n, INT_MAX}; }
// Used by the Library row of homePlaces, so that ~/Library and everything below it reach
// libraryRule whatever their depth.
constexpr Count anyCount{0, INT_MAX};

// What a row gives once its conditions hold.
struct Outcome {
  enum class What {
    give,              // the template
    absent,            // nothing; the table decides "no assessment"
    library,           // the answer of libraryRule, which may be absent
    developerRest,     // the Developer rests below; no match: row does not decide
    dockerImage,       // the template when the second part is the Docker folder
    simulatorRuntime,  // the template for a simulator-runtime asset
  };
  What what = What::absent;
  // Read for give, dockerImage and simulatorRuntime. The other outcomes leave it at its default,
  // which must not be taken for an answer.
  Template assessment{};
};
constexpr Outcome give(Template t) { return {Outcome::What::give, t}; }
// Ends the search in the table: later rows, wildcards included, are not asked. The entry then has
// no rule of its own, and assess goes on to its ancestors.
constexpr Outcome absent{Outcome::What::absent, {}};
constexpr Outcome library{Outcome::What::library, {}};
// Unlike absent, this outcome can hand the decision back to the rows below it. Where the row
// stands in libraryRows therefore matters.
constexpr Outcome developerRest{Outcome::What::developerRest, {}};
// Understood by libraryRule alone among the lookups. In homePlaces or systemRows a row with this
// outcome would answer nothing once its conditions held.
constexpr Outcome dockerImage(Template t) { return {Outcome::What::dockerImage, t}; }
// Understood by systemRule alone among the lookups; the home and Library lookups would treat it
// like absent.
constexpr Outcome simulatorRuntime(Template t) { return {Outcome::What::simulatorRuntime, t}; }

// The rows below are laid out by hand, one row per block, so that each reads
// against its table: conditions on the first line, then the assessment as
// {verdict, kind, reason, remedy, category, opaque, generic}.
// clang-format off

// ---- Project folders --------------------------------------------------------
// Every row: verdict safe, remedy trash, opaque, not generic.

struct MarkerCondition {
  // Chooses between the markers of the folder itself and those of the folder that holds it.
  // node_modules is told by a file beside it, a Python environment by a file inside it.
  enum class Whose { parent, own } whose;
  Markers anyOf;    // holds when those markers share a bit with this
  Markers noneOf{};  // and share none with this
};
// Leaves noneOf empty, which excludes nothing: an empty set shares no bit with any other.
constexpr MarkerCondition parentHas(Markers m) { return {MarkerCondition::Whose::parent, m}; }
// The second argument is for markers that cancel the first. A folder with the cmakeCache marker
// qualifies, but not once it has the cmakeLists marker too.
constexpr MarkerCondition ownHas(Markers m, Markers without = {}) {
  return {MarkerCondition::Whose::own, m, without};
}

struct ProjectRow {
  // One name may stand in several rows with different markers. "target" is both the Cargo folder
  // of the shared table and the Maven folder of the linux table, and "_build" belongs to mix and
  // to dune; the marker tells them apart.
  Names name;
  MarkerCondition markers;
  std::string_view kind;
  std::string_view reason;
  std::string_view category;
  // Where the claim that it comes back is documented (rows added since the
  // first tables name it).
  std::string_view source = {};
};

// Asked first in both profiles. No name occurs twice in this table, so the order of its rows does
// not affect an answer. Where a row joins two markers with |, as "build" does, either one is
// enough.
constexpr ProjectRow projectFolders[] = {
    {{"node_modules"},    parentHas(Markers::packageJSON()),
     "Node.js dependencies",
     "Downloaded packages for this project. `npm install` brings them back.",
     "Project dependencies"},
    {{"Pods"},            parentHas(Markers::podfile()),
     "CocoaPods dependencies",
     "Downloaded libraries for this project. `pod install` brings them back.",
     "Project dependencies"},
    {{".venv", "venv"},   ownHas(Markers::pyvenvCfg()),
     "Python environment",
     "Installed Python packages for this project. Recreate it with your usual install command.",
     "Project dependencies"},
    {{"target"},          parentHas(Markers::cargoToml()),
     "Rust build output",
     "Compiled code. `cargo build` rebuilds it; the next build takes longer.",
     "Build output"},
    {{".next"},           parentHas(Markers::packageJSON()),
     "Next.js build output",
     "A build cache. The next build or dev run recreates it.",
     "Build output"},
    {{".turbo"},          parentHas(Markers::packageJSON()),
     "Turborepo cache",
     "A build cache. It is recreated on the next build.",
     "Build output"},
    {{".build"},          parentHas(Markers::swiftPackage()),
     "Swift build output",
     "Compiled code. `swift build` rebuilds it.",
     "Build output"},
    {{".dart_tool"},      parentHas(Markers::pubspec()),
     "Dart build cache",
     "Recreated by `flutter pub get` and the next build.",
     "Build output"},
    {{"build"},           parentHas(Markers::pubspec() | Markers::gradle()),
     "Build output",
     "Compiled code. The next build recreates it.",
     "Build output"},
};

// The linux profile's further project types, after the shared rows: what
// kondo and npkill clean, each with the marker that tells the project.
constexpr ProjectRow linuxProjectFolders[] = {
    {{"__pycache__", ".pytest_cache", ".mypy_cache", ".ruff_cache"},
     parentHas(Markers::pythonProject()),
     "Python caches",
     "Caches Python and its test and lint tools write beside the code. They are rebuilt on the "
     "next run.",
     "Build output",
     "Python (PEP 3147: __pycache__ is rewritten from the sources), pytest, mypy and Ruff "
     "documentation (their caches are recreated on the next run)"},
    {{".tox", ".nox"},    parentHas(Markers::pythonProject()),
     "Python test environments",
     "Environments tox or nox made to run the tests. They are made again on the next run.",
     "Project dependencies",
     "tox and nox documentation (a missing environment is recreated; `-r` forces it)"},
    {{"target"},          parentHas(Markers::maven()),
     "Maven build output",
     "Compiled code. `mvn package` rebuilds it.",
     "Build output",
     "Maven documentation (the clean lifecycle deletes target/)"},
    {{".gradle"},         parentHas(Markers::gradle() | Markers::gradleSettings()),
     "Gradle project cache",
     "Gradle's working files for this project. The next build recreates them.",
     "Build output",
     "Gradle documentation (the project cache directory .gradle is recreated by the build)"},
    {{"build"},           parentHas(Markers::gradleSettings()),
     "Build output",
     "Compiled code. The next build recreates it.",
     "Build output",
     "Gradle documentation (`gradle clean` deletes build/)"},
    {{"bin", "obj"},      parentHas(Markers::dotnetProject()),
     ".NET build output",
     "Compiled code and intermediate files. `dotnet build` rebuilds them.",
     "Build output",
     ".NET documentation (`dotnet clean`; bin/ and obj/ are the build's output folders)"},
    {{".nuxt", ".svelte-kit", ".angular", ".parcel-cache", ".docusaurus"},
     parentHas(Markers::packageJSON()),
     "JavaScript framework cache",
     "A build cache of the project's framework. The next build or dev run recreates it.",
     "Build output",
     "Nuxt, SvelteKit, Angular CLI, Parcel and Docusaurus documentation (generated by dev and "
     "build)"},
    {{".stack-work"},     parentHas(Markers::stack()),
     "Haskell build output",
     "Stack's build output for this project. `stack build` rebuilds it.",
     "Build output",
     "Stack documentation (`stack clean --full` deletes .stack-work)"},
    {{"dist-newstyle"},   parentHas(Markers::cabal()),
     "Haskell build output",
     "Cabal's build output for this project. `cabal build` rebuilds it.",
     "Build output",
     "Cabal documentation (`cabal clean` deletes dist-newstyle)"},
    {{"_build", "deps"},  parentHas(Markers::mix()),
     "Elixir build output",
     "Compiled code and fetched dependencies. `mix deps.get` and `mix compile` bring them back.",
     "Build output",
     "Mix documentation (`mix clean`, `mix deps.clean --all`)"},
    {{"_build"},          parentHas(Markers::dune()),
     "OCaml build output",
     "Dune's build folder. `dune build` rebuilds it.",
     "Build output",
     "Dune documentation (`dune clean` deletes _build)"},
    {{".zig-cache", "zig-cache", "zig-out"}, parentHas(Markers::zig()),
     "Zig build output",
     "The build cache and the installed output. `zig build` recreates them.",
     "Build output",
     "Zig build system documentation (the cache and zig-out are outputs of `zig build`)"},
    // A folder CMake configured as its build tree; one that also holds a
    // CMakeLists.txt is a source folder built in place, and stays the person's.
    {Names::any(),        ownHas(Markers::cmakeCache(), Markers::cmakeLists()),
     "CMake build folder",
     "A build folder CMake set up (it holds a CMakeCache.txt and no sources). Configuring and "
     "building again recreates it.",
     "Build output",
     "CMake documentation (a binary tree is marked by its CMakeCache.txt and made by "
     "configuring)"},
    {{".terraform"},      parentHas(Markers::terraform()),
     "Terraform working files",
     "Providers and modules `terraform init` downloaded. `terraform init` fetches them again.",
     "Project dependencies",
     "Terraform documentation (`terraform init` installs .terraform)"},
    {{".cxx", ".externalNativeBuild"}, parentHas(Markers::gradle()),
     "Android native build output",
     "Intermediate files of the native (C/C++) build. The next Gradle build recreates them.",
     "Build output",
     "Android Gradle plugin documentation (native build intermediates, removed by `clean`)"},
    {{"Library", "Temp", "Obj", "Logs"}, parentHas(Markers::unity()),
     "Unity generated files",
     "Files Unity makes from the project's assets. It makes them again when it next opens the "
     "project, which then takes longer.",
     "Build output",
     "Unity manual (the Library folder is a cache of imported assets, rebuilt from Assets)"},
    {{".godot", ".import"}, parentHas(Markers::godot()),
     "Godot import cache",
     "Imported assets Godot makes again when it opens the project.",
     "Build output",
     "Godot documentation (.godot/ holds imported data and can be deleted)"},
};

// ---- Places in the home folder ---------------------------------------------

struct HomePlaceRow {
  // Compared with the first component below the home folder, whatever the depth of the entry
  // itself.
  Names first;
  // Counts from below the home folder: ~/.cache has 1 component and ~/.cache/pip has 2.
  Count count;
  // Compared with the entry's own name, not with a numbered component. The rows that set it all
  // ask for exactly(2), so there it is the second component; with atLeast it would match that name
  // at any depth.
  std::string_view name;  // empty: any name
  Outcome outcome;
};

constexpr std::string_view anyName{};

// Rows both profiles' home tables share, word for word.
constexpr Template toolCaches{safe, "Tool caches",
    "Downloads and caches kept by developer tools. Each tool fetches what it needs again.",
    trash, "Tool caches", false, false};
// Opaque, while toolCaches is not. The collection therefore walks through ~/.cache and can take
// each cache in it whole. For ~/.cache/pip the kind becomes "Cache for pip".
constexpr Template toolCacheFor{safe, "Cache for {name}",
    "A cache kept by {name}. It is downloaded again when needed.",
    trash, "Tool caches", true, false};
// Covers the _cacache folder only. ~/.npm itself ends at the tool-data row, so it is left alone
// although the cache inside it is safe.
constexpr Template npmCache{safe, "npm cache",
    "Packages npm has downloaded before. It downloads them again when needed.",
    trash, "Tool caches", true, false};
constexpr Template gradleCache{safe, "Gradle cache",
    "Downloaded build dependencies. Gradle fetches them again on the next build.",
    trash, "Tool caches", true, false};
constexpr Template cargoRegistry{safe, "Cargo registry cache",
    "Downloaded Rust crates. Cargo fetches them again when needed.",
    trash, "Tool caches", true, false};
// Not opaque: an entry inside ~/.android has no row and gets the fallback for the home folder, not
// this text.
constexpr Template androidEmulators{yourCall, "Android emulators",
    "Virtual Android devices and their data. Remove them in Android Studio if you no "
    "longer use them.",
    trash, noCategory, false, false};
// Says leave but is not opaque, so what lies in ~/.claude without a row gets the fallback and is
// the person's to decide. Only jobs has a row of its own, claudeJobs.
constexpr Template claudeCode{leave, "Claude Code",
    "Settings, history and memory for Claude Code.",
    none, noCategory, false, false};
constexpr Template claudeJobs{yourCall, "Claude Code session files",
    "Working files of Claude Code background sessions. Deleting a finished session in "
    "Claude Code removes its folder.",
    manual("Delete finished sessions in Claude Code."), noCategory, false, false};
// The catch-all for dotted names directly in the home folder. Both home tables keep it last:
// placed before the named rows it would turn ~/.cache from safe into leave.
constexpr Template toolData{leave, "Tool data",
    "Settings or installed files of a command-line tool.",
    none, noCategory, false, false};
// Given directly to the Docker folder and to every entry below it by libraryRule, so those entries
// do not depend on inheritance.
constexpr Template dockerData{yourCall, "Docker disk image",
    "Docker's images, containers and volumes.",
    manual("Run `docker system prune -a` to remove unused images and build "
           "cache. It keeps your volumes."),
    noCategory, true, false};

// Three paths show how the rows work together. ~/.npm/_cacache has two components and meets the
// npm row. ~/.npm has one, fails that row and ends at the dotted wildcard as tool data.
// ~/.npm/_logs meets no row, finds ~/.npm as its first ancestor with a rule, and gets the fallback
// because that rule is not opaque.
constexpr HomePlaceRow homePlaces[] = {
    {{".Trash"},        exactly(1),  anyName,
     give({safe, "Trash",
           "Things you already threw away. Emptying the Trash frees the space.",
           manual("Empty the Trash from the Dock or Finder."), "Trash", true, false})},
    {{".Trash"},        atLeast(2),  anyName,     absent},
    // The personal folders ("Your files") come from the one table of them,
    // personalFolderTable below; the dispatch asks it before this table.
    {{"Library"},       anyCount,    anyName,     library},
    {{".cache"},        exactly(1),  anyName,     give(toolCaches)},
    {{".cache"},        exactly(2),  anyName,     give(toolCacheFor)},
    {{".cache"},        atLeast(3),  anyName,     absent},
    {{".npm"},          exactly(2),  "_cacache",  give(npmCache)},
    {{".gradle"},       exactly(2),  "caches",    give(gradleCache)},
    {{".cargo"},        exactly(2),  "registry",  give(cargoRegistry)},
    {{".android"},      exactly(1),  anyName,     give(androidEmulators)},
    {{".claude"},       exactly(1),  anyName,     give(claudeCode)},
    {{".claude"},       exactly(2),  "jobs",      give(claudeJobs)},
    // Any other text beginning with "." (also .npm, .gradle and .cargo when
    // their row above did not match).
    {Names::anyDotted(), exactly(1), anyName,     give(toolData)},
    // Anything else: absent.
};

// ---- The Library folder -----------------------------------------------------
// `first` is the first part; Names::any() also matches when there is no part.

struct LibraryRow {
  Names first;
  // Counts from below Library, not from below the home folder: ~/Library/Caches/Foo has n = 2.
  Count n;
  Outcome outcome;
};

// Shared by four rows: the folder itself, Docker's data, one app's folder, and everything deeper.
// A name added here gets all four.
constexpr Names containers = {"Containers", "Group Containers"};
// Shared by two rows, the folder itself and everything below it.
constexpr Names cloud = {"Mobile Documents", "CloudStorage"};

// The order carries meaning in two places. The Docker row must come before the other container
// rows for two or more parts, or its folder would be described as any sandboxed app's data. The
// wildcard rows must stay at the end: the exactly(1) one placed earlier would make
// ~/Library/Caches leave instead of safe.
constexpr LibraryRow libraryRows[] = {
    {Names::any(),               exactly(0),
     give({leave, "App settings and data",
           "Where apps keep their settings and data.",
           none, noCategory, false, false})},
    {{"Caches"},                 exactly(1),
     give({safe, "App caches",
           "Temporary copies apps keep to start faster. Each app rebuilds its own.",
           trash, "App caches", false, false})},
    {{"Caches"},                 exactly(2),
     give({safe, "Cache for {name}",
           "A cache. The app rebuilds it; the first launch after may be slower.",
           trash, "App caches", true, false})},
    {{"Caches"},                 atLeast(3),  absent},
    {{"Logs"},                   exactly(1),
     give({safe, "Logs",
           "Diagnostic logs written by apps. Nothing reads them unless you are debugging a "
           "problem.",
           trash, "Logs", true, false})},
    {{"Logs"},                   atLeast(2),  absent},
    // The rests of developerRows below; any other rest falls through to the
    // last two rows.
    {{"Developer"},              atLeast(1),  developerRest},
    {{"Application Support"},    exactly(1),
     give({leave, "App data",
           "Each app's own data. Remove an app's folder only if you no longer use the app.",
           none, noCategory, false, false})},
    {{"Application Support"},    exactly(2),
     give({yourCall, "Data for {name}",
           "Data kept by {name}. Removing it resets the app, and some of it may not come back.",
           trash, noCategory, true, false})},
    {{"Application Support"},    atLeast(3),  absent},
    {containers,                 exactly(1),
     give({leave, "App settings and data",
           "Managed by macOS and your apps.",
           none, noCategory, true, false})},
    // When the second part is dockerFolder, at every depth below it.
    {containers,                 atLeast(2),  dockerImage(dockerData)},
    {containers,                 exactly(2),
     give({yourCall, "Data for {name}",
           "Data kept by a sandboxed app. Removing it resets the app.",
           trash, noCategory, true, false})},
    {containers,                 atLeast(3),  absent},
    {{"Android"},                exactly(1),
     give({yourCall, "Android SDK",
           "Android build tools and system images. Remove them in Android Studio if you no "
           "longer build for Android.",
           trash, noCategory, false, false})},
    {{"Android"},                atLeast(2),  absent},
    {cloud,                      exactly(1),
     give({yourCall, "Cloud files",
           "Files synced with a cloud service. Deleting them here deletes them everywhere.",
           trash, noCategory, false, false})},
    {cloud,                      atLeast(2),  absent},
    // Any other first part.
    {Names::any(),               exactly(1),
     give({leave, "App settings and data",
           "Managed by macOS and your apps.",
           none, noCategory, true, false})},
    {Names::any(),               atLeast(2),  absent},
};

// Must equal the whole second part. A container whose name merely contains this text is treated as
// any other app's.
constexpr std::string_view dockerFolder = "com.docker.docker";

// For "Developer": the parts after it joined with "/" must equal the rest
// exactly, so only the folder itself matches; entries below it take its
// assessment through assess.
struct DeveloperRow {
  // Each text is a whole path below Developer, slashes included, because libraryRule joins the
  // parts before it compares. Several texts can share one assessment, as the three DeviceSupport
  // folders do.
  Names rest;
  Template assessment;
};

// No rest occurs twice, so the order only shapes the document. Folders on the way to a row are not
// listed: for ~/Library/Developer/Xcode the rest is "Xcode", which matches nothing here and goes
// on to the last Library rows, where it is absent.
constexpr DeveloperRow developerRows[] = {
    {{"Xcode/DerivedData"},
     {safe, "Xcode build output",
      "Xcode's build products and indexes. Xcode rebuilds them when you open a project.",
      trash, "Build output", true, false}},
    {{"Xcode/iOS DeviceSupport", "Xcode/watchOS DeviceSupport", "Xcode/tvOS DeviceSupport"},
     {safe, "Device debugging files",
      "Copied from devices you plugged in. Xcode copies them again the next time.",
      trash, "Xcode", true, false}},
    {{"Xcode/Archives"},
     {yourCall, "Xcode archives",
      "Past app builds you archived. Needed to symbolicate crash reports of those releases.",
      trash, noCategory, true, false}},
    {{"CoreSimulator/Caches"},
     {safe, "Simulator caches",
      "Recreated when a simulator next starts.",
      trash, "Xcode", true, false}},
    {{"CoreSimulator/Devices"},
     {yourCall, "Simulator devices",
      "Simulated iPhones and their installed apps.",
      manual("Run `xcrun simctl delete unavailable`, or remove devices in Xcode › Window › "
             "Devices and Simulators."),
      noCategory, true, false}},
};

// ---- System paths -----------------------------------------------------------
// No row has a category. Apart from the first row the whole path must equal.

struct SystemRow {
  // Compared with the full path, not with a component. For the simulator row systemRule does not
  // consult it and tests a prefix and a suffix instead.
  Names path;
  Outcome outcome;
};

// Tested against the path, while simulatorRuntimeSuffix is tested against the name. A folder
// com_apple_MobileAsset_iOSSimulatorRuntime in AssetsV2 meets both. Entries inside it whose names
// end differently inherit, because the row is opaque.
constexpr std::string_view simulatorAssetPrefix = "/System/Library/AssetsV2/com_apple_MobileAsset_";
constexpr std::string_view simulatorRuntimeSuffix = "SimulatorRuntime";

// Since the whole path must be equal, depth is handled by opacity. /usr/local has no row and takes
// over the assessment of /usr, which is opaque. /System and /Applications are not opaque, so an
// entry below them without a rule gets the fallback for places outside the home folder.
constexpr SystemRow systemRows[] = {
    // The path begins with simulatorAssetPrefix and the name ends with
    // simulatorRuntimeSuffix.
    {Names::any(),
     simulatorRuntime({yourCall, "Simulator runtimes",
                       "Versions of iOS, watchOS or tvOS that Xcode downloaded for its "
                       "simulators.",
                       manual("Remove the versions you do not need in Xcode › Settings › "
                              "Components."),
                       noCategory, true, false})},
    {{"/Applications"},
     give({yourCall, "Applications",
           "Your installed apps.",
           trash, noCategory, false, true})},
    {{"/Users"},
     give({yourCall, "Users",
           "The home folders on this Mac.",
           trash, noCategory, false, true})},
    {{"/System"},
     give({leave, "macOS",
           "The operating system and what it downloads for itself.",
           none, noCategory, false, false})},
    {{"/private", "/usr", "/bin", "/sbin", "/Library", "/cores", "/etc", "/var", "/tmp"},
     give({leave, "System",
           "Files macOS and installed software manage for themselves, including temporary files "
           "it clears on its own.",
           none, noCategory, true, false})},
    {{"/opt"},
     give({leave, "Installed tools",
           "Command-line tools, usually installed with Homebrew. Use `brew uninstall` and `brew "
           "cleanup` instead of deleting files.",
           none, noCategory, true, false})},
    // Anything else: absent.
};


// ---- The assessments the dispatch gives itself ---------------------------------

struct FixedRow {
  // The key of the lookup. fixedAssessment stops at the first row with this value, so a second row
  // for the same case would have no effect.
  Fixed which;
  // An empty template here or in linux means that the profile does not take this case from
  // fixedRows. markdown has to skip those same combinations, so keep its two conditions in step
  // with the empty cells.
  Template macos;
  Template linux;
};

// Used for a personal folder in both profiles. Generic and not opaque: entries inside are judged
// by their own rules, or by the fallback, rather than by this text.
constexpr Template yourFilesPlace{yourCall, "Your files",
    "Your own files. Only you know which ones you still need.",
    trash, noCategory, false, true};
// Differs from yourFilesPlace only in the reason, which tells the person that the entry was not
// recognised. Verdict and remedy are the same, so both kinds of entry are handled alike.
constexpr Template yourFilesFallback{yourCall, "Your files",
    "Velto does not recognise this, so it is treated as yours to decide.",
    trash, noCategory, false, true};
// Not opaque, because it is an ancestor of everything in the home folder: if it were, each
// unrecognised entry would be described as the home folder itself.
constexpr Template homeFolderItself{yourCall, "Home folder",
    "Everything of yours.",
    trash, noCategory, false, true};

// The lookup compares `which`, so the order here decides only the order in which the document
// lists the cases.
constexpr FixedRow fixedRows[] = {
    {Fixed::appBundle,
     {yourCall, "App",
      "An installed app. Deleting it uninstalls it; you can download it again.",
      trash, noCategory, true, false},
     {}},  // linux has no app bundles
    {Fixed::homeFolder, homeFolderItself, homeFolderItself},
    {Fixed::personalFolder, yourFilesPlace, yourFilesPlace},
    {Fixed::trash,
     {},  // macos: the ~/.Trash row of its home table
     {safe, "Trash",
      "Things you already threw away. Emptying the trash frees the space.",
      manual("Empty the trash in your file manager, or run `trash-empty`."), "Trash", true,
      false}},
    {Fixed::fallbackInsideHome, yourFilesFallback, yourFilesFallback},
    {Fixed::fallbackOutsideHome,
     {leave, "System",
      "Part of macOS or installed software.",
      none, noCategory, false, true},
     {yourCall, "Not recognised",
      "Velto does not recognise this. It is outside your home folder, so it is treated as yours "
      "to decide.",
      trash, noCategory, false, true}},
};

// The one table of personal folders. macos: the six of its home table, in
// the order the plan builder names them; linux: the XDG user directories'
// defaults, which user-dirs.dirs may move.
constexpr PersonalFolder macosPersonal[] = {
    {"", "Documents"}, {"", "Desktop"}, {"", "Downloads"},
    {"", "Pictures"},  {"", "Movies"},  {"", "Music"},
};
// Must not become shorter than macosPersonal: markdown loops over this table and prints the macos
// folders beside it by index, so extra macos entries would drop out of the document.
constexpr PersonalFolder linuxPersonal[] = {
    {"DESKTOP", "Desktop"},    {"DOCUMENTS", "Documents"},     {"DOWNLOAD", "Downloads"},
    {"MUSIC", "Music"},        {"PICTURES", "Pictures"},       {"VIDEOS", "Videos"},
    {"PUBLICSHARE", "Public"}, {"TEMPLATES", "Templates"},
};

// ---- linux: places in the home folder and system paths ---------------------------
// A row's pattern names the components one by one, joined with "/": a
// component must equal the text, or one of several texts joined with "|"; a
// text ending in "*" matches any component beginning with what comes before
// it ("*" alone: any component). The pattern matches only paths with exactly
// as many components; entries below a row take its assessment through assess
// when it is opaque. The first row that matches decides; no match is absent.

struct PatternRow {
  // A bar binds more tightly than a slash. "miniconda3|.conda/pkgs" means miniconda3/pkgs or
  // .conda/pkgs; it does not match miniconda3 alone.
  std::string_view pattern;
  Template assessment;
  // Matters for opaque rows that have something safe below them. ~/.config is opaque and says
  // leave, but ~/.config/Code/Cache is safe, and without this flag the collection would stop at
  // ~/.config and not reach it.
  bool walkInside = false;
  // Where the claim that it comes back is documented (rows added since the
  // first tables name it).
  std::string_view source = {};
};

// Serves ~/.steam and ~/.local/share/Steam. It is opaque, so both rows also set walkInside: the
// shader cache further down has a safe row of its own that the collection should still find.
constexpr Template steamGames{yourCall, "Steam games",
    "Games installed with Steam, and their data.",
    manual("Uninstall the games you no longer play in Steam."), noCategory, true, false};

constexpr Template flatpakApps{leave, "Flatpak apps",
    "Where Flatpak apps keep their data, settings and caches.",
    none, noCategory, false, false};

// Components below the home folder.
constexpr PatternRow linuxHomePlaces[] = {
    {".cache/go-build",
     {safe, "Go build cache",
      "Compiled packages Go keeps to build faster. It rebuilds what it needs.",
      trash, "Tool caches", true, false},
     false, "Go documentation, build and test caching (`go clean -cache`)"},
    {".cache/ms-playwright",
     {safe, "Playwright browsers",
      "Browsers Playwright downloaded for tests. `npx playwright install` downloads them again.",
      trash, "Tool caches", true, false},
     false, "Playwright documentation, managing browser binaries"},
    {".cache/puppeteer",
     {safe, "Puppeteer browsers",
      "Browsers Puppeteer downloaded. `npx puppeteer browsers install` downloads them again.",
      trash, "Tool caches", true, false},
     false, "Puppeteer documentation, configuration (the browser cache folder)"},
    {".cache",                   toolCaches},
    {".cache/*",                 toolCacheFor},
    {".npm/_cacache",            npmCache},
    {".gradle/caches",           gradleCache},
    {".cargo/registry",          cargoRegistry},
    {".cargo/git",
     {safe, "Cargo git cache",
      "Git dependencies Cargo checked out. Cargo fetches them again when needed.",
      trash, "Tool caches", true, false},
     false, "The Cargo Book, Cargo Home (git/db and git/checkouts are caches)"},
    {".gradle/wrapper/dists",
     {safe, "Gradle distributions",
      "Gradle versions the wrapper downloaded. The wrapper downloads the one a project needs "
      "again.",
      trash, "Tool caches", true, false},
     false, "Gradle documentation, the Gradle Wrapper (distributions are downloaded on demand)"},
    {".nuget/packages",
     {safe, "NuGet packages",
      "Packages downloaded for .NET builds. `dotnet restore` fetches them again.",
      trash, "Tool caches", true, false},
     false, "NuGet documentation, managing the global packages folder (`dotnet nuget locals all "
     "--clear`)"},
    {".pub-cache/hosted|git",
     {safe, "Dart package cache",
      "Packages pub downloaded. `dart pub get` fetches them again.",
      trash, "Tool caches", true, false},
     false, "Dart documentation, the system package cache (`dart pub cache clean`)"},
    {".bun/install/cache",
     {safe, "Bun cache",
      "Packages Bun downloaded before. It downloads them again when needed.",
      trash, "Tool caches", true, false},
     false, "Bun documentation, the global cache (`bun pm cache rm`)"},
    {"miniconda3|anaconda3|miniforge3|mambaforge|.conda/pkgs",
     {safe, "Conda package cache",
      "Packages conda downloaded and unpacked. Environments share files with some of them, so "
      "deleting the folder by hand frees less than it shows and can break them.",
      manual("Run `conda clean --all`: it removes only what no environment uses."),
      "Tool caches", true, false},
     false, "conda documentation, `conda clean`"},
    {".config/Code|Code - OSS|Code - Insiders|VSCodium/Cache|CachedData|CachedExtensionVSIXs|"
     "GPUCache|logs",
     {safe, "Editor cache",
      "Caches and logs VS Code keeps for itself. It recreates them; the first start after may be "
      "slower.",
      trash, "App caches", true, false},
     false, "VS Code documentation and BleachBit's vscode cleaner (cache, cached data, logs)"},
    {".local/share/Steam/steamapps/shadercache",
     {safe, "Steam shader cache",
      "Graphics shaders compiled for your games. Steam and the games compile them again; a "
      "game's first start after may stutter.",
      trash, "App caches", true, false},
     false, "BleachBit's Steam cleaner and Steam's own setting (shader pre-caching)"},
    {".steam/steam|debian-installation/steamapps/shadercache",
     {safe, "Steam shader cache",
      "Graphics shaders compiled for your games. Steam and the games compile them again; a "
      "game's first start after may stutter.",
      trash, "App caches", true, false},
     false, "BleachBit's Steam cleaner and Steam's own setting (shader pre-caching)"},
    {"go/pkg/mod",
     {safe, "Go module cache",
      "Go modules downloaded for your builds. Go fetches them again when needed.",
      manual("Run `go clean -modcache`. Its files are read-only, so moving them to the trash "
             "fails."),
      "Tool caches", true, false}},
    {".rustup/toolchains",
     {yourCall, "Rust toolchains",
      "Installed versions of the Rust compiler and its tools.",
      manual("Run `rustup toolchain list`, then `rustup toolchain uninstall` with the ones you "
             "no longer use."),
      noCategory, true, false}},
    {".android",                 androidEmulators},
    {".claude",                  claudeCode},
    {".claude/jobs",             claudeJobs},
    {".steam",                   steamGames, true},
    {".local/share/Steam",       steamGames, true},
    {".local/share/containers",
     {yourCall, "Podman containers",
      "Podman's images, containers and volumes.",
      manual("Run `podman system prune -a` to remove unused images and build cache. It keeps "
             "your volumes."),
      noCategory, true, false}},
    {".local/share",
     {leave, "App data",
      "Where apps keep their data. Remove an app's data only if you no longer use the app.",
      none, noCategory, true, false},
     true},
    {".local",
     {leave, "Programs and app data",
      "Programs installed for you alone, and the data apps keep. Remove them with the tool "
      "that installed them.",
      none, noCategory, true, false},
     true},
    {".config",
     {leave, "App settings",
      "Settings of your apps and tools. Deleting them resets the app.",
      none, noCategory, true, false},
     true},
    {".var/app/*/cache",
     {safe, "Flatpak app cache",
      "A cache kept by a Flatpak app. The app rebuilds it; the first start after may be slower.",
      trash, "App caches", true, false}},
    {".var/app/*",
     {yourCall, "Data for {name}",
      "Data kept by the Flatpak app {name}. Removing it resets the app, and some of it may not "
      "come back.",
      trash, noCategory, true, false},
     true},
    {".var",                     flatpakApps},
    {".var/app",                 flatpakApps},
    {".*",                       toolData},
};

// Shared by the "tmp" row and the row for all system folders. The two differ only in walkInside,
// so a change of wording here reaches both.
constexpr Template linuxSystemFolder{leave, "System",
    "Files the operating system and installed software manage for themselves, including "
    "temporary files they clear on their own.",
    none, noCategory, true, false};

// Read in two places, as the last pattern of linuxSystemRows and by isLinuxSystemFolder, so a
// folder added here changes both. "lib*" takes lib as well as lib64; the other texts must be
// equal, so a folder called usr2 is not a system folder.
constexpr std::string_view linuxSystemFolders =
    "usr|etc|var|boot|bin|sbin|lib*|opt|snap|tmp|run|proc|sys|dev|root|lost+found";

// Components of the whole path ("" is "/" itself).
constexpr PatternRow linuxSystemRows[] = {
    {"",
     {leave, "System",
      "The top of the file system: the operating system, the home folders and the disks "
      "mounted here.",
      none, noCategory, false, true}},
    {"home",
     {yourCall, "Home folders",
      "The home folders on this computer.",
      trash, noCategory, false, true}},
    {"home/*",
     {leave, "Another person's home folder",
      "The files of another account on this computer. Only that person decides about them.",
      none, noCategory, true, false}},
    {"var/cache/apt/archives",
     {safe, "Downloaded packages",
      "Packages apt downloaded to install or update software. It downloads them again when "
      "needed.",
      manual("Run `sudo apt clean`."), noCategory, true, false}},
    {"var/log/journal",
     {safe, "System journal",
      "Logs the system keeps about itself. Old entries only matter when you look into a past "
      "problem.",
      manual("Run `sudo journalctl --vacuum-size=200M` to keep only the newest 200 MB."),
      noCategory, true, false}},
    {"var/lib/docker",
     {yourCall, "Docker data",
      "Docker's images, containers and volumes.",
      manual("Run `docker system prune -a` to remove unused images and build cache. It keeps "
             "your volumes."),
      noCategory, true, false}},
    {"var/lib/snapd",
     {yourCall, "Snap packages",
      "Installed snap packages, with older revisions kept for going back.",
      manual("Run `snap list --all` and remove the disabled revisions with `sudo snap remove "
             "NAME --revision N`."),
      noCategory, true, false}},
    // People keep projects in /tmp too: the collection looks inside, as the
    // project rules do.
    {"tmp",                      linuxSystemFolder, true},
    {linuxSystemFolders,         linuxSystemFolder},
};

// ---- Both profiles: what is never safe ------------------------------------------
// Places in the home folder that hold a credential, the person's own work, or
// what only the tool that made it may remove. Asked before every other home
// table; an opaque row's inside is never a project folder, and a safe folder
// above one of them is never collected whole (its other entries are).
// `both`: also in the macos profile, where its `.cache/*` row called them safe.

struct ProtectedRow {
  PatternRow row;
  // With false the row does not exist on macos. ~/.ollama/models then meets no row there and ends
  // in the fallback, which leaves the decision to the person as well.
  bool both;
};

// Opaque, unlike the ".cache/huggingface" row that stands above it in the table. hub, xet and
// datasets each answer for all their contents, while the folder around them stays open so that its
// parts can be judged one by one.
constexpr Template modelStore{yourCall, "Hugging Face models and datasets",
    "Models and datasets downloaded from Hugging Face. They come back only by downloading them "
    "again, often many gigabytes and hours, and gated ones need your token.",
    trash, noCategory, true, false};
// Has a row of its own so that a decision about the models beside it does not include it: leave,
// with no remedy offered.
constexpr Template accessToken{leave, "Hugging Face access token",
    "The key that signs you in to Hugging Face. Deleting it signs you out.",
    none, noCategory, true, false};
constexpr Template desktopData{leave, "Desktop data",
    "Kept by the desktop itself (the wallpaper, its settings, input methods, Bluetooth "
    "transfers), not a cache to clear.",
    none, noCategory, true, false};

// No path fits two of these patterns, so their order only shapes the document. A new pattern must
// not begin with "*": mayBeProtected records the literal first byte of each alternative and would
// turn away the very names the wildcard was meant to match.
constexpr ProtectedRow protectedHomePlaces[] = {
    {{".cache/huggingface",
      {leave, "Hugging Face",
       "Your Hugging Face access token, beside the models and datasets it downloaded. Decide "
       "about the models inside; the token stays.",
       none, noCategory, false, false},
      false, "Hugging Face Hub documentation, environment variables (HF_HOME holds the token)"},
     true},
    {{".cache/huggingface/hub|xet|datasets", modelStore, false,
      "Hugging Face Hub documentation, manage the cache (`hf cache delete`)"},
     true},
    {{".cache/huggingface/token|stored_tokens", accessToken}, true},
    {{".cache/pypoetry/virtualenvs",
      {yourCall, "Poetry environments",
       "Environments Poetry made for your projects, with what you installed in them. `poetry "
       "install` in each project makes them again; `poetry env list` shows them.",
       trash, noCategory, true, false},
      false, "Poetry documentation, managing environments (virtualenvs.path)"},
     true},
    {{".cache/mozilla|google-chrome",
      {yourCall, "Browser cache",
       "The browser's own cache. Clear it in the browser, which knows what it still uses.",
       manual("Clear the cache in the browser's settings."), noCategory, true, false},
      false, "BleachBit's whitelist of ~/.cache (browsers are cleaned by their own cleaners)"},
     true},
    {{".cache/wallpaper|gnome-control-center|ibus|obexd", desktopData, false,
      "BleachBit's whitelist of ~/.cache"},
     true},
    {{".m2/repository",
      {yourCall, "Maven repository",
       "Libraries Maven downloaded, and the builds of your own projects that `mvn install` put "
       "here. The downloads come back on the next build; your own builds only when you build "
       "them again.",
       trash, noCategory, true, false},
      false, "Maven documentation, introduction to repositories (the local repository also "
      "holds installed artifacts)"},
     false},
    {{".ollama/models",
      {yourCall, "Ollama models",
       "Models downloaded for Ollama, often many gigabytes each.",
       manual("Run `ollama list`, then `ollama rm` with the models you no longer use."),
       noCategory, true, false},
      false, "Ollama documentation, CLI reference (`ollama rm`)"},
     false},
    {{".local/share/pnpm/store",
      {yourCall, "pnpm store",
       "Packages every pnpm project on this computer links to from its node_modules. Deleting "
       "it by hand breaks those projects.",
       manual("Run `pnpm store prune` to remove the packages no project uses."),
       noCategory, true, false},
      false, "pnpm documentation, `pnpm store prune`"},
     false},
    {{".pnpm-store",
      {yourCall, "pnpm store",
       "Packages every pnpm project on this computer links to from its node_modules. Deleting "
       "it by hand breaks those projects.",
       manual("Run `pnpm store prune` to remove the packages no project uses."),
       noCategory, true, false},
      false, "pnpm documentation, `pnpm store prune`"},
     false},
    {{".local/share/docker",
      {yourCall, "Docker data",
       "Docker's images, containers and volumes (rootless Docker).",
       manual("Run `docker system prune -a` to remove unused images and build cache. It keeps "
              "your volumes."),
       noCategory, true, false},
      false, "Docker documentation, rootless mode and `docker system prune`"},
     false},
    {{"miniconda3|anaconda3|miniforge3|mambaforge|.conda/envs",
      {yourCall, "Conda environments",
       "Environments you made with conda, with the packages installed in them. `conda env "
       "remove -n NAME` removes one you no longer need.",
       trash, noCategory, true, false},
      false, "conda documentation, managing environments"},
     false},
};

// clang-format on

// ---- Turning a row into an assessment ---------------------------------------

// The template text with every "{name}" replaced by the name, its control
// characters escaped as everywhere a name is shown: a kind or reason is one
// line of a reply.
std::string fill(std::string_view templ, std::string_view rawName) {
  constexpr std::string_view slot = "{name}";
  // Most templates have no slot. They are copied as they are, without the cost of escaping the
  // name.
  if (templ.find(slot) == std::string_view::npos) return std::string(templ);
  // Escaped before it is inserted, and once for the whole text; a line break in a file name would
  // otherwise break the reply's line.
  const std::string name = text::escapeControls(rawName);
  std::string out;
  std::size_t from = 0;
  // Searches the template, not the text built so far. A file whose own name contains "{name}" is
  // therefore inserted once and not expanded again.
  for (std::size_t at = templ.find(slot); at != std::string_view::npos;
       at = templ.find(slot, from)) {
    out.append(templ.substr(from, at - from)).append(name);
    from = at + slot.size();
  }
  // Adds what follows the last slot, which may be nothing. In "Data for {name}" the slot is found
  // at 9 and `from` becomes 15, the length of the template, for which substr gives an empty view.
  out.append(templ.substr(from));
  return out;
}

// Copies every text, so the result stays valid when the node's name is gone. Only kind and reason
// go through fill: a "{name}" written in a remedy or a category would be shown literally.
Assessment make(const Template& t, std::string_view name) {
  Remedy remedy{t.remedy.kind, std::string(t.remedy.text)};
  std::optional<std::string> category;
  if (!t.category.empty()) category.emplace(t.category);
  return Assessment{t.verdict,         fill(t.kind, name),  fill(t.reason, name),
                    std::move(remedy), std::move(category), t.opaque,
                    t.generic};
}

// The parts joined with "/".
std::string joined(std::span<const std::string_view> parts) {
  // Components contain no slash, so the joined text can be compared with one such as
  // "Xcode/DerivedData" without ambiguity. An empty span gives an empty text, which is what
  // ~/Library/Developer itself leads to.
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(parts[i]);
  }
  return out;
}

// True when the component matches one of the pattern texts joined with "|".
// The tables' texts are ASCII, so an ASCII component (nearly every one) is
// compared as bytes; only others are compared under canonical equivalence.
bool componentMatches(std::string_view texts, std::string_view component) {
  // Found out once per component, because the answer holds for each alternative it is compared
  // with.
  const bool ascii = text::isAscii(component);
  std::size_t from = 0;
  // After the last piece `from` is one past the end, which stops the loop. For "hub|xet", seven
  // characters long, it takes the values 0, 4 and 8.
  while (from <= texts.size()) {
    std::size_t bar = texts.find('|', from);
    if (bar == std::string_view::npos) bar = texts.size();
    const std::string_view one = texts.substr(from, bar - from);
    // A star counts only as the last character. "lib*" leaves the prefix "lib", ".*" leaves the
    // dot, and "*" alone leaves an empty prefix, with which every component begins. The emptiness
    // test keeps back() away from an empty view.
    if (!one.empty() && one.back() == '*') {
      const std::string_view prefix = one.substr(0, one.size() - 1);
      if (ascii ? component.starts_with(prefix) : text::startsWith(component, prefix)) return true;
    } else if (ascii ? component == one : text::equal(component, one)) {
      return true;
    }
    from = bar + 1;
  }
  return false;
}

// The pattern's number of components.
constexpr std::size_t patternLength(std::string_view pattern) {
  // An empty pattern stands for "/" itself, which has no components; counting slashes and adding
  // one would give 1.
  if (pattern.empty()) return 0;
  std::size_t n = 1;
  // Bars are not counted, because alternatives stay within one component.
  // ".cache/huggingface/hub|xet|datasets" has two slashes and so a length of 3.
  for (char c : pattern) n += c == '/' ? 1 : 0;
  return n;
}

// True when the components match the pattern, component by component.
bool patternMatches(std::string_view pattern, std::span<const std::string_view> components) {
  std::size_t index = 0;
  std::size_t from = 0;
  // Has to be settled before the loop. The loop would take one round even for an empty pattern,
  // find no component to compare and report no match, and "/" would lose its row.
  if (pattern.empty()) return components.empty();
  // The number of components first: it rules out most rows without a text
  // comparison.
  if (patternLength(pattern) != components.size()) return false;
  while (from <= pattern.size()) {
    std::size_t slash = pattern.find('/', from);
    if (slash == std::string_view::npos) slash = pattern.size();
    if (index == components.size()) return false;
    if (!componentMatches(pattern.substr(from, slash - from), components[index])) return false;
    ++index;
    from = slash + 1;
  }
  return index == components.size();
}

}  // namespace

namespace {

std::optional<Assessment> projectRowFor(std::span<const ProjectRow> rows, std::string_view name,
                                        Markers own, Markers parentMarkers) {
  // Takes the first row whose name and markers both fit. A folder "target" beside a Maven marker
  // passes the name test of the shared Cargo row but lacks its marker, so the shared table gives
  // nothing; the linux table is searched next and its Maven row decides.
  for (const ProjectRow& row : rows) {
    if (!row.name.matches(name)) continue;
    // Each row says whose markers it reads, which is why the caller has to pass both sets.
    const Markers looked = row.markers.whose == MarkerCondition::Whose::own ? own : parentMarkers;
    // A name without its marker does not decide; the next row is tried.
    if ((looked & row.markers.anyOf).isEmpty()) continue;
    // Rows without an exclusion pass here, as an empty set shares no bit. A folder with both CMake
    // markers passed the test above and is turned away by this one.
    if (!(looked & row.markers.noneOf).isEmpty()) continue;
    // ProjectRow stores only what differs between rows; the rest is filled in here. Safe, trash
    // and opaque together are the combination that Rules::reclaimable collects whole, so the
    // marker tests above are what keeps a folder that merely shares the name out of it.
    return make({safe, row.kind, row.reason, trash, row.category, true, false}, name);
  }
  return std::nullopt;
}

// True when the first `n` components of the pattern match `components` (which
// has at least n).
bool patternPrefixMatches(std::string_view pattern, std::span<const std::string_view> components,
                          std::size_t n) {
  std::size_t from = 0;
  for (std::size_t index = 0; index < n; ++index) {
    // After its last piece a pattern leaves `from` one past its size, so this is true when fewer
    // than n components were there to compare.
    if (from > pattern.size()) return false;
    std::size_t slash = pattern.find('/', from);
    if (slash == std::string_view::npos) slash = pattern.size();
    if (!componentMatches(pattern.substr(from, slash - from), components[index])) return false;
    from = slash + 1;
  }
  // Whatever remains on either side is ignored, and both callers build on that: insideProtected
  // has components left over, mayHoldProtected has part of the pattern left over.
  return true;
}

// The one test of whether a row exists in a profile: linux sees them all, macos those marked
// `both`. The three lookups below share it and so agree on which rows count.
bool appliesTo(const ProtectedRow& row, Profile profile) {
  return row.both || profile == Profile::linux;
}

// Whether a path whose first component below the home folder is `first` can
// meet a never-safe row: asked for every node, so the first byte decides
// most of them (rows begin with "." or a conda folder's letter).
bool mayBeProtected(std::span<const std::string_view> components) {
  // Filled on the first call and only read afterwards; C++ guarantees that a local static is
  // initialised once even with several threads. It covers the rows of both profiles, because a
  // byte too many costs only a search, while a missing byte would hide a protected place.
  static const std::array<bool, 256> firstBytes = [] {
    std::array<bool, 256> table{};
    for (const ProtectedRow& row : protectedHomePlaces) {
      const std::string_view pattern = row.row.pattern;
      // Everything before the first slash. ".pnpm-store" has no slash: find gives npos and substr
      // then takes the whole pattern.
      const std::string_view first = pattern.substr(0, pattern.find('/'));
      std::size_t from = 0;
      // Marks the first byte of every alternative.
      // "miniconda3|anaconda3|miniforge3|mambaforge|.conda" sets m, a and the dot.
      while (from < first.size()) {
        // Plain char may be signed, so a byte from 0x80 up could become a negative number and, as
        // an index, point far outside the table without the cast.
        table[static_cast<unsigned char>(first[from])] = true;
        const std::size_t bar = first.find('|', from);
        if (bar == std::string_view::npos) break;
        from = bar + 1;
      }
    }
    return table;
  }();
  // A non-ASCII first byte may still be an equivalent spelling: asked in full.
  if (components.empty() || components.front().empty()) return false;
  const auto byte = static_cast<unsigned char>(components.front().front());
  // True means only that the rows are worth asking. ~/music passes because of its m and is then
  // rejected by every pattern, while ~/Documents stops here.
  return byte >= 0x80 || firstBytes[byte];
}

}  // namespace

// Answers for the protected place itself, not for what lies inside it; that is insideProtected's
// part. It has to be asked before the home tables, where ~/.cache/mozilla would meet the safe row
// for any cache.
std::optional<Assessment> protectedHomeRule(std::span<const std::string_view> components,
                                            std::string_view name, Profile profile) {
  if (!mayBeProtected(components)) return std::nullopt;
  for (const ProtectedRow& row : protectedHomePlaces)
    if (appliesTo(row, profile) && patternMatches(row.row.pattern, components))
      return make(row.row.assessment, name);
  return std::nullopt;
}

// True only strictly below a protected folder. On linux ~/.m2/repository/org has three components
// against the pattern's two and is inside, while ~/.m2/repository gives false. On macos both give
// false, because that row is for linux only.
bool insideProtected(std::span<const std::string_view> components, Profile profile) {
  if (!mayBeProtected(components)) return false;
  for (const ProtectedRow& row : protectedHomePlaces) {
    // A row that is not opaque does not speak for its contents. ".cache/huggingface" is skipped
    // here, yet ~/.cache/huggingface/hub/x counts as inside because the row for hub is opaque.
    if (!appliesTo(row, profile) || !row.row.assessment.opaque) continue;
    const std::size_t n = patternLength(row.row.pattern);
    // The length comparison must come first: patternPrefixMatches reads n components and relies on
    // that many being there.
    if (n < components.size() && patternPrefixMatches(row.row.pattern, components, n)) return true;
  }
  return false;
}

// The opposite direction to insideProtected: is there a protected place somewhere below this path?
// ~/.cache/pypoetry is a safe cache by its row, but its two components begin the pattern
// ".cache/pypoetry/virtualenvs", so removing it whole would take the environments along. The
// answer comes from the patterns alone and does not say that such a folder exists on disk.
bool mayHoldProtected(std::span<const std::string_view> components, Profile profile) {
  if (!mayBeProtected(components)) return false;
  for (const ProtectedRow& row : protectedHomePlaces) {
    // Opaque or not makes no difference here, unlike in insideProtected: a place with a non-opaque
    // row must not disappear with the folder above it either.
    if (!appliesTo(row, profile)) continue;
    // The pattern has to be longer than the path. With equal length the path would be the
    // protected place itself, which protectedHomeRule answers. The comparison also makes sure that
    // the pattern has enough components to be read.
    if (patternLength(row.row.pattern) > components.size() &&
        patternPrefixMatches(row.row.pattern, components, components.size()))
      return true;
  }
  return false;
}

std::optional<Assessment> projectFolderRule(std::string_view name, Markers own,
                                            Markers parentMarkers, Profile profile) {
  // The shared rows win where both tables fit, as for "build" beside both Gradle markers.
  if (auto shared = projectRowFor(projectFolders, name, own, parentMarkers)) return shared;
  // Other profiles get nothing from the second table, so on macos a __pycache__ folder has no
  // project assessment, even beside a Python project.
  if (profile == Profile::linux)
    return projectRowFor(linuxProjectFolders, name, own, parentMarkers);
  return std::nullopt;
}

std::optional<Assessment> homePlaceRule(std::span<const std::string_view> components,
                                        std::string_view name) {
  // Needs at least one component, because front() on an empty span is undefined. The home folder
  // itself must be dealt with before this is called.
  const std::string_view first = components.front();
  const std::size_t count = components.size();
  for (const HomePlaceRow& row : homePlaces) {
    // Cheapest test first; the conditions are a conjunction, so order is free.
    if (!row.count.holds(count)) continue;
    // An empty row name means that any name will do, so the comparison is left out rather than
    // made against an empty text.
    if (!row.name.empty() && !text::equal(name, row.name)) continue;
    if (!row.first.matches(first)) continue;
    switch (row.outcome.what) {
      case Outcome::What::give:
        return make(row.outcome.assessment, name);
      case Outcome::What::library:
        // Drops "Library", so that libraryRule counts from inside the folder and gets an empty
        // span for ~/Library itself. Its answer is final even when it is nothing: no later home
        // row is asked.
        return libraryRule(components.subspan(1), name);
      default:
        // Reached for absent. The return matters: going on would let the later, more general rows
        // answer for a path this row has already settled.
        return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<Assessment> libraryRule(std::span<const std::string_view> parts,
                                      std::string_view name) {
  const std::size_t n = parts.size();
  // Three of the outcomes below behave differently from a plain lookup: an absent row stops the
  // search, while the Developer and Docker rows can match and still pass the entry on to the rows
  // after them.
  for (const LibraryRow& row : libraryRows) {
    if (!row.n.holds(n)) continue;
    // With no part only a wildcard row can match.
    if (!row.first.matches(n > 0 ? parts.front() : std::string_view{})) continue;
    switch (row.outcome.what) {
      case Outcome::What::give:
        return make(row.outcome.assessment, name);
      case Outcome::What::developerRest: {
        // Leaves out "Developer" itself. The parts Developer, Xcode and DerivedData give
        // "Xcode/DerivedData", which is a row; one part more, and no row is equal any longer.
        const std::string rest = joined(parts.subspan(1));
        for (const DeveloperRow& dev : developerRows)
          if (dev.rest.matches(rest)) return make(dev.assessment, name);
        // Moves on in the outer loop over libraryRows. For ~/Library/Developer alone the rest is
        // empty and matches no row, so the entry goes on to the exactly(1) wildcard, which gives
        // leave and is opaque.
        continue;  // any other rest: the rows below decide
      }
      case Outcome::What::dockerImage:
        // Reading parts[1] relies on the row's count condition of two parts or more. A dockerImage
        // row that allowed a single part would read past the span.
        if (text::equal(parts[1], dockerFolder)) return make(row.outcome.assessment, name);
        // Any other app's folder goes on to the next rows: with exactly two parts it becomes "Data
        // for {name}", and deeper entries are absent and inherit from that folder.
        continue;
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<Assessment> systemRule(std::string_view path, std::string_view name) {
  for (const SystemRow& row : systemRows) {
    // Has to be handled before the path test. This row's path is a wildcard, so the ordinary way
    // would match every path, find an outcome other than give and return nothing, and no later row
    // would be reached.
    if (row.outcome.what == Outcome::What::simulatorRuntime) {
      if (text::startsWith(path, simulatorAssetPrefix) &&
          text::endsWith(name, simulatorRuntimeSuffix))
        return make(row.outcome.assessment, name);
      continue;
    }
    // /usr passes against "/usr", but /usr/bin does not; it gets its answer from the opaque row of
    // /usr through assess.
    if (!row.path.matches(path)) continue;
    if (row.outcome.what == Outcome::What::give) return make(row.outcome.assessment, name);
    return std::nullopt;
  }
  return std::nullopt;
}

Assessment fixedAssessment(Fixed which, Profile profile) {
  // The name passed to make is empty, since these cases stand for a situation and not for one
  // named entry. A "{name}" in one of the templates would simply vanish from the text.
  for (const FixedRow& row : fixedRows)
    if (row.which == which) return make(profile == Profile::macos ? row.macos : row.linux, {});
  // Reached only for a value without a row. A default Assessment says leave with no remedy, so a
  // forgotten row does not offer anything for deletion.
  return {};
}

// The span points into a constant table that lives as long as the program, so a caller may keep
// it. It holds the default names only, not where a person's folders have been moved to.
std::span<const PersonalFolder> personalFolders(Profile profile) {
  if (profile == Profile::macos) return macosPersonal;
  return linuxPersonal;
}

PlaceRule linuxHomeRule(std::span<const std::string_view> components, std::string_view name) {
  // Asked for every node of the home folder: the rows' lengths are counted once.
  static const auto lengths = [] {
    std::array<std::size_t, std::size(linuxHomePlaces)> n{};
    for (std::size_t i = 0; i < n.size(); ++i) n[i] = patternLength(linuxHomePlaces[i].pattern);
    return n;
  }();
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    if (lengths[i] != components.size()) continue;
    const PatternRow& row = linuxHomePlaces[i];
    // walkInside is returned with the assessment, because the assessment alone does not say
    // whether the collection should go on below an opaque folder.
    if (patternMatches(row.pattern, components))
      return {make(row.assessment, name), row.walkInside};
  }
  // No row fits, as for ~/.config/foo. assess then finds ~/.config, which is opaque, and uses its
  // assessment.
  return {};
}

PlaceRule linuxSystemRule(std::span<const std::string_view> components, std::string_view name) {
  // Takes the components of the whole path, with none for "/". "tmp" has a row of its own ahead of
  // the list of system folders that also contains it; behind that list its walkInside would be
  // lost. /var/lib/docker is matched by its own row, whereas /var/lib inherits from /var.
  for (const PatternRow& row : linuxSystemRows)
    if (patternMatches(row.pattern, components))
      return {make(row.assessment, name), row.walkInside};
  return {};
}

// Expects the first component of a whole path, without a slash: "usr" for /usr/local/bin. It goes
// through componentMatches, so "lib64" is accepted by "lib*".
bool isLinuxSystemFolder(std::string_view first) {
  return componentMatches(linuxSystemFolders, first);
}

// ---- The document -------------------------------------------------------------

namespace {

// A bar would end a Markdown table cell, so each one gets a backslash: hub|xet becomes hub\|xet.
// Other characters pass unchanged.
std::string cell(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

std::string quoted(std::string_view text) { return "\"" + cell(text) + "\""; }

// verdict | kind | reason | remedy | category | opaque | generic
std::string templateCells(const Template& t) {
  std::string remedy = t.remedy.kind == Remedy::Case::trash  ? "trash"
                       : t.remedy.kind == Remedy::Case::none ? "none"
                                                             : "manual " + quoted(t.remedy.text);
  // Gives seven cells with bars between them but none at either end. The caller adds the outer
  // ones and can append columns of its own.
  return std::string(rawValue(t.verdict)) + " | " + quoted(t.kind) + " | " + quoted(t.reason) +
         " | " + remedy + " | " + (t.category.empty() ? "—" : quoted(t.category)) + " | " +
         (t.opaque ? "yes" : "no") + " | " + (t.generic ? "yes" : "no");
}

// Closes with a bar, so that a section can add further columns, such as " source |", directly
// behind it. Its columns must stay in the order in which templateCells writes them.
constexpr std::string_view templateHeader =
    "verdict | kind | reason | remedy | category | opaque | generic |";
// One mark for each of the seven columns of templateHeader; if the two differ in number, the
// tables are no longer read as tables.
constexpr std::string_view templateRule = "---|---|---|---|---|---|---|";

std::string outcomeCells(const Outcome& o) {
  switch (o.what) {
    case Outcome::What::give:
      return templateCells(o.assessment);
    case Outcome::What::absent:
      // One filled cell and six empty ones keep the row as wide as the header; the caller writes
      // the closing bar.
      return "absent | | | | | |";
    case Outcome::What::library:
      return "the Library table below | | | | | |";
    case Outcome::What::developerRest:
      return "the Developer rests below; any other rest: the rows below decide | | | | | |";
    case Outcome::What::dockerImage:
      // templateCells ends with the generic cell, so the added condition appears there, behind its
      // yes or no.
      return templateCells(o.assessment) + " (only when the second part is \"" +
             std::string(dockerFolder) + "\", at every depth)";
    case Outcome::What::simulatorRuntime:
      return templateCells(o.assessment) + " (path begins with \"" +
             std::string(simulatorAssetPrefix) + "\" and the name ends with \"" +
             std::string(simulatorRuntimeSuffix) + "\")";
  }
  return {};
}

// A marker's files, as the document names them: "`a` or `b`".
std::string markerFiles(Markers m) {
  std::string out;
  auto add = [&](std::string_view text) {
    // The first entry opens with a backtick, each later one with " or " before it, so two files a
    // and b come out as `a` or `b`.
    out += (out.empty() ? "`" : " or `") + std::string(text) + "`";
  };
  // Goes through the file tables rather than through the bits: a marker that several files can set
  // lists every one of them, in the tables' order.
  for (const Markers::FileName& row : Markers::fileNames)
    if (m.contains(Markers{row.bit})) add(row.name);
  // These rows hold only the end of a file name, which is why a star is put in front of it.
  for (const Markers::FileName& row : Markers::fileSuffixes)
    if (m.contains(Markers{row.bit})) add("*" + std::string(row.name));
  return out;
}

std::string markerCell(const MarkerCondition& c) {
  std::string out = c.whose == MarkerCondition::Whose::own ? "own " : "parent's ";
  out += markerFiles(c.anyOf);
  // Written only when something is excluded, so that the other rows do not end in an empty
  // "without".
  if (!c.noneOf.isEmpty()) out += ", without " + markerFiles(c.noneOf);
  return out;
}

std::string sourceCell(std::string_view source) {
  return source.empty() ? std::string("—") : cell(source);
}

std::string patternCell(std::string_view pattern, std::string_view base) {
  // Only the pattern is escaped, not the base. For the empty pattern the base remains alone, and
  // the top of the file system is shown as `/`.
  return "`" + std::string(base) + cell(pattern) + "`";
}

}  // namespace

// Goes through the same arrays the lookups read, in their order, so moving a row changes the
// document as well as the decisions. It returns the text and writes no file.
std::string markdown() {
  std::string out =
      "# Rule tables\n\n"
      "What the rules say about each entry of a scan, in both profiles: `macos` (the desktop "
      "app's platform) and `linux`. This file is written from the tables in "
      "src/core/rules/rule_tables.cpp; a test compares the two, and\n"
      "`VELTO_WRITE_RULES_DOC=1 build/tests/velto_tests --gtest_filter=RulesDoc.*` rewrites "
      "it. Within a table the first row that matches decides; \"{name}\" stands for the "
      "entry's name. The profile is chosen by `VELTO_PLATFORM` (see README.md).\n";

  // This table is fixed text and is not derived from any row. When the dispatch changes the order
  // of its checks, it has to be changed by hand.
  out +=
      "\n## The order of the checks\n\n"
      "| Step | macos | linux |\n|---|---|---|\n"
      "| 1 | a folder named \"*.app\": App | a trash folder (the person's, or a volume's "
      "`.Trash-UID` or `.Trash` outside the home folder): Trash; anything in it: the trash's "
      "assessment |\n"
      "| 2 | outside the home folder: system paths | a personal folder: Your files |\n"
      "| 3 | the home folder itself | outside the home folder: system paths, then project "
      "folders (not below the system's folders other than /tmp, nor in other people's home "
      "folders) |\n"
      "| 4 | never safe (below); inside an opaque row of it nothing more | the home folder "
      "itself |\n"
      "| 5 | project folders (not in ~/Library, not in hidden top-level folders other than "
      "~/.Trash) | never safe (below); inside an opaque row of it nothing more |\n"
      "| 6 | a personal folder: Your files | project folders (not in hidden top-level "
      "folders) |\n"
      "| 7 | places in the home folder, the Library folder | places in the home folder |\n"
      "| otherwise | the first ancestor with a rule when it is opaque, else the fallback | the "
      "same; below one of the system's folders the fallback is that folder's row |\n";

  out +=
      "\n## Both profiles: project folders\n\nEvery row: verdict safe, remedy trash, opaque, "
      "not generic.\n\n| Name | Markers | kind | reason | category |\n|---|---|---|---|---|\n";
  // No source column here, because the rows of this table set no source.
  for (const ProjectRow& row : projectFolders)
    out += "| " + row.name.describe() + " | " + markerCell(row.markers) + " | " + quoted(row.kind) +
           " | " + quoted(row.reason) + " | " + quoted(row.category) + " |\n";

  out +=
      "\n## linux: further project folders\n\nAsked after the rows above, in the linux profile "
      "only; every row: verdict safe, remedy trash, opaque, not generic. The marker is what "
      "makes it safe: the same name without it stays the person's. *Source*: where the tool's "
      "own documentation says the folder is made again.\n\n"
      "| Name | Markers | kind | reason | category | source |\n|---|---|---|---|---|---|\n";
  for (const ProjectRow& row : linuxProjectFolders)
    out += "| " + row.name.describe() + " | " + markerCell(row.markers) + " | " + quoted(row.kind) +
           " | " + quoted(row.reason) + " | " + quoted(row.category) + " | " +
           sourceCell(row.source) + " |\n";

  out +=
      "\n## Both profiles: never safe\n\nPlaces in the home folder that hold a credential, the "
      "person's own work, or what only its own tool may remove. Asked before every other "
      "table of the home folder; inside an opaque row nothing is a project folder; a safe "
      "folder above one of them is never collected whole (its other entries are). The patterns "
      "read as in the linux tables below.\n\n| pattern | profiles | " +
      std::string(templateHeader) + " source |\n|---|---|" + std::string(templateRule) + "---|\n";
  // templateCells leaves its last cell open, so the source can follow as one more column, matching
  // the " source |" added to the header above.
  for (const ProtectedRow& row : protectedHomePlaces)
    out += "| " + patternCell(row.row.pattern, "~/") + " | " +
           (row.both ? "macos, linux" : "linux") + " | " + templateCells(row.row.assessment) +
           " | " + sourceCell(row.row.source) + " |\n";

  out += "\n## Both profiles: what the dispatch gives itself\n\n| Case | Profile | " +
         std::string(templateHeader) + "\n|---|---|" + std::string(templateRule) + "\n";
  // Indexed with the numeric value of Fixed, so the names have to stand in the order of its
  // enumerators. A new enumerator needs a name here, or the index runs past the end.
  constexpr std::string_view fixedNames[] = {"app bundle",
                                             "home folder",
                                             "personal folder",
                                             "trash",
                                             "fallback inside the home folder",
                                             "fallback outside the home folder"};
  for (const FixedRow& row : fixedRows) {
    const std::string_view what = fixedNames[static_cast<int>(row.which)];
    // fixedRows has an empty template for this pair, and likewise for the app bundle on linux
    // below. Printed, they would look like real rows that say leave and give no text.
    if (row.which != Fixed::trash)
      out += "| " + std::string(what) + " | macos | " + templateCells(row.macos) + " |\n";
    if (row.which != Fixed::appBundle)
      out += "| " + std::string(what) + " | linux | " + templateCells(row.linux) + " |\n";
  }

  out +=
      "\n## Both profiles: personal folders\n\n"
      "Your files, and never planned whole. linux reads `user-dirs.dirs` for the keys; a key "
      "it does not set keeps its default.\n\n| macos | linux key | linux default |\n"
      "|---|---|---|\n";
  // Pairs the two tables by position only. linuxPersonal has eight rows and macosPersonal six, so
  // the last two lines have an empty macos cell; the two names on a line need not mean the same
  // folder.
  for (std::size_t i = 0; i < std::size(linuxPersonal); ++i)
    out += "| " + (i < std::size(macosPersonal) ? "~/" + std::string(macosPersonal[i].name) : "") +
           " | " + std::string(linuxPersonal[i].key) + " | ~/" +
           std::string(linuxPersonal[i].name) + " |\n";

  out += "\n## macos: places in the home folder\n\n| first | count | name | " +
         std::string(templateHeader) + "\n|---|---|---|" + std::string(templateRule) + "\n";
  for (const HomePlaceRow& row : homePlaces)
    out += "| " + row.first.describe() + " | " + row.count.describe() + " | " +
           (row.name.empty() ? "any" : quoted(row.name)) + " | " + outcomeCells(row.outcome) +
           " |\n";

  out += "\n## macos: the Library folder\n\n| first part | n | " + std::string(templateHeader) +
         "\n|---|---|" + std::string(templateRule) + "\n";
  for (const LibraryRow& row : libraryRows)
    out += "| " + row.first.describe() + " | " + row.n.describe() + " | " +
           outcomeCells(row.outcome) + " |\n";
  out += "\nThe Developer rests (the parts after \"Developer\" joined with \"/\"):\n\n| rest | " +
         std::string(templateHeader) + "\n|---|" + std::string(templateRule) + "\n";
  // Printed as a table of its own, since the developerRest row above only refers to it and shows
  // none of these assessments.
  for (const DeveloperRow& row : developerRows)
    out += "| " + row.rest.describe() + " | " + templateCells(row.assessment) + " |\n";

  out += "\n## macos: system paths\n\n| path | " + std::string(templateHeader) + "\n|---|" +
         std::string(templateRule) + "\n";
  // The path of the simulator row is a wildcard, and describe would print it as "any", which is
  // wrong for that row. Its real conditions are written by outcomeCells in the last cell.
  for (const SystemRow& row : systemRows)
    out += "| " +
           (row.outcome.what == Outcome::What::simulatorRuntime ? std::string("(see the row)")
                                                                : row.path.describe()) +
           " | " + outcomeCells(row.outcome) + " |\n";

  // The doubled backslash leaves a single one in the text, so the sample looks like the patterns
  // in the table, whose bars are escaped by cell.
  const std::string patterns =
      "A pattern names the components one by one: `a\\|b` is either, `x*` any component "
      "beginning with x, `*` any component. Only paths with exactly that many components "
      "match; what lies below takes the row's assessment when it is opaque. *walk in*: the "
      "safe-to-delete collection still looks inside.\n\n";
  out += "\n## linux: places in the home folder\n\n" + patterns + "| pattern | " +
         std::string(templateHeader) + " walk in | source |\n|---|" + std::string(templateRule) +
         "---|---|\n";
  for (const PatternRow& row : linuxHomePlaces)
    out += "| " + patternCell(row.pattern, "~/") + " | " + templateCells(row.assessment) + " | " +
           (row.walkInside ? "yes" : "no") + " | " + sourceCell(row.source) + " |\n";
  out += "\n## linux: system paths\n\n| pattern | " + std::string(templateHeader) +
         " walk in |\n|---|" + std::string(templateRule) + "---|\n";
  // Has no source column, as no row of this table sets a source. The pattern of the first row is
  // empty and appears as the base alone.
  for (const PatternRow& row : linuxSystemRows)
    out += "| " + patternCell(row.pattern, "/") + " | " + templateCells(row.assessment) + " | " +
           (row.walkInside ? "yes" : "no") + " |\n";
  return out;
}

}  // namespace velto::rule_tables
