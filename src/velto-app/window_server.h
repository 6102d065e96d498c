// WindowServer: Velto's window as a local web page. It serves the page (its
// files are built into the binary, see window_assets.h) and a small JSON API
// on 127.0.0.1 only, pushes every change of the host's state to the page as
// server-sent events, and carries out the person's Move to Trash.
//
// Security: WindowAuth is the gate in front of every route (Host, Origin,
// method, and the page's token; see window_auth.h), run once the headers are
// in and before any body is read; a refusal is a bare 403 whatever the path,
// and the connection is closed. Responses forbid framing, send no Referer,
// and carry a Content-Security-Policy of 'self'; there are no CORS headers.
//
// Limits, so that a slow or greedy local client cannot stall the window
// (libmicrohttpd enforces the first three):
// - at most kMaxConnections connections at once;
// - kConnectionMemory bytes of buffer per connection, which bounds the
//   request line and headers (a longer head is answered 431 and closed);
// - kIdleSeconds without traffic closes a connection;
// - kHeaderSeconds from the connection (or the previous answer) to the end
//   of a request's headers, however slowly they trickle in;
// - at most kMaxHeaders header lines (431);
// - a POST states its Content-Length, at most kMaxBody (413), checked
//   before its body is read;
// - at most kMaxStreamsPerToken event streams per token and kMaxStreams in
//   all (429);
// - a GET or HEAD with a body (a length or chunks) is refused (400) before
//   routing, so no body can be trickled into a page request;
// - a request without a valid token (the page's files, refusals) is
//   answered once and its connection closed: only the person's page keeps
//   a connection open;
// - a connection lives at most kLifetimeSeconds, event streams excepted;
// - on Linux, a connection from another local user (its socket's owner in
//   the kernel's table) is closed at once: the window is the person's alone.
//
// Threads: start() and stop() on the main thread. libmicrohttpd accepts on
// a thread of its own and serves each connection on a thread of its own
// (bounded by kMaxConnections), where the handlers run. Every handler hands
// its reading or changing of the host to the main thread (MainQueue) and
// waits for it, giving up once stop() begins, so the main thread must keep
// draining the queue while the server runs. A watch thread closes
// connections that miss the header deadline. changed() may be called from
// any thread (the host calls it on the main thread). Trash moves run on the
// connection thread of their request, between two hops to the main thread.
// stop() ends the event streams and returns once every connection thread
// has ended.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app_host.h"
#include "plan/trash.h"
#include "window_auth.h"
#include "window_model.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace velto {

class WindowServer {
 public:
  static constexpr std::size_t kMaxBody = 64 * 1024;
  static constexpr unsigned kMaxConnections = 128;
  static constexpr std::size_t kConnectionMemory = 32 * 1024;
  static constexpr unsigned kIdleSeconds = 10;
  static constexpr std::chrono::seconds kHeaderSeconds{5};
  static constexpr std::chrono::seconds kLifetimeSeconds{60};
  static constexpr int kMaxHeaders = 64;
  static constexpr int kMaxStreamsPerToken = 4;
  static constexpr int kMaxStreams = 16;

  // `host` is held weakly; `places` says where Move to Trash moves entries.
  WindowServer(std::weak_ptr<AppHost> host, trash::Places places, window::MapLimits limits = {});
  ~WindowServer();
  WindowServer(const WindowServer&) = delete;
  WindowServer& operator=(const WindowServer&) = delete;

  // Binds 127.0.0.1:`port` (0: a free port the system picks), makes a fresh
  // secret and starts serving. On failure, why.
  std::expected<void, std::string> start(int port);
  // Ends event streams and waits for every request in progress.
  void stop();

  int port() const { return port_; }
  // http://127.0.0.1:PORT/?secret=SECRET: opens the page.
  std::string url() const;

  // Wakes the event streams: the host's state changed.
  void changed();

  struct Reply {
    int status = 200;
    std::string body;
    std::string type = "application/json";
  };
  // One request as the handlers see it, filled in by the server's callbacks.
  struct Request;

 private:
  // Runs `job` with the host on the main thread and waits for its reply: a
  // 503 when the host is gone or the server stops first.
  Reply onMain(const std::function<Reply(AppHost&)>& job);
  // The reply to an admitted request whose body (if any) is in.
  Reply route(Request& request);
  Reply trash(const json::Value& args);
  // Closes the connections that miss the header deadline, until stop().
  void watch();

  // libmicrohttpd's callbacks, defined with its types in the source.
  struct Callbacks;
  friend struct Callbacks;

  const std::weak_ptr<AppHost> host_;
  const trash::Places trashPlaces_;
  const window::MapLimits limits_;
  // Free Up Space between requests; used only by jobs on the main thread.
  const std::shared_ptr<window::FreeUpSpaceList> freeList_ =
      std::make_shared<window::FreeUpSpaceList>();
  MHD_Daemon* daemon_ = nullptr;
  int listenFd_ = -1;
  int port_ = 0;
  std::unique_ptr<WindowAuth> auth_;
  std::thread watcher_;

  // Guards the members below; the event streams wait on `wake_`.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::uint64_t changes_ = 0;
  bool stopping_ = false;
  std::map<std::string, int> streamsPerToken_;
  int streams_ = 0;
  // Each open connection's socket and when its current request began, until
  // its headers are in (nullopt after that).
  struct Open {
    int fd = -1;
    std::optional<std::chrono::steady_clock::time_point> since;
    std::chrono::steady_clock::time_point opened = std::chrono::steady_clock::now();
    bool streaming = false;  // an event stream: it lives as long as its page
  };
  std::map<MHD_Connection*, Open> open_;
};

}  // namespace velto
