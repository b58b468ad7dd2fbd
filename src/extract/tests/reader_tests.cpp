// The extraction child's readers, in this process: format sniffing, plain
// text and Windows-1254, RTF, the XML pull reader, DOCX and XLSX (built
// here, and made by LibreOffice and python-docx), PDF, checked against what
// python-docx, openpyxl and pdfminer read from the same files.
#include <gtest/gtest.h>

#include <unicode/ucnv.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "extract/child.hpp"
#include "extract/office.hpp"
#include "extract/pdf.hpp"
#include "extract/rtf.hpp"
#include "extract/tests/support.hpp"
#include "extract/tests/zip_builder.hpp"
#include "extract/text_decode.hpp"
#include "extract/xml_pull.hpp"

namespace wendral::extract {
namespace {

using test::fixture;

// Unwraps a result the test expects to succeed. On failure it reports the reader's error text and
// returns an empty string, so the caller's comparison still runs. EXPECT is needed here because a
// fatal ASSERT returns without a value and does not compile in a function that returns a string.
std::string ok(const Result<std::string, std::string>& r) {
  EXPECT_TRUE(r) << r.error();
  return r ? r.value() : std::string();
}
// The mirror of ok(): an unexpected success prints the text that was read and returns an empty
// string, which then fails against any expected message.
std::string failure(const Result<std::string, std::string>& r) {
  EXPECT_FALSE(r) << r.value();
  return r ? std::string() : r.error();
}

TEST(Sniff, FirstBytesChooseTheReader) {
  using F = DocumentFormat;
  // The two strings fix how far a NUL is looked for. One at offset 8191 makes the input
  // unrecognised, while one at offset 8192, a byte later, leaves it text.
  std::string nul_late(8192, 'a');
  nul_late += '\0';
  std::string nul_last(8192, 'a');
  nul_last[8191] = '\0';
  // The UTF-16 case needs the explicit length 6 because its NUL bytes would otherwise end the
  // string early. The RTF pair shows the match is case-sensitive, and the PDF pair that the
  // signature must come at offset 0.
  const std::vector<std::pair<std::string, F>> cases = {
      {"", F::unrecognised},
      {"a", F::text},
      {"abc", F::text},
      {"%PDF-1.7", F::pdf},
      {" %PDF-1.7", F::text},
      {std::string("PK\x03\x04", 4), F::zip},
      {std::string("PK\x05\x06", 4), F::text},
      {"{\\rtf1\\ansi", F::rtf},
      {"{\\RTF1", F::text},
      {std::string("\xFF\xFEh\0i\0", 6), F::unrecognised},  // UTF-16
      {nul_late, F::text},
      {nul_last, F::unrecognised},
  };
  // Only the first 12 bytes go into the message, as two of the cases are over 8 KB or close to it.
  for (const auto& [bytes, format] : cases) EXPECT_EQ(sniff_format(bytes), format) << bytes.substr(0, 12);
  EXPECT_EQ(failure(document_to_text("")), "unrecognised document format");
}

TEST(PlainText, Utf8AsItIsElseWindows1254) {
  // Valid UTF-8 comes back byte for byte, with the byte order mark and CR LF kept.
  EXPECT_EQ(decode_text_bytes("\xEF\xBB\xBFŞule\r\nÖztürk"), "\xEF\xBB\xBFŞule\r\nÖztürk");
  // 0xFE occurs nowhere in UTF-8, so the whole input is read as Windows-1254, where it is ş. The
  // letters after it are written as escapes because a plain e is a hex digit and would be taken
  // into the escape before it.
  EXPECT_EQ(decode_text_bytes("\xFE\x65\x6B\x65r"), "şeker");
  EXPECT_EQ(decode_text_bytes("\xDDstanbul \x80 5"), "İstanbul € 5");
  // A sequence cut short at the end is not UTF-8 either.
  EXPECT_EQ(decode_text_bytes("ab\xC3"), "abÃ");
}

// Takes each of the 256 byte values through cp1254_to_unicode and compares the UTF-8 with ICU's,
// reached by way of UTF-16. For example, 0xFE becomes U+015F and then the bytes C5 9F.
TEST(PlainText, Windows1254AgreesWithIcuForEveryDefinedByte) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* icu = ucnv_open("windows-1254", &status);
  ASSERT_TRUE(U_SUCCESS(status));
  // The search below does not match byte 0 here, since the literal's terminator is not part of the
  // std::string. NUL therefore takes the ICU path like other defined bytes.
  const std::string undefined = "\x81\x8D\x8E\x8F\x90\x9D\x9E";
  for (int b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    const std::string ours = cp1254_to_unicode(std::string_view(&byte, 1));
    if (undefined.find(byte) != std::string::npos) {
      // Undefined in Windows-1254: the code point of the same value.
      char16_t expected[2] = {static_cast<char16_t>(b), 0};
      char utf8[8];
      UErrorCode s2 = U_ZERO_ERROR;
      UConverter* u8 = ucnv_open("UTF-8", &s2);
      // One UTF-16 unit goes in and the return value is the number of UTF-8 bytes written: 0x81
      // gives the two bytes C2 81. The comparison string is built from that count, not from a
      // terminator.
      const int n = ucnv_fromUChars(u8, utf8, sizeof utf8, reinterpret_cast<const UChar*>(expected), 1, &s2);
      ucnv_close(u8);
      EXPECT_EQ(ours, std::string(utf8, static_cast<std::size_t>(n))) << b;
      continue;
    }
    UChar u[4];
    UErrorCode s = U_ZERO_ERROR;
    const int32_t len = ucnv_toUChars(icu, u, 4, &byte, 1, &s);
    ASSERT_TRUE(U_SUCCESS(s)) << b;
    char utf8[8];
    UErrorCode s2 = U_ZERO_ERROR;
    UConverter* u8 = ucnv_open("UTF-8", &s2);
    const int n = ucnv_fromUChars(u8, utf8, sizeof utf8, u, len, &s2);
    ucnv_close(u8);
    EXPECT_EQ(ours, std::string(utf8, static_cast<std::size_t>(n))) << b;
  }
  ucnv_close(icu);
}

// The validator carries its state from one feed() to the next, so C5 followed by 9E in another
// piece is one valid letter. A lone C5 can only be judged at finish(), because the next piece
// might have completed it. F4 90 80 80 would be U+110000, just past the last code point, U+10FFFF.
TEST(PlainText, ValidatorTakesSequencesSplitAcrossPieces) {
  struct Case {
    std::vector<std::string> pieces;
    bool valid;
  };
  const std::vector<Case> cases = {
      {{"Ş", "ule"}, true},
      {{"\xC5", "\x9E"}, true},
      {{"\xF0\x9F", "\x98", "\x80"}, true},
      {{"\xC5"}, false},
      {{"\xED\xA0\x80"}, false},  // a surrogate
      {{"\xC0\xAF"}, false},      // overlong
      {{"\xF4\x90\x80\x80"}, false},
      {{"abcdefghij\x80"}, false},
  };
  for (const auto& c : cases) {
    // A new validator for each case, so an unfinished sequence cannot carry over into the next
    // one.
    Utf8Validator v;
    for (const auto& p : c.pieces) v.feed(p);
    EXPECT_EQ(v.finish(), c.valid) << c.pieces[0];
  }
}

TEST(Rtf, EdgeCases) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({\rtf1{\fonttbl{\f0 Arial;}}Hello\par World})", "Hello\nWorld"},
      {R"({\rtf1{\*\generator Writer;}{\info{\author Şule}}Metin})", "Metin"},
      {R"({\rtf1 \'fe})", "ş"},
      {R"({\rtf1 \u351\'fe})", "ş"},
      {R"({\rtf1 \u351?})", "ş"},  // the fallback is passed over
      {R"({\rtf1\uc2 \u351??x})", "şx"},
      {R"({\rtf1\uc0 \u351 x})", "şx"},
      {R"({\rtf1 \u-10179?\u-8704?})", "\xF0\x9F\x98\x80"},  // a surrogate pair
      {R"({\rtf1 \u-10179?x})", "\xEF\xBF\xBDx"},                 // half of one
      {R"({\rtf1 \u305\'3fk})", "ık"},
      {R"({\rtf1 a\{b\}c\\d})", "a{b}c\\d"},
      {R"({\rtf1 a\tab b})", "a\tb"},
      {R"({\rtf1 a\par\pard b})", "a\n\nb"},
      {R"({\rtf1 a\~b\-c})", "abc"},
      {R"({\rtf1 {\headerl kept}{\header dropped}x})", "keptx"},
      {"{\\rtf1 a\r\nb\\", "ab"},
      {R"({\rtf1 a}}b{c)", "abc"},
      {R"({\rtf1 \'4)", "4"},
      {R"({\rtf1 \'zzx})", "x"},
      {"\xEF\xBB\xBF{\\rtf1 x}", ""},  // not at the start after decoding: refused below
  };
  // Stops one short because the last entry is the refused one, checked by itself below. A new case
  // has to go before it, or the wrong entry is expected to fail.
  for (std::size_t i = 0; i + 1 < cases.size(); ++i)
    EXPECT_EQ(ok(rtf_to_text(cases[i].first)), cases[i].second) << cases[i].first;
  EXPECT_EQ(failure(rtf_to_text(cases.back().first)), "not an RTF document");
  // Leading white space is allowed, and read like any other text.
  EXPECT_EQ(ok(rtf_to_text("  \n{\\rtf1 y}")), "  y");
  // Windows-1254 bytes in the body.
  EXPECT_EQ(ok(rtf_to_text("{\\rtf1 \xDE\x75le}")), "Şule");
}

