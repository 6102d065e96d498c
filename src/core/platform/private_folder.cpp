/*
 * Makes and judges private folders, and finds which user is at the other end of a local
 * connection. The folder check walks the path from the top, makes what is missing, then inspects
 * the last folder once more and returns the first problem found, which can turn itself into a
 * sentence. For Unix-domain sockets the system reports the peer's user directly. For TCP on Linux,
 * the address pair is looked up through sock_diag first, and the kernel's text table is read only
 * when that gives no answer. No state is kept between calls.
 */
#include "platform/private_folder.h"

#include <arpa/inet.h>
#ifdef __linux__
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#endif
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/folders.h"

namespace velto::platform {

std::string FolderProblem::message() const {
  switch (kind) {
    case Kind::cannotCreate:
      return path + " could not be created: " + code.message();
    case Kind::notAFolder:
      return path + " is not a folder";
    case Kind::symbolicLink:
      return path + " is a symbolic link; it must be a real folder of yours";
    case Kind::notOwned:
      return path + " belongs to another user (uid " + std::to_string(owner) + ")";
    case Kind::writableByOthers: {
      char octal[8];
      // The mask drops the file-type bits and keeps the permissions: mode 040775 prints as "0775".
      // Four digits and the terminator fit the buffer.
      std::snprintf(octal, sizeof octal, "%04o", mode & 07777);
      return path + " can be changed by other users (permissions " + octal +
             "); make it private with: chmod 700 '" + path + "'";
    }
  }
  // Reached only when `kind` holds none of the enumerators.
  return path;
}

namespace {

// mkdir with exactly 0700: mkdir's mode is cut by the umask, so the new
// folder's mode is set again through a descriptor that cannot follow a link.
int makePrivateFolder(const std::string& path) {
  // An existing path returns EEXIST here, before the fchmod, so a folder that someone else made
  // first keeps its mode.
  if (::mkdir(path.c_str(), 0700) != 0) return errno;
  FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // If a link or a file has taken the new folder's place, the open fails and its errno is
  // returned.
  if (!folder.valid() || ::fchmod(folder.get(), 0700) != 0) return errno;
  return 0;
}

}  // namespace

std::expected<void, FolderProblem> ensurePrivateFolder(const std::string& path) {
  const std::string folder = withoutTrailingSlashes(path);
  // Leaves `code`, `owner` and `mode` blank; each branch below fills in the one that message()
  // prints for its kind.
  auto problem = [&](FolderProblem::Kind kind) { return FolderProblem{kind, folder, {}, 0, 0}; };
  // Missing folders from the top down; each one made here is private.
  struct stat info {};
  // The search starts at 1 to skip the root slash: "/a/b" gives the prefixes "/a" and then, with
  // `slash` at npos, the whole path.
  for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string prefix = folder.substr(0, slash);
    if (::lstat(prefix.c_str(), &info) != 0) {
      const int error = errno == ENOENT ? makePrivateFolder(prefix) : errno;
      // EEXIST means another process made the folder between the lstat and the mkdir. That is no
      // failure here, since the final folder is judged below whoever made it.
      if (error != 0 && error != EEXIST) {
        FolderProblem p = problem(FolderProblem::Kind::cannotCreate);
        p.code = std::error_code(error, std::generic_category());
        return std::unexpected(p);
      }
    }
    // Must come before the loop's step, where npos + 1 would wrap to 0 and start the search again.
    if (slash == std::string::npos) break;
  }
  // Asked again because `info` is not filled in for a folder the loop has just made. lstat
  // describes a link itself, not its target.
  if (::lstat(folder.c_str(), &info) != 0) {
    FolderProblem p = problem(FolderProblem::Kind::cannotCreate);
    p.code = std::error_code(errno, std::generic_category());
    return std::unexpected(p);
  }
  // Tested before the folder check, which a link would also fail, so that the message names the
  // real reason.
  if (S_ISLNK(info.st_mode)) return std::unexpected(problem(FolderProblem::Kind::symbolicLink));
  if (!S_ISDIR(info.st_mode)) return std::unexpected(problem(FolderProblem::Kind::notAFolder));
  if (info.st_uid != ::geteuid()) {
    FolderProblem p = problem(FolderProblem::Kind::notOwned);
    p.owner = info.st_uid;
    return std::unexpected(p);
  }
  // Only write permission for group or others counts: 0755 passes, while 0775 leaves 0020 and is
  // refused.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    FolderProblem p = problem(FolderProblem::Kind::writableByOthers);
    p.mode = info.st_mode;
    return std::unexpected(p);
  }
  return {};
}

std::optional<uid_t> peerUser(int socket) {
#if defined(SO_PEERCRED)
  struct ucred credentials {};
  socklen_t size = sizeof credentials;
  // A result of another size is treated as no answer, so `uid` is read only from a completely
  // filled structure.
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
      size != sizeof credentials)
    return std::nullopt;
  return credentials.uid;
#else
  uid_t user = 0;
  gid_t group = 0;
  if (::getpeereid(socket, &user, &group) != 0) return std::nullopt;
  return user;
#endif
}

