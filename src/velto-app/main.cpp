// velto-app: Velto for Linux. It loads the last scan, serves velto-mcp on the
// bridge socket, runs scans with gdu when asked, serves its window as a local
// web page, and prints on stdout every change to what the person sees.
// The main thread drains the main queue until SIGINT or SIGTERM.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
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
#include "bridge/bridge.h"
#include "bridge/bridge_client.h"
#include "bridge/bridge_server.h"
#include "mcp/mcp_server.h"
#include "model/profile.h"
#include "plan/trash.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/private_folder.h"
#include "platform/queues.h"
#include "rules/rules.h"
#include "scan/disk_scanner.h"
#include "store/scan_store.h"
#include "text/text.h"
#include "window_server.h"

namespace {

using namespace velto;

// Paths and arguments as printed: their control characters escaped, so none
// can steer the terminal.
std::string shown(std::string_view text) { return text::escapeControls(text); }

void usage(std::ostream& out) {
  out << "Usage: velto-app [--root PATH] [--scan] [--no-window] [--window-port N] [--version]\n"
         "       velto-app --window-url\n"
         "\n"
         "The Velto app for Linux: it holds the latest disk scan, answers velto-mcp on\n"
         "the socket "
      << shown(Bridge::socketPath())
      << ",\n"
         "serves its window as a local web page (the URL is printed at start),\n"
         "and prints every change the assistant makes to what you see.\n"
         "Ctrl-C (SIGINT) or SIGTERM quits.\n"
         "\n"
         "  --root PATH  the folder that scans cover (default: your home folder)\n"
         "  --scan       start a scan right away\n"
         "  --no-window  do not serve the window (the local web page)\n"
         "  --window-port N\n"
         "               serve the window on 127.0.0.1:N (default 0: a free port)\n"
         "  --window-url print the window's address of the running app, then exit\n"
         "  --help       show this help\n"
         "  --version    show the version\n";
}

struct Arguments {
  std::optional<std::string> root;
  bool scan = false;
  bool window = true;
  int windowPort = 0;
  bool windowURL = false;  // --window-url: print the running app's, then exit
};

// A port number 0 to 65535 in decimal, else nullopt.
std::optional<int> portNumber(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  return port <= 65535 ? std::optional(port) : std::nullopt;
}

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
    } else if (arg == "--window-url") {
      args.windowURL = true;
    } else if (arg == "--no-window") {
      args.window = false;
    } else if (arg == "--window-port" && i + 1 < argc && portNumber(argv[i + 1])) {
      args.windowPort = *portNumber(argv[++i]);
    } else if (arg == "--root" && i + 1 < argc) {
      args.root = argv[++i];
    } else if (arg.starts_with("--root=") && arg.size() > 7) {
      args.root = std::string(arg.substr(7));
    } else {
      std::cerr << "velto-app: "
                << (arg == "--root" || arg == "--root=" ? "--root needs a folder"
                    : arg == "--window-port"            ? "--window-port needs a port number"
                                                        : "unknown argument '" + shown(arg) + "'")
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

// True when standard output is the journal's stream (a systemd service):
// systemd sets JOURNAL_STREAM to that stream's device and inode.
bool stdoutIsTheJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  struct stat out {};
  if (stream == nullptr || ::fstat(STDOUT_FILENO, &out) != 0) return false;
  return std::string(stream) == std::to_string(out.st_dev) + ":" + std::to_string(out.st_ino);
}

// The line that says where the window is. The address carries the window's
// secret, and the journal is read by more people than the person (members of
// adm and systemd-journal): there the line names the port and says how to get
// the address instead.
std::string windowAnnouncement(const std::string& url) {
  if (!stdoutIsTheJournal()) return "Window: " + url;
  const std::size_t query = url.find('?');
  return "Window: " + url.substr(0, query) +
         " (its address with the secret is not written to the journal: run velto-app "
         "--window-url)";
}

// The window's line ("Window: URL") from the file the running app wrote, or
// nothing when there is none. Read without following a link, and only its
// first line: the app writes one.
std::optional<std::string> windowLine(const std::string& file) {
  platform::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  char buffer[4096];
  const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
  if (n <= 0) return std::nullopt;
  std::string url(buffer, static_cast<std::size_t>(n));
  url = url.substr(0, url.find('\n'));
  if (url.empty()) return std::nullopt;
  return "Window: " + shown(url);
}

// --window-url: the running app's window line on stdout (status 0), or why
// there is none on stderr: no app (status 1), an app without a window, or
// whose window is not up yet (status 3). A file left by an app that was
// killed is not taken for a running one.
int printWindowURL() {
  const std::string file = Bridge::supportFolder() + "/window-url";
  if (!BridgeClient(Bridge::socketPath()).connect()) {
    std::cerr << "velto-app: Velto is not running (nothing answers on "
              << shown(Bridge::socketPath()) << ")\n";
    return 1;
  }
  std::optional<std::string> line = windowLine(file);
  if (!line) {
    std::cerr << "velto-app: the running Velto serves no window (" << shown(file)
              << " holds no address)\n";
    return 3;
  }
  std::cout << *line << "\n";
  return 0;
}