// Runs the pull reader over a string and writes each event as a short piece of text, so a test can
// compare a whole sequence at once. Text events stand in single quotes, and an empty element is
// written differently from a start and end pair.
std::vector<std::string> events_of(std::string_view xml, bool* malformed = nullptr) {
  std::size_t at = 0;
  XmlPullReader r([&](char* buf, std::size_t n) -> std::ptrdiff_t {
    // At most 7 bytes a call, so tags, entities and multi-byte letters fall across buffer borders.
    // Once the input is used up k is 0, which tells the reader that it has ended.
    const std::size_t k = std::min<std::size_t>({n, xml.size() - at, 7});  // small pieces
    std::copy_n(xml.data() + at, k, buf);
    at += k;
    return static_cast<std::ptrdiff_t>(k);
  });
  std::vector<std::string> out;
  const XmlEvent* e = nullptr;
  // The reader lends its event through the pointer, so what is needed from it is copied into out
  // before next() is called again.
  while (r.next(e)) {
    switch (e->type) {
      case XmlEventType::start: {
        std::string s = "<" + e->name;
        for (const auto& [k, v] : e->attributes) s += " " + k + "=" + v;
        out.push_back(s + ">");
        break;
      }
      case XmlEventType::empty: out.push_back("<" + e->name + "/>"); break;
      case XmlEventType::end: out.push_back("</" + e->name + ">"); break;
      case XmlEventType::text:
        // Character data may come in several pieces: join neighbours.
        if (!out.empty() && out.back().size() >= 2 && out.back().front() == '\'' && out.back().back() == '\'') {
          // Inserts before the closing quote: 'AT' followed by the piece &T becomes 'AT&T'.
          // Without joining, the expected lists would depend on where the 7-byte pieces happen to
          // split the text.
          out.back().insert(out.back().size() - 1, e->text);
        } else {
          out.push_back("'" + e->text + "'");
        }
        break;
    }
  }
  // Asked only after the loop, since an error further on in the input is not known until the
  // reader gets there.
  if (malformed) *malformed = r.malformed();
  return out;
}

