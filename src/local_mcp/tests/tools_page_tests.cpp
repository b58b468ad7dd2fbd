// Reading a tools/list answer straight into its pages: the same pages,
// messages and failures as reading it into values first.
#include <gtest/gtest.h>

#include "core/json_writer.hpp"
#include "local_mcp/json_read.hpp"
#include "local_mcp/tools_page.hpp"

using namespace wendral;
using namespace wendral::local_mcp;

namespace {
// The messages of an answer: the value itself, or a batch's elements.
std::vector<Json*> messages_of(Json& v) {
  std::vector<Json*> out;
  if (v.is_array())
    for (auto& m : v) out.push_back(&m);
  else
    out.push_back(&v);
  return out;
}

// Reads `text` both ways and checks they agree; returns the pages.
std::vector<ToolsPage> read_both_ways(const std::string& text) {
  std::string plain_why, paged_why;
  auto plain = read_json(text, {}, &plain_why);
  std::vector<ToolsPage> pages;
  auto paged = read_answer_with_pages(text, pages, &paged_why);
  EXPECT_EQ(paged.has_value(), plain.has_value()) << text << ": " << plain_why << " / " << paged_why;
  if (!plain || !paged) {
    EXPECT_EQ(paged_why, plain_why) << text;
    return pages;
  }
  auto a = messages_of(*plain), b = messages_of(*paged);
  EXPECT_EQ(a.size(), b.size()) << text;
  std::size_t used = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    Json& p = *a[i];
    Json& q = *b[i];
    if (q.is_object() && q.contains("result") && page_index(q["result"])) {
      std::size_t k = *page_index(q["result"]);
      EXPECT_GE(k, used) << text;  // pages in the order of their messages
      used = k + 1;
      EXPECT_TRUE(p.is_object() && p.contains("result")) << text;
      if (k < pages.size() && p.contains("result")) {
        EXPECT_EQ(pages[k], tools_page_of(Json(p["result"]))) << text << "\nmessage " << i;
      }
      p["result"] = nullptr;
      q["result"] = nullptr;
    }
    EXPECT_EQ(json::dump(q), json::dump(p)) << text;
  }
  EXPECT_LE(used, pages.size()) << text;
  return pages;
}

std::string answer(std::string_view result) {
  return R"({"jsonrpc":"2.0","id":1,"result":)" + std::string(result) + "}";
}
std::string nested(std::size_t levels, std::string_view inner = "1") {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}
}  // namespace

