// HTML tokenizer with byte ranges, and the small model of the tree builder
// that picks the text mode of each element's content.
#include "views/html_tokenizer.hpp"

#include <cstring>

#include "core/ascii.hpp"
#include "core/utf8.hpp"

namespace wendral::views::html {

namespace {

// Splits HTML into tokens that carry byte ranges of the input, one per call of Tokenizer::next,
// and decodes attribute values. next finds where markup starts and hands it to the lex_ methods,
// which fill the token and move the position past it. Complete tags then go to after_start_tag or
// after_end_tag, which keep a stack of open svg and math elements and decide whether the following
// content is text up to a matching closing tag. That decision waits in the region_ fields for the
// next call, so each call depends on the one before.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

using ascii::hex_value;
using ascii::is_alpha;
using ascii::lower;
// White space as the tokenizer sees it; a CR is read as a line feed.
inline bool is_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
inline bool ends_name(char c) { return is_space(c) || c == '/' || c == '>'; }

// Only the input side is lowercased, so lower_word must already be in lower case. The first test
// comes before the subtraction because an unsigned in.size() - at would wrap for a position past
// the end.
bool ci_equal_at(std::string_view in, std::size_t at, std::string_view lower_word) {
  if (at > in.size() || in.size() - at < lower_word.size()) return false;
  for (std::size_t i = 0; i < lower_word.size(); i++)
    if (lower(in[at + i]) != lower_word[i]) return false;
  return true;
}

void append_name(std::string& out, std::string_view raw) {
  for (char c : raw) {
    if (c == '\0')
      out += kReplacement;
    else
      out.push_back(lower(c));
  }
}

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  for (auto n : names)
    if (n == name) return true;
  return false;
}

// Start tags that leave foreign content for HTML.
bool breaks_out(const Token& t, std::string_view in) {
  static constexpr std::string_view kNames[] = {
      "b",  "big", "blockquote", "body", "br",     "center", "code",  "dd",     "div",   "dl",
      "dt", "em",  "embed",      "h1",   "h2",     "h3",     "h4",    "h5",     "h6",    "head",
      "hr", "i",   "img",        "li",   "listing", "menu",  "meta",  "nobr",   "ol",    "p",
      "pre", "ruby", "s",        "small", "span",  "strong", "strike", "sub",   "sup",   "table",
      "tt", "u",   "ul",         "var"};
  for (auto n : kNames)
    if (t.name == n) return true;
  // A font tag leaves foreign content only when it has a color, face or size attribute; a bare
  // font stays a foreign element.
  if (t.name != "font") return false;
  for (const auto& a : t.attrs) {
    std::string n;
    append_name(n, in.substr(a.name.begin, a.name.size()));
    if (n == "color" || n == "face" || n == "size") return true;
  }
  return false;
}

}  // namespace

std::string Tokenizer::attribute_name(const Attribute& a) const {
  std::string n;
  append_name(n, in_.substr(a.name.begin, a.name.size()));
  return n;
}

