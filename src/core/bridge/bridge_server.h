// BridgeServer: the app's end of the bridge socket. It listens on the
// Unix-domain socket, accepts any number of front ends, cuts each connection's
// bytes into LF-framed lines and has the MCPServer answer every line on the
// app's main thread (MainQueue::sync), writing each reply back with an LF on the
// connection it came from.
// Each connection keeps its own MCPServer::Session: what its client
// negotiated in initialize.
//
// Threads: start() and stop() are called by the app on one thread (not guarded
// against concurrent calls). start() leaves one detached accept thread; each
// accepted connection gets a detached thread of its own. Those threads share
// ownership of the MCPServer (never of the BridgeServer), so the dispatcher
// stays alive as long as any of them may still use it. handle() never runs on
// them: the main thread must keep draining MainQueue and never wait for a
// connection thread. Nothing here prints.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "bridge/bridge.h"
#include "mcp/mcp_server.h"
#include "platform/files.h"
#include "platform/queues.h"

namespace velto {

class BridgeServer {
 public:
  // Why start() failed. None carries a text for the person beyond message().
  struct Error {
    enum class Kind {
      folder,  // the socket's folder could not be created: `code` as the file system gave it
      invalidFileName,  // the path does not fit a socket address; `code` is empty
      posix,            // socket, bind or listen failed: errno (EIO when not a known code)
      unsafeFolder,     // the folder is a link, someone else's, or writable by others: `detail`
      alreadyRunning,   // another server answers on the path; it is left alone
    };
    Kind kind;
    std::error_code code;
    std::string detail;
    // "invalid file name", "Velto is already running", `detail`, or the
    // system's description of `code`.
    std::string message() const;
  };

  // Reads of one connection go through a buffer of this size.
  static constexpr std::size_t readSize = 65'536;
  // A connection whose unfinished line grows past this is dropped unanswered.
  static constexpr std::size_t maxPending = Bridge::maxLine;
  // What all connections together may hold in unfinished lines; a read that
  // would pass it drops its connection, so a crowd of half-sent messages
  // cannot take the app's memory.
  static constexpr std::size_t maxPendingInAll = 32'000'000;
  // Connections served at once; one more is closed at once (its peer, a
  // velto-mcp, answers by itself).
  static constexpr int maxConnections = 64;
  static constexpr int backlog = 8;
  // After an accept fails for want of descriptors or memory, the loop waits
  // this long before it accepts again.
  static constexpr int acceptBackoffMs = 50;

  // `server` answers every line; it must not be null.
  BridgeServer(std::shared_ptr<MCPServer> server, std::string path);
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;
  // Does not stop: connections and (if still listening) the accept thread
  // live on with their share of the MCPServer.
  ~BridgeServer() = default;

  const std::shared_ptr<MCPServer> server;
  const std::string path;

  // Called with each line on its connection's thread before the line goes
  // to the main thread, for work a request can have done without it (the
  // app decodes an earlier scan there). Set before start(); must be safe to
  // call from several threads at once.
  using Prepare = std::function<void(std::string_view line)>;
  Prepare prepare;

  bool isListening() const { return listener.valid(); }

  // Creates the folder (0700) and checks that only the user can reach it,
  // makes sure no other server answers on the path, replaces a stale socket
  // file, binds (the socket file is never open to others, not even for a
  // moment), listens and starts the accept thread. On failure nothing is
  // listening (a stale socket file may be gone and the folder may exist).
  std::expected<void, Error> start();

  // Stops accepting and removes the socket file if it is still the one this
  // server bound (another app may have replaced it). Connections already
  // accepted go on being served until their peers close.
  void stop();

 private:
  platform::FileDescriptor listener;  // the listening socket, or none
  // The socket file as bound (st_dev, st_ino), so stop() removes only its own.
  dev_t boundDevice_ = 0;
  ino_t boundInode_ = 0;
};

}  // namespace velto
