// Placeholder until the catalogue lands.
#include "catalogue.h"
namespace velto {
const json::Value& toolCatalogue() {
  static const json::Value tools = json::Value::array();
  return tools;
}
}  // namespace velto
