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
  std::string_view text;
};
constexpr RemedySpec trash{Remedy::Case::trash, {}};
constexpr RemedySpec none{Remedy::Case::none, {}};
constexpr RemedySpec manual(std::string_view text) { return {Remedy::Case::manual, text}; }

constexpr std::string_view noCategory{};

// A complete assessment; "{name}" in kind and reason stands for the node's name.
struct Template {
  Verdict verdict = leave;
  std::string_view kind;
  std::string_view reason;
  RemedySpec remedy = none;
  std::string_view category;
  bool opaque = false;
  bool generic = false;
};

// A set of texts a component or path must equal, or a wildcard.
class Names {
 public:
  enum class Wild { no, anyText, anyDotted };
  constexpr Names(std::initializer_list<std::string_view> list) {
    for (std::string_view s : list) list_[count_++] = s;
  }
  static constexpr Names any() { return Names(Wild::anyText); }
  // Any text beginning with ".".
  static constexpr Names anyDotted() { return Names(Wild::anyDotted); }

  bool matches(std::string_view s) const {
    switch (wild_) {
      case Wild::anyText:
        return true;
      case Wild::anyDotted:
        return text::startsWith(s, ".");
      case Wild::no:
        break;
    }
    for (std::size_t i = 0; i < count_; ++i)
      if (text::equal(s, list_[i])) return true;
    return false;
  }

  // For the document: "\"a\" or \"b\"", or the wildcard in words.
  std::string describe() const {
    if (wild_ == Wild::anyText) return "any";
    if (wild_ == Wild::anyDotted) return "any other text beginning with \".\"";
    std::string out;
    for (std::size_t i = 0; i < count_; ++i)
      out += (i > 0 ? " or \"" : "\"") + std::string(list_[i]) + "\"";
    return out;
  }

 private:
  constexpr explicit Names(Wild w) : wild_(w) {}
  std::array<std::string_view, 9> list_{};
  std::size_t count_ = 0;
  Wild wild_ = Wild::no;
};

// A condition on a number of components: "count 1", "n 2 or more", "any".
struct Count {
  int min;
  int max;
  std::string describe() const {
    if (min == 0 && max == INT_MAX) return "any";
    if (max == INT_MAX) return std::to_string(min) + " or more";
    return std::to_string(min);
  }
  bool holds(std::size_t n) const {
    return n >= static_cast<std::size_t>(min) && n <= static_cast<std::size_t>(max);
  }
};
constexpr Count exactly(int n) { return {n, n}; }
constexpr Count atLeast(int n) { return {n, INT_MAX}; }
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
  Template assessment{};
};
constexpr Outcome give(Template t) { return {Outcome::What::give, t}; }
constexpr Outcome absent{Outcome::What::absent, {}};
constexpr Outcome library{Outcome::What::library, {}};
constexpr Outcome developerRest{Outcome::What::developerRest, {}};
constexpr Outcome dockerImage(Template t) { return {Outcome::What::dockerImage, t}; }
constexpr Outcome simulatorRuntime(Template t) { return {Outcome::What::simulatorRuntime, t}; }

// The rows below are laid out by hand, one row per block, so that each reads
// against its table: conditions on the first line, then the assessment as
// {verdict, kind, reason, remedy, category, opaque, generic}.
// clang-format off

// ---- Project folders --------------------------------------------------------
// Every row: verdict safe, remedy trash, opaque, not generic.

struct MarkerCondition {
  enum class Whose { parent, own } whose;
  Markers anyOf;  // holds when those markers share a bit with this
};
constexpr MarkerCondition parentHas(Markers m) { return {MarkerCondition::Whose::parent, m}; }
constexpr MarkerCondition ownHas(Markers m) { return {MarkerCondition::Whose::own, m}; }

struct ProjectRow {
  Names name;
  MarkerCondition markers;
  std::string_view kind;
  std::string_view reason;
  std::string_view category;
};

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

// ---- Places in the home folder ---------------------------------------------

struct HomePlaceRow {
  Names first;
  Count count;
  std::string_view name;  // empty: any name
  Outcome outcome;
};

constexpr std::string_view anyName{};

