// The window's page: its HTML, style, script and the treemap layout library,
// built into the binary from src/velto-app/window (CMake generates the
// definitions), so that velto-app needs nothing installed beside it.
//
// Immutable data; thread-safe.
#pragma once

#include <string_view>

namespace velto::window {

struct Asset {
  std::string_view path;  // as requested: "/", "/app.js", ...
  std::string_view type;  // the Content-Type to send
  std::string_view data;
};

// The asset served at `path`, or nullptr.
const Asset* findAsset(std::string_view path);

}  // namespace velto::window
