#include "window_server.h"

#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "plan/trash.h"
#include "platform/private_folder.h"
#include "platform/process.h"
#include "platform/queues.h"
#include "text/format.h"
#include "window_assets.h"

namespace velto {

namespace {

using namespace std::chrono_literals;

std::string errorBody(const std::string& text) {
  return json::dump(json::Value{{"error", text}}).value_or("{}");
}

WindowServer::Reply ok(const json::Value& value) {
  return {200, json::dump(value).value_or("{}"), "application/json"};
}

WindowServer::Reply problem(int status, const std::string& text) {
  return {status, errorBody(text), "application/json"};
}

// The body of a POST as a JSON object; empty when it is not one.
json::Value bodyObject(const std::string& body) {
  std::optional<json::Value> value = json::parse(body);
  return value && value->is_object() ? *value : json::Value::object();
}

std::optional<std::string> header(MHD_Connection* connection, const char* name) {
  const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void addHeaders(MHD_Response* response, std::string_view type, bool close) {
  MHD_add_response_header(
      response, "Content-Security-Policy",
      "default-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'");
  MHD_add_response_header(response, "X-Frame-Options", "DENY");
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
  MHD_add_response_header(response, "Cache-Control", "no-store");
  if (!type.empty()) MHD_add_response_header(response, "Content-Type", std::string(type).c_str());
  // A refused client does not keep its connection.
  if (close) MHD_add_response_header(response, "Connection", "close");
}

MHD_Result send(MHD_Connection* connection, const WindowServer::Reply& reply, bool close = false) {
  MHD_Response* response = MHD_create_response_from_buffer(
      reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
  if (!response) return MHD_NO;
  addHeaders(response, reply.type, close);
  const MHD_Result queued =
      MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
  MHD_destroy_response(response);
  return queued;
}

MHD_Result refuse(MHD_Connection* connection, int status, const char* text) {
  return send(connection, {status, text, "text/plain"}, true);
}

// Whether a POST's body is within the cap, known before any of it is read:
// its stated length, or none (an empty body). A chunked body's size is not
// known in advance, so it is refused (browsers state the length).
bool lengthFits(MHD_Connection* connection) {
  if (header(connection, "Transfer-Encoding")) return false;
  const std::optional<std::string> length = header(connection, "Content-Length");
  if (!length) return true;
  return !length->empty() && length->size() <= 7 &&
         length->find_first_not_of("0123456789") == std::string::npos &&
         std::stoul(*length) <= WindowServer::kMaxBody;
}

}  // namespace

struct WindowServer::Request {
  std::string method;  // HEAD is served as GET
  std::string path;
  std::string mapPath;  // the `path` argument of /api/map
  WindowAuth::Verdict verdict;
  std::string body;
};

// An open event stream: what it has yet to write, and the change it last sent.
struct Stream {
  WindowServer* server;
  std::string token;
  std::optional<std::uint64_t> seen;
  std::string pending;
  std::size_t written = 0;
};

struct WindowServer::Callbacks {
  static MHD_Result begin(WindowServer& server, MHD_Connection* connection, const char* url,
                          const char* method, void** context);
  static MHD_Result openStream(WindowServer& server, MHD_Connection* connection,
                               const std::string& token);

  // Before a connection is taken (and given a thread): another local
  // user's is refused at once, so it never holds one of the window's slots.
  static MHD_Result accept(void* self, const sockaddr* peer, socklen_t peerSize) {
    auto& server = *static_cast<WindowServer*>(self);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(server.port_));
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::optional<uid_t> owner = platform::loopbackPeerUser(
        peer, peerSize, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    return owner && *owner != ::geteuid() ? MHD_NO : MHD_YES;
  }

  static MHD_Result request(void* self, MHD_Connection* connection, const char* url,
                            const char* method, const char*, const char* upload,
                            std::size_t* uploadSize, void** context) {
    auto& server = *static_cast<WindowServer*>(self);
    if (*context == nullptr) return begin(server, connection, url, method, context);
    auto& request = *static_cast<Request*>(*context);
    if (*uploadSize > 0) {
      // lengthFits() bounded the whole body already.
      if (request.body.size() + *uploadSize <= kMaxBody) request.body.append(upload, *uploadSize);
      *uploadSize = 0;
      return MHD_YES;
    }
    const bool granted = request.verdict.access == WindowAuth::Access::granted;
    if (granted && request.method == "GET" && request.path == "/api/events")
      return openStream(server, connection, request.verdict.token);
    // Without a token the connection is answered once: nobody but the
    // person's page keeps one of the window's connections.
    return send(connection, server.route(request), !granted);
  }

  static void completed(void* self, MHD_Connection* connection, void** context,
                        MHD_RequestTerminationCode) {
    delete static_cast<Request*>(*context);
    *context = nullptr;
    auto& server = *static_cast<WindowServer*>(self);
    // The next request on this connection has its own header deadline.
    std::lock_guard lock(server.mutex_);
    if (auto it = server.open_.find(connection); it != server.open_.end())
      it->second.since = std::chrono::steady_clock::now();
  }

  static void connection(void* self, MHD_Connection* connection, void**,
                         MHD_ConnectionNotificationCode what) {
    auto& server = *static_cast<WindowServer*>(self);
    std::lock_guard lock(server.mutex_);
    if (what == MHD_CONNECTION_NOTIFY_STARTED) {
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      const int fd = info ? info->connect_fd : -1;
      const auto now = std::chrono::steady_clock::now();
      server.open_[connection] = {fd, now, now, false};
    } else {
      // Called before libmicrohttpd closes the socket: the watch thread,
      // holding the same lock, never touches a closed (or reused) descriptor.
      server.open_.erase(connection);
    }
  }

  static ssize_t read(void* cls, std::uint64_t, char* buffer, std::size_t max) {
    auto& stream = *static_cast<Stream*>(cls);
    WindowServer& server = *stream.server;
    if (stream.written == stream.pending.size()) {
      // Each event carries the whole state. A comment every 5 s on a quiet
      // stream finds a page that went away (its write fails), so a reloaded
      // page does not hold a connection for long.
      std::uint64_t now = 0;
      {
        std::unique_lock lock(server.mutex_);
        if (stream.seen)
          server.wake_.wait_for(
              lock, 5s, [&] { return server.stopping_ || server.changes_ != *stream.seen; });
        if (server.stopping_) return MHD_CONTENT_READER_END_OF_STREAM;
        now = server.changes_;
      }
      if (stream.seen && now == *stream.seen) {
        stream.pending = ": ping\n\n";
      } else {
        stream.seen = now;
        Reply reply = server.onMain([list = server.freeList_](AppHost& host) {
          return Reply{200, json::dump(window::state(host, list.get())).value_or("{}"), ""};
        });
        if (reply.status != 200) return MHD_CONTENT_READER_END_OF_STREAM;
        stream.pending = "event: state\ndata: " + reply.body + "\n\n";
      }
      stream.written = 0;
    }
    const std::size_t n = std::min(max, stream.pending.size() - stream.written);
    std::memcpy(buffer, stream.pending.data() + stream.written, n);
    stream.written += n;
    return static_cast<ssize_t>(n);
  }

  static void free(void* cls) {
    auto* stream = static_cast<Stream*>(cls);
    {
      std::lock_guard lock(stream->server->mutex_);
      stream->server->streams_ -= 1;
      if (--stream->server->streamsPerToken_[stream->token] <= 0)
        stream->server->streamsPerToken_.erase(stream->token);
    }
    delete stream;
  }
};

// The first call for a request, once its headers are in: the gate and the
// limits, before any body is read.
MHD_Result WindowServer::Callbacks::begin(WindowServer& server, MHD_Connection* connection,
                                          const char* url, const char* method, void** context) {
  {
    std::lock_guard lock(server.mutex_);
    if (auto it = server.open_.find(connection); it != server.open_.end()) it->second.since.reset();
  }
  if (MHD_get_connection_values(connection, MHD_HEADER_KIND, nullptr, nullptr) > kMaxHeaders)
    return refuse(connection, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE, "Too many headers\n");
  auto request = std::make_unique<Request>();
  request->method = method;
  request->path = url;
  request->verdict = server.auth_->check(
      {request->method, request->path, header(connection, "Host").value_or(""),
       header(connection, "Origin"), header(connection, "Authorization"),
       header(connection, WindowAuth::kSecretHeader), window::findAsset(request->path) != nullptr},
      server.port_);
  if (request->verdict.access == WindowAuth::Access::refused)
    return refuse(connection, 403, "Forbidden\n");
  if (request->method == "HEAD") request->method = "GET";
  // A page request carries no body: one trickled in would hold the
  // connection past every header deadline.
  if (request->method == "GET" && (header(connection, "Transfer-Encoding") ||
                                   header(connection, "Content-Length").value_or("0") != "0"))
    return refuse(connection, 400, "A GET has no body\n");
  if (request->method == "POST" && !lengthFits(connection))
    return refuse(connection, 413, "Too large\n");
  if (const char* path = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "path"))
    request->mapPath = path;
  // The answer comes with the next call, once the body (if any) is in.
  *context = request.release();
  return MHD_YES;
}

// Queues the event stream of `token` on `connection`, or a refusal.
MHD_Result WindowServer::Callbacks::openStream(WindowServer& server, MHD_Connection* connection,
                                               const std::string& token) {
  {
    std::lock_guard lock(server.mutex_);
    if (server.stopping_) return send(connection, problem(503, "Velto is closing."), true);
    if (server.streams_ >= kMaxStreams || server.streamsPerToken_[token] >= kMaxStreamsPerToken) {
      if (server.streamsPerToken_[token] == 0) server.streamsPerToken_.erase(token);
      return send(connection, problem(429, "Too many windows are open."), true);
    }
    server.streams_ += 1;
    server.streamsPerToken_[token] += 1;
    if (auto it = server.open_.find(connection); it != server.open_.end())
      it->second.streaming = true;
  }
  auto* stream = new Stream{&server, token, std::nullopt, {}, 0};
  MHD_Response* response = MHD_create_response_from_callback(
      MHD_SIZE_UNKNOWN, 1024, &Callbacks::read, stream, &Callbacks::free);
  if (!response) {
    Callbacks::free(stream);
    return MHD_NO;
  }
  addHeaders(response, "text/event-stream", false);
  const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
  MHD_destroy_response(response);
  return queued;
}

WindowServer::WindowServer(std::weak_ptr<AppHost> host, trash::Places places,
                           window::MapLimits limits)
    : host_(std::move(host)), trashPlaces_(std::move(places)), limits_(limits) {}

WindowServer::~WindowServer() { stop(); }

std::string WindowServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/?secret=" + (auth_ ? auth_->secret() : "");
}

void WindowServer::changed() {
  {
    std::lock_guard lock(mutex_);
    ++changes_;
  }
  wake_.notify_all();
}

WindowServer::Reply WindowServer::onMain(const std::function<Reply(AppHost&)>& job) {
  struct Pending {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Reply> reply;
  };
  auto pending = std::make_shared<Pending>();
  platform::MainQueue::async([pending, job, weak = host_] {
    Reply reply{503, errorBody("Velto is closing."), "application/json"};
    if (std::shared_ptr<AppHost> host = weak.lock()) reply = job(*host);
    {
      std::lock_guard lock(pending->mutex);
      pending->reply = std::move(reply);
    }
    pending->done.notify_all();
  });
  std::unique_lock lock(pending->mutex);
  while (!pending->reply) {
    pending->done.wait_for(lock, 50ms);
    if (!pending->reply) {
      std::lock_guard stopLock(mutex_);
      if (stopping_) return problem(503, "Velto is closing.");
    }
  }
  return std::move(*pending->reply);
}

std::expected<void, std::string> WindowServer::start(int port) {
  auth_ = std::make_unique<WindowAuth>(WindowAuth::randomHex());
  {
    std::lock_guard lock(mutex_);
    stopping_ = false;
  }
  // Our own listening socket: bound to 127.0.0.1 only, and a failure we can name.
  const std::string where = "127.0.0.1:" + std::to_string(port);
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return std::unexpected("cannot open a socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listenFd_, 64) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(listenFd_);
    listenFd_ = -1;
    return std::unexpected(port == 0 ? "no free port on 127.0.0.1" : "cannot listen on " + where);
  }
  port_ = ntohs(address.sin_port);

  daemon_ = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL | MHD_USE_ITC,
      0, &Callbacks::accept, this, &Callbacks::request, this,  //
      MHD_OPTION_LISTEN_SOCKET, listenFd_,                     //
      MHD_OPTION_CONNECTION_LIMIT, kMaxConnections,            //
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, MHD_OPTION_CONNECTION_TIMEOUT,
      kIdleSeconds,  //
      MHD_OPTION_NOTIFY_COMPLETED, &Callbacks::completed, this, MHD_OPTION_NOTIFY_CONNECTION,
      &Callbacks::connection, this,  //
      MHD_OPTION_END);
  if (!daemon_) {
    ::close(listenFd_);
    listenFd_ = -1;
    return std::unexpected("cannot serve on " + where);
  }
  watcher_ = std::thread([this] { watch(); });
  return {};
}

