// Helpers shared by the detector tests.
#pragma once
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "masking/vocabulary.hpp"
#include "core/json.hpp"

namespace wendral::masking::testing {

// What a test compares of a candidate.
struct Found {
  std::string evidence;
  std::string text;
  Certainty certainty;
  bool operator==(const Found&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Found& f) {
  return os << "{" << f.evidence << " '" << f.text << "' " << certainty_json_name(f.certainty) << "}";
}

using Rule = void (*)(std::string_view, CandidateList&);

inline std::vector<Found> found(const CandidateList& list) {
  std::vector<Found> out;
  for (const auto& c : list) out.push_back({std::string(c.evidence), c.text, c.certainty});
  return out;
}

inline std::vector<Found> run(Rule rule, std::string_view text) {
  CandidateList list;
  rule(text, list);
  for (const auto& c : list) {
    // Every candidate is a faithful slice, with no cue flag or normal form.
    if (text.substr(c.start, c.end - c.start) != c.text || c.cued || c.normalised) {
      throw std::logic_error("candidate does not slice the text: " + c.text);
    }
  }
  return found(list);
}

inline const Json& identifier_fixtures() {
  static const Json j = [] {
    std::ifstream in(std::string(WENDRAL_MASKING_FIXTURES) + "/identifiers.json");
    if (!in) throw std::runtime_error("identifiers.json missing");
    return Json::parse(in);
  }();
  return j;
}

// Values of one fixture entry with the given validity.
inline std::vector<std::string> fixture_values(const char* name, bool valid) {
  std::vector<std::string> out;
  for (const auto& c : identifier_fixtures().at(name).at("cases")) {
    if (c.at(1).get<bool>() == valid) out.push_back(c.at(0).get<std::string>());
  }
  return out;
}

}  // namespace wendral::masking::testing
