// Relay frames: the exact C2S texts, and which S2C texts read and which are
// refused as a whole.
#include <gtest/gtest.h>

#include "gateway/encoding.hpp"
#include "relay/frames.hpp"

using namespace wendral;
using namespace wendral::relay;

// Compares whole strings rather than parsed values, since member order and the lack of spaces are
// part of what is tested. The empty connection list must still be written as [], and quotes and
// line breaks inside strings must come out escaped.
TEST(C2SFrames, AreCompactWithTypeAndVersionFirst) {
  struct Case {
    C2S frame;
    std::string text;
  };
  const Case cases[] = {
      {c2s::Hello{"dev-1", {{"c1", "dr1.o.d.x"}}, "0.1.375"},
       R"({"type":"hello","v":1,"deviceId":"dev-1","connections":[{"connectionId":"c1","token":"dr1.o.d.x"}],"app":{"version":"0.1.375"}})"},
      {c2s::Hello{"dev-1", {}, "0.1.375"},
       R"({"type":"hello","v":1,"deviceId":"dev-1","connections":[],"app":{"version":"0.1.375"}})"},
      {c2s::ConnectionsUpdate{{{"a", "t1"}, {"b", "t2"}}},
       R"({"type":"connections_update","v":1,"connections":[{"connectionId":"a","token":"t1"},{"connectionId":"b","token":"t2"}]})"},
      // Headers as pairs in order; a repeated name stays two entries.
      {c2s::HttpResponse{"r1", 200, {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}},
       R"({"type":"http_response","v":1,"requestId":"r1","status":200,"headers":[["Set-Cookie","a=1"],["Set-Cookie","b=2"]]})"},
      {c2s::HttpBody{"r1", "aGk="}, R"({"type":"http_body","v":1,"requestId":"r1","data":"aGk="})"},
      {c2s::HttpEnd{"r1"}, R"({"type":"http_end","v":1,"requestId":"r1"})"},
      {c2s::HttpError{"r\"1", "upstream_error", "line\nbreak"},
       R"({"type":"http_error","v":1,"requestId":"r\"1","code":"upstream_error","message":"line\nbreak"})"},
      {c2s::Pong{}, R"({"type":"pong","v":1})"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_c2s(c.frame), c.text);
  // Pins the length alone, so a change to the constant that keeps 21 characters would pass.
  EXPECT_EQ(kKeepalivePing.size(), 21u);
  // Text that is not UTF-8 is written lossily: the relay reads UTF-8 only.
  auto lossy = encode_c2s(c2s::HttpError{"r", "upstream_error", std::string("bad \xff byte")});
  // The byte 0xff cannot occur in valid UTF-8, so its absence shows that it was replaced. Encoding
  // must also not throw on such text, because error messages may quote bytes from elsewhere.
  EXPECT_EQ(lossy.find('\xff'), std::string::npos);
}

// encode_http_body takes raw bytes and does the base64 itself, while HttpBody holds text already
// encoded. Both routes must give the same string, so a change to one writer has to be matched in
// the other.
TEST(C2SFrames, BodyFramesWrittenInOnePassMatchTheGeneralWriter) {
  EXPECT_EQ(encode_http_body("r1", "hi"), R"({"type":"http_body","v":1,"requestId":"r1","data":"aGk="})");
  std::string every_byte;
  // 7 and 256 share no factor, so each run of 256 steps produces all byte values once, 1024 runs
  // in total. The length leaves one byte over after groups of three, so the long case ends in
  // padding as well.
  for (int i = 0; i < 262144; i++) every_byte += static_cast<char>(i * 7 % 256);
  struct Case {
    std::string id;
    std::string raw;
  };
  // Lengths 0 to 3 cover the base64 endings: nothing, two padding signs, one, and none. The second
  // id holds a quote and a line break, which the direct writer must escape too.
  const Case cases[] = {{"r1", ""}, {"r\"2\n", "a"}, {"r3", "ab"}, {"r4", "abc"}, {"r5", every_byte}};
  for (const auto& c : cases)
    EXPECT_EQ(encode_http_body(c.id, c.raw), encode_c2s(c2s::HttpBody{c.id, gateway::base64_encode(c.raw)}))
        << c.raw.size();
}