namespace {

#ifdef __linux__
// An address and port as the kernel's socket table writes them: the
// address's bytes in memory order as hexadecimal words, the port in hex.
std::string tableAddress(const sockaddr_storage& address) {
  char text[80];
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    std::snprintf(text, sizeof text, "%08X:%04X", static_cast<unsigned>(in.sin_addr.s_addr),
                  static_cast<unsigned>(ntohs(in.sin_port)));
  } else if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    std::uint32_t words[4];
    std::memcpy(words, &in6.sin6_addr, sizeof words);
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", static_cast<unsigned>(words[0]),
                  static_cast<unsigned>(words[1]), static_cast<unsigned>(words[2]),
                  static_cast<unsigned>(words[3]), static_cast<unsigned>(ntohs(in6.sin6_port)));
  } else {
    // An empty text tells ownerByTable() that the family has no table.
    return {};
  }
  return text;
}

// The owner of the TCP socket whose local end is `theirs` and remote end
// `mine`, asked of the kernel by exact address (sock_diag): one lookup,
// whatever the number of sockets.
std::optional<uid_t> ownerByDiag(const sockaddr_storage& theirs, const sockaddr_storage& mine) {
  FileDescriptor link(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!link.valid()) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // Without the dump flag the kernel looks up one socket instead of listing them.
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = static_cast<std::uint8_t>(theirs.ss_family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  // Every TCP state is accepted.
  message.request.idiag_states = ~0u;
  inet_diag_sockid& id = message.request.id;
  // No cookie is known, so the socket is matched by its addresses and ports alone.
  id.idiag_cookie[0] = id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  if (theirs.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(theirs);
    const auto& b = reinterpret_cast<const sockaddr_in&>(mine);
    // The peer's address is the source because its own socket is wanted; swapped, the request
    // would describe our end. Ports stay in network byte order, as both structures hold them.
    id.idiag_sport = a.sin_port;
    id.idiag_dport = b.sin_port;
    // Fills the first 4 of 16 bytes; the rest stay zero from the initialisation of `message`.
    std::memcpy(id.idiag_src, &a.sin_addr, sizeof a.sin_addr);
    std::memcpy(id.idiag_dst, &b.sin_addr, sizeof b.sin_addr);
  } else {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(theirs);
    const auto& b = reinterpret_cast<const sockaddr_in6&>(mine);
    id.idiag_sport = a.sin6_port;
    id.idiag_dport = b.sin6_port;
    std::memcpy(id.idiag_src, &a.sin6_addr, sizeof a.sin6_addr);
    std::memcpy(id.idiag_dst, &b.sin6_addr, sizeof b.sin6_addr);
  }
  if (::send(link.get(), &message, sizeof message, 0) != static_cast<ssize_t>(sizeof message))
    return std::nullopt;
  alignas(nlmsghdr) char reply[1024];
  const ssize_t n = ::recv(link.get(), reply, sizeof reply, 0);
  if (n < static_cast<ssize_t>(sizeof(nlmsghdr))) return std::nullopt;
  const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
  // A refusal or "not found" arrives as a message of another type, and the lengths show that a
  // whole inet_diag_msg was received. Anything else returns nothing, which sends the caller on to
  // the table.
  if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)) ||
      static_cast<std::size_t>(n) < header->nlmsg_len)
    return std::nullopt;
  const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
  return static_cast<uid_t>(found->idiag_uid);
}

// The same from the kernel's table of TCP sockets, where sock_diag is not
// open to us.
std::optional<uid_t> ownerByTable(const sockaddr_storage& theirs, const sockaddr_storage& mine) {
  const std::string local = tableAddress(theirs), remote = tableAddress(mine);
  if (local.empty()) return std::nullopt;
  const char* table = theirs.ss_family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6";
  std::FILE* file = std::fopen(table, "re");
  if (file == nullptr) return std::nullopt;
  std::optional<uid_t> owner;
  char line[512];
  if (std::fgets(line, sizeof line, file) == nullptr) line[0] = 0;  // the column names
  while (!owner && std::fgets(line, sizeof line, file) != nullptr) {
    char at[64], to[64];
    unsigned long uid = 0;
    // sl local rem st tx:rx tr:when retrnsmt uid
    if (std::sscanf(line, " %*s %63s %63s %*s %*s %*s %*s %lu", at, to, &uid) == 3 && local == at &&
        remote == to)
      owner = static_cast<uid_t>(uid);
  }
  std::fclose(file);
  return owner;
}
#endif

}  // namespace

std::optional<uid_t> loopbackPeerUser(const sockaddr* peer, socklen_t peerSize,
                                      const sockaddr* local, socklen_t localSize) {
#ifdef __linux__
  sockaddr_storage theirs{}, mine{};
  // The sizes are bounded because the copies below go into fixed storage. Other families are
  // turned away here, as ownerByDiag() reads whatever is not IPv4 as IPv6.
  if (peer == nullptr || local == nullptr || peerSize > sizeof theirs || localSize > sizeof mine ||
      peer->sa_family != local->sa_family ||
      (peer->sa_family != AF_INET && peer->sa_family != AF_INET6))
    return std::nullopt;
  std::memcpy(&theirs, peer, peerSize);
  std::memcpy(&mine, local, localSize);
  if (auto owner = ownerByDiag(theirs, mine)) return owner;
  return ownerByTable(theirs, mine);
#else
  (void)peer, (void)peerSize, (void)local, (void)localSize;
  return std::nullopt;
#endif
}

}  // namespace velto::platform
