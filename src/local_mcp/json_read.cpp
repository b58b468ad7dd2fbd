// The capped, optionally duplicate-refusing JSON reader: a tokenizer of our
// own in front of a builder of nlohmann values.
#include "local_mcp/json_read.hpp"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "core/ascii.hpp"
#include "core/utf8.hpp"
#include "local_mcp/tools_page.hpp"

namespace wendral::local_mcp {
namespace {

// Where the run of bytes a string holds as they are, from `i`, ends: at a
// quote, a backslash, a control character, a byte of a multi-byte sequence,
// or the end. Sixteen bytes at a time where the text has them.
std::size_t plain_run_end(std::string_view s, std::size_t i) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (s.size() - i >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    // As signed bytes, "below a space" is the control characters and every
    // byte from 0x80.
    __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                _mm_cmplt_epi8(v, space));
    if (int mask = _mm_movemask_epi8(stop)) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    i += 16;
  }
#endif
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    ++i;
  }
  return i;
}

class Builder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  Builder(const JsonReadOptions& o, std::string* error) : opts_(o), error_(error) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) {
    if (!open(Json::object())) return false;
    names_.emplace_back();
    objects_.push_back(++object_count_);
    if (staging_.size() <= open_objects_) staging_.emplace_back();
    staging_[open_objects_++].clear();
    return true;
  }
  bool key(string_t& k) {
    if (opts_.reject_duplicate_names && !names_.back().insert(k).second)
      return fail(fmt::format("duplicate member `{}`", k));
    if (opts_.on_name) opts_.on_name(JsonNameSeen{stack_.size(), objects_.back(), k});
    key_ = std::move(k);
    return true;
  }
  bool end_object() {
    names_.pop_back();
    objects_.pop_back();
    // The members move into the object once, at their final count.
    auto& members = staging_[--open_objects_];
    auto& object = static_cast<std::vector<Json::object_t::value_type>&>(stack_.back()->get_ref<Json::object_t&>());
    object.reserve(members.size());
    for (auto& [name, value] : members) object.emplace_back(std::move(name), std::move(value));
    members.clear();
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    if (error_ && error_->empty()) *error_ = e.what();
    return false;
  }

  // A value made elsewhere, placed as the next value.
  bool put(Json&& v) {
    place(std::move(v));
    return true;
  }
  Json root;

 private:
  bool fail(std::string why) {
    if (error_) *error_ = std::move(why);
    return false;
  }
  // Places a value in the innermost open container (or as the root).
  Json* place(Json&& v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    // An object's members wait in a vector of their own until it closes:
    // the object's own names are const, so each growth of its vector would
    // copy every member (values and all) instead of moving it. A repeated
    // name replaces the earlier value in its place, as the map would.
    auto& members = staging_[open_objects_ - 1];
    for (auto& [name, value] : members)
      if (name == key_) {
        value = std::move(v);
        return &value;
      }
    members.emplace_back(std::move(key_), std::move(v));
    return &members.back().second;
  }
  bool open(Json&& container) {
    if (stack_.size() >= opts_.max_depth) return fail(fmt::format("nested deeper than {} levels", opts_.max_depth));
    stack_.push_back(place(std::move(container)));
    return true;
  }

  const JsonReadOptions& opts_;
  std::string* error_;
  std::vector<Json*> stack_;
  std::vector<std::set<std::string>> names_;
  std::vector<std::size_t> objects_;
  std::size_t object_count_ = 0;
  std::string key_;
  // Members of the open objects by depth; inner vectors are kept for reuse,
  // and element addresses stay put while deeper objects are open.
  std::vector<std::vector<std::pair<std::string, Json>>> staging_;
  std::size_t open_objects_ = 0;
};

// Reads the text in one pass without recursion and hands each value to the
// builder. The library's lexer takes a character at a time through its input
// adapter and copies each into a token buffer kept for error messages, which
// made up most of reading a large tools/list page. The grammar and values are
// the library's: strict JSON, well-formed UTF-8, paired surrogate escapes,
// integers as signed or unsigned 64-bit values while they fit (else as
// doubles), infinite doubles refused, a leading byte order mark skipped.
template <class Handler>
class Reader {
 public:
  Reader(std::string_view text, Handler& b, std::string* error) : s_(text), b_(b), error_(error) {}

