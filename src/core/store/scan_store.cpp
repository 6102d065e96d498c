#include "store/scan_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "platform/files.h"
#include "platform/folders.h"
#include "text/text.h"

namespace velto {

namespace {

constexpr std::string_view kMagic = "velto-scan 1";
constexpr std::size_t kReserve = 4'000'000;
// Deeper trees are refused on decode: a parsed tree is at most 2000 folders
// deep, and a crafted file must not hand the app a tree far deeper than any
// scan can give, whatever walks it later.
constexpr std::int64_t kMaxDepth = 4096;

void appendNumber(std::string& out, std::int64_t value) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

void appendEscapedName(std::string& out, std::string_view name) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c != '\\' && c != '\n') continue;
    out.append(name.substr(from, i - from));
    out += c == '\\' ? "\\\\" : "\\n";
    from = i + 1;
  }
  out.append(name.substr(from));
}

std::string unescapeName(std::string_view field) {
  if (field.find('\\') == std::string_view::npos) return std::string(field);
  std::string name;
  name.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      name += field[i];
      continue;
    }
    if (++i == field.size()) break;  // a backslash at the very end is dropped
    name += field[i] == 'n' ? '\n' : field[i];
  }
  return name;
}

// An optional sign, then digits only, fitting int64.
std::optional<std::int64_t> readInteger(std::string_view field) {
  bool negative = false;
  std::size_t i = 0;
  if (!field.empty() && (field[0] == '+' || field[0] == '-')) {
    negative = field[0] == '-';
    i = 1;
  }
  if (i == field.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; i < field.size(); ++i) {
    const char c = field[i];
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Accumulate negatively so INT64_MIN fits.
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, digit, &value)) {
      return std::nullopt;
    }
  }
  if (negative) return value;
  if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  return -value;
}

// A decimal field ending at a TAB, as readInteger reads it; `p` moves past
// the TAB. False for anything readInteger refuses, or when no TAB follows.
inline bool integerField(const char*& p, const char* end, std::int64_t& out) {
  const char* const start = p;
  const char* q = p;
  const bool negative = q < end && *q == '-';
  if (q < end && (*q == '+' || *q == '-')) ++q;
  const char* const digitsStart = q;
  std::uint64_t value = 0;
  while (q < end && static_cast<unsigned char>(*q - '0') < 10) {
    value = value * 10 + static_cast<unsigned char>(*q - '0');
    ++q;
  }
  if (q == end || *q != '\t' || q == digitsStart) return false;
  if (q - digitsStart > 18) {
    // Past 18 digits it may not fit: the careful reader decides.
    auto exact = readInteger(std::string_view(start, static_cast<std::size_t>(q - start)));
    if (!exact) return false;
    out = *exact;
  } else {
    out = negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
  }
  p = q + 1;
  return true;
}

double readDouble(const nlohmann::json& header, const char* key) {
  auto it = header.find(key);
  if (it == header.end() || !it->is_number()) return 0;
  return it->get<double>();
}

std::int64_t readWhole(const nlohmann::json& header, const char* key) {
  auto it = header.find(key);
  if (it == header.end()) return 0;
  if (it->is_number_integer()) {
    if (it->is_number_unsigned()) {
      const auto u = it->get<std::uint64_t>();
      return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                 ? 0
                 : static_cast<std::int64_t>(u);
    }
    return it->get<std::int64_t>();
  }
  if (it->is_number_float()) {
    const double d = it->get<double>();
    // 3.0 is a whole number; 2.5, NaN and values past int64 are not.
    if (std::isfinite(d) && std::trunc(d) == d && d >= -9.2233720368547758e18 &&
        d < 9.2233720368547758e18) {
      return static_cast<std::int64_t>(d);
    }
  }
  return 0;
}

std::int64_t countNodes(const Node& root) {
  std::int64_t count = 0;
  std::vector<const Node*> pending{&root};
  while (!pending.empty()) {
    const Node* node = pending.back();
    pending.pop_back();
    ++count;
    for (const NodePtr& child : node->children) pending.push_back(child.get());
  }
  return count;
}