// Fills t with the next token. The spans follow one another without gaps or overlap, so a caller
// can cut tokens out by range and copy the rest. The end of input is reported once, as an eof
// token with an empty span at n; the call after that returns false.
bool Tokenizer::next(Token& t) {
  if (done_) return false;
  t.attrs.clear();
  t.name.clear();
  t.data = {};
  t.mode = TextMode::data;
  t.opens = TextMode::data;
  t.self_closing = false;
  t.foreign = false;
  t.complete = true;
  const std::size_t n = in_.size();

  // The pending states come before the end-of-input test: an element such as title opened by the
  // last bytes still yields its text token, which is then empty. Its closing tag was already
  // located by the text search, so it is lexed directly at pos_.
  if (region_pending_) {
    lex_text_region(t);
    return true;
  }
  if (end_tag_pending_) {
    end_tag_pending_ = false;
    pos_ = lex_tag(pos_, true, t);
    if (t.complete) after_end_tag(t);
    return true;
  }
  if (pos_ >= n) {
    t.kind = TokenKind::eof;
    t.span = {n, n};
    done_ = true;
    return true;
  }

  // Data state: text runs to the next "<" that starts markup.
  const std::size_t start = pos_;
  std::size_t p = pos_;
  for (;;) {
    const void* hit = std::memchr(in_.data() + p, '<', n - p);
    if (!hit) break;
    const std::size_t lt = static_cast<const char*>(hit) - in_.data();
    if (lt + 1 < n) {
      const char c = in_[lt + 1];
      // A slash needs one more byte after it because lex_markup reads in_[lt + 2] unchecked. So "a
      // < b" and a final "</" stay text, while "</3" becomes a comment token.
      if (is_alpha(c) || c == '!' || c == '?' || (c == '/' && lt + 2 < n)) {
        // Text before the markup is returned first, with pos_ left on the "<"; the next call finds
        // that "<" at its start position and lexes it.
        if (lt > start) {
          t.kind = TokenKind::text;
          t.span = t.data = {start, lt};
          pos_ = lt;
          return true;
        }
        lex_markup(lt, t);
        return true;
      }
    }
    // A "<" that starts nothing is a character.
    p = lt + 1;
    if (p >= n) break;
  }
  t.kind = TokenKind::text;
  t.span = t.data = {start, n};
  pos_ = n;
  return true;
}

void Tokenizer::lex_markup(std::size_t lt, Token& t) {
  const std::size_t n = in_.size();
  const char c = in_[lt + 1];
  if (is_alpha(c)) {
    pos_ = lex_tag(lt, false, t);
    if (t.complete) after_start_tag(t);
    return;
  }
  if (c == '/') {
    const char d = in_[lt + 2];
    if (is_alpha(d)) {
      pos_ = lex_tag(lt, true, t);
      if (t.complete) after_end_tag(t);
      return;
    }
    if (d == '>') {  // "</>": no token at all
      t.kind = TokenKind::nothing;
      t.span = {lt, lt + 3};
      pos_ = lt + 3;
      return;
    }
    pos_ = lex_bogus_comment(lt, lt + 2, t);
    return;
  }
  if (c == '?') {
    pos_ = lex_bogus_comment(lt, lt + 1, t);
    return;
  }
  // "<!": markup declaration.
  const std::size_t p = lt + 2;
  if (p + 1 < n && in_[p] == '-' && in_[p + 1] == '-') {
    t.span.begin = lt;
    pos_ = lex_comment(p + 2, t);
    return;
  }
  if (ci_equal_at(in_, p, "doctype")) {
    pos_ = lex_doctype(lt, p + 7, t);
    return;
  }
  // CDATA sections exist only in foreign content, so a non-empty stack is required; elsewhere the
  // same bytes become a bogus comment that ends at the first ">". The match is case-sensitive,
  // unlike the one for doctype.
  if (in_.substr(p, 7) == "[CDATA[" && !stack_.empty()) {
    const std::size_t body = p + 7;
    const std::size_t close = in_.find("]]>", body);
    t.kind = TokenKind::text;
    t.mode = TextMode::cdata;
    if (close == std::string_view::npos) {
      t.data = {body, n};
      t.span = {lt, n};
      pos_ = n;
    } else {
      t.data = {body, close};
      t.span = {lt, close + 3};
      pos_ = close + 3;
    }
    return;
  }
  pos_ = lex_bogus_comment(lt, p, t);
}

// Takes everything up to the first ">" as the comment, quotes and dashes included; without a ">"
// the comment runs to the end of the input. data_begin decides which of the opening characters
// stay out of the data.
std::size_t Tokenizer::lex_bogus_comment(std::size_t lt, std::size_t data_begin, Token& t) {
  const std::size_t n = in_.size();
  t.kind = TokenKind::comment;
  const std::size_t gt = in_.find('>', data_begin);
  if (gt == std::string_view::npos) {
    t.span = {lt, n};
    t.data = {data_begin, n};
    return n;
  }
  t.span = {lt, gt + 1};
  t.data = {data_begin, gt};
  return gt + 1;
}

