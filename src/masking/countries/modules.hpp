// Row lists of the per-country modules, as written before the boundary
// rewrite of the table build.
#pragma once
#include <span>
#include <string_view>
#include <vector>

#include "masking/countries/table.hpp"

namespace wendral::masking::countries {

struct RowDef {
  std::string_view id;
  std::string_view pattern;  // pattern text in the detector dialect
  std::span<const std::string_view> cues;
  TextCheck validator = nullptr;
  TextCheck unchecked_accept = nullptr;
  PiiKind kind = PiiKind::national_id;
};

std::vector<RowDef> australia_rows();
std::vector<RowDef> canada_rows();
std::vector<RowDef> finland_rows();
std::vector<RowDef> germany_rows();
std::vector<RowDef> india_rows();
std::vector<RowDef> italy_rows();
std::vector<RowDef> korea_rows();
std::vector<RowDef> philippines_rows();
std::vector<RowDef> poland_rows();
std::vector<RowDef> singapore_rows();
std::vector<RowDef> south_africa_rows();
std::vector<RowDef> spain_rows();
std::vector<RowDef> sweden_rows();
std::vector<RowDef> thailand_rows();
std::vector<RowDef> uk_rows();
std::vector<RowDef> us_rows();

}  // namespace wendral::masking::countries
