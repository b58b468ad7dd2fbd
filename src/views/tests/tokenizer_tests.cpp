// The HTML tokenizer: tokens and their byte ranges for each tokenizer state
// and for the text modes the tree-builder model picks.
#include <gtest/gtest.h>

#include <string>

#include "views/html_tokenizer.hpp"

using namespace wendral::views::html;

namespace {

// Runs the tokenizer over short literal inputs and compares what it yields, written out as one
// line, with the expected line. summary() pulls tokens until next() returns false and encodes each
// one, using the mode names returned here; run() does this for a table of cases. The tests never
// set a text mode: the tokenizer chooses it from the tags it has already read, so a case for a
// mode begins with the element that brings it about. The last tests read uncertain(), the token
// spans and two helper functions directly.
const char* mode_name(TextMode m) {
  switch (m) {
    case TextMode::data: return "data";
    case TextMode::rcdata: return "rcdata";
    case TextMode::rawtext: return "raw";
    case TextMode::script: return "script";
    case TextMode::plaintext: return "plain";
    case TextMode::cdata: return "cdata";
  }
  return "?";
}

// One line per token: S<name attr=value ...>/ (slash when self-closing,
// "!" when foreign, "?" when the input ended inside), E<name>, C[data],
// D<name>, T:mode[text], N.
std::string summary(std::string_view in, bool* uncertain = nullptr) {
  Tokenizer tk(in);
  Token t;
  std::string out;
  // Token spans are byte offsets into the input, so the text shown is the raw source, without
  // entity decoding.
  auto text = [&](Span s) { return std::string(in.substr(s.begin, s.size())); };
  while (tk.next(t)) {
    switch (t.kind) {
      case TokenKind::start_tag:
        out += "S<" + t.name;
        for (const auto& a : t.attrs) {
          // The name comes from the tokenizer, which folds its case, while the value is cut from
          // the input unchanged and without its quotes. has_value keeps "x" apart from an x with
          // an empty value.
          out += " " + tk.attribute_name(a);
          if (a.has_value) out += "=" + text(a.value);
        }
        out += ">";
        if (t.self_closing) out += "/";
        if (t.foreign) out += "!";
        if (!t.complete) out += "?";
        break;
      case TokenKind::end_tag:
        out += "E<" + t.name + ">";
        if (!t.complete) out += "?";
        break;
      case TokenKind::comment: out += "C[" + text(t.data) + "]"; break;
      case TokenKind::doctype: out += "D<" + t.name + ">"; break;
      case TokenKind::text: out += std::string("T:") + mode_name(t.mode) + "[" + text(t.data) + "]"; break;
      case TokenKind::nothing: out += "N"; break;
      // Here continue belongs to the while loop, so the end token adds neither text nor a
      // separating space.
      case TokenKind::eof: continue;
    }
    out += " ";
  }
  // Removes the last separator; the check is needed because pop_back() on an empty string is
  // undefined.
  if (!out.empty()) out.pop_back();
  // Read after the loop, since a tag anywhere in the input can still set it.
  if (uncertain) *uncertain = tk.uncertain();
  return out;
}

// The field what is printed when a case fails and plays no part in the comparison.
struct Case {
  const char* what;
  const char* in;
  const char* tokens;
};

void run(const Case* cases, std::size_t n) {
  for (std::size_t i = 0; i < n; i++) EXPECT_EQ(summary(cases[i].in), cases[i].tokens) << cases[i].what;
}

}  // namespace

