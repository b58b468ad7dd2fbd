// The capped, optionally duplicate-refusing JSON reader (a SAX builder over
// nlohmann's tokenizer).
#include "local_mcp/json_read.hpp"

#include <set>
#include <vector>

#include <fmt/format.h>

namespace wendral::local_mcp {
namespace {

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

  Json root;

 private:
  bool fail(std::string why) {
    if (error_) *error_ = std::move(why);
    return false;
  }
  // Places a value in the innermost open container (or as the root).
  Json* place(Json v) {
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
  bool put(Json v) {
    place(std::move(v));
    return true;
  }
  bool open(Json container) {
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

}  // namespace

std::optional<Json> read_json(std::string_view text, const JsonReadOptions& options, std::string* error) {
  std::string why;
  Builder b(options, &why);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &b, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception& e) {
    why = e.what();
    ok = false;
  }
  if (!ok) {
    if (error) *error = why.empty() ? "not a JSON value" : why;
    return std::nullopt;
  }
  return std::move(b.root);
}

}  // namespace wendral::local_mcp
