// The read-only reports: disk_overview, list_folder, explain,
// find_reclaimable, largest_files and search. None calls the host.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/tool_frame.h"

namespace velto::tools {

std::string overview(const ToolContext& ctx);
std::string listFolder(const ToolContext& ctx);
std::string explain(const ToolContext& ctx);
std::string findReclaimable(const ToolContext& ctx);
std::string largestFiles(const ToolContext& ctx);
std::string search(const ToolContext& ctx);

// Everything safe to delete under `folder`, grouped by category, with at most
// `perCategory` entries listed per group, and the trash's line (trashLine).
std::string reclaimable(const ToolContext& ctx, const NodePtr& folder, std::int64_t perCategory,
                        const TrashInScan& trash);

// The same report for entries already collected (in Rules::reclaimable's
// order) under the folder whose Node::path is `path`. Kept apart so the
// grouping can be exercised with entries the rule tables never produce.
std::string reclaimableReport(std::string_view path, std::string_view home,
                              const std::vector<Rules::Entry>& entries, std::int64_t perCategory);

}  // namespace velto::tools