// A quoted value may contain ">", an unquoted one ends there. An end tag's attributes are parsed
// just to find its real end, so the ">" inside "x>y" does not close it. A tag cut off by the end
// of input is still yielded, marked "?", and an unfinished value counts as no value: <a href="x
// gives href alone.
TEST(Tokenizer, TagsAndAttributes) {
  const Case cases[] = {
      {"plain tags", "<p>a</p>", "S<p> T:data[a] E<p>"},
      {"names fold to lower case", "<DiV ClAsS=x>", "S<div class=x>"},
      {"quoted values may hold >", "<a title=\"a>b\" b='c>d'>", "S<a title=a>b b=c>d>"},
      {"unquoted value ends at space or >", "<a href=x>y z=w>", "S<a href=x> T:data[y z=w>]"},
      {"attribute without value", "<input disabled>", "S<input disabled>"},
      {"= starts a name", "<a =x>", "S<a =x>"},
      {"duplicates are kept in order", "<a x=1 x=2>", "S<a x=1 x=2>"},
      {"self-closing", "<br/><img src=a />", "S<br>/ S<img src=a>/"},
      {"slash not before > is dropped", "<a / b>", "S<a b>"},
      {"no space between attributes", "<a x=\"1\"y=2>", "S<a x=1 y=2>"},
      {"end tag attributes are read past", "</p class=\"x>y\">t", "E<p> T:data[t]"},
      {"input ending inside a tag", "<a href=\"x", "S<a href>?"},
      {"input ending after a name", "<link", "S<link>?"},
  };
  run(cases, std::size(cases));
}

// A "<" that opens nothing stays inside the surrounding text token and does not split it, so "a <
// b" is one token. In "<<p>" the first "<" is text and the second opens the tag. "</>" yields a
// token of kind nothing, which does split the text around it.
TEST(Tokenizer, LessThanSignsThatStartNothing) {
  const Case cases[] = {
      {"followed by space", "a < b", "T:data[a < b]"},
      {"followed by a digit", "1<2", "T:data[1<2]"},
      {"at the end", "x<", "T:data[x<]"},
      {"end tag open at the end", "x</", "T:data[x</]"},
      {"two in a row", "<<p>", "T:data[<] S<p>"},
      {"empty end tag is nothing", "a</>b", "T:data[a] N T:data[b]"},
  };
  run(cases, std::size(cases));
}

// Comment data leaves out the delimiters. In "<!-- a --->" the last two dashes and ">" close it,
// so one dash stays in the data. Bogus comments end at the first ">" and keep what follows the
// opening "<!", "</" or "<", which is why the "?" of a processing instruction is included. A
// doctype also ends at the first ">", even inside quotes.
TEST(Tokenizer, CommentsAndDeclarations) {
  const Case cases[] = {
      {"comment", "<!-- a -->x", "C[ a ] T:data[x]"},
      {"abrupt close", "<!-->x", "C[] T:data[x]"},
      {"abrupt close after a dash", "<!--->x", "C[] T:data[x]"},
      {"empty", "<!---->", "C[]"},
      {"extra dashes stay in the data", "<!-- a --->", "C[ a -]"},
      {"bang close", "<!-- a --!>x", "C[ a ] T:data[x]"},
      {"dashes that do not close", "<!-- a -- b -->", "C[ a -- b ]"},
      {"bang that does not close", "<!--a--!b-->", "C[a--!b]"},
      {"nested opener", "<!-- <!-- -->x", "C[ <!-- ] T:data[x]"},
      {"unclosed", "<!-- a", "C[ a]"},
      {"unclosed after dashes", "<!-- a --", "C[ a ]"},
      {"processing instruction is bogus", "<?xml version=1?>x", "C[?xml version=1?] T:data[x]"},
      {"bad end tag is bogus", "</ x>y", "C[ x] T:data[y]"},
      {"unknown declaration is bogus", "<!x y>", "C[x y]"},
      {"doctype", "<!DOCTYPE html>", "D<html>"},
      {"doctype ends at the first >", "<!doctype HTML PUBLIC \"a>b\">c", "D<html> T:data[b\">c]"},
      {"CDATA outside foreign content is bogus", "<![CDATA[x]]>", "C[[CDATA[x]]]"},
  };
  run(cases, std::size(cases));
}

