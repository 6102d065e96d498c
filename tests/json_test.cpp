#include "json.h"

#include <gtest/gtest.h>

#include <string>

namespace velto {
namespace {

json::Value args(const char* text) { return *json::parse(text); }

TEST(JsonWholeNumber, AcceptsWholeValuesThatFitInt64) {
  struct Case {
    const char* value;
    std::optional<std::int64_t> expected;
  };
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
  EXPECT_EQ(json::dump(v),
            R"({"b":false,"n":42,"path":"/Users/me/Library","text":"a\nb \"q\" é"})");

  // Invalid UTF-8 is replaced, not thrown.
  json::Value bad = std::string(
      "x\xff"
      "y");
  EXPECT_EQ(json::dump(bad), "\"x\xEF\xBF\xBDy\"");
}

TEST(JsonParse, RejectsWhatIsNotJsonWithoutThrowing) {
  for (const char* text : {"", "garbage", "{", "{\"a\":1,}", "[1,2", "{} {}", "\"\xff\""})
    EXPECT_EQ(json::parse(text), std::nullopt) << text;
  EXPECT_TRUE(json::parse(" {\"a\":[1,2]} \r")->is_object());
}

TEST(JsonDepth, AbsurdNestingIsRefusedNotACrash) {
  const std::size_t depth = 100000;
  std::string deep = std::string(depth, '[') + std::string(depth, ']');
  auto parsed = json::parse(deep);  // parsing and destroying do not recurse
  ASSERT_TRUE(parsed);
  EXPECT_EQ(json::dump(*parsed), std::nullopt);

  auto items = json::parse(R"({"items":[{"deep":)" + deep + "}]}");
  ASSERT_TRUE(items);
  EXPECT_TRUE(json::objectList(*items, "items").empty());

  std::string shallow = std::string(100, '[') + std::string(100, ']');
  EXPECT_EQ(json::dump(*json::parse(shallow)), shallow);
}

}  // namespace
}  // namespace velto
