// Placeholder until the json unit lands.
#include "json.h"
namespace velto::json {
// Parsing, writing and key lookup go through nlohmann::json, while the list and number readers
// find nothing in any input. text asks has first, so a non-object or an absent key ends as nullopt
// before at could throw.
std::optional<Value> parse(std::string_view text) {
  Value v = Value::parse(text, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}
std::optional<std::string> dump(const Value& value) {
  // Invalid UTF-8 is written as U+FFFD; the default handler would throw instead.
  return value.dump(-1, ' ', false, Value::error_handler_t::replace);
}
bool has(const Value& args, std::string_view key) {
  return args.is_object() && args.contains(std::string(key));
}
std::optional<std::string> text(const Value& args, std::string_view key) {
  if (!has(args, key) || !args.at(std::string(key)).is_string()) return std::nullopt;
  return args.at(std::string(key)).get<std::string>();
}
std::vector<std::string> textList(const Value&, std::string_view) { return {}; }
std::vector<Value> objectList(const Value&, std::string_view) { return {}; }
std::optional<std::int64_t> wholeNumber(const Value&, std::string_view) { return std::nullopt; }
}  // namespace velto::json
