#include "window_server.h"

#include <httplib.h>
#include <sys/random.h>

#include <atomic>
#include <chrono>
#include <string_view>

#include "format.h"
#include "platform.h"
#include "trash.h"
#include "window_assets.h"

namespace velto {

namespace {

using namespace std::chrono_literals;

std::string randomSecret() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n > 0) filled += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : bytes) {
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
  }
  return out;
}

// Compares in time that does not depend on where the texts differ.
bool sameSecret(std::string_view given, std::string_view secret) {
  if (secret.empty() || given.size() != secret.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < secret.size(); ++i)
    diff |= static_cast<unsigned char>(given[i] ^ secret[i]);
  return diff == 0;
}

// The value of one cookie in a Cookie header, if present.
std::optional<std::string_view> cookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const std::size_t semicolon = header.find(';');
    std::string_view pair = header.substr(0, semicolon);
    header =
        semicolon == std::string_view::npos ? std::string_view() : header.substr(semicolon + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=')
      return pair.substr(name.size() + 1);
  }
  return std::nullopt;
}

std::string errorBody(const std::string& text) {
  return json::dump(json::Value{{"error", text}}).value_or("{}");
}

std::optional<std::string> header(const httplib::Request& req, const char* name) {
  if (!req.has_header(name)) return std::nullopt;
  return req.get_header_value(name);
}

}  // namespace

bool WindowServer::admits(const Facts& facts, int port, const std::string& secret) {
  if (facts.method != "GET" && facts.method != "HEAD" && facts.method != "POST") return false;
  const std::string suffix = ":" + std::to_string(port);
  if (facts.host != "127.0.0.1" + suffix && facts.host != "localhost" + suffix) return false;
  // Whatever a browser tells us of where a request comes from must be us;
  // a change of state must say so.
  if (facts.origin && *facts.origin != "http://" + facts.host) return false;
  if (facts.method == "POST" && !facts.origin) return false;
  if (facts.cookie) {
    if (auto value = cookieValue(*facts.cookie, kCookieName); value && sameSecret(*value, secret))
      return true;
  }
  // The secret of the URL opens the page once; from then on the cookie counts.
  return facts.method == "GET" && facts.path == "/" && facts.querySecret &&
         sameSecret(*facts.querySecret, secret);
}

WindowServer::WindowServer(std::weak_ptr<AppHost> host, std::string trashPut,
                           window::MapLimits limits)
    : host_(std::move(host)), trashPut_(std::move(trashPut)), limits_(limits) {}

WindowServer::~WindowServer() { stop(); }

std::string WindowServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/?secret=" + secret_;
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
      if (stopping_) return {503, errorBody("Velto is closing.")};
    }
  }
  return std::move(*pending->reply);
}

