// Tests of the capped JSON reader (nesting, repeated names, syntax errors) and of UTF-8 repair.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "core/json_read.hpp"
#include "core/json_writer.hpp"
#include "core/utf8.hpp"

using namespace wendral;

namespace {
// Arrays nested `levels` deep: [[...[]...]].
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Objects nested `levels` deep: {"a":{"a":...{}...}}.
std::string nested_objects(std::size_t levels) {
  std::string s;
  for (std::size_t i = 1; i < levels; ++i) s += "{\"a\":";
  s += "{}";
  s.append(levels - 1, '}');
  return s;
}
}  // namespace

TEST(JsonRead, NestingCapAnswersAnErrorWithItsPosition) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    std::size_t offset;
  };
  std::vector<Case> cases = {
      {"arrays at the cap", nested(512), true, 0},
      {"objects at the cap", nested_objects(512), true, 0},
      {"arrays one past", nested(513), false, 512},
      {"objects one past", nested_objects(513), false, 5 * 512},
      {"100,000 arrays", nested(100'000), false, 512},
      {"100,000 objects", nested_objects(100'000), false, 5 * 512},
      // Brackets inside strings, escaped quotes included, are no nesting.
      {"brackets in strings", "[\"" + std::string(2000, '[') + "\\\"" + std::string(2000, '{') + "\"]", true, 0},
      {"unclosed deep prefix", std::string(100'000, '['), false, 512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = json::read<nlohmann::json>(c.text);
    ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? "" : r.error().message);
    if (c.ok) continue;
    EXPECT_TRUE(r.error().too_deep);
    EXPECT_EQ(r.error().offset, c.offset);
    EXPECT_EQ(r.error().description, "nesting deeper than 512 levels");
    EXPECT_EQ(r.error().message, "nesting deeper than 512 levels at line 1 column " + std::to_string(c.offset + 1));
  }
  // What passes the cap can be copied and written by the recursive code.
  auto deep = json::read<Json>(nested_objects(512));
  ASSERT_TRUE(deep.ok());
  Json copy = deep.value();
  EXPECT_EQ(json::dump(copy), nested_objects(512));
  EXPECT_TRUE(copy == deep.value());
  // A smaller cap, and a position on a later line.
  json::ReadOptions small;
  small.max_depth = 2;
  auto r = json::read<Json>("{\n  \"a\": [\n    [1]\n  ]\n}", small);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "nesting deeper than 2 levels at line 3 column 5");
}

TEST(JsonRead, SameValuesAsTheLibraryParserWithLastOfARepeatedName) {
  // Random texts with repeated names, in objects small and large.
  std::mt19937 rng(7);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::function<std::string(int)> gen = [&](int depth) -> std::string {
    int k = depth > 4 ? pick(4) : pick(6);
    switch (k) {
      case 0: return std::to_string(static_cast<int>(rng()) % 1000);
      case 1: return "\"s" + std::to_string(pick(50)) + "\"";
      case 2: return pick(2) ? "true" : "null";
      case 3: return "1.5e" + std::to_string(pick(20));
      case 4: {
        std::string s = "[";
        for (int i = 0, n = pick(5); i < n; ++i) s += (i ? "," : "") + gen(depth + 1);
        return s + "]";
      }
      default: {
        std::string s = "{";
        for (int i = 0, n = pick(2) ? pick(6) : 20 + pick(40); i < n; ++i)
          s += (i ? ",\"" : "\"") + std::string(1, static_cast<char>('a' + pick(26))) + std::to_string(pick(8)) +
               "\":" + gen(depth + 1);
        return s + "}";
      }
    }
  };
  for (int round = 0; round < 300; ++round) {
    std::string text = gen(0);
    SCOPED_TRACE(text);
    auto mine = json::read<nlohmann::json>(text);
    ASSERT_TRUE(mine.ok()) << mine.error().message;
    auto theirs = nlohmann::json::parse(text);
    EXPECT_EQ(mine.value(), theirs);
    // Sorted ordered values write exactly as the std::map-backed ones.
    auto sorted = json::read_sorted(text);
    ASSERT_TRUE(sorted.ok());
    EXPECT_EQ(json::dump(sorted.value()), json::dump(theirs));
    // Unsorted ordered values keep each name's first place, as the library does.
    auto ordered = json::read<Json>(text);
    ASSERT_TRUE(ordered.ok());
    EXPECT_EQ(json::dump(ordered.value()), json::dump(Json::parse(text)));
  }
}

TEST(JsonRead, MemberOrderAndRepeatedNames) {
  const std::string text = R"({"b":1,"a":2,"\u00e9":3,"b":4,"Z":5})";
  EXPECT_EQ(json::dump(json::read<Json>(text).value()), R"({"b":4,"a":2,"é":3,"Z":5})");
  // Byte order: upper case before lower case, non-ASCII last.
  EXPECT_EQ(json::dump(json::read_sorted(text).value()), R"({"Z":5,"a":2,"b":4,"é":3})");
}

TEST(JsonRead, SyntaxErrorsKeepTheLibrarySentenceInValidUtf8) {
  auto bad = json::read<Json>("[1,}");
  ASSERT_FALSE(bad.ok());
  std::string want;
  try {
    auto never = nlohmann::json::parse("[1,}");
    ADD_FAILURE() << never;
  } catch (const nlohmann::json::parse_error& e) {
    want = e.what();
  }
  EXPECT_EQ(bad.error().message, want);
  EXPECT_FALSE(bad.error().too_deep);
  EXPECT_EQ(bad.error().offset, 3u);
  EXPECT_EQ(bad.error().description.rfind("syntax error while parsing value", 0), 0u) << bad.error().description;

  // The sentence quotes the bytes read last: a byte that is not UTF-8 must
  // not make the message itself unwritable.
  for (const std::string& text : {std::string("[\"ab\xFF\"]"), std::string("\"\xC3\""), std::string("\xE2\x82")}) {
    auto r = json::read<Json>(text);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(is_utf8(r.error().message)) << r.error().message;
    EXPECT_TRUE(is_utf8(r.error().description));
    EXPECT_NO_THROW((void)Json(r.error().message).dump());
  }
  for (const char* text : {"", "1 2", "{\"a\" 1}", "[1] x"}) EXPECT_FALSE(json::read<Json>(text).ok()) << text;
  EXPECT_TRUE(json::read<Json>(" \n[1] \t").ok());
}

TEST(JsonRead, NamesAreReportedWithTheirObjectAndDepth) {
  std::vector<std::tuple<std::size_t, std::size_t, std::string>> seen;
  json::ReadOptions o;
  o.on_name = [&](const json::NameSeen& n) { seen.emplace_back(n.depth, n.object, std::string(n.name)); };
  ASSERT_TRUE(json::read<nlohmann::json>(R"({"a":{"x":1,"x":2},"b":[{"x":3}],"a":0})", o).ok());
  using T = std::tuple<std::size_t, std::size_t, std::string>;
  EXPECT_EQ(seen, (std::vector<T>{{1, 0, "a"}, {2, 1, "x"}, {2, 1, "x"}, {1, 0, "b"}, {3, 2, "x"}, {1, 0, "a"}}));
}

TEST(JsonRead, RepeatedNamesOfTheArgumentsObjects) {
  using R = json::RepeatedName;
  struct Case {
    const char* text;
    std::vector<std::string> path;
    std::vector<R> found;
  };
  const Case cases[] = {
      {R"({"rect":{"top":1,"left":2,"top":3}})", {}, {{"rect", "top"}}},
      {R"({"a":{"x":1,"x":2,"x":3},"b":{"y":1,"z":2,"y":3}})", {}, {{"a", "x"}, {"b", "y"}}},
      // One report per member and name, though its object (read last) is new.
      {R"({"a":{"x":1,"x":2},"a":{"x":1,"x":2}})", {}, {{"a", "x"}}},
      // The same name in two objects, or repeated at the top: no record repeats it.
      {R"({"a":{"x":1},"b":{"x":2},"a":{"x":3}})", {}, {}},
      {R"({"a":1,"a":2})", {}, {}},
      // Deeper objects, and objects inside arrays, are not records here.
      {R"({"a":{"b":{"x":1,"x":2}},"l":[{"y":1,"y":2}]})", {}, {}},
      {R"([{"x":1,"x":2}])", {}, {}},
      // Under a path: only the arguments object's members.
      {R"({"cmd":"c","args":{"rect":{"top":1,"top":2}}})", {"args"}, {{"rect", "top"}}},
      {R"({"cmd":{"rect":{"top":1,"top":2}},"args":{}})", {"args"}, {}},
      {R"({"args":[{"top":1,"top":2}],"headers":{"h":{"q":1,"q":2}}})", {"args"}, {}},
      // Escaped names are compared as read.
      {R"({"r":{"a\u0062":1,"ab":2}})", {}, {{"r", "ab"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    json::RepeatedNames repeated(c.path);
    json::ReadOptions o;
    o.on_name = std::ref(repeated);
    ASSERT_TRUE(json::read<Json>(c.text, o).ok());
    EXPECT_EQ(repeated.take(), c.found);
  }
}

TEST(Utf8, LossyRepairReplacesMaximalSubparts) {
  struct Case {
    std::string in, out;
  };
  const std::string r = "\xEF\xBF\xBD";
  std::vector<Case> cases = {
      {"plain ascii text that is longer than eight bytes", "plain ascii text that is longer than eight bytes"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"\xE2\x82", r},                        // truncated three-byte sequence: one subpart
      {"\xED\xA0\x80", r + r + r},            // a surrogate: each byte on its own
      {"\xF0\x9F\x98\x80x\xC0\xAF", "\xF0\x9F\x98\x80x" + r + r},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out);
    EXPECT_EQ(is_utf8(c.in), c.in == c.out);
  }
  EXPECT_EQ(utf8_error("ab\xFF").value(), "invalid utf-8 sequence of 1 bytes from index 2");
  EXPECT_EQ(utf8_error("ab\xE2\x82").value(), "incomplete utf-8 byte sequence from index 2");
}
