// velto-mcp: the stdio front end. An MCP client starts it and writes JSON-RPC
// messages on standard input, one per line; each is forwarded to the running
// Velto app over the bridge socket, and the app's reply is copied to standard
// output as one line. When the app cannot be reached, a host-less server of
// our own answers, so initialize and tools/list work and every tool call says
// the app is not open. One thread, one message in flight; nothing is ever
// written to standard error.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "bridge.h"
#include "bridge_client.h"
#include "json.h"
#include "mcp_server.h"
#include "platform.h"
#include "profile.h"
#include "rules.h"
#include "text.h"

namespace {

using velto::BridgeClient;
using velto::MCPServer;

// Replies waiting to be written. Answers given here without the app take
// microseconds, so those to lines that arrived together leave in one write;
// anything waiting is written before a request goes to the app, whose answer
// may take long.
class Output {
 public:
  void add(std::string_view line) {
    pending_.append(line).push_back('\n');
    if (pending_.size() >= kFlushAt) flush();
  }

  // The whole buffer (continued only if the kernel takes part of it).
  void flush() {
    std::size_t written = 0;
    while (written < pending_.size()) {
      ssize_t n = ::write(STDOUT_FILENO, pending_.data() + written, pending_.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the reader has gone; the loop ends when input does
      written += static_cast<std::size_t>(n);
    }
    pending_.clear();
  }

 private:
  static constexpr std::size_t kFlushAt = 1 << 16;
  std::string pending_;
};

// Reads the top-level "id" of a reply without building the rest of it. Our
// app writes "id" first (after a small "error" at most), so this stops within
// the first few tokens, whatever the size of the reply.
struct IdReader {
  enum class Found { nothing, scalar, structured };
  Found found = Found::nothing;
  velto::json::Value id;
  int depth = 0;
  bool wantValue = false;  // the last key was "id" at the top level

  bool value(velto::json::Value v) {
    if (depth == 1 && wantValue) {
      id = std::move(v);
      found = Found::scalar;
      return false;
    }
    return depth > 0;  // a bare scalar is not a reply
  }
  bool open() {
    if (depth == 1 && wantValue) {
      found = Found::structured;
      return false;
    }
    ++depth;
    return true;
  }
  bool null() { return value(nullptr); }
  bool boolean(bool b) { return value(b); }
  bool number_integer(std::int64_t n) { return value(n); }
  bool number_unsigned(std::uint64_t n) { return value(n); }
  bool number_float(double d, const std::string&) { return value(d); }
  bool string(std::string& s) { return value(std::move(s)); }
  bool binary(velto::json::Value::binary_t&) { return depth > 0; }
  bool start_object(std::size_t) { return open(); }
  bool start_array(std::size_t) { return depth > 0 && open(); }
  bool end_object() { return --depth, true; }
  bool end_array() { return --depth, true; }
  bool key(std::string& key) {
    wantValue = depth == 1 && key == "id";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const velto::json::Value::exception&) {
    return false;
  }
};

// False when the reply is a JSON object whose "id" is not the request's: a
// stray line the app left on the connection (a second reply, a reply to a
// notification), read in place of the real one. A reply that is not JSON, or
// has no "id", cannot be told apart and is passed on as received.
bool mayAnswer(std::string_view reply, const velto::json::Value& id) {
  IdReader reader;
  velto::json::Value::sax_parse(reply.begin(), reply.end(), &reader);
  switch (reader.found) {
    case IdReader::Found::nothing:
      return true;
    case IdReader::Found::scalar:
      return reader.id == id;
    case IdReader::Found::structured:
      break;
  }
  std::optional<velto::json::Value> whole = velto::json::parse(reply);
  return !whole || !whole->is_object() || whole->value("id", velto::json::Value()) == id;
}

// The state that lasts from one line to the next.
struct FrontEnd {
  BridgeClient client;
  MCPServer offline;
  Output output;
  // The app was not there for a line of the current block of input: the rest
  // of the block, which arrived at the same moment, is answered here without
  // looking for it again. Cleared for every block read.
  bool appAbsent = false;

  // Connected to the app, or false when it is not there.
  bool reachApp() {
    if (!appAbsent && !client.connect()) appAbsent = true;
    return !appAbsent;
  }

  // One line, its terminator (LF or CR LF) already removed.
  void handleLine(std::string_view raw) {
    if (raw.empty()) return;
    const std::string message = velto::text::repairUtf8(raw);

    std::optional<velto::json::Value> parsed = velto::json::parse(message);
    if (!parsed || !parsed->is_object()) {
      // The app would answer this with a parse error that nobody reads, and
      // the next request would take that stale line as its reply. Not
      // forwarding keeps every reply matched to its request.
      return;
    }
    auto id = parsed->find("id");
    if (id == parsed->end() || id->is_null()) {
      if (reachApp()) client.send(message);  // a notification: no reply from anyone
      return;
    }
    std::optional<std::string> reply;
    if (reachApp()) {
      output.flush();
      reply = client.request(message);
      if (reply && !mayAnswer(*reply, *id)) {
        // Whatever follows a stray line on this connection is out of step
        // too: start afresh, and let this request be answered here.
        client.disconnect();
        reply.reset();
      }
    }
    if (!reply) reply = offline.handleParsed(std::move(*parsed));  // read once is enough
    if (reply) output.add(*reply);
  }
};

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  FrontEnd front{BridgeClient(velto::Bridge::socketPath()),
                 // Offline only initialize's instructions depend on the profile.
                 MCPServer(std::weak_ptr<velto::VeltoHost>(),
                           velto::Rules(velto::platform::homeFolder(),
                                        velto::chooseProfile(std::getenv("VELTO_PLATFORM")))),
                 Output()};

  // Input is read in large blocks and cut into lines in place; the consumed
  // prefix is removed once per block, not once per line.
  constexpr std::size_t kBlock = 1 << 16;
  std::string pending;
  std::size_t start = 0;  // first byte of the unfinished line
  for (;;) {
    const std::size_t old = pending.size();
    ssize_t n = 0;
    pending.resize_and_overwrite(old + kBlock, [&](char* data, std::size_t) {
      do n = ::read(STDIN_FILENO, data + old, kBlock);
      while (n < 0 && errno == EINTR);
      return old + (n > 0 ? static_cast<std::size_t>(n) : 0);
    });
    if (n <= 0) break;  // end of input (or an unreadable input, which ends it too)
    front.appAbsent = false;

    std::size_t scan = old;
    while (const void* lf = std::memchr(pending.data() + scan, '\n', pending.size() - scan)) {
      const std::size_t end =
          static_cast<std::size_t>(static_cast<const char*>(lf) - pending.data());
      std::string_view line = std::string_view(pending).substr(start, end - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      front.handleLine(line);
      start = end + 1;
      scan = start;
    }
    front.output.flush();
    pending.erase(0, start);
    start = 0;
  }
  // The last line need not end with LF.
  if (start < pending.size()) front.handleLine(std::string_view(pending).substr(start));
  front.output.flush();
  return 0;
}
