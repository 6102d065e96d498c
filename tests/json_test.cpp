/*
 * Pins down how the JSON helpers read, write and refuse data. Most tests turn a short literal into
 * a value through args, then check what a typed reader makes of it: a missing key or a value of
 * the wrong kind yields nothing or an empty list, not an error. The dump tests fix the exact
 * output bytes, and the depth tests cover the nesting limit both when parsing text and when
 * writing values built in memory.
 */
#include "text/json.h"

#include <gtest/gtest.h>

#include <string>

namespace velto {
namespace {

// Dereferences the parse result unchecked, so it must only be given text that parses.
json::Value args(const char* text) { return *json::parse(text); }

TEST(JsonWholeNumber, AcceptsWholeValuesThatFitInt64) {
  struct Case {
    const char* value;
    std::optional<std::int64_t> expected;
  };
  // The limits are tested from both sides. Just below 2^63 doubles lie 1024 apart, so INT64_MAX
  // has no exact double and 9223372036854775808.0 must be refused rather than rounded into range.
  const Case cases[] = {
      {"3", 3},
      {"-7", -7},
      {"0", 0},
      {"3.0", 3},
      {"-0.0", 0},
      {"1e3", 1000},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9200000000000000000.0", 9200000000000000000},
      // Rejected: not whole, out of range, or not a number at all.
      {"2.5", std::nullopt},
      {"-0.5", std::nullopt},
      {"1e300", std::nullopt},
      {"-1e300", std::nullopt},
      {"9223372036854775808", std::nullopt},    // unsigned, above INT64_MAX
      {"18446744073709551615", std::nullopt},   // largest unsigned
      {"9223372036854775808.0", std::nullopt},  // 2^63 as a float
      {"-9.3e18", std::nullopt},
      {"true", std::nullopt},
      {"false", std::nullopt},
      {"\"10\"", std::nullopt},
      {"null", std::nullopt},
      {"[1]", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const auto& c : cases) {
    // Splicing the text in, as in {"limit":3.0}, leaves the parser to choose between signed,
    // unsigned and floating point, which a C++ literal would fix beforehand.
    json::Value a = args((std::string(R"({"limit":)") + c.value + "}").c_str());
    EXPECT_EQ(json::wholeNumber(a, "limit"), c.expected) << c.value;
  }
  EXPECT_EQ(json::wholeNumber(args("{}"), "limit"), std::nullopt);
  EXPECT_EQ(json::wholeNumber(args("[3]"), "limit"), std::nullopt);
}

TEST(JsonReadings, WrongKindsCountAsMissingOrEmpty) {
  json::Value a = args(R"({"s":"x/é","n":5,"z":null,"strings":["a","b"],"mixed":["a",1],
    "objects":[{"path":"/a"},{}],"notAll":[{},"x"],"empty":[]})");
  EXPECT_EQ(json::text(a, "s"), "x/é");
  EXPECT_EQ(json::text(a, "n"), std::nullopt);
  EXPECT_EQ(json::text(a, "z"), std::nullopt);
  EXPECT_EQ(json::text(a, "missing"), std::nullopt);

  EXPECT_EQ(json::textList(a, "strings"), (std::vector<std::string>{"a", "b"}));
  // One element of the wrong kind empties the whole list; the valid "a" is not returned on its
  // own.
  EXPECT_TRUE(json::textList(a, "mixed").empty());
  EXPECT_TRUE(json::textList(a, "s").empty());
  EXPECT_TRUE(json::textList(a, "missing").empty());

  auto objects = json::objectList(a, "objects");
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0], args(R"({"path":"/a"})"));
  EXPECT_TRUE(json::objectList(a, "notAll").empty());
  EXPECT_TRUE(json::objectList(a, "strings").empty());
  EXPECT_TRUE(json::objectList(a, "empty").empty());

  EXPECT_TRUE(json::has(a, "z"));  // present, whatever its value
  EXPECT_FALSE(json::has(a, "missing"));
  EXPECT_FALSE(json::has(args("[\"z\"]"), "z"));
  EXPECT_EQ(json::text(args(R"(["s"])"), "s"), std::nullopt);
}

