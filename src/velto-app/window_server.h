// WindowServer: Velto's window as a local web page. It serves the page (its
// files are built into the binary, see window_assets.h) and a small JSON API
// on 127.0.0.1 only, pushes every change of the host's state to the page as
// server-sent events, and carries out the person's Move to Trash.
//
// Security: every request must carry the secret of the URL (kept in an
// HttpOnly SameSite=Strict cookie after the first visit), name 127.0.0.1 or
// localhost with our port in its Host header (against DNS rebinding), and
// any Origin it sends must be ours; a POST without our Origin is refused.
// These checks run before routing, and a refusal is a bare 403 whatever the
// path. Responses forbid framing and carry a Content-Security-Policy of
// 'self'; there are no CORS headers. A POST must give a Content-Length
// of at most kMaxBody.
//
// Threads: start() and stop() on the main thread. The HTTP library serves
// each connection on a worker thread of its own pool; every handler hands
// its reading or changing of the host to the main thread (MainQueue) and
// waits for it, giving up once stop() begins, so the main thread must keep
// draining the queue while the server runs. changed() may be called from any
// thread (the host calls it on the main thread). Trash moves run on the
// worker thread of their request, between two hops to the main thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app_host.h"
#include "window_model.h"

namespace httplib {
class Server;
}

namespace velto {

class WindowServer {
 public:
  static constexpr std::size_t kMaxBody = 64 * 1024;
  // The cookie that carries the secret after the first visit.
  static constexpr const char* kCookieName = "velto_window";

  // `host` is held weakly; `trashPut` is the program that moves to the trash.
  WindowServer(std::weak_ptr<AppHost> host, std::string trashPut, window::MapLimits limits = {});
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

  // The checks that run before routing, as a pure function so that they can
  // be tested row by row. `origin` and `cookie` are the raw header values
  // (absent: no such header); `querySecret` the URL's secret parameter.
  struct Facts {
    std::string method;
    std::string path;
    std::string host;
    std::optional<std::string> origin;
    std::optional<std::string> cookie;
    std::optional<std::string> querySecret;
  };
  static bool admits(const Facts& facts, int port, const std::string& secret);

 private:
  struct Reply {
    int status = 200;
    std::string body;
    std::string type = "application/json";
  };
  // Runs `job` with the host on the main thread and waits for its reply: a
  // 503 when the host is gone or the server stops first.
  Reply onMain(const std::function<Reply(AppHost&)>& job);
  void routes();

  const std::weak_ptr<AppHost> host_;
  const std::string trashPut_;
  const window::MapLimits limits_;
  // Free Up Space between requests; used only by jobs on the main thread.
  const std::shared_ptr<window::FreeUpSpaceList> freeList_ =
      std::make_shared<window::FreeUpSpaceList>();
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::string secret_;

  // Guards the two below; the event streams wait on `wake_`.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::uint64_t changes_ = 0;
  bool stopping_ = false;
};

}  // namespace velto