TEST(S2CFrames, ReadInAnyMemberOrderWithDefaults) {
  auto cancel = parse_s2c(R"({"requestId":"r9","type":"cancel","v":1})");
  ASSERT_TRUE(cancel) << cancel.error();
  EXPECT_EQ(std::get<s2c::Cancel>(cancel.value()).request_id, "r9");

  // A missing body and a null body both read as no body, missing headers read as an empty list,
  // and an unknown member is skipped even when it is nested.
  for (std::string_view text : {R"({"type":"http_request","requestId":"r","connectionId":"c","method":"post","path":"/mcp"})",
                                R"({"type":"http_request","requestId":"r","connectionId":"c","method":"post","path":"/mcp","body":null,"extra":{"x":[1]}})"}) {
    auto f = parse_s2c(text);
    ASSERT_TRUE(f) << f.error();
    const auto& r = std::get<s2c::HttpRequest>(f.value());
    // The parser keeps the method as sent; upper-casing happens later, when the request is
    // forwarded.
    EXPECT_EQ(r.method, "post");
    EXPECT_TRUE(r.headers.empty());
    EXPECT_FALSE(r.body);
  }
  // Spaces around the object are allowed. The names A and a stay two entries in order, and the
  // body stays base64 text, so a bad encoding is answered per request and does not make the frame
  // unreadable.
  auto full = parse_s2c(
      R"( {"type":"http_request","requestId":"r","connectionId":"c","method":"GET","path":"/mcp?x=1","headers":[["A","1"],["a","2"]],"body":"aGk="} )");
  ASSERT_TRUE(full) << full.error();
  const auto& r = std::get<s2c::HttpRequest>(full.value());
  EXPECT_EQ(r.headers, (HeaderPairs{{"A", "1"}, {"a", "2"}}));
  EXPECT_EQ(r.body, "aGk=");

  auto ack = parse_s2c(R"({"type":"hello_ack"})");
  ASSERT_TRUE(ack);
  EXPECT_TRUE(std::get<s2c::HelloAck>(ack.value()).hosted.empty());
  auto ack2 = parse_s2c(R"({"type":"hello_ack","hosted":["a","b"]})");
  ASSERT_TRUE(ack2);
  EXPECT_EQ(std::get<s2c::HelloAck>(ack2.value()).hosted.size(), 2u);
  // The version is not compared: 7 is accepted, and so is an unknown member holding an array.
  EXPECT_TRUE(std::holds_alternative<s2c::Ping>(parse_s2c(R"({"type":"ping","v":7,"anything":[1,2]})").value()));
  EXPECT_TRUE(std::holds_alternative<s2c::Pong>(parse_s2c(R"({"type":"pong"})").value()));
  EXPECT_EQ(std::get<s2c::ConnectionRevoked>(parse_s2c(R"({"type":"connection_revoked","connectionId":"c7"})").value())
                .connection_id,
            "c7");
}

TEST(S2CFrames, RefuseWholeFramesThatAreWrong) {
  const char* base = R"("requestId":"r","connectionId":"c","method":"GET","path":"/mcp")";
  // Appends one bad member to a request that is otherwise complete, so the refusal can be due to
  // that member alone.
  auto req = [&](std::string extra) { return "{\"type\":\"http_request\"," + std::string(base) + extra + "}"; };
  struct Case {
    std::string text;
    std::string fragment;  // of the error
  };
  // Type names are case-sensitive, so Ping is unknown, and so is hello, which only the device
  // sends. A repeated member is an error even when both values agree. The two broken JSON texts
  // have an empty fragment, which any message contains, so for them just the refusal and the
  // single line are tested.
  const Case cases[] = {
      {req(R"(,"headers":{"a":"b"})"), "headers"},
      {req(R"(,"headers":[["a"]])"), "headers"},
      {req(R"(,"headers":[["a","b","c"]])"), "headers"},
      {req(R"(,"headers":[["a",1]])"), "headers"},
      {req(R"(,"body":5)"), "body"},
      {R"({"type":"http_request","requestId":"r","connectionId":"c","path":"/mcp"})", "method"},
      {R"({"type":"http_request","requestId":"r","connectionId":"c","method":"GET"})", "path"},
      {R"({"type":"http_request","connectionId":"c","method":"GET","path":"/"})", "requestId"},
      {R"({"type":"http_request","requestId":"r","method":"GET","path":"/"})", "connectionId"},
      {R"({"type":"Ping"})", "http_request, cancel, ping, hello_ack, connection_revoked, pong"},
      {R"({"type":"hello"})", "unknown variant"},
      {R"({"type":"cancel","type":"cancel","requestId":"r"})", "type"},
      {R"({"type":"cancel","requestId":"r","requestId":"s"})", "requestId"},
      {R"({"requestId":"r"})", "type"},
      {R"("ping")", "internally tagged enum S2C"},
      {R"(null)", "internally tagged enum S2C"},
      {R"({"type":"ping"} x)", ""},
      {R"({"type":"ping")", ""},
      {R"({"type":7})", "type"},
  };
  for (const auto& c : cases) {
    auto f = parse_s2c(c.text);
    ASSERT_FALSE(f) << c.text;
    EXPECT_NE(f.error().find(c.fragment), std::string::npos) << c.text << " -> " << f.error();
    // Error texts must stay on one line, even where the JSON parser's own message might not.
    EXPECT_EQ(f.error().find('\n'), std::string::npos) << f.error();
  }
}

// Walks one record through the four states: neither value, connection alone, both, and token
// alone. Just the third yields a connection.
TEST(HostedConnections, NeedBothConnectionAndToken) {
  local_mcp::ServerRecord r;
  EXPECT_FALSE(hosted_connection_of(r));
  r.connection_id = "c";
  EXPECT_FALSE(hosted_connection_of(r));
  r.relay_token = "t";
  EXPECT_EQ(hosted_connection_of(r), (HostedConnection{"c", "t"}));
  r.connection_id.reset();
  EXPECT_FALSE(hosted_connection_of(r));
}

// Extra members are ignored, but a missing relayUrl, a ticket that is a number, or a reply that is
// not an object gives an empty result instead of an exception.
TEST(TicketReplies, NeedTicketAndRelayUrl) {
  auto ok = read_ticket_reply(Json{{"ticket", "tk"}, {"relayUrl", "wss://relay.wendral.ai"}, {"other", 1}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->ticket, "tk");
  EXPECT_EQ(ok->relay_url, "wss://relay.wendral.ai");
  EXPECT_FALSE(read_ticket_reply(Json{{"ticket", "tk"}}));
  EXPECT_FALSE(read_ticket_reply(Json{{"ticket", 1}, {"relayUrl", "x"}}));
  EXPECT_FALSE(read_ticket_reply(Json("text")));
}
