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
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "bridge.h"
#include "bridge_client.h"
#include "json.h"
#include "mcp_server.h"
#include "platform.h"
#include "rules.h"
#include "text.h"

namespace {

using velto::BridgeClient;
using velto::MCPServer;

// The whole line in one write (continued only if the kernel takes part of it).
void writeLine(std::string line) {
  line.push_back('\n');
  std::size_t written = 0;
  while (written < line.size()) {
    ssize_t n = ::write(STDOUT_FILENO, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the reader has gone; the loop ends when input does
    written += static_cast<std::size_t>(n);
  }
}

// One line, its terminator (LF or CR LF) already removed.
void handleLine(std::string_view raw, BridgeClient& client, MCPServer& offline) {
  if (raw.empty()) return;
  const std::string message = velto::text::repairUtf8(raw);

  std::optional<velto::json::Value> parsed = velto::json::parse(message);
  if (!parsed || !parsed->is_object()) {
    // The app would answer this with a parse error that nobody reads, and the
    // next request would take that stale line as its reply. Not forwarding
    // keeps every reply matched to its request.
    return;
  }
  auto id = parsed->find("id");
  if (id == parsed->end() || id->is_null()) {
    client.send(message);  // a notification: no reply from anyone
    return;
  }
  std::optional<std::string> reply = client.request(message);
  if (!reply) reply = offline.handleParsed(std::move(*parsed));  // read once is enough
  if (reply) writeLine(std::move(*reply));
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::signal(SIGPIPE, SIG_IGN);
  BridgeClient client(velto::Bridge::socketPath());
  MCPServer offline(std::weak_ptr<velto::VeltoHost>(), velto::Rules(velto::platform::homeFolder()));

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

    std::size_t scan = old;
    while (const void* lf = std::memchr(pending.data() + scan, '\n', pending.size() - scan)) {
      const std::size_t end =
          static_cast<std::size_t>(static_cast<const char*>(lf) - pending.data());
      std::string_view line = std::string_view(pending).substr(start, end - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      handleLine(line, client, offline);
      start = end + 1;
      scan = start;
    }
    pending.erase(0, start);
    start = 0;
  }
  // The last line need not end with LF.
  if (start < pending.size()) handleLine(std::string_view(pending).substr(start), client, offline);
  return 0;
}
