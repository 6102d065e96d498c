// BridgeClient: the front end's end of the app's socket. It carries one
// message at a time: a request waits for one reply line, a notification is
// written and forgotten. It connects on first use, drops the connection on the
// first failure and connects afresh on the next call, so the front end follows
// the app as it starts, quits and starts again. Nothing is buffered between
// calls, and failures are reported only as "no reply".
//
// Not thread-safe: one thread, one call at a time. The client owns its socket
// descriptor and closes it when dropped or destroyed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace velto {

class BridgeClient {
 public:
  explicit BridgeClient(std::string path);
  ~BridgeClient();
  BridgeClient(const BridgeClient&) = delete;
  BridgeClient& operator=(const BridgeClient&) = delete;

  const std::string path;

  bool isConnected() const { return descriptor.valid(); }

  // True when connected on return, to a socket that the current user
  // listens on (another user's socket counts as no app). An existing
  // connection is not tested.
  bool connect();

  // Writes the message and an LF, then reads until the first LF; the bytes
  // before it, or nothing when the app cannot be reached or goes away first.
  // Bytes after the reply's LF are discarded. Waits as long as the app keeps
  // the connection open without answering.
  std::optional<std::string> request(std::string_view message);

  // Writes the message and an LF and reads nothing; a failure loses it.
  void send(std::string_view message);

  // Closes the connection (if any); the next call connects afresh. For a
  // caller that finds the connection out of step, such as a reply that
  // answers another request.
  void disconnect() { drop(); }

 private:
  void drop();

  platform::FileDescriptor descriptor;  // the connected socket, or none
};

}  // namespace velto