TEST(XmlPull, EventsByLocalName) {
  using V = std::vector<std::string>;
  // Elements lose their prefix but attributes keep theirs, so w:t stays apart from a plain t, and
  // the xmlns declaration is not listed. <w:br/> arrives as one empty event while <br></br>
  // arrives as a start and an end, a difference the DOCX and XLSX cases below rest on.
  EXPECT_EQ(events_of(R"(<w:d xmlns:w="u"><w:t a="1" w:t="s">AT&amp;T &#x15F;&#351;</w:t><w:br/><br></br></w:d>)"),
            (V{"<d>", "<t a=1 w:t=s>", "'AT&T şş'", "</t>", "<br/>", "<br>", "</br>", "</d>"}));
  // Comments, processing instructions and CDATA give nothing; blanks stay.
  EXPECT_EQ(events_of("<?xml version=\"1.0\"?><a><!-- c --><?pi x?> <![CDATA[raw]]>x </a>"),
            (V{"<a>", "' x '", "</a>"}));
  // An undeclared prefix still has its local name.
  EXPECT_EQ(events_of("<x:a><x:t>v</x:t></x:a>"), (V{"<a>", "<t>", "'v'", "</t>", "</a>"}));
}

TEST(XmlPull, EntitiesOtherThanThePredefinedGiveNothing) {
  using V = std::vector<std::string>;
  // Starts as true so that the EXPECT_FALSE below proves events_of wrote the verdict.
  bool malformed = true;
  EXPECT_EQ(events_of("<a>x&nbsp;y&bogus;z</a>", &malformed), (V{"<a>", "'xyz'", "</a>"}));
  EXPECT_FALSE(malformed);
  // A declared entity is not expanded, and an external one is not fetched.
  EXPECT_EQ(events_of(R"(<!DOCTYPE a [<!ENTITY e "EXPANDED"><!ENTITY f SYSTEM "file:///etc/passwd">]><a>1&e;2&f;3</a>)"),
            (V{"<a>", "'123'", "</a>"}));
  // Billion laughs: nothing to expand, so nothing grows.
  const std::string laughs =
      R"(<!DOCTYPE a [<!ENTITY l0 "ha"><!ENTITY l1 "&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;">)"
      R"(<!ENTITY l2 "&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;"><!ENTITY l3 "&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;">]>)"
      R"(<a>&l3;&l3;&l3;</a>)";
  // The element holds nothing but entity references, so there is not even an empty text event
  // between the tags.
  EXPECT_EQ(events_of(laughs), (V{"<a>", "</a>"}));
}

TEST(XmlPull, AWellFormednessErrorEndsTheEvents) {
  using V = std::vector<std::string>;
  bool malformed = false;
  // The wrong end tag itself gives no event, nor does anything after it, but the events already
  // handed out stand.
  EXPECT_EQ(events_of("<a><b>one</b><c>two</d><e>three</e></a>", &malformed), (V{"<a>", "<b>", "'one'", "</b>", "<c>", "'two'"}));
  EXPECT_TRUE(malformed);
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "<a>";
  EXPECT_LE(events_of(deep, &malformed).size(), 5000u);
  EXPECT_TRUE(malformed) << "nesting is bounded";
}

// Packs body into an archive holding just word/document.xml. The body goes in unchecked, so a case
// can pass broken markup on purpose.
std::string docx(const std::string& body) {
  return test::zip({{"word/document.xml",
                     R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                     R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
                         body + "</w:body></w:document>"}});
}

TEST(Docx, EdgeCases) {
  // Each paragraph's end tag gives a line break, so <w:p/> gives none, and the paragraph cut off
  // by the wrong end tag keeps its text without one. Tab stops in the paragraph properties count
  // as tabs too, hence two before x. Only the empty-element form of br breaks the line: after b,
  // neither <w:br></w:br> nor <w:cr/> adds anything, and the single line break is the paragraph's.
  // Field instructions and deleted text are left out.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<w:p><w:r><w:t>AT&amp;T</w:t></w:r></w:p>", "AT&T\n"},
      {"<w:tbl><w:tr><w:tc><w:p><w:r><w:t>a</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>b</w:t></w:r></w:p></w:tc>"
       "</w:tr></w:tbl>",
       "a\nb\n"},
      {R"(<w:p><w:pPr><w:tabs><w:tab w:val="left" w:pos="720"/><w:tab w:val="left" w:pos="1440"/></w:tabs></w:pPr>)"
       "<w:r><w:t>x</w:t><w:tab/><w:t>y</w:t></w:r></w:p>",
       "\t\tx\ty\n"},
      {"<w:p/><w:p><w:r><w:t>z</w:t></w:r></w:p>", "z\n"},
      {"<w:p><w:r><w:t>a</w:t><w:br/><w:t>b</w:t><w:br></w:br><w:cr/></w:r></w:p>", "a\nb\n"},
      {R"(<w:p><w:r><w:instrText> PAGE </w:instrText></w:r><w:del><w:r><w:delText>gone</w:delText></w:r></w:del>)"
       "<w:r><w:t xml:space=\"preserve\"> kept </w:t></w:r></w:p>",
       " kept \n"},
      {"<w:p><w:r><w:t>before</w:t></w:r></w:p><w:p><w:r><w:t>cut</w:t></w:r></w:x>", "before\ncut"},
      {"<w:p><w:r><w:t/><w:t>Ş&#x131;</w:t></w:r></w:p>", "Şı\n"},
  };
  for (const auto& [body, text] : cases) EXPECT_EQ(ok(docx_to_text(docx(body))), text) << body;
}