// Rows both profiles' home tables share, word for word.
constexpr Template toolCaches{safe, "Tool caches",
    "Downloads and caches kept by developer tools. Each tool fetches what it needs again.",
    trash, "Tool caches", false, false};
constexpr Template toolCacheFor{safe, "Cache for {name}",
    "A cache kept by {name}. It is downloaded again when needed.",
    trash, "Tool caches", true, false};
constexpr Template npmCache{safe, "npm cache",
    "Packages npm has downloaded before. It downloads them again when needed.",
    trash, "Tool caches", true, false};
constexpr Template gradleCache{safe, "Gradle cache",
    "Downloaded build dependencies. Gradle fetches them again on the next build.",
    trash, "Tool caches", true, false};
constexpr Template cargoRegistry{safe, "Cargo registry cache",
    "Downloaded Rust crates. Cargo fetches them again when needed.",
    trash, "Tool caches", true, false};
constexpr Template androidEmulators{yourCall, "Android emulators",
    "Virtual Android devices and their data. Remove them in Android Studio if you no "
    "longer use them.",
    trash, noCategory, false, false};
constexpr Template claudeCode{leave, "Claude Code",
    "Settings, history and memory for Claude Code.",
    none, noCategory, false, false};
constexpr Template claudeJobs{yourCall, "Claude Code session files",
    "Working files of Claude Code background sessions. Deleting a finished session in "
    "Claude Code removes its folder.",
    manual("Delete finished sessions in Claude Code."), noCategory, false, false};
constexpr Template toolData{leave, "Tool data",
    "Settings or installed files of a command-line tool.",
    none, noCategory, false, false};
constexpr Template dockerData{yourCall, "Docker disk image",
    "Docker's images, containers and volumes.",
    manual("Run `docker system prune -a` to remove unused images and build "
           "cache. It keeps your volumes."),
    noCategory, true, false};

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
  Count n;
  Outcome outcome;
};

constexpr Names containers = {"Containers", "Group Containers"};
constexpr Names cloud = {"Mobile Documents", "CloudStorage"};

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

constexpr std::string_view dockerFolder = "com.docker.docker";

// For "Developer": the parts after it joined with "/" must equal the rest
// exactly, so only the folder itself matches; entries below it take its
// assessment through assess.
struct DeveloperRow {
  Names rest;
  Template assessment;
};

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
  Names path;
  Outcome outcome;
};

constexpr std::string_view simulatorAssetPrefix = "/System/Library/AssetsV2/com_apple_MobileAsset_";
constexpr std::string_view simulatorRuntimeSuffix = "SimulatorRuntime";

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
  Fixed which;
  Template macos;
  Template linux;
};

constexpr Template yourFilesPlace{yourCall, "Your files",
    "Your own files. Only you know which ones you still need.",
    trash, noCategory, false, true};
constexpr Template yourFilesFallback{yourCall, "Your files",
    "Velto does not recognise this, so it is treated as yours to decide.",
    trash, noCategory, false, true};
constexpr Template homeFolderItself{yourCall, "Home folder",
    "Everything of yours.",
    trash, noCategory, false, true};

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
  std::string_view pattern;
  Template assessment;
  bool walkInside = false;
};

constexpr Template steamGames{yourCall, "Steam games",
    "Games installed with Steam, and their data.",
    manual("Uninstall the games you no longer play in Steam."), noCategory, true, false};

constexpr Template flatpakApps{leave, "Flatpak apps",
    "Where Flatpak apps keep their data, settings and caches.",
    none, noCategory, false, false};

