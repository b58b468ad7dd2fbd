// Tests of the event-stream reader: field rules, chunk boundaries, limits and buffer compaction.
#include <gtest/gtest.h>

#include <random>

#include "streams/sse.hpp"

using namespace wendral::sse;

namespace {
// Takes events until the buffer asks for more. An overflow fails the test but still returns, so
// the loop cannot spin on an answer that repeats.
std::vector<SseEvent> drain(SseBuffer& b) {
  std::vector<SseEvent> out;
  for (;;) {
    auto r = b.next_event();
    if (auto* e = std::get_if<SseEvent>(&r)) {
      out.push_back(*e);
      continue;
    }
    EXPECT_TRUE(std::holds_alternative<NeedMore>(r));
    return out;
  }
}
std::vector<SseEvent> parse_all(std::string_view s) {
  SseBuffer b(8192);
  b.push(s);
  return drain(b);
}
// An absent field and an empty one are different: none means no such line was seen, "" means it
// came without a value.
SseEvent ev(std::optional<std::string> id, std::optional<std::string> event, std::optional<std::string> data) {
  return SseEvent{std::move(id), std::move(event), std::move(data)};
}
const std::nullopt_t none = std::nullopt;
}  // namespace

TEST(SseReader, FieldRules) {
  struct Case {
    const char* name;
    // A std::string and not a C string, because two rows contain a NUL. Those rows pass their
    // lengths, 17 and 13, as the text would otherwise end at the NUL.
    std::string input;
    std::vector<SseEvent> want;
  } cases[] = {
      {"one leading space removed", "data: a\n\n", {ev(none, none, "a")}},
      {"no space", "data:a\n\n", {ev(none, none, "a")}},
      {"only one space removed, trailing kept", "data:  a \n\n", {ev(none, none, " a ")}},
      {"event and two data lines", "event: message\ndata: 1\ndata: 2\n\n", {ev(none, "message", "1\n2")}},
      {"id without data", "id: 7\n\n", {ev("7", none, none)}},
      {"empty id is present", "id:\n\n", {ev("", none, none)}},
      {"comment block is an event", ": keepalive\n\n", {ev(none, none, none)}},
      {"leading blank line is an empty event", std::string("\n\ndata: x\n\n"), {ev(none, none, none), ev(none, none, "x")}},
      {"empty data present", "data:\n\n", {ev(none, none, "")}},
      {"two empty data lines join with LF", "data:\ndata:\n\n", {ev(none, none, "\n")}},
      {"retry ignored", "retry: 10\ndata: z\n\n", {ev(none, none, "z")}},
      {"lone CR stays inside the line", "data: x\r\rdata: y\n\n", {ev(none, none, "x\r\rdata: y")}},
      {"field names are case-sensitive", "Data: x\nid :1\ndata\n\n", {ev(none, none, none)}},
      {"last id and event win, trimmed", "id: 1\nid:\t2 \nevent: a\nevent:  b\xC2\xA0\ndata: d\n\n", {ev("2", "b", "d")}},
      {"two events in one chunk", "data: 1\n\ndata: 2\n\n", {ev(none, none, "1"), ev(none, none, "2")}},
      {"LF CR LF boundary", "data: x\n\r\ndata: y\n\n", {ev(none, none, "x"), ev(none, none, "y")}},
      {"invalid UTF-8 becomes U+FFFD", "data: a\xFF" "b\n\n", {ev(none, none, "a\xEF\xBF\xBD" "b")}},
      {"an id holding NUL is ignored", std::string("id: a\0b\ndata: x\n\n", 17), {ev(none, none, "x")}},
      {"an id holding NUL keeps the earlier id", std::string("id: 5\nid: \0\n\n", 13), {ev("5", none, none)}},
  };
  // The trace puts the row's name into the failure message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_all(c.input), c.want);
  }
}

TEST(SseReader, CrLfBoundaryConsumesEverything) {
  SseBuffer b(8192);
  // Both lines end in CR LF, yet the data must come out as "x" without the CR, and no byte of the
  // blank line may stay behind for the next event.
  b.push("data: x\r\n\r\n");
  auto r = b.next_event();
  ASSERT_TRUE(std::holds_alternative<SseEvent>(r));
  EXPECT_EQ(std::get<SseEvent>(r).data, "x");
  EXPECT_EQ(b.buffered(), 0u);
}

TEST(SseReader, BoundarySplitAcrossChunks) {
  for (std::string boundary : {"\n\n", "\n\r\n"}) {
    // Tries every inner cut: one for LF LF and two for LF CR LF. After the first push the boundary
    // is only half there, so the later search has to take in bytes it has already looked at.
    for (std::size_t cut = 1; cut < boundary.size(); cut++) {
      SseBuffer b(16);
      b.push("data: x" + boundary.substr(0, cut));
      EXPECT_TRUE(std::holds_alternative<NeedMore>(b.next_event()));
      b.push(boundary.substr(cut));
      auto r = b.next_event();
      ASSERT_TRUE(std::holds_alternative<SseEvent>(r)) << cut;
      EXPECT_EQ(std::get<SseEvent>(r).data, "x");
    }
  }
}

