#include "masking/countries/table.hpp"

#include <map>

#include "masking/countries/modules.hpp"

namespace wendral::masking {

const std::array<std::string_view, 17> COUNTRY_ORDER{
    "australia", "canada",    "finland",      "germany", "india",  "italy",    "korea", "nigeria", "philippines",
    "poland",    "singapore", "south_africa", "spain",   "sweden", "thailand", "uk",    "us"};

namespace {

std::vector<countries::RowSpec> module_rows(std::string_view country) {
  using namespace countries;
  if (country == "australia") return australia_rows();
  if (country == "canada") return canada_rows();
  if (country == "finland") return finland_rows();
  if (country == "germany") return germany_rows();
  if (country == "india") return india_rows();
  if (country == "italy") return italy_rows();
  if (country == "korea") return korea_rows();
  if (country == "philippines") return philippines_rows();
  if (country == "poland") return poland_rows();
  if (country == "singapore") return singapore_rows();
  if (country == "south_africa") return south_africa_rows();
  if (country == "spain") return spain_rows();
  if (country == "sweden") return sweden_rows();
  if (country == "thailand") return thailand_rows();
  if (country == "uk") return uk_rows();
  if (country == "us") return us_rows();
  return {};  // nigeria
}

}  // namespace

std::string ascii_boundaries(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 64);
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '\\' && i + 1 < p.size()) {
      if (p[i + 1] == 'b') {
        out += "(?-u:\\b)";
      } else {
        out += p[i];
        out += p[i + 1];
      }
      ++i;
      continue;
    }
    out += p[i];
  }
  return out;
}

std::vector<CountryDetector> build_country_detectors() {
  // One compiled value per distinct pattern text (two rows share one).
  std::map<std::string, std::shared_ptr<const Regex>, std::less<>> compiled;
  auto compile = [&](const std::string& text) -> std::shared_ptr<const Regex> {
    if (auto it = compiled.find(text); it != compiled.end()) return it->second;
    std::shared_ptr<const Regex> re = Regex::try_compile(text);
    compiled.emplace(text, re);
    return re;
  };
  std::vector<CountryDetector> table;
  for (std::string_view country : COUNTRY_ORDER) {
    for (const countries::RowSpec& row : module_rows(country)) {
      std::shared_ptr<const Regex> re;
      if (row.pattern.find("\\b") != std::string_view::npos) re = compile(ascii_boundaries(row.pattern));
      if (!re) re = compile(std::string(row.pattern));
      if (!re) continue;  // fixed texts always compile; a broken row is skipped, never half-used
      table.push_back({std::move(re), row.cues, row.id, row.validator, row.unchecked_accept, row.kind});
    }
  }
  return table;
}

const std::vector<CountryDetector>& country_detectors() {
  static const std::vector<CountryDetector> table = build_country_detectors();
  return table;
}

}  // namespace wendral::masking