// Inside these elements only an end tag of the same name ends the text, and the name must be
// followed by a delimiter: "</stylex>" stays text within style. An empty element still yields an
// empty text token, and an unclosed one takes the rest of the input.
TEST(Tokenizer, TextModesOfElements) {
  const Case cases[] = {
      {"title is RCDATA", "<title><b>x</title>", "S<title> T:rcdata[<b>x] E<title>"},
      {"textarea is RCDATA", "<textarea></b></textarea>", "S<textarea> T:rcdata[</b>] E<textarea>"},
      {"style is RAWTEXT", "<style>a<b</style>", "S<style> T:raw[a<b] E<style>"},
      {"noscript is RAWTEXT with scripting on", "<noscript><p></noscript>", "S<noscript> T:raw[<p>] E<noscript>"},
      {"end tag needs a delimiter", "<style></stylex></style>", "S<style> T:raw[</stylex>] E<style>"},
      {"end tag names fold", "<xmp>a</XMP>", "S<xmp> T:raw[a] E<xmp>"},
      {"end tag with attributes", "<iframe>a</iframe x=\">\">b", "S<iframe> T:raw[a] E<iframe> T:data[b]"},
      {"unclosed RAWTEXT runs to the end", "<noembed>a</noembe", "S<noembed> T:raw[a</noembe]"},
      {"plaintext never ends", "<plaintext></plaintext>", "S<plaintext> T:plain[</plaintext>]"},
      {"empty text", "<style></style>", "S<style> T:raw[] E<style>"},
  };
  run(cases, std::size(cases));
}

// After "<!--" a nested "<script>" starts the double escape, where the next "</script>" only
// leaves that state. So in "<!--<script></script></script>" the first end tag is text and the
// second closes the element. After "-->" the escape is over, and a further "<script>" is plain
// text that hides nothing.
TEST(Tokenizer, ScriptDataAndItsEscapes) {
  const Case cases[] = {
      {"script", "<script>a<b</script>", "S<script> T:script[a<b] E<script>"},
      {"escaped end still ends", "<script><!--</script>x", "S<script> T:script[<!--] E<script> T:data[x]"},
      {"double escape hides the end tag",
       "<script><!--<script></script>--></script>x",
       "S<script> T:script[<!--<script></script>-->] E<script> T:data[x]"},
      {"double escape ends with its own end tag",
       "<script><!--<script></script></script>x",
       "S<script> T:script[<!--<script></script>] E<script> T:data[x]"},
      {"--> leaves the escape",
       "<script><!-- --><script></script>x",
       "S<script> T:script[<!-- --><script>] E<script> T:data[x]"},
      {"<scriptx does not double-escape",
       "<script><!--<scriptx></script>y",
       "S<script> T:script[<!--<scriptx>] E<script> T:data[y]"},
      {"upper-case end", "<script>a</SCRIPT >b", "S<script> T:script[a] E<script> T:data[b]"},
      {"unclosed script", "<script>a", "S<script> T:script[a]"},
  };
  run(cases, std::size(cases));
}

// The "!" marks start tags read as foreign; the svg or math tag that opens the region has none. In
// foreign content style and title switch no text mode, so their content is ordinary markup.
// Integration points such as foreignObject, desc and mi bring HTML rules back until their end tag,
// and break-out tags such as p leave the foreign region altogether.
TEST(Tokenizer, ForeignContent) {
  const Case cases[] = {
      {"svg style is markup", "<svg><style><g></style></svg>",
       "S<svg> S<style>! S<g>! E<style> E<svg>"},
      {"CDATA in svg", "<svg><![CDATA[<b>]]></svg>", "S<svg> T:cdata[<b>] E<svg>"},
      {"after </svg> CDATA is bogus again", "<svg></svg><![CDATA[x]]>", "S<svg> E<svg> C[[CDATA[x]]]"},
      {"self-closing svg opens nothing", "<svg/><style>a</style>", "S<svg>/ S<style> T:raw[a] E<style>"},
      {"break-out tag leaves svg", "<svg><p><style>a</style>", "S<svg> S<p> S<style> T:raw[a] E<style>"},
      {"font breaks out only with its attributes", "<svg><font><style>a</style>",
       "S<svg> S<font>! S<style>! T:data[a] E<style>"},
      {"foreignObject holds HTML", "<svg><foreignObject><style>a</style>",
       "S<svg> S<foreignobject>! S<style> T:raw[a] E<style>"},
      {"end tag of an integration point leaves it",
       "<svg><desc></desc><style>a</style>", "S<svg> S<desc>! E<desc> S<style>! T:data[a] E<style>"},
      {"MathML text integration point", "<math><mi><style>a</style>",
       "S<math> S<mi>! S<style> T:raw[a] E<style>"},
      {"annotation-xml as HTML", "<math><annotation-xml encoding=\"TEXT/html\"><title>a</title>",
       "S<math> S<annotation-xml encoding=TEXT/html>! S<title> T:rcdata[a] E<title>"},
      {"annotation-xml otherwise", "<math><annotation-xml><title>a</title>",
       "S<math> S<annotation-xml>! S<title>! T:data[a] E<title>"},
      {"</p> breaks out", "<svg></p><style>a</style>", "S<svg> E<p> S<style> T:raw[a] E<style>"},
  };
  run(cases, std::size(cases));
}

