// Row lists of the per-country modules, as written before the boundary
// rewrite of the table build.
#pragma once
#include <span>
#include <string_view>
#include <vector>

#include "masking/countries/table.hpp"

namespace wendral::masking::countries {

struct RowSpec {
  std::string_view id;
  std::string_view pattern;  // pattern text in the detector dialect
  std::span<const std::string_view> cues;
  TextCheck validator = nullptr;
  TextCheck unchecked_accept = nullptr;
  PiiKind kind = PiiKind::national_id;
};

std::vector<RowSpec> australia_rows();
std::vector<RowSpec> canada_rows();
std::vector<RowSpec> finland_rows();
std::vector<RowSpec> germany_rows();
std::vector<RowSpec> india_rows();
std::vector<RowSpec> italy_rows();
std::vector<RowSpec> korea_rows();
std::vector<RowSpec> philippines_rows();
std::vector<RowSpec> poland_rows();
std::vector<RowSpec> singapore_rows();
std::vector<RowSpec> south_africa_rows();
std::vector<RowSpec> spain_rows();
std::vector<RowSpec> sweden_rows();
std::vector<RowSpec> thailand_rows();
std::vector<RowSpec> uk_rows();
std::vector<RowSpec> us_rows();

}  // namespace wendral::masking::countries
