// velto-app: the headless Velto for Linux. It loads the last scan, serves
// velto-mcp on the bridge socket, runs scans with gdu when asked, and prints
// on stdout every change an assistant makes to what the person would see.
// The main thread drains the main queue until SIGINT or SIGTERM.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "app_host.h"
#include "bridge.h"
#include "bridge_server.h"
#include "disk_scanner.h"
#include "mcp_server.h"
#include "platform.h"
#include "profile.h"
#include "rules.h"
#include "scan_store.h"

namespace {

using namespace velto;

void usage(std::ostream& out) {
  out << "Usage: velto-app [--root PATH] [--scan]\n"
         "\n"
         "The headless Velto app: it holds the latest disk scan, answers velto-mcp on\n"
         "the socket "
      << Bridge::socketPath()
      << ",\n"
         "and prints every change the assistant makes to what you would see.\n"
         "Ctrl-C (SIGINT) or SIGTERM quits.\n"
         "\n"
         "  --root PATH  the folder that scans cover (default: your home folder)\n"
         "  --scan       start a scan right away\n"
         "  --help       show this help\n"
         "  --version    show the version\n";
}

struct Arguments {
  std::string root;
  bool scan = false;
};

// The arguments, or the exit status when there is nothing to run.
std::optional<int> parse(int argc, char** argv, Arguments& args) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage(std::cout);
      return 0;
    }
    if (arg == "--version") {
      std::cout << "velto-app " VELTO_VERSION "\n";
      return 0;
    }
    if (arg == "--scan") {
      args.scan = true;
    } else if (arg == "--root" && i + 1 < argc) {
      args.root = argv[++i];
    } else if (arg.starts_with("--root=") && arg.size() > 7) {
      args.root = std::string(arg.substr(7));
    } else {
      std::cerr << "velto-app: "
                << (arg == "--root" || arg == "--root="
                        ? "--root needs a folder"
                        : "unknown argument '" + std::string(arg) + "'")
                << "\n\n";
      usage(std::cerr);
      return 2;
    }
  }
  return std::nullopt;
}

// An absolute path without "." or ".." parts or a trailing slash.
std::string absoluteFolder(const std::string& path) {
  std::error_code ec;
  std::string out = std::filesystem::absolute(path, ec).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (auto status = parse(argc, argv, args)) return *status;

  // SIGINT and SIGTERM are taken by one thread of our own (every thread
  // started later inherits the mask), which asks the main queue to stop:
  // nothing async-signal-unsafe runs in a handler. Their dispositions are
  // reset first, since a shell starts background jobs with SIGINT ignored
  // and Ctrl-C should still quit. Writes to a closed stdout fail instead of
  // ending the app.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGINT);
  sigaddset(&quit, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  std::thread([quit] {
    int signal = 0;
    sigwait(&quit, &signal);
    platform::MainQueue::stop();
  }).detach();

  // Everything the rules need from the environment is read here, once.
  const std::string home = platform::homeFolder();
  const Profile profile = chooseProfile(std::getenv("VELTO_PLATFORM"));
  AppHost::Settings settings{
      .root = absoluteFolder(args.root.empty() ? home : args.root),
      .storePath = ScanStore::defaultURL(),
      .supportFolder = Bridge::supportFolder(),
      .home = home,
      .profile = profile,
      .userDirs = profile == Profile::linux ? platform::userDirs()
                                            : std::vector<std::pair<std::string, std::string>>{},
      .trash = profile == Profile::linux ? platform::trashFolder() : std::string(),
  };
  std::error_code ec;
  if (!std::filesystem::is_directory(settings.root, ec)) {
    std::cerr << "velto-app: " << settings.root << " is not a folder\n";
    return 2;
  }

  int status = 0;
  {
    DiskScanner scanner;
    auto host = std::make_shared<AppHost>(
        settings,
        [&scanner](const std::string& path, DiskScanner::ProgressHandler progress,
                   DiskScanner::CompletionHandler completion) {
          scanner.scan(path, std::nullopt, std::move(progress), std::move(completion));
        },
        std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1);
    host->loadLastScan();

    // Connection threads share the dispatcher; it holds the host weakly, so
    // a front end that is still connected after we stop hears "not open".
    auto server = std::make_shared<MCPServer>(
        host, Rules(home, profile,
                    UserFolders{settings.userDirs, settings.trash, settings.supportFolder}));
    BridgeServer bridge(server, Bridge::socketPath());
    if (auto started = bridge.start(); !started) {
      std::cerr << "velto-app: cannot serve on " << bridge.path << ": " << started.error().message()
                << "\n";
      status = 1;
    } else {
      std::cout << "Velto is running on " << settings.root << ", serving " << bridge.path
                << ". Press Ctrl-C to quit." << std::endl;
      if (args.scan) host->startScan();
      platform::MainQueue::run();

      bridge.stop();
      std::filesystem::remove(bridge.path, ec);
      scanner.cancel();
      std::cout << "Velto stopped." << std::endl;
    }
  }  // the scanner waits here for a cancelled gdu to end
  return status;
}