// From just after "<!--". The comment's data is one run of the input: the
// states only decide where it ends and how many closing dashes it leaves out.
std::size_t Tokenizer::lex_comment(std::size_t p, Token& t) {
  const std::size_t n = in_.size();
  t.kind = TokenKind::comment;
  const std::size_t begin = p;
  auto finish = [&](std::size_t data_end, std::size_t next) {
    // In short comments the dashes counted as closing ones can be the opening ones, so the
    // computed end may lie before begin; it is clamped to give empty data.
    t.data = {begin, data_end < begin ? begin : data_end};
    t.span.end = next;
    return next;
  };
  // Comment start and comment start dash.
  if (p < n && in_[p] == '>') return finish(begin, p + 1);  // "<!-->"
  if (p < n && in_[p] == '-') {
    if (p + 1 < n && in_[p + 1] == '>') return finish(begin, p + 2);  // "<!--->"
    if (p + 1 >= n) return finish(begin, n);
  }
  if (p >= n) return finish(begin, n);
  // The state tells how many closing characters have been seen. For "<!--a-->" the data begins at
  // 4, the dashes at 5 and 6 lead to end, and the ">" at 7 gives finish(5, 8), which leaves "a" as
  // the data.
  enum { comment, end_dash, end, end_bang } s = comment;
  if (in_[p] == '-' && p + 1 < n && in_[p + 1] == '-') {
    s = end;  // "<!----"
    p += 2;
  }
  while (p < n) {
    const char c = in_[p];
    switch (s) {
      case comment: {
        const void* hit = std::memchr(in_.data() + p, '-', n - p);
        if (!hit) return finish(n, n);
        p = static_cast<const char*>(hit) - in_.data() + 1;
        s = end_dash;
        break;
      }
      case end_dash:
        if (c == '-') {
          s = end;
          p++;
        } else {
          // p stays where it is, so the comment state reads this character again.
          s = comment;
        }
        break;
      case end:
        if (c == '>') return finish(p - 2, p + 1);
        if (c == '!') {
          s = end_bang;
          p++;
        } else if (c == '-') {
          // Further dashes keep the state at end, and only the last two count as closing: the data
          // of "<!--a--->" is "a-".
          p++;
        } else {
          s = comment;
        }
        break;
      case end_bang:
        if (c == '>') return finish(p - 3, p + 1);
        if (c == '-') {
          s = end_dash;
          p++;
        } else {
          s = comment;
        }
        break;
    }
  }
  // The input ended inside the comment: a partly read closing sequence is left out of the data,
  // though the span still covers it.
  switch (s) {
    case end_dash: return finish(n - 1, n);
    case end: return finish(n - 2, n);
    case end_bang: return finish(n - 3, n);
    default: return finish(n, n);
  }
}

std::size_t Tokenizer::lex_doctype(std::size_t lt, std::size_t p, Token& t) {
  const std::size_t n = in_.size();
  t.kind = TokenKind::doctype;
  // The first ">" ends the doctype even inside a quoted identifier. Without one, the token runs to
  // the end of the input and is marked incomplete.
  std::size_t gt = in_.find('>', p);
  const std::size_t end = gt == std::string_view::npos ? n : gt;
  t.complete = gt != std::string_view::npos;
  std::size_t a = p;
  while (a < end && is_space(in_[a])) a++;
  std::size_t b = a;
  while (b < end && !is_space(in_[b])) b++;
  append_name(t.name, in_.substr(a, b - a));
  t.data = {b, end};
  t.span = {lt, gt == std::string_view::npos ? n : gt + 1};
  return t.span.end;
}