TEST(SseReader, EverySplitYieldsTheSameEvents) {
  const std::string stream =
      "id: 1\nevent: delta\ndata: {\"t\":\"hé\"}\n\n: ping\n\n"
      "data: a\r\ndata: b\r\n\r\nid:\nretry: 5\n\n"
      "event: done\ndata:\n\r\ndata: tail\n\n";
  // The wanted list comes from a single push of the whole stream, so this test compares split
  // against unsplit reading. The count of six guards against both being wrong in the same way, for
  // instance both empty.
  const auto want = parse_all(stream);
  ASSERT_EQ(want.size(), 6u);
  // The fixed seed makes a failing trial repeatable.
  std::mt19937 rng(1234);
  for (int trial = 0; trial < 2000; trial++) {
    SseBuffer b(8);
    std::vector<SseEvent> got;
    std::size_t pos = 0;
    while (pos < stream.size()) {
      // Pieces are 1 to 7 bytes long, so cuts also fall inside the two-byte é and inside CR LF
      // pairs.
      std::size_t len = 1 + rng() % 7;
      b.push(std::string_view(stream).substr(pos, len));
      pos += len;
      // Draining after each piece makes the reader search incomplete input again and again, which
      // is where a wrong resume position would show.
      auto part = drain(b);
      got.insert(got.end(), part.begin(), part.end());
    }
    ASSERT_EQ(got, want) << "trial " << trial;
  }
}

TEST(SseReader, OverflowAtExactlyOneByteOverTheLimit) {
  SseBuffer b(8192);
  std::string chunk(1 << 20, 'x');
  // Sixteen pushes of 1 MiB make 16,777,216 bytes, exactly the limit, and that still only asks for
  // more. The single byte pushed below tips it over.
  for (int i = 0; i < 16; i++) b.push(chunk);
  EXPECT_TRUE(std::holds_alternative<NeedMore>(b.next_event()));
  b.push("y");
  auto r = b.next_event();
  ASSERT_TRUE(std::holds_alternative<SseOverflow>(r));
  EXPECT_EQ(std::get<SseOverflow>(r).buffered, 16'777'217u);
  EXPECT_EQ(std::get<SseOverflow>(r).message(), "sse buffer overflow: 16777217 bytes with no complete event");
  // Asked again while still over the limit, it answers the same.
  EXPECT_TRUE(std::holds_alternative<SseOverflow>(b.next_event()));
}

TEST(SseReader, CompactsAfterALargeEventOnlyWhenLittleIsLeft) {
  {
    SseBuffer b(8192);
    // An event of 2 MiB with 100 bytes left behind it: the buffer shrinks to those 100, and the
    // high-water mark drops with it.
    b.push("data: " + std::string(2 << 20, 'a') + "\n\n" + std::string(100, 'r'));
    ASSERT_TRUE(std::holds_alternative<SseEvent>(b.next_event()));
    EXPECT_EQ(b.buffered(), 100u);
    EXPECT_EQ(b.capacity(), 100u);
    EXPECT_EQ(b.high_water(), 100u);
  }
  {
    SseBuffer b(8192);
    b.push("data: " + std::string(2 << 20, 'a') + "\n\n" + std::string(70000, 'r'));
    // Read after the push and before the event is taken, so the check below proves that taking it
    // left the mark alone.
    auto hw = b.high_water();
    ASSERT_TRUE(std::holds_alternative<SseEvent>(b.next_event()));
    // With 70,000 bytes left the buffer keeps its large storage, so the limit for compacting lies
    // somewhere from 100 up to below 70,000.
    EXPECT_EQ(b.buffered(), 70000u);
    EXPECT_EQ(b.high_water(), hw);
    EXPECT_GT(b.capacity(), 2u << 20);
  }
}

TEST(SseReader, LongEventInTinyChunksIsScannedOnce) {
  // A 4 MiB event arriving byte-pair by byte-pair would be quadratic if the
  // search restarted from the front; this finishes quickly only if it does not.
  SseBuffer b(8192);
  std::string body = "data: " + std::string(4 << 20, 'q');
  // The chunks are 64 bytes long, which makes about 65,500 pushes, each followed by a search that
  // must find nothing.
  for (std::size_t i = 0; i < body.size(); i += 64) {
    b.push(std::string_view(body).substr(i, 64));
    ASSERT_TRUE(std::holds_alternative<NeedMore>(b.next_event()));
  }
  b.push("\n\n");
  auto r = b.next_event();
  ASSERT_TRUE(std::holds_alternative<SseEvent>(r));
  // The size leaves out the six bytes of "data: " and the closing line feeds.
  EXPECT_EQ(std::get<SseEvent>(r).data->size(), std::size_t(4 << 20));
}