// Builds a workbook from pairs of file name and row markup, stored in the order given. An empty
// shared leaves the shared-string part out altogether, which is not the same as a part with no
// entries.
std::string xlsx(const std::vector<std::pair<std::string, std::string>>& sheets, const std::string& shared) {
  std::vector<std::pair<std::string, std::string>> files;
  if (!shared.empty()) files.push_back({"xl/sharedStrings.xml", "<sst>" + shared + "</sst>"});
  for (const auto& s : sheets) files.push_back({"xl/worksheets/" + s.first, "<worksheet><sheetData>" + s.second + "</sheetData></worksheet>"});
  return test::zip(files);
}

TEST(Xlsx, EdgeCases) {
  // Indexes count <si> items from 0, so 0 is düz, 1 is the joined runs and 2 is iki; 3 is the
  // first index out of range.
  const std::string shared =
      "<si><t>düz</t></si>"
      "<si><r><t>zen</t></r><r><t>gin</t></r><rPh><t>ふ</t></rPh></si>"
      "<si><t>iki</t></si>";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> sheets;
    std::string text;
  };
  // Cells are joined by tabs and each finished row ends in a line break. In the index case " 2 "
  // and "+0" resolve, while -1, 3, x and a number too large for 64 bits give empty cells that
  // still hold their column: seven cells, six tabs. An empty-element cell holds no column, so b
  // comes first in its row. Byte order puts sheet10 before sheet2.
  const std::vector<Case> cases = {
      {"plain, shared and number cells",
       {{"sheet1.xml", R"(<row><c t="inlineStr"><is><t>a</t></is></c><c t="s"><v>0</v></c><c><v>42</v></c></row>)"}},
       "a\tdüz\t42\n"},
      {"rich-text runs and phonetic runs joined", {{"sheet1.xml", R"(<row><c t="s"><v>1</v></c></row>)"}}, "zengin\xE3\x81\xB5\n"},
      {"sheets by name, byte order",
       {{"sheet2.xml", "<row><c><v>2</v></c></row>"},
        {"sheet10.xml", "<row><c><v>10</v></c></row>"},
        {"sheet1.xml", "<row><c><v>1</v></c></row>"}},
       "1\n10\n2\n"},
      {"an empty row written with start and end tags", {{"sheet1.xml", "<row></row><row/><row><c><v>x</v></c></row>"}}, "\nx\n"},
      {"an empty-element cell adds no cell", {{"sheet1.xml", R"(<row><c r="A1"/><c><v>b</v></c></row>)"}}, "b\n"},
      {"a formula cell gives its cached value", {{"sheet1.xml", "<row><c><f>A1*2</f><v>84</v></c></row>"}}, "84\n"},
      {"shared-string indexes",
       {{"sheet1.xml",
         R"(<row><c t="s"><v> 2 </v></c><c t="s"><v>+0</v></c><c t="s"><v>-1</v></c><c t="s"><v>3</v></c>)"
         R"(<c t="s"><v>x</v></c><c t="s"><v>99999999999999999999</v></c><c t="str"><v>1</v></c></row>)"}},
       "iki\tdüz\t\t\t\t\t1\n"},
      {"a malformed sheet keeps its finished rows, the next sheet is read",
       {{"sheet1.xml", "<row><c><v>ok</v></c></row><row><c><v>lost</v></c></bad>"}, {"sheet2.xml", "<row><c><v>next</v></c></row>"}},
       "ok\nnext\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(ok(xlsx_to_text(xlsx(c.sheets, shared))), c.text) << c.what;
  // Without a shared-string part every index is out of range.
  EXPECT_EQ(ok(xlsx_to_text(xlsx({{"sheet1.xml", R"(<row><c t="s"><v>0</v></c><c><v>v</v></c></row>)"}}, ""))), "\tv\n");
}

TEST(Zip, WhichDocumentAnArchiveIs) {
  // The word part wins even though it is stored second. The bare d, p and t tags also show that
  // elements are matched by local name, without a namespace.
  const std::string both = test::zip({{"xl/worksheets/sheet1.xml", "<row><c><v>sheet</v></c></row>"},
                                      {"word/document.xml", "<d><p><t>word</t></p></d>"}});
  EXPECT_EQ(ok(zip_document_to_text(both)), "word\n");
  EXPECT_EQ(failure(zip_document_to_text(test::zip({{"content.xml", "<x/>"}}))),
            "that archive is not a document we can read");
  EXPECT_EQ(failure(zip_document_to_text(fixture("letter.odt"))), "that archive is not a document we can read");
  EXPECT_EQ(failure(zip_document_to_text(test::zip({{"xl/workbook.xml", "<x/>"}}))), "no worksheets inside the file");
  // Bad UTF-8 in the shared strings fails the whole document, unlike a sheet with malformed
  // markup, which keeps its finished rows.
  EXPECT_EQ(failure(xlsx_to_text(test::zip({{"xl/sharedStrings.xml", "\xFF"}, {"xl/worksheets/s.xml", "<x/>"}}))),
            "could not read xl/sharedStrings.xml: not valid UTF-8");
}

TEST(Zip, DamagedArchivesTable) {
  struct Case {
    const char* file;
    std::string reason;  // empty: read
  };
  // An encrypted entry or one with an unsupported method is reported as if it were absent, while a
  // corrupt stream is reported as a read error with its cause. 536870912 bytes is 512 MiB, the
  // limit on one inflated part. A bad local header signature does not stop the read.
  const Case cases[] = {
      {"no_directory.docx", "not a readable document: Not a zip archive"},
      {"encrypted.docx", "no word/document.xml inside the file"},
      {"unsupported_method.docx", "no word/document.xml inside the file"},
      {"corrupt_stream.docx", "could not read word/document.xml: Zlib error: data error"},
      {"not_utf8.docx", "could not read word/document.xml: not valid UTF-8"},
      {"binary_sheets.xlsx", "no worksheets inside the file"},
      {"declared_2gib.xlsx", "could not read xl/worksheets/sheet1.xml: it inflates past 536870912 bytes"},
      {"bad_local_signature.docx", ""},
  };
  for (const auto& c : cases) {
    auto r = document_to_text(fixture(c.file));
    if (c.reason.empty()) {
      EXPECT_EQ(ok(r), "Davacı Şule Öztürk\n") << c.file;
    } else {
      EXPECT_EQ(failure(r), c.reason) << c.file;
    }
  }
}

TEST(Zip, DeflateBombsAreRefused) {
  // 640 MiB of blanks inside the root element, from about 650 KB.
  const auto blanks = [](std::string name, std::size_t blocks) {
    // Ten blocks of 64 MiB make 671088640 bytes, over the 536870912-byte limit.
    return test::bomb(std::move(name), "<w:document><w:body>", ' ', 64u << 20, blocks);
  };
  test::ZipEntry lying = blanks("word/document.xml", 10);
  // Declares 1048576 bytes for the same data, so the declared size is passed long before the
  // general limit and the message names that smaller figure.
  lying.size = 1u << 20;
  struct Case {
    const char* what;
    std::string bytes;
    std::string reason;
  };
  const Case cases[] = {
      {"declares what it inflates to", test::zip_entries({blanks("word/document.xml", 10)}),
       "could not read word/document.xml: it inflates past 536870912 bytes"},
      {"declares 1 MiB", test::zip_entries({lying}),
       "could not read word/document.xml: it inflates past its declared 1048576 bytes"},
  };
  for (const auto& c : cases) {
    // Checks the test's own premise: the archive is under 1 MiB, so its size on disk gives no hint
    // of what it inflates to.
    ASSERT_LT(c.bytes.size(), 1u << 20) << c.what;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(failure(document_to_text(c.bytes)), c.reason) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20)) << "bounded work, not a timing target";
  }
}