// A tag from its "<": the name, then the attribute states up to ">".
std::size_t Tokenizer::lex_tag(std::size_t lt, bool end_tag, Token& t) {
  const std::size_t n = in_.size();
  t.kind = end_tag ? TokenKind::end_tag : TokenKind::start_tag;
  t.span.begin = lt;
  std::size_t p = lt + (end_tag ? 2 : 1);
  const std::size_t name_begin = p;
  while (p < n && !ends_name(in_[p])) p++;
  append_name(t.name, in_.substr(name_begin, p - name_begin));

  // The input ended inside the tag: the token swallows the rest, and with complete false the
  // callers skip after_start_tag and after_end_tag, so the stack and text mode stay unchanged.
  auto incomplete = [&] {
    t.complete = false;
    t.span.end = n;
    return n;
  };
  auto emit = [&](std::size_t gt) {
    t.span.end = gt + 1;
    return gt + 1;
  };
  enum { before_name, name, after_name, before_value, unquoted, after_quoted, self_closing } s = before_name;
  if (p < n && in_[p] == '/') {
    s = self_closing;
    p++;
  } else if (p < n && in_[p] == '>') {
    return emit(p);
  }
  // Points into t.attrs, where a push_back may move the elements, so it is set again after each
  // push. before_value is reached only through name or after_name with an attribute already
  // present, so cur is not null there.
  Attribute* cur = nullptr;
  while (p < n) {
    const char c = in_[p];
    switch (s) {
      case before_name:
        if (is_space(c)) {
          p++;
        } else if (c == '/' || c == '>') {
          // The character is not consumed: after_name handles the "/" or ">" itself.
          s = after_name;
        } else {
          t.attrs.push_back({{p, p}, {}, false});
          cur = &t.attrs.back();
          s = name;
          p++;  // the first character, "=" included, is part of the name
        }
        break;
      case name:
        if (ends_name(c)) {
          cur->name.end = p;
          s = after_name;
        } else if (c == '=') {
          cur->name.end = p;
          s = before_value;
          p++;
        } else {
          p++;
        }
        break;
      case after_name:
        if (is_space(c)) {
          p++;
        } else if (c == '/') {
          s = self_closing;
          p++;
        } else if (c == '=') {
          // White space may stand before the equals sign, so "a = b" gives one attribute with a
          // value, not three names.
          s = before_value;
          p++;
        } else if (c == '>') {
          return emit(p);
        } else {
          t.attrs.push_back({{p, p}, {}, false});
          cur = &t.attrs.back();
          s = name;
          p++;
        }
        break;
      case before_value:
        if (is_space(c)) {
          p++;
        } else if (c == '"' || c == '\'') {
          // A quoted value runs to the same quote character, and a ">" inside it does not end the
          // tag. If that quote never comes, the rest of the input belongs to this incomplete tag.
          const void* hit = std::memchr(in_.data() + p + 1, c, n - p - 1);
          if (!hit) return incomplete();
          const std::size_t q = static_cast<const char*>(hit) - in_.data();
          cur->value = {p + 1, q};
          cur->has_value = true;
          p = q + 1;
          s = after_quoted;
        } else if (c == '>') {
          return emit(p);
        } else {
          cur->value = {p, p};
          cur->has_value = true;
          s = unquoted;
        }
        break;
      case unquoted:
        if (is_space(c)) {
          cur->value.end = p;
          s = before_name;
        } else if (c == '>') {
          cur->value.end = p;
          return emit(p);
        } else {
          p++;
        }
        break;
      case after_quoted:
        if (is_space(c)) {
          s = before_name;
          p++;
        } else if (c == '/') {
          s = self_closing;
          p++;
        } else if (c == '>') {
          return emit(p);
        } else {
          // No space is needed after a closing quote: in a="1"b the b is read again as the start
          // of a new name.
          s = before_name;
        }
        break;
      case self_closing:
        if (c == '>') {
          t.self_closing = true;
          return emit(p);
        }
        // A slash not followed directly by ">" only separates attributes, and the current
        // character is read again in before_name.
        s = before_name;
        break;
    }
  }
  if (cur && s == name) cur->name.end = n;
  if (cur && s == unquoted) cur->value.end = n;
  return incomplete();
}