// Removes the temporary files of saves that were killed before their rename:
// files named `stem` and six more characters in `folder` that nobody holds
// locked. A save in progress (here or in another process) holds its lock until
// after its rename, so its file is left alone.
void removeStaleTemporaries(const std::string& folder, const std::string& stem) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != stem.size() + 6 || !name.starts_with(stem)) continue;
    const std::string full = it->path().string();
    platform::FileDescriptor fd(
        ::open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    ::unlink(full.c_str());
  }
}

std::string repaired(std::string_view bytes) {
  return text::isAscii(bytes) ? std::string(bytes) : text::repairUtf8(bytes);
}

}  // namespace

std::string ScanStore::defaultPath() { return platform::supportFolder() + "/last-scan.txt"; }

std::expected<std::string, ScanStore::Failure> ScanStore::encode(const Scan& scan) {
  std::string out;
  out.reserve(kReserve);
  out += kMagic;
  out += '\n';
  nlohmann::json header;  // std::map underneath: keys come out sorted
  header["date"] = scan.date;
  header["duration"] = scan.duration;
  // The reader checks this against the node lines it finds, so a file cut
  // short is refused instead of read as a smaller scan.
  header["nodes"] = countNodes(*scan.root);
  header["rootPath"] = scan.root->path();
  if (scan.rootInode != 0) {
    header["rootDevice"] = scan.rootDevice;
    header["rootInode"] = scan.rootInode;
  }
  header["unreadable"] = scan.unreadable;
  out += header.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  out += '\n';

  // Pre-order without recursion: (node, depth), children pushed in reverse.
  std::vector<std::pair<const Node*, std::int64_t>> pending;
  pending.emplace_back(scan.root.get(), 0);
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    appendNumber(out, depth);
    if (node->nameRepaired)
      out += node->isDirectory ? "\tD\t" : "\tF\t";
    else
      out += node->isDirectory ? "\td\t" : "\tf\t";
    appendNumber(out, node->size);
    out += '\t';
    appendNumber(out, node->items);
    out += '\t';
    appendNumber(out, node->markers.rawValue);
    out += '\t';
    appendEscapedName(out, node->name);
    out += '\n';
    if (out.size() > static_cast<std::size_t>(maxBytes)) return std::unexpected(Failure::tooLarge);
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
      pending.emplace_back(it->get(), depth + 1);
    }
  }
  return out;
}

