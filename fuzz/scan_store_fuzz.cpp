// Fuzz target: arbitrary bytes as a scan file. Whatever decodes must encode
// again, and decoding that gives the same tree (a second round trip gives the
// same bytes).
// fuzz-seeds: tests/fixtures/scans
#include <string>
#include <string_view>

#include "fuzz_target.h"
#include "store/scan_store.h"

namespace {

void dump(const velto::Node& node, std::string& out) {
  out += node.name;
  out += node.isDirectory ? "\t/\t" : "\t\t";
  out += std::to_string(node.size) + '\t' + std::to_string(node.items) + '\t' +
         std::to_string(node.markers.rawValue) + "\t{\n";
  for (const auto& child : node.children) {
    VELTO_FUZZ_CHECK(child->parent.lock().get() == &node);
    dump(*child, out);
  }
  out += "}\n";
}

}  // namespace

VELTO_FUZZ_TARGET(scan_store_fuzz)(const std::uint8_t* data, std::size_t size) {
  using velto::ScanStore;
  auto scan = ScanStore::decode(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!scan) return 0;
  VELTO_FUZZ_CHECK(*scan != nullptr && (*scan)->root != nullptr);
  VELTO_FUZZ_CHECK((*scan)->volumeTotal == 0 && (*scan)->volumeFree == 0);
  auto bytes = ScanStore::encode(**scan);
  if (!bytes) {
    // Repairing invalid UTF-8 can make names longer; nothing else may fail.
    VELTO_FUZZ_CHECK(bytes.error() == ScanStore::Failure::tooLarge);
    return 0;
  }
  auto again = ScanStore::decode(*bytes);
  VELTO_FUZZ_CHECK(again.has_value());
  std::string first, second;
  dump(*(*scan)->root, first);
  dump(*(*again)->root, second);
  VELTO_FUZZ_CHECK(first == second);
  VELTO_FUZZ_CHECK((*again)->root->path() == (*scan)->root->path());
  VELTO_FUZZ_CHECK((*again)->unreadable == (*scan)->unreadable);
  auto bytesAgain = ScanStore::encode(**again);
  VELTO_FUZZ_CHECK(bytesAgain.has_value() && *bytesAgain == *bytes);
  return 0;
}