// True when the "<" at lt starts the closing tag of the element whose text is being read. The name
// must be followed by white space, "/" or ">": for title, "</titles>" does not count, nor does
// "</title" at the very end of the input.
bool Tokenizer::appropriate_end_at(std::size_t lt) const {
  const std::size_t n = in_.size();
  if (lt + 2 >= n || in_[lt + 1] != '/') return false;
  if (!ci_equal_at(in_, lt + 2, region_name_)) return false;
  const std::size_t after = lt + 2 + region_name_.size();
  return after < n && ends_name(in_[after]);
}

// Returns the position of the "<" of the matching closing tag, or n if there is none. Other tags
// met on the way are part of the text, and plaintext has no end at all.
std::size_t Tokenizer::find_text_end(TextMode mode, std::size_t p) const {
  const std::size_t n = in_.size();
  if (mode == TextMode::plaintext) return n;
  if (mode == TextMode::script) return find_script_end(p);
  for (;;) {
    const void* hit = std::memchr(in_.data() + p, '<', n - p);
    if (!hit) return n;
    const std::size_t lt = static_cast<const char*>(hit) - in_.data();
    if (appropriate_end_at(lt)) return lt;
    p = lt + 1;
  }
}

// Script data and its escaped and double-escaped states: where the
// "</script" that ends the element starts.
std::size_t Tokenizer::find_script_end(std::size_t p) const {
  const std::size_t n = in_.size();
  // esc is text after "<!--", dbl is text after a further "<script" inside it, and the dash
  // suffixes count the dashes just read. In "<!--<script></script>--></script>" the first closing
  // tag, at 12, only leads from dbl back to esc; "-->" returns to data, and the closing tag at 24
  // ends the element.
  enum { data, esc, esc_dash, esc_dash_dash, dbl, dbl_dash, dbl_dash_dash } s = data;
  // Letters from `from`, lowercased; the position after them.
  auto letters = [&](std::size_t from, std::string& buf) {
    buf.clear();
    while (from < n && is_alpha(in_[from])) buf.push_back(lower(in_[from++]));
    return from;
  };
  std::string buf;
  // At a "<" inside the escaped states.
  auto escaped_lt = [&](std::size_t lt) -> std::size_t {
    if (lt + 1 < n && in_[lt + 1] == '/') {
      s = esc;
      return lt + 2;
    }
    if (lt + 1 < n && is_alpha(in_[lt + 1])) {
      const std::size_t q = letters(lt + 1, buf);
      if (q < n && ends_name(in_[q])) {
        s = buf == "script" ? dbl : esc;
        return q + 1;
      }
      s = esc;
      return q;
    }
    s = esc;
    return lt + 1;
  };
  while (p < n) {
    switch (s) {
      case data: {
        const void* hit = std::memchr(in_.data() + p, '<', n - p);
        if (!hit) return n;
        const std::size_t lt = static_cast<const char*>(hit) - in_.data();
        if (appropriate_end_at(lt)) return lt;
        if (lt + 3 < n && in_[lt + 1] == '!' && in_[lt + 2] == '-' && in_[lt + 3] == '-') {
          // The two dashes of "<!--" already count as closing dashes, so "<!-->" goes straight
          // back to data.
          s = esc_dash_dash;
          p = lt + 4;
        } else {
          p = lt + 1;
        }
        break;
      }
      case esc: {
        std::size_t q = p;
        while (q < n && in_[q] != '-' && in_[q] != '<') q++;
        if (q >= n) return n;
        if (in_[q] == '-') {
          s = esc_dash;
          p = q + 1;
        } else {
          if (appropriate_end_at(q)) return q;
          p = escaped_lt(q);
        }
        break;
      }
      case esc_dash:
      case esc_dash_dash: {
        const char c = in_[p];
        if (c == '-') {
          s = esc_dash_dash;
          p++;
        } else if (c == '<') {
          if (appropriate_end_at(p)) return p;
          p = escaped_lt(p);
        } else if (c == '>' && s == esc_dash_dash) {
          s = data;
          p++;
        } else {
          s = esc;
          p++;
        }
        break;
      }
      case dbl: {
        std::size_t q = p;
        while (q < n && in_[q] != '-' && in_[q] != '<') q++;
        if (q >= n) return n;
        if (in_[q] == '-') {
          s = dbl_dash;
          p = q + 1;
        } else {
          p = q + 1;
          goto double_lt;
        }
        break;
      }
      case dbl_dash:
      case dbl_dash_dash: {
        const char c = in_[p];
        if (c == '-') {
          s = dbl_dash_dash;
          p++;
        } else if (c == '<') {
          p++;
          goto double_lt;
        } else if (c == '>' && s == dbl_dash_dash) {
          s = data;
          p++;
        } else {
          s = dbl;
          p++;
        }
        break;
      }
    }
    // Keeps the normal path through the switch from running into the label, which is entered only
    // by goto.
    continue;
  double_lt:
    // Just after a "<" in the double-escaped states.
    s = dbl;
    if (p < n && in_[p] == '/') {
      const std::size_t q = letters(p + 1, buf);
      if (q < n && ends_name(in_[q])) {
        // A closing script tag in the double-escaped states ends only the inner level; the element
        // itself can end once the state is esc or data.
        s = buf == "script" ? esc : dbl;
        p = q + 1;
      } else {
        p = q;
      }
    }
  }
  return n;
}

