// Check-digit and structure tests of the national identity and tax numbers
// of the country table. Each takes the whole matched text (UTF-8), never
// fails and never looks outside it. The two that need today's date take it
// as days since 1970-01-01 (UTC); the one-argument forms read the system
// clock.
#pragma once
#include <cstdint>
#include <string_view>

namespace wendral::masking {

// Whole days since 1970-01-01 on the system clock, 0 before 1970.
std::int64_t system_days_since_epoch();

bool au_abn_valid(std::string_view text);
bool au_acn_valid(std::string_view text);
bool au_tfn_valid(std::string_view text);
bool au_medicare_valid(std::string_view text);
bool ca_sin_valid(std::string_view text);
bool fi_hetu_valid(std::string_view text);
bool de_tax_id_valid(std::string_view text);
bool in_aadhaar_valid(std::string_view text);
bool it_fiscal_code_valid(std::string_view text);
bool it_vat_code_valid(std::string_view text);
bool kr_rrn_valid(std::string_view text);
bool kr_frn_valid(std::string_view text);
bool kr_rrn_unchecked(std::string_view text);
bool kr_frn_unchecked(std::string_view text);
bool kr_brn_valid(std::string_view text);
bool ph_tin_valid(std::string_view text);
bool pl_pesel_valid(std::string_view text);
bool sg_uen_valid(std::string_view text, std::int64_t today_days);
bool sg_uen_valid(std::string_view text);
bool za_id_valid(std::string_view text, std::int64_t today_days);
bool za_id_valid(std::string_view text);
bool es_nif_valid(std::string_view text);
bool es_nie_valid(std::string_view text);
bool se_personnummer_valid(std::string_view text);
bool se_orgnr_valid(std::string_view text);
bool th_tnin_valid(std::string_view text);
bool uk_nhs_valid(std::string_view text);

}  // namespace wendral::masking
