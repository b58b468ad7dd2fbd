// Tests of the gateway's encodings: path segments, Base64, UTF-8 checks, Unicode trimming.
#include <gtest/gtest.h>

#include "gateway/encoding.hpp"
#include "gateway/error.hpp"

using namespace wendral;
using namespace wendral::gateway;

TEST(Encoding, PathSegmentKeepsUnreservedAndEncodesEveryOtherByte) {
  EXPECT_EQ(encode_path_segment(""), "");
  EXPECT_EQ(encode_path_segment("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(encode_path_segment("x/y z"), "x%2Fy%20z");
  EXPECT_EQ(encode_path_segment("user:inference"), "user%3Ainference");
  // Encoding works on bytes, not characters: the two-byte é becomes two escapes, %C3%A9.
  EXPECT_EQ(encode_path_segment("\xC3\xA9?#%"), "%C3%A9%3F%23%25");
}

TEST(Encoding, Base64RoundTripsAndRefusesNonCanonicalText) {
  // Lengths 0 to 6 cover each remainder modulo 3, and so each amount of padding. The last sample
  // holds a NUL, hence the explicit length 3.
  for (const std::string& s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)}) {
    std::string why;
    auto back = base64_decode(base64_encode(s), &why);
    ASSERT_TRUE(back) << why;
    EXPECT_EQ(std::string(back->begin(), back->end()), s);
  }
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  std::string appended = "x";
  base64_append(appended, "fo");
  EXPECT_EQ(appended, "xZm8=");
  // Each text breaks one rule. In "Zm9=", three characters carry 18 bits for 16 bits of data; '9'
  // is 61, binary 111101, so the two spare bits are 01 rather than 00. "Zm8=" is the canonical
  // spelling, since '8' is 60, binary 111100.
  struct Bad {
    const char* text;
    const char* why;
  } bad[] = {{"Zm8", "missing padding"},  {"Zm9v\nYmFy", "line break"}, {"Zm9=", "leftover bits set"},
             {"Zg=a", "data after padding"}, {"Z===", "three pads"},    {"Zm-v", "url alphabet"},
             {"Zm8 ", "blank"}};
  for (const auto& b : bad) {
    std::string why;
    EXPECT_FALSE(base64_decode(b.text, &why)) << b.why;
    EXPECT_FALSE(why.empty()) << b.why;
  }
}

TEST(Encoding, Base64UrlWithoutPadding) {
  const std::uint8_t bytes[] = {0xfb, 0xff, 0xfe};
  // The bits of fb ff fe regroup as 62, 63, 63, 62, which hits both characters that differ from
  // the standard alphabet. Two bytes then give three characters and one byte gives two, with no
  // "=".
  EXPECT_EQ(base64url_nopad(bytes, 3), "-__-");
  EXPECT_EQ(base64url_nopad(bytes, 2), "-_8");
  EXPECT_EQ(base64url_nopad(bytes, 1), "-w");
}

TEST(Encoding, LossyUtf8ReplacesEachMaximalSubpart) {
  EXPECT_EQ(utf8_lossy("ok \xC3\xA9"), "ok \xC3\xA9");
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // \xFF escape.
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // A truncated three-byte sequence is one subpart; two stray bytes are two.
  EXPECT_EQ(utf8_lossy("\xE2\x82" "x"), "\xEF\xBF\xBD" "x");
  EXPECT_EQ(utf8_lossy("\x80\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  // Surrogates encoded in UTF-8 are ill-formed: lead alone, then each byte.
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_TRUE(is_utf8("\xF0\x9F\x98\x80"));
  auto err = utf8_error("ab\xFF");
  ASSERT_TRUE(err);
  // The index is the byte offset of the first bad byte: "a" is 0, "b" is 1.
  EXPECT_NE(err->find("index 2"), std::string::npos) << *err;
}

TEST(Encoding, UnicodeTrimAndSplit) {
  // The ends hold an em space (E2 80 83) and a no-break space (C2 A0) beside the ASCII blanks; the
  // inner space stays.
  EXPECT_EQ(trim_unicode(" \t\n\xE2\x80\x83x y\xC2\xA0\r\n"), "x y");
  EXPECT_EQ(trim_unicode(" \n "), "");
  // The run of two blanks and the blanks at both ends yield no empty parts, and the ideographic
  // space (E3 80 80) separates as well.
  auto parts = split_unicode_whitespace("  a  b\xE3\x80\x80" "c\n");
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0], "a");
  EXPECT_EQ(parts[1], "b");
  EXPECT_EQ(parts[2], "c");
  EXPECT_TRUE(split_unicode_whitespace(" \t ").empty());
}

TEST(Encoding, HeaderValueRule) {
  EXPECT_TRUE(is_valid_header_value(""));
  // Tabs and bytes above 0x7F pass here, whereas is_visible_ascii below takes the tab but refuses
  // 0xC3.
  EXPECT_TRUE(is_valid_header_value("a\tb \xC3\xA9"));
  for (const std::string& bad : {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3), std::string("\x7f")})
    EXPECT_FALSE(is_valid_token(bad));
  EXPECT_TRUE(is_visible_ascii("a\t~"));
  EXPECT_FALSE(is_visible_ascii("\xC3"));
}

TEST(GatewayErrorForms, JsonAndDisplayOfEveryKind) {
  struct Case {
    GatewayError e;
    const char* json;
    const char* display;
  } cases[] = {
      {GatewayError::not_initialized(), R"({"kind":"not_initialized"})",
       "gateway not initialized \u2014 call gateway_init first"},
      {GatewayError::network("connect failed"), R"({"kind":"network","message":"connect failed"})",
       "network error: connect failed"},
      {GatewayError::http(404, R"({"error":"x"})"), R"({"kind":"http","status":404,"body":"{\"error\":\"x\"}"})",
       R"(http 404: {"error":"x"})"},
      {GatewayError::serialization("bad"), R"({"kind":"serialization","message":"bad"})", "serialization: bad"},
      {GatewayError::invalid_argument("no"), R"({"kind":"invalid_argument","message":"no"})", "invalid argument: no"},
  };
  for (const auto& c : cases) {
    // Comparing the dumped text fixes the field order too, and shows that a JSON body travels as
    // an escaped string, not as a nested object.
    EXPECT_EQ(c.e.to_json().dump(), c.json);
    EXPECT_EQ(c.e.display(), c.display);
  }
}

TEST(GatewayErrorForms, SerializationErrorCarriesLineAndColumn) {
  auto e = serialization_error("missing field `x`", "{\n  \"a\": 1}", 10);
  EXPECT_EQ(e.message, "missing field `x` at line 2 column 8");
}
