// An HTML tokenizer of our own that reports every token with the exact byte
// range it came from, so a rewriter can drop some tokens and copy every other
// byte unchanged. It follows the HTML standard's tokenizer states (data,
// tags and attributes, comments, DOCTYPE, CDATA, RCDATA, RAWTEXT, PLAINTEXT,
// script data with its escaped states) with scripting on, and switches text
// modes the way the tree builder would: a small model of foreign content
// (SVG and MathML with their integration points and break-outs) stands in
// for the tree.
//
// Where that model may disagree with a browser's tree (inside foreign
// content or a select element, after a frameset), `uncertain()` turns true
// for the rest of the document; the rewriter is then careful with markup it
// does not look inside.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wendral::views::html {

struct Span {
  std::size_t begin = 0, end = 0;
  std::size_t size() const { return end - begin; }
  bool operator==(const Span&) const = default;
};

enum class TokenKind : std::uint8_t {
  start_tag,
  end_tag,
  comment,  // also bogus comments ("<?x>", "</ x>", "<!x>") and CDATA outside foreign content
  doctype,
  text,     // character data; `mode` says how the browser reads it
  nothing,  // markup that makes no token ("</>")
  eof,
};

enum class TextMode : std::uint8_t {
  data,       // character references are decoded
  rcdata,     // title, textarea: references decoded, no tags
  rawtext,    // style, xmp, iframe, noembed, noframes, noscript
  script,     // script data
  plaintext,  // everything to the end
  cdata,      // a CDATA section in foreign content
};

enum class Ns : std::uint8_t { html, svg, math };

struct Attribute {
  Span name;   // raw bytes of the name
  Span value;  // raw bytes of the value, without quotes (empty when none)
  bool has_value = false;
};

struct Token {
  TokenKind kind = TokenKind::eof;
  Span span;  // every byte of the token
  // start/end tags: the name, ASCII-lowercased, NUL as U+FFFD; doctype: its
  // name likewise (empty when none).
  std::string name;
  // comment: its data; text: the characters (a CDATA section without its
  // brackets); doctype: everything after the name up to ">".
  Span data;
  TextMode mode = TextMode::data;  // text tokens
  // Start tags: the text mode the element's content is read in (data for
  // elements without one). The next token is then its text (possibly empty)
  // and, unless the input ended first, the end tag that closes it.
  TextMode opens = TextMode::data;
  bool self_closing = false;
  bool foreign = false;    // tags read as SVG or MathML elements
  bool complete = true;    // false: the input ended inside the markup
  std::vector<Attribute> attrs;  // start tags, in source order, duplicates included
};

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view input) : in_(input) {}

  // The next token; false once the eof token has been returned.
  bool next(Token& t);

  std::string_view input() const { return in_; }
  bool uncertain() const { return uncertain_; }
  // The name of an attribute as the browser reads it (lowercased, NUL as U+FFFD).
  std::string attribute_name(const Attribute& a) const;

 private:
  struct Frame {
    Ns ns;
    std::string name;
    bool html_ip = false;  // HTML integration point
    bool text_ip = false;  // MathML text integration point
  };

  void lex_markup(std::size_t lt, Token& t);
  std::size_t lex_tag(std::size_t p, bool end_tag, Token& t);
  std::size_t lex_comment(std::size_t p, Token& t);
  std::size_t lex_bogus_comment(std::size_t lt, std::size_t data_begin, Token& t);
  std::size_t lex_doctype(std::size_t lt, std::size_t p, Token& t);
  void lex_text_region(Token& t);
  std::size_t find_text_end(TextMode mode, std::size_t from) const;
  std::size_t find_script_end(std::size_t from) const;
  bool appropriate_end_at(std::size_t lt) const;

  void after_start_tag(Token& t);
  void after_end_tag(Token& t);
  bool html_rules_for_start(const Token& t) const;
  void break_out();

  std::string_view in_;
  std::size_t pos_ = 0;
  bool done_ = false;
  // Set after a start tag whose content has a text mode.
  bool region_pending_ = false;
  TextMode region_mode_ = TextMode::data;
  std::string region_name_;  // the element that ends the region
  bool end_tag_pending_ = false;

  std::vector<Frame> stack_;  // open SVG and MathML elements, outermost first
  bool uncertain_ = false;
};

// An attribute value as the browser reads it: numeric character references
// decoded, and the named ones that give white space or markup characters
// ("&Tab;", "&nbsp;", "&amp;", ...). Other named references stay as written;
// none of them gives an ASCII letter, a hyphen or white space, so for
// matching keywords they read the same either way.
std::string decode_attribute_value(std::string_view raw);

// True when `s` holds "<link" or "<noscript" (ASCII case-insensitive)
// followed by white space, "/" or ">": bytes a browser would read as such a
// tag if it read them as markup.
bool holds_link_or_noscript_tag(std::string_view s);

}  // namespace wendral::views::html