// Emits the whole text of the element as one token, even when it is empty, as between "<style>"
// and "</style>".
void Tokenizer::lex_text_region(Token& t) {
  region_pending_ = false;
  const std::size_t end = find_text_end(region_mode_, pos_);
  t.kind = TokenKind::text;
  t.mode = region_mode_;
  t.span = t.data = {pos_, end};
  pos_ = end;
  // The search stops before n only at the matching closing tag, so the next call can lex a tag
  // there without looking.
  end_tag_pending_ = end < in_.size();
}

// Decides between HTML and foreign rules from the top frame alone. The stack holds only svg, math
// and the foreign elements inside them, so empty means plain HTML. At a text integration point,
// all start tags but mglyph and malignmark are HTML.
bool Tokenizer::html_rules_for_start(const Token& t) const {
  if (stack_.empty()) return true;
  const Frame& top = stack_.back();
  if (top.html_ip) return true;
  const std::string_view n = t.name;
  if (top.text_ip && n != "mglyph" && n != "malignmark") return true;
  if (top.ns == Ns::math && top.name == "annotation-xml" && n == "svg") return true;
  return false;
}

// Drops foreign elements down to the nearest integration point, which stays open, or until the
// stack is empty.
void Tokenizer::break_out() {
  while (!stack_.empty() && !stack_.back().html_ip && !stack_.back().text_ip) stack_.pop_back();
}