TEST(JsonDump, WritesOneCompactLineOfRawUtf8) {
  json::Value v = json::Value::object();
  v["path"] = "/Users/me/Library";
  v["text"] = "a\nb \"q\" é";
  v["n"] = 42;
  v["b"] = false;
  // Keys come out sorted, not in the order they were assigned above.
  EXPECT_EQ(json::dump(v),
            R"({"b":false,"n":42,"path":"/Users/me/Library","text":"a\nb \"q\" é"})");

  // Invalid UTF-8 is replaced, not thrown.
  json::Value bad = std::string(
      "x\xff"
      "y");
  // The bytes EF BF BD are U+FFFD; the valid characters on either side survive.
  EXPECT_EQ(json::dump(bad), "\"x\xEF\xBF\xBDy\"");
}

TEST(JsonParse, RejectsWhatIsNotJsonWithoutThrowing) {
  // The last text is a string holding an invalid UTF-8 byte: parsing refuses it, whereas dump
  // replaces it.
  for (const char* text : {"", "garbage", "{", "{\"a\":1,}", "[1,2", "{} {}", "\"\xff\""})
    EXPECT_EQ(json::parse(text), std::nullopt) << text;
  EXPECT_TRUE(json::parse(" {\"a\":[1,2]} \r")->is_object());
}

// Nesting beyond the limit is refused before anything is built, counted
// on the text: brackets inside strings (escaped quotes too) do not count, and
// an unbalanced text is as deep as it opens.
TEST(JsonDepth, TextNestedTooDeepIsRefusedUnbuilt) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string brackets(10'000, '[');
  struct Case {
    std::string text;
    std::optional<json::ParseFailure> failure;  // nothing: it parses
  };
  // An enclosing object counts as one level, so maxDepth - 1 arrays inside it just fit. In the
  // "name" cases, an escaped quote keeps the string open and hides the brackets, while an escaped
  // backslash followed by a quote closes it and exposes them.
  const Case cases[] = {
      {nested(json::maxDepth), std::nullopt},
      {nested(json::maxDepth + 1), json::ParseFailure::tooDeep},
      {R"({"id":)" + nested(json::maxDepth - 1) + "}", std::nullopt},
      {R"({"id":)" + nested(json::maxDepth) + "}", json::ParseFailure::tooDeep},
      {nested(4'000'000), json::ParseFailure::tooDeep},
      {std::string(4'000'000, '['), json::ParseFailure::tooDeep},
      {R"({"name":")" + brackets + R"("})", std::nullopt},
      {R"({"name":"\"\\)" + brackets + R"("})", std::nullopt},
      {R"({"name":"\\"})" + brackets, json::ParseFailure::tooDeep},
      {"[" + std::string(json::maxDepth * 2, '{'), json::ParseFailure::tooDeep},
      {R"({"a":1,})", json::ParseFailure::notJson},
  };
  for (const Case& c : cases) {
    const auto parsed = json::parseMessage(c.text);
    if (c.failure) {
      // Must stop the test here, since the error is read next. Cutting the text to 40 characters
      // keeps multi-megabyte inputs out of the failure message.
      ASSERT_FALSE(parsed) << c.text.substr(0, 40);
      EXPECT_EQ(parsed.error(), *c.failure) << c.text.substr(0, 40);
      EXPECT_FALSE(json::parse(c.text));
    } else {
      EXPECT_TRUE(parsed) << c.text.substr(0, 40);
    }
  }
  // What parses can be written again.
  EXPECT_EQ(json::dump(*json::parse(nested(json::maxDepth))), nested(json::maxDepth));
}

TEST(JsonDepth, ValuesBuiltTooDeepAreNotWritten) {
  // Built in place: copying would recurse once per level.
  json::Value items = {{"items", json::Value::array({json::Value::object()})}};
  json::Value* at = &items["items"][0]["deep"];
  // Each pass replaces the current null with [null] and steps into it, so two passes give
  // [[null]].
  for (std::size_t i = 0; i < 100'000; ++i) {
    *at = json::Value::array({nullptr});
    at = &(*at)[0];
  }
  EXPECT_EQ(json::dump(items), std::nullopt);  // destroying does not recurse either
  // The list does hold one object, but its depth makes it read as empty.
  EXPECT_TRUE(json::objectList(items, "items").empty());
}

}  // namespace
}  // namespace velto
