// PDF to text with poppler-cpp.
#include "extract/pdf.hpp"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <climits>
#include <memory>

namespace wendral::extract {
namespace {

// poppler reports through this function instead of standard error; the
// last report explains a document that does not open.
thread_local std::string t_last;
void keep_last(const std::string& message, void*) { t_last = message; }

}  // namespace

Result<std::string, std::string> pdf_to_text(std::string_view bytes) {
  poppler::set_debug_error_function(keep_last, nullptr);
  t_last.clear();
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return err(std::string("the PDF is too large"));
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!doc) return err(t_last.empty() ? std::string("the PDF could not be opened") : "the PDF could not be opened: " + t_last);
  if (doc->is_locked()) return err(std::string("the PDF is protected by a password"));
  std::string out;
  const int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    const poppler::byte_array utf8 = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    out.append(utf8.data(), utf8.size());
  }
  return out;
}

}  // namespace wendral::extract