// Components below the home folder.
constexpr PatternRow linuxHomePlaces[] = {
    {".cache",                   toolCaches},
    {".cache/*",                 toolCacheFor},
    {".npm/_cacache",            npmCache},
    {".gradle/caches",           gradleCache},
    {".cargo/registry",          cargoRegistry},
    {".m2/repository",
     {safe, "Maven repository",
      "Downloaded Java libraries. Maven fetches them again on the next build.",
      trash, "Tool caches", true, false}},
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
    {".steam",                   steamGames},
    {".local/share/Steam",       steamGames},
    {".local/share/containers",
     {yourCall, "Podman containers",
      "Podman's images, containers and volumes.",
      manual("Run `podman system prune -a` to remove unused images and build cache. It keeps "
             "your volumes."),
      noCategory, true, false}},
    {".local/share",
     {leave, "App data",
      "Where apps keep their data. Remove an app's data only if you no longer use the app.",
      none, noCategory, true, false}},
    {".local",
     {leave, "Programs and app data",
      "Programs installed for you alone, and the data apps keep. Remove them with the tool "
      "that installed them.",
      none, noCategory, true, false}},
    {".config",
     {leave, "App settings",
      "Settings of your apps and tools. Deleting them resets the app.",
      none, noCategory, true, false}},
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

constexpr Template linuxSystemFolder{leave, "System",
    "Files the operating system and installed software manage for themselves, including "
    "temporary files they clear on their own.",
    none, noCategory, true, false};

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
    {linuxSystemFolders,         linuxSystemFolder},
};

// clang-format on

// ---- Turning a row into an assessment ---------------------------------------

// The template text with every "{name}" replaced by the name, its control
// characters escaped as everywhere a name is shown: a kind or reason is one
// line of a reply.
std::string fill(std::string_view templ, std::string_view rawName) {
  constexpr std::string_view slot = "{name}";
  if (templ.find(slot) == std::string_view::npos) return std::string(templ);
  const std::string name = text::escapeControls(rawName);
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = templ.find(slot); at != std::string_view::npos;
       at = templ.find(slot, from)) {
    out.append(templ.substr(from, at - from)).append(name);
    from = at + slot.size();
  }
  out.append(templ.substr(from));
  return out;
}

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
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(parts[i]);
  }
  return out;
}

// True when the component matches one of the pattern texts joined with "|".
bool componentMatches(std::string_view texts, std::string_view component) {
  std::size_t from = 0;
  while (from <= texts.size()) {
    std::size_t bar = texts.find('|', from);
    if (bar == std::string_view::npos) bar = texts.size();
    const std::string_view one = texts.substr(from, bar - from);
    if (!one.empty() && one.back() == '*') {
      if (text::startsWith(component, one.substr(0, one.size() - 1))) return true;
    } else if (text::equal(component, one)) {
      return true;
    }
    from = bar + 1;
  }
  return false;
}

