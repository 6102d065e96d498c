#include "text/json.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>

namespace velto::json {

namespace {

// The value under `key` when `args` is an object that has it, else nullptr.
const Value* member(const Value& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// The writer and the copy constructor recurse once per level of nesting, so a
// value nested deeper than this (never a real message, only one built to hurt)
// is refused rather than allowed to exhaust the stack. The parser and the
// destructor do not recurse; the depth is counted without recursion too.
constexpr std::size_t kMaxDepth = maxDepth;

// True when the text opens more than `limit` arrays and objects at once,
// counted on the bytes without building anything; brackets inside strings do
// not count. Most messages open fewer brackets in all than the limit, which a
// vectorised count tells at once.
bool textNestedDeeperThan(std::string_view text, std::size_t limit) {
  const auto opening = static_cast<std::size_t>(std::count(text.begin(), text.end(), '[') +
                                                std::count(text.begin(), text.end(), '{'));
  if (opening <= limit) return false;
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;  // the escaped character, a quote too
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

bool nestedDeeperThan(const Value& value, std::size_t limit) {
  std::vector<std::pair<const Value*, std::size_t>> pending{{&value, 1}};
  while (!pending.empty()) {
    auto [v, depth] = pending.back();
    pending.pop_back();
    if (!v->is_structured()) continue;
    if (depth > limit) return true;
    for (const auto& child : *v)
      if (child.is_structured()) pending.emplace_back(&child, depth + 1);
  }
  return false;
}

}  // namespace

std::expected<Value, ParseFailure> parseMessage(std::string_view text) {
  if (textNestedDeeperThan(text, maxDepth)) return std::unexpected(ParseFailure::tooDeep);
  try {
    Value value = Value::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::unexpected(ParseFailure::notJson);
    return value;
  } catch (...) {
    return std::unexpected(ParseFailure::notJson);
  }
}

std::optional<Value> parse(std::string_view text) {
  std::expected<Value, ParseFailure> parsed = parseMessage(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::optional<std::string> dump(const Value& value) {
  try {
    if (nestedDeeperThan(value, kMaxDepth)) return std::nullopt;
    return value.dump(-1, ' ', /*ensure_ascii=*/false, Value::error_handler_t::replace);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> text(const Value& args, std::string_view key) {
  const Value* v = member(args, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::vector<std::string> textList(const Value& args, std::string_view key) {
  const Value* v = member(args, key);
  if (v == nullptr || !v->is_array()) return {};
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& element : *v) {
    if (!element.is_string()) return {};
    out.push_back(element.get<std::string>());
  }
  return out;
}

std::vector<Value> objectList(const Value& args, std::string_view key) {
  const Value* v = member(args, key);
  if (v == nullptr || !v->is_array()) return {};
  for (const auto& element : *v)
    if (!element.is_object()) return {};
  if (nestedDeeperThan(*v, kMaxDepth)) return {};
  return std::vector<Value>(v->begin(), v->end());
}

std::optional<std::int64_t> wholeNumber(const Value& args, std::string_view key) {
  const Value* v = member(args, key);
  if (v == nullptr) return std::nullopt;
  switch (v->type()) {
    case Value::value_t::number_integer:
      return v->get<std::int64_t>();
    case Value::value_t::number_unsigned: {
      auto u = v->get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    case Value::value_t::number_float: {
      double d = v->get<double>();
      // [-2^63, 2^63): both bounds are exact in a double.
      constexpr double kLow = -9223372036854775808.0;
      constexpr double kHigh = 9223372036854775808.0;
      if (!std::isfinite(d) || std::trunc(d) != d || d < kLow || d >= kHigh) return std::nullopt;
      return static_cast<std::int64_t>(d);
    }
    default:  // booleans, strings, null, arrays, objects
      return std::nullopt;
  }
}

bool has(const Value& args, std::string_view key) { return member(args, key) != nullptr; }

}  // namespace velto::json
