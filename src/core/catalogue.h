// The tool catalogue: the 13 tools with their descriptions and input schemas,
// exactly as tools/list returns them. Built once on first use (thread-safe),
// never changed.
#pragma once

#include "json.h"

namespace velto {

const json::Value& toolCatalogue();

}  // namespace velto