void Tokenizer::after_start_tag(Token& t) {
  if (!html_rules_for_start(t)) {
    if (breaks_out(t, in_)) {
      // Once set, uncertain_ is not cleared by these methods: a doubt about the tree affects how
      // everything after it is read. The tag itself falls through to the HTML rules below.
      uncertain_ = true;
      break_out();
    } else {
      t.foreign = true;
      // A self-closing foreign element has no content, so it gets no frame. Foreign elements also
      // never open a text mode: what follows a style tag inside svg is tokenized as markup.
      if (t.self_closing) return;
      Frame f{stack_.back().ns, t.name};
      if (f.ns == Ns::svg) {
        f.html_ip = one_of(t.name, {"foreignobject", "desc", "title"});
      } else {
        f.text_ip = one_of(t.name, {"mi", "mo", "mn", "ms", "mtext"});
        if (t.name == "annotation-xml")
          for (const auto& a : t.attrs)
            if (attribute_name(a) == "encoding") {
              std::string v = decode_attribute_value(in_.substr(a.value.begin, a.value.size()));
              for (auto& c : v) c = lower(c);
              f.html_ip = v == "text/html" || v == "application/xhtml+xml";
              break;
            }
      }
      if (f.html_ip || f.text_ip) uncertain_ = true;
      stack_.push_back(std::move(f));
      return;
    }
  }
  // As a view: a comparison with each name below then looks at the length
  // first, where std::string's would compare bytes every time.
  const std::string_view n = t.name;
  if (n == "svg" || n == "math") {
    uncertain_ = true;
    // A self-closing svg or math leaves the stack as it was, since it has nothing to contain.
    if (!t.self_closing) stack_.push_back(Frame{n == "svg" ? Ns::svg : Ns::math, std::string(n)});
    return;
  }
  // Where older and newer parsers disagree (select content) or text-mode
  // tags are dropped (framesets), our reading may not be the browser's.
  if (n == "select" || n == "frameset") uncertain_ = true;
  TextMode m = TextMode::data;
  if (n == "title" || n == "textarea")
    m = TextMode::rcdata;
  else if (one_of(n, {"style", "xmp", "iframe", "noembed", "noframes", "noscript"}))
    m = TextMode::rawtext;
  else if (n == "script")
    m = TextMode::script;
  else if (n == "plaintext")
    m = TextMode::plaintext;
  if (m == TextMode::data) return;
  // self_closing is not looked at here: in HTML the slash has no effect on these elements, so
  // "<script/>" still opens script text.
  t.opens = m;
  region_pending_ = true;
  region_mode_ = m;
  region_name_ = n;
}

// Only foreign elements are tracked, so closing tags matter only while the stack holds some.
// "</br>" and "</p>" leave foreign content like a start tag that breaks out.
void Tokenizer::after_end_tag(Token& t) {
  if (stack_.empty()) return;
  if (const std::string_view n = t.name; n == "br" || n == "p") {
    uncertain_ = true;
    break_out();
    return;
  }
  // Closes the innermost frame of that name and all frames above it: with svg and g open, "</svg>"
  // empties the stack. A name that is not on the stack changes nothing.
  for (std::size_t i = stack_.size(); i-- > 0;)
    if (stack_[i].name == t.name) {
      stack_.resize(i);
      return;
    }
}

// A plain byte search that ignores quotes, comments and nesting, so it finds tags in any context.
// It wants a start tag with a delimiter after the name: "<LINK " counts, "<links>", "</link>" and
// a final "<link" do not.
bool holds_link_or_noscript_tag(std::string_view s) {
  std::size_t p = 0;
  const std::size_t n = s.size();
  while (p < n) {
    const void* hit = std::memchr(s.data() + p, '<', n - p);
    if (!hit) return false;
    const std::size_t lt = static_cast<const char*>(hit) - s.data();
    for (std::string_view w : {std::string_view("link"), std::string_view("noscript")}) {
      const std::size_t after = lt + 1 + w.size();
      if (after < n && ci_equal_at(s, lt + 1, w) && ends_name(s[after])) return true;
    }
    p = lt + 1;
  }
  return false;
}

}  // namespace wendral::views::html