  bool run() {
    if (s_.starts_with("\xEF\xBB\xBF")) i_ = 3;
    std::vector<char> open;  // '{' or '[' per open container
    std::string text;
  value:
    skip_space();
    if (i_ >= s_.size()) return fail("unexpected end of input; expected a value");
    switch (s_[i_]) {
      case '{':
        if (!b_.start_object(std::size_t(-1))) return false;
        ++i_;
        skip_space();
        if (i_ < s_.size() && s_[i_] == '}') {
          ++i_;
          b_.end_object();
          goto after;
        }
        open.push_back('{');
        goto name;
      case '[':
        if (!b_.start_array(std::size_t(-1))) return false;
        ++i_;
        skip_space();
        if (i_ < s_.size() && s_[i_] == ']') {
          ++i_;
          b_.end_array();
          goto after;
        }
        open.push_back('[');
        goto value;
      case '"':
        if (!string(text)) return false;
        b_.string(text);
        goto after;
      case 't':
        if (!word("true")) return false;
        b_.boolean(true);
        goto after;
      case 'f':
        if (!word("false")) return false;
        b_.boolean(false);
        goto after;
      case 'n':
        if (!word("null")) return false;
        b_.null();
        goto after;
      default:
        if (s_[i_] == '-' || ascii::is_digit(s_[i_])) {
          if (!number()) return false;
          goto after;
        }
        return fail("unexpected character; expected a value");
    }
  name:
    skip_space();
    if (i_ >= s_.size() || s_[i_] != '"') return fail("expected a member name");
    if (!string(text)) return false;
    if (!b_.key(text)) return false;
    skip_space();
    if (i_ >= s_.size() || s_[i_] != ':') return fail("expected ':' after a member name");
    ++i_;
    goto value;
  after:
    skip_space();
    if (open.empty()) {
      if (i_ != s_.size()) return fail("unexpected text after the value");
      return true;
    }
    if (i_ >= s_.size()) return fail("unexpected end of input");
    if (s_[i_] == ',') {
      ++i_;
      if (open.back() == '{') goto name;
      goto value;
    }
    if (s_[i_] == (open.back() == '{' ? '}' : ']')) {
      ++i_;
      if (open.back() == '{') b_.end_object();
      else b_.end_array();
      open.pop_back();
      goto after;
    }
    return fail(open.back() == '{' ? "expected ',' or '}'" : "expected ',' or ']'");
  }

 private:
  bool fail(std::string_view what) {
    if (error_ && error_->empty()) *error_ = fmt::format("syntax error at byte {}: {}", i_, what);
    return false;
  }

