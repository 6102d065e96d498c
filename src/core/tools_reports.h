// The read-only reports: disk_overview, list_folder, explain,
// find_reclaimable, largest_files and search. None calls the host.
#pragma once

#include <cstdint>
#include <string>

#include "tool_frame.h"

namespace velto::tools {

std::string overview(const ToolContext& ctx);
std::string listFolder(const ToolContext& ctx);
std::string explain(const ToolContext& ctx);
std::string findReclaimable(const ToolContext& ctx);
std::string largestFiles(const ToolContext& ctx);
std::string search(const ToolContext& ctx);

// Everything safe to delete under `folder`, grouped by category, with at most
// `perCategory` entries listed per group.
std::string reclaimable(const ToolContext& ctx, const NodePtr& folder, std::int64_t perCategory);

}  // namespace velto::tools
