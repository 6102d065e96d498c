// Placeholder until the dispatcher lands.
#include "catalogue.h"
#include "mcp_server.h"
namespace velto {
const json::Value& MCPServer::tools() { return toolCatalogue(); }
const std::string_view MCPServer::instructions = "";
std::optional<std::string> MCPServer::handle(std::string_view) { return std::nullopt; }
}  // namespace velto
