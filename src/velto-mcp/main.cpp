// velto-mcp: the stdio front end. An MCP client starts it and writes JSON-RPC
// messages on standard input, one per line; each is forwarded to the running
// Velto app over the bridge socket, and the app's reply is copied to standard
// output as one line (see front_end.h). This file only wires the process's
// standard input and output, the socket and the home folder to it. Standard
// error gets one line whenever the app is found absent, naming the socket
// tried: a client whose HOME or XDG_DATA_HOME differs from the app's shows it
// in its log.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/bridge.h"
#include "front/front_end.h"
#include "mcp/mcp_server.h"
#include "model/profile.h"
#include "platform/folders.h"
#include "rules/rules.h"
#include "text/text.h"

namespace {

void usage(const std::string& socket) {
  std::cout << "Usage: velto-mcp [--help] [--version]\n"
               "\n"
               "Velto's tool server for MCP clients: an MCP client starts it and speaks the\n"
               "Model Context Protocol (JSON-RPC, one message per line) on its standard input\n"
               "and output. Each message goes to the running velto-app on the socket\n"
               "  "
            << velto::text::escapeControls(socket)
            << "\n"
               "and without the app, every tool call answers that Velto is not open. Start\n"
               "the app with velto-app, or systemctl --user start velto-app.\n"
               "An MCP client is given this program's full path as its command (see\n"
               "man velto-mcp; the package installs it as /usr/bin/velto-mcp).\n"
               "\n"
               "  --help     show this help\n"
               "  --version  show the version\n";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string socket = velto::Bridge::socketPath();
  // MCP clients pass no arguments; these two are for a person at a terminal,
  // and anything else is ignored as before.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--version") {
      std::cout << "velto-mcp " VELTO_VERSION "\n";
      return 0;
    }
    if (arg == "--help" || arg == "-h") {
      usage(socket);
      return 0;
    }
  }

  std::signal(SIGPIPE, SIG_IGN);
  velto::BridgeLink app(socket);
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
      },
      [line = "velto-mcp: Velto is not running: nothing answers on " +
              velto::text::escapeControls(socket) +
              " (velto-app must run as the same user, with the same HOME and XDG_DATA_HOME)\n"] {
        (void)!::write(STDERR_FILENO, line.data(), line.size());
      });
  front.run([](char* buffer, std::size_t size) -> std::ptrdiff_t {
    ssize_t n;
    do n = ::read(STDIN_FILENO, buffer, size);
    while (n < 0 && errno == EINTR);
    return n;
  });
  return 0;
}
