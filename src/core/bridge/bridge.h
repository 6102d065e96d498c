// Bridge: what both ends of the app's socket share. The socket lives in the
// user's application-support folder ("Velto/velto.sock"); a message on it is
// its bytes followed by one LF, in both directions, with nothing else around
// it. Only the app's bridge server creates the folder and the socket file.
//
// Stateless functions, safe on any thread. Nothing here prints.
#pragma once

#include <sys/un.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velto::Bridge {

// The longest line either end reads: a request or reply whose line grows
// past it is not read further (the connection is dropped).
inline constexpr std::size_t maxLine = 8'000'000;

// The support folder of the platform followed by "Velto" (see platform/folders.h).
std::string supportFolder();

// supportFolder() + "/velto.sock".
std::string socketPath();

// A zero-filled Unix-domain address holding the path's bytes and a zero after
// them, or nothing when the path does not fit (more than sizeof(sun_path) - 1
// bytes: 107 on Linux, 103 on macOS). bind and connect take sizeof the whole
// structure.
std::optional<sockaddr_un> address(std::string_view path);

// Writes every byte of `buffer` to `descriptor`; false as soon as a write
// returns 0 or fails (an interrupted write too: no retry). An empty buffer
// is true without a system call. On a socket it never raises SIGPIPE; other
// descriptors (pipes, files) are written with plain write().
bool write(std::string_view buffer, int descriptor);

// Asks the socket not to raise SIGPIPE on writes to a closed peer where the
// platform has such an option (SO_NOSIGPIPE); write() covers the rest.
void suppressBrokenPipe(int descriptor);

}  // namespace velto::Bridge
