// The capped JSON reader: the library's lexer and grammar driven through our
// own SAX builder, which keeps an explicit stack, refuses deep nesting and
// places object members without a quadratic search.
#include "core/json_read.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/utf8.hpp"

namespace wendral::json {
namespace {

using Sax = nlohmann::json;  // the SAX interface's types (std::string strings)

// Where `max` levels are first passed: the offset of the opening bracket,
// or the text's size when they never are. Only run after the builder
// refused, so the happy path reads the text once.
std::size_t depth_passed_at(std::string_view text, std::size_t max) {
  // Quotes are tracked so that brackets inside strings don't count: with a `max` of 1, the text
  // ["[",[ gives 5, not 2.
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // Skipping the byte after a backslash keeps an escaped quote from ending the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > max) return i;
        break;
      case ']':
      case '}':
        if (depth) --depth;
        break;
      default: break;
    }
  }
  return text.size();
}

// Receives the parser's events and assembles the value bottom up. Each open container is a frame
// on stack_; a finished one is popped and handed to put() like a scalar, which stores it in the
// frame below or as the root. Returning false from an event stops the parse.
template <class J>
class Builder {
 public:
  Builder(const ReadOptions& o) : opts_(o) {}

  bool null() { return put(J(nullptr)); }
  bool boolean(bool v) { return put(J(v)); }
  bool number_integer(Sax::number_integer_t v) { return put(J(v)); }
  bool number_unsigned(Sax::number_unsigned_t v) { return put(J(v)); }
  bool number_float(Sax::number_float_t v, const std::string&) { return put(J(v)); }
  bool string(std::string& v) { return put(J(std::move(v))); }
  bool binary(Sax::binary_t&) { return false; }  // not produced by the JSON grammar

  bool start_object(std::size_t) {
    if (!enter()) return false;
    Frame& f = stack_.emplace_back();
    f.object = true;
    f.id = objects_++;
    return true;
  }
  bool key(std::string& k) {
    // The name waits in the object's frame until put() pairs it with its value. A container value
    // gets its own frame on top, so the name is still there when that closes.
    Frame& f = stack_.back();
    f.key = std::move(k);
    // The object's own frame is already pushed, so the stack size is its depth, 1 for the
    // outermost. The name is a view into the frame and put() moves it away, so a callback must
    // copy what it keeps.
    if (opts_.on_name) opts_.on_name(NameSeen{stack_.size(), f.id, f.key});
    return true;
  }
  bool end_object() {
    // The members live in the top frame, so the value is built before the pop.
    J value = finish_object(stack_.back().members);
    stack_.pop_back();
    return put(std::move(value));
  }
  bool start_array(std::size_t) {
    if (!enter()) return false;
    Frame& f = stack_.emplace_back();
    f.array = J::array();
    return true;
  }
  bool end_array() {
    J value = std::move(stack_.back().array);
    stack_.pop_back();
    return put(std::move(value));
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    // The library passes the number of bytes read, so the last byte read is one before it: 3 gives
    // offset 2.
    error_offset_ = position > 0 ? position - 1 : 0;
    error_ = e.what();
    return false;
  }

  J take() { return std::move(root_); }
  bool too_deep() const { return too_deep_; }
  const std::string& error() const { return error_; }
  std::size_t error_offset() const { return error_offset_; }

 private:
  struct Frame {
    bool object = false;
    std::size_t id = 0;
    std::string key;
    std::vector<std::pair<std::string, J>> members;
    J array;
  };

  bool enter() {
    // Checked before a frame is pushed: with a cap of 512, the 513th open container is refused.
    if (stack_.size() < opts_.max_depth) return true;
    too_deep_ = true;
    return false;
  }

  bool put(J&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Frame& f = stack_.back();
    if (f.object) f.members.emplace_back(std::move(f.key), std::move(v));
    else f.array.template get_ref<typename J::array_t&>().push_back(std::move(v));
    return true;
  }