// True when the components match the pattern, component by component.
bool patternMatches(std::string_view pattern, std::span<const std::string_view> components) {
  std::size_t index = 0;
  std::size_t from = 0;
  if (pattern.empty()) return components.empty();
  // The number of components first: it rules out most rows without a text
  // comparison.
  if (static_cast<std::size_t>(std::count(pattern.begin(), pattern.end(), '/')) + 1 !=
      components.size())
    return false;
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

std::optional<Assessment> projectFolderRule(std::string_view name, Markers own,
                                            Markers parentMarkers) {
  for (const ProjectRow& row : projectFolders) {
    if (!row.name.matches(name)) continue;
    const Markers looked = row.markers.whose == MarkerCondition::Whose::own ? own : parentMarkers;
    // A name without its marker does not decide; the next row is tried.
    if ((looked & row.markers.anyOf).isEmpty()) continue;
    return make({safe, row.kind, row.reason, trash, row.category, true, false}, name);
  }
  return std::nullopt;
}

std::optional<Assessment> homePlaceRule(std::span<const std::string_view> components,
                                        std::string_view name) {
  const std::string_view first = components.front();
  const std::size_t count = components.size();
  for (const HomePlaceRow& row : homePlaces) {
    // Cheapest test first; the conditions are a conjunction, so order is free.
    if (!row.count.holds(count)) continue;
    if (!row.name.empty() && !text::equal(name, row.name)) continue;
    if (!row.first.matches(first)) continue;
    switch (row.outcome.what) {
      case Outcome::What::give:
        return make(row.outcome.assessment, name);
      case Outcome::What::library:
        return libraryRule(components.subspan(1), name);
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<Assessment> libraryRule(std::span<const std::string_view> parts,
                                      std::string_view name) {
  const std::size_t n = parts.size();
  for (const LibraryRow& row : libraryRows) {
    if (!row.n.holds(n)) continue;
    // With no part only a wildcard row can match.
    if (!row.first.matches(n > 0 ? parts.front() : std::string_view{})) continue;
    switch (row.outcome.what) {
      case Outcome::What::give:
        return make(row.outcome.assessment, name);
      case Outcome::What::developerRest: {
        const std::string rest = joined(parts.subspan(1));
        for (const DeveloperRow& dev : developerRows)
          if (dev.rest.matches(rest)) return make(dev.assessment, name);
        continue;  // any other rest: the rows below decide
      }
      case Outcome::What::dockerImage:
        if (text::equal(parts[1], dockerFolder)) return make(row.outcome.assessment, name);
        continue;
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<Assessment> systemRule(std::string_view path, std::string_view name) {
  for (const SystemRow& row : systemRows) {
    if (row.outcome.what == Outcome::What::simulatorRuntime) {
      if (text::startsWith(path, simulatorAssetPrefix) &&
          text::endsWith(name, simulatorRuntimeSuffix))
        return make(row.outcome.assessment, name);
      continue;
    }
    if (!row.path.matches(path)) continue;
    if (row.outcome.what == Outcome::What::give) return make(row.outcome.assessment, name);
    return std::nullopt;
  }
  return std::nullopt;
}

Assessment fixedAssessment(Fixed which, Profile profile) {
  for (const FixedRow& row : fixedRows)
    if (row.which == which) return make(profile == Profile::macos ? row.macos : row.linux, {});
  return {};
}

std::span<const PersonalFolder> personalFolders(Profile profile) {
  if (profile == Profile::macos) return macosPersonal;
  return linuxPersonal;
}

PlaceRule linuxHomeRule(std::span<const std::string_view> components, std::string_view name) {
  for (const PatternRow& row : linuxHomePlaces)
    if (patternMatches(row.pattern, components))
      return {make(row.assessment, name), row.walkInside};
  return {};
}

std::optional<Assessment> linuxSystemRule(std::span<const std::string_view> components,
                                          std::string_view name) {
  for (const PatternRow& row : linuxSystemRows)
    if (patternMatches(row.pattern, components)) return make(row.assessment, name);
  return std::nullopt;
}

bool isLinuxSystemFolder(std::string_view first) {
  return componentMatches(linuxSystemFolders, first);
}

// ---- The document -------------------------------------------------------------

namespace {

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
  return std::string(rawValue(t.verdict)) + " | " + quoted(t.kind) + " | " + quoted(t.reason) +
         " | " + remedy + " | " + (t.category.empty() ? "—" : quoted(t.category)) + " | " +
         (t.opaque ? "yes" : "no") + " | " + (t.generic ? "yes" : "no");
}

constexpr std::string_view templateHeader =
    "verdict | kind | reason | remedy | category | opaque | generic |";
constexpr std::string_view templateRule = "---|---|---|---|---|---|---|";

std::string outcomeCells(const Outcome& o) {
  switch (o.what) {
    case Outcome::What::give:
      return templateCells(o.assessment);
    case Outcome::What::absent:
      return "absent | | | | | |";
    case Outcome::What::library:
      return "the Library table below | | | | | |";
    case Outcome::What::developerRest:
      return "the Developer rests below; any other rest: the rows below decide | | | | | |";
    case Outcome::What::dockerImage:
      return templateCells(o.assessment) + " (only when the second part is \"" +
             std::string(dockerFolder) + "\", at every depth)";
    case Outcome::What::simulatorRuntime:
      return templateCells(o.assessment) + " (path begins with \"" +
             std::string(simulatorAssetPrefix) + "\" and the name ends with \"" +
             std::string(simulatorRuntimeSuffix) + "\")";
  }
  return {};
}

std::string markerNames(Markers m) {
  constexpr std::pair<Markers, std::string_view> names[] = {
      {Markers::packageJSON(), "packageJSON"},   {Markers::cargoToml(), "cargoToml"},
      {Markers::podfile(), "podfile"},           {Markers::pyvenvCfg(), "pyvenvCfg"},
      {Markers::pubspec(), "pubspec"},           {Markers::gradle(), "gradle"},
      {Markers::swiftPackage(), "swiftPackage"},
  };
  std::string out;
  for (const auto& [marker, name] : names)
    if (m.contains(marker)) out += (out.empty() ? "`" : " or `") + std::string(name) + "`";
  return out;
}

std::string patternCell(std::string_view pattern, std::string_view base) {
  return "`" + std::string(base) + cell(pattern) + "`";
}

}  // namespace

std::string markdown() {
  std::string out =
      "# Rule tables\n\n"
      "What the rules say about each entry of a scan, in both profiles: `macos` (the desktop "
      "app's platform) and `linux`. This file is written from the tables in "
      "src/core/rules/rule_tables.cpp; a test compares the two, and\n"
      "`VELTO_WRITE_RULES_DOC=1 build/tests/velto_tests --gtest_filter=RulesDoc.*` rewrites "
      "it. Within a table the first row that matches decides; \"{name}\" stands for the "
      "entry's name. The profile is chosen by `VELTO_PLATFORM` (see README.md).\n";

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
      "| 4 | project folders (not in ~/Library, not in hidden top-level folders other than "
      "~/.Trash) | the home folder itself |\n"
      "| 5 | a personal folder: Your files | project folders (not in hidden top-level "
      "folders) |\n"
      "| 6 | places in the home folder, the Library folder | places in the home folder |\n"
      "| otherwise | the first ancestor with a rule when it is opaque, else the fallback | the "
      "same; below one of the system's folders the fallback is that folder's row |\n";

  out +=
      "\n## Both profiles: project folders\n\nEvery row: verdict safe, remedy trash, opaque, "
      "not generic.\n\n| Name | Markers | kind | reason | category |\n|---|---|---|---|---|\n";
  for (const ProjectRow& row : projectFolders)
    out += "| " + row.name.describe() + " | " +
           (row.markers.whose == MarkerCondition::Whose::own ? "own" : "parent's") + " " +
           markerNames(row.markers.anyOf) + " | " + quoted(row.kind) + " | " + quoted(row.reason) +
           " | " + quoted(row.category) + " |\n";

  out += "\n## Both profiles: what the dispatch gives itself\n\n| Case | Profile | " +
         std::string(templateHeader) + "\n|---|---|" + std::string(templateRule) + "\n";
  constexpr std::string_view fixedNames[] = {"app bundle",
                                             "home folder",
                                             "personal folder",
                                             "trash",
                                             "fallback inside the home folder",
                                             "fallback outside the home folder"};
  for (const FixedRow& row : fixedRows) {
    const std::string_view what = fixedNames[static_cast<int>(row.which)];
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
  for (const DeveloperRow& row : developerRows)
    out += "| " + row.rest.describe() + " | " + templateCells(row.assessment) + " |\n";

  out += "\n## macos: system paths\n\n| path | " + std::string(templateHeader) + "\n|---|" +
         std::string(templateRule) + "\n";
  for (const SystemRow& row : systemRows)
    out += "| " +
           (row.outcome.what == Outcome::What::simulatorRuntime ? std::string("(see the row)")
                                                                : row.path.describe()) +
           " | " + outcomeCells(row.outcome) + " |\n";

  const std::string patterns =
      "A pattern names the components one by one: `a\\|b` is either, `x*` any component "
      "beginning with x, `*` any component. Only paths with exactly that many components "
      "match; what lies below takes the row's assessment when it is opaque. *walk in*: the "
      "safe-to-delete collection still looks inside.\n\n";
  out += "\n## linux: places in the home folder\n\n" + patterns + "| pattern | " +
         std::string(templateHeader) + " walk in |\n|---|" + std::string(templateRule) + "---|\n";
  for (const PatternRow& row : linuxHomePlaces)
    out += "| " + patternCell(row.pattern, "~/") + " | " + templateCells(row.assessment) + " | " +
           (row.walkInside ? "yes" : "no") + " |\n";
  out += "\n## linux: system paths\n\n| pattern | " + std::string(templateHeader) + "\n|---|" +
         std::string(templateRule) + "\n";
  for (const PatternRow& row : linuxSystemRows)
    out += "| " + patternCell(row.pattern, "/") + " | " + templateCells(row.assessment) + " |\n";
  return out;
}

}  // namespace velto::rule_tables
