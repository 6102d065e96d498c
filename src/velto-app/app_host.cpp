/*
 * Holds what the app shows and changes: the current scan, the zoom, highlight and ticks (kept as
 * paths, so they outlive a tree), the plan and the last trash result. A scan runs through the
 * scanner's two callbacks and ends in adopt, which swaps the tree and drops what no longer fits
 * it. A move to the trash has two halves: beginTrash checks and returns the items, the caller
 * moves them, and finishTrash records the outcomes and detaches the nodes. Comparisons may be
 * prepared on another thread, so loadedMutex_, treeMutex_ and treeVersion_ keep them matched to
 * the current tree.
 */
#include "app_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "model/models.h"
#include "plan/plan.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/private_folder.h"
#include "platform/volume.h"
#include "store/scan_store.h"
#include "text/format.h"
#include "text/text.h"
#include "tools/tools_history.h"

namespace velto {

namespace {

// Only exactly 1 takes the singular: 0 gives "0 items", 1 gives "1 item".
std::string counted(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// "~/a, ~/b, ~/c and 4 more": enough to recognise a list on one line.
std::string someOf(const std::vector<std::string>& paths, std::string_view home) {
  constexpr std::size_t shown = 3;
  std::string out;
  for (std::size_t i = 0; i < paths.size() && i < shown; ++i) {
    if (i) out += ", ";
    out += Format::path(paths[i], home);
  }
  if (paths.size() > shown) out += " and " + std::to_string(paths.size() - shown) + " more";
  return out;
}

// Adds the sizes as listed, so a folder and an entry inside it both count in full. The sum
// saturates instead of wrapping round.
std::int64_t totalSize(const std::vector<NodePtr>& nodes) {
  std::int64_t total = 0;
  for (const NodePtr& node : nodes) total = saturatingAdd(total, node->size);
  return total;
}

// Creates `path` as a new file of mode 0700 holding `text`. Never through
// an existing file or a symbolic link: the name must be free (plan ids are
// random), so nobody can have prepared it for us to write into.
bool writeNewPrivateFile(const std::string& path, std::string_view text) {
  platform::FileDescriptor file(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (!file.valid()) return false;
  bool ok = ::fchmod(file.get(), 0700) == 0;  // the umask may have taken bits away
  // One write may take only part of the text, so the loop resumes at `done`: if 4096 of 5000 bytes
  // went out, the next write starts at byte 4096. An interrupted call is repeated; a return of 0
  // counts as failure, so the loop cannot spin.
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(file.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  // A script cut short must not be left for someone to run. Removing the name is right here
  // because O_EXCL proved that this call created the file.
  if (!ok) ::unlink(path.c_str());
  return ok;
}

std::string seconds(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f s", value);
  return buffer;
}

}  // namespace

// The parameter is moved from at once, so later initialisers must read `this->settings`. Members
// are initialised in declaration order, hence `settings` has to be declared before `rules_`.
AppHost::AppHost(Settings settings, Scanner scanner, std::ostream& out, std::ostream& err,
                 bool errIsTerminal)
    : settings(std::move(settings)),
      scanner_(std::move(scanner)),
      out_(out),
      err_(err),
      errIsTerminal_(errIsTerminal),
      rules_(this->settings.home, this->settings.profile,
             UserFolders{this->settings.userDirs, this->settings.trash,
                         this->settings.supportFolder}) {}

void AppHost::say(const std::string& line) {
  if (progressShown_) {
    // Returns to the start of the line and erases it, so the announcement does not land behind a
    // half-drawn progress line when both streams share a terminal.
    err_ << "\r\x1b[2K" << std::flush;
    progressShown_ = false;
  }
  // Flushed line by line: whoever watches (a person, or a test through a
  // pipe) sees each change as it happens.
  // Names and titles come from the disk and the assistant: none may steer
  // the terminal (move the cursor, erase, start a line of its own).
  out_ << text::escapeControls(line) << '\n' << std::flush;
  // Announcing also notifies, so callers of say need no changed() of their own. The listener runs
  // inside this call: finish updating the state before announcing it.
  changed();
}

void AppHost::changed() {
  // Raised before the listener runs, so a listener that reads the version finds the new one.
  ++version_;
  if (listener_) listener_();
}

// Returns false with the state untouched when nothing could be loaded; a missing file is the only
// silent case.
bool AppHost::loadLastScan() {
  auto loaded = ScanStore::load(settings.storePath);
  if (!loaded) {
    // No file is the first start; anything else the person should hear of.
    const ScanStore::Error& error = loaded.error();
    if (error.failure != ScanStore::Failure::noFile) {
      err_ << "velto-app: the saved scan " << settings.storePath << " was not loaded: "
           << (error.failure == ScanStore::Failure::notAScan   ? "it is damaged or cut short"
               : error.failure == ScanStore::Failure::tooLarge ? "it is too large"
                                                               : error.detail)
           << std::endl;
    }
    return false;
  }
  std::shared_ptr<Scan> scan = std::move(*loaded);
  DiskScanner::readVolume(*scan, scan->root->path());
  // Adopted before the first say, because the listener called from there may ask for the current
  // scan.
  adopt(scan);
  say("Scan: loaded the scan of " + Format::path(scan->root->path(), settings.home) + " (" +
      Format::bytes(scan->root->size) + ") made " + Format::isoDate(scan->date));
  // A scan saved under another --root is still served, but the person
  // should know that it is not of the folder they asked for.
  if (scan->root->path() != settings.root) {
    const std::string root = Format::path(settings.root, settings.home);
    say("Scan: that scan is of " + Format::path(scan->root->path(), settings.home) + ", not of " +
        root + "; the scan tool (or velto-app --scan) scans " + root + ".");
  }
  return true;
}

std::shared_ptr<Scan> AppHost::currentScan() { return scan_; }

// Gives "scanning", "idle" or the text of the last failure. That text outlasts a later cancelled
// scan and goes only when a scan succeeds.
std::string AppHost::scanState() {
  if (scanning_) return "scanning";
  return failure_.value_or("idle");
}

void AppHost::startScan() {
  if (scanning_) return;
  // Set before the scanner is called: progress drops reports while this is false, and a scanner
  // may call back before it returns.
  scanning_ = true;
  progress_.reset();
  say("Scan: started on " + Format::path(settings.root, settings.home));
  if (!errIsTerminal_)
    err_ << "Scanning " << text::escapeControls(settings.root) << " ..." << std::endl;
  // The callbacks hold the host weakly, so a running scan does not keep it alive and a report
  // arriving after its end does nothing. This needs a host owned by a shared_ptr; otherwise the
  // weak pointer is empty and every report is dropped.
  std::weak_ptr<AppHost> weak = weak_from_this();
  scanner_(
      settings.root,
      [weak](const DiskScanner::Progress& p) {
        if (auto self = weak.lock()) self->progress(p);
      },
      [weak](DiskScanner::Result result) {
        if (auto self = weak.lock()) self->finished(std::move(result));
      });
}

void AppHost::progress(const DiskScanner::Progress& p) {
  // A report that arrives after the result would draw a progress line that nothing is due to
  // replace.
  if (!scanning_) return;
  progress_ = p;
  // Comes before the terminal test, so the listener hears of progress even when the error stream
  // is a file or a pipe.
  changed();
  if (!errIsTerminal_) return;
  std::string line = "Scanning " + Format::path(settings.root, settings.home) + ": ";
  if (p.kind == DiskScanner::Progress::Kind::walking) {
    line += "walking the disk, " + std::to_string(static_cast<long long>(p.elapsed())) + " s";
    // The built-in scanner tells how far it got; gdu tells nothing until it writes.
    if (p.entries > 0)
      line += ", " + counted(static_cast<std::size_t>(p.entries), "entry", "entries") + ", " +
              Format::bytes(p.bytes);
  } else {
    constexpr int width = 30;
    // Clamping keeps both bar lengths within 0 to 30; a negative length would become a huge
    // string. A fraction of 0.42 gives 12.6, rounded to 13 filled and 17 empty places, and "42%".
    const double fraction = std::clamp(p.fraction(), 0.0, 1.0);
    const int filled = static_cast<int>(std::lround(fraction * width));
    line += "reading [" + std::string(filled, '#') + std::string(width - filled, '-') + "] " +
            std::to_string(static_cast<int>(std::lround(fraction * 100))) + "%";
  }
  // Only the text is escaped; the erase sequence before it has to reach the terminal as it is.
  err_ << "\r\x1b[2K" << text::escapeControls(line) << std::flush;
  progressShown_ = true;
}

void AppHost::finished(DiskScanner::Result result) {
  // Cleared first, so that whoever is notified from the announcements below no longer sees a scan
  // running.
  scanning_ = false;
  progress_.reset();
  if (!result) {
    // A cancelled scan is not a failure: the tree and any earlier failure text stay as they were.
    if (result.error().kind == DiskScanner::Failure::Kind::cancelled && cancelScan_) {
      say("Scan: cancelled; the scan before it stays");
      return;
    }
    // The previous scan stays current; the failure is what scanState reports.
    failure_ = result.error().title() + ": " + result.error().detail(rules_.profile);
    say("Scan failed: " + *failure_);
    return;
  }
  failure_.reset();
  std::shared_ptr<Scan> scan = std::move(*result);
  // The scan becomes current before it is saved, so a full disk or an unwritable folder costs only
  // the copy on disk.
  adopt(scan);
  // Encoded once, and the same bytes serve both the saved scan and the history. If encoding fails,
  // the error is passed on in the shape of a failed save and the history is skipped.
  auto encoded = ScanStore::encode(*scan);
  auto saved = encoded ? ScanStore::saveEncoded(*encoded, settings.storePath)
                       : std::expected<void, ScanStore::Error>(
                             std::unexpected(ScanStore::Error{encoded.error(), "it is too large"}));
  if (!saved) {
    const std::string& why = saved.error().detail;
    err_ << text::escapeControls("velto-app: the scan could not be saved to " + settings.storePath +
                                 (why.empty() ? "" : ": " + why))
         << std::endl;
  }
  // The history keeps it too; a history that cannot be written costs only
  // the comparison, never the scan.
  if (encoded && !settings.historyFolder.empty()) {
    if (auto kept = ScanHistory(settings.historyFolder).save(*scan, *encoded, nowMillis()); !kept)
      err_ << text::escapeControls("velto-app: the scan could not be kept in the history: " +
                                   kept.error())
           << std::endl;
  }
  // Announced once kept: whoever reads the line finds the files written.
  say("Scan: finished " + Format::path(scan->root->path(), settings.home) + ", " +
      Format::bytes(scan->root->size) + " in " + seconds(scan->duration));
}

void AppHost::adopt(std::shared_ptr<Scan> scan) {
  scan_ = std::move(scan);
  // Raising the version makes a comparison computed for the earlier tree fail its check, even one
  // still being worked out on another thread.
  ++treeVersion_;
  {
    // `currentScan_` is the copy of the pointer that prepareComparison reads under this lock.
    // `scan_` is read without it, so adopt must run on the thread that uses `scan_`.
    std::lock_guard guard(loadedMutex_);
    currentScan_ = scan_;
    prepared_.reset();
  }
  // Ticks live on for entries that Free Up Space still lists.
  std::unordered_set<std::string> listed;
  // With A and B ticked and a new list of B and C, only B stays ticked: A is dropped and C starts
  // unticked.
  for (const Rules::Entry& entry : rules_.reclaimable(scan_->root))
    listed.insert(entry.node->path());
  std::erase_if(ticked_, [&](const std::string& path) { return !listed.contains(path); });
  // A new scan is the truth about the disk now: what the last Move to Trash
  // said is history, and a plan moved before it is stale.
  if (planTrashed_) planStale_ = true;
  lastTrash_.clear();
  trashNote_ = nullptr;
}

// Null only when there is no scan. A zoomed path missing from the current tree falls back to the
// root, but the path is kept, so the zoom returns if a later scan has the folder again.
NodePtr AppHost::zoomed() const {
  if (!scan_) return nullptr;
  if (zoom_) {
    if (NodePtr node = scan_->nodeAt(*zoom_, settings.home)) return node;
  }
  return scan_->root;
}

// Looks the paths up in the current tree each time, so the result may be shorter than what was
// highlighted; missing paths are skipped, not forgotten.
std::vector<NodePtr> AppHost::highlighted() const {
  std::vector<NodePtr> nodes;
  if (!scan_) return nodes;
  for (const std::string& path : highlight_)
    if (NodePtr node = scan_->nodeAt(path, settings.home)) nodes.push_back(std::move(node));
  return nodes;
}

void AppHost::zoomMap(const NodePtr& node) {
  // The node must not be null. Only the zoom changes here; a caller that wants the map in front
  // opens that view as well.
  zoom_ = node->path();
  say("Map: zoomed to " + Format::path(*zoom_, settings.home) + " (" + Format::bytes(node->size) +
      ")");
}

void AppHost::highlightNodes(const std::vector<NodePtr>& nodes,
                             const std::optional<std::string>& caption) {
  // Each call replaces the earlier highlight. An empty list clears it together with the caption,
  // even when a caption was passed.
  highlight_.clear();
  for (const NodePtr& node : nodes) highlight_.push_back(node->path());
  caption_ = nodes.empty() ? std::nullopt : caption;
  if (nodes.empty()) {
    say("Map: highlight cleared");
    return;
  }
  say("Map: highlighted " + counted(nodes.size(), "entry", "entries") + ", " +
      Format::bytes(totalSize(nodes)) + (caption_ ? " \"" + *caption_ + "\"" : "") + ": " +
      someOf(highlight_, settings.home));
}

void AppHost::showPlan(const CleanupPlan& plan) {
  // Replaces any plan shown before and resets its move state. If a move is still running, the
  // cleared flags below keep its outcomes from being written onto this new plan.
  plan_ = plan;
  planTrashed_ = false;
  planStale_ = false;
  planOutcomes_.clear();
  trashNote_ = nullptr;
  lastTrash_.clear();
  std::vector<std::string> paths;
  for (const CleanupPlan::Item& item : plan.items) paths.push_back(item.path);
  std::string line = "Plan: \"" + plan.title + "\", " +
                     counted(plan.items.size(), "item", "items") + ", " +
                     Format::bytes(plan.total()) + ": " + someOf(paths, settings.home);

  // The person runs the script (or not); the app never does.
  const std::filesystem::path script = plan.scriptPath(settings.supportFolder);
  const std::filesystem::path folder = script.parent_path();
  // The script is attempted only once its folder is known to be private. Failing either step
  // changes just the announced line; the plan is shown all the same.
  const bool written = platform::ensurePrivateFolder(folder.string()) &&
                       writeNewPrivateFile(script.string(), plan.script(rules_.profile));
  if (written)
    line += ". Trash script (not run): " + script.string();
  else
    line += ". The trash script could not be written to " + script.string();
  say(line);
}

AppHost::PlanState AppHost::planState() const {
  // While its items move it is still the plan the person pressed.
  if (!plan_ || !planTrashed_ || trashing_) return PlanState::planned;
  // Tested before the outcomes, because after a new scan they describe an older tree. Otherwise
  // one refusal among three items is enough for partlyMoved.
  if (planStale_) return PlanState::stale;
  const bool all = std::all_of(planOutcomes_.begin(), planOutcomes_.end(),
                               [](const PlanItemOutcome& o) { return o.moved; });
  return all ? PlanState::moved : PlanState::partlyMoved;
}

std::expected<void, std::string> AppHost::dismissPlan(const std::string& planId) {
  // The id guards against a request from a page that still shows an earlier plan: it must not
  // dismiss the one that took its place.
  if (!plan_ || CleanupPlan::idString(plan_->id) != planId)
    return std::unexpected(std::string("That plan is not the one Velto shows any more."));
  if (trashing_) return std::unexpected(std::string("Its items are being moved to the Trash."));
  // Copied out because the announcement needs the title after the plan is gone. The trash script
  // stays on disk.
  const std::string title = plan_->title;
  plan_.reset();
  planTrashed_ = planStale_ = false;
  planOutcomes_.clear();
  say("Plan: \"" + title + "\" dismissed");
  return {};
}

void AppHost::cancelScan() {
  if (!scanning_ || !cancelScan_) return;
  // Announced before the request, since the scanner may report the cancellation from inside the
  // call. `scanning_` stays true until finished receives that result.
  say("Scan: cancelling");
  cancelScan_();
}

void AppHost::setTrashNote(json::Value note) {
  // Lasts until a new scan is adopted, another plan is shown or a move begins; each of those
  // clears it.
  trashNote_ = std::move(note);
  changed();
}

std::string AppHost::viewDescription() {
  NodePtr zoom = zoomed();
  if (!zoom) return "Velto shows the Map; there is no scan yet.";
  // This view is described alone: the return leaves out the highlight and the plan. The entry's
  // time is in milliseconds and is divided by 1000 because isoDate takes seconds.
  if (view_ == "changes" && changes_)
    return "Velto shows Changes: the map of " + Format::path(changes_->under, settings.home) +
           " coloured by what grew, shrank, appeared or went since the earlier scan from " +
           Format::isoDate(static_cast<double>(changes_->earlier.millis) / 1000) + " (since " +
           changes_->since + "), with the largest changes listed beside it.";
  const std::string where = "the Map is zoomed to " + Format::path(zoom->path(), settings.home) +
                            " (" + Format::bytes(zoom->size) + ")";
  std::string text = view_ == "free_up_space"
                         ? "Velto shows Free Up Space, the list of everything safe to delete; "
                           "behind it " +
                               where + "."
                         : "Velto shows the Map, which is zoomed to " +
                               Format::path(zoom->path(), settings.home) + " (" +
                               Format::bytes(zoom->size) + ").";
  const std::vector<NodePtr> lit = highlighted();
  if (!lit.empty()) {
    std::vector<std::string> paths;
    for (const NodePtr& node : lit) paths.push_back(node->path());
    // Appending the space on its own rather than `" " + std::string&&`:
    // GCC 12 at -O2/-O3 reports a false -Wrestrict inside that operator+
    // (GCC bug 105651).
    text += ' ';
    text += counted(lit.size(), "entry is", "entries are") + " highlighted (" +
            Format::bytes(totalSize(lit)) + ")" +
            (caption_ ? " with the caption \"" + text::escapeControls(*caption_) + "\"" : "") +
            ": " + someOf(paths, settings.home) + ".";
  }
  // Whether the plan in front of the person was moved: the assistant should
  // not offer again what is in the trash already.
  if (plan_ && planTrashed_) {
    std::size_t moved = 0;
    for (const PlanItemOutcome& outcome : planOutcomes_) moved += outcome.moved ? 1 : 0;
    text += " The plan \"" + text::escapeControls(plan_->title) + "\" was moved to the Trash";
    // A stale plan gives no count. Otherwise three items with two moved read ": 2 of 3 items, the
    // rest refused."
    text += planStale_ ? " before the latest scan."
            : moved == plan_->items.size()
                ? " (" + counted(moved, "item", "items") + ")."
                : ": " + std::to_string(moved) + " of " +
                      counted(plan_->items.size(), "item", "items") + ", the rest refused.";
  }
  return text;
}

void AppHost::openView(const std::string& view) {
  // Opening the view already in front neither prints a line nor notifies the listener.
  if (view == view_) return;
  // Changes needs an earlier scan, which only compare_scans or the picker choose.
  if (view == "changes" && !changes_) return;
  view_ = view;
  say(std::string("View: ") + (view_ == "map"             ? "the Map"
                               : view_ == "free_up_space" ? "Free Up Space"
                                                          : "Changes"));
}

std::expected<std::vector<HistoryEntry>, std::string> AppHost::savedScans(const std::string& root) {
  // Keeping no history is a valid setting, so it gives an empty list and not an error.
  if (settings.historyFolder.empty()) return std::vector<HistoryEntry>{};
  return ScanHistory(settings.historyFolder).listOf(root);
}

std::shared_ptr<Scan> AppHost::loadedOrRelease(const HistoryEntry& entry, const std::string& root) {
  std::shared_ptr<Scan> previous;  // freed after the lock is given back
  std::lock_guard guard(loadedMutex_);
  // A hit needs the same file and the same root path. On a miss the cache is emptied and null
  // returned; the caller then loads the scan and hands it to keepLoaded.
  if (loadedScan_ && loadedFile_ == entry.file && loadedScan_->root->path() == root)
    return loadedScan_;
  // The earlier tree is let go first: at most one is held beside the current.
  previous = std::move(loadedScan_);
  loadedFile_.clear();
  // The prepared comparison holds a node of the earlier tree, so it goes together with that tree.
  prepared_.reset();
  return nullptr;
}

void AppHost::keepLoaded(const HistoryEntry& entry, std::shared_ptr<Scan> scan) {
  std::lock_guard guard(loadedMutex_);
  // File name and tree change under one lock, so no reader can pair one scan's name with another's
  // tree.
  loadedFile_ = entry.file;
  loadedScan_ = std::move(scan);
}

std::expected<std::shared_ptr<Scan>, std::string> AppHost::loadSavedScan(const HistoryEntry& entry,
                                                                         const std::string& root) {
  // On a miss this has already let go of the scan held before. A failed load therefore leaves the
  // cache empty, and the next call tries the file again.
  if (std::shared_ptr<Scan> loaded = loadedOrRelease(entry, root)) return loaded;
  if (settings.historyFolder.empty()) return std::unexpected(std::string("no history is kept"));
  auto loaded = ScanHistory(settings.historyFolder).load(entry, root);
  if (!loaded) {
    err_ << text::escapeControls("velto-app: an earlier scan was skipped: " + loaded.error())
         << std::endl;
    return loaded;
  }
  keepLoaded(entry, *loaded);
  return loaded;
}

ScanComparison AppHost::comparison(const NodePtr& before, const NodePtr& after) {
  {
    std::lock_guard guard(loadedMutex_);
    // Nodes are compared by identity, not by path, which works because both sides take them from
    // the same cached trees. The version check catches a tree that lost entries while its nodes
    // stayed the same.
    if (prepared_ && prepared_->before == before && prepared_->after == after &&
        preparedVersion_ == treeVersion_)
      return *prepared_;
  }
  ++comparisonsMade_;
  return compareFolders(before, after);
}

void AppHost::prepareRequest(std::string_view line) {
  // A cheap test that spares most other requests a parse. The word may also stand inside some
  // other argument, so the parsed message is checked properly below.
  if (line.find("compare_scans") == std::string_view::npos) return;
  const std::optional<json::Value> message = json::parse(line);
  if (!message || !message->is_object()) return;
  const auto method = message->find("method");
  const auto params = message->find("params");
  if (method == message->end() || *method != "tools/call" || params == message->end() ||
      !params->is_object() || json::text(*params, "name") != "compare_scans")
    return;
  const auto arguments = params->find("arguments");
  // Both stay empty when the arguments are absent or not an object; empty then means the "last"
  // scan and the whole tree.
  std::string since, under;
  if (arguments != params->end() && arguments->is_object()) {
    since = json::text(*arguments, "since").value_or("");
    under = json::text(*arguments, "under").value_or("");
  }
  prepareComparison(since, under);
}

void AppHost::prepareComparison(const std::string& sinceText, const std::string& under) {
  // Nothing here is reported. Each early return simply leaves the work to the call itself, which
  // loads and compares on demand.
  if (settings.historyFolder.empty()) return;
  const std::optional<Since> since = parseSince(sinceText.empty() ? "last" : sinceText);
  if (!since) return;
  // Held to the end, so two preparations cannot load the same file twice or push each other's scan
  // out of the cache.
  std::lock_guard whole(preparing_);
  std::shared_ptr<Scan> current;
  {
    std::lock_guard guard(loadedMutex_);
    current = currentScan_;
  }
  if (!current) return;
  const std::string root = current->root->path();
  const ScanHistory history(settings.historyFolder);
  auto entries = history.listOf(root);
  if (!entries) return;
  auto chosen = chooseEarlier(*entries, *since, toMillis(current->date), nowMillis());
  if (!chosen) return;
  const HistoryEntry& entry = (*entries)[*chosen];
  std::shared_ptr<Scan> earlier = loadedOrRelease(entry, root);
  if (!earlier) {
    // A file that does not decode is left to the main thread, which says why.
    auto loaded = history.load(entry, root);
    if (!loaded) return;
    earlier = std::move(*loaded);
    keepLoaded(entry, earlier);
  }

  // The comparison too, of the folders the call will compare, while Move to
  // Trash cannot change the current tree; kept for that tree version only.
  std::shared_lock tree(treeMutex_);
  // Read under the shared lock, which finishTrash takes exclusively, so the number belongs to
  // exactly the tree compared below.
  const std::uint64_t version = treeVersion_.load();
  const NodePtr after = under.empty() ? current->root : current->nodeAt(under, settings.home);
  const NodePtr before = under.empty() ? earlier->root : earlier->nodeAt(under, settings.home);
  // One missing side is still a comparison: the folder appeared or went between the two scans.
  if (!after && !before) return;
  ScanComparison compared = compareFolders(before, after);
  ++comparisonsMade_;
  // Taken while treeMutex_ is held, the same order as in finishTrash. Reversing it in one place
  // could deadlock the two.
  std::lock_guard guard(loadedMutex_);
  // The comparison ran without loadedMutex_, so adopt or another load may have replaced either
  // scan meanwhile; such a result is thrown away.
  if (currentScan_ != current || loadedScan_ != earlier || treeVersion_.load() != version) return;
  prepared_ = std::move(compared);
  preparedVersion_ = version;
}

void AppHost::showChanges(const HistoryEntry& earlier, const std::string& since,
                          const std::string& underPath) {
  const bool same = changes_ && changes_->earlier == earlier && changes_->since == since &&
                    changes_->under == underPath && view_ == "changes";
  // Stored before the view changes, because "changes" has meaning only with a comparison to
  // describe. Repeating the same request stores it again but announces nothing.
  changes_ = Changes{earlier, since, underPath};
  if (same) return;
  view_ = "changes";
  say("View: Changes of " + Format::path(underPath, settings.home) + " since the scan from " +
      Format::isoDate(static_cast<double>(earlier.millis) / 1000));
}

std::int64_t AppHost::nowMillis() {
  // A clock in the settings replaces the real time, both for stamping kept scans and for choosing
  // the earlier one.
  return settings.clock ? settings.clock() : VeltoHost::nowMillis();
}

std::shared_ptr<Scan> AppHost::changesScan() {
  // Null stands for no comparison, no scan or a file that would not load; callers cannot tell
  // these apart.
  if (!changes_ || !scan_) return nullptr;
  auto loaded = loadSavedScan(changes_->earlier, scan_->root->path());
  return loaded ? *loaded : nullptr;
}

std::expected<void, std::string> AppHost::compareSince(const std::string& since) {
  if (!scan_) return std::unexpected(std::string("There is no scan yet."));
  auto earlier = tools::earlierScan(*this, *scan_, since, settings.home);
  if (!earlier) return std::unexpected(earlier.error());
  // A new date keeps the folder being compared; the first comparison starts at the scan's root.
  const std::string under = changes_ ? changes_->under : scan_->root->path();
  showChanges(earlier->entry, since.empty() ? "last" : since, under);
  return {};
}

bool AppHost::isTicked(const NodePtr& node) { return ticked_.contains(node->path()); }

void AppHost::setTicked(const std::vector<NodePtr>& nodes, bool ticked) {
  std::vector<NodePtr> changed;
  for (const NodePtr& node : nodes) {
    // An entry whose path is not its name on disk could not be moved.
    if (ticked && node->pathIsRepaired()) continue;
    const std::string path = node->path();
    // Only real changes are collected: insert reports whether the path was new, erase how many it
    // removed. Unticking a list of five with two ticked announces two entries.
    const bool didChange = ticked ? ticked_.insert(path).second : ticked_.erase(path) > 0;
    if (didChange) changed.push_back(node);
  }
  if (changed.empty()) return;
  say(std::string("Free Up Space: ") + (ticked ? "ticked " : "unticked ") +
      counted(changed.size(), "entry", "entries") + ", " + Format::bytes(totalSize(changed)) +
      "; " + counted(ticked_.size(), "entry", "entries") + " ticked now");
}

std::expected<std::vector<std::string>, std::string> AppHost::trashPaths(
    const std::optional<std::string>& planId) const {
  if (!scan_) return std::unexpected("There is no scan yet.");
  if (scanning_)
    return std::unexpected("A scan is running. Move to Trash again when it has finished.");
  if (trashing_) return std::unexpected("Items are being moved to the Trash already.");

  std::vector<std::string> paths;
  if (planId) {
    if (!plan_ || CleanupPlan::idString(plan_->id) != *planId)
      return std::unexpected("That plan is not the one Velto shows any more.");
    // This refuses a stale plan too, since a new scan leaves `planTrashed_` set.
    if (planTrashed_) return std::unexpected("This plan has already been moved to the Trash.");
    for (const CleanupPlan::Item& item : plan_->items) paths.push_back(item.path);
  } else {
    // Walks the list rather than the set of ticks, so the paths come in the list's order and a
    // tick without a listed entry is never moved.
    for (const Rules::Entry& entry : rules_.reclaimable(scan_->root)) {
      std::string path = entry.node->path();
      if (ticked_.contains(path)) paths.push_back(std::move(path));
    }
    if (paths.empty()) return std::unexpected("Nothing is ticked in Free Up Space.");
  }
  return paths;
}

// Sizes for the paths beginTrash would take now. A refusal gives an empty list, and paths missing
// from the scan are skipped, so match the results by path, not by position.
std::vector<AppHost::PlannedSize> AppHost::plannedSizes(
    const std::optional<std::string>& planId) const {
  std::vector<PlannedSize> sizes;
  auto paths = trashPaths(planId);
  if (!paths) return sizes;
  for (const std::string& path : *paths)
    if (NodePtr node = scan_->nodeAt(path, settings.home)) sizes.push_back({path, node->size});
  return sizes;
}

std::expected<std::vector<AppHost::TrashItem>, std::string> AppHost::beginTrash(
    const std::optional<std::string>& planId) {
  auto found = trashPaths(planId);
  if (!found) return std::unexpected(found.error());
  std::vector<std::string> paths = std::move(*found);

  std::vector<TrashItem> items;
  lastTrash_.clear();
  for (std::string& path : paths) {
    NodePtr node = scan_->nodeAt(path, settings.home);
    // A node without a live parent, as the root of a tree is, cannot be taken out of the tree and
    // is refused here as well.
    if (!node || node->parent.expired()) {
      lastTrash_.push_back({path, false, "It is no longer in the scan."});
      continue;
    }
    if (node->pathIsRepaired()) {
      lastTrash_.push_back({path, false, std::string(Node::repairedPathReason)});
      continue;
    }
    // Only inside the very folder that was scanned: a scan that does not
    // record which one (a file from before) is scanned again first.
    if (scan_->rootInode == 0) {
      lastTrash_.push_back({path, false,
                            "This scan does not record which folder it covered. Scan again, then "
                            "move it to the trash."});
      continue;
    }
    trash::Item item = trash::itemFor(*node);
    // Device and inode number together identify the scanned folder itself, whatever its path now
    // leads to.
    item.rootIdentity = std::pair{scan_->rootDevice, scan_->rootInode};
    items.push_back(std::move(item));
  }
  if (planId) {
    planTrashed_ = true;
    // Rebuilt with one outcome per plan item in the same order; finishTrash relies on equal
    // positions. The verdict is read now, while the node is still in the tree.
    planOutcomes_.clear();
    for (const CleanupPlan::Item& item : plan_->items) {
      PlanItemOutcome outcome;
      if (NodePtr node = scan_->nodeAt(item.path, settings.home))
        outcome.verdict = std::string(rawValue(rules_.assess(*node).verdict));
      // Refused before the move unless the move says otherwise.
      for (const TrashOutcome& refused : lastTrash_)
        if (refused.path == item.path) outcome.why = refused.why;
      planOutcomes_.push_back(std::move(outcome));
    }
  }
  trashNote_ = nullptr;
  // Blocks a second move and the dismissal of the plan until finishTrash clears it. The caller
  // must therefore call finishTrash even when the returned list is empty.
  trashing_ = true;
  changed();
  return items;
}

void AppHost::finishTrash(const std::vector<TrashOutcome>& outcomes) {
  trashing_ = false;
  // The plan may have been replaced during the move. showPlan clears the flag and the outcomes, so
  // the results then go only to `lastTrash_`.
  if (plan_ && planTrashed_ && planOutcomes_.size() == plan_->items.size()) {
    for (const TrashOutcome& outcome : outcomes)
      for (std::size_t i = 0; i < plan_->items.size(); ++i)
        if (plan_->items[i].path == outcome.path) {
          planOutcomes_[i].moved = outcome.moved;
          planOutcomes_[i].why = outcome.moved ? std::string() : outcome.why;
        }
    // Nothing moved at all: the plan is the person's to press again.
    if (std::none_of(planOutcomes_.begin(), planOutcomes_.end(),
                     [](const PlanItemOutcome& o) { return o.moved; }))
      planTrashed_ = false;
  }
  std::int64_t freed = 0;
  std::size_t moved = 0;
  // Entries leave the tree in place: no other thread reads it meanwhile.
  std::unique_lock tree(treeMutex_);
  for (const TrashOutcome& outcome : outcomes) {
    lastTrash_.push_back(outcome);
    if (!outcome.moved || !scan_) continue;
    ++moved;
    ticked_.erase(outcome.path);
    if (NodePtr node = scan_->nodeAt(outcome.path, settings.home);
        node && !node->parent.expired()) {
      // Counted only for entries found in the tree, and read before the node is detached.
      freed = saturatingAdd(freed, node->size);
      node->detach();
    }
  }
  // If nothing moved, the tree is unchanged and a prepared comparison stays usable.
  if (moved) {
    ++treeVersion_;
    std::lock_guard guard(loadedMutex_);
    prepared_.reset();
  }
  // Released before the announcement, because the listener runs inside say and should not be
  // called with the tree locked.
  tree.unlock();
  // `lastTrash_` also holds what beginTrash refused: one refusal there plus three outcomes with
  // two moved gives 4 - 2 = 2 not moved.
  const std::size_t failed = lastTrash_.size() - moved;
  say("Trash: moved " + counted(moved, "item", "items") + " (" + Format::bytes(freed) +
      ") to the Trash" + (failed ? ", " + std::to_string(failed) + " not moved" : ""));
}

}  // namespace velto