void WindowServer::watch() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const auto now = std::chrono::steady_clock::now();
    for (auto& [connection, open] : open_) {
      if (open.fd < 0) continue;
      const bool headersLate = open.since && now - *open.since > kHeaderSeconds;
      // Past its lifetime a connection ends between requests, never in one.
      const bool tooOld = !open.streaming && open.since && now - open.opened > kLifetimeSeconds;
      if (headersLate || tooOld) {
        // The connection's own thread sees the end and closes it.
        ::shutdown(open.fd, SHUT_RDWR);
        open.since.reset();
        open.fd = -1;
      }
    }
    wake_.wait_for(lock, 250ms);
  }
}

void WindowServer::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || !daemon_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  MHD_stop_daemon(daemon_);  // closes the listening socket too
  daemon_ = nullptr;
  listenFd_ = -1;
}

WindowServer::Reply WindowServer::route(Request& request) {
  const std::string& path = request.path;
  switch (request.verdict.access) {
    case WindowAuth::Access::refused:
      return {403, "Forbidden\n", "text/plain"};
    case WindowAuth::Access::pageFile: {
      const window::Asset* asset = window::findAsset(path);
      return {200, std::string(asset->data), std::string(asset->type)};
    }
    case WindowAuth::Access::trade:
      return ok(json::Value{{"token", auth_->newToken()}});
    case WindowAuth::Access::granted:
      break;
  }
  const bool get = request.method == "GET";
  if (get && path == "/api/state")
    return onMain(
        [list = freeList_](AppHost& host) { return ok(window::state(host, list.get())); });
  if (get && path == "/api/map") {
    const std::string wanted = request.mapPath;
    const window::MapLimits limits = limits_;
    return onMain([=](AppHost& host) {
      std::shared_ptr<Scan> scan = host.currentScan();
      if (!scan) return problem(404, "There is no scan yet.");
      const std::string& home = host.settings.home;
      NodePtr node = wanted.empty() ? host.zoomed() : scan->nodeAt(wanted, home);
      if (!node) return problem(404, "Not in the scan: " + Format::path(wanted, home));
      return ok(window::map(node, host.rules(), limits));
    });
  }
  if (get && path == "/api/free")
    return onMain([list = freeList_](AppHost& host) {
      return ok(window::freeUpSpace(list->entries(host), host.settings.home));
    });
  if (get && path == "/api/changes") {
    const window::MapLimits limits = limits_;
    return onMain([=](AppHost& host) { return ok(window::changes(host, limits)); });
  }
  if (get) return problem(404, "Not found.");

  const json::Value args = bodyObject(request.body);
  if (path == "/api/view") {
    const std::string view = json::text(args, "view").value_or("");
    return onMain([=](AppHost& host) {
      if (view != "map" && view != "free_up_space" && view != "changes")
        return problem(400, "view must be map, free_up_space or changes.");
      if (view == "changes" && !host.changes())
        return problem(409, "Changes shows nothing yet: pick an earlier scan.");
      host.openView(view);
      return ok(json::Value::object());
    });
  }
  if (path == "/api/zoom") {
    const std::string wanted = json::text(args, "path").value_or("");
    return onMain([=](AppHost& host) {
      std::shared_ptr<Scan> scan = host.currentScan();
      const std::string& home = host.settings.home;
      NodePtr node = scan && !wanted.empty() ? scan->nodeAt(wanted, home) : nullptr;
      if (!node) return problem(404, "Not in the scan: " + Format::path(wanted, home));
      if (!node->isDirectory)
        if (NodePtr parent = node->parent.lock()) node = parent;
      host.zoomMap(node);
      return ok(json::Value::object());
    });
  }
  if (path == "/api/tick") {
    const std::vector<std::string> paths = json::textList(args, "paths");
    const bool ticked =
        args.contains("ticked") && args["ticked"].is_boolean() && args["ticked"].get<bool>();
    return onMain([=, list = freeList_](AppHost& host) {
      if (!host.currentScan()) return problem(404, "There is no scan yet.");
      // Only entries that Free Up Space lists can be ticked.
      std::vector<NodePtr> nodes = list->find(host, paths);
      if (nodes.empty()) return problem(404, "Free Up Space does not list that.");
      host.setTicked(nodes, ticked);
      return ok(json::Value::object());
    });
  }
  if (path == "/api/changes") {
    const std::string since = json::text(args, "since").value_or("");
    // Decoded here, so the main thread does not read a large scan itself.
    if (auto host = host_.lock()) host->prepareComparison(since);
    return onMain([=](AppHost& host) {
      auto shown = host.compareSince(since);
      if (!shown) return problem(409, shown.error());
      return ok(json::Value::object());
    });
  }
  if (path == "/api/scan")
    return onMain([](AppHost& host) {
      if (!host.isScanning()) host.startScan();
      return ok(json::Value::object());
    });
  if (path == "/api/scan/cancel")
    return onMain([](AppHost& host) {
      host.cancelScan();
      return ok(json::Value::object());
    });
  if (path == "/api/plan/dismiss") {
    const std::string planId = json::text(args, "plan").value_or("");
    return onMain([planId](AppHost& host) {
      auto dismissed = host.dismissPlan(planId);
      if (!dismissed) return problem(409, dismissed.error());
      return ok(json::Value::object());
    });
  }
  if (path == "/api/open") {
    // Only an entry of the scan: the path names which, and the folder to
    // open is the entry's own (a file's parent), as the scan has it.
    const std::string shown = json::text(args, "path").value_or("");
    auto folder = std::make_shared<std::string>();
    Reply found = onMain([shown, folder](AppHost& host) {
      const std::shared_ptr<Scan> scan = host.currentScan();
      NodePtr node = scan ? scan->nodeAt(shown, host.settings.home) : nullptr;
      if (!node) return problem(404, "That entry is not in the scan.");
      if (!node->isDirectory) node = node->parent.lock();
      if (!node || node->pathIsRepaired())
        return problem(409, "Velto cannot name that folder exactly, so it cannot open it.");
      *folder = node->path();
      return Reply{};
    });
    if (found.status != 200) return found;
    if (auto opened = platform::showInFileManager(*folder); !opened)
      return problem(502, opened.error());
    return ok(json::Value::object());
  }
  if (path == "/api/trash") return trash(args);
  return problem(404, "Not found.");
}

