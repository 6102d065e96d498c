/*
 * Turns a scan's node tree into line-based text and back, and moves that text to and from disk.
 * Writing runs encode, then a temporary file, then a rename; reading runs a bounded read, then
 * decode. The two formats mirror each other: a parent's line precedes its children's and each line
 * carries its depth, so decode can rebuild the tree from a stack of ancestors without closing
 * marks. One size limit holds in both directions, and no state is kept between calls.
 */
#include "scan_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "platform.h"
#include "text.h"

namespace velto {

namespace {

constexpr std::string_view kMagic = "velto-scan 1";
// Only a first allocation that spares encode repeated regrowth; the text may grow beyond it, up to
// maxBytes.
constexpr std::size_t kReserve = 4'000'000;
// Deeper trees are refused on decode: every reader of a tree walks it
// recursively (sorting, freeing, the reports), and a crafted file must not be
// able to overflow the stack. A parsed tree is at most 2000 folders deep.
constexpr std::int64_t kMaxDepth = 4096;

void appendNumber(std::string& out, std::int64_t value) {
  // The longest int64, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room and ec needs no check.
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

// Escapes just the two bytes that would break the format: LF ends a line, and the backslash
// introduces an escape. A TAB may stay, because the name is the last field and decode takes the
// rest of the line for it. Unescaped stretches are copied whole, from `from` up to the next
// special byte.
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
    // Only "\n" has a meaning of its own; after a backslash any other byte stands for itself,
    // which also turns a doubled backslash into one.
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
  // Catches the empty field as well as a lone sign.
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
  // Without a minus sign, 9223372036854775808 has accumulated to INT64_MIN, whose negation does
  // not fit in int64, so it is refused here.
  if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  return -value;
}

double readDouble(const nlohmann::json& header, const char* key) {
  auto it = header.find(key);
  if (it == header.end() || !it->is_number()) return 0;
  return it->get<double>();
}

// Reads a whole number however the JSON spells it. A missing key, another type or a value outside
// int64 gives 0 instead of failing the decode.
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
  // The upper bound below is exclusive because 9.2233720368547758e18 is 2^63, one more than int64
  // can hold; -2^63 itself fits. Casting a double outside that range would be undefined behaviour.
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

std::string repaired(std::string_view bytes) {
  return text::isAscii(bytes) ? std::string(bytes) : text::repairUtf8(bytes);
}

}  // namespace

std::string ScanStore::defaultURL() { return platform::supportFolder() + "/last-scan.txt"; }

std::expected<std::string, ScanStore::Failure> ScanStore::encode(const Scan& scan) {
  std::string out;
  out.reserve(kReserve);
  out += kMagic;
  out += '\n';
  nlohmann::json header;  // std::map underneath: keys come out sorted
  header["date"] = scan.date;
  header["duration"] = scan.duration;
  header["rootPath"] = scan.root->path();
  header["unreadable"] = scan.unreadable;
  // The replace handler matters for paths that are not valid UTF-8: with the default handler dump
  // would throw. Compact output also keeps the header on one line, since JSON escapes a line break
  // inside a string.
  out += header.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  out += '\n';

  // Pre-order without recursion: (node, depth), children pushed in reverse.
  std::vector<std::pair<const Node*, std::int64_t>> pending;
  pending.emplace_back(scan.root.get(), 0);
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    appendNumber(out, depth);
    out += node->isDirectory ? "\td\t" : "\tf\t";
    appendNumber(out, node->size);
    out += '\t';
    appendNumber(out, node->items);
    out += '\t';
    appendNumber(out, node->markers.rawValue);
    out += '\t';
    appendEscapedName(out, node->name);
    out += '\n';
    // Checked after each line, so an oversized tree stops at most one line past the limit instead
    // of being built in full.
    if (out.size() > static_cast<std::size_t>(maxBytes)) return std::unexpected(Failure::tooLarge);
    // The vector is popped from the back, so for children A, B the push order is B, A; A and
    // everything below it is then written before B.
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
      // A last line without LF is still returned; pos then rests at the end and the next call
      // gives nullopt.
      pos = end == bytes.size() ? end : end + 1;
      if (!line.empty()) return line;
    }
    return std::nullopt;
  };

  auto magic = nextLine();
  if (!magic || *magic != kMagic) return std::unexpected(Failure::notAScan);
  auto headerLine = nextLine();
  if (!headerLine) return std::unexpected(Failure::notAScan);
  // With exceptions turned off, malformed JSON yields a discarded value, which the is_object test
  // below rejects too.
  auto header = nlohmann::json::parse(repaired(*headerLine), nullptr, false);
  if (!header.is_object()) return std::unexpected(Failure::notAScan);
  auto rootPath = header.find("rootPath");
  if (rootPath == header.end() || !rootPath->is_string()) {
    return std::unexpected(Failure::notAScan);
  }

  NodePtr root;
  // The chain from the root to the node read last, indexed by depth. The raw pointers stay valid
  // because root owns the tree they point into.
  std::vector<Node*> stack;
  while (auto line = nextLine()) {
    std::string_view fields[6];
    std::size_t count = 0;
    std::size_t from = 0;
    // Splits at the first five tabs only. Whatever follows, further tabs included, is the name.
    while (count < 5) {
      const std::size_t tab = line->find('\t', from);
      if (tab == std::string_view::npos) break;
      fields[count++] = line->substr(from, tab - from);
      from = tab + 1;
    }
    if (count != 5) return std::unexpected(Failure::notAScan);
    fields[5] = line->substr(from);

    const auto depth = readInteger(fields[0]);
    const auto size = readInteger(fields[2]);
    const auto items = readInteger(fields[3]);
    const auto markers = readInteger(fields[4]);
    // The cap on markers lets the later cast to uint16 lose nothing.
    if (!depth || !size || !items || !markers || *depth < 0 || *markers < 0 || *markers > 65535) {
      return std::unexpected(Failure::notAScan);
    }
    // A node may go at most one level below the one before it. The stack starts empty, so the
    // first node must have depth 0.
    if (*depth > static_cast<std::int64_t>(stack.size()) || *depth > kMaxDepth) {
      return std::unexpected(Failure::notAScan);
    }
    const bool isDirectory = fields[1] == "d";
    std::string name = text::isAscii(fields[5]) ? unescapeName(fields[5])
                                                : unescapeName(text::repairUtf8(fields[5]));
    NodePtr node;
    if (*depth == 0) {
      if (root) return std::unexpected(Failure::notAScan);
      node = Node::make(std::move(name), isDirectory, *size, *items,
                        repaired(rootPath->get_ref<const std::string&>()));
      root = node;
    } else {
      node = Node::make(std::move(name), isDirectory, *size, *items);
      // Cutting to depth entries leaves the parent on top. For depths 0, 1, 2, 1 the stack holds
      // three nodes when the last line arrives; it is cut to the root, which gets the new child.
      // Depth is at least 1 here, so back() exists.
      stack.resize(static_cast<std::size_t>(*depth));
      stack.back()->add(node);
    }
    node->markers = Markers{static_cast<std::uint16_t>(*markers)};
    stack.resize(static_cast<std::size_t>(*depth));
    stack.push_back(node.get());
  }
  if (!root) return std::unexpected(Failure::notAScan);
  // The header has no entries for the last two arguments, so a decoded scan starts with 0 for
  // both.
  return std::make_shared<Scan>(root, readDouble(header, "date"), readDouble(header, "duration"),
                                readWhole(header, "unreadable"), 0, 0);
}

