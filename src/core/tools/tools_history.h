// compare_scans: the current scan against an earlier scan of the same root,
// chosen from the app's scan history. Read-only; it brings the Changes view
// into view through the host.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "store/scan_history.h"
#include "tools/host.h"
#include "tools/tool_frame.h"

namespace velto::tools {

std::string compareScans(const ToolContext& ctx);

// The earlier scan that `since` names for the current scan, loaded through
// the host. A damaged file is skipped for the next older one, with a note.
struct EarlierScan {
  HistoryEntry entry;
  std::shared_ptr<Scan> scan;
  std::vector<std::string> notes;
};
// The error is the sentence compare_scans fails with; the window shows it
// too. `sinceText` "" means "last".
std::expected<EarlierScan, std::string> earlierScan(VeltoHost& host, const Scan& current,
                                                    const std::string& sinceText,
                                                    std::string_view home);

}  // namespace velto::tools
