// Tests of the upload body and metadata header decoding.
#include <gtest/gtest.h>

#include "gateway/upload_body.hpp"

using namespace wendral;
using namespace wendral::gateway;

namespace {
// Checks the decoding of upload bodies and of the metadata header that travels with them. The
// tests follow the data inward: body forms to bytes, percent-encoded header to text, then that
// text to an ordered list of strings. Refusals are compared by the start of their message, because
// the lower decoder or reader adds its own details after it.
Payload json_body(const char* text) { return Payload{Json::parse(text)}; }
std::string body_message(const char* inner) { return std::string("upload body: expected file bytes, got ") + inner; }
}  // namespace

// Raw bytes, an array of numbers and an object with a base64 string are the accepted forms, and
// each may be empty.
TEST(UploadBody, AcceptedFormsDecodeToTheirBytes) {
  EXPECT_TRUE(decode_upload_body(Payload{Bytes{}})->empty());
  EXPECT_EQ(decode_upload_body(Payload{Bytes{1, 2, 255}}).value(), (Bytes{1, 2, 255}));
  EXPECT_TRUE(decode_upload_body(json_body("[]"))->empty());
  EXPECT_EQ(decode_upload_body(json_body("[0, 255]")).value(), (Bytes{0, 255}));
  EXPECT_TRUE(decode_upload_body(json_body(R"({"base64": ""})"))->empty());
  // "AP8=" holds the bits 00000000 11111111, the bytes 0 and 255. Other members, here a numeric
  // name, are ignored.
  EXPECT_EQ(decode_upload_body(json_body(R"({"base64": "AP8=", "name": 1})")).value(), (Bytes{0, 255}));
}

TEST(UploadBody, RefusedFormsNameWhatWasWrong) {
  struct Case {
    const char* body;
    // A base64 failure ends with the decoder's reason, so only the part before it is fixed here.
    std::string message_prefix;
  } cases[] = {
      {"[256]", body_message("a JSON array that is not all bytes 0-255")},
      {"[-1]", body_message("a JSON array that is not all bytes 0-255")},
      {"[1.5]", body_message("a JSON array that is not all bytes 0-255")},
      {"[1.0]", body_message("a JSON array that is not all bytes 0-255")},
      {R"(["1"])", body_message("a JSON array that is not all bytes 0-255")},
      {R"({"b64": "AA=="})", body_message("a JSON body without a base64 string")},
      {R"({"base64": 5})", body_message("a JSON body without a base64 string")},
      {R"({"base64": "AA"})", body_message("base64 did not decode: ")},
      {R"({"base64": "AA==\n"})", body_message("base64 did not decode: ")},
      {R"("the file as text")", body_message("a JSON body that is neither bytes nor base64")},
      {"null", body_message("a JSON body that is neither bytes nor base64")},
      {"7", body_message("a JSON body that is neither bytes nor base64")},
  };
  for (const auto& c : cases) {
    // 1.0 is refused as well as 1.5, since the type of the number counts and not its value. Base64
    // must have its padding and no trailing newline.
    auto r = decode_upload_body(json_body(c.body));
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().kind, GatewayError::Kind::invalid_argument);
    EXPECT_EQ(r.error().message.rfind(c.message_prefix, 0), 0u) << c.body << " -> " << r.error().message;
  }
}

// A broken escape is no error: "%zz", "a%4" and a lone "%" pass through as they are. "+" stays a
// plus and does not become a space.
TEST(UploadBody, MetaHeaderPercentDecoding) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"%7B%7D", "{}"}, {"%7b%7d", "{}"}, {"%zz", "%zz"}, {"a%4", "a%4"}, {"%", "%"},
               {"a+b", "a+b"},   {"%C3%A9", "\xC3\xA9"}, {"", ""}};
  for (const auto& c : cases) {
    auto r = decode_upload_meta_header(c.in);
    ASSERT_TRUE(r) << c.in;
    EXPECT_EQ(r.value(), c.out) << c.in;
  }
  // The escape itself is well formed, but the byte 0xFF never occurs in UTF-8, so the check after
  // decoding refuses it.
  auto bad = decode_upload_meta_header("%FF");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message.rfind("upload metadata not valid UTF-8: ", 0), 0u);
}

TEST(UploadBody, MetaHeaderMustBePresentAndVisibleAscii) {
  Headers none;
  // Unescaped bytes beyond ASCII are answered exactly like a missing header.
  Headers raw_utf8{{{"x-wendral-upload", "{\"filename\":\"\xC3\xA9\"}"}}};
  Headers empty{{{"x-wendral-upload", ""}}};
  for (const Headers* h : {&none, &raw_utf8}) {
    auto r = upload_meta_text(*h);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_json().dump(), R"({"kind":"invalid_argument","message":"missing x-wendral-upload header"})");
  }
  // A header that is present but empty passes this step; the record reader is what refuses the
  // empty text.
  EXPECT_EQ(upload_meta_text(empty).value(), "");
}

TEST(UploadBody, MetaRecordFromObjectOrArray) {
  MetaRecordSpec agent{"AgentAvatarMeta", {"agentId", "filename", "contentType"}};
  // The unknown member is skipped even with nested values in it.
  auto obj = read_meta_record(R"({"agentId":"a1","filename":"x.png","contentType":"image/png","extra":[1,{}]})", agent);
  ASSERT_TRUE(obj) << obj.error().message;
  EXPECT_EQ(obj.value(), (std::vector<std::string>{"a1", "x.png", "image/png"}));
  // The array form has no names, so the values must stand in the order of the spec's fields.
  auto arr = read_meta_record(R"(["a1","x.png","image/png"])", agent);
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr.value(), obj.value());

  struct Bad {
    const char* text;
    // The two rows with an empty prefix leave the reader's wording open; for them only the error
    // kind and the position are checked.
    const char* prefix;
  } bad[] = {
      {R"({"agentId":"a","filename":"f"})", "missing field `contentType` at line 1 column"},
      {R"({"agentId":"a","filename":"f","filename":"g","contentType":"c"})", "duplicate field `filename`"},
      {R"({"agentId":null,"filename":"f","contentType":"c"})", "invalid type: null, expected a string"},
      {R"(["a","f"])", "invalid length 2, expected struct AgentAvatarMeta with 3 elements"},
      {R"("text")", "invalid type: string \"text\", expected struct AgentAvatarMeta"},
      {"", ""},
      {"{\"agentId\":", ""},
  };
  for (const auto& b : bad) {
    auto r = read_meta_record(b.text, agent);
    ASSERT_FALSE(r) << b.text;
    EXPECT_EQ(r.error().kind, GatewayError::Kind::serialization);
    // Searching backwards from position 0 can match only at the start, so this is a starts-with
    // test.
    EXPECT_EQ(r.error().message.rfind(b.prefix, 0), 0u) << r.error().message;
    EXPECT_NE(r.error().message.find(" at line "), std::string::npos) << r.error().message;
  }
}
