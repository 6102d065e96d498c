// Deterministic generators of realistic test data: gdu JSON exports (the
// scanner's output, modern with folder totals or legacy without) and whole
// Scan trees shaped like a developer's Mac, for tests and benchmarks.
//
// Everything here is a pure function of its arguments: the same options give
// the same bytes on every machine. The export generator streams (its memory
// follows the number of folders, not lines) so multi-million-line exports can
// be written without holding them. Thread-safe: no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "model/models.h"

namespace velto::gen {

struct ExportOptions {
  std::uint64_t seed = 1;
  // Target number of lines, header included; the result is within a few
  // lines of it (at least a minimal home tree).
  std::size_t lines = 100'000;
  // true: gdu 5.37 style, folder lines carry "asize", "dsize" and "items".
  // false: Debian's gdu 5.22 style, folder lines carry name and mtime only.
  bool modern = true;
  // The root folder's name as the export writes it.
  std::string root = "/Users/alex";
  // Names with quotes, backslashes, control characters and \u escapes.
  bool escapes = true;
  // Non-ASCII names, some precomposed (NFC), some decomposed (NFD).
  bool unicode = true;
};

// Writes the export in pieces to `sink`, each ending at a line end (an LF),
// a few hundred KB at most.
void writeExport(const ExportOptions& options, const std::function<void(std::string_view)>& sink);

// The whole export as one string (for small exports in tests).
std::string generateExport(const ExportOptions& options);

// A home-like tree of about `nodes` listed nodes rooted at "/", with the home
// folder `home` (an absolute path) inside it: Library/Caches, DerivedData,
// Application Support, .cache, .npm/_cacache, .Trash, projects with their
// build output and marker files, Documents, plus /System, /usr and
// /Applications. Folder sizes and item counts are consistent with their
// children, children are sorted largest first, as a parsed tree would be.
std::shared_ptr<velto::Scan> generateScan(std::size_t nodes, std::uint64_t seed,
                                          const std::string& home);

}  // namespace velto::gen
