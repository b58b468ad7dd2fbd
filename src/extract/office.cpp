// DOCX and XLSX text: libzip opens the archive from memory, each part is
// inflated in pieces into the XML pull reader, checked as UTF-8 and capped.
#include "extract/office.hpp"

#include <zip.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "extract/office_libs.hpp"
#include "extract/text_decode.hpp"
#include "extract/xml_pull.hpp"

namespace wendral::extract {
namespace {

// Only reached once an archive was opened, which loaded the libraries.
const OfficeLibs& lib() { return *office_libs(); }

// zip_discard closes the archive without writing anything back and also releases the source it was
// opened from.
struct ZipCloser {
  void operator()(zip_t* z) const { lib().zip_discard(z); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { lib().zip_fclose(f); }
};

std::string zip_error_text(zip_error_t* e) {
  // The message belongs to the error object, so it is copied before the caller runs
  // zip_error_fini.
  std::string s = lib().zip_error_strerror(e);
  return s;
}

// One open archive with the names of its entries in central-directory order.
class Archive {
 public:
  // Opens the archive and collects its entry names at once, so later lookups need no library call.
  // `kind` only words the error message.
  static Result<Archive, std::string> open(std::string_view bytes, std::string_view kind) {
    if (!office_libs()) return err(fmt::format("not a readable {}: {}", kind, office_libs_error()));
    zip_error_t error;
    lib().zip_error_init(&error);
    // The zero tells libzip not to free the bytes. They are not copied either, so they must stay
    // in place for as long as the Archive lives.
    zip_source_t* src = lib().zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!src) {
      auto text = fmt::format("not a readable {}: {}", kind, zip_error_text(&error));
      lib().zip_error_fini(&error);
      return err(std::move(text));
    }
    zip_t* z = lib().zip_open_from_source(src, ZIP_RDONLY, &error);
    if (!z) {
      // A failed open leaves the source with the caller. After a successful one the archive owns
      // it, so only this path frees it.
      lib().zip_source_free(src);
      auto text = fmt::format("not a readable {}: {}", kind, zip_error_text(&error));
      lib().zip_error_fini(&error);
      return err(std::move(text));
    }
    lib().zip_error_fini(&error);
    Archive a;
    a.zip_.reset(z);
    const zip_int64_t n = lib().zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
      // ZIP_FL_ENC_RAW gives the stored bytes unconverted. An entry without a name gets an empty
      // one but keeps its own index.
      const char* name = lib().zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
      a.names_.push_back({name ? std::string(name) : std::string(), static_cast<zip_uint64_t>(i)});
    }
    return a;
  }

  struct Entry {
    std::string name;
    zip_uint64_t index;
  };
  const std::vector<Entry>& entries() const { return names_; }
  // Compares exactly, letter case included. With duplicate names the first in the directory wins.
  std::optional<zip_uint64_t> find(std::string_view name) const {
    for (const auto& e : names_)
      if (e.name == name) return e.index;
    return std::nullopt;
  }
  zip_t* get() const { return zip_.get(); }

 private:
  std::unique_ptr<zip_t, ZipCloser> zip_;
  std::vector<Entry> names_;
};

// The inflated bytes of one entry, piece by piece: counted against the
// document's budget and checked as UTF-8 on the way.
class EntryStream {
 public:
  // Takes ownership of the open file. The budget stays the caller's, so that several entries of
  // one document can draw on the same amount, and it must outlive the stream.
  EntryStream(zip_file_t* f, std::string name, std::uint64_t& budget)
      : file_(f), name_(std::move(name)), budget_(budget) {}

