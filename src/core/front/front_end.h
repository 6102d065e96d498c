// FrontEnd: the logic of velto-mcp. It reads JSON-RPC messages, one per line,
// forwards each to the running app, and writes the app's reply as one line.
// When the app cannot be reached, a host-less MCPServer of its own answers, so
// initialize and tools/list work and every tool call says the app is not open.
// What the client negotiated in initialize is kept in that server's session,
// and the initialize request is sent again on every new connection to the
// app, so the app and the offline server answer alike, however often the app
// comes and goes.
// velto-mcp's main() only wires standard input and output to it; tests drive
// it in process with fake streams and a fake app.
//
// One thread, one message in flight: not thread-safe. The FrontEnd owns its
// offline server and its pending output; the AppLink is borrowed and must
// outlive it. Nothing here prints except through the Sink it is given.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/bridge_client.h"
#include "mcp/mcp_server.h"
#include "text/json.h"

namespace velto {

// The app as the front end reaches it: the operations of BridgeClient.
class AppLink {
 public:
  virtual ~AppLink() = default;
  // True when connected on return; an existing connection is not tested.
  virtual bool connect() = 0;
  // Whether a connection is open now (none after a failure dropped it).
  virtual bool isConnected() const = 0;
  // The reply line without its LF, or nothing when the app is not reached.
  virtual std::optional<std::string> request(std::string_view message) = 0;
  // Written and forgotten.
  virtual void send(std::string_view message) = 0;
  // Drops the connection; the next call connects afresh.
  virtual void disconnect() = 0;
};

// AppLink over the bridge socket.
class BridgeLink final : public AppLink {
 public:
  explicit BridgeLink(std::string path) : client(std::move(path)) {}
  bool connect() override { return client.connect(); }
  bool isConnected() const override { return client.isConnected(); }
  std::optional<std::string> request(std::string_view message) override {
    return client.request(message);
  }
  void send(std::string_view message) override { client.send(message); }
  void disconnect() override { client.disconnect(); }

  BridgeClient client;
};

class FrontEnd {
 public:
  // Reads up to `size` bytes: the count, 0 at the end of input, negative
  // when the input cannot be read (which ends it too).
  using Source = std::function<std::ptrdiff_t(char* buffer, std::size_t size)>;
  // Writes all of `bytes`; false when the reader has gone (then the rest of
  // the output is dropped, and the run ends when the input does).
  using Sink = std::function<bool(std::string_view bytes)>;
  // Told once each time the app is found absent after it was there (or at
  // the first look): velto-mcp says on standard error where it looked.
  using AbsenceNotice = std::function<void()>;

  // The most the app accepts for one message: its bridge server drops a
  // longer line unanswered. A longer line is answered here with
  // tooLargeReply() and is never buffered whole: its bytes are dropped as
  // they arrive, so the front end holds at most this much (plus one read).
  static constexpr std::size_t maxMessage = 8'000'000;

  // The reply to a line longer than maxMessage: a JSON-RPC "Invalid Request"
  // with id null (the line's id cannot be read without keeping it all).
  static std::string tooLargeReply();

  FrontEnd(AppLink& app, MCPServer offline, Sink sink, AbsenceNotice appAbsent = {});

  // Reads `source` to its end, answering line by line; the last line need
  // not end with LF. Output is flushed before it returns.
  void run(const Source& source);

  // One line, its terminator (LF or CR LF) already removed. Its reply may
  // wait in the output until flush() (or a request that goes to the app).
  void handleLine(std::string_view raw);
  void flush();

 private:
  // Connected to the app, or false when it is not there. A new connection
  // first gets the client's initialize again, unless `initializing` (the
  // message about to go is one).
  bool reachApp(bool initializing = false);
  void add(std::string_view reply);

  AppLink& app_;
  MCPServer offline_;
  Sink sink_;
  AbsenceNotice appAbsentNotice_;
  // The client's last initialize request, sent again on a new connection.
  std::optional<std::string> handshake_;
  // appAbsentNotice_ was called and the app has not been reached since.
  bool absenceNoted_ = false;
  // Replies waiting to be written. Answers given here without the app take
  // microseconds, so those to lines that arrived together leave in one
  // write; anything waiting is written before a request goes to the app,
  // whose answer may take long.
  std::string pending_;
  // The app was not there for a line of the current block of input: the
  // rest of the block, which arrived at the same moment, is answered here
  // without looking for it again. Cleared for every block read.
  bool appAbsent_ = false;
};

}  // namespace velto