std::expected<std::shared_ptr<Scan>, ScanStore::Failure> ScanStore::decode(std::string_view bytes) {
  if (bytes.size() > static_cast<std::size_t>(maxBytes)) {
    return std::unexpected(Failure::tooLarge);
  }
  // Lines are cut at LF and empty ones dropped. UTF-8 repair is applied per
  // field where text is kept (header, names): it never touches LF or TAB, so
  // this is the same as repairing the whole input first.
  std::size_t pos = 0;
  auto nextLine = [&]() -> std::optional<std::string_view> {
    while (pos < bytes.size()) {
      const std::size_t lf = bytes.find('\n', pos);
      const std::size_t end = lf == std::string_view::npos ? bytes.size() : lf;
      std::string_view line = bytes.substr(pos, end - pos);
      pos = end == bytes.size() ? end : end + 1;
      if (!line.empty()) return line;
    }
    return std::nullopt;
  };

  auto magic = nextLine();
  if (!magic || *magic != kMagic) return std::unexpected(Failure::notAScan);
  auto headerLine = nextLine();
  if (!headerLine) return std::unexpected(Failure::notAScan);
  auto header = nlohmann::json::parse(repaired(*headerLine), nullptr, false);
  if (!header.is_object()) return std::unexpected(Failure::notAScan);
  auto rootPath = header.find("rootPath");
  if (rootPath == header.end() || !rootPath->is_string()) {
    return std::unexpected(Failure::notAScan);
  }
  // Files written before the count was added have none and are read as
  // before. With a count, the node lines must match it and the file must end
  // with its LF: together that refuses a file cut anywhere.
  std::optional<std::int64_t> expectedNodes;
  if (auto nodes = header.find("nodes"); nodes != header.end()) {
    if (!nodes->is_number_integer()) return std::unexpected(Failure::notAScan);
    expectedNodes = readWhole(header, "nodes");
    if (*expectedNodes <= 0 || bytes.back() != '\n') return std::unexpected(Failure::notAScan);
  }
  std::int64_t nodeCount = 0;
  std::size_t treeBytes = 0;

  // A node's children are gathered in `pending` (after the node itself)
  // while it is open and moved into a vector of their exact number when it
  // closes: one allocation per folder, none wasted on growth.
  struct Open {
    Node* node;
    std::size_t firstChild;  // index into pending
  };
  NodePtr root;
  std::vector<Open> stack;
  std::vector<NodePtr> pending;
  // Two children of one name would make paths ambiguous (and matching them
  // against another scan quadratic): no scanner writes them.
  bool duplicateNames = false;
  std::vector<std::string_view> names;
  auto hasDuplicates = [&names](auto first, auto last) {
    if (last - first < 2) return false;
    names.clear();
    for (auto it = first; it != last; ++it) names.push_back((*it)->name);
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) != names.end();
  };
  auto closeTo = [&](std::size_t depth) {
    while (stack.size() > depth) {
      const Open open = stack.back();
      stack.pop_back();
      if (open.firstChild == pending.size()) continue;
      if (hasDuplicates(pending.begin() + static_cast<std::ptrdiff_t>(open.firstChild),
                        pending.end()))
        duplicateNames = true;
      open.node->children.assign(
          std::make_move_iterator(pending.begin() + static_cast<std::ptrdiff_t>(open.firstChild)),
          std::make_move_iterator(pending.end()));
      pending.resize(open.firstChild);
    }
  };
  while (auto line = nextLine()) {
    const char* p = line->data();
    const char* const end = p + line->size();
    std::int64_t depth = 0, size = 0, items = 0, markers = 0;
    if (!integerField(p, end, depth)) return std::unexpected(Failure::notAScan);
    const char* kindEnd =
        static_cast<const char*>(std::memchr(p, '\t', static_cast<std::size_t>(end - p)));
    if (kindEnd == nullptr) return std::unexpected(Failure::notAScan);
    const std::string_view kind(p, static_cast<std::size_t>(kindEnd - p));
    p = kindEnd + 1;
    if (!integerField(p, end, size) || !integerField(p, end, items) ||
        !integerField(p, end, markers))
      return std::unexpected(Failure::notAScan);
    const std::string_view field(p, static_cast<std::size_t>(end - p));
    // Any 32-bit value loads: older files hold the first seven bits only, and
    // bits this version does not know are kept as they are.
    if (depth < 0 || markers < 0 || markers > 0xFFFFFFFFLL)
      return std::unexpected(Failure::notAScan);
    if (depth > static_cast<std::int64_t>(stack.size()) || depth > kMaxDepth) {
      return std::unexpected(Failure::notAScan);
    }
    // "D" and "F" are a folder and a file whose name was repaired.
    const char kindChar = kind.size() == 1 ? kind[0] : '?';
    const bool isDirectory = kindChar == 'd' || kindChar == 'D';
    bool nameRepaired = kindChar == 'D' || kindChar == 'F';
    bool plain = true;  // ASCII without a backslash, "/" or NUL: the name as it stands
    for (const char c : field)
      plain = plain && static_cast<unsigned char>(c) < 0x80 && c != '\\' && c != '/' && c != 0;
    std::string name;
    if (plain) {
      if (depth > 0 && (field.empty() || (field.size() <= 2 && (field == "." || field == ".."))))
        return std::unexpected(Failure::notAScan);
      name = std::string(field);
    } else {
      if (text::isAscii(field)) {
        name = unescapeName(field);
      } else {
        std::string fixed = text::repairUtf8(field);
        nameRepaired = nameRepaired || fixed != field;
        name = unescapeName(fixed);
      }
      if (depth > 0 && !Node::isEntryName(name)) return std::unexpected(Failure::notAScan);
    }
    ++nodeCount;
    // The tree's memory, counted as the scanners count it: a file of more
    // nodes than the budget holds is refused before it is built.
    treeBytes += Node::memoryCost(name.size());
    if (treeBytes > Scan::memoryBudget) return std::unexpected(Failure::tooLarge);
    closeTo(static_cast<std::size_t>(depth));
    if (duplicateNames) return std::unexpected(Failure::notAScan);
    NodePtr node;
    if (depth == 0) {
      if (root) return std::unexpected(Failure::notAScan);
      node = Node::make(std::move(name), isDirectory, size, items,
                        repaired(rootPath->get_ref<const std::string&>()));
      root = node;
    } else {
      node = Node::make(std::move(name), isDirectory, size, items);
      node->parent = stack.back().node->weak_from_this();
    }
    node->markers = Markers{static_cast<std::uint32_t>(markers)};
    node->nameRepaired = nameRepaired;
    Node* const raw = node.get();
    if (depth > 0) pending.push_back(std::move(node));
    stack.push_back({raw, pending.size()});
  }
  closeTo(0);
  if (!root || duplicateNames) return std::unexpected(Failure::notAScan);
  if (expectedNodes && *expectedNodes != nodeCount) return std::unexpected(Failure::notAScan);
  auto scan =
      std::make_shared<Scan>(root, readDouble(header, "date"), readDouble(header, "duration"),
                             readWhole(header, "unreadable"), 0, 0);
  // Both or neither: half an identity names no folder.
  auto identity = [&header](const char* key) -> std::uint64_t {
    auto it = header.find(key);
    return it != header.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
  };
  const std::uint64_t device = identity("rootDevice"), inode = identity("rootInode");
  if (inode != 0 && header.contains("rootDevice") && header["rootDevice"].is_number_unsigned()) {
    scan->rootDevice = device;
    scan->rootInode = inode;
  }
  return scan;
}