TEST(ToolsPage, ReadStraightAsFromValues) {
  const std::string cases[] = {
      // A page as servers send it, and with a cursor.
      answer(R"({"tools":[{"name":"a","title":"A","description":"does a","inputSchema":{"type":"object","properties":{"q":{"type":"string","description":"what"}},"required":["q"]},"annotations":{"title":"A","readOnlyHint":true,"openWorldHint":false}}]})"),
      answer(R"({"tools":[{"name":"a"},{"name":"b"}],"nextCursor":"c2"})"),
      answer(R"({"tools":[]})"),
      // Escapes and UTF-8 in kept and skipped texts, and in member names.
      answer(R"({"tools":[{"name":"\u00e9\ud83d\ude00\n\"\\\/","description":"é€😀\t\u0000","t\u0069tle":"x","inputSchema":{"d\u00e9":"\ud83d\ude00"}}]})"),
      answer(R"({"tools":[{"n\u0061me":"escaped member name","descr\u0069ption":"too"}],"next\u0043ursor":"\u0063"})"),
      // Nested schemas: arrays of objects, repeated names, every scalar kind.
      answer(R"({"tools":[{"name":"n","inputSchema":{"a":[{"b":[{"c":{}}]},[],[[1,2.5,-3,1e400x]]]}}]})"),
      answer(R"({"tools":[{"name":"n","inputSchema":{"a":[{"b":[{"c":{}}]},[],[[1,2.5,-3,18446744073709551616,true,false,null]]],"a":{"x":1},"z":"q","m":{"k":1,"k":2}}}]})"),
      // Missing or mistyped members of a tool.
      answer(R"({"tools":[{"description":"no name"}]})"),
      answer(R"({"tools":[{"name":3}]})"),
      answer(R"({"tools":[{"name":{"text":"a"}}]})"),
      answer(R"({"tools":[{"name":"ok"},7]})"),
      answer(R"({"tools":[{"name":"ok"},["name","x"]]})"),
      answer(R"({"tools":[{"name":"a","description":null,"inputSchema":"x","annotations":[1]}]})"),
      answer(R"({"tools":[{"name":"a","description":["x"],"inputSchema":[{"type":"object"}],"annotations":"y"}]})"),
      // Annotations: kept as they are, re-encoded, or dropped.
      answer(R"({"tools":[{"name":"a","annotations":{"openWorldHint":false,"destructiveHint":true,"x":{"y":[1]}}}]})"),
      answer(R"({"tools":[{"name":"a","annotations":{"title":null,"readOnlyHint":"yes"}}]})"),
      answer(R"({"tools":[{"name":"a","annotations":{"readOnlyHint":true,"readOnlyHint":false,"title":"T"}}]})"),
      // A repeated member: the last value counts.
      answer(R"({"tools":[{"name":"first","name":"last","description":"d1","description":5}]})"),
      answer(R"({"tools":[{"name":"a","name":3}]})"),
      answer(R"({"tools":[{"name":3,"name":"b"}]})"),
      answer(R"({"tools":[{"name":"a","inputSchema":{"x":1},"inputSchema":true,"annotations":{},"annotations":{"title":"t"}}]})"),
      answer(R"({"tools":[{"name":"a","inputSchema":7,"inputSchema":{"x":1}}]})"),
      answer(R"({"tools":[1],"tools":[{"name":"b"}]})"),
      answer(R"({"tools":[{"name":"a"}],"tools":{"name":"b"}})"),
      answer(R"({"tools":[{"name":"a"}],"nextCursor":"c","nextCursor":7})"),
      answer(R"({"tools":[{"name":"a"}],"nextCursor":7,"nextCursor":"c"})"),
      answer(R"({"tools":[{"name":"a"}],"nextCursor":""})"),
      answer(R"({"tools":[{"name":"a"}],"nextCursor":{"c":"x"}})"),
      // Results that are no listing.
      answer(R"({"items":[{"name":"a"}]})"),
      answer(R"({"tools":{"name":"a"}})"),
      answer(R"({"tools":"a"})"),
      answer("[]"),
      answer(R"([{"tools":[]}])"),
      answer("null"),
      answer("\"tools\""),
      answer("17"),
      answer("{}"),
      // Unknown members anywhere, with containers in them.
      answer(R"({"_meta":{"tools":[{"name":"inner"}]},"tools":[{"name":"a","_meta":{"name":"x","inputSchema":{}},"icons":[{"src":"x"}]}],"extra":[[{}]]})"),
      // Where the result stands among the members, and messages around it.
      R"({"result":{"tools":[{"name":"a"}]},"id":1,"jsonrpc":"2.0"})",
      R"({"jsonrpc":"2.0","id":1,"result":{"tools":[]},"result":{"tools":[{"name":"second"}]}})",
      R"({"jsonrpc":"2.0","id":1,"error":{"code":-1,"message":"no"},"result":{"tools":[{"name":"a"}]}})",
      R"([{"jsonrpc":"2.0","method":"notifications/x","params":{"result":{"tools":[1]}}},{"jsonrpc":"2.0","id":0,"result":{"tools":[{"name":"old"}]}},{"jsonrpc":"2.0","id":1,"result":{"tools":[{"name":"new"}]}}])",
      R"([[{"result":{"tools":[{"name":"not a message"}]}}],{"result":{"tools":[{"name":"a"}]}}])",
      R"({"params":{"result":{"tools":[{"name":"a"}]}}})",
      "[]",
      "\"text\"",
      "\xEF\xBB\xBF" + answer(R"({"tools":[{"name":"a"}]})"),
      // Failures inside a result are the plain reader's, text for text.
      answer(R"({"tools":[{"name":"a)"),
      answer(R"({"tools":[{"name":"\x"}]})"),
      answer(R"({"tools":[{"name":"a","title":"\ud83d"}]})"),
      answer("{\"tools\":[{\"name\":\"a\",\"title\":\"\xc3\"}]}"),
      answer(R"({"tools":[{"name":"a","inputSchema":{"n":1e400}}]})"),
      answer(R"({"tools":[{"name":"a","_meta":{"n":01}}]})"),
      answer(R"({"tools":[{"name":"a"},]})"),
      answer(R"({"tools":[{"name":"a"}]} )") + "x",
      answer(R"({"tools":[{"name":"a" "b"}]})"),
  };
  for (const auto& text : cases) read_both_ways(text);
}

