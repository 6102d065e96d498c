// JSON in one place: how tool arguments are read (leniently: a value of the
// wrong kind counts as missing), and how replies are written (compact, raw
// UTF-8, plain "/", invalid UTF-8 replaced instead of thrown).
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::json {

using Value = nlohmann::json;

// Levels of arrays and objects a message may nest: far more than any real
// message has, few enough that a line of brackets built to hurt is refused
// before anything of it is built (four million levels would take some 600 MB),
// and what is read can always be written again (dump refuses deeper values).
constexpr std::size_t maxDepth = 512;

enum class ParseFailure {
  notJson,
  tooDeep,  // nested deeper than maxDepth
};

// Parses text, refusing text nested deeper than maxDepth before building any
// of it. Never throws.
std::expected<Value, ParseFailure> parseMessage(std::string_view text);

// parseMessage without the reason: nullopt when it is not JSON or too deep.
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
