// Content-Security-Policy texts of the view scheme and the MCP app rewrite.
#include "views/csp.hpp"

#include <openssl/evp.h>

#include <cstdint>

#include "core/ascii.hpp"

namespace wendral::views {

namespace {

// Unicode White_Space at the start of `s`: its length in bytes, or 0.
std::size_t space_prefix(std::string_view s) {
  if (s.empty()) return 0;
  // Plain char may be signed, and a byte such as 0xC2 would then compare as negative, hence the
  // casts here and below.
  const auto b0 = static_cast<unsigned char>(s[0]);
  if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
  // U+0085 and U+00A0, the two-byte white space.
  if (s.size() >= 2 && b0 == 0xC2 && (static_cast<unsigned char>(s[1]) == 0x85 || static_cast<unsigned char>(s[1]) == 0xA0))
    return 2;
  if (s.size() >= 3) {
    const auto b1 = static_cast<unsigned char>(s[1]), b2 = static_cast<unsigned char>(s[2]);
    if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
    if (b0 == 0xE2 && b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF))
      return 3;  // U+2000..200A, 2028, 2029, 202F
    if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
    if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
  }
  return 0;
}

// Unicode White_Space ending `s`: its length in bytes, or 0.
std::size_t space_suffix(std::string_view s) {
  // The tail must be exactly one white-space character. For "a" followed by C2 A0, the one-byte
  // tail A0 gives 0 and is passed over, then the two-byte tail gives 2 and matches.
  for (std::size_t len = 1; len <= 3 && len <= s.size(); len++) {
    auto tail = s.substr(s.size() - len);
    if (space_prefix(tail) == len) return len;
  }
  return 0;
}

// The white-space-separated words of a directive.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    // A white-space character closes the open word, if there is one, and is skipped whole; runs of
    // them yield no empty words. Other text advances by single bytes, which is harmless because a
    // UTF-8 continuation byte cannot start a match. The words are views into s.
    const std::size_t sp = space_prefix(s.substr(i));
    if (sp) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
      i += sp;
    } else {
      if (start == std::string_view::npos) start = i;
      i++;
    }
  }
  // The last word has no white space behind it to close it.
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

bool is_nonce_or_hash(std::string_view source) {
  if (source.size() < 2 || source.front() != '\'') return false;
  // Something must follow the prefix: "'nonce-" alone does not count, "'nonce-a'" does. Letter
  // case in the prefix is ignored.
  for (std::string_view p : {"'nonce-", "'sha256-", "'sha384-", "'sha512-"})
    if (source.size() > p.size() && ascii::istarts_with(source, p)) return true;
  return false;
}

// Whether an inline script would be blocked by these sources.
bool blocks_inline_script(const std::vector<std::string_view>& sources) {
  // With no sources at all both flags stay false and the answer is true, as an empty source list
  // allows nothing.
  bool unsafe_inline = false, nonce_or_hash = false;
  for (auto s : sources) {
    if (ascii::iequals(s, "'unsafe-inline'")) unsafe_inline = true;
    if (is_nonce_or_hash(s)) nonce_or_hash = true;
  }
  // A nonce or hash makes browsers ignore 'unsafe-inline'.
  return !unsafe_inline || nonce_or_hash;
}

// The directive with the prelude's hash among its sources ('none' goes: it
// would otherwise be ignored beside another source anyway).
std::string with_hash(std::string_view name, const std::vector<std::string_view>& sources, std::string_view hash) {
  // Name and sources keep their spelling and order: script-src with 'none' becomes script-src and
  // the hash alone.
  std::string out(name);
  for (auto s : sources)
    if (!ascii::iequals(s, "'none'")) {
      out += ' ';
      out += s;
    }
  out += ' ';
  out += hash;
  return out;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
  while (std::size_t n = space_prefix(s)) s.remove_prefix(n);
  while (std::size_t n = space_suffix(s)) s.remove_suffix(n);
  return s;
}

std::string_view directive_name(std::string_view directive) {
  // A piece without white space is all name, as in "upgrade-insecure-requests".
  std::size_t i = 0;
  while (i < directive.size() && !space_prefix(directive.substr(i))) i++;
  return directive.substr(0, i);
}

std::optional<std::string_view> KeptDirectives::next() {
  while (!done_) {
    std::string_view piece;
    const std::size_t semi = rest_.find(';');
    // The text after the last ";" is the final piece. done_ ends the loop after it, even when that
    // piece is empty or dropped, and makes later calls return nothing. The pieces are views into
    // the policy text, which must outlive them.
    if (semi == std::string_view::npos) {
      piece = rest_;
      done_ = true;
    } else {
      piece = rest_.substr(0, semi);
      rest_.remove_prefix(semi + 1);
    }
    piece = trim_unicode_space(piece);
    if (piece.empty()) continue;
    const auto name = directive_name(piece);
    bool drop = false;
    // The whole name is compared, so dropping script-src would leave script-src-elem in place.
    for (auto d : dropped_) drop = drop || ascii::iequals(name, d);
    if (!drop) return piece;
  }
  return std::nullopt;
}

