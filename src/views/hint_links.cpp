// The resource-hint rewrite of view documents over our HTML tokenizer.
#include "views/hint_links.hpp"

#include <cstdint>
#include <exception>

#include "core/ascii.hpp"

namespace wendral::views {

namespace {

using html::Span;
using html::TextMode;
using html::Token;
using html::TokenKind;
using html::Tokenizer;

constexpr std::string_view kHints[] = {"preload", "prefetch", "prerender", "preconnect", "dns-prefetch",
                                       "modulepreload"};

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// One code point of UTF-8 at s[i] and its length; a byte that starts no
// valid sequence counts as one non-space character.
std::pair<std::uint32_t, std::size_t> code_point(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
  auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  if (b < 0x80) return {b, 1};
  if ((b & 0xE0) == 0xC0 && cont(1)) return {((b & 0x1Fu) << 6) | at(1), 2};
  if ((b & 0xF0) == 0xE0 && cont(1) && cont(2)) return {((b & 0x0Fu) << 12) | (at(1) << 6) | at(2), 3};
  if ((b & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3))
    return {((b & 0x07u) << 18) | (at(1) << 12) | (at(2) << 6) | at(3), 4};
  return {0xFFFD, 1};
}

// A keyword matches when it equals a hint after lowercasing. Only ASCII
// letters matter: no other character lowercases to the letters of a hint.
bool is_hint(std::string_view word) {
  for (auto h : kHints)
    if (ascii::iequals(word, h)) return true;
  return false;
}

bool link_has_hint(const Tokenizer& tk, const Token& t) {
  for (const auto& a : t.attrs)
    if (tk.attribute_name(a) == "rel")  // the first one counts, as in the browser
      return rel_has_hint(tk.input().substr(a.value.begin, a.value.size()));
  return false;
}

class Removals {
 public:
  explicit Removals(std::string_view in) : in_(in) {}

  void remove(std::size_t b, std::size_t e) {
    // A "<" just before the range is text; left there, it would join the
    // bytes after the range into markup that was never in the document.
    while (b > floor_ && in_[b - 1] == '<') b--;
    if (!out_.empty() && out_.back().end == b)
      out_.back().end = e;
    else
      out_.push_back({b, e});
    floor_ = e;
  }
  std::vector<Span> take() { return std::move(out_); }

 private:
  std::string_view in_;
  std::size_t floor_ = 0;
  std::vector<Span> out_;
};

// After a start tag that opens a text mode: reads its text and closing tag;
// the end of the element, and whether the bytes it hides from markup hold a
// link or noscript tag.
std::pair<std::size_t, bool> read_element_text(Tokenizer& tk, Token& t) {
  const std::size_t n = tk.input().size();
  std::size_t end = t.span.end;
  bool hides = false;
  if (!tk.next(t)) return {end, hides};
  end = t.span.end;
  hides = html::holds_link_or_noscript_tag(tk.input().substr(t.span.begin, t.span.size()));
  if (end < n && tk.next(t)) {
    end = t.span.end;
    hides = hides || html::holds_link_or_noscript_tag(tk.input().substr(t.span.begin + 1, t.span.size() - 1));
  }
  return {end, hides};
}

}  // namespace

bool rel_has_hint(std::string_view raw_value) {
  const std::string v = html::decode_attribute_value(raw_value);
  std::size_t i = 0, word = 0;
  while (i < v.size()) {
    auto [cp, len] = code_point(v, i);
    if (is_white_space(cp)) {
      if (i > word && is_hint(std::string_view(v).substr(word, i - word))) return true;
      word = i + len;
    }
    i += len;
  }
  return i > word && is_hint(std::string_view(v).substr(word, i - word));
}

std::vector<Span> hint_link_removals(std::string_view in, bool strip_all_links) {
  Tokenizer tk(in);
  Token t;
  Removals r(in);
  // Markup whose inside we do not read as markup: when our reading of the
  // tree may differ from the browser's, it must not hide such a tag.
  auto hides_tag = [&](const Span& s) {
    return tk.uncertain() && s.size() > 1 && html::holds_link_or_noscript_tag(in.substr(s.begin + 1, s.size() - 1));
  };
  while (tk.next(t)) {
    switch (t.kind) {
      case TokenKind::start_tag: {
        if (!t.complete) break;
        const std::size_t begin = t.span.begin;
        if (t.name == "noscript") {
          if (t.opens == TextMode::rawtext) {
            auto [end, hides] = read_element_text(tk, t);
            (void)hides;
            r.remove(begin, end);
          } else {
            r.remove(t.span.begin, t.span.end);  // a foreign element: its tag only
          }
          break;
        }
        if (t.name == "link" && (strip_all_links || link_has_hint(tk, t))) {
          r.remove(t.span.begin, t.span.end);
          break;
        }
        const bool tag_hides = hides_tag(t.span);
        if (t.opens != TextMode::data && tk.uncertain()) {
          auto [end, hides] = read_element_text(tk, t);
          if (tag_hides || hides) r.remove(begin, end);
        } else if (tag_hides) {
          r.remove(t.span.begin, t.span.end);
        }
        break;
      }
      case TokenKind::end_tag:
      case TokenKind::comment:
      case TokenKind::doctype:
        if (hides_tag(t.span)) r.remove(t.span.begin, t.span.end);
        break;
      case TokenKind::text:
        if (t.mode == TextMode::cdata && hides_tag(t.span)) r.remove(t.span.begin, t.span.end);
        break;
      case TokenKind::nothing:
      case TokenKind::eof:
        break;
    }
  }
  return r.take();
}

std::string strip_hint_links(std::string_view html, bool strip_all_links) {
  try {
    const auto removed = hint_link_removals(html, strip_all_links);
    std::string out;
    std::size_t removed_bytes = 0;
    for (const auto& s : removed) removed_bytes += s.size();
    out.reserve(html.size() - removed_bytes);
    std::size_t at = 0;
    for (const auto& s : removed) {
      out.append(html.substr(at, s.begin - at));
      at = s.end;
    }
    out.append(html.substr(at));
    return out;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace wendral::views