  void skip_space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
  }

  bool word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return fail("invalid literal");
    i_ += w.size();
    return true;
  }

  // Four hexadecimal digits after "\u".
  bool hex4(unsigned& out) {
    if (s_.size() - i_ < 4) return fail("incomplete \\u escape");
    out = 0;
    for (int k = 0; k < 4; ++k) {
      int d = ascii::hex_value(s_[i_ + k]);
      if (d < 0) return fail("invalid \\u escape");
      out = out * 16 + static_cast<unsigned>(d);
    }
    i_ += 4;
    return true;
  }

  // From the opening quote to past the closing one; `out` is the decoded text.
  bool string(std::string& out) {
    out.clear();
    ++i_;
    for (;;) {
      std::size_t run = plain_run_end(s_, i_);
      out.append(s_.data() + i_, run - i_);
      i_ = run;
      if (i_ >= s_.size()) return fail("unterminated string");
      auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return fail("control character in a string; it must be escaped");
      if (c >= 0x80) {
        std::size_t bad = 0;
        std::size_t n = utf8_sequence(s_, i_, &bad);
        if (n == 0) return fail("invalid UTF-8 in a string");
        out.append(s_.data() + i_, n);
        i_ += n;
        continue;
      }
      // A backslash.
      if (++i_ >= s_.size()) return fail("unterminated string");
      char e = s_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("a low surrogate escape without a high one");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned low = 0;
            if (s_.substr(i_, 2) != "\\u") return fail("a high surrogate escape without a low one");
            i_ += 2;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail("a high surrogate escape without a low one");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default: --i_; return fail("invalid escape in a string");
      }
    }
  }

  bool digits() {
    std::size_t start = i_;
    while (i_ < s_.size() && ascii::is_digit(s_[i_])) ++i_;
    return i_ > start;
  }

  bool number() {
    const std::size_t start = i_;
    const bool negative = s_[i_] == '-';
    if (negative) ++i_;
    if (i_ >= s_.size() || !ascii::is_digit(s_[i_])) return fail("invalid number; expected a digit");
    if (s_[i_] == '0') ++i_;
    else digits();
    bool integral = true;
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      integral = false;
      if (!digits()) return fail("invalid number; expected a digit after '.'");
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      integral = false;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digits()) return fail("invalid number; expected a digit in the exponent");
    }
    const char* first = s_.data() + start;
    const char* last = s_.data() + i_;
    if (integral) {
      if (negative) {
        std::int64_t v = 0;
        if (std::from_chars(first, last, v).ec == std::errc()) return b_.number_integer(v);
      } else {
        std::uint64_t v = 0;
        if (std::from_chars(first, last, v).ec == std::errc()) return b_.number_unsigned(v);
      }
    }
    // Beyond 64 bits, or with a fraction or exponent: a double, rounded as
    // strtod rounds it (in the C locale's notation whatever the process's).
    double d = 0;
    if (std::from_chars(first, last, d).ec != std::errc()) {
      static locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", nullptr);
      std::string token(first, last);
      d = ::strtod_l(token.c_str(), nullptr, c_locale);
    }
    if (!std::isfinite(d)) {
      i_ = start;
      return fail("number out of range");
    }
    return b_.number_float(d, {});
  }

  std::string_view s_;
  std::size_t i_ = 0;
  Handler& b_;
  std::string* error_;
};

// Reads an answer's messages with a Builder, except each message's "result",
// which goes member by member into a ToolsPage: names, descriptions and
// unknown members are never made into values, only the kept schemas and
// annotations are. A repeated name counts as the builder counts it (the
// last value wins), so the page is the one tools_page_of gives for the
// result the builder would have made.
class PageHandler {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;

  PageHandler(std::vector<ToolsPage>& pages, std::size_t text_size, std::string* error)
      : pages_(pages), error_(error), text_size_(text_size), envelope_(opts_, error), part_(unbounded_, error) {
    open_.reserve(4);
    frames_.reserve(16);
  }

  bool null() { return scalar([&](Builder& b) { return b.null(); }); }
  bool boolean(bool v) { return scalar([&](Builder& b) { return b.boolean(v); }); }
  bool number_integer(number_integer_t v) {
    return scalar([&](Builder& b) { return b.number_integer(v); });
  }
  bool number_unsigned(number_unsigned_t v) {
    return scalar([&](Builder& b) { return b.number_unsigned(v); });
  }
  bool number_float(number_float_t v, const string_t& t) {
    return scalar([&](Builder& b) { return b.number_float(v, t); });
  }
  bool string(string_t& v) {
    if (frames_.empty() && !result_next_) return envelope_.string(v);
    Slot slot = next_slot();
    if (slot == Slot::build) return part_.string(v);
    if (slot == Slot::name) {
      tool_.name = std::move(v);
      named_ = true;
    } else if (slot == Slot::description) {
      tool_.description = std::move(v);
    } else if (slot == Slot::cursor) {
      if (v.empty()) page().next_cursor.reset();
      else page().next_cursor = std::move(v);
    } else {
      other_scalar(slot);
    }
    return after_scalar();
  }

