// The one reader for JSON that comes from outside the process: cloud answers
// and event streams, the page's command arguments, local servers, the relay.
// It caps nesting depth: a value that passes the cap can be copied, compared
// and written by the recursive code of the JSON library and ours without
// running out of stack, while 100,000 brackets (200 KB) would end the
// process. The reader itself never recurses.
//
// Objects keep the last value of a repeated name. Error texts are valid
// UTF-8 whatever the input held, so they can travel to the page as they are.
#pragma once
#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.hpp"
#include "core/result.hpp"

namespace wendral::json {

// Containers nested deeper than this are refused (the outermost value is
// level 1).
inline constexpr std::size_t kMaxDepth = 512;

struct ReadError {
  std::string message;      // the reader's sentence with its position
  std::string description;  // the sentence alone, for callers that place it themselves
  std::size_t offset = 0;   // byte offset where the fault was found
  bool too_deep = false;
};

// One member name as the reader meets it: the depth of its object (1: the
// outermost value), a number that tells the objects of one text apart, and
// the name. Lets a record reader refuse names given twice.
struct NameSeen {
  std::size_t depth;
  std::size_t object;
  std::string_view name;
};

struct ReadOptions {
  std::size_t max_depth = kMaxDepth;
  // Ordered values only: members of every object in ascending byte order of
  // their names (std::map-backed values are always in that order).
  bool sort_members = false;
  std::function<void(const NameSeen&)> on_name;
};

// Reads exactly one JSON value (white space around it allowed).
template <class BasicJson>
Result<BasicJson, ReadError> read(std::string_view text, const ReadOptions& options = {});

extern template Result<nlohmann::json, ReadError> read<nlohmann::json>(std::string_view, const ReadOptions&);
extern template Result<nlohmann::ordered_json, ReadError> read<nlohmann::ordered_json>(std::string_view,
                                                                                     const ReadOptions&);

// The form in which a parsed value leaves the program again (an API answer
// handed to the page): members of every object in ascending byte order of
// their names, a repeated name keeping its last value.
inline Result<Json, ReadError> read_sorted(std::string_view text, ReadOptions options = {}) {
  options.sort_members = true;
  return read<Json>(text, options);
}

// A name given twice in the object that is the value of one member: the
// reader keeps the last value, so record readers learn of the repeat here.
struct RepeatedName {
  std::string member;  // the member whose object repeats a name ("rect")
  std::string name;    // the repeated name ("top")
  bool operator==(const RepeatedName&) const = default;
};

// Collects, as ReadOptions::on_name, the names given twice in the objects
// that are member values of one object: the outermost one when `path` is
// empty, else the object reached from it through the members of `path`.
//   {"rect": {"top": 1, "top": 2}}            -> {"rect", "top"}
//   path {"args"}: {"args": {"rect": {"top": 1, "top": 2}}} -> the same
// Deeper objects, and objects inside arrays, are not looked at.
class RepeatedNames {
 public:
  explicit RepeatedNames(std::vector<std::string> path = {}) : path_(std::move(path)) {}
  void operator()(const NameSeen& n);
  std::vector<RepeatedName> take() { return std::move(found_); }

 private:
  std::vector<std::string> path_;
  std::vector<std::string> last_;  // the last name met at each depth above the records
  std::set<std::pair<std::size_t, std::string>, std::less<>> seen_;  // (object, name)
  std::vector<RepeatedName> found_;
};

// "line L column C" of the byte at `offset` (both from 1, columns in bytes).
std::string line_column_of(std::string_view text, std::size_t offset);

}  // namespace wendral::json
