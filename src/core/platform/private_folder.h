// Folders that hold the user's private files (the support folder, the
// plans, the socket's folder), judged as an ssh or gpg agent judges its own,
// and the user at the other end of a Unix-domain socket.
//
// Thread-safe.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <system_error>

namespace velto::platform {

// Why a folder cannot hold the user's private files (the support folder,
// the plans, the socket's folder), with a sentence for the person.
struct FolderProblem {
  enum class Kind {
    cannotCreate,      // `code` says why
    notAFolder,        // something else is in the way
    symbolicLink,      // a link could lead anywhere, another user's folder too
    notOwned,          // `owner` is someone else
    writableByOthers,  // group or others may write: `mode` shows it
  };
  Kind kind;
  std::string path;
  std::error_code code;
  unsigned owner = 0;
  unsigned mode = 0;
  std::string message() const;
};

// Creates `path` and any missing parents as folders of mode 0700, whatever
// the umask, then checks `path` as an ssh or gpg agent checks its folder: a
// real folder (not a symbolic link), owned by the current user, writable by
// nobody else. Existing folders are never changed, only judged. Thread-safe.
std::expected<void, FolderProblem> ensurePrivateFolder(const std::string& path);

// The user at the other end of a connected Unix-domain socket (the one who
// created the listening socket, for a client), or nothing when the system
// cannot tell.
std::optional<uid_t> peerUser(int socket);

// The user who owns the other end of a TCP connection on this machine
// (loopback), from the peer's address and the address it connected to, so
// it can be asked before the connection is accepted: Linux asks the kernel
// (sock_diag, else /proc/net/tcp and tcp6). Nothing when the system cannot
// tell (another system, a peer on another machine, a socket gone meanwhile).
std::optional<uid_t> loopbackPeerUser(const sockaddr* peer, socklen_t peerSize,
                                      const sockaddr* local, socklen_t localSize);

}  // namespace velto::platform