  bool start_object(std::size_t n) {
    if (depth_ >= kPeerMaxDepth) return too_deep();
    ++depth_;
    if (frames_.empty() && !result_next_) {
      if (!envelope_.start_object(n)) return false;
      open_.push_back('{');
      return true;
    }
    Slot slot = next_slot();
    switch (slot) {
      case Slot::result:
        result_next_ = false;
        pages_.emplace_back();
        page().shaped = true;  // until the result shows otherwise
        tools_seen_ = false;
        frames_.push_back({Frame::result});
        return true;
      case Slot::tool:
        tool_ = ToolSummary{};
        named_ = false;
        frames_.push_back({Frame::tool});
        return true;
      case Slot::schema:
      case Slot::annotations:
        part_.start_object(n);
        frames_.push_back({slot == Slot::schema ? Frame::schema : Frame::annotations});
        return true;
      case Slot::build:
        part_.start_object(n);
        frames_.push_back({Frame::build, true});
        return true;
      default:
        other_container(slot);
        frames_.push_back({Frame::skip});
        return true;
    }
  }
  bool start_array(std::size_t n) {
    if (depth_ >= kPeerMaxDepth) return too_deep();
    ++depth_;
    if (frames_.empty() && !result_next_) {
      if (!envelope_.start_array(n)) return false;
      open_.push_back('[');
      return true;
    }
    Slot slot = next_slot();
    if (slot == Slot::result) {
      result_next_ = false;
      pages_.emplace_back();
    }
    if (slot == Slot::tools) {
      tools_seen_ = true;
      tools_ok_ = true;
      page().tools.clear();
      // Room for about as many tools as the text could hold at a small
      // tool's size: growing a vector of large elements step by step costs
      // each step a large block, and the allocator merges its free lists for
      // each.
      page().tools.reserve(std::min<std::size_t>(text_size_ / 256, 1 << 16));
      frames_.push_back({Frame::tools});
      return true;
    }
    if (slot == Slot::build) {
      part_.start_array(n);
      frames_.push_back({Frame::build, false});
      return true;
    }
    if (slot != Slot::result) other_container(slot);
    frames_.push_back({Frame::skip});
    return true;
  }
  bool key(string_t& k) {
    if (frames_.empty()) {
      bool result = k == "result" && message_level();  // (the builder takes the name)
      if (!envelope_.key(k)) return false;
      result_next_ = result;
      return true;
    }
    switch (frames_.back().kind) {
      case Frame::result:
        member_ = k == "tools" ? Slot::tools : k == "nextCursor" ? Slot::cursor : Slot::skip;
        return true;
      case Frame::tool:
        member_ = k == "name"          ? Slot::name
                  : k == "description" ? Slot::description
                  : k == "inputSchema" ? Slot::schema
                  : k == "annotations" ? Slot::annotations
                                       : Slot::skip;
        return true;
      case Frame::schema:
      case Frame::annotations:
      case Frame::build: return part_.key(k);
      default: return true;
    }
  }
  bool end_object() { return end(); }
  bool end_array() { return end(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    if (error_ && error_->empty()) *error_ = e.what();
    return false;
  }

  Json& root() { return envelope_.root; }

 private:
  // What the next value is for.
  enum class Slot { result, tools, cursor, tool, name, description, schema, annotations, build, skip };
  struct Frame {
    enum Kind { result, tools, tool, schema, annotations, build, skip } kind;
    bool object = false;  // build: which container the builder closes
  };

  ToolsPage& page() { return pages_.back(); }

  // The open object is a message: the outermost value, or an element of an
  // outermost array.
  bool message_level() const {
    return (open_.size() == 1 && open_[0] == '{') || (open_.size() == 2 && open_[0] == '[' && open_[1] == '{');
  }

  Slot next_slot() const {
    if (frames_.empty()) return Slot::result;
    switch (frames_.back().kind) {
      case Frame::result:
      case Frame::tool: return member_;
      case Frame::tools: return Slot::tool;
      case Frame::skip: return Slot::skip;
      default: return Slot::build;
    }
  }

  // A scalar, or any value that is not what its slot takes.
  void other_scalar(Slot slot) {
    switch (slot) {
      case Slot::tools:
        tools_seen_ = true;
        tools_ok_ = false;
        break;
      case Slot::tool: tools_ok_ = false; break;
      case Slot::cursor: page().next_cursor.reset(); break;
      case Slot::name: named_ = false; break;
      case Slot::description: tool_.description.reset(); break;
      case Slot::schema: tool_.input_schema.reset(); break;
      case Slot::annotations: tool_.annotations.reset(); break;
      default: break;
    }
  }
  void other_container(Slot slot) { other_scalar(slot); }

  template <class F>
  bool scalar(F&& f) {
    if (frames_.empty() && !result_next_) return f(envelope_);
    Slot slot = next_slot();
    if (slot == Slot::build) return f(part_);
    other_scalar(slot);
    return after_scalar();
  }

  // A scalar result is the whole result.
  bool after_scalar() {
    if (result_next_) {
      result_next_ = false;
      pages_.emplace_back();
      page().shaped = false;
      return close_result();
    }
    return true;
  }

  bool end() {
    --depth_;
    if (frames_.empty()) {
      char c = open_.back();
      open_.pop_back();
      return c == '{' ? envelope_.end_object() : envelope_.end_array();
    }
    Frame f = frames_.back();
    frames_.pop_back();
    switch (f.kind) {
      case Frame::result:
        if (!tools_seen_ || !tools_ok_) {
          page().shaped = false;
          page().tools.clear();
          page().next_cursor.reset();
        }
        break;
      case Frame::tool:
        if (named_) page().tools.push_back(std::move(tool_));
        else tools_ok_ = false;
        break;
      case Frame::schema:
        part_.end_object();
        tool_.input_schema = std::move(part_.root);
        break;
      case Frame::annotations:
        part_.end_object();
        tool_.annotations = kept_annotations(part_.root);
        break;
      case Frame::build:
        if (f.object) part_.end_object();
        else part_.end_array();
        break;
      default: break;
    }
    return frames_.empty() ? close_result() : true;
  }

  // The result is read: the message holds its page's index.
  bool close_result() { return envelope_.put(Json::binary(Json::binary_t::container_type{}, pages_.size() - 1)); }

  bool too_deep() {
    if (error_) *error_ = fmt::format("nested deeper than {} levels", kPeerMaxDepth);
    return false;
  }

  std::vector<ToolsPage>& pages_;
  std::string* error_;
  std::size_t text_size_;
  JsonReadOptions opts_;
  JsonReadOptions unbounded_{std::size_t(-1), false, nullptr};
  Builder envelope_;  // the messages around the results
  Builder part_;      // a kept schema or annotations object
  std::vector<char> open_;  // the envelope's open containers
  std::vector<Frame> frames_;  // the result's open containers
  std::size_t depth_ = 0;
  bool result_next_ = false;
  Slot member_ = Slot::skip;
  ToolSummary tool_;
  bool named_ = false;
  bool tools_seen_ = false;
  bool tools_ok_ = false;
};

// Runs one reader over `text`; false (with `error` set) when it fails.
template <class Handler>
bool read_with(std::string_view text, Handler& h, std::string& why, std::string* error) {
  bool ok = false;
  try {
    ok = Reader<Handler>(text, h, &why).run();
  } catch (const std::exception& e) {
    why = e.what();
    ok = false;
  }
  if (!ok && error) *error = why.empty() ? "not a JSON value" : why;
  return ok;
}

}  // namespace

std::optional<Json> read_json(std::string_view text, const JsonReadOptions& options, std::string* error) {
  std::string why;
  Builder b(options, &why);
  if (!read_with(text, b, why, error)) return std::nullopt;
  return std::move(b.root);
}

std::optional<Json> read_answer_with_pages(std::string_view text, std::vector<ToolsPage>& pages,
                                           std::string* error) {
  std::string why;
  PageHandler h(pages, text.size(), &why);
  if (!read_with(text, h, why, error)) return std::nullopt;
  return std::move(h.root());
}

}  // namespace wendral::local_mcp