std::expected<void, ScanStore::Failure> ScanStore::save(const Scan& scan, const std::string& path,
                                                        std::string* error) {
  // Encoding comes first, so a scan that is too large fails before the disk is touched, and
  // without setting `error`.
  auto bytes = encode(scan);
  if (!bytes) return std::unexpected(bytes.error());
  auto fail = [&](const std::string& what) -> std::expected<void, Failure> {
    if (error != nullptr) *error = what;
    return std::unexpected(Failure::writeFailed);
  };

  namespace fs = std::filesystem;
  fs::path folder = fs::path(path).parent_path();
  // A bare file name has no parent path; "." keeps the temporary file in the directory where the
  // target will be.
  if (folder.empty()) folder = ".";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(folder.string() + ": " + ec.message());

  // The temporary file sits in the same folder so that rename replaces the
  // target atomically: a reader sees the old file or the whole new one.
  std::string temp = (folder / (fs::path(path).filename().string() + ".XXXXXX")).string();
  platform::FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return fail(temp + ": " + std::strerror(errno));
  auto discard = [&](const std::string& what) {
    // The message is built first because close and unlink may overwrite errno.
    const std::string message = what + ": " + std::strerror(errno);
    ::close(fd.release());
    ::unlink(temp.c_str());
    return fail(message);
  };
  const char* p = bytes->data();
  std::size_t left = bytes->size();
  // write may accept fewer bytes than asked for, so the loop continues from where it stopped; an
  // interrupted call is repeated.
  while (left > 0) {
    const ssize_t n = ::write(fd.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return discard(temp);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  if (::fsync(fd.get()) != 0) return discard(temp);
  // Some file systems report a write error only at close, so its result counts. release() has
  // given up the descriptor, so it is not closed a second time.
  if (::close(fd.release()) != 0) {
    const std::string message = temp + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return fail(message);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const std::string message = path + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return fail(message);
  }
  return {};
}

std::shared_ptr<Scan> ScanStore::load(const std::string& path) {
  platform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return nullptr;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maxBytes) {
    return nullptr;
  }
  // Read at most one byte past the limit: a file that grew since fstat is
  // then refused by decode without being read further.
  std::string bytes;
  // The extra byte lets a file of unchanged size be read to its end without growing the buffer:
  // the read that follows the data has room and returns 0.
  bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      // The buffer is at its cap of maxBytes + 1 and full, which is enough for decode to answer
      // tooLarge.
      if (bytes.size() > static_cast<std::size_t>(maxBytes)) break;
      bytes.resize(std::min(bytes.size() * 2, static_cast<std::size_t>(maxBytes) + 1));
    }
    const ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return nullptr;
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  auto scan = decode(bytes);
  return scan ? *scan : nullptr;
}

}  // namespace velto
