// Scans for tests, read from scan-file fixtures in tests/fixtures/scans/ (the
// scan store's text format). Tests run with HOME set to a fresh temporary
// folder whose path is only known at run time, so fixtures name it with the
// placeholder "@HOME@":
//
// - anywhere in the header (usually "rootPath":"@HOME@"), it is the home
//   folder's path;
// - as the name of a node line, it stands for the folders from that line's
//   parent down to the home folder: the line becomes one folder line per path
//   component (each with the line's size and items), and the lines below it
//   move down by as many levels. So under a root "/" the line
//   "1\td\t5000\t10\t0\t@HOME@" becomes "tmp" at depth 1 and "velto-home-x"
//   at depth 2 when the home folder is /tmp/velto-home-x.
//
// Header-only, so any test file can include it without a build change.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model/models.h"
#include "store/scan_store.h"
#include "test_support.h"

namespace velto::test {

namespace scan_fixtures_detail {

inline std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

inline std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

inline std::string joinPath(const std::string& parent, std::string_view name) {
  return parent.ends_with('/') ? parent + std::string(name) : parent + "/" + std::string(name);
}

}  // namespace scan_fixtures_detail

// The fixture's text with the home folder filled in (see above).
inline std::string expandHome(std::string_view fixtureText, const std::string& home) {
  using namespace scan_fixtures_detail;
  std::vector<std::string_view> lines = split(fixtureText, '\n');
  std::string out;
  std::vector<std::string> paths;  // path of the open node at each depth
  std::string rootPath;
  // While inside an expanded "@HOME@" line: its depth and the levels added.
  long homeDepth = -1;
  long shift = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (i < 2 || line.empty()) {
      std::string filled = replaceAll(std::string(line), "@HOME@", home);
      if (i == 1) {
        auto key = filled.find("\"rootPath\":\"");
        if (key != std::string::npos) {
          auto start = key + 12;
          rootPath = filled.substr(start, filled.find('"', start) - start);
        }
      }
      out += filled;
      if (i + 1 < lines.size()) out += '\n';
      continue;
    }
    std::vector<std::string_view> fields = split(line, '\t');
    if (fields.size() < 6) throw std::runtime_error("fixture line without six fields");
    long depth = std::stol(std::string(fields[0]));
    if (homeDepth >= 0 && depth <= homeDepth) homeDepth = -1, shift = 0;
    std::string_view name = fields[5];
    std::string rest = std::string(line.substr(line.find('\t') + 1));
    if (name == "@HOME@") {
      if (depth == 0 || static_cast<std::size_t>(depth) > paths.size())
        throw std::runtime_error("@HOME@ must be a node below the root");
      const std::string& parent = paths[static_cast<std::size_t>(depth - 1)];
      std::string prefix = parent.ends_with('/') ? parent : parent + "/";
      if (!home.starts_with(prefix)) throw std::runtime_error("home is not below " + parent);
      std::vector<std::string_view> parts;
      for (auto part : split(std::string_view(home).substr(prefix.size()), '/'))
        if (!part.empty()) parts.push_back(part);
      std::string head = rest.substr(0, rest.rfind('\t') + 1);  // kind..markers and a tab
      paths.resize(static_cast<std::size_t>(depth));
      for (std::size_t k = 0; k < parts.size(); ++k) {
        out += std::to_string(depth + static_cast<long>(k)) + "\t" + head + std::string(parts[k]);
        out += '\n';
        paths.push_back(joinPath(paths.back(), parts[k]));
      }
      homeDepth = depth;
      shift = static_cast<long>(parts.size()) - 1;
      continue;
    }
    depth += shift;
    paths.resize(static_cast<std::size_t>(depth));
    paths.push_back(depth == 0 ? rootPath : joinPath(paths.back(), name));
    out += std::to_string(depth) + "\t" + rest;
    if (i + 1 < lines.size()) out += '\n';
  }
  return out;
}

// The scan in tests/fixtures/scans/<name> with the test HOME filled in.
// Throws when the file is missing or does not decode, so the test fails.
inline std::shared_ptr<Scan> loadScanFixture(std::string_view name, std::int64_t volumeTotal = 0,
                                             std::int64_t volumeFree = 0) {
  const auto file = fixture("scans/" + std::string(name));
  const std::string text = readFile(file);
  if (text.empty()) throw std::runtime_error("missing or empty fixture " + file.string());
  auto decoded = ScanStore::decode(expandHome(text, testHome()));
  if (!decoded) throw std::runtime_error("fixture does not decode: " + file.string());
  std::shared_ptr<Scan> scan = *decoded;
  scan->volumeTotal = volumeTotal;
  scan->volumeFree = volumeFree;
  return scan;
}

}  // namespace velto::test
