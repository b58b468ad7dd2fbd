// Office Open XML documents: the text of a word-processing document
// (DOCX) and of a workbook (XLSX), read from their ZIP archive through the
// XML pull reader. Entries are inflated in pieces, never held whole, and a
// document may inflate to at most kMaxInflatedBytes in all.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace wendral::extract {

inline constexpr std::size_t kMaxExtractBytes = 67'108'864;
// A fixed multiple of the input limit: past it an archive is a bomb.
inline constexpr std::uint64_t kMaxInflatedBytes = std::uint64_t{8} * kMaxExtractBytes;

using TextResult = Result<std::string, std::string>;

// Chooses DOCX ("word/document.xml" inside) or XLSX (entries under "xl/").
TextResult zip_document_to_text(std::string_view bytes);
TextResult docx_to_text(std::string_view bytes);
TextResult xlsx_to_text(std::string_view bytes);

bool is_worksheet_entry(std::string_view name);

}  // namespace wendral::extract