namespace wendral::views::html {

namespace {

// The code point a numeric reference stands for (the standard's
// replacements for zero, surrogates, out-of-range values and C1 controls).
std::uint32_t numeric_reference_value(std::uint32_t v) {
  static constexpr std::uint16_t kC1[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0xFFFD;
  // v - 0x80 lies between 0 and 31, the bounds of the table: "&#150;" is 0x96, index 22, and gives
  // 0x2013.
  if (v >= 0x80 && v <= 0x9F) return kC1[v - 0x80];
  return v;
}

struct NamedReference {
  std::string_view name;  // without "&"; a name without ";" is a legacy one
  std::uint32_t cp;
};
// A name outside this table is not decoded: "&copy;" stays as written.
constexpr NamedReference kNamed[] = {
    {"Tab;", 0x09},           {"NewLine;", 0x0A},      {"amp;", '&'},           {"amp", '&'},
    {"lt;", '<'},             {"lt", '<'},             {"gt;", '>'},            {"gt", '>'},
    {"quot;", '"'},           {"quot", '"'},           {"apos;", '\''},         {"nbsp;", 0xA0},
    {"nbsp", 0xA0},           {"NonBreakingSpace;", 0xA0}, {"ensp;", 0x2002},   {"emsp;", 0x2003},
    {"emsp13;", 0x2004},      {"emsp14;", 0x2005},     {"numsp;", 0x2007},      {"puncsp;", 0x2008},
    {"thinsp;", 0x2009},      {"ThinSpace;", 0x2009},  {"hairsp;", 0x200A},     {"VeryThinSpace;", 0x200A},
    {"MediumSpace;", 0x205F},
};

inline bool is_alnum(char c) { return is_alpha(c) || (c >= '0' && c <= '9'); }

}  // namespace

// Works on the raw bytes between the quotes. References are decoded once, left to right, so
// "&amp;lt;" gives "&lt;" and not "<", while "&#112;reload" gives "preload".
std::string decode_attribute_value(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  const std::size_t n = raw.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = raw[i];
    if (c == '\0') {
      out += kReplacement;
      i++;
      continue;
    }
    if (c != '&') {
      out.push_back(c);
      i++;
      continue;
    }
    if (i + 1 < n && raw[i + 1] == '#') {
      std::size_t j = i + 2;
      const bool hex = j < n && (raw[j] == 'x' || raw[j] == 'X');
      if (hex) j++;
      const std::size_t digits = j;
      std::uint32_t v = 0;
      while (j < n && (hex ? hex_value(raw[j]) >= 0 : (raw[j] >= '0' && raw[j] <= '9'))) {
        const std::uint32_t d = static_cast<std::uint32_t>(hex ? hex_value(raw[j]) : raw[j] - '0');
        // Once past 0x10FFFF the value stops growing, so a long run of digits cannot wrap round to
        // a valid code point; it ends as 0xFFFD.
        v = v > 0x10FFFF ? v : v * (hex ? 16 : 10) + d;
        j++;
      }
      if (j == digits) {  // "&#" or "&#x" without digits stays as written
        out.append(raw.substr(i, j - i));
        i = j;
        continue;
      }
      // The semicolon is optional after a numeric reference and is consumed when present.
      if (j < n && raw[j] == ';') j++;
      append_utf8(out, numeric_reference_value(v));
      i = j;
      continue;
    }
    const NamedReference* best = nullptr;
    // The longest match wins: "&amp;" fits both "amp" and "amp;", and taking the shorter would
    // leave a stray semicolon in the output.
    for (const auto& r : kNamed)
      if (raw.compare(i + 1, r.name.size(), r.name) == 0 && (!best || r.name.size() > best->name.size())) best = &r;
    const std::size_t after = best ? i + 1 + best->name.size() : i + 1;
    // In an attribute, a legacy name followed by "=" or a letter or digit is text.
    if (!best || (best->name.back() != ';' && after < n && (raw[after] == '=' || is_alnum(raw[after])))) {
      // Only the "&" is written here; the characters after it are read as ordinary text, so
      // "&ampx" and "&amp=1" come out unchanged.
      out.push_back('&');
      i++;
      continue;
    }
    append_utf8(out, best->cp);
    i = after;
  }
  return out;
}

}  // namespace wendral::views::html