TEST(ToolsPage, WhatAPageHolds) {
  auto pages = read_both_ways(answer(
      R"({"tools":[{"name":"caf\u00e9 \ud83d\ude00","title":"skipped","description":"line\nnext","inputSchema":{"type":"object","properties":{"q":{"type":"array","items":{"type":"string"}}}},"annotations":{"destructiveHint":true,"title":"T"}},{"name":"b"}],"nextCursor":"p2"})"));
  ASSERT_EQ(pages.size(), 1u);
  const ToolsPage& p = pages[0];
  EXPECT_TRUE(p.shaped);
  ASSERT_EQ(p.tools.size(), 2u);
  EXPECT_EQ(p.tools[0].name, "caf\xc3\xa9 \xf0\x9f\x98\x80");
  EXPECT_EQ(p.tools[0].description, "line\nnext");
  ASSERT_TRUE(p.tools[0].input_schema);
  EXPECT_EQ(json::dump(*p.tools[0].input_schema),
            R"({"type":"object","properties":{"q":{"type":"array","items":{"type":"string"}}}})");
  ASSERT_TRUE(p.tools[0].annotations);
  EXPECT_EQ(json::dump(*p.tools[0].annotations), R"({"title":"T","destructiveHint":true})");
  EXPECT_EQ(p.tools[1], (ToolSummary{"b", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(p.next_cursor, "p2");

  // One missing name spoils the page.
  auto bad = read_both_ways(answer(R"({"tools":[{"name":"a"},{"title":"b"}],"nextCursor":"p2"})"));
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0], ToolsPage{});
}

TEST(ToolsPage, HostileDepthAndSize) {
  // The cap counts the levels of the whole answer, inside the result too:
  // the answer's object and the result's object are two of them.
  for (std::size_t levels : {511u, 512u, 513u}) {
    const std::string where[] = {
        answer(R"({"tools":[{"name":"a","inputSchema":{"x":)" + nested(levels - 5) + "}}]}"),
        answer(R"({"tools":[{"name":"a","_meta":)" + nested(levels - 4) + "}]}"),
        answer(R"({"tools":[{"name":)" + nested(levels - 4) + "}]}"),
        answer(R"({"x":)" + nested(levels - 2) + "}"),
        "[" + answer(R"({"tools":[{"name":"a","annotations":{"x":)" + nested(levels - 6) + "}}]}") + "]",
    };
    for (const auto& text : where) {
      read_both_ways(text);
      std::vector<ToolsPage> pages;
      std::string why;
      auto v = read_answer_with_pages(text, pages, &why);
      // 512 levels are read; the 513th is refused.
      EXPECT_EQ(v.has_value(), levels <= 512u) << levels << ": " << text.substr(0, 120);
      if (!v) {
        EXPECT_EQ(why, "nested deeper than 512 levels");
      }
    }
  }
  // Deep enough to overflow a recursive reader's stack.
  read_both_ways(answer(R"({"tools":[{"name":"a","inputSchema":)" + nested(200000) + "}]}"));

  // Long texts and many tools.
  std::string long_name(1 << 20, 'n');
  long_name[12345] = '\xc3';
  long_name[12346] = '\xa9';
  std::string many = R"({"tools":[)";
  for (int i = 0; i < 3000; ++i) many += (i ? "," : "") + std::string(R"({"name":"t)") + std::to_string(i) + R"("})";
  many += R"(,{"name":")" + long_name + R"(","description":")" + std::string(1 << 16, 'd') + R"("}]})";
  auto pages = read_both_ways(answer(many));
  ASSERT_EQ(pages.size(), 1u);
  ASSERT_EQ(pages[0].tools.size(), 3001u);
  EXPECT_EQ(pages[0].tools[3000].name, long_name);
}

TEST(ToolsPage, KeptSchemasOfAnyDepthAreFreed) {
  // Emptied from the inside to a depth, the rest freed by the value's own
  // destructor: deep schemas neither overflow the stack nor leak (the
  // sanitized build checks the latter).
  for (std::size_t levels : {1u, 63u, 64u, 65u, 100000u}) {
    std::string why;
    const std::string text =
        R"({"a":[)" + nested(levels, R"({"b":"text that is not short"})") + R"(,{"c":[1]}],"d":{}})";
    auto deep = read_json(text, {levels + 8, false, nullptr}, &why);
    ASSERT_TRUE(deep) << why;
    auto released = read_json(text, {levels + 8, false, nullptr}, &why);
    release_json(*released);
    EXPECT_EQ(*released, Json::object());
    { ToolSummary t("t", std::nullopt, std::move(*deep), Json::parse(R"({"title":"x"})")); }
  }
  Json scalar = "text";
  release_json(scalar);
  EXPECT_EQ(scalar, "text");
}
