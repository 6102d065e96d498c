// velto-mcp: the stdio front end. An MCP client starts it and writes JSON-RPC
// messages on standard input, one per line; each is forwarded to the running
// Velto app over the bridge socket, and the app's reply is copied to standard
// output as one line (see front_end.h). This file only wires the process's
// standard input and output, the socket and the home folder to it; nothing is
// ever written to standard error.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "bridge.h"
#include "front_end.h"
#include "mcp_server.h"
#include "platform.h"
#include "profile.h"
#include "rules.h"

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  velto::BridgeLink app(velto::Bridge::socketPath());
  velto::FrontEnd front(
      app,
      velto::MCPServer(std::weak_ptr<velto::VeltoHost>(),
                       velto::Rules(velto::platform::homeFolder(),
                                    velto::chooseProfile(std::getenv("VELTO_PLATFORM")))),
      [](std::string_view bytes) {
        // The whole buffer (continued only if the kernel takes part of it).
        std::size_t written = 0;
        while (written < bytes.size()) {
          ssize_t n = ::write(STDOUT_FILENO, bytes.data() + written, bytes.size() - written);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) return false;  // the reader has gone
          written += static_cast<std::size_t>(n);
        }
        return true;
      });
  front.run([](char* buffer, std::size_t size) -> std::ptrdiff_t {
    ssize_t n;
    do n = ::read(STDIN_FILENO, buffer, size);
    while (n < 0 && errno == EINTR);
    return n;
  });
  return 0;
}
