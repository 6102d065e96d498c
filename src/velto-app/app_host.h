// AppHost: the headless stand-in for the desktop app on Linux. It is the
// VeltoHost of the app's MCPServer: it holds the current scan, runs scans
// through a scanner and saves finished ones to the scan store, and keeps what
// a window would show (the view, the map's zoom, the highlight and its
// caption, the ticks of Free Up Space). Every call that changes what the
// person would see is printed as one line on `out`, so a person watching the
// terminal sees the assistant steer the app; scan progress goes to `err`.
// Plans are written as trash scripts into the support folder, never run.
//
// Threads: everything, the VeltoHost calls and the scanner's callbacks alike,
// runs on the app's main thread (platform::MainQueue). Create it with
// std::make_shared: the scanner's callbacks hold it weakly.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "disk_scanner.h"
#include "host.h"
#include "models.h"
#include "rules.h"

namespace velto {

class AppHost : public VeltoHost, public std::enable_shared_from_this<AppHost> {
 public:
  // Starts a scan of a folder; the callbacks must come on the main queue,
  // `completion` exactly once (DiskScanner::scan in the app, a fake in tests).
  using Scanner = std::function<void(const std::string& path, DiskScanner::ProgressHandler,
                                     DiskScanner::CompletionHandler)>;

  struct Settings {
    std::string root;           // the folder every scan covers
    std::string storePath;      // where finished scans are saved
    std::string supportFolder;  // plans are written to its "plans" folder
    std::string home;           // the home folder, for the rules
    // The platform profile the rules, the scripts and the failure texts speak.
    Profile profile = Profile::macos;
    // The XDG user directories and the trash (linux), for the rules.
    std::vector<std::pair<std::string, std::string>> userDirs = {};
    std::string trash = {};
  };

  // `out` receives the event lines and `err` the progress; both must outlive
  // the host. `errIsTerminal` chooses the progress bar over a plain line.
  AppHost(Settings settings, Scanner scanner, std::ostream& out, std::ostream& err,
          bool errIsTerminal);

  const Settings settings;

  // Loads the scan saved at settings.storePath, if any, and reads its volume.
  // True when a scan was loaded.
  bool loadLastScan();

  // VeltoHost
  std::shared_ptr<Scan> currentScan() override;
  std::string scanState() override;
  void startScan() override;
  void zoomMap(const NodePtr& node) override;
  void highlightNodes(const std::vector<NodePtr>& nodes,
                      const std::optional<std::string>& caption) override;
  void showPlan(const CleanupPlan& plan) override;
  std::string viewDescription() override;
  void openView(const std::string& view) override;
  bool isTicked(const NodePtr& node) override;
  void setTicked(const std::vector<NodePtr>& nodes, bool ticked) override;

  // What the window holds, for tests and the description.
  const std::string& view() const { return view_; }
  bool isScanning() const { return scanning_; }

 private:
  void say(const std::string& line);
  void progress(const DiskScanner::Progress& progress);
  void finished(DiskScanner::Result result);
  void adopt(std::shared_ptr<Scan> scan);
  // The zoomed node of the current scan: the zoom path when it is still
  // listed, else the root. Null without a scan.
  NodePtr zoomed() const;
  std::vector<NodePtr> highlighted() const;

  Scanner scanner_;
  std::ostream& out_;
  std::ostream& err_;
  const bool errIsTerminal_;
  const Rules rules_;

  std::shared_ptr<Scan> scan_;
  bool scanning_ = false;
  std::optional<std::string> failure_;  // "{title}: {detail}" of the last scan, if it failed
  bool progressShown_ = false;          // a bar is on the terminal's last line

  // The window's state, by path so that it carries over to a new scan for
  // entries that are still listed.
  std::string view_ = "map";
  std::optional<std::string> zoom_;
  std::vector<std::string> highlight_;
  std::optional<std::string> caption_;
  std::set<std::string> ticked_;
};

}  // namespace velto