  // Gives the XML reader its next piece: the byte count, 0 at the end, or -1 on failure. A failure
  // sticks, so later calls answer -1 without inflating more.
  std::ptrdiff_t read(char* buf, std::size_t n) {
    if (failure_) return -1;
    const zip_int64_t got = lib().zip_fread(file_.get(), buf, n);
    if (got < 0) {
      fail(lib().zip_file_strerror(file_.get()));
      return -1;
    }
    const auto k = static_cast<std::uint64_t>(got);
    // Checked before the subtraction below, because an unsigned budget would wrap. The message
    // names the document's full allowance even when earlier entries have used part of it.
    if (k > budget_) {
      fail(fmt::format("it inflates past {} bytes", kMaxInflatedBytes));
      return -1;
    }
    // An entry that inflates past the size its archive declares for it is
    // damaged or lying (a bomb that declares little): no need to inflate
    // it up to the document's budget before refusing.
    if (declared_ && k > *declared_ - inflated_) {
      fail(fmt::format("it inflates past its declared {} bytes", *declared_));
      return -1;
    }
    // Counted only after both checks, so inflated_ never exceeds a declared size and the
    // subtraction above cannot wrap. With 100 bytes declared and 90 read, a piece of 20 is refused
    // because 10 remain.
    inflated_ += k;
    budget_ -= k;
    if (!utf8_.feed(std::string_view(buf, static_cast<std::size_t>(got)))) {
      fail("not valid UTF-8");
      return -1;
    }
    // A piece may end in the middle of a character, so an unfinished one is a fault only once the
    // entry has ended.
    if (got == 0 && !utf8_.finish()) {
      fail("not valid UTF-8");
      return -1;
    }
    return static_cast<std::ptrdiff_t>(got);
  }

  // Reads what the parser left unread, so that a fault further on still
  // counts; answers the failure, if any.
  const std::optional<std::string>& finish() {
    char buf[64 * 1024];
    while (!failure_ && read(buf, sizeof buf) > 0) {
    }
    return failure_;
  }

  void fail(std::string_view why) {
    // The first reason is kept; later ones do not replace it.
    if (!failure_) failure_ = fmt::format("could not read {}: {}", name_, why);
  }
  // Must be called before the first read. Without it only the budget limits the entry.
  void declare(std::uint64_t size) { declared_ = size; }

