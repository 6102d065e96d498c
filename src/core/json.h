// JSON in one place: how tool arguments are read (leniently: a value of the
// wrong kind counts as missing), and how replies are written (compact, raw
// UTF-8, plain "/", invalid UTF-8 replaced instead of thrown).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velto::json {

using Value = nlohmann::json;

// Parses text; nullopt when it is not JSON. Never throws.
std::optional<Value> parse(std::string_view text);

// Compact serialisation for a reply line; nullopt if it cannot be written.
std::optional<std::string> dump(const Value& value);

// Argument readings. `args` is the tool's argument object.
// text: a JSON string, else nullopt.
std::optional<std::string> text(const Value& args, std::string_view key);
// list of text: an array whose elements are all strings, else empty.
std::vector<std::string> textList(const Value& args, std::string_view key);
// list of objects: an array whose elements are all objects, else empty.
std::vector<Value> objectList(const Value& args, std::string_view key);
// whole number: a JSON number (not a boolean) with a whole value that fits a
// signed 64-bit integer, else nullopt.
std::optional<std::int64_t> wholeNumber(const Value& args, std::string_view key);
// Whether the argument object has the key at all, whatever its value.
bool has(const Value& args, std::string_view key);

}  // namespace velto::json