// Writes the window's URL for other programs of the person (mode 0600: it
// carries the secret).
bool saveWindowURL(const std::string& file, const std::string& url) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
  platform::FileDescriptor fd(
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid() || ::fchmod(fd.get(), 0600) != 0) return false;
  const std::string line = url + "\n";
  return ::write(fd.get(), line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (auto status = parse(argc, argv, args)) return *status;
  if (args.windowURL) return printWindowURL();
#if defined(VELTO_WINDOW) && !VELTO_WINDOW
  // This build has no window: it is served by nothing, whatever is asked.
  args.window = false;
#endif

  // Everything the app creates (the scan file, its temporary copies, the
  // plans) is its user's alone, whatever umask it was started with.
  ::umask(077);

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
      .root = args.root ? absoluteFolder(*args.root) : absoluteFolder(home),
      .storePath = ScanStore::defaultPath(),
      .supportFolder = Bridge::supportFolder(),
      .home = home,
      .profile = profile,
      .userDirs = profile == Profile::linux ? platform::userDirs()
                                            : std::vector<std::pair<std::string, std::string>>{},
      .trash = profile == Profile::linux ? platform::trashFolder() : std::string(),
      .historyFolder = Bridge::supportFolder() + "/scans",
  };
  std::error_code ec;
  // An empty --root names no folder (not the current one, nor the home folder).
  if ((args.root && args.root->empty()) || !std::filesystem::is_directory(settings.root, ec)) {
    std::cerr << "velto-app: " << (args.root && args.root->empty() ? "''" : shown(settings.root))
              << " is not a folder\n";
    return 2;
  }

  // The support folder and its plans hold what the person will run: refuse
  // to start when someone else could change them.
  for (const std::string& folder :
       {settings.supportFolder, settings.supportFolder + "/plans", settings.historyFolder}) {
    if (auto made = platform::ensurePrivateFolder(folder); !made) {
      std::cerr << "velto-app: refusing to start: " << shown(made.error().message()) << "\n";
      return 1;
    }
  }

  int status = 0;
  {
    DiskScanner scanner;
    auto host = std::make_shared<AppHost>(
        settings,
        [&scanner](const std::string& path, DiskScanner::ProgressHandler progress,
                   DiskScanner::CompletionHandler completion) {
          if (scanner.kind() == DiskScanner::Kind::builtIn) {
            std::cerr << "velto-app: scanning with the built-in scanner ("
                      << DiskWalker::defaultThreads() << " threads)" << std::endl;
          } else {
            const auto gdu = DiskScanner::locateScanner();
            std::cerr << "velto-app: scanning with gdu"
                      << (gdu ? " (" + shown(*gdu) + ")" : std::string()) << std::endl;
          }
          scanner.scan(path, std::nullopt, std::move(progress), std::move(completion));
        },
        std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1);
    host->setScanCanceller([&scanner] { scanner.cancel(); });

    // Connection threads share the dispatcher; it holds the host weakly, so
    // a front end that is still connected after we stop hears "not open".
    auto server = std::make_shared<MCPServer>(
        host, Rules(home, profile,
                    UserFolders{settings.userDirs, settings.trash, settings.supportFolder}));
    BridgeServer bridge(server, Bridge::socketPath());
    // An earlier scan is decoded on the connection's thread, so the window
    // and other clients are not kept waiting while a large one is read.
    bridge.prepare = [weak = std::weak_ptr<AppHost>(host)](std::string_view line) {
      if (auto alive = weak.lock()) alive->prepareRequest(line);
    };
    if (auto started = bridge.start(); !started) {
      if (started.error().kind == BridgeServer::Error::Kind::alreadyRunning) {
        std::cerr << "velto-app: Velto is already running" << std::endl;
        // Where the person finds it: the running app's window.
        if (auto line = windowLine(settings.supportFolder + "/window-url"))
          std::cout << *line << std::endl;
      } else
        std::cerr << "velto-app: cannot serve on " << shown(bridge.path) << ": "
                  << shown(started.error().message()) << "\n";
      status = 1;
    } else {
      // An address left by an app that was killed leads nowhere: until this
      // app's window is up, --window-url finds none.
      const std::string urlFile = settings.supportFolder + "/window-url";
      std::filesystem::remove(urlFile, ec);
      // Requests wait on the main queue until the scan is loaded.
      host->loadLastScan();
      std::cout << "Velto is running on " << shown(settings.root) << ", serving "
                << shown(bridge.path) << ". Press Ctrl-C to quit." << std::endl;
      WindowServer window(host, trash::Places{platform::trashFolder(), ::geteuid(), {}});
#if defined(VELTO_WINDOW) && !VELTO_WINDOW
      std::cerr << "velto-app: this velto-app was built without its window (VELTO_WINDOW=OFF); "
                   "what the assistant changes is printed here\n";
#endif
      if (args.window) {
        if (auto started = window.start(args.windowPort); !started) {
          std::cerr << "velto-app: the window cannot be served: " << shown(started.error()) << "\n";
        } else {
          host->setListener([&window] { window.changed(); });
          // The file first: whoever reads the line may look for it at once.
          if (!saveWindowURL(urlFile, window.url()))
            std::cerr << "velto-app: cannot write " << shown(urlFile) << "\n";
          std::cout << windowAnnouncement(window.url()) << std::endl;
        }
      }
      if (args.scan) host->startScan();
      platform::MainQueue::run();

      if (args.window) {
        host->setListener(nullptr);
        window.stop();
        std::filesystem::remove(urlFile, ec);
      }
      bridge.stop();
      scanner.cancel();
      std::cout << "Velto stopped." << std::endl;
      // A cancelled scan ends within moments, unless a worker waits on a
      // folder that never answers (a network mount whose host went away):
      // then the app does not wait for it. Everything worth keeping was
      // saved when it was made; only the running scan is lost.
      std::thread([status] {
        std::this_thread::sleep_for(std::chrono::seconds(4));
        std::cerr << "velto-app: the scan is stuck in a folder that does not answer (a network "
                     "mount?); quitting without it\n";
        std::_Exit(status);
      }).detach();
    }
  }  // the scanner waits here for a cancelled gdu to end
  return status;
}