std::expected<void, std::string> WindowServer::start(int port) {
  server_ = std::make_unique<httplib::Server>();
  secret_ = randomSecret();
  {
    std::lock_guard lock(mutex_);
    stopping_ = false;
  }
  // Event streams hold a worker each for as long as a page is open.
  server_->new_task_queue = [] { return new httplib::ThreadPool(16); };
  server_->set_payload_max_length(kMaxBody);
  server_->set_keep_alive_timeout(2);
  server_->set_default_headers({
      {"Content-Security-Policy",
       "default-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'"},
      {"X-Frame-Options", "DENY"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"Cache-Control", "no-store"},
  });
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    Facts facts{
        req.method,
        req.path,
        req.get_header_value("Host"),
        header(req, "Origin"),
        header(req, "Cookie"),
        req.has_param("secret") ? std::optional(req.get_param_value("secret")) : std::nullopt};
    if (!admits(facts, port_, secret_)) {
      res.status = 403;
      res.set_content("Forbidden\n", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Compressing on the loopback costs more than it saves (the library
    // would brotli every answer at its slowest quality). The request is the
    // library's own non-const object, handed to us as const.
    auto& editable = const_cast<httplib::Request&>(req);
    editable.headers.erase("Accept-Encoding");
    // The library checks the cap per chunk of a chunked body only: a POST
    // must state its length (browsers do) and keep within the cap.
    if (req.method == "POST") {
      const std::string length = req.get_header_value("Content-Length");
      const bool fits = !length.empty() && length.size() <= 7 &&
                        length.find_first_not_of("0123456789") == std::string::npos &&
                        std::stoul(length) <= kMaxBody;
      if (!fits) {
        res.status = 413;
        res.set_content("Too large\n", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  routes();

  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ < 0) return std::unexpected("no free port on 127.0.0.1");
  } else {
    if (!server_->bind_to_port("127.0.0.1", port))
      return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(port));
    port_ = port;
  }
  thread_ = std::thread([server = server_.get()] { server->listen_after_bind(); });
  return {};
}

void WindowServer::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || !server_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void WindowServer::routes() {
  using httplib::Request;
  using httplib::Response;
  auto send = [](Response& res, const Reply& reply) {
    res.status = reply.status;
    res.set_content(reply.body, reply.type.c_str());
  };
  // The body of a POST as a JSON object; empty when it is not one.
  auto body = [](const Request& req) -> json::Value {
    std::optional<json::Value> value = json::parse(req.body);
    return value && value->is_object() ? *value : json::Value::object();
  };
  auto ok = [](json::Value value) {
    return Reply{200, json::dump(value).value_or("{}"), "application/json"};
  };
  auto problem = [](int status, const std::string& text) {
    return Reply{status, errorBody(text), "application/json"};
  };

  server_->Get("/", [this](const Request& req, Response& res) {
    if (req.has_param("secret")) {
      // Keep the secret out of the address bar and the history.
      res.status = 303;
      res.set_header("Location", "/");
      res.set_header("Set-Cookie", std::string(kCookieName) + "=" + secret_ +
                                       "; Path=/; HttpOnly; SameSite=Strict");
      return;
    }
    const window::Asset* asset = window::findAsset("/");
    res.set_content(std::string(asset->data), std::string(asset->type).c_str());
  });
  server_->Get(R"(/([a-z0-9.\-]+\.(js|css|png|svg)))", [](const Request& req, Response& res) {
    const window::Asset* asset = window::findAsset(req.path);
    if (!asset) {
      res.status = 404;
      return;
    }
    res.set_content(std::string(asset->data), std::string(asset->type).c_str());
  });

  server_->Get("/api/state", [this, send, ok](const Request&, Response& res) {
    send(res, onMain([ok](AppHost& host) { return ok(window::state(host)); }));
  });
  server_->Get("/api/map", [this, send, ok, problem](const Request& req, Response& res) {
    const std::string path = req.get_param_value("path");
    const window::MapLimits limits = limits_;
    send(res, onMain([=](AppHost& host) {
           std::shared_ptr<Scan> scan = host.currentScan();
           if (!scan) return problem(404, "There is no scan yet.");
           const std::string& home = host.settings.home;
           NodePtr node = path.empty() ? host.zoomed() : scan->nodeAt(path, home);
           if (!node) return problem(404, "Not in the scan: " + Format::path(path, home));
           return ok(window::map(node, host.rules(), limits));
         }));
  });
  server_->Get("/api/free", [this, send, ok](const Request&, Response& res) {
    send(res, onMain([ok](AppHost& host) {
           std::shared_ptr<Scan> scan = host.currentScan();
           return ok(window::freeUpSpace(
               scan ? host.rules().reclaimable(scan->root) : std::vector<Rules::Entry>{},
               host.settings.home));
         }));
  });
  server_->Get("/api/changes", [this, send, ok](const Request&, Response& res) {
    const window::MapLimits limits = limits_;
    send(res, onMain([=](AppHost& host) { return ok(window::changes(host, limits)); }));
  });
  server_->Post("/api/changes", [this, send, body, ok, problem](const Request& req, Response& res) {
    const std::string since = json::text(body(req), "since").value_or("");
    send(res, onMain([=](AppHost& host) {
           auto shown = host.compareSince(since);
           if (!shown) return problem(409, shown.error());
           return ok(json::Value::object());
         }));
  });
  server_->Get("/api/events", [this](const Request&, Response& res) {
    // Each event carries the whole state. A comment every 5 s on a quiet
    // stream finds a page that went away (its write fails), so a reloaded
    // page does not hold a worker for long.
    auto seen = std::make_shared<std::optional<std::uint64_t>>();
    res.set_chunked_content_provider(
        "text/event-stream", [this, seen](std::size_t, httplib::DataSink& sink) {
          std::uint64_t now = 0;
          {
            std::unique_lock lock(mutex_);
            if (*seen) wake_.wait_for(lock, 5s, [&] { return stopping_ || changes_ != **seen; });
            if (stopping_) return false;
            now = changes_;
          }
          if (*seen && now == **seen) {
            static constexpr std::string_view kPing = ": ping\n\n";
            return sink.write(kPing.data(), kPing.size());
          }
          *seen = now;
          Reply reply = onMain([](AppHost& host) {
            return Reply{200, json::dump(window::state(host)).value_or("{}"), ""};
          });
          if (reply.status != 200) return false;
          const std::string event = "event: state\ndata: " + reply.body + "\n\n";
          return sink.write(event.data(), event.size());
        });
  });

  server_->Post("/api/view", [this, send, body, ok, problem](const Request& req, Response& res) {
    const std::string view = json::text(body(req), "view").value_or("");
    send(res, onMain([=](AppHost& host) {
           if (view != "map" && view != "free_up_space" && view != "changes")
             return problem(400, "view must be map, free_up_space or changes.");
           if (view == "changes" && !host.changes())
             return problem(409, "Changes shows nothing yet: pick an earlier scan.");
           host.openView(view);
           return ok(json::Value::object());
         }));
  });
  server_->Post("/api/zoom", [this, send, body, ok, problem](const Request& req, Response& res) {
    const std::string path = json::text(body(req), "path").value_or("");
    send(res, onMain([=](AppHost& host) {
           std::shared_ptr<Scan> scan = host.currentScan();
           const std::string& home = host.settings.home;
           NodePtr node = scan && !path.empty() ? scan->nodeAt(path, home) : nullptr;
           if (!node) return problem(404, "Not in the scan: " + Format::path(path, home));
           if (!node->isDirectory)
             if (NodePtr parent = node->parent.lock()) node = parent;
           host.zoomMap(node);
           return ok(json::Value::object());
         }));
  });
  server_->Post("/api/tick", [this, send, body, ok, problem](const Request& req, Response& res) {
    const json::Value args = body(req);
    const std::vector<std::string> paths = json::textList(args, "paths");
    const bool ticked =
        args.contains("ticked") && args["ticked"].is_boolean() && args["ticked"].get<bool>();
    send(res, onMain([=](AppHost& host) {
           std::shared_ptr<Scan> scan = host.currentScan();
           if (!scan) return problem(404, "There is no scan yet.");
           // Only entries that Free Up Space lists can be ticked.
           std::vector<NodePtr> nodes;
           for (const Rules::Entry& entry : host.rules().reclaimable(scan->root)) {
             const std::string shown = Format::path(entry.node->path(), host.settings.home);
             for (const std::string& path : paths)
               if (path == shown) nodes.push_back(entry.node);
           }
           if (nodes.empty()) return problem(404, "Free Up Space does not list that.");
           host.setTicked(nodes, ticked);
           return ok(json::Value::object());
         }));
  });
  server_->Post("/api/scan", [this, send, ok](const Request&, Response& res) {
    send(res, onMain([=](AppHost& host) {
           if (!host.isScanning()) host.startScan();
           return ok(json::Value::object());
         }));
  });
  server_->Post("/api/trash", [this, send, body, ok, problem](const Request& req, Response& res) {
    // Only which list to move is taken from the request: the paths come from
    // the app's own plan or Free Up Space ticks.
    const json::Value args = body(req);
    const std::string source = json::text(args, "source").value_or("");
    std::optional<std::string> planId;
    if (source == "plan") {
      planId = json::text(args, "plan").value_or("");
    } else if (source != "free_up_space") {
      send(res, problem(400, "source must be plan or free_up_space."));
      return;
    }
    // Shared: a job that runs after the server gave up waiting must not
    // write into this frame.
    auto items = std::make_shared<std::vector<AppHost::TrashItem>>();
    Reply begun = onMain([items, planId, problem](AppHost& host) {
      auto begin = host.beginTrash(planId);
      if (!begin) return problem(409, begin.error());
      *items = std::move(*begin);
      return Reply{};
    });
    if (begun.status != 200) {
      send(res, begun);
      return;
    }
    // Waiting for trash-put happens here, off the main thread.
    std::vector<AppHost::TrashOutcome> outcomes = trash::moveAll(*items, trashPut_);
    send(res, onMain([outcomes, ok](AppHost& host) {
           host.finishTrash(outcomes);
           json::Value results = json::Value::array();
           for (const AppHost::TrashOutcome& outcome : host.lastTrash()) {
             json::Value row = {{"path", Format::path(outcome.path, host.settings.home)},
                                {"result", outcome.moved ? "moved" : "failed"}};
             if (!outcome.moved) row["why"] = outcome.why;
             results.push_back(std::move(row));
           }
           return ok(json::Value{{"results", std::move(results)}});
         }));
  });
}

}  // namespace velto