std::string mcp_app_csp(std::string_view csp, const std::vector<std::string>& app_origins,
                        std::string_view prelude_hash_source) {
  // Browsers enforce the first directive of a name, so the app's own frame-src, object-src,
  // base-uri and frame-ancestors must go, or the ones appended below would be ignored. The two
  // report directives get no replacement.
  KeptDirectives kept(csp, {"frame-src", "object-src", "base-uri", "frame-ancestors", "report-uri", "report-to"});
  std::vector<std::string> out;
  std::optional<std::size_t> script_src, script_src_elem, default_src;
  while (auto d = kept.next()) {
    const auto name = directive_name(*d);
    // The first of a name is the one browsers enforce.
    if (ascii::iequals(name, "script-src") && !script_src) script_src = out.size();
    if (ascii::iequals(name, "script-src-elem") && !script_src_elem) script_src_elem = out.size();
    if (ascii::iequals(name, "default-src") && !default_src) default_src = out.size();
    // The positions noted above were taken before this line, so they point at the directive added
    // here. They are indexes because the vector may move its strings as it grows.
    out.emplace_back(*d);
  }
  // The directive that governs <script> elements: script-src-elem, then
  // script-src, then default-src (copied into a new script-src, so that
  // the hash does not reach the style fallback).
  auto add_hash_to = [&](std::size_t at) {
    // Kept pieces are trimmed and not empty, so there is a first word, the name. The words are
    // views into out[at]; with_hash finishes its new string before the assignment replaces the
    // text they point to.
    auto ws = words(out[at]);
    std::vector<std::string_view> sources(ws.begin() + 1, ws.end());
    if (blocks_inline_script(sources)) out[at] = with_hash(ws.front(), sources, prelude_hash_source);
  };
  // When both directives are present each is handled, since a browser that does not know
  // script-src-elem falls back to script-src.
  if (script_src_elem) add_hash_to(*script_src_elem);
  if (script_src) {
    add_hash_to(*script_src);
  } else if (default_src && !script_src_elem) {
    auto ws = words(out[*default_src]);
    std::vector<std::string_view> sources(ws.begin() + 1, ws.end());
    if (blocks_inline_script(sources)) out.push_back(with_hash("script-src", sources, prelude_hash_source));
  }
  out.emplace_back("frame-src 'none'");
  out.emplace_back("object-src 'none'");
  out.emplace_back("base-uri 'none'");
  out.push_back("frame-ancestors " + frame_ancestors_text(app_origins));
  std::string joined;
  for (std::size_t i = 0; i < out.size(); i++) {
    if (i) joined += "; ";
    joined += out[i];
  }
  return joined;
}

std::string script_hash_source(std::string_view script) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(script.data(), script.size(), digest, &len, EVP_sha256(), nullptr);
  // Base64 turns each started group of 3 bytes into 4 characters: a 32-byte digest gives 4 * 11 =
  // 44. The extra byte is for the NUL that EVP_EncodeBlock writes, and the resize to n cuts it off
  // again.
  std::string b64(4 * ((len + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(len));
  b64.resize(static_cast<std::size_t>(n));
  return "'sha256-" + b64 + "'";
}

std::string frame_ancestors_text(const std::vector<std::string>& app_origins) {
  std::string out;
  for (std::size_t i = 0; i < app_origins.size(); i++) {
    if (i) out += ' ';
    out += app_origins[i];
  }
  // An empty source list reads as no restriction at all; nobody may frame then.
  return out.empty() ? "'none'" : out;
}

std::string shell_csp(const std::vector<std::string>& app_origins) {
  // form-action, base-uri and frame-ancestors do not fall back to default-src, so they have to be
  // spelled out here and in the policies below.
  return "default-src 'none'; script-src " + std::string(kShellOrigin) +
         " 'unsafe-eval'; style-src 'unsafe-inline'; img-src data: blob:; font-src data:; connect-src 'none'; "
         "form-action 'none'; base-uri 'none'; frame-ancestors " +
         frame_ancestors_text(app_origins);
}

std::string email_view_csp(bool remote_images, const std::vector<std::string>& app_origins) {
  // The flag changes img-src alone: remote images add https: sources, and scripts stay forbidden
  // either way.
  return std::string("default-src 'none'; script-src 'none'; style-src 'unsafe-inline'; img-src ") +
         (remote_images ? "data: blob: https:" : "data: blob:") +
         "; font-src data:; connect-src 'none'; frame-src 'none'; form-action 'none'; base-uri 'none'; "
         "frame-ancestors " +
         frame_ancestors_text(app_origins);
}

std::string artifact_csp(const std::vector<std::string>& rendition_sources,
                         const std::vector<std::string>& app_origins) {
  // Inline scripts may run here, but connect-src 'none' keeps them from fetching. The sources go
  // in as they are, so each must be a single word without ";", as rendition_sources returns them.
  std::string img = "data: blob:";
  for (const auto& s : rendition_sources) img += " " + s;
  return "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src " + img +
         "; font-src data:; media-src data: blob:; connect-src 'none'; frame-src 'none'; form-action 'none'; "
         "base-uri 'none'; frame-ancestors " +
         frame_ancestors_text(app_origins);
}

bool is_rendition_source(std::string_view s) {
  constexpr std::string_view suffix = "/v2/attachment-renditions/";
  // Letter case matters in both tests. In CSP a path ending in "/" matches everything below it, so
  // one accepted source covers all renditions under it.
  return s.size() >= 26 && s.starts_with("https://") && s.ends_with(suffix);
}

std::vector<std::string> rendition_sources(std::string_view app_policy) {
  std::vector<std::string> out;
  std::string_view rest = app_policy;
  for (;;) {
    const std::size_t semi = rest.find(';');
    // Without a ";" left, semi is npos and substr takes all the rest.
    std::string_view piece = trim_unicode_space(rest.substr(0, semi));
    if (piece.starts_with("img-src ")) {
      // The 8 bytes skipped are "img-src ". Splitting at ";" and at white space means that no
      // returned source contains either.
      for (auto w : words(piece.substr(8)))
        if (is_rendition_source(w)) out.emplace_back(w);
      // Later img-src pieces are not looked at, even when this one yielded nothing, because
      // browsers enforce the first.
      return out;
    }
    if (semi == std::string_view::npos) return out;
    rest.remove_prefix(semi + 1);
  }
}

}  // namespace wendral::views