  // A repeated name keeps its last value; ordered values keep the place of
  // its first occurrence unless sorted.
  J finish_object(std::vector<std::pair<std::string, J>>& members) {
    J out = J::object();
    auto& obj = out.template get_ref<typename J::object_t&>();
    if constexpr (std::is_same_v<typename J::object_t, typename nlohmann::json::object_t>) {
      // Assigning in text order lets the last value of a repeated name win.
      for (auto& [k, v] : members) obj.insert_or_assign(std::move(k), std::move(v));
    } else if (opts_.sort_members) {
      // Stability keeps equal names in text order, so the last of each run is the latest: b:1,
      // a:2, b:3 sorts to a:2, b:1, b:3 and gives a:2, b:3.
      std::stable_sort(members.begin(), members.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      obj.reserve(members.size());
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
        obj.emplace_back(std::move(members[i].first), std::move(members[i].second));
      }
    } else {
      // Keep the first place of each name; later values overwrite.
      std::vector<std::size_t> slot(members.size());
      // slot[i] is the index where member i's name first occurs, and kept counts the distinct
      // names.
      std::size_t kept = 0;
      // Small objects are searched directly, at most 120 name comparisons for 16 members; larger
      // ones use a hash table to avoid quadratic time.
      if (members.size() <= 16) {
        for (std::size_t i = 0; i < members.size(); ++i) {
          std::size_t j = 0;
          while (j < i && members[slot[j]].first != members[i].first) ++j;
          slot[i] = j < i ? slot[j] : i;
          if (slot[i] == i) ++kept;
        }
      } else {
        // The keys are views into the members' names, so no name may be moved while this table is
        // in use.
        std::unordered_map<std::string_view, std::size_t> first;
        first.reserve(members.size());
        for (std::size_t i = 0; i < members.size(); ++i) {
          auto [it, fresh] = first.emplace(members[i].first, i);
          slot[i] = it->second;
          if (fresh) ++kept;
        }
      }
      // Values move to their first place in text order: a:1, b:2, a:3 has slots 0, 1, 0 and
      // becomes a:3, b:2.
      for (std::size_t i = 0; i < members.size(); ++i)
        if (slot[i] != i) members[slot[i]].second = std::move(members[i].second);
      obj.reserve(kept);
      for (std::size_t i = 0; i < members.size(); ++i)
        if (slot[i] == i) obj.emplace_back(std::move(members[i].first), std::move(members[i].second));
    }
    return out;
  }

  // Held by reference, so the options must outlive the builder.
  const ReadOptions& opts_;
  std::vector<Frame> stack_;
  J root_;
  // Numbers objects in opening order; arrays take no number.
  std::size_t objects_ = 0;
  bool too_deep_ = false;
  std::string error_;
  std::size_t error_offset_ = 0;
};

}  // namespace

void RepeatedNames::operator()(const NameSeen& n) {
  // The outermost object is depth 1, so records sit at depth 2 for an empty path and at 3 for
  // {"args"}.
  const std::size_t record_depth = path_.size() + 2;
  if (n.depth < record_depth) {
    // A member of the path or of the object holding the records: what
    // follows is inside its value.
    last_.resize(n.depth);
    // The resize also drops names left from deeper levels of an earlier member.
    last_[n.depth - 1] = n.name;
    return;
  }
  // A short last_ means an array lies between: in {"args": [{"top": 1}]} with path {"args"}, "top"
  // is at depth 3 but only one enclosing name is known.
  if (n.depth != record_depth || last_.size() != record_depth - 1) return;
  for (std::size_t i = 0; i < path_.size(); ++i)
    if (last_[i] != path_[i]) return;
  // The object number keeps equal names in sibling records from counting as repeats.
  if (seen_.emplace(n.object, std::string(n.name)).second) return;
  // last_.back() names the member whose value is this object. A third occurrence of the name adds
  // nothing new to found_.
  RepeatedName r{last_.back(), std::string(n.name)};
  for (const auto& f : found_)
    if (f == r) return;
  found_.push_back(std::move(r));
}

std::string line_column_of(std::string_view text, std::size_t offset) {
  if (offset > text.size()) offset = text.size();
  std::size_t line = 1, start = 0;
  for (std::size_t i = 0; i < offset; ++i)
    if (text[i] == '\n') {
      ++line;
      start = i + 1;
    }
  return fmt::format("line {} column {}", line, offset - start + 1);
}

template <class BasicJson>
Result<BasicJson, ReadError> read(std::string_view text, const ReadOptions& options) {
  Builder<BasicJson> b(options);
  if (Sax::sax_parse(text.begin(), text.end(), &b)) return b.take();
  ReadError e;
  // Tested first because a refusal by enter() stops the parse without a parse_error event, leaving
  // the error text empty.
  if (b.too_deep()) {
    e.too_deep = true;
    e.offset = depth_passed_at(text, options.max_depth);
    e.description = fmt::format("nesting deeper than {} levels", options.max_depth);
    e.message = e.description + " at " + line_column_of(text, e.offset);
    return e;
  }
  // The library's sentence, which quotes the bytes it last read.
  e.message = utf8_lossy(b.error());
  // The library puts its position before the first ": ", so the text after it is the bare
  // description.
  auto colon = e.message.find(": ");
  e.description = colon == std::string::npos ? e.message : e.message.substr(colon + 2);
  e.offset = b.error_offset();
  return e;
}

// The template body is visible only here, so another value type needs its own instantiation to
// link.
template Result<nlohmann::json, ReadError> read<nlohmann::json>(std::string_view, const ReadOptions&);
template Result<nlohmann::ordered_json, ReadError> read<nlohmann::ordered_json>(std::string_view,
                                                                              const ReadOptions&);

}  // namespace wendral::json
