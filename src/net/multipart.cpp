// Media types and multipart/form-data bodies, built by us so that no part
// header can be forged.
#include <random>

#include "core/ascii.hpp"
#include "net/transfer.hpp"

namespace wendral::net {

Result<MediaType> parse_media_type(std::string_view text) {
  auto bad = [&](std::string_view why) { return Error{ErrorKind::invalid_body, std::string(why)}; };
  std::string_view s = text;
  auto slash = s.find('/');
  if (slash == std::string_view::npos) return bad("missing '/' in media type");
  MediaType mt;
  std::string type = trim_ows(s.substr(0, slash));
  s.remove_prefix(slash + 1);
  auto semi = s.find(';');
  // Without a ';' semi is npos and substr takes the rest, so "image/png" gives the subtype "png"
  // and the parameter loop is skipped.
  std::string sub = trim_ows(s.substr(0, semi));
  if (!is_token(type)) return bad("invalid media type");
  if (!is_token(sub)) return bad("invalid media subtype");
  ascii::lower_in_place(type);
  ascii::lower_in_place(sub);
  mt.type = type;
  mt.subtype = sub;
  // For "image/png; q=1;" the first round reads " q=1" and the second an empty rest, which is
  // skipped, so a trailing semicolon is allowed.
  while (semi != std::string_view::npos) {
    s.remove_prefix(semi + 1);
    semi = s.find(';');
    std::string_view param = s.substr(0, semi);
    if (trim_ows(param).empty()) continue;
    auto eq = param.find('=');
    if (eq == std::string_view::npos) return bad("invalid media type parameter");
    std::string name = trim_ows(param.substr(0, eq));
    std::string value = trim_ows(param.substr(eq + 1));
    if (!is_token(name)) return bad("invalid media type parameter");
    // The length test keeps a single quote mark from counting as both ends. A quoted value may
    // hold characters no token has; control characters in it are left to the check of the whole
    // text below.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    } else if (!is_token(value)) {
      return bad("invalid media type parameter");
    }
    ascii::lower_in_place(name);
    mt.params.emplace_back(std::move(name), std::move(value));
  }
  if (!is_valid_header_value(text)) return bad("invalid character in media type");
  return mt;
}

// Keeps a name or file name inside its quoted string: quotes and backslashes get a backslash, and
// CR and LF become %0D and %0A, so a value cannot start a new header line.
std::string escape_part_header_value(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (char c : v) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {
std::string random_boundary() {
  static constexpr char kAlnum[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::random_device rd;
  std::string b = "----wendral";
  // 62 is the number of letters and digits, which leaves out the array's terminating NUL. With the
  // 11-character prefix the boundary has 35 characters, within the 70 that RFC 2046 allows.
  for (int i = 0; i < 24; ++i) b += kAlnum[rd() % 62];
  return b;
}
}  // namespace

Multipart::Multipart() : boundary_(random_boundary()) {}
Multipart::Multipart(std::string boundary) : boundary_(std::move(boundary)) {}

Result<Unit> Multipart::add(MultipartPart part) {
  // body() writes the content type unescaped, so it is checked here. A refused part is not stored,
  // and an empty type is accepted because it means no Content-Type line.
  if (!part.content_type.empty())
    if (auto type = parse_media_type(part.content_type); !type) return std::move(type).error();
  parts_.push_back(std::move(part));
  return Unit{};
}

std::string Multipart::content_type() const { return "multipart/form-data; boundary=" + boundary_; }

std::string Multipart::body() const {
  std::string out;
  for (const auto& p : parts_) {
    out += "--" + boundary_ + "\r\n";
    out += "Content-Disposition: form-data; name=\"" + escape_part_header_value(p.name) + "\"";
    if (p.filename) out += "; filename=\"" + escape_part_header_value(*p.filename) + "\"";
    out += "\r\n";
    if (!p.content_type.empty()) out += "Content-Type: " + p.content_type + "\r\n";
    out += "\r\n";
    out += p.data;
    // This line break belongs to the delimiter that follows, not to the data, so a reader gets
    // p.data back without it.
    out += "\r\n";
  }
  out += "--" + boundary_ + "--\r\n";
  return out;
}

// Builds the whole body to measure it, so the length matches body() but costs as much.
std::size_t Multipart::size() const { return body().size(); }

}  // namespace wendral::net