// The flag is set by svg, math, select and frameset tags, and not by the same words in text or by
// the unclosed cells of a table.
TEST(Tokenizer, UncertainOnlyWhereTreesMayDiffer) {
  struct U {
    const char* in;
    bool uncertain;
  };
  const U cases[] = {
      {"<p><b>x</b><table><tr><td>y</table><style>a</style>", false},
      {"<svg></svg>", true},
      {"<math></math>", true},
      {"<select><option>a</select>", true},
      {"<frameset></frameset>", true},
      {"<p>svg and select in text only: &lt;svg&gt;</p>", false},
  };
  for (const auto& c : cases) {
    bool uncertain = false;
    summary(c.in, &uncertain);
    EXPECT_EQ(uncertain, c.uncertain) << c.in;
  }
}

// Each token must begin where the one before ended, so the spans have no gaps and no overlaps. The
// input mixes all token kinds, including "</>", which is why that needs a token of its own.
TEST(Tokenizer, SpansCoverTheInputExactly) {
  const std::string in =
      "<!DOCTYPE html><p a=\"1>\">x<!-- c --></p><script>s<!--<script></script>--></script>"
      "<svg><![CDATA[d]]></svg><? b ><</>end";
  Tokenizer tk(in);
  Token t;
  std::size_t at = 0;
  while (tk.next(t)) {
    if (t.kind == TokenKind::eof) break;
    EXPECT_EQ(t.span.begin, at) << in.substr(at);
    at = t.span.end;
  }
  // Catches a tokenizer that stops early, which the check inside the loop cannot notice.
  EXPECT_EQ(at, in.size());
}

// Numeric references work in decimal and hex and without a semicolon: 112, x72 and X65 give "pre".
// Zero, surrogates and numbers too large become U+FFFD, and x80 maps to the euro sign. A named
// reference without its semicolon is decoded at the end of the value, but stays literal before a
// letter or "=", so "&nbspx" is unchanged.
TEST(Tokenizer, DecodesAttributeValuesAsBrowsersDo) {
  struct D {
    const char* raw;
    const char* decoded;
  };
  const D cases[] = {
      {"a&amp;b", "a&b"},
      {"&#112;&#x72;&#X65;", "pre"},
      {"&#112x", "px"},
      {"&#;&#x;", "&#;&#x;"},
      {"&#0;", "\xEF\xBF\xBD"},
      {"&#x80;", "\xE2\x82\xAC"},
      {"&#xD800;", "\xEF\xBF\xBD"},
      {"&#99999999999;", "\xEF\xBF\xBD"},
      {"a&Tab;b&NewLine;c", "a\tb\nc"},
      {"&nbsp;&nbsp", "\xC2\xA0\xC2\xA0"},
      {"&nbspx &amp=", "&nbspx &amp="},
      {"&notit;", "&notit;"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_attribute_value(c.raw), c.decoded) << c.raw;
}

// The name must follow "<" directly, in any case, and a delimiter must come after it. "<link" at
// the end of the text does not count, while "<LINK/" does.
TEST(Tokenizer, FindsLinkAndNoscriptTagsInText) {
  struct H {
    const char* s;
    bool found;
  };
  const H cases[] = {
      {"x <link rel=a>", true}, {"<LINK/", true},       {"<noscript>", true}, {"<NoScript\t", true},
      {"<linkx>", false},       {"<link", false},       {"< link>", false},   {"<lin k>", false},
      {"&lt;link>", false},     {"<noscrip>", false},
  };
  for (const auto& c : cases) EXPECT_EQ(holds_link_or_noscript_tag(c.s), c.found) << c.s;
}