std::expected<void, ScanStore::Error> ScanStore::save(const Scan& scan, const std::string& path) {
  auto bytes = encode(scan);
  if (!bytes) return std::unexpected(Error{bytes.error(), ""});
  return saveEncoded(*bytes, path);
}

std::expected<void, ScanStore::Error> ScanStore::saveEncoded(std::string_view bytes,
                                                             const std::string& path) {
  auto fail = [](std::string detail) -> std::expected<void, Error> {
    return std::unexpected(Error{Failure::writeFailed, std::move(detail)});
  };

  namespace fs = std::filesystem;
  fs::path folder = fs::path(path).parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(folder.string() + ": " + ec.message());

  const std::string stem = fs::path(path).filename().string() + ".";
  removeStaleTemporaries(folder.string(), stem);

  // The temporary file sits in the same folder so that rename replaces the
  // target atomically: a reader sees the old file or the whole new one. It is
  // locked while it is written, which tells a live save's file from the
  // leftover of a killed one (see removeStaleTemporaries).
  std::string temp = (folder / (stem + "XXXXXX")).string();
  platform::FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return fail(temp + ": " + std::strerror(errno));
  auto discard = [&](const std::string& what) {
    const std::string message = what + ": " + std::strerror(errno);
    ::close(fd.release());
    ::unlink(temp.c_str());
    return fail(message);
  };
  if (::flock(fd.get(), LOCK_EX) != 0) return discard(temp);
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return discard(temp);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return discard(temp);
  // Renamed while still locked and open, so no cleaner takes it for stale.
  if (::rename(temp.c_str(), path.c_str()) != 0) return discard(path);
  if (::close(fd.release()) != 0) return fail(path + ": " + std::strerror(errno));
  return {};
}

std::expected<std::shared_ptr<Scan>, ScanStore::Error> ScanStore::load(const std::string& path) {
  auto failure = [&](Failure kind) -> std::expected<std::shared_ptr<Scan>, Error> {
    return std::unexpected(Error{kind, kind == Failure::readFailed || kind == Failure::noFile
                                           ? path + ": " + std::strerror(errno)
                                           : std::string()});
  };
  // O_NONBLOCK: a FIFO planted at the path must not hang the app's start; it
  // is refused below as not a regular file.
  platform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return failure(errno == ENOENT ? Failure::noFile : Failure::readFailed);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return failure(Failure::readFailed);
  if (!S_ISREG(info.st_mode)) {
    errno = EISDIR;
    return failure(S_ISDIR(info.st_mode) ? Failure::readFailed : Failure::notAScan);
  }
  if (info.st_size > maxBytes) return failure(Failure::tooLarge);
  // Read at most one byte past the limit: a file that grew since fstat is
  // then refused by decode without being read further.
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (bytes.size() > static_cast<std::size_t>(maxBytes)) break;
      bytes.resize(std::min(bytes.size() * 2, static_cast<std::size_t>(maxBytes) + 1));
    }
    const ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(Failure::readFailed);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  auto scan = decode(bytes);
  if (!scan) return failure(scan.error());
  return std::shared_ptr<Scan>(std::move(*scan));
}

}  // namespace velto