WindowServer::Reply WindowServer::trash(const json::Value& args) {
  // Only which list to move is taken from the request: the paths come from
  // the app's own plan or Free Up Space ticks.
  const std::string source = json::text(args, "source").value_or("");
  std::optional<std::string> planId;
  if (source == "plan")
    planId = json::text(args, "plan").value_or("");
  else if (source != "free_up_space")
    return problem(400, "source must be plan or free_up_space.");
  // What the person confirmed was the plan's sizes. An entry that now takes
  // more than a tenth more or less (another user wrote into it, or emptied
  // it) is not moved unseen: the press answers with the sizes of now, and
  // only a press that confirms them moves.
  const auto confirmed = args.find("confirmedSizes");
  if (confirmed == args.end() || *confirmed != true) {
    auto planned = std::make_shared<std::vector<AppHost::PlannedSize>>();
    auto home = std::make_shared<std::string>();
    Reply listed = onMain([planned, home, planId](AppHost& host) {
      *planned = host.plannedSizes(planId);
      *home = host.settings.home;
      return Reply{};
    });
    if (listed.status != 200) return listed;
    json::Value changed = json::Value::array();
    for (const AppHost::PlannedSize& item : *planned) {
      const std::int64_t now = trash::diskUsage(item.path);
      const std::int64_t difference = now > item.size ? now - item.size : item.size - now;
      if (difference > item.size / 10)
        changed.push_back(json::Value{
            {"path", Format::path(item.path, *home)}, {"planned", item.size}, {"now", now}});
    }
    if (!changed.empty()) return ok(json::Value{{"sizesChanged", std::move(changed)}});
  }
  // Shared: a job that runs after the server gave up waiting must not
  // write into this frame.
  auto items = std::make_shared<std::vector<AppHost::TrashItem>>();
  // The home trash, on the Linux profile only: its size goes into the answer.
  auto homeTrash = std::make_shared<std::optional<std::string>>();
  Reply begun = onMain([items, homeTrash, planId](AppHost& host) {
    auto begin = host.beginTrash(planId);
    if (!begin) return problem(409, begin.error());
    *items = std::move(*begin);
    if (host.settings.profile == Profile::linux) *homeTrash = host.settings.trash;
    return Reply{};
  });
  if (begun.status != 200) return begun;
  // The moves wait on the file system here, off the main thread, and so
  // does measuring the trash afterwards.
  std::vector<AppHost::TrashOutcome> outcomes = trash::moveAll(*items, trashPlaces_);
  std::vector<trash::FolderSize> folders;
  if (*homeTrash) {
    std::vector<std::string> moved;
    for (const AppHost::TrashOutcome& outcome : outcomes)
      if (outcome.moved) moved.push_back(outcome.path);
    folders = trash::trashSizes(**homeTrash, moved);
  }
  return onMain([outcomes, folders, planId](AppHost& host) {
    const std::int64_t size = window::movedSize(host, outcomes);
    host.finishTrash(outcomes);
    json::Value answer = window::trashAnswer(host, size, folders);
    // Kept in the app, so another tab and a reload say it too.
    json::Value note = {{"moved", answer["moved"]},
                        {"source", planId ? "plan" : "free_up_space"}};
    if (answer.contains("trash")) note["trash"] = answer["trash"];
    host.setTrashNote(std::move(note));
    return ok(std::move(answer));
  });
}

}  // namespace velto
