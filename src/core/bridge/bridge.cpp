/*
 * Locates the app's socket and moves bytes onto it for both the client and the server. The path
 * from socketPath() is turned by address() into what bind and connect take, and write() then sends
 * framed messages over the connected descriptor.
 */
#include "bridge/bridge.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/folders.h"

namespace velto::Bridge {

std::string supportFolder() { return platform::supportFolder(); }

std::string socketPath() { return supportFolder() + "/velto.sock"; }

std::optional<sockaddr_un> address(std::string_view path) {
  sockaddr_un addr;
  std::memset(&addr, 0, sizeof addr);
  if (path.size() > sizeof addr.sun_path - 1) return std::nullopt;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

bool write(std::string_view buffer, int descriptor) {
#ifdef MSG_NOSIGNAL
  constexpr int kFlags = MSG_NOSIGNAL;
#else
  constexpr int kFlags = 0;  // macOS: SO_NOSIGPIPE is set on the socket instead
#endif
  // Assumed until send reports ENOTSOCK. That failure has sent nothing, so the same bytes go to
  // write in the same pass, and later passes skip send.
  bool socket = true;
  std::size_t written = 0;
  while (written < buffer.size()) {
    const char* from = buffer.data() + written;
    std::size_t count = buffer.size() - written;
    ssize_t n = -1;
    if (socket) {
      n = ::send(descriptor, from, count, kFlags);
      if (n < 0 && errno == ENOTSOCK) socket = false;
    }
    if (!socket) n = ::write(descriptor, from, count);
    // Earlier passes may already have delivered part of the buffer.
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

void suppressBrokenPipe([[maybe_unused]] int descriptor) {
#ifdef SO_NOSIGPIPE
  int one = 1;
  (void)::setsockopt(descriptor, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
}

}  // namespace velto::Bridge