// A final line break adds no empty line at the end, but empty lines in between are kept, so
// callers that don't want them filter them out.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Compares text without regard to word order or spacing, while a multiset still notices a word
// that is missing or repeated.
std::multiset<std::string> words(const std::string& s) {
  std::multiset<std::string> out;
  std::istringstream in(s);
  for (std::string w; in >> w;) out.insert(w);
  return out;
}

TEST(Oracles, LibreOfficeDocumentsReadAsPythonDocxOpenpyxlAndPdfminerReadThem) {
  const std::string from_docx = ok(document_to_text(fixture("letter.docx")));
  EXPECT_EQ(from_docx, fixture("oracle/letter.docx.txt"));
  EXPECT_EQ(ok(document_to_text(fixture("workbook.xlsx"))), fixture("oracle/workbook.xlsx.txt"));
  // Words only, because two PDF readers may order and space the same page differently. The DOCX
  // and XLSX texts above must match to the byte.
  EXPECT_EQ(words(ok(document_to_text(fixture("letter.pdf")))), words(fixture("oracle/letter.pdf.txt")));
  // The RTF that LibreOffice wrote from the same source: the same lines,
  // Turkish letters included (it writes them as \uN escapes).
  std::vector<std::string> rtf_lines;
  for (auto l : lines(ok(document_to_text(fixture("letter.rtf"))))) {
    // Leading tabs are dropped before comparing. For a line of nothing but tabs the search returns
    // npos, which erases the whole line, and the check below then skips it.
    l.erase(0, l.find_first_not_of('\t'));
    if (!l.empty()) rtf_lines.push_back(l);
  }
  std::vector<std::string> docx_lines;
  for (const auto& l : lines(from_docx))
    if (!l.empty()) docx_lines.push_back(l);
  EXPECT_EQ(rtf_lines, docx_lines);
  // Where python-docx reads otherwise: the paragraph's two tab stops give a
  // tab each here, and the empty paragraph (written as <w:p/>) no line.
  const std::string features = ok(document_to_text(fixture("docx_features.docx")));
  EXPECT_EQ(features.substr(0, 2), "\t\t");
  std::vector<std::string> oracle_lines;
  for (const auto& l : lines(fixture("oracle/docx_features.docx.txt")))
    if (!l.empty()) oracle_lines.push_back(l);
  // Past the two tabs, only the oracle's side has its empty lines removed, so an empty line in the
  // reader's own output fails here.
  EXPECT_EQ(lines(features.substr(2)), oracle_lines);
}

TEST(Pdf, BrokenDocumentsGiveTheReadersComplaint) {
  const std::string r = failure(pdf_to_text("%PDF-1.4\n"));
  // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
  // message is left open, except that it must stay on one line.
  EXPECT_EQ(r.rfind("the PDF could not be opened", 0), 0u) << r;
  EXPECT_EQ(r.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace wendral::extract
