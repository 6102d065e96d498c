#include "bridge/bridge_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "bridge/bridge.h"
#include "platform/files.h"
#include "platform/private_folder.h"

namespace velto {

namespace {

constexpr std::size_t kReadSize = 65536;

std::string framed(std::string_view message) {
  std::string frame;
  frame.reserve(message.size() + 1);
  frame.append(message);
  frame.push_back('\n');
  return frame;
}

}  // namespace

BridgeClient::BridgeClient(std::string path) : path(std::move(path)) {}

// Unlike a process-lifetime client, a destroyed one would otherwise leak its
// descriptor, so destruction drops the connection.
BridgeClient::~BridgeClient() { drop(); }

void BridgeClient::drop() { descriptor.reset(); }

bool BridgeClient::connect() {
  if (descriptor.valid()) return true;
  std::optional<sockaddr_un> addr = Bridge::address(path);
  if (!addr) return false;
  // With no socket file, connect could only fail (ENOENT). Without the app
  // the front end retries on every message, and one lookup costs a fraction
  // of a socket, a connect and a close.
  if (::access(addr->sun_path, F_OK) != 0 && errno == ENOENT) return false;
  int type = SOCK_STREAM;
#ifdef SOCK_CLOEXEC
  type |= SOCK_CLOEXEC;  // never handed to a child process
#endif
  platform::FileDescriptor socket(::socket(AF_UNIX, type, 0));
  if (socket.get() < 0) return false;
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
    return false;
  // Whoever listens on another user's socket is not our app, whatever the
  // path it managed to put there.
  if (platform::peerUser(socket.get()) != ::geteuid()) return false;
  Bridge::suppressBrokenPipe(socket.get());
  descriptor = std::move(socket);
  return true;
}

std::optional<std::string> BridgeClient::request(std::string_view message) {
  if (!connect()) return std::nullopt;
  if (!Bridge::write(framed(message), descriptor.get())) {
    drop();
    return std::nullopt;
  }
  // Reads land directly at the end of the reply buffer (no second copy, no
  // zero-filling), and only the newly read bytes are searched for the LF.
  std::string pending;
  for (;;) {
    const std::size_t old = pending.size();
    ssize_t n = 0;
    pending.resize_and_overwrite(old + kReadSize, [&](char* data, std::size_t) {
      n = ::read(descriptor.get(), data + old, kReadSize);
      return old + (n > 0 ? static_cast<std::size_t>(n) : 0);
    });
    if (n <= 0) {
      drop();
      return std::nullopt;
    }
    const void* lf = std::memchr(pending.data() + old, '\n', static_cast<std::size_t>(n));
    if (lf != nullptr) {
      pending.resize(static_cast<std::size_t>(static_cast<const char*>(lf) - pending.data()));
      return pending;
    }
    // No reply of the app's is this long: whatever sends it is not the app,
    // and this request is answered as if the app were absent.
    if (pending.size() > Bridge::maxLine) {
      drop();
      return std::nullopt;
    }
  }
}

void BridgeClient::send(std::string_view message) {
  if (!connect()) return;
  if (!Bridge::write(framed(message), descriptor.get())) drop();
}

}  // namespace velto