 private:
  std::unique_ptr<zip_file_t, FileCloser> file_;
  std::string name_;
  std::uint64_t& budget_;
  std::optional<std::uint64_t> declared_;
  std::uint64_t inflated_ = 0;
  Utf8Validator utf8_;
  std::optional<std::string> failure_;
};

// Absent is not an error in itself: docx_to_text turns it into one, while xlsx_to_text carries on
// without the part.
enum class ReadOutcome { done, absent };

// Opens the entry and streams it through `parse(XmlPullReader&)`. Absent
// when the entry cannot be opened (missing, encrypted, an unsupported
// method, a damaged local header).
template <class Parse>
Result<ReadOutcome, std::string> read_entry(const Archive& a, std::optional<zip_uint64_t> index, std::string_view name,
                                            std::uint64_t& budget, Parse&& parse) {
  if (!index) return ReadOutcome::absent;
  zip_file_t* f = lib().zip_fopen_index(a.get(), *index, 0);
  if (!f) return ReadOutcome::absent;
  EntryStream stream(f, std::string(name), budget);
  zip_stat_t st;
  lib().zip_stat_init(&st);
  if (lib().zip_stat_index(a.get(), *index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
    // A declared size beyond the remaining budget is refused before anything is inflated, since
    // the failure set here makes the first read answer -1.
    if (st.size > budget) stream.fail(fmt::format("it inflates past {} bytes", kMaxInflatedBytes));
    stream.declare(st.size);
  }
  {
    // The reader pulls its bytes through this lambda, which refers to the stream. The block ends
    // the reader's life before finish drains the rest.
    XmlPullReader reader([&](char* buf, std::size_t n) { return stream.read(buf, n); });
    parse(reader);
  }
  // A stream failure outweighs whatever `parse` collected, so the callers drop their partial text.
  if (const auto& failure = stream.finish()) return err(*failure);
  return ReadOutcome::done;
}

bool is_u_white_space(char32_t c) {
  // The code points with Unicode's White_Space property. Zero-width characters such as U+200B are
  // not among them.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the UTF-8 character before `end` (for trimming from the right).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  // s[i] must be the first byte of a character; `len` receives the character's length in bytes.
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    len = 1;
    return b;
  }
  len = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // A character cut off by the end of the string is shortened, so the loop below stays inside it.
  len = std::min(len, s.size() - i);
  // The mask keeps the lead byte's own bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
  // For C2 A0 that leaves 2, and the loop makes (2 << 6) | 0x20 = 0xA0, a no-break space.
  char32_t c = b & (0x3F >> (len - 1));
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return c;
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t a = 0;
  while (a < s.size()) {
    std::size_t len = 0;
    if (!is_u_white_space(decode_at(s, a, len))) break;
    a += len;
  }
  std::size_t b = s.size();
  while (b > a) {
    // Steps back over continuation bytes to the start of the last character, as decode_at needs.
    // It stops at `a`, the end of the part already trimmed.
    std::size_t start = b - 1;
    while (start > a && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t len = 0;
    if (!is_u_white_space(decode_at(s, start, len))) break;
    b = start;
  }
  return s.substr(a, b - a);
}

// Reads a cell's value as a position in the shared strings. " +7 " gives 7, while "", "+", "-1"
// and "1.0" give nothing.
std::optional<std::uint64_t> shared_index(std::string_view cell) {
  std::string_view s = trim_white_space(cell);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // A number too big for 64 bits ends here as no index, not as a wrapped one.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

}  // namespace

bool is_worksheet_entry(std::string_view name) {
  constexpr std::string_view prefix = "xl/worksheets/";
  constexpr std::string_view suffix = ".xml";
  // The length test keeps prefix and suffix from overlapping. "xl/worksheets/sheet1.xml" passes;
  // "xl/worksheets/_rels/sheet1.xml.rels" fails on its ending.
  return name.size() >= prefix.size() + suffix.size() && name.substr(0, prefix.size()) == prefix &&
         name.substr(name.size() - suffix.size()) == suffix;
}

// Opens the archive only to look at the names; the chosen reader opens the same bytes again. An
// archive holding both kinds of entry is read as DOCX.
TextResult zip_document_to_text(std::string_view bytes) {
  auto archive = Archive::open(bytes, "document");
  if (!archive) return err(std::move(archive).error());
  if (archive->find("word/document.xml")) return docx_to_text(bytes);
  for (const auto& e : archive->entries())
    if (e.name.substr(0, 3) == "xl/") return xlsx_to_text(bytes);
  return err(std::string("that archive is not a document we can read"));
}

TextResult docx_to_text(std::string_view bytes) {
  auto archive = Archive::open(bytes, ".docx");
  if (!archive) return err(std::move(archive).error());
  constexpr std::string_view part = "word/document.xml";
  std::uint64_t budget = kMaxInflatedBytes;
  std::string out;
  auto r = read_entry(*archive, archive->find(part), part, budget, [&](XmlPullReader& reader) {
    // Text counts only between the start and end of a "t" element, so indentation between elements
    // is dropped.
    bool collecting = false;
    const XmlEvent* e = nullptr;
    while (reader.next(e)) {
      switch (e->type) {
        case XmlEventType::start:
          if (e->name == "t") collecting = true;
          else if (e->name == "tab") out.push_back('\t');
          break;
        case XmlEventType::empty:
          if (e->name == "tab") out.push_back('\t');
          else if (e->name == "br") out.push_back('\n');
          break;
        case XmlEventType::end:
          if (e->name == "t") collecting = false;
          else if (e->name == "p") out.push_back('\n');
          break;
        case XmlEventType::text:
          if (collecting) out.append(e->text);
          break;
      }
    }
  });
  if (!r) return err(std::move(r).error());
  if (*r == ReadOutcome::absent) return err(fmt::format("no {} inside the file", part));
  return out;
}

TextResult xlsx_to_text(std::string_view bytes) {
  auto archive = Archive::open(bytes, ".xlsx");
  if (!archive) return err(std::move(archive).error());
  std::uint64_t budget = kMaxInflatedBytes;

  // Filled before the sheets are read, because their cells refer to these strings by position. A
  // workbook without this part leaves it empty and is still read.
  std::vector<std::string> shared;
  constexpr std::string_view strings_part = "xl/sharedStrings.xml";
  auto s = read_entry(*archive, archive->find(strings_part), strings_part, budget, [&](XmlPullReader& reader) {
    std::string current;
    bool in_si = false;
    bool in_t = false;
    const XmlEvent* e = nullptr;
    while (reader.next(e)) {
      if (e->type == XmlEventType::start && e->name == "si") {
        current.clear();
        in_si = true;
      } else if (e->type == XmlEventType::start && e->name == "t") {
        in_t = true;
      } else if (e->type == XmlEventType::end && e->name == "t") {
        in_t = false;
      } else if (e->type == XmlEventType::end && e->name == "si") {
        shared.push_back(current);
        in_si = false;
      } else if (e->type == XmlEventType::text && in_si && in_t) {
        // Formatted strings split their text over several "t" elements, which are joined: "Net "
        // and "total" become "Net total".
        current.append(e->text);
      }
    }
  });
  if (!s) return err(std::move(s).error());

  // Points into the archive's entry list, which does not change while these are in use.
  std::vector<const Archive::Entry*> sheets;
  for (const auto& e : archive->entries())
    if (is_worksheet_entry(e.name)) sheets.push_back(&e);
  if (sheets.empty()) return err(std::string("no worksheets inside the file"));
  // Orders by name byte by byte, so sheet10.xml comes before sheet2.xml. Entries with equal names
  // keep their archive order.
  std::stable_sort(sheets.begin(), sheets.end(),
                   [](const Archive::Entry* a, const Archive::Entry* b) { return a->name < b->name; });

  std::string out;
  for (const Archive::Entry* sheet : sheets) {
    std::string text;
    // The sheets go on spending the budget that the shared strings started on.
    auto r = read_entry(*archive, sheet->index, sheet->name, budget, [&](XmlPullReader& reader) {
      std::vector<std::string> cells;
      std::string cell;
      bool is_shared = false;
      bool in_v = false;
      bool in_t = false;
      const XmlEvent* e = nullptr;
      while (reader.next(e)) {
        switch (e->type) {
          case XmlEventType::start:
            if (e->name == "c") {
              cell.clear();
              is_shared = false;
              // This "t" is the cell's type attribute, not the "t" element handled below; "s"
              // marks the value as a shared string index.
              for (const auto& [name, value] : e->attributes)
                if (name == "t") {
                  is_shared = value == "s";
                  break;
                }
            } else if (e->name == "v") {
              in_v = true;
            } else if (e->name == "t") {
              in_t = true;
            }
            break;
          case XmlEventType::end:
            if (e->name == "v") {
              in_v = false;
            } else if (e->name == "t") {
              in_t = false;
            } else if (e->name == "c") {
              if (!is_shared) {
                cells.push_back(cell);
              } else {
                // An unreadable or out-of-range index becomes an empty cell, so the cells after it
                // keep their place in the row.
                const auto n = shared_index(cell);
                cells.push_back(n && *n < shared.size() ? shared[*n] : std::string());
              }
            } else if (e->name == "row") {
              // Tabs go between cells only: "a", "" and "c" give "a\t\tc\n".
              for (std::size_t i = 0; i < cells.size(); ++i) {
                if (i) text.push_back('\t');
                text.append(cells[i]);
              }
              text.push_back('\n');
              cells.clear();
            }
            break;
          case XmlEventType::text:
            // Takes stored values and inline strings. A formula's own text lies in neither element
            // and is left out.
            if (in_v || in_t) cell.append(e->text);
            break;
          case XmlEventType::empty:
            break;
        }
      }
    });
    if (!r) return err(std::move(r).error());
    out.append(text);
  }
  return out;
}

}  // namespace wendral::extract
