// Fuzz target: reading paths and writing them back. Every line of the input
// is a path as a person or the assistant might type it; it is normalised and
// looked up in the fixture scan. A node that is found must be found again
// from its own path and from its path as written for reading ("~/..."); a
// normalised path never ends in "/" unless it is that short; the lookup
// depends on nothing but the normalised text. The first 8 bytes are also a
// byte count for Format::bytes, which must write a unit and be symmetric
// around zero.
// fuzz-seeds: tests/fixtures/paths
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_host.h"
#include "fuzz_input.h"
#include "fuzz_target.h"
#include "model/models.h"
#include "platform/folders.h"
#include "text/format.h"
#include "text/text.h"

namespace {

using velto::Scan;

const std::string& home() {
  static const std::string folder = velto::platform::homeFolder();
  return folder;
}

const Scan& scan() {
  static const std::shared_ptr<Scan> fixture = velto::fuzz::fixtureScan(home());
  return *fixture;
}

void checkPath(std::string_view text) {
  const Scan& s = scan();
  const std::string normalized = Scan::normalize(text, home());
  VELTO_FUZZ_CHECK(velto::text::length(normalized) < 2 || !normalized.ends_with('/'));

  const velto::NodePtr node = s.nodeAt(text, home());
  // The text is normalised once: a second normalisation may fold again
  // ("/System/Volumes/Data" twice over), so compare only where it does not.
  if (Scan::normalize(normalized, home()) == normalized)
    VELTO_FUZZ_CHECK(s.nodeAt(normalized, home()) == node);
  if (!node) return;
  const std::string path = node->path();
  VELTO_FUZZ_CHECK(s.nodeAt(path, home()) == node);
  VELTO_FUZZ_CHECK(s.nodeAt(velto::Format::path(path, home()), home()) == node);
  VELTO_FUZZ_CHECK(s.nodeAt(path + "/", home()) == node);
}

void checkBytes(std::int64_t count) {
  const std::string written = velto::Format::bytes(count);
  VELTO_FUZZ_CHECK(written.ends_with(" KB") || written.ends_with(" MB") ||
                   written.ends_with(" GB") || written.ends_with(" TB"));
  if (count > 0) VELTO_FUZZ_CHECK(velto::Format::bytes(-count) == "-" + written);
  if (count == 0) VELTO_FUZZ_CHECK(written == "Zero KB");
}

}  // namespace

VELTO_FUZZ_TARGET(paths_fuzz)(const std::uint8_t* data, std::size_t size) {
  velto::fuzz::Input in(data, size);
  checkBytes(static_cast<std::int64_t>(in.u64()));
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (std::string_view line : velto::fuzz::lines(bytes)) checkPath(line);
  return 0;
}
