// views_tokens: prints what our tokenizer and the hint-link rewrite make of
// one HTML file, as JSON, for the html5lib oracle.
//
//   views_tokens <file>
//   {"uncertain": bool, "tokens": [...], "hint": "<base64>", "all": "<base64>"}
// Tokens: ["S", name, [[nameBegin, nameEnd, valueBegin, valueEnd, hasValue], ...], selfClosing, foreign]
//         ["E", name] ["C", dataBegin, dataEnd] ["D", name] ["T", mode, begin, end]
// (offsets into the file's bytes; incomplete tags and "</>" are left out).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "core/json.hpp"
#include "views/hint_links.hpp"
#include "views/html_tokenizer.hpp"

using namespace wendral;
using namespace wendral::views;

namespace {

// Tokenizes one HTML file and prints, as a single JSON object, its tokens and the two results of
// strip_hint_links. main reads the file, drains the tokenizer into an array and only then asks for
// uncertain(). The rewritten documents pass through base64 because they can hold bytes that are
// not valid UTF-8, which a JSON string could not carry unchanged. A wrong argument count or an
// unreadable file ends with status 2.
std::string base64(const std::string& in) {
  static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // The casts matter where char is signed: a byte of 0x80 or more would otherwise become
    // negative and spill ones into the higher bits.
    const unsigned n = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(k[(n >> s) & 63]);
  }
  // One or two bytes are left, padded with zero bits. A lone "M" (77) gives the indexes 19 and 16,
  // so the output is "TQ==".
  if (i < in.size()) {
    unsigned n = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) n |= static_cast<unsigned char>(in[i + 1]) << 8;
    out.push_back(k[(n >> 18) & 63]);
    out.push_back(k[(n >> 12) & 63]);
    out.push_back(i + 1 < in.size() ? k[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// These names are part of the printed output, so whoever reads it depends on the spelling.
const char* mode_name(html::TextMode m) {
  switch (m) {
    case html::TextMode::data: return "data";
    case html::TextMode::rcdata: return "rcdata";
    case html::TextMode::rawtext: return "rawtext";
    case html::TextMode::script: return "script";
    case html::TextMode::plaintext: return "plaintext";
    case html::TextMode::cdata: return "cdata";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: views_tokens <file>\n");
    return 2;
  }
  std::ifstream f(argv[1], std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "views_tokens: cannot read %s\n", argv[1]);
    return 2;
  }
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  const std::string in((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  html::Tokenizer tk(in);
  html::Token t;
  Json tokens = Json::array();
  while (tk.next(t)) {
    switch (t.kind) {
      case html::TokenKind::start_tag: {
        // Leaves the switch only, so the cut-off tag is skipped and the loop goes on.
        if (!t.complete) break;
        Json attrs = Json::array();
        for (const auto& a : t.attrs)
          attrs.push_back(Json::array({a.name.begin, a.name.end, a.value.begin, a.value.end, a.has_value}));
        tokens.push_back(Json::array({"S", t.name, attrs, t.self_closing, t.foreign}));
        break;
      }
      case html::TokenKind::end_tag:
        if (t.complete) tokens.push_back(Json::array({"E", t.name}));
        break;
      case html::TokenKind::comment:
        tokens.push_back(Json::array({"C", t.data.begin, t.data.end}));
        break;
      case html::TokenKind::doctype:
        tokens.push_back(Json::array({"D", t.name}));
        break;
      case html::TokenKind::text:
        tokens.push_back(Json::array({"T", mode_name(t.mode), t.data.begin, t.data.end}));
        break;
      case html::TokenKind::nothing:
      case html::TokenKind::eof:
        break;
    }
  }
  Json out = {{"uncertain", tk.uncertain()},
              {"tokens", std::move(tokens)},
              {"hint", base64(strip_hint_links(in, false))},
              {"all", base64(strip_hint_links(in, true))}};
  // Prints on one line with non-ASCII characters escaped. Invalid UTF-8 in a tag name is replaced
  // instead of making dump() throw.
  const std::string text = out.dump(-1, ' ', true, Json::error_handler_t::replace);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
