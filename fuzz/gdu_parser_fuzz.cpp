// Fuzz target: arbitrary bytes as a gdu export, fed in chunks whose sizes are
// derived from the input. The chunking must never change the outcome: the
// chunked parse is compared with a parse of the whole input in one piece, and
// every tree is checked for sound links and order.
// fuzz-seeds: tests/fixtures/gdu
#include <string>
#include <string_view>

#include "fuzz_target.h"
#include "scan/gdu_parser.h"

namespace {

using velto::GduParser;
using velto::Node;

// A compact dump of the tree, checking links and order on the way.
void dump(const Node& node, std::string& out) {
  out += node.name;
  out += node.isDirectory ? "/ " : " ";
  out += std::to_string(node.size) + ' ' + std::to_string(node.items) + ' ' +
         std::to_string(node.markers.rawValue) + " {";
  const Node* previous = nullptr;
  for (const auto& child : node.children) {
    VELTO_FUZZ_CHECK(child->parent.lock().get() == &node);
    VELTO_FUZZ_CHECK(node.isDirectory);
    VELTO_FUZZ_CHECK(previous == nullptr || previous->size >= child->size);
    previous = child.get();
    dump(*child, out);
  }
  out += "}\n";
}

struct Result {
  std::string tree;
  std::int64_t lines;
  std::int64_t unreadable;
  std::int64_t expectedItems;
  bool operator==(const Result&) const = default;
};

Result run(GduParser& parser) {
  Result r;
  auto root = parser.finish();
  if (root) {
    VELTO_FUZZ_CHECK(*root != nullptr);
    VELTO_FUZZ_CHECK((*root)->rootPath != nullptr);
    VELTO_FUZZ_CHECK((*root)->parent.expired());
    dump(**root, r.tree);
  } else {
    r.tree = "fail: " + root.error().describe();
  }
  r.lines = parser.lines();
  r.unreadable = parser.unreadable();
  r.expectedItems = parser.expectedItems();
  return r;
}

}  // namespace

VELTO_FUZZ_TARGET(gdu_parser_fuzz)(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // One hash of the input picks the limits and drives the chunk sizes, so the
  // seeds stay plain exports.
  std::uint64_t h = 1469598103934665603ULL;
  for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  static constexpr std::int64_t kDirs[] = {0, 100, 1000, 1'000'000};
  static constexpr std::int64_t kFiles[] = {0, 1000, 10000, 10'000'000};
  static constexpr int kDepths[] = {1, 3, 64, 2000};
  const GduParser::Limits limits{kDirs[h & 3], kFiles[(h >> 2) & 3], kDepths[(h >> 4) & 3]};
  std::optional<std::string> rootPath;
  if ((h >> 6) & 1) rootPath = "/fuzz/root";

  GduParser whole(limits, rootPath);
  whole.feed(text);
  const Result expected = run(whole);

  GduParser chunked(limits, rootPath);
  std::uint64_t x = h | 1;
  for (std::size_t at = 0; at < size;) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // Mostly short chunks (splits inside lines, between CR and LF), some empty.
    const std::size_t n = (x & 7) == 0 ? 0 : (x >> 8) % ((x & 64) ? 4096 : 9);
    chunked.feed(text.substr(at, n));
    at += n;
  }
  VELTO_FUZZ_CHECK(run(chunked) == expected);
  return 0;
}
